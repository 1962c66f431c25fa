#include "services/account/Authenticator.h"

#include "platform/Console.h"
#include "platform/SignalWaiter.h"
#include "services/ErrorReportingManager.h"
#include "platform/NetworkReachability.h"
#include "services/account/AuthenticationError.h"
#include "services/api/ApiSession.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/GetProfileResponse.h"
#include "services/api/Json.h"

#include <QPointer>

namespace {

bool isAuthorizationError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EndpointError &endpointError) {
        return endpointError.isAuthorizationError();
    } catch (...) {
    }
    return false;
}

QString describe(const std::exception_ptr &error)
{
    return errorInfoOf(error).description;
}

} // namespace

Authenticator::Authenticator(ApiSession &api, TokenStore &keychain, UserDefaults &defaults,
                             EnvironmentManager &environment, ErrorReportingManager &reports, ErrorAlertManager &alerts,
                             UrlOpener &browser, QObject *parent, TokenEndpoint::Bounds tokenBounds)
    : TokenRefresher(parent)
    , m_api(api)
    , m_keychain(keychain)
    , m_reports(reports)
    , m_tokenEndpoint(environment, api.clock(), nullptr, tokenBounds)
    , m_workspaces(defaults)
    , m_signIn(*this, m_tokenEndpoint, keychain, environment, reports, alerts, browser)
    , m_keyringNotice(keychain, alerts)
{
    connect(&m_workspaces, &WorkspaceSelection::tenantChanged, this, &Authenticator::tenantChanged);
    connect(&m_workspaces, &WorkspaceSelection::availableTenantsChanged, this, &Authenticator::availableTenantsChanged);
    connect(&m_signIn, &BrowserSignIn::signedIn, this, &Authenticator::signedIn);
    connect(&m_signIn, &BrowserSignIn::addressToOpenByHandChanged, this,
            &Authenticator::signInAddressToOpenByHandChanged);
    m_restoreRetry.setSingleShot(true);
    connect(&m_restoreRetry, &QTimer::timeout, this, [this] { retryRestore(); });
}

Authenticator::~Authenticator()
{
    // Token requests still on their way end here, while all they report to is
    // whole: a cancel, which keeps the stored session. Left to the token
    // client's end they would never resume, and an API call waiting for its
    // refresh would hold the API client past the program's end.
    m_tokenEndpoint.endUnfinished();
}

// --- Published state ---

void Authenticator::setState(const State &state)
{
    m_state = state;
    Q_EMIT stateChanged();
}

void Authenticator::setIsAuthenticated(bool authenticated)
{
    if (m_isAuthenticated == authenticated)
        return;
    m_isAuthenticated = authenticated;
    Q_EMIT isAuthenticatedChanged(authenticated);
}

void Authenticator::setIsCheckingSession(bool checking)
{
    if (m_isCheckingSession == checking)
        return;
    m_isCheckingSession = checking;
    Q_EMIT isCheckingSessionChanged(checking);
}

void Authenticator::setSessionToken(const std::optional<QString> &token)
{
    m_token = token;
    Q_EMIT accessTokenChanged(token);
}

// --- What the browser sign-in changes ---

void Authenticator::signInStarted()
{
    // A new sign-in replaces the stored one that was waiting for the service.
    stopWaitingForService();
    setState(State::authenticating());
    setIsCheckingSession(false);
}

void Authenticator::signInNotStarted()
{
    setState(State::unauthorized());
}

void Authenticator::signInFailed()
{
    setState(State::unauthorized());
    setIsAuthenticated(false);
}

void Authenticator::adoptSessionToken(const QString &token)
{
    setSessionToken(token);
}

std::optional<Profile> Authenticator::signedInProfile() const
{
    return m_state.isAuthorized() ? m_state.profile : std::nullopt;
}

// --- Session ---

QCoro::Task<> Authenticator::restoreSession()
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    Console::print(QStringLiteral("🔄 Attempting to restore session from Keychain..."));
    const StoredTokens tokens = co_await m_keychain.loadTokens();
    if (!self)
        co_return;
    if (!tokens.accessToken || generation != m_sessionGeneration) {
        // A refresh token alone is not used, and stays stored.
        Console::print(QStringLiteral("ℹ️ No stored tokens found"));
        setIsCheckingSession(false);
        co_return;
    }

    Console::print(QStringLiteral("✅ Found stored token, validating..."));
    setSessionToken(*tokens.accessToken);
    co_await validateStoredSession(*tokens.accessToken, generation);
}

