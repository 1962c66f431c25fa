#include "TestMain.h"

#include "services/WebSocketEvent.h"
#include "services/api/DecodingError.h"

// Reading realtime gallery events and turning their gallery into GalleryDetails.
class TestWebSocketEvent : public QObject
{
    Q_OBJECT
private:
    static std::optional<WebSocketEvent> decode(const QByteArray &json)
    {
        try {
            return Json::decode<WebSocketEvent>(json);
        } catch (const DecodingError &) {
            return std::nullopt;
        }
    }

private Q_SLOTS:
    void minimalGalleryConverts()
    {
        const auto event = decode(R"({"name":"gallery.updated","payload":{"gallery":{"id":"g1","path":"p/1"}}})");
        QVERIFY(event);
        const GalleryDetails details = event->payload.gallery.toGalleryDetails();
        QCOMPARE(details.id, QStringLiteral("g1"));
        QCOMPARE(details.path, QStringLiteral("p/1"));
        QCOMPARE(details.totalAssetsCount, qint64(0));
        QVERIFY(details.permissions);
        QCOMPARE(details.permissions->canEdit, true);
        QVERIFY(details.allowsUploads());
        QVERIFY(details.cover);
        QCOMPARE(*details.cover, GalleryDetails::Cover{});
        QVERIFY(!details.teaser);
        QVERIFY(!details.title);
        QVERIFY(!details.name);
        QVERIFY(!details.description);
        QVERIFY(!details.folder);
    }

    void fullGalleryConverts()
    {
        const auto event = decode(R"({"name":"gallery.created","payload":{"gallery":{
            "id":"g2","path":"p","title":"T","name":"N","assets_count":7,"totalAssetsCount":5,
            "teaser":{"uuid":"u","position":"center","width":640,"height":480,"format":"jpeg","ext":"jpg"},
            "cover":{"content_position":[0.5,0.25],"uuid":"ignored"}}}})");
        QVERIFY(event);
        const GalleryDetails details = event->payload.gallery.toGalleryDetails();
        QCOMPARE(details.title, QStringLiteral("T"));
        QCOMPARE(details.name, QStringLiteral("N"));
        QCOMPARE(details.totalAssetsCount, qint64(5));
        GalleryDetails::Teaser teaser;
        teaser.uuid = QStringLiteral("u");
        teaser.position = QStringLiteral("center");
        teaser.width = 640;
        teaser.height = 480;
        teaser.format = QStringLiteral("jpeg");
        teaser.ext = QStringLiteral("jpg");
        QCOMPARE(details.teaser, teaser);
        GalleryDetails::Cover cover;
        cover.contentPosition = QList<double>{0.5, 0.25};
        QCOMPARE(details.cover, cover); // the cover's uuid is not taken over
    }

    void counts_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("total wins") << QByteArray(R"("total_assets_count":5,"assets_count":7)") << qint64(5);
        QTest::newRow("only assets") << QByteArray(R"("assets_count":7)") << qint64(7);
        QTest::newRow("null total, no assets") << QByteArray(R"("total_assets_count":null)") << qint64(0);
        QTest::newRow("zero total wins") << QByteArray(R"("total_assets_count":0,"assets_count":7)") << qint64(0);
    }

    void counts()
    {
        QFETCH(QByteArray, members);
        QFETCH(qint64, expected);
        const auto event = decode(R"({"name":"gallery.updated","payload":{"gallery":{"id":"g","path":"p",)" + members
                                  + "}}}");
        QVERIFY(event);
        QCOMPARE(event->payload.gallery.toGalleryDetails().totalAssetsCount, expected);
    }

    void titleIsNeverFilledFromName()
    {
        const auto event = decode(R"({"name":"x","payload":{"gallery":{"id":"g","path":"p","name":"N"}}})");
        QVERIFY(event);
        const GalleryDetails details = event->payload.gallery.toGalleryDetails();
        QVERIFY(!details.title);
        QCOMPARE(details.name, QStringLiteral("N"));
    }

    void coverWithOtherKeysOnly()
    {
        const auto event = decode(R"({"name":"x","payload":{"gallery":{"id":"g","path":"p","cover":{"size":"l"}}}})");
        QVERIFY(event);
        const GalleryDetails details = event->payload.gallery.toGalleryDetails();
        QVERIFY(details.cover);
        QVERIFY(!details.cover->contentPosition);
    }

    void malformedEventsFail_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("gallery.updated");
        QTest::newRow("no name") << QByteArray(R"({"payload":{"gallery":{"id":"g","path":"p"}}})");
        QTest::newRow("null payload") << QByteArray(R"({"name":"gallery.updated","payload":null})");
        QTest::newRow("no gallery") << QByteArray(R"({"name":"gallery.deleted","payload":{}})");
        QTest::newRow("deletion without path") << QByteArray(R"({"name":"gallery.deleted","payload":{"gallery":{"id":"g"}}})");
        QTest::newRow("id as number") << QByteArray(R"({"name":"gallery.updated","payload":{"gallery":{"id":1,"path":"p"}}})");
        QTest::newRow("teaser width as text")
            << QByteArray(R"({"name":"gallery.updated","payload":{"gallery":{"id":"g","path":"p","teaser":{"width":"640"}}}})");
        QTest::newRow("cover position as text")
            << QByteArray(R"({"name":"gallery.updated","payload":{"gallery":{"id":"g","path":"p","cover":{"content_position":"0.5"}}}})");
        QTest::newRow("count with a fraction")
            << QByteArray(R"({"name":"gallery.updated","payload":{"gallery":{"id":"g","path":"p","assets_count":1.5}}})");
    }

    void malformedEventsFail()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!decode(json));
    }
};

BRISVEL_TEST_MAIN(TestWebSocketEvent)
#include "tst_websocketevent.moc"
