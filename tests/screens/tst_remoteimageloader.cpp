/*
 * Tests RemoteImageLoader in several ways: which addresses isFetchable allows, how load caches and
 * stays silent on failure, how large an answer may be, and how decode sizes pictures and bounds
 * their pixels for PNG, JPEG, progressive JPEG and icon data. Further tests cover how
 * GalleryCardView handles teasers when a card changes or is destroyed. init gives each test a
 * fresh FakeService and a TestConfig pointing at it, with allowLoopbackHttpImages on so the
 * loopback service can be reached; cleanup deletes both. Deferred routes hand a PendingReply to
 * the test, so it can answer after the card or loader has gone.
 */
#include "FakeService.h"
#include "NetworkAccessThreads.h"
#include "PeakMemory.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "screens/GalleryCardView.h"
#include "screens/GalleryGridView.h"
#include "screens/RemoteImageLoader.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace {

QByteArray png(const QColor &color)
{
    // A small solid picture in RGB32, so pixel (0,0) compares exactly equal to `color` after a
    // round trip through PNG.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void appendLittleEndian(QByteArray &bytes, quint32 value, int width)
{
    // Writes the lowest byte first: value 0x1234 with width 2 appends 0x34, then 0x12.
    for (int i = 0; i < width; ++i)
        bytes.append(char(value >> (8 * i) & 0xFF));
}

// An icon of one image, the PNG `png`, whose directory entry says it is
// `listedAs` pixels square (0 stands for 256), as an icon file is laid out.
QByteArray iconWrapping(const QByteArray &png, int listedAs)
{
    QByteArray icon;
    appendLittleEndian(icon, 0, 2); // reserved
    appendLittleEndian(icon, 1, 2); // an icon, not a cursor
    appendLittleEndian(icon, 1, 2); // one image
    // Width and height, each one byte, then a colour count and a reserved byte, both zero.
    icon.append(char(listedAs)).append(char(listedAs)).append('\0').append('\0');
    appendLittleEndian(icon, 1, 2);  // planes
    appendLittleEndian(icon, 32, 2); // bits per pixel
    // The data's size, then its offset. At this point the icon holds 18 bytes, so adding 4 for the
    // offset field itself gives 22, which is where the PNG starts.
    appendLittleEndian(icon, quint32(png.size()), 4);
    appendLittleEndian(icon, quint32(icon.size() + 4), 4);
    return icon + png;
}

// A picture of `size` in `format`, one colour with a stripe, so it is small
// on the wire however many pixels it has. "PJPEG" is a progressive JPEG and
// "ICO" an icon holding a PNG, its directory saying 16 x 16.
QByteArray encoded(const QSize &size, const QByteArray &format)
{
    QByteArray bytes;
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        // The top rows, at most 16 of them, are white; everything below stays dark green, which
        // the decode test samples at the bottom.
        for (int y = 0; y < qMin(size.height(), 16); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(image.scanLine(y)), size.width(), qRgb(255, 255, 255));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A progressive JPEG is written by the JPEG writer with progressive scans, and an icon is
        // first written as a PNG and then wrapped.
        QImageWriter writer(&buffer, format == "PJPEG" ? "JPEG" : format == "ICO" ? "PNG" : format);
        writer.setProgressiveScanWrite(format == "PJPEG");
        // An empty result marks a failed write, and the test rejects it.
        if (!writer.write(image))
            return {};
    }
    if (format == "ICO")
        return iconWrapping(bytes, size.width() < 256 ? size.width() : 0);
    return bytes;
}

// Whether a JPEG's first frame header is a progressive one.
bool isProgressiveJpeg(const QByteArray &bytes)
{
    // The first marker must exist (at > 0) and must come before the first scan marker. If the scan
    // marker is missing, indexOf returns -1 and the comparison fails.
    const qsizetype at = bytes.indexOf(QByteArrayView("\xFF\xC2", 2));
    return at > 0 && at < bytes.indexOf(QByteArrayView("\xFF\xDA", 2));
}

