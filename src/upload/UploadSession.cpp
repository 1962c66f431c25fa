/*
 * Runs presigned storage requests on one shared transport and turns what comes back into answers
 * or thrown errors. uploadSession() returns the transport that was installed, or else one it makes
 * the first time it is asked. perform() wraps each request in a StorageCall, which starts the
 * transfer when awaited and resumes the coroutine from the transport's callback, connecting the
 * token so a cancel reaches the worker. send() builds a request from the current time limits, and
 * networkError() and transportFailure() turn failed results into NetworkError exceptions, worded
 * around the user's proxy when one carried the request.
 */
#include "upload/UploadSession.h"

#include "services/api/DeploymentConfig.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/UploadError.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkReply>
#include <atomic>
#include <coroutine>

namespace {

// One worker keeps up with the wire on loopback; a second keeps a slow disk read
// of one file from holding up every other transfer.
constexpr int kWorkerCount = 2;

// Atomic, so a setter and a reader on different threads do not race; these values feed every
// request built after they change.
std::atomic<qint64> g_retryBaseMs{1000};
std::atomic<qint64> g_stallSeconds{UploadSession::kRequestTimeout.count()};
std::atomic<qint64> g_slowestRate{UploadSession::kSlowestBytesPerSecond};

// The root's transport, else the one made on first use.
StorageTransport *g_installed = nullptr;
// Deleted and reset to null by the post routine registered in uploadSession().
StorageTransport *g_transport = nullptr;

// The destructor and the cancel handler use this to check that a transfer's transport is still the
// current one before touching it. Once the post routine has run, it returns null, so no abort or
// cancel reaches the deleted transport.
StorageTransport *activeTransport()
{
    return g_installed ? g_installed : g_transport;
}

// One request on the transport, awaited by one coroutine. The result comes back
// as a queued call on the main thread, which resumes the coroutine from the event
// loop. Cancelling asks the worker to let go of the request; the coroutine
// resumes only once it has, so nothing of the request outlives the wait.
class StorageCall
{
public:
    StorageCall(StorageRequest request, CancellationToken::Ptr token)
        : m_request(std::move(request)), m_token(std::move(token))
    {
    }

    // Disconnecting first means a cancel signal that comes after this call is gone cannot reach a
    // transfer it no longer tracks.
    ~StorageCall()
    {
        QObject::disconnect(m_cancelConnection);
        // A coroutine destroyed while it waits: the result must not resume it.
        if (m_transfer && !m_state->finished) {
            // The callback still holds State through its own shared_ptr, so setting this flag
            // makes it store the result and skip the resume.
            m_state->abandoned = true;
            if (activeTransport() == m_transport)
                m_transport->abort(m_transfer);
        }
    }

    StorageCall(const StorageCall &) = delete;
    StorageCall &operator=(const StorageCall &) = delete;

    // g++ 12 copies an awaited lvalue: the awaiter handed out only points here.
    struct Awaiter
    {
        StorageCall *call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { call->start(handle); }
        // The result is moved out and read only once, after the callback has filled it.
        StorageResult await_resume() { return std::move(call->m_state->result); }
    };
    // This works only on an lvalue, so `call` must outlive the suspension; perform() keeps it as a
    // local.
    Awaiter operator co_await() & { return Awaiter{this}; }

private:
    // State is shared with the transport's callback, so the callback's writes stay valid even
    // after the StorageCall is destroyed.
    struct State
    {
        std::coroutine_handle<> handle;
        StorageResult result;
        bool finished = false;
        bool abandoned = false;
    };

