#include "screens/RemoteImageLoader.h"

#include "platform/HttpClient.h"
#include "services/api/DeploymentConfig.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Decoded pictures kept, counted in kilobytes of pixels: about 24 teasers at
// 640 pixels and a few avatars.
constexpr int kCacheCostKiB = 48 * 1024;
constexpr std::chrono::milliseconds kImageTimeout{30'000};
// A teaser, avatar or favicon is well under this; a longer answer is not read
// into memory at all.
constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
// Pixels a picture may have before it is decoded. A JPEG is decoded at a
// fraction of its size, close to the size shown; other formats are decoded
// whole and then scaled, so what they may hold while that happens is bounded
// lower (a 118 KB PNG can hold 5500 x 5500 pixels, 121 MB decoded).
constexpr qint64 kMaxScalableDecodePixels = 64LL * 1000 * 1000;
constexpr qint64 kMaxWholeDecodePixels = 2048LL * 2048;

// Holds the client itself: a loader that goes mid-transfer leaves it to end here.
QCoro::Task<> download(QPointer<RemoteImageLoader> loader, std::shared_ptr<HttpClient> client, QUrl url,
                       QSize shownAt, std::function<void(const QUrl &, const QSize &, const QImage &)> done)
{
    HttpClient::Reply reply = client->get(client->request(url), kMaxImageBytes);
    co_await qCoro(reply.get()).waitForFinished();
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
    , m_client(std::make_shared<HttpClient>(HttpClient::Options{kImageTimeout}))
    , m_cache(kCacheCostKiB)
{
}

RemoteImageLoader::~RemoteImageLoader() = default;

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
    const bool decodesScaled = reader.format() == "jpeg" || reader.format() == "jpg";
    const qint64 pixels = qint64(size.width()) * size.height();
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