FakeResponse picture(const QColor &color)
{
    // The body is binary PNG data, and the Content-Type header is set to image/png.
    FakeResponse response = FakeResponse::text(200, png(color));
    response.headers = {{"Content-Type", "image/png"}};
    return response;
}

GalleryDetails withTeaser(const QString &uuid)
{
    GalleryDetails gallery;
    gallery.id = QStringLiteral("g1");
    gallery.path = QStringLiteral("g1");
    // Only the uuid is filled in. A card with this teaser requests
    // /images/resized/l640/<uuid>.jpg, as the routes below expect.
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
    // The service is recreated in init and deleted in cleanup, so routes and recorded requests
    // never carry over from one test to the next.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    // Where the cards find their teasers (the configuration's media host).
    TestEnvironment environment;

    QUrl address(const QString &path) const
    {
        // Keeps the service's scheme, host and port, and replaces only the path.
        QUrl url = service->baseUrl();
        url.setPath(path);
        return url;
    }

private Q_SLOTS:
    void init()
    {
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        // The fake service listens on loopback over plain http, so the loader refuses it without
        // this setting.
        config->set(QStringLiteral("allowLoopbackHttpImages"), true);
    }

    void cleanup()
    {
        delete service;
        // The config is reset after the service is deleted.
        config.reset();
    }

    void onlySafeAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowLoopbackHttp");
        QTest::addColumn<bool>("fetched");
        QTest::newRow("https") << "https://media.example.com/a.jpg" << false << true;
        QTest::newRow("https, upper-case scheme") << "HTTPS://media.example.com/a.jpg" << false << true;
        // Plain http to any other host is refused, even with loopback allowed.
        QTest::newRow("http elsewhere") << "http://media.example.com/a.jpg" << true << false;
        QTest::newRow("http on loopback, allowed") << "http://127.0.0.1:8080/a.jpg" << true << true;
        QTest::newRow("http on localhost, allowed") << "http://localhost/a.jpg" << true << true;
        QTest::newRow("http on loopback, not allowed") << "http://127.0.0.1:8080/a.jpg" << false << false;
        // The file, data and resource schemes are refused whatever the loopback setting.
        QTest::newRow("local file") << "file:///etc/passwd" << true << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true << false;
        QTest::newRow("resource") << "qrc:/icons/x.svg" << true << false;
        // Addresses with credentials, without a host, or empty are all refused.
        QTest::newRow("credentials in the address") << "https://user:pw@media.example.com/a.jpg" << true << false;
        QTest::newRow("no host") << "https:///a.jpg" << true << false;
        QTest::newRow("empty") << "" << true << false;
    }

    void onlySafeAddressesAreFetched()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowLoopbackHttp);
        QFETCH(bool, fetched);
        // isFetchable is static and decides from the address and the flag alone, with no network
        // involved.
        QCOMPARE(RemoteImageLoader::isFetchable(QUrl(address), allowLoopbackHttp), fetched);
    }

    void loadsOnceAndAnswersFromTheCache()
    {
        service->route("GET", "/pic.png", [](const RecordedRequest &) { return picture(Qt::red); });
        RemoteImageLoader loader;
        QObject receiver;
        QList<QImage> received;
        // An empty QSize means no display size, so the image stays at full size. The receiver
        // gives the callback an object to belong to.
        loader.load(address("/pic.png"), QSize(), &receiver, [&](const QUrl &, const QImage &image) { received.append(image); });
        QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }, kLongWaitMs));
        QCOMPARE(received.first().pixelColor(0, 0), QColor(Qt::red));
        loader.load(address("/pic.png"), QSize(), &receiver, [&](const QUrl &, const QImage &image) { received.append(image); });
        // The second load is answered at once from the cache, before any wait, and no second
        // request reaches the service.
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
        // With loopback http turned off, the loader refuses the service's own address, so the
        // setting is read at the time of each load.
        config->set(QStringLiteral("allowLoopbackHttpImages"), false);
        RemoteImageLoader loader;
        QObject receiver;
        int calls = 0;
        const auto count = [&](const QUrl &, const QImage &) { ++calls; };
        loader.load(address("/text"), QSize(), &receiver, count);
        QTest::qWait(100);
        QVERIFY(service->requests().isEmpty());

        config->set(QStringLiteral("allowLoopbackHttpImages"), true);
        // Three failures: a body that is not a picture, a 404, and a dropped connection.
        for (const char *path : {"/text", "/missing", "/drop"})
            loader.load(address(QString::fromLatin1(path)), QSize(), &receiver, count);
        QVERIFY(QTest::qWaitFor([&] { return service->requests().size() == 3; }, kLongWaitMs));
        // After all three requests arrive, the test waits a further 300 ms, so a late callback
        // would still be counted.
        QTest::qWait(300);
        QCOMPARE(calls, 0);
    }

    // A picture followed by more bytes still decodes; past the size bound the
    // answer is not read into memory, and nothing is shown.
    void overLongAnswerIsNotRead()
    {
        const auto padded = [](qint64 extra) {
            // A green PNG followed by `extra` zero bytes.
            FakeResponse response = FakeResponse::text(200, png(Qt::green) + QByteArray(extra, '\0'));
            response.headers = {{"Content-Type", "image/png"}};
            return response;
        };
        service->route("GET", "/padded.png", [&](const RecordedRequest &) { return padded(1024); });
        // With 17 MiB of padding the answer goes past the loader's size bound, which lies
        // somewhere above the 1 KiB case.
        service->route("GET", "/huge.png", [&](const RecordedRequest &) { return padded(17 * 1024 * 1024); });
        RemoteImageLoader loader;
        QObject receiver;
        QList<QUrl> received;
        const auto record = [&](const QUrl &url, const QImage &image) {
            QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));
            received.append(url);
        };
        // Both addresses are requested, and only the padded one may come back.
        loader.load(address("/huge.png"), QSize(), &receiver, record);
        loader.load(address("/padded.png"), QSize(), &receiver, record);
        QVERIFY(QTest::qWaitFor([&] { return received.size() == 1; }, kLongWaitMs));
        // The extra wait gives the huge answer time to arrive, if it were going to be delivered.
        QTest::qWait(500);
        QCOMPARE(received, QList<QUrl>{address("/padded.png")});
        // Both requests reach the service, so the huge picture is fetched and then dropped rather
        // than refused up front.
        QCOMPARE(service->requests().size(), 2);
    }

    // Decoded no larger than the place it is shown in needs, and a picture of
    // too many pixels for its format is refused before it is decoded.
    void pictureIsDecodedAtTheSizeShown_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("shownAt");
        QTest::addColumn<QSize>("decoded"); // empty: refused
        // The picture is scaled to cover the shown size: 900 becomes 100, so 1200 becomes
        // 1200*100/900 = 133.
        QTest::newRow("PNG, wider than shown") << QSize(1200, 900) << QByteArray("PNG") << QSize(100, 100)
                                                << QSize(133, 100);
        QTest::newRow("PNG, smaller than shown") << QSize(60, 40) << QByteArray("PNG") << QSize(100, 100)
                                                  << QSize(60, 40);
        // With no shown size, the picture is decoded at its own size, and a smaller picture is
        // never scaled up.
        QTest::newRow("PNG, no size given") << QSize(300, 200) << QByteArray("PNG") << QSize() << QSize(300, 200);
        // 5500 by 5500 as a PNG is refused. As a baseline JPEG it is decoded covering 760 by 570,
        // and since the picture is square the larger side wins: 760 by 760.
        QTest::newRow("PNG of 5500 x 5500") << QSize(5500, 5500) << QByteArray("PNG") << QSize(760, 570) << QSize();
        QTest::newRow("JPEG of 5500 x 5500") << QSize(5500, 5500) << QByteArray("JPEG") << QSize(760, 570)
                                              << QSize(760, 760);
        // 2048 by 2048 is 4,194,304 pixels and is accepted; 2048 by 2049 is 4,196,352 and is
        // refused. The PNG bound lies between the two.
        QTest::newRow("PNG at the pixel bound") << QSize(2048, 2048) << QByteArray("PNG") << QSize(64, 64)
                                                 << QSize(64, 64);
        QTest::newRow("PNG just past the pixel bound") << QSize(2048, 2049) << QByteArray("PNG") << QSize(64, 64)
                                                        << QSize();
        // A progressive JPEG keeps the whole picture while decoding: bounded as a PNG.
        QTest::newRow("progressive JPEG of 5500 x 5500") << QSize(5500, 5500) << QByteArray("PJPEG")
                                                          << QSize(760, 570) << QSize();
        QTest::newRow("progressive JPEG just past the pixel bound") << QSize(2048, 2049) << QByteArray("PJPEG")
                                                                     << QSize(64, 64) << QSize();
        QTest::newRow("progressive JPEG, wider than shown") << QSize(1200, 900) << QByteArray("PJPEG")
                                                             << QSize(100, 100) << QSize(133, 100);
        // The bound that refuses these PNGs does not refuse a baseline JPEG of 3000 by 3000.
        QTest::newRow("baseline JPEG past the PNG bound") << QSize(3000, 3000) << QByteArray("JPEG")
                                                           << QSize(100, 100) << QSize(100, 100);
        // An icon's directory says at most 256; what it holds may be far more.
        QTest::newRow("icon holding a PNG of 5500 x 5500") << QSize(5500, 5500) << QByteArray("ICO")
                                                            << QSize(32, 32) << QSize();
        QTest::newRow("icon holding a PNG just past the pixel bound") << QSize(2048, 2049) << QByteArray("ICO")
                                                                       << QSize(32, 32) << QSize();
        // A 24-pixel favicon shown at 32 keeps its size, and a 64-pixel one is brought down to 32.
        QTest::newRow("favicon of 24 x 24") << QSize(24, 24) << QByteArray("ICO") << QSize(32, 32) << QSize(24, 24);
        QTest::newRow("favicon of 64 x 64 shown at 32") << QSize(64, 64) << QByteArray("ICO") << QSize(32, 32)
                                                         << QSize(32, 32);
    }

    void pictureIsDecodedAtTheSizeShown()
    {
        QFETCH(QSize, size);
        QFETCH(QByteArray, format);
        QFETCH(QSize, shownAt);
        QFETCH(QSize, decoded);
        const QByteArray bytes = encoded(size, format);
        QVERIFY(!bytes.isEmpty());
        // Confirms that each PJPEG row really holds a progressive JPEG and every other row does
        // not, so each row tests the format it names.
        QCOMPARE(isProgressiveJpeg(bytes), format == "PJPEG");
        // PeakMemory is created right before decode, so its growth covers the decode alone.
        const PeakMemory memory;
        const QImage image = RemoteImageLoader::decode(bytes, shownAt);
        const qint64 growth = memory.growth();
        QCOMPARE(image.isNull(), decoded.isEmpty());
        if (!image.isNull())
            QCOMPARE(image.size(), decoded);
        if (!image.isNull() && (format == "PNG" || format == "ICO"))
            QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 1), QColor(Qt::darkGreen));
        // Far below what the whole picture decoded takes (121 MB at 5500 x 5500).
        QVERIFY(growth >= 0);
        // 48 MiB is the ceiling; the whole 5500 by 5500 picture at 4 bytes per pixel would take
        // 121,000,000 bytes.
        QVERIFY2(growth < 48 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
    }

    // A card asks for its teaser at the largest size a card is shown at, and
    // what it gets is no larger.
    void teaserIsDecodedForTheCard()
    {
        // A 2000 by 1500 PNG, served under the .jpg path the card asks for.
        const QByteArray big = encoded(QSize(2000, 1500), "PNG");
        service->route("GET", "/images/resized/l640/big.jpg", [&](const RecordedRequest &) {
            FakeResponse response = FakeResponse::text(200, big);
            response.headers = {{"Content-Type", "image/png"}};
            return response;
        });
        RemoteImageLoader loader;
        GalleryCardView card(withTeaser("big"), loader, environment.manager(), {});
        QVERIFY(QTest::qWaitFor([&] { return card.hasTeaser(); }, kLongWaitMs));
        // The largest card size: the widest column, the card's height at that width, both scaled
        // by the device pixel ratio.
        const QSize largest = QSize(GalleryGridView::kMaxColumnWidth, card.heightForWidth(GalleryGridView::kMaxColumnWidth))
                              * card.devicePixelRatioF();
        // The teaser covers that size while keeping its aspect ratio, rather than being decoded at
        // 2000 by 1500.
        QCOMPARE(card.teaser().size(), QSize(2000, 1500).scaled(largest, Qt::KeepAspectRatioByExpanding));
    }

    void lateTeaserForAChangedCardIsDropped()
    {
        // The first teaser's request is held open until the test answers it.
        std::shared_ptr<PendingReply> first;
        service->routeDeferred("GET", "/images/resized/l640/first.jpg",
                               [&first](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { first = reply; });
        service->route("GET", "/images/resized/l640/second.jpg", [](const RecordedRequest &) { return picture(Qt::blue); });
        RemoteImageLoader loader;
        GalleryCardView card(withTeaser("first"), loader, environment.manager(), {});
        QVERIFY(QTest::qWaitFor([&] { return bool(first); }, kLongWaitMs));
        // The card switches galleries while the first request is still open.
        card.setGallery(withTeaser("second"));
        QVERIFY(QTest::qWaitFor([&] { return card.hasTeaser(); }, kLongWaitMs));
        QCOMPARE(card.teaser().pixelColor(0, 0), QColor(Qt::blue));

        // The old request is answered only now, and 300 ms later the card must still show the
        // second teaser.
        first->send(picture(Qt::red));
        QTest::qWait(300);
        QCOMPARE(card.teaser().pixelColor(0, 0), QColor(Qt::blue));

        // A teaser removed altogether shows the placeholder.
        GalleryDetails none = withTeaser("second");
        // Removing the teaser clears it at once, with no wait.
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
        QVERIFY(QTest::qWaitFor([&] { return bool(pending); }, kLongWaitMs));
        // The card is destroyed before its request is answered.
        card.reset();
        pending->send(picture(Qt::green));
        // The loader keeps the picture for the next card; the gone one is not touched.
        GalleryCardView next(withTeaser("t"), loader, environment.manager(), {});
        QVERIFY(QTest::qWaitFor([&] { return next.hasTeaser(); }, kLongWaitMs));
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
            // The loader lives only within this block and is destroyed while the request is still
            // open.
            RemoteImageLoader loader;
            loader.load(address("/slow.png"), QSize(), &receiver, [&](const QUrl &, const QImage &) { ++calls; });
            QVERIFY(QTest::qWaitFor([&] { return bool(pending); }, kLongWaitMs));
        }
        // The download ended with its loader: nothing of it, and no network
        // thread, is left to outlive the program's end.
        QVERIFY(networkAccessThreadsGone());
        // The deferred reply's connection closes once the loader has gone.
        QVERIFY(QTest::qWaitFor([&] { return !pending->isOpen(); }, kLongWaitMs));
        // Answering now reaches no one, so the callback count stays at zero.
        pending->send(picture(Qt::red));
        QTest::qWait(300);
        QCOMPARE(calls, 0);
    }
};

BRISVEL_GUI_TEST_MAIN(TestRemoteImageLoader)
#include "tst_remoteimageloader.moc"
