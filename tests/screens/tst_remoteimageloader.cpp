#include "FakeService.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "screens/GalleryCardView.h"
#include "screens/RemoteImageLoader.h"

#include <QBuffer>
#include <QImage>

namespace {

QByteArray png(const QColor &color)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeResponse picture(const QColor &color)
{
    FakeResponse response = FakeResponse::text(200, png(color));
    response.headers = {{"Content-Type", "image/png"}};
    return response;
}

GalleryDetails withTeaser(const QString &uuid)
{
    GalleryDetails gallery;
    gallery.id = QStringLiteral("g1");
    gallery.path = QStringLiteral("g1");
    gallery.teaser = GalleryDetails::Teaser{uuid, {}, {}, {}, {}, {}};
    return gallery;
}

} // namespace

// Pictures from the service: which addresses are fetched at all, what comes
// back, and that an answer a card has moved on from (or that outlives it) is
// dropped.
class TestRemoteImageLoader : public QObject
{
    Q_OBJECT
private:
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    // Where the cards find their teasers (the configuration's media host).
    TestEnvironment environment;

    QUrl address(const QString &path) const
    {
        QUrl url = service->baseUrl();
        url.setPath(path);
        return url;
    }

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        config->set(QStringLiteral("allowLoopbackHttpImages"), true);
    }

    void cleanup()
    {
        delete service;
        config.reset();
    }

    void onlySafeAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowLoopbackHttp");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("https") << "https://media.example.com/a.jpg" << false << true;
        QTest::newRow("https, upper-case scheme") << "HTTPS://media.example.com/a.jpg" << false << true;
        QTest::newRow("http elsewhere") << "http://media.example.com/a.jpg" << true << false;
        QTest::newRow("http on loopback, allowed") << "http://127.0.0.1:8080/a.jpg" << true << true;
        QTest::newRow("http on localhost, allowed") << "http://localhost/a.jpg" << true << true;
        QTest::newRow("http on loopback, not allowed") << "http://127.0.0.1:8080/a.jpg" << false << false;
        QTest::newRow("local file") << "file:///etc/passwd" << true << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true << false;
        QTest::newRow("resource") << "qrc:/icons/x.svg" << true << false;
        QTest::newRow("credentials in the address") << "https://user:pw@media.example.com/a.jpg" << true << false;
        QTest::newRow("no host") << "https:///a.jpg" << true << false;
        QTest::newRow("empty") << "" << true << false;
    }

    void onlySafeAddressesAreFetched()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowLoopbackHttp);
        QFETCH(bool, fetched);
        QCOMPARE(RemoteImageLoader::isFetchable(QUrl(address), allowLoopbackHttp), fetched);
    }

    void loadsOnceAndAnswersFromTheCache()
    {
        service->route("GET", "/pic.png", [](const RecordedRequest &) { return picture(Qt::red); });
        RemoteImageLoader loader;
        QObject receiver;
        QList<QImage> received;
        loader.load(address("/pic.png"), &receiver, [&](const QUrl &, const QImage &image) { received.append(image); });
        QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }));
        QCOMPARE(received.first().pixelColor(0, 0), QColor(Qt::red));
        loader.load(address("/pic.png"), &receiver, [&](const QUrl &, const QImage &image) { received.append(image); });
        QCOMPARE(received.size(), 2);
        QCOMPARE(service->requests().size(), 1);
        // Nothing but the address travels with a picture.
        QVERIFY(!service->requests().first().hasHeader("Authorization"));
    }

    void failuresAndRefusedAddressesStaySilent()
    {
        service->route("GET", "/text", [](const RecordedRequest &) { return FakeResponse::text(200, "not a picture"); });
        service->route("GET", "/missing", [](const RecordedRequest &) { return FakeResponse::text(404, "gone"); });
        service->route("GET", "/drop", [](const RecordedRequest &) { return FakeResponse::drop(); });
        config->set(QStringLiteral("allowLoopbackHttpImages"), false);
        RemoteImageLoader loader;
        QObject receiver;
        int calls = 0;
        const auto count = [&](const QUrl &, const QImage &) { ++calls; };
        loader.load(address("/text"), &receiver, count);
        QTest::qWait(100);
        QVERIFY(service->requests().isEmpty());

        config->set(QStringLiteral("allowLoopbackHttpImages"), true);
        for (const char *path : {"/text", "/missing", "/drop"})
            loader.load(address(QString::fromLatin1(path)), &receiver, count);
        QVERIFY(QTest::qWaitFor([&] { return service->requests().size() == 3; }));
        QTest::qWait(300);
        QCOMPARE(calls, 0);
    }

    // A picture followed by more bytes still decodes; past the size bound the
    // answer is not read into memory, and nothing is shown.
    void overLongAnswerIsNotRead()
    {
        const auto padded = [](qint64 extra) {
            FakeResponse response = FakeResponse::text(200, png(Qt::green) + QByteArray(extra, '\0'));
            response.headers = {{"Content-Type", "image/png"}};
            return response;
        };
        service->route("GET", "/padded.png", [&](const RecordedRequest &) { return padded(1024); });
        service->route("GET", "/huge.png", [&](const RecordedRequest &) { return padded(17 * 1024 * 1024); });
        RemoteImageLoader loader;
        QObject receiver;
        QList<QUrl> received;
        const auto record = [&](const QUrl &url, const QImage &image) {
            QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));
            received.append(url);
        };
        loader.load(address("/huge.png"), &receiver, record);
        loader.load(address("/padded.png"), &receiver, record);
        QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }, kLongWaitMs));
        QTest::qWait(500);
        QCOMPARE(received, QList<QUrl>{address("/padded.png")});
        QCOMPARE(service->requests().size(), 2);
    }

    void lateTeaserForAChangedCardIsDropped()
    {
        std::shared_ptr<PendingReply> first;
        service->routeDeferred("GET", "/images/resized/l640/first.jpg",
                               [&first](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { first = reply; });
        service->route("GET", "/images/resized/l640/second.jpg", [](const RecordedRequest &) { return picture(Qt::blue); });
        RemoteImageLoader loader;
        GalleryCardView card(withTeaser("first"), loader, environment.manager(), {});
        QVERIFY(QTest::qWaitFor([&] { return bool(first); }));
        card.setGallery(withTeaser("second"));
        QVERIFY(QTest::qWaitFor([&] { return card.hasTeaser(); }));
        QCOMPARE(card.teaser().pixelColor(0, 0), QColor(Qt::blue));

        first->send(picture(Qt::red));
        QTest::qWait(300);
        QCOMPARE(card.teaser().pixelColor(0, 0), QColor(Qt::blue));

        // A teaser removed altogether shows the placeholder.
        GalleryDetails none = withTeaser("second");
        none.teaser.reset();
        card.setGallery(none);
        QVERIFY(!card.hasTeaser());
    }

    void answerForACardThatWentIsDropped()
    {
        std::shared_ptr<PendingReply> pending;
        service->routeDeferred("GET", "/images/resized/l640/t.jpg",
                               [&pending](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { pending = reply; });
        RemoteImageLoader loader;
        auto card = std::make_unique<GalleryCardView>(withTeaser("t"), loader, environment.manager(), std::function<void()>{});
        QVERIFY(QTest::qWaitFor([&] { return bool(pending); }));
        card.reset();
        pending->send(picture(Qt::green));
        // The loader keeps the picture for the next card; the gone one is not touched.
        GalleryCardView next(withTeaser("t"), loader, environment.manager(), {});
        QVERIFY(QTest::qWaitFor([&] { return next.hasTeaser(); }));
        QCOMPARE(service->requests().size(), 1);
    }

    void loaderThatGoesMidTransferEndsCleanly()
    {
        std::shared_ptr<PendingReply> pending;
        service->routeDeferred("GET", "/slow.png",
                               [&pending](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { pending = reply; });
        QObject receiver;
        int calls = 0;
        {
            RemoteImageLoader loader;
            loader.load(address("/slow.png"), &receiver, [&](const QUrl &, const QImage &) { ++calls; });
            QVERIFY(QTest::qWaitFor([&] { return bool(pending); }));
        }
        pending->send(picture(Qt::red));
        QTest::qWait(300);
        QCOMPARE(calls, 0);
    }
};

BRISVEL_GUI_TEST_MAIN(TestRemoteImageLoader)
#include "tst_remoteimageloader.moc"
