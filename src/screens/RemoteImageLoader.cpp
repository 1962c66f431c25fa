#include "screens/RemoteImageLoader.h"

#include "platform/HttpClient.h"
#include "services/api/DeploymentConfig.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Decoded pictures kept, counted in kilobytes of pixels: about 24 teasers at
// 640 pixels and a few avatars.
constexpr int kCacheCostKiB = 48 * 1024;
constexpr std::chrono::milliseconds kImageTimeout{30'000};
// A teaser, avatar or favicon is well under this; a longer answer is not read
// into memory at all.
constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;

// Holds the client itself: a loader that goes mid-transfer leaves it to end here.
QCoro::Task<> download(QPointer<RemoteImageLoader> loader, std::shared_ptr<HttpClient> client, QUrl url,
                       std::function<void(const QUrl &, const QImage &)> done)
{
    HttpClient::Reply reply = client->get(client->request(url), kMaxImageBytes);
    co_await qCoro(reply.get()).waitForFinished();
    QImage image;
    if (reply->error() == QNetworkReply::NoError && !HttpClient::answerTooLarge(*reply)) {
        const QByteArray bytes = reply->readAll();
        // Decoding is the heavy part: a worker thread does it.
        QFuture<QImage> decoded = QtConcurrent::run([bytes] { return QImage::fromData(bytes); });
        image = co_await decoded;
    }
    if (loader)
        done(url, image);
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

void RemoteImageLoader::load(const QUrl &url, QObject *receiver, Callback callback)
{
    if (!isFetchable(url) || !callback)
        return;
    if (const QImage *cached = m_cache.object(url)) {
        callback(url, *cached);
        return;
    }
    auto found = m_waiting.find(url);
    const bool inFlight = found != m_waiting.end();
    m_waiting[url].append({receiver, std::move(callback)});
    if (inFlight)
        return;
    QPointer<RemoteImageLoader> self(this);
    download(self, m_client, url, [self](const QUrl &done, const QImage &image) { self->finish(done, image); });
}

void RemoteImageLoader::finish(const QUrl &url, const QImage &image)
{
    const QList<Waiter> waiters = m_waiting.take(url);
    if (image.isNull())
        return;
    m_cache.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    for (const Waiter &waiter : waiters) {
        if (waiter.receiver)
            waiter.callback(url, image);
    }
}
