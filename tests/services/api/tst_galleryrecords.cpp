#include "AsyncTest.h"
#include "FakeService.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "services/api/CreateGalleryRequest.h"
#include "services/api/DeleteGalleryRequest.h"
#include "services/api/EnvironmentManager.h"
#include "services/api/GalleryRequests.h"
#include "services/api/GalleryResponse.h"

#include <QJsonObject>

namespace {

std::optional<bool> uploadsAllowed(const QByteArray &galleryJson)
{
    try {
        return Json::decode<GalleryDetails>(galleryJson).allowsUploads();
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

const QByteArray kFullGallery = R"({
    "id":"gal_1","title":"Wedding","name":"wedding","path":"/g/wedding","description":"d","folder":"f",
    "teaser":{"uuid":"t-uuid","position":"center","width":640,"height":480,"format":"jpeg","ext":"jpg"},
    "cover":{"size":"large","uuid":"c-uuid","position":"top","overlay_color":"#000","content_position":[0.5,0.25]},
    "total_assets_count":42,"permissions":{"can_edit":true},"unknown":{"x":1}})";

} // namespace

class TestGalleryRecords : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    TestApiSession api{services.environment};
private:
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        services.environment.setCurrent(AppEnvironment::Production);
    }

    void cleanup()
    {
        delete service;
        config.reset();
    }

    void decodesEveryField()
    {
        const auto gallery = Json::decode<GalleryDetails>(kFullGallery);
        QCOMPARE(gallery.id, QStringLiteral("gal_1"));
        QCOMPARE(gallery.title, QStringLiteral("Wedding"));
        QCOMPARE(gallery.name, QStringLiteral("wedding"));
        QCOMPARE(gallery.path, QStringLiteral("/g/wedding"));
        QCOMPARE(gallery.description, QStringLiteral("d"));
        QCOMPARE(gallery.folder, QStringLiteral("f"));
        QCOMPARE(gallery.teaser->uuid, QStringLiteral("t-uuid"));
        QCOMPARE(gallery.teaser->width, qint64(640));
        QCOMPARE(gallery.teaser->height, qint64(480));
        QCOMPARE(gallery.teaser->ext, QStringLiteral("jpg"));
        QCOMPARE(gallery.cover->overlayColor, QStringLiteral("#000"));
        QCOMPARE(gallery.cover->contentPosition, QList<double>({0.5, 0.25}));
        QCOMPARE(gallery.totalAssetsCount, qint64(42));
        QCOMPARE(gallery.permissions->canEdit, true);
    }

    void onlyIdAndPathLeavesEverythingElseAbsent()
    {
        const auto gallery = Json::decode<GalleryDetails>(R"({"id":"g","path":"/g"})");
        QVERIFY(!gallery.title && !gallery.name && !gallery.description && !gallery.folder && !gallery.teaser
                && !gallery.cover && !gallery.totalAssetsCount && !gallery.permissions);
    }

    void strictDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("no path") << QByteArray(R"({"id":"g"})") << false;
        QTest::newRow("null id") << QByteArray(R"({"id":null,"path":"/g"})") << false;
        QTest::newRow("numeric id") << QByteArray(R"({"id":5,"path":"/g"})") << false;
        QTest::newRow("count null is absent") << QByteArray(R"({"id":"g","path":"/g","total_assets_count":null})") << true;
        QTest::newRow("count as text") << QByteArray(R"({"id":"g","path":"/g","total_assets_count":"4"})") << false;
        QTest::newRow("count in camel case") << QByteArray(R"({"id":"g","path":"/g","totalAssetsCount":4})") << true;
        QTest::newRow("title as number") << QByteArray(R"({"id":"g","path":"/g","title":1})") << false;
        QTest::newRow("can_edit as text") << QByteArray(R"({"id":"g","path":"/g","permissions":{"can_edit":"true"}})") << false;
        QTest::newRow("can_edit as number") << QByteArray(R"({"id":"g","path":"/g","permissions":{"can_edit":1}})") << false;
        QTest::newRow("content_position an object") << QByteArray(R"({"id":"g","path":"/g","cover":{"content_position":{}}})") << false;
        QTest::newRow("teaser width as text") << QByteArray(R"({"id":"g","path":"/g","teaser":{"width":"640"}})") << false;
        QTest::newRow("teaser null") << QByteArray(R"({"id":"g","path":"/g","teaser":null})") << true;
    }

    void strictDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        try {
            Json::decode<GalleryDetails>(json);
            QVERIFY(decodes);
        } catch (const DecodingError &error) {
            QVERIFY2(!decodes, qPrintable(error.debugDescription()));
        }
    }

    void listAnswer_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("count"); // -1: fails
        QTest::newRow("empty list") << QByteArray(R"({"data":[]})") << 0;
        QTest::newRow("two, extra keys ignored") << QByteArray(R"({"data":[{"id":"a","path":"/a"},{"id":"b","path":"/b"}],"meta":{"total":2}})") << 2;
        QTest::newRow("one element without path") << QByteArray(R"({"data":[{"id":"a","path":"/a"},{"id":"b"}]})") << -1;
        QTest::newRow("data missing") << QByteArray(R"({"items":[]})") << -1;
        QTest::newRow("data null") << QByteArray(R"({"data":null})") << -1;
        QTest::newRow("data an object") << QByteArray(R"({"data":{}})") << -1;
    }

    void listAnswer()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, count);
        try {
            const auto response = Json::decode<GalleryResponse>(json);
            QCOMPARE(response.data.size(), count);
            if (count == 2)
                QCOMPARE(response.data.at(1).id, QStringLiteral("b"));
        } catch (const DecodingError &) {
            QCOMPARE(count, -1);
        }
    }

    void permissionRule_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no permissions") << QByteArray(R"({"id":"g","path":"/g"})") << true;
        QTest::newRow("permissions null") << QByteArray(R"({"id":"g","path":"/g","permissions":null})") << true;
        QTest::newRow("can_edit true") << QByteArray(R"({"id":"g","path":"/g","permissions":{"can_edit":true}})") << true;
        QTest::newRow("can_edit false") << QByteArray(R"({"id":"g","path":"/g","permissions":{"can_edit":false}})") << false;
        QTest::newRow("empty permissions") << QByteArray(R"({"id":"g","path":"/g","permissions":{}})") << false;
        QTest::newRow("can_edit null") << QByteArray(R"({"id":"g","path":"/g","permissions":{"can_edit":null}})") << false;
    }

    void permissionRule()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, allowed);
        QCOMPARE(uploadsAllowed(json), std::optional<bool>(allowed));
    }

    void canEditKeepsAbsenceApartFromFalse()
    {
        const auto empty = Json::decode<GalleryDetails>(R"({"id":"g","path":"/g","permissions":{}})");
        const auto refused = Json::decode<GalleryDetails>(R"({"id":"g","path":"/g","permissions":{"can_edit":false}})");
        QVERIFY(empty.permissions && !empty.permissions->canEdit);
        QCOMPARE(refused.permissions->canEdit, false);
        QVERIFY(empty != refused);
    }

    void equalityIsMemberWise()
    {
        const auto a = Json::decode<GalleryDetails>(kFullGallery);
        const auto b = Json::decode<GalleryDetails>(kFullGallery);
        QVERIFY(a == b);

        auto count = a;
        count.totalAssetsCount = 43;
        QVERIFY(a != count);
        auto teaser = a;
        teaser.teaser->height = 481;
        QVERIFY(a != teaser);
        auto position = a;
        position.cover->contentPosition->append(1.0);
        QVERIFY(a != position);
        auto title = a;
        title.title.reset();
        QVERIFY(a != title);
        auto canEdit = a;
        canEdit.permissions->canEdit.reset();
        QVERIFY(a != canEdit);
    }

    void teaserImageAddressFollowsTheEnvironment()
    {
        config->set(QStringLiteral("production.mediaUrl"), QStringLiteral("https://media.example.test"));
        config->set(QStringLiteral("development.mediaUrl"), QStringLiteral("https://media.dev.example.test/base/"));
        const auto gallery = Json::decode<GalleryDetails>(kFullGallery);

        QCOMPARE(gallery.teaserImageURL(services.environment.currentHosts().mediaUrl), QUrl(QStringLiteral("https://media.example.test/images/resized/l640/t-uuid.jpg")));
        services.environment.setCurrent(AppEnvironment::Development);
        QCOMPARE(gallery.teaserImageURL(services.environment.currentHosts().mediaUrl),
                 QUrl(QStringLiteral("https://media.dev.example.test/base/images/resized/l640/t-uuid.jpg")));
    }

    void teaserImageAddressEdgeCases_data()
    {
        QTest::addColumn<QByteArray>("teaser");
        QTest::addColumn<QString>("path"); // empty: no address
        QTest::newRow("no teaser") << QByteArray("null") << "";
        QTest::newRow("no uuid") << QByteArray(R"({"format":"png"})") << "";
        QTest::newRow("empty uuid") << QByteArray(R"({"uuid":""})") << "";
        QTest::newRow("dot dot") << QByteArray(R"({"uuid":".."})") << "";
        QTest::newRow("format does not matter") << QByteArray(R"({"uuid":"u1","format":"png","ext":"png"})")
                                                << "/images/resized/l640/u1.jpg";
        QTest::newRow("slashes stay inside the segment") << QByteArray(R"({"uuid":"../../secret"})")
                                                         << "/images/resized/l640/..%2F..%2Fsecret.jpg";
        QTest::newRow("query characters encoded") << QByteArray("{\"uuid\":\"a?b#c\"}")
                                                  << "/images/resized/l640/a%3Fb%23c.jpg";
    }

    void teaserImageAddressEdgeCases()
    {
        QFETCH(QByteArray, teaser);
        QFETCH(QString, path);
        const auto gallery = Json::decode<GalleryDetails>(R"({"id":"g","path":"/g","teaser":)" + teaser + "}");
        const auto url = gallery.teaserImageURL(services.environment.currentHosts().mediaUrl);
        if (path.isEmpty()) {
            QVERIFY(!url);
            return;
        }
        QVERIFY(url);
        QCOMPARE(url->path(QUrl::FullyEncoded), path);
        QVERIFY(!url->hasQuery() && !url->hasFragment());
        QCOMPARE(url->port(), int(service->port()));
    }

    void displayTitleFallsBackFromTitleToName_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("title") << std::optional<QString>("Wedding") << std::optional<QString>("w") << "Wedding";
        QTest::newRow("name only") << std::optional<QString>() << std::optional<QString>("w") << "w";
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "Untitled";
        QTest::newRow("empty title is a title") << std::optional<QString>("") << std::optional<QString>("w") << "";
    }

    void displayTitleFallsBackFromTitleToName()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, shown);
        GalleryDetails details;
        details.title = title;
        details.name = name;
        QCOMPARE(details.displayTitle(), shown);
    }

    void createGalleryRequestHasTwoKeys()
    {
        const QJsonObject body =
            QJsonDocument::fromJson(Json::encode(CreateGalleryRequest{QStringLiteral("Shoot"), QStringLiteral("review")})).object();
        QCOMPARE(body, QJsonObject({{"title", "Shoot"}, {"preset", "review"}}));
    }

    void deleteRequestSendsAnEmptyObject()
    {
        service->route("DELETE", QStringLiteral("/api/v1/galleries/*"), [](const RecordedRequest &) {
            return FakeResponse::json(204, {});
        });
        const Endpoint endpoint = DeleteGalleryRequest{QStringLiteral("gal 1/x")}.endpoint();
        QCOMPARE(endpoint.httpMethod, HTTPMethod::DELETE);
        QVERIFY(!endpoint.queryItems && !endpoint.customURL);
        const auto outcome = runTask(GalleryRequests::remove(api, QStringLiteral("gal 1/x")));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.error);
        const auto requests = service->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("DELETE"));
        QCOMPARE(requests.first().rawTarget, QByteArray("/api/v1/galleries/gal%201%2Fx"));
        QCOMPARE(requests.first().body, QByteArray("{}"));
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
    }

    void deleteRequestRefusesIdsThatAreNotASegment_data()
    {
        QTest::addColumn<QString>("galleryId");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }

    void deleteRequestRefusesIdsThatAreNotASegment()
    {
        QFETCH(QString, galleryId);
        try {
            DeleteGalleryRequest{galleryId}.endpoint();
            QFAIL("built an endpoint");
        } catch (const EndpointError &error) {
            QCOMPARE(error.kind(), EndpointError::Kind::UrlConstructionFailed);
        }
    }
};

BRISVEL_TEST_MAIN(TestGalleryRecords)
#include "tst_galleryrecords.moc"
