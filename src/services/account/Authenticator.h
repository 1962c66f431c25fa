#pragma once

#include "platform/AppError.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/BrowserSignIn.h"
#include "services/account/KeyringNotice.h"
#include "services/account/SignInTarget.h"
#include "services/account/TokenEndpoint.h"
#include "services/account/TokenStore.h"
#include "services/account/WorkspaceSelection.h"
#include "services/api/Profile.h"
#include "services/api/Tenant.h"
#include "services/api/TokenRefresher.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <optional>

class ApiSession;
class EnvironmentManager;
class NetworkReachability;
class ErrorAlertManager;
class ErrorReportingManager;
class UrlOpener;
class UserDefaults;

// The program's one session object: turns the stored tokens into a signed-in
// session at launch, completes every sign-in with the profile and the
// workspaces, renews the access token when the API refuses it, and ends the
// session. The browser sign-in, the token endpoint and the workspace choice are
// its parts; what follows the session (analytics, crash-report identity, the
// API's headers, the realtime socket) listens to its signals. Main thread only.
//
// Every end of a session (sign-out, clearing) starts a new session generation;
// a refresh or completion that began under an older one drops its result, so a
// late answer can never bring a signed-out session back.
//
// A session ends only when its credentials are refused for good: the identity
// host refuses the refresh token ("invalid_grant"), there is none, or the API
// still refuses a freshly refreshed token while the session is restored. An
// unreachable or failing service never deletes the stored tokens: the request
// fails with its own error, and a restore that could not check the session
// waits for the service (isWaitingForService) and tries again by itself when the
// network returns, on a growing timer, and when the user asks (retryRestore).
class Authenticator : public TokenRefresher, private SignInTarget
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isCheckingSession READ isCheckingSession NOTIFY isCheckingSessionChanged)
    Q_PROPERTY(bool isWaitingForService READ isWaitingForService NOTIFY isWaitingForServiceChanged)
    Q_PROPERTY(std::optional<Tenant> tenant READ tenant NOTIFY tenantChanged)
    Q_PROPERTY(QList<Tenant> availableTenants READ availableTenants NOTIFY availableTenantsChanged)
    Q_PROPERTY(Authenticator::State state READ state NOTIFY stateChanged)
public:
    static inline const QString redirectURI = AuthorizeAddress::redirectURI;
    static inline const QString selectedTenantKey = WorkspaceSelection::selectedTenantKey;

    struct State
    {
        enum class Kind { Unauthorized, Authenticating, Authorized };
        Kind kind = Kind::Unauthorized;
        // Authorized only: the access token and the signed-in user.
        QString token;
        std::optional<Profile> profile;

        static State unauthorized() { return {}; }
        static State authenticating() { return {Kind::Authenticating, {}, std::nullopt}; }
        static State authorized(const QString &token, const Profile &profile) { return {Kind::Authorized, token, profile}; }
        bool isAuthorized() const { return kind == Kind::Authorized; }
    };

    // How a session ended: the user signed out, or its tokens were refused.
    enum class SessionEnd { SignedOut, Expired };

    using TokenGrant = TokenEndpoint::TokenGrant;

    // `api`: the session the profile and workspace calls go out with.
    // `browser` opens the sign-in page.
    Authenticator(ApiSession &api, TokenStore &keychain, UserDefaults &defaults, EnvironmentManager &environment,
                  ErrorReportingManager &reports, ErrorAlertManager &alerts, UrlOpener &browser,
                  QObject *parent = nullptr, TokenEndpoint::Bounds tokenBounds = {});
    ~Authenticator() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isCheckingSession() const { return m_isCheckingSession; }
    // Signed out for now, but with a stored sign-in that could not be checked
    // because the service was unreachable or failing; it is tried again.
    bool isWaitingForService() const { return m_isWaitingForService; }
    std::optional<Tenant> tenant() const { return m_workspaces.tenant(); }
    QList<Tenant> availableTenants() const { return m_workspaces.availableTenants(); }
    State state() const { return m_state; }
    std::optional<QString> token() const { return m_token; }
    TokenStore &keychain() const { return m_keychain; }

    // At launch, once. Never fails; isCheckingSession is false at its end.
    QCoro::Task<> restoreSession();
    // Tries the stored sign-in again while waiting for the service (the user's
    // "Try Again", the network coming back, the retry timer); does nothing otherwise.
    QCoro::Task<> retryRestore();
    // Waits between automatic retries: doubled after each failure up to `max`.
    void setRestoreRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max);
    // Profile, signed-in state, crash-report and analytics identity (through
    // sessionStarted), workspaces and the realtime socket (sessionReady).
    // Passes on request and decoding failures.
    QCoro::Task<> completeAuthentication(QString token, QString method) override;
    // The restore's own refresh, with the newest refresh token in the store.
    QCoro::Task<bool> refreshAndComplete();
    // The API client's hook after a 401/403. Refreshes that overlap share one
    // request to the identity host. False after a refusal has signed the session
    // out; false after a passing failure (unreachable, 5xx) has changed nothing.
    QCoro::Task<bool> refreshTokenForAPICall() override;
    QCoro::Task<TokenRefresher::Result> refreshForRefusedRequest() override;
    void restoreSelectedTenant();
    QCoro::Task<> clearSession(bool isAuthError);

    // Throws AuthenticationError::notAuthenticated when signed out.
    QCoro::Task<> fetchTenants();
    void selectTenant(const Tenant &tenant);
    void clearTenant();
    void logout();

    // The browser sign-in (BrowserSignIn).
    void login() { m_signIn.login(); }
    // The sign-in page no browser could open, while its sign-in waits for the
    // callback of a page the user opens by hand.
    std::optional<QUrl> signInAddressToOpenByHand() const { return m_signIn.addressToOpenByHand(); }

    // Renews the tokens with the refresh token, saves them and returns the new
    // session token; does not touch the API's token. Throws like TokenEndpoint,
    // and AuthenticationError::notAuthenticated when the session was ended while
    // the answer was awaited (nothing is saved then).
    QCoro::Task<QString> refreshAccessToken(QString refreshToken);