QCoro::Task<> Authenticator::retryRestore()
{
    if (!m_isWaitingForService || m_restoreRunning)
        co_return;
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    m_restoreRunning = true;
    m_restoreRetry.stop();
    const StoredTokens tokens = co_await m_keychain.loadTokens();
    if (!self)
        co_return;
    m_restoreRunning = false;
    if (generation != m_sessionGeneration || !m_isWaitingForService)
        co_return;
    if (!tokens.accessToken) {
        // Signed out elsewhere meanwhile: nothing is left to restore.
        stopWaitingForService();
        co_return;
    }
    Console::print(QStringLiteral("🔄 Trying again to restore the session..."));
    setSessionToken(*tokens.accessToken);
    co_await validateStoredSession(*tokens.accessToken, generation);
}

void Authenticator::setRestoreRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    m_retryFirstDelay = first;
    m_retryMaxDelay = max;
    m_retryDelay = first;
}

QCoro::Task<> Authenticator::validateStoredSession(QString accessToken, quint64 generation)
{
    QPointer<Authenticator> self(this);
    m_restoreRunning = true;
    std::exception_ptr failure;
    try {
        co_await completeAuthentication(accessToken, QStringLiteral("session_restore"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await restoreFailed(failure, generation);
        if (self)
            m_restoreRunning = false;
        co_return;
    }
    m_restoreRunning = false;
    stopWaitingForService();
    restoreSelectedTenant();
    setIsCheckingSession(false);
    Q_EMIT sessionReady();
}

QCoro::Task<> Authenticator::restoreFailed(std::exception_ptr failure, quint64 generation)
{
    QPointer<Authenticator> self(this);
    const bool isAuthError = isAuthorizationError(failure);
    if (generation != m_sessionGeneration) {
        // Ended meanwhile: the API client's refresh was refused and cleared the
        // session, or the user signed out. Trying again cannot help.
        setIsCheckingSession(false);
        addRestoreBreadcrumb(isAuthError, failure);
        co_return;
    }
    if (!isAuthError) {
        // The service could not be reached or failed: nothing says the stored
        // sign-in is bad, so it is kept and tried again.
        waitForService(failure);
        addRestoreBreadcrumb(false, failure);
        co_return;
    }

    // Refused even though the API client's own refresh worked (or was not
    // needed): one more refresh, then the profile again.
    std::exception_ptr refreshFailure;
    const RestoreRefresh outcome = co_await refreshForRestore(&refreshFailure);
    if (!self || outcome == RestoreRefresh::SignedIn)
        co_return;
    if (outcome == RestoreRefresh::Failed && generation == m_sessionGeneration) {
        waitForService(refreshFailure);
        addRestoreBreadcrumb(false, refreshFailure);
        co_return;
    }
    if (generation == m_sessionGeneration)
        co_await clearSession(true);
    if (!self)
        co_return;
    setIsCheckingSession(false);
    addRestoreBreadcrumb(true, failure);
}

void Authenticator::addRestoreBreadcrumb(bool isAuthError, const std::exception_ptr &failure)
{
    m_reports.addBreadcrumb(
        isAuthError ? QStringLiteral("Session expired - token invalid") : QStringLiteral("Session restoration failed"),
        QStringLiteral("auth"), isAuthError ? BreadcrumbLevel::Info : BreadcrumbLevel::Warning,
        QVariantMap{{QStringLiteral("error"), describe(failure)}, {QStringLiteral("is_auth_error"), isAuthError}});
}

void Authenticator::waitForService(const std::exception_ptr &failure)
{
    Console::print(QStringLiteral("⚠️ Could not check the stored session: ") + describe(failure)
                   + QStringLiteral(" - keeping it and trying again when the service can be reached"));
    setIsCheckingSession(false);
    setIsWaitingForService(true);
    if (!m_reachability) {
        m_reachability = new NetworkReachability(this);
        connect(m_reachability, &NetworkReachability::becameReachable, this, [this] { retryRestore(); });
    }
    m_restoreRetry.start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, m_retryMaxDelay);
}

void Authenticator::stopWaitingForService()
{
    m_restoreRetry.stop();
    m_retryDelay = m_retryFirstDelay;
    setIsWaitingForService(false);
}

void Authenticator::setIsWaitingForService(bool waiting)
{
    if (m_isWaitingForService == waiting)
        return;
    m_isWaitingForService = waiting;
    Q_EMIT isWaitingForServiceChanged(waiting);
}

QCoro::Task<bool> Authenticator::refreshAndComplete()
{
    std::exception_ptr failure;
    co_return co_await refreshForRestore(&failure) == RestoreRefresh::SignedIn;
}

QCoro::Task<Authenticator::RestoreRefresh> Authenticator::refreshForRestore(std::exception_ptr *failure)
{
    QPointer<Authenticator> self(this);
    Console::print(QStringLiteral("🔄 Token expired, attempting to refresh..."));
    const RefreshAttempt attempt = co_await sharedRefresh();
    if (!self)
        co_return RestoreRefresh::Refused;
    if (attempt.outcome != RefreshAttempt::Outcome::Refreshed) {
        Console::print(QStringLiteral("❌ Token refresh failed: ") + describe(attempt.failure));
        *failure = attempt.failure;
        co_return attempt.outcome == RefreshAttempt::Outcome::Failed ? RestoreRefresh::Failed : RestoreRefresh::Refused;
    }
    Console::print(QStringLiteral("✅ Token refreshed successfully"));
    setSessionToken(attempt.token);
    try {
        co_await completeAuthentication(attempt.token, QStringLiteral("token_refresh"));
    } catch (...) {
        *failure = std::current_exception();
    }
    if (!self)
        co_return RestoreRefresh::Refused;
    if (*failure) {
        Console::print(QStringLiteral("❌ Token refresh failed: ") + describe(*failure));
        // A brand-new token refused is the end; anything else may pass.
        co_return isAuthorizationError(*failure) ? RestoreRefresh::Refused : RestoreRefresh::Failed;
    }
    stopWaitingForService();
    restoreSelectedTenant();
    setIsCheckingSession(false);
    Q_EMIT sessionReady();
    m_reports.addBreadcrumb(QStringLiteral("Token refreshed successfully"), QStringLiteral("auth"), BreadcrumbLevel::Info);
    co_return RestoreRefresh::SignedIn;
}

QCoro::Task<bool> Authenticator::refreshTokenForAPICall()
{
    const TokenRefresher::Result result = co_await refreshForRefusedRequest();
    co_return result.refreshed;
}

QCoro::Task<TokenRefresher::Result> Authenticator::refreshForRefusedRequest()
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    Console::print(QStringLiteral("🔄 API call failed with auth error, attempting token refresh..."));
    const RefreshAttempt attempt = co_await sharedRefresh();
    if (!self)
        co_return TokenRefresher::Result{};
    switch (attempt.outcome) {
    case RefreshAttempt::Outcome::Refreshed:
        Console::print(QStringLiteral("✅ Token refreshed successfully for API call"));
        setSessionToken(attempt.token);
        m_reports.addBreadcrumb(QStringLiteral("Token refreshed for API call"), QStringLiteral("auth"),
                                BreadcrumbLevel::Info);
        co_return TokenRefresher::Result{true, {}};
    case RefreshAttempt::Outcome::Refused:
        if (attempt.failure)
            Console::print(QStringLiteral("❌ Token refresh failed for API call: ") + describe(attempt.failure));
        else
            Console::print(QStringLiteral("❌ No refresh token available"));
        // Only the session this refresh belonged to is cleared, once.
        if (generation == m_sessionGeneration)
            co_await clearSession(true);
        co_return TokenRefresher::Result{};
    case RefreshAttempt::Outcome::Failed:
        Console::print(QStringLiteral("❌ Token refresh failed for API call: ") + describe(attempt.failure));
        co_return TokenRefresher::Result{false, attempt.failure};
    case RefreshAttempt::Outcome::SessionEnded:
        break;
    }
    co_return TokenRefresher::Result{};
}

