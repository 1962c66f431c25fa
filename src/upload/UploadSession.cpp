#include "upload/UploadSession.h"

#include "platform/HttpClientPool.h"
#include "services/api/DeploymentConfig.h"

#include <QNetworkRequest>

namespace {
// Ten parts and eight small files can be in flight at once; Qt 6.4 opens six
// connections per host and manager, so four managers keep the engine's own limits
// the ones that hold.
constexpr int kStorageManagerCount = 4;
} // namespace

HttpClientPool &uploadSession()
{
    // Made on first use, on the main thread, and kept for the process's life.
    static HttpClientPool *pool = new HttpClientPool(kStorageManagerCount, HttpClientPool::Cookies::Never);
    return *pool;
}

namespace UploadSession {

std::optional<QUrl> checkedAddress(const QString &address)
{
    if (address.isEmpty())
        return std::nullopt;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && DeploymentConfig::isLoopbackHost(url.host())
        && DeploymentConfig::current().allowLoopbackHttpUploads)
        return url;
    return std::nullopt;
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(kRequestTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, false);
    return request;
}

} // namespace UploadSession

#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace UploadSession {

QByteArray Answer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool Answer::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body, QIODevice *bodyDevice,
                         CancellationToken::Ptr token)
{
    if (token)
        token->throwIfCancelled();

    struct ReplyDeleter
    {
        void operator()(QNetworkReply *reply) const
        {
            reply->disconnect();
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        }
    };
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        bodyDevice ? uploadSession().send(request, verb, bodyDevice) : uploadSession().send(request, verb, body));

    bool timedOut = false;
    QTimer resourceTimer;
    resourceTimer.setSingleShot(true);
    QNetworkReply *raw = reply.get();
    QObject::connect(&resourceTimer, &QTimer::timeout, raw, [raw, &timedOut] {
        timedOut = true;
        raw->abort();
    });
    resourceTimer.start(kResourceTimeout);
    QMetaObject::Connection cancelConnection;
    if (token) {
        // Queued: abort() finishes the reply synchronously, which must not resume
        // this coroutine inside the caller of cancel().
        cancelConnection = QObject::connect(token.get(), &CancellationToken::cancelled, raw,
                                            [raw] { raw->abort(); }, Qt::QueuedConnection);
    }

    co_await raw;
    resourceTimer.stop();
    QObject::disconnect(cancelConnection);

    if (token && token->isCancelled())
        throw CancellationError();
    if (timedOut)
        throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));

    Answer answer;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (raw->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*raw);
        co_return answer;
    }
    answer.status = status.toInt();
    answer.headers = raw->rawHeaderPairs();
    co_return answer;
}

} // namespace UploadSession
