#include "services/api/ApiSession.h"

#include "platform/HttpClient.h"
#include "services/api/Endpoint.h"
#include "services/api/EnvironmentManager.h"
#include "services/api/TokenRefresher.h"

#include <QThread>

namespace {

// Twenty-four connections to the API host: enough for the upload engine's
// parallel asset creation on top of the screens' own requests.
constexpr int kApiManagerCount = 4;

} // namespace

ApiSession::ApiSession(EnvironmentManager &environment, Clock &clock, QObject *parent, Timings timings)
    : QObject(parent)
    , m_environment(environment)
    , m_clock(clock)
    , m_timings(timings)
    , m_http(new HttpClient({timings.silence, QNetworkRequest::SameOriginRedirectPolicy, kApiManagerCount,
                             HttpClientPool::Cookies::Kept, timings.whole}),
             [](HttpClient *client) {
                 // The last to let go may be a request that outlived the session,
                 // inside its reply's own signal: the client goes once the event
                 // loop has it back. Without a running loop nothing is in flight.
                 if (QThread::currentThread()->loopLevel() > 0)
                     client->deleteLater();
                 else
                     delete client;
             })
{
}

ApiSession::~ApiSession() = default;

ApiSession::Snapshot ApiSession::snapshot() const
{
    const QUrl base = baseURL();
    QMutexLocker lock(&m_mutex);
    return Snapshot{m_accessToken, m_tenantId, base};
}

std::optional<QString> ApiSession::accessToken() const
{
    QMutexLocker lock(&m_mutex);
    return m_accessToken;
}

std::optional<QString> ApiSession::tenantId() const
{
    QMutexLocker lock(&m_mutex);
    return m_tenantId;
}

QUrl ApiSession::baseURL() const
{
    // current() is atomic: safe from any thread.
    return Endpoint::baseURL(m_environment.current());
}

void ApiSession::setAccessToken(const std::optional<QString> &token)
{
    QMutexLocker lock(&m_mutex);
    m_accessToken = token;
}

void ApiSession::setTenantId(const std::optional<QString> &tenantId)
{
    QMutexLocker lock(&m_mutex);
    m_tenantId = tenantId;
}

TokenRefresher *ApiSession::refresher() const
{
    QMutexLocker lock(&m_mutex);
    return m_refresher.data();
}

void ApiSession::setRefresher(TokenRefresher *hook)
{
    QMutexLocker lock(&m_mutex);
    m_refresher = hook;
}

void ApiSession::clear()
{
    QMutexLocker lock(&m_mutex);
    m_accessToken.reset();
    m_tenantId.reset();
    m_refresher.clear();
}