    void start(std::coroutine_handle<> handle)
    {
        // The handle is stored before the transport starts, so the callback always has a coroutine
        // to resume.
        m_state->handle = handle;
        StorageTransport &transport = uploadSession();
        m_transport = &transport;
        m_transfer = transport.start(std::move(m_request), [state = m_state](StorageResult result) {
            state->result = std::move(result);
            state->finished = true;
            if (!state->abandoned)
                state->handle.resume();
        });
        // With no token, nothing can cancel the request, so the only way it ends early is the
        // destructor's abort.
        if (!m_token)
            return;
        // Direct: cancelling only flags the request and wakes its worker.
        m_cancelConnection = QObject::connect(m_token.get(), &CancellationToken::cancelled, m_token.get(),
                                              [transfer = m_transfer, started = m_transport] {
                                                  if (activeTransport() == started)
                                                      started->cancel(transfer);
                                              });
        // A cancel that came before the connection was made never reaches it, so it is passed on
        // here.
        if (m_token->isCancelled())
            transport.cancel(m_transfer);
    }

    // Moved into the transport by start(); empty after that.
    StorageRequest m_request;
    CancellationToken::Ptr m_token;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    // The transport this call started on, compared with activeTransport() before aborting.
    StorageTransport *m_transport = nullptr;
    StorageTransport::TransferPtr m_transfer;
    QMetaObject::Connection m_cancelConnection;
};

} // namespace

void installUploadTransport(StorageTransport *transport)
{
    // Passing null goes back to the transport made on first use.
    g_installed = transport;
}

StorageTransport *installedUploadTransport()
{
    return g_installed;
}

StorageTransport &uploadSession()
{
    if (g_installed)
        return *g_installed;
    if (!g_transport) {
        // The workers are created only when nothing is installed and a request is first made.
        g_transport = new StorageTransport(kWorkerCount);
        // The workers stop before the application object and its event loop go.
        qAddPostRoutine([] {
            delete g_transport;
            g_transport = nullptr;
        });
    }
    return *g_transport;
}

namespace UploadSession {

std::chrono::milliseconds retryBaseDelay()
{
    return std::chrono::milliseconds(g_retryBaseMs.load());
}

void setRetryBaseDelay(std::chrono::milliseconds base)
{
    g_retryBaseMs.store(base.count());
}

std::chrono::seconds stallTimeout()
{
    return std::chrono::seconds(g_stallSeconds.load());
}

void setStallTimeout(std::chrono::seconds timeout)
{
    // Values below one second are raised to 1, so a zero timeout gives a stall time of 1 s.
    g_stallSeconds.store(qMax<qint64>(1, timeout.count()));
}

qint64 slowestBytesPerSecond()
{
    return g_slowestRate.load();
}

void setSlowestBytesPerSecond(qint64 rate)
{
    // The 1 B/s floor also keeps the division in requestTimeLimit() from dividing by zero.
    g_slowestRate.store(qMax<qint64>(1, rate));
}

std::chrono::milliseconds answerWaitAfterCancel()
{
    return stallTimeout();
}

std::chrono::milliseconds requestTimeLimit(qint64 bodyBytes)
{
    // Negative sizes count as 0. With the defaults (60 s, 64 B/s), a 6400-byte body gives bodyMs =
    // 100000, so the limit is 2 × 60000 + 100000 = 220000 ms; an empty body gets 120 s.
    const qint64 bodyMs = qMax<qint64>(0, bodyBytes) * 1000 / slowestBytesPerSecond();
    return std::chrono::milliseconds(2 * std::chrono::milliseconds(stallTimeout()).count() + bodyMs);
}

QCoro::Task<> waitBeforeRetry(int attempt, CancellationToken::Ptr token)
{
    // The wait is base × 2^attempt; with a 1000 ms base, attempt 2 waits 4000 ms.
    // cancellableSleep's result is true when the token cut the wait short.
    auto waiting = cancellableSleep(retryBaseDelay() * (qint64(1) << attempt), token);
    const bool cut = co_await std::move(waiting);
    if (cut)
        throw CancellationError();
}

std::optional<QUrl> checkedAddress(const QString &address)
{
    if (address.isEmpty())
        return std::nullopt;
    // Strict parsing rejects malformed input. An address with no host or with user info is
    // refused, and the scheme is compared in lower case, so "HTTPS" passes.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") && DeploymentConfig::isLoopbackHost(url.host())
        && DeploymentConfig::current().allowLoopbackHttpUploads)
        return url;
    return std::nullopt;
}

