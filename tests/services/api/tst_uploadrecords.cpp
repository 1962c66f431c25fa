// JSON below writes "/" as "\/" where two meet: moc reads a double slash inside a raw string as a comment.
#include "TestMain.h"

#include "services/api/CompleteMultipartUploadRequest.h"
#include "services/api/CreateAssetRequest.h"
#include "services/api/CreateAssetResponse.h"

#include <QJsonArray>
#include <QJsonObject>

using Resolution = CreateAssetRequest::ConflictResolution;
// Registering the metatype lets ConflictResolution serve as a QTest data column.
Q_DECLARE_METATYPE(Resolution)

namespace {

// Invalid JSON yields an empty object here, so a broken encoding shows up as a mismatch rather
// than an exception.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// A valid answer whose version data is replaced by the given members.
QByteArray answerWithVersionData(const QByteArray &versionMembers)
{
    // The top-level id and version are fixed, and the given members go inside version_data. Text
    // added after kRequiredVersionMembers must therefore start with a comma.
    return R"({"id":"asset_1","version":"ver_1","version_data":{)" + versionMembers + "}}";
}

// These three members are the ones whose absence or wrong type fails the response.
const QByteArray kRequiredVersionMembers = R"("id":"vd_1","status":"pending","tenant":"ten_1")";

} // namespace

class TestUploadRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Files up to 26,214,400 bytes (25 × 1,048,576) upload as "post", and one byte more switches
    // to "multipart". newAsset is kept, while replace and rename go out as new_version. Sizes are
    // qint64, so five gigabytes stays exact.
    void createAssetRequestForFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<Resolution>("setting");
        QTest::addColumn<QString>("uploadType");
        QTest::addColumn<QString>("onConflict");
        QTest::newRow("empty file") << qint64(0) << Resolution::newVersion << "post" << "new_version";
        QTest::newRow("exactly 25 MiB") << qint64(26'214'400) << Resolution::newVersion << "post" << "new_version";
        QTest::newRow("one byte more") << qint64(26'214'401) << Resolution::newVersion << "multipart" << "new_version";
        QTest::newRow("beyond 32 bits") << qint64(5'000'000'000) << Resolution::newAsset << "multipart" << "new_asset";
        QTest::newRow("new asset") << qint64(10) << Resolution::newAsset << "post" << "new_asset";
        QTest::newRow("replace falls back") << qint64(10) << Resolution::replace << "post" << "new_version";
        QTest::newRow("rename falls back") << qint64(10) << Resolution::rename << "post" << "new_version";
    }

    void createAssetRequestForFile()
    {
        QFETCH(qint64, size);
        QFETCH(Resolution, setting);
        QFETCH(QString, uploadType);
        QFETCH(QString, onConflict);

        const CreateAssetRequest request =
            CreateAssetRequest::forFile(QStringLiteral("gal_1"), QStringLiteral("IMG_0001.CR3"), size, setting);
        // encode writes snake-case keys. gallery, visibility "public", position 0 and accelerated
        // true are fixed for every file.
        const QJsonObject body = object(Json::encode(request));
        const QJsonObject expected{
            {QStringLiteral("gallery"), QStringLiteral("gal_1")},
            {QStringLiteral("visibility"), QStringLiteral("public")},
            {QStringLiteral("position"), 0},
            {QStringLiteral("accelerated"), true},
            {QStringLiteral("asset_name"), QStringLiteral("IMG_0001.CR3")},
            {QStringLiteral("content_length"), size},
            {QStringLiteral("upload_type"), uploadType},
            {QStringLiteral("on_conflict"), onConflict},
        };
        QCOMPARE(body, expected);
        // The extra integer check confirms that content_length survives as an exact integer beyond
        // 32 bits, since QJsonObject equality alone could hide a rounding.
        QCOMPARE(body.value(QStringLiteral("content_length")).toInteger(), size);
    }

    // With no section the body has eight members. Setting a section adds it as the ninth.
    void sectionIsWrittenOnlyWhenPresent()
    {
        CreateAssetRequest request =
            CreateAssetRequest::forFile(QStringLiteral("gal_1"), QStringLiteral("a.jpg"), 1, Resolution::newVersion);
        QCOMPARE(object(Json::encode(request)).size(), 8);
        QVERIFY(!Json::encode(request).contains("section"));
        request.section = QStringLiteral("sec_9");
        const QJsonObject withSection = object(Json::encode(request));
        QCOMPARE(withSection.size(), 9);
        QCOMPARE(withSection.value(QStringLiteral("section")).toString(), QStringLiteral("sec_9"));
    }

    // Raw values parse only in their exact snake-case form: letter case counts, camel case and the
    // empty string give no rule. -1 stands for nullopt, and every accepted value must convert back
    // to the same string through rawValue.
    void conflictResolutionRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("expected"); // -1: no rule
        QTest::newRow("new_version") << "new_version" << int(Resolution::newVersion);
        QTest::newRow("new_asset") << "new_asset" << int(Resolution::newAsset);
        QTest::newRow("replace") << "replace" << int(Resolution::replace);
        QTest::newRow("rename") << "rename" << int(Resolution::rename);
        QTest::newRow("letter case counts") << "New_Version" << -1;
        QTest::newRow("camel case is not a raw value") << "newAsset" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void conflictResolutionRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(int, expected);
        const auto rule = CreateAssetRequest::conflictResolution(raw);
        QCOMPARE(rule ? int(*rule) : -1, expected);
        if (rule)
            QCOMPARE(CreateAssetRequest::rawValue(*rule), raw);
    }

    // allConflictResolutions lists the rules in this order.
    void conflictResolutionOrder()
    {
        QCOMPARE(CreateAssetRequest::allConflictResolutions(),
                 QList<Resolution>({Resolution::newVersion, Resolution::newAsset, Resolution::replace, Resolution::rename}));
    }

    // A present upload_urls list wins: its parts' addresses are returned in order, and an empty
    // list gives none even when a single address exists. A null or missing list falls back to
    // upload_url, and with neither the result is empty. Camel-case keys are accepted too.
    void presignedUploadUrls_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("parts win over the single address")
            << QByteArray(R"(,"upload_urls":[{"upload_url":"https:\/\/s/1"},{"upload_url":"https:\/\/s/2"},)"
                          R"({"upload_url":"https:\/\/s/3"}],"upload_url":"https:\/\/s/single")")
            << QStringList{"https://s/1", "https://s/2", "https://s/3"};
        QTest::newRow("empty part list gives none") << QByteArray(R"(,"upload_urls":[],"upload_url":"https:\/\/s/single")")
                                                    << QStringList{};
        QTest::newRow("only the single address") << QByteArray(R"(,"upload_url":"https:\/\/s/single")")
                                                 << QStringList{"https://s/single"};
        QTest::newRow("null part list falls back") << QByteArray(R"(,"upload_urls":null,"upload_url":"https:\/\/s/single")")
                                                   << QStringList{"https://s/single"};
        QTest::newRow("camel case keys") << QByteArray(R"(,"uploadUrls":[{"uploadUrl":"https:\/\/s/1"}])")
                                         << QStringList{"https://s/1"};
        QTest::newRow("neither") << QByteArray() << QStringList{};
    }

    void presignedUploadUrls()
    {
        QFETCH(QByteArray, members);
        QFETCH(QStringList, expected);
        // The row's members follow the required version members inside version_data.
        const auto response = Json::decode<CreateAssetResponse>(answerWithVersionData(kRequiredVersionMembers + members));
        QCOMPARE(response.versionData.presignedUploadUrls(), expected);
    }

    void responseDecodesEveryField()
    {
        // Unknown top-level keys such as "unknown" are ignored, and versionData is accepted in
        // camel case.
        const QByteArray json = R"({"id":"asset_1","version":"ver_1","unknown":[1,2],"versionData":{
            "id":"vd_1","uuid":"u-1","status":"pending","tenant":"ten_1","original_key":"orig/key.jpg",
            "amz_fields":{"X-Amz-Credential":"cred","key":"k","Policy":"p"},
            "upload_url":"https:\/\/s/single","upload_id":"up_1"}})";
        const auto response = Json::decode<CreateAssetResponse>(json);
        QCOMPARE(response.id, QStringLiteral("asset_1"));
        QCOMPARE(response.version, QStringLiteral("ver_1"));
        const auto &data = response.versionData;
        QCOMPARE(data.id, QStringLiteral("vd_1"));
        QCOMPARE(data.uuid, QStringLiteral("u-1"));
        QCOMPARE(data.status, QStringLiteral("pending"));
        QCOMPARE(data.tenant, QStringLiteral("ten_1"));
        QCOMPARE(data.originalKey, QStringLiteral("orig/key.jpg"));
        QCOMPARE(data.uploadUrl, QStringLiteral("https://s/single"));
        QCOMPARE(data.uploadId, QStringLiteral("up_1"));
        // uploadUrls is absent because the body has no part list, only the single address.
        QVERIFY(!data.uploadUrls);
        // Storage form fields keep their letter case and hyphens.
        QCOMPARE(data.amzFields->value(QStringLiteral("X-Amz-Credential")), QStringLiteral("cred"));
        QCOMPARE(data.amzFields->value(QStringLiteral("Policy")), QStringLiteral("p"));
        QCOMPARE(data.amzFields->size(), 3);
    }

    // Each optional version member may be missing or null, and both read as absent.
    void optionalVersionMembersMayBeMissingOrNull_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("null") << QByteArray(R"(,"uuid":null,"original_key":null,"amz_fields":null,)"
                                            R"("upload_url":null,"upload_urls":null,"upload_id":null)");
    }

    void optionalVersionMembersMayBeMissingOrNull()
    {
        QFETCH(QByteArray, members);
        const auto data = Json::decode<CreateAssetResponse>(answerWithVersionData(kRequiredVersionMembers + members)).versionData;
        QVERIFY(!data.uuid && !data.originalKey && !data.amzFields && !data.uploadUrl && !data.uploadUrls
                && !data.uploadId);
    }

    // Each row fails the whole response. The cases are a missing or null status or tenant, a
    // numeric tenant, a part without an address, a part list given as an object, a non-text form
    // field value, missing version data, a null version, and an empty body that is not JSON.
    void responseFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no status") << answerWithVersionData(R"("id":"vd_1","tenant":"ten_1")");
        QTest::newRow("no tenant") << answerWithVersionData(R"("id":"vd_1","status":"pending")");
        QTest::newRow("null status") << answerWithVersionData(R"("id":"vd_1","status":null,"tenant":"ten_1")");
        QTest::newRow("numeric tenant") << answerWithVersionData(R"("id":"vd_1","status":"pending","tenant":7)");
        QTest::newRow("part without address") << answerWithVersionData(kRequiredVersionMembers + R"(,"upload_urls":[{}])");
        QTest::newRow("part list is an object") << answerWithVersionData(kRequiredVersionMembers + R"(,"upload_urls":{})");
        QTest::newRow("form field value not text") << answerWithVersionData(kRequiredVersionMembers + R"(,"amz_fields":{"a":1})");
        QTest::newRow("no version data") << QByteArray(R"({"id":"asset_1","version":"ver_1"})");
        QTest::newRow("null version") << QByteArray(R"({"id":"asset_1","version":null,"version_data":{}})");
        QTest::newRow("empty body") << QByteArray();
    }

    void responseFailures()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(DecodingError, Json::decode<CreateAssetResponse>(json));
    }

    // upload_id goes out in snake case, but the part keys must stay ETag and PartNumber, not the
    // "e_tag" and "part_number" that default key conversion would produce. keys() is sorted, hence
    // key, parts, upload_id.
    void completionBodyKeepsItsLetterCase()
    {
        CompleteMultipartUploadRequest request;
        request.key = QStringLiteral("orig/key.jpg");
        request.uploadId = QStringLiteral("up_1");
        request.parts = {{QStringLiteral("etag-1"), 1}, {QStringLiteral("etag-2"), 2}};
        const QByteArray bytes = request.encoded();
        const QJsonObject body = object(bytes);
        QCOMPARE(body.keys(), QStringList({"key", "parts", "upload_id"}));
        QCOMPARE(body.value(QStringLiteral("upload_id")).toString(), QStringLiteral("up_1"));
        const QJsonArray parts = body.value(QStringLiteral("parts")).toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts.at(0).toObject(), QJsonObject({{"ETag", "etag-1"}, {"PartNumber", 1}}));
        QCOMPARE(parts.at(1).toObject(), QJsonObject({{"ETag", "etag-2"}, {"PartNumber", 2}}));
        // The raw bytes are searched, so no converted part key can slip in anywhere in the body.
        QVERIFY(!bytes.contains("e_tag"));
        QVERIFY(!bytes.contains("part_number"));
    }
};

BRISVEL_TEST_MAIN(TestUploadRecords)
#include "tst_uploadrecords.moc"
