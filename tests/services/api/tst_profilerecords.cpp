// JSON below writes "/" as "\/" where two meet: moc reads a double slash inside a raw string as a comment.
#include "TestMain.h"

#include "services/api/GetProfileResponse.h"
#include "services/api/TenantsResponse.h"

// Checks that Profile and Tenant records and their response wrappers decode, and which wire
// variants fail. A row expected to decode that throws is reported with the error's description.
class TestProfileRecords : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // id, first name, last name and email are required strings, written in snake or camel case.
    // avatarUrl is optional, and null counts the same as missing. An empty avatar column means
    // absent, since it is compared through value_or(QString()).
    void profile_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("avatar"); // empty: absent
        QTest::newRow("complete") << QByteArray(R"({"id":"u1","first_name":"Ada","last_name":"L","email":"a@x","avatar_url":"https:\/\/a/p.png"})")
                                  << true << "https://a/p.png";
        QTest::newRow("no avatar") << QByteArray(R"({"id":"u1","first_name":"Ada","last_name":"L","email":"a@x"})") << true << "";
        QTest::newRow("camel case keys") << QByteArray(R"({"id":"u1","firstName":"Ada","lastName":"L","email":"a@x","avatarUrl":null})")
                                         << true << "";
        QTest::newRow("no email") << QByteArray(R"({"id":"u1","first_name":"Ada","last_name":"L"})") << false << "";
        QTest::newRow("first name null") << QByteArray(R"({"id":"u1","first_name":null,"last_name":"L","email":"a@x"})") << false << "";
        QTest::newRow("numeric id") << QByteArray(R"({"id":1,"first_name":"Ada","last_name":"L","email":"a@x"})") << false << "";
    }

    void profile()
    {
        QFETCH(QByteArray, user);
        QFETCH(bool, decodes);
        QFETCH(QString, avatar);
        try {
            // The user record is wrapped as the user member, because GetProfileResponse carries
            // the profile there.
            const Profile profile = Json::decode<GetProfileResponse>(R"({"user":)" + user + "}").user;
            QVERIFY(decodes);
            QCOMPARE(profile.id, QStringLiteral("u1"));
            QCOMPARE(profile.firstName, QStringLiteral("Ada"));
            QCOMPARE(profile.lastName, QStringLiteral("L"));
            QCOMPARE(profile.email, QStringLiteral("a@x"));
            QCOMPARE(profile.avatarUrl.value_or(QString()), avatar);
        } catch (const DecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.debugDescription()));
        }
    }

    // A body without a user member fails, even if it has another object.
    void profileAnswerNeedsUser()
    {
        QVERIFY_THROWS_EXCEPTION(DecodingError, Json::decode<GetProfileResponse>(R"({"profile":{}})"));
    }

    // Each extra member follows the required id, name and path. A shared flag on the wire is
    // ignored. created_at must be a number, storage_size a string, and favicon_url a string;
    // otherwise the tenant fails.
    void tenant_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("only required") << QByteArray() << true;
        QTest::newRow("shared flag on the wire is ignored") << QByteArray(R"(,"is_shared":true,"isShared":true)") << true;
        QTest::newRow("date as text") << QByteArray(R"(,"created_at":"2024-01-01")") << false;
        QTest::newRow("storage size as number") << QByteArray(R"(,"storage_size":1024)") << false;
        QTest::newRow("favicon as number") << QByteArray(R"(,"favicon_url":3)") << false;
    }

    void tenant()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, decodes);
        try {
            const auto tenant = Json::decode<Tenant>(R"({"id":"t1","name":"Studio","path":"studio")" + extra + "}");
            QVERIFY(decodes);
            // isShared stays false whatever the wire says.
            QVERIFY(!tenant.isShared);
            QVERIFY(!tenant.faviconUrl && !tenant.createdAt && !tenant.updatedAt && !tenant.deletedAt
                    && !tenant.storageSize);
        } catch (const DecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.debugDescription()));
        }
    }

    void tenantOptionalFields()
    {
        // Keys in snake and camel case may be mixed in one record. created_at 0 gives the epoch in
        // UTC, updatedAt 1.5 gives 1500 ms, and a null deleted_at stays absent.
        const auto tenant = Json::decode<Tenant>(
            R"({"id":"t1","name":"Studio","path":"studio","faviconUrl":"https:\/\/f/i.png","created_at":0,)"
            R"("updatedAt":1.5,"deleted_at":null,"storage_size":"1.2 GB"})");
        QCOMPARE(tenant.faviconUrl, QStringLiteral("https://f/i.png"));
        QCOMPARE(tenant.createdAt, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(tenant.updatedAt->toMSecsSinceEpoch(), qint64(1500));
        QVERIFY(!tenant.deletedAt);
        QCOMPARE(tenant.storageSize, QStringLiteral("1.2 GB"));
        // Never written either.
        Tenant shared = tenant;
        shared.isShared = true;
        // The raw bytes are searched, so neither is_shared nor isShared may appear in the encoded
        // tenant.
        QVERIFY(!Json::encode(shared).contains("shared"));
    }

    // owned -1 means the whole answer must fail. The shared list is required and may be keyed
    // sharedTenants or shared_tenants. One tenant missing path fails the whole answer.
    void tenantsAnswer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("owned"); // -1: fails
        QTest::addColumn<int>("shared");
        QTest::newRow("both lists") << QByteArray(R"({"tenants":[{"id":"a","name":"A","path":"a"}],"sharedTenants":[{"id":"b","name":"B","path":"b"},{"id":"c","name":"C","path":"c"}]})") << 1 << 2;
        QTest::newRow("snake-case shared list") << QByteArray(R"({"tenants":[],"shared_tenants":[{"id":"b","name":"B","path":"b"}]})") << 0 << 1;
        QTest::newRow("shared list missing") << QByteArray(R"({"tenants":[]})") << -1 << -1;
        QTest::newRow("one bad workspace") << QByteArray(R"({"tenants":[{"id":"a","name":"A"}],"sharedTenants":[]})") << -1 << -1;
    }

    void tenantsAnswer()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, owned);
        QFETCH(int, shared);
        try {
            const auto response = Json::decode<TenantsResponse>(json);
            // In failing rows these compares against -1 cannot pass, so an answer that decodes
            // when it should not is caught here.
            QCOMPARE(response.tenants.size(), owned);
            QCOMPARE(response.sharedTenants.size(), shared);
        } catch (const DecodingError &) {
            QCOMPARE(owned, -1);
        }
    }
};

BRISVEL_TEST_MAIN(TestProfileRecords)
#include "tst_profilerecords.moc"