QByteArray Answer::header(const QByteArray &name) const
{
    // The first header whose name matches, ignoring case. An empty result looks the same whether
    // the header is missing or empty, which is why hasHeader() exists.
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

QCoro::Task<StorageResult> perform(StorageRequest request, CancellationToken::Ptr token)
{
    // A token already cancelled throws before any transfer starts.
    if (token)
        token->throwIfCancelled();
    // Read before `request` is moved into the call.
    const bool answersAfterCancel = request.answerAfterCancel.count() > 0;
    StorageCall call(std::move(request), token);
    StorageResult result = co_await call;
    // A request that asks for its answer after a cancel gets its result back even when the token
    // is cancelled; the caller checks the token itself.
    if (token && token->isCancelled() && !answersAfterCancel)
        throw CancellationError();
    // A transfer the transport cancelled throws even without a token.
    if (result.failure == StorageResult::Failure::Cancelled)
        throw CancellationError();
    co_return result;
}

namespace {

// The standard phrase of a proxy's status: the proxy's own words are not shown.
QString statusText(int status)
{
    static const QHash<int, QString> kPhrases = {
        {400, QStringLiteral("Bad Request")},
        {401, QStringLiteral("Unauthorized")},
        {403, QStringLiteral("Forbidden")},
        {404, QStringLiteral("Not Found")},
        {405, QStringLiteral("Method Not Allowed")},
        {407, QStringLiteral("Proxy Authentication Required")},
        {408, QStringLiteral("Request Timeout")},
        {429, QStringLiteral("Too Many Requests")},
        {500, QStringLiteral("Internal Server Error")},
        {502, QStringLiteral("Bad Gateway")},
        {503, QStringLiteral("Service Unavailable")},
        {504, QStringLiteral("Gateway Timeout")},
    };
    // Unknown codes keep only the number: 418 gives "answer 418", while 502 gives "502 Bad
    // Gateway".
    const QString phrase = kPhrases.value(status);
    return phrase.isEmpty() ? QStringLiteral("answer %1").arg(status) : QStringLiteral("%1 %2").arg(status).arg(phrase);
}

// A failure on the way through the user's proxy, in words that name the proxy
// and say where the user set it.
NetworkError proxyError(const StorageResult &result, Peer peer)
{
    using Failure = StorageResult::Failure;
    const QString proxy = QString::fromUtf8(result.proxy);
    // The program reads the variables when it starts; the desktop's settings
    // apply within seconds.
    const QString place = result.proxyVariable.isEmpty()
                              ? QStringLiteral("the desktop's network proxy settings")
                              : QStringLiteral("the proxy set in the %1 environment variable (read when the program "
                                               "starts)")
                                    .arg(QString::fromLatin1(result.proxyVariable));
    const QString check = QStringLiteral("Check %1, then try again.").arg(place);
    // A 5xx status means the proxy answered but could not reach the peer, so the text blames the
    // peer's side and suggests trying again later.
    if (result.proxyStatus >= 500 && result.proxyStatus <= 599) {
        return NetworkError(QNetworkReply::UnknownProxyError,
                            QStringLiteral("The proxy %1 could not reach %2 (%3). Try again later; if it "
                                           "keeps failing, check %4.")
                                .arg(proxy,
                                     peer == Peer::WebService ? QStringLiteral("the web service")
                                                              : QStringLiteral("the storage"),
                                     statusText(result.proxyStatus), place));
    }
    // Any other status from the proxy counts as a refusal; 407 is the only one reported as an
    // authentication error.
    if (result.proxyStatus != 0) {
        const auto code = result.proxyStatus == 407 ? QNetworkReply::ProxyAuthenticationRequiredError
                                                    : QNetworkReply::ProxyConnectionRefusedError;
        return NetworkError(code, QStringLiteral("The proxy %1 refused the connection (%2). %3")
                                      .arg(proxy, statusText(result.proxyStatus), check));
    }
    // With no proxy status, the proxy gave no HTTP answer, so the text follows the kind of
    // transport failure.
    switch (result.failure) {
    case Failure::HostNotFound:
        return NetworkError(QNetworkReply::ProxyNotFoundError,
                            QStringLiteral("The proxy %1 could not be found (%2). %3").arg(proxy, result.description, check));
    case Failure::Refused:
        return NetworkError(QNetworkReply::ProxyConnectionRefusedError,
                            QStringLiteral("The proxy %1 could not be reached (%2). %3").arg(proxy, result.description, check));
    case Failure::TimedOut:
        return NetworkError(QNetworkReply::ProxyTimeoutError,
                            QStringLiteral("The proxy %1 did not answer in time. %2").arg(proxy, check));
    default:
        return NetworkError(QNetworkReply::ProxyConnectionClosedError,
                            QStringLiteral("The proxy %1 closed the connection (%2). %3").arg(proxy, result.description, check));
    }
}

} // namespace

std::exception_ptr transportFailure(const StorageResult &result, Peer peer)
{
    if (result.failure == StorageResult::Failure::ProxyRefused) {
        const NetworkError error = proxyError(result, peer);
        // Keeps the proxy error's code and text but changes its type, so callers can tell a
        // refusal apart from other errors.
        return std::make_exception_ptr(ProxyRefusedError(error.code(), error.description()));
    }
    return std::make_exception_ptr(networkError(result, peer));
}

NetworkError networkError(const StorageResult &result, Peer peer)
{
    using Failure = StorageResult::Failure;
    // Whenever a proxy carried the request, every failure kind is worded as a proxy problem, so a
    // time-out reads as the proxy not answering in time.
    if (!result.proxy.isEmpty())
        return proxyError(result, peer);
    switch (result.failure) {
    case Failure::TimedOut:
        return NetworkError::timedOut();
    case Failure::Refused:
        return NetworkError(QNetworkReply::ConnectionRefusedError, result.description);
    case Failure::HostNotFound:
        return NetworkError(QNetworkReply::HostNotFoundError, result.description);
    case Failure::Tls:
        return NetworkError(QNetworkReply::SslHandshakeFailedError, result.description);
    case Failure::ConnectionLost:
        return NetworkError(QNetworkReply::RemoteHostClosedError, result.description);
    case Failure::Protocol:
        return NetworkError(QNetworkReply::ProtocolFailure, result.description);
    case Failure::Cancelled:
        return NetworkError(QNetworkReply::OperationCanceledError, result.description);
    case Failure::None:
    case Failure::BodyUnreadable:
    case Failure::AnswerTooLarge:
    case Failure::ProxyRefused: // named by proxyError
        // Failure kinds with no network meaning here fall through to UnknownNetworkError with the
        // transport's description.
        break;
    }
    return NetworkError(QNetworkReply::UnknownNetworkError, result.description);
}

QCoro::Task<Answer> send(QUrl url, QByteArray method, QList<QByteArray> headers, StorageBody body,
                         CancellationToken::Ptr token)
{
    StorageRequest request;
    // The transport gets the fully encoded address as UTF-8 bytes.
    request.url = url.toString(QUrl::FullyEncoded).toUtf8();
    request.method = std::move(method);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.stallTimeout = stallTimeout();
    // The limits are read each time a request is built, so a setter changes only requests sent
    // after it; the total limit scales with this body's size.
    request.totalTimeout = requestTimeLimit(request.body.size());
    request.slowestBytesPerSecond = slowestBytesPerSecond();
    auto performing = perform(std::move(request), std::move(token));
    StorageResult result = co_await std::move(performing);

    switch (result.failure) {
    case StorageResult::Failure::None:
        // Any HTTP status counts as an answer here, error codes included; the caller judges it
        // with isSuccess().
        co_return Answer{result.status, std::move(result.headers)};
    case StorageResult::Failure::BodyUnreadable:
        throw UploadError::chunkReadFailed();
    default:
        // Every other failure is thrown as the storage-side error from transportFailure().
        std::rethrow_exception(transportFailure(result));
    }
}

} // namespace UploadSession