QCoro::Task<Authenticator::RefreshAttempt> Authenticator::sharedRefresh()
{
    if (m_refreshInFlight) {
        QPointer<Authenticator> self(this);
        // Resumed as the refresh ends, not from the event loop: a refresh the
        // program's end cancels has no loop left to bring its waiters theirs.
        SignalWaiter finished(this, &Authenticator::sharedRefreshFinished);
        co_await finished;
        if (!self)
            co_return RefreshAttempt{RefreshAttempt::Outcome::SessionEnded, {}, {}};
        // A copy for each waiter: QCoro's return_value moves from an lvalue it
        // is given, so `co_return m_lastRefresh;` would empty the member for
        // every waiter after the first. Never co_return a member as it is.
        const RefreshAttempt shared = m_lastRefresh;
        co_return shared;
    }
    QPointer<Authenticator> self(this);
    m_refreshInFlight = true;
    const RefreshAttempt attempt = co_await runRefresh();
    if (!self)
        co_return attempt;
    m_refreshInFlight = false;
    m_lastRefresh = attempt;
    Q_EMIT sharedRefreshFinished();
    co_return attempt;
}

QCoro::Task<Authenticator::RefreshAttempt> Authenticator::runRefresh()
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    // Read right before the request: a rotating refresh token used once is
    // spent, and an identity host that sees it again may revoke the whole grant.
    const StoredTokens tokens = co_await m_keychain.loadTokens();
    if (!self || generation != m_sessionGeneration)
        co_return RefreshAttempt{RefreshAttempt::Outcome::SessionEnded, {}, {}};
    if (!tokens.refreshToken)
        co_return RefreshAttempt{RefreshAttempt::Outcome::Refused, {}, {}};
    try {
        const QString token = co_await refreshAccessToken(*tokens.refreshToken);
        co_return RefreshAttempt{RefreshAttempt::Outcome::Refreshed, token, {}};
    } catch (const EndpointError &error) {
        if (error.isGrantRefusal())
            co_return RefreshAttempt{RefreshAttempt::Outcome::Refused, {}, std::current_exception()};
        co_return RefreshAttempt{RefreshAttempt::Outcome::Failed, {}, std::current_exception()};
    } catch (const AuthenticationError &) {
        co_return RefreshAttempt{RefreshAttempt::Outcome::SessionEnded, {}, std::current_exception()};
    } catch (...) {
        co_return RefreshAttempt{RefreshAttempt::Outcome::Failed, {}, std::current_exception()};
    }
}

