#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class Clock;
class EnvironmentManager;
class HttpClient;
class TokenRefresher;

// How long one API request may take: the longest silence, and the longest
// time as a whole however its bytes trickle (both a time-out alike).
struct ApiTimings
{
    std::chrono::milliseconds silence{60'000};
    std::chrono::milliseconds whole{60'000};
};

// What every API request goes out with: the access token, the workspace (tenant
// id) it acts in, the hook that renews a refused token, and the HTTP client. The
// composition root makes one and hands it by reference to whatever calls the
// API; the session (Authenticator) writes the token and workspace, on the main
// thread only. Token, workspace and base address may be read from any thread.
class ApiSession : public QObject
{
    Q_OBJECT
public:
    // What a request needs, read together in one step.
    struct Snapshot
    {
        std::optional<QString> accessToken;
        std::optional<QString> tenantId;
        QUrl baseURL; // "<web url>/api" of the environment in use
    };

    using Timings = ApiTimings;

    ApiSession(EnvironmentManager &environment, Clock &clock, QObject *parent = nullptr, Timings timings = {});
    ~ApiSession() override;

    // Any thread.
    Snapshot snapshot() const;
    std::optional<QString> accessToken() const;
    std::optional<QString> tenantId() const;
    QUrl baseURL() const;

    // Main thread.
    void setAccessToken(const std::optional<QString> &token);
    void setTenantId(const std::optional<QString> &tenantId);

    // Weak: a destroyed hook reads as absent.
    TokenRefresher *refresher() const;
    void setRefresher(TokenRefresher *hook);

    // Token, workspace and refresh hook forgotten.
    void clear();

    // The API's client: same-origin redirects, the time-outs above, four
    // connection pools to the host. A request under way keeps it alive, so it
    // may outlive the session it came from.
    std::shared_ptr<HttpClient> http() const { return m_http; }
    Timings timings() const { return m_timings; }
    Clock &clock() const { return m_clock; }

private:
    EnvironmentManager &m_environment;
    Clock &m_clock;
    const Timings m_timings;
    std::shared_ptr<HttpClient> m_http;
    mutable QMutex m_mutex;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_tenantId;
    QPointer<TokenRefresher> m_refresher;
};
