#include "screens/RemoteImageLoader.h"

#include "platform/HttpClient.h"
#include "services/api/DeploymentConfig.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>

namespace {

// Decoded pictures kept, counted in kilobytes of pixels: about 24 teasers at
// 640 pixels and a few avatars.
constexpr int kCacheCostKiB = 48 * 1024;
constexpr std::chrono::milliseconds kImageTimeout{30'000};
// However a picture trickles, it is given up after this.
constexpr std::chrono::milliseconds kImageWholeTimeout{60'000};
// A teaser, avatar or favicon is well under this; a longer answer is not read
// into memory at all.
constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
// Pixels a picture may have before it is decoded. A sequential JPEG is decoded
// at a fraction of its size, close to the size shown; other formats (and a
// progressive JPEG, which keeps the whole picture's coefficients) are decoded
// whole and then scaled, so what they may hold while that happens is bounded
// lower (a 118 KB PNG can hold 5500 x 5500 pixels, 121 MB decoded).
constexpr qint64 kMaxScalableDecodePixels = 64LL * 1000 * 1000;
constexpr qint64 kMaxWholeDecodePixels = 2048LL * 2048;

quint32 bigEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

// The most pixels any image in an icon holds. The reader reports only the
// directory's sizes (256 at most), while an embedded PNG or bitmap decodes at
// the size its own header gives; -1 when the icon is not readable as one.
qint64 largestIconPixels(const QByteArray &bytes)
{
    if (bytes.size() < 6)
        return -1;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int count = data[4] | data[5] << 8;
    qint64 largest = 0;
    for (int entry = 0; entry < count; ++entry) {
        const qsizetype at = 6 + qsizetype(entry) * 16;
        if (at + 16 > bytes.size())
            return -1;
        const qint64 directoryWidth = data[at] ? data[at] : 256;
        const qint64 directoryHeight = data[at + 1] ? data[at + 1] : 256;
        qint64 width = directoryWidth;
        qint64 height = directoryHeight;
        const qint64 offset = littleEndian32(bytes, at + 12);
        static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
        if (offset + 24 <= bytes.size() && bytes.mid(offset, 8) == QByteArray(kPngSignature, 8)) {
            width = bigEndian32(bytes, offset + 16);
            height = bigEndian32(bytes, offset + 20);
        } else if (offset + 12 <= bytes.size()) {
            // A bitmap's height counts its mask as well.
            width = std::abs(qint64(qint32(littleEndian32(bytes, offset + 4))));
            height = std::abs(qint64(qint32(littleEndian32(bytes, offset + 8)))) / 2;
        }
        largest = std::max({largest, width * height, directoryWidth * directoryHeight});
    }
    return largest;
}

// Whether a JPEG is progressive (or otherwise not sequential): the decoder
// keeps every coefficient of the whole picture then, whatever size it is
// asked for. True also when no frame header is found before the scan.
bool jpegDecodesWhole(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 2; // past the start of image
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return true;
        const uchar marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length
            at += 2;
            continue;
        }
        // Frame headers: sequential ones decode at a fraction of their size.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return !(marker == 0xC0 || marker == 0xC1 || marker == 0xC9);
        if (marker == 0xDA || marker == 0xD9)
            return true;
        at += 2 + (qsizetype(data[at + 2]) << 8 | data[at + 3]);
    }
    return true;
}

// Holds the client itself: a loader that goes mid-transfer leaves it to end here.
QCoro::Task<> download(QPointer<RemoteImageLoader> loader, std::shared_ptr<HttpClient> client, QUrl url,
                       QSize shownAt, std::function<void(const QUrl &, const QSize &, const QImage &)> done)
{
    HttpClient::Reply reply = client->get(client->request(url), kMaxImageBytes);
    auto answering = HttpClient::answered(reply.get());
    co_await std::move(answering);
    QImage image;
    if (reply->error() == QNetworkReply::NoError && !HttpClient::answerTooLarge(*reply)) {
        const QByteArray bytes = HttpClient::answer(*reply);
        // Decoding is the heavy part: a worker thread does it.
        QFuture<QImage> decoded =
            QtConcurrent::run([bytes, shownAt] { return RemoteImageLoader::decode(bytes, shownAt); });
        image = co_await decoded;
    }
    if (loader)
        done(url, shownAt, image);
}

} // namespace

RemoteImageLoader::RemoteImageLoader(QObject *parent)
    : QObject(parent)
    // No credentials travel with a picture, and a redirect stays on its origin,
    // so a refused address cannot be reached by way of an allowed one.
    , m_client(std::make_shared<HttpClient>(
          HttpClient::Options{.transferTimeout = kImageTimeout, .wholeTimeout = kImageWholeTimeout}))
    , m_cache(kCacheCostKiB)
{
}

RemoteImageLoader::~RemoteImageLoader()
{
    // Pictures still on their way are for nobody now. Ended here, no download
    // holds the client, and a network thread of Qt's, past the program's end,
    // when no event loop would bring them any more.
    m_client->endUnfinished();
}

bool RemoteImageLoader::isFetchable(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && allowLoopbackHttp && DeploymentConfig::isLoopbackHost(url.host());
}

bool RemoteImageLoader::isFetchable(const QUrl &url)
{
    return isFetchable(url, DeploymentConfig::current().allowLoopbackHttpImages);
}

QImage RemoteImageLoader::decode(const QByteArray &bytes, const QSize &shownAt)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    const QByteArray format = reader.format();
    const bool decodesScaled = (format == "jpeg" || format == "jpg") && !jpegDecodesWhole(bytes);
    qint64 pixels = qint64(size.width()) * size.height();
    // The icon reader names no format: an icon is told by its header.
    if (bytes.startsWith(QByteArrayView("\0\0\1\0", 4)) || bytes.startsWith(QByteArrayView("\0\0\2\0", 4))) {
        const qint64 largest = largestIconPixels(bytes);
        if (largest < 0)
            return {};
        pixels = std::max(pixels, largest);
    }
    if (pixels > (decodesScaled ? kMaxScalableDecodePixels : kMaxWholeDecodePixels))
        return {};
    // Enough pixels to fill the place it is shown in, never more than it has.
    if (shownAt.isValid() && !shownAt.isEmpty()) {
        const QSize covering = size.scaled(shownAt, Qt::KeepAspectRatioByExpanding);
        if (covering.width() < size.width() && covering.height() < size.height())
            reader.setScaledSize(covering.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

void RemoteImageLoader::load(const QUrl &url, const QSize &shownAt, QObject *receiver, Callback callback)
{
    if (!isFetchable(url) || !callback)
        return;
    const Key key{url, shownAt};
    if (const QImage *cached = m_cache.object(key)) {
        callback(url, *cached);
        return;
    }
    auto found = m_waiting.find(key);
    const bool inFlight = found != m_waiting.end();
    m_waiting[key].append({receiver, std::move(callback)});
    if (inFlight)
        return;
    QPointer<RemoteImageLoader> self(this);
    download(self, m_client, url, shownAt, [self](const QUrl &done, const QSize &size, const QImage &image) {
        self->finish({done, size}, image);
    });
}

void RemoteImageLoader::finish(const Key &key, const QImage &image)
{
    const QUrl &url = key.first;
    const QList<Waiter> waiters = m_waiting.take(key);
    if (image.isNull())
        return;
    m_cache.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    for (const Waiter &waiter : waiters) {
        if (waiter.receiver)
            waiter.callback(url, image);
    }
}