QCoro::Task<QString> Authenticator::refreshAccessToken(QString refreshToken)
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    const TokenGrant grant = co_await m_tokenEndpoint.refresh(refreshToken);
    // A sign-out while the answer was on its way: saving now would bring the
    // signed-out session back at the next launch.
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    const StoredTokens stored = co_await m_keychain.loadTokens();
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    co_await m_keychain.saveTokens(grant.sessionToken, grant.refreshToken ? grant.refreshToken : stored.refreshToken);
    if (!self)
        throw AuthenticationError::notAuthenticated();
    co_return grant.sessionToken;
}

QCoro::Task<> Authenticator::completeAuthentication(QString token, QString method)
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    const EndpointResponse response = co_await Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(m_api);
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    const Profile profile = Json::decode<GetProfileResponse>(response.data).user;

    setState(State::authorized(token, profile));
    setIsAuthenticated(true);
    Console::print(QStringLiteral("✅ Authentication complete for: ") + profile.email);
    m_reports.addBreadcrumb(QStringLiteral("Authentication completed"), QStringLiteral("auth"), BreadcrumbLevel::Info,
                            QVariantMap{{QStringLiteral("user_email"), profile.email}, {QStringLiteral("method"), method}});
    Q_EMIT sessionStarted(profile);

    co_await fetchTenants();
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    Q_EMIT sessionReady();
}

void Authenticator::restoreSelectedTenant()
{
    if (const std::optional<Tenant> restored = m_workspaces.restoreSaved())
        Q_EMIT workspaceRestored(*restored);
}

void Authenticator::endSession()
{
    ++m_sessionGeneration;
}

QCoro::Task<> Authenticator::clearSession(bool isAuthError)
{
    endSession();
    Console::print(isAuthError
                       ? QStringLiteral("⚠️ Authentication failed - token expired or invalid. Clearing session.")
                       : QStringLiteral("❌ Failed to restore session"));
    // Signed out before the deletion is awaited: a sign-in that starts while the
    // keyring works keeps its new token, and its save is queued behind the deletion.
    setSessionToken(std::nullopt);
    setState(State::unauthorized());
    setIsAuthenticated(false);
    setIsCheckingSession(false);
    stopWaitingForService();
    Q_EMIT sessionEnded(SessionEnd::Expired);
    co_await m_keychain.deleteTokens();
}

QCoro::Task<> Authenticator::fetchTenants()
{
    if (!m_isAuthenticated)
        throw AuthenticationError::notAuthenticated();
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    const TenantsResponse response = co_await WorkspaceSelection::load(m_api);
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    m_workspaces.setAvailable(response);
}

void Authenticator::selectTenant(const Tenant &tenant)
{
    m_workspaces.select(tenant);
    Q_EMIT workspaceSelected(tenant);
}

void Authenticator::clearTenant()
{
    m_workspaces.clear();
}

void Authenticator::logout()
{
    endSession();
    stopWaitingForService();
    Q_EMIT sessionEnded(SessionEnd::SignedOut);
    setState(State::unauthorized());
    setIsAuthenticated(false);
    m_token.reset();
    m_workspaces.reset();
    Q_EMIT accessTokenChanged(std::nullopt);
    // Not awaited; the store runs it before any save a following sign-in makes.
    m_keychain.deleteTokens();
    m_workspaces.forgetSaved();
}