Q_SIGNALS:
    void isAuthenticatedChanged(bool isAuthenticated);
    void isCheckingSessionChanged(bool isCheckingSession);
    void isWaitingForServiceChanged(bool isWaitingForService);
    void tenantChanged();
    void availableTenantsChanged();
    void stateChanged();

    // A profile was loaded for the current token: who is signed in now.
    void sessionStarted(const Profile &profile);
    // Signed in with the workspaces loaded: the realtime connection may open.
    // Announced at every completion and again after a restore chose the saved workspace.
    void sessionReady();
    // The session is over; `how` tells a sign-out from refused tokens.
    void sessionEnded(Authenticator::SessionEnd how);
    // The token API calls carry; none when signed out.
    void accessTokenChanged(const std::optional<QString> &token);
    // A workspace was chosen by the user, or the saved one was restored.
    void workspaceSelected(const Tenant &tenant);
    void workspaceRestored(const Tenant &tenant);
    // A browser sign-in completed (method "oauth").
    void signedIn(const QString &method);
    void signInAddressToOpenByHandChanged();

    // The shared refresh ended (internal: its waiters listen).
    void sharedRefreshFinished();

private:
    // SignInTarget: the browser sign-in drives the published state through these.
    void signInStarted() override;
    void signInNotStarted() override;
    void signInFailed() override;
    void adoptSessionToken(const QString &token) override;
    std::optional<Profile> signedInProfile() const override;

    void setState(const State &state);
    void setIsAuthenticated(bool authenticated);
    void setIsCheckingSession(bool checking);
    // The copy in token() and the one the API calls carry, together.
    void setSessionToken(const std::optional<QString> &token);

    // One refresh at a time for the whole program, always with the refresh
    // token stored at the moment it is sent; callers that come while one runs
    // share its outcome.
    struct RefreshAttempt
    {
        enum class Outcome {
            Refreshed,      // token holds the new session token
            Refused,        // the grant is refused for good, or there is no refresh token
            Failed,         // the service could not answer; failure says why
            SessionEnded,   // signed out or cleared meanwhile; nothing was saved
        };
        Outcome outcome = Outcome::Failed;
        QString token;
        std::exception_ptr failure;
    };
    QCoro::Task<RefreshAttempt> sharedRefresh();
    QCoro::Task<RefreshAttempt> runRefresh();
    enum class RestoreRefresh { SignedIn, Refused, Failed };
    QCoro::Task<RestoreRefresh> refreshForRestore(std::exception_ptr *failure);

    QCoro::Task<> validateStoredSession(QString accessToken, quint64 generation);
    QCoro::Task<> restoreFailed(std::exception_ptr failure, quint64 generation);
    void waitForService(const std::exception_ptr &failure);
    void stopWaitingForService();
    void setIsWaitingForService(bool waiting);
    void addRestoreBreadcrumb(bool isAuthError, const std::exception_ptr &failure);
    void endSession();

    ApiSession &m_api;
    TokenStore &m_keychain;
    ErrorReportingManager &m_reports;
    TokenEndpoint m_tokenEndpoint;
    WorkspaceSelection m_workspaces;
    BrowserSignIn m_signIn;
    // The user hears once when the keyring cannot keep the sign-in.
    KeyringNotice m_keyringNotice;

    bool m_isAuthenticated = false;
    bool m_isCheckingSession = true;
    std::optional<QString> m_token;
    State m_state;

    quint64 m_sessionGeneration = 0;
    bool m_refreshInFlight = false;
    RefreshAttempt m_lastRefresh;

    bool m_isWaitingForService = false;
    bool m_restoreRunning = false;
    QTimer m_restoreRetry;
    std::chrono::milliseconds m_retryFirstDelay{5'000};
    std::chrono::milliseconds m_retryMaxDelay{60'000};
    std::chrono::milliseconds m_retryDelay{5'000};
    NetworkReachability *m_reachability = nullptr; // made when first needed
};

Q_DECLARE_METATYPE(Authenticator::State)
