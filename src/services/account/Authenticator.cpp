#include "services/account/Authenticator.h"

#include "platform/Console.h"
#include "services/ErrorReportingManager.h"
#include "services/account/AuthenticationError.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/GetProfileResponse.h"
#include "services/api/Json.h"

#include <QCoro/QCoroSignal>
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

QString describe(const std::exception &error)
{
    return errorInfoOf(error).description;
}

} // namespace

Authenticator::Authenticator(TokenStore &keychain, UserDefaults &defaults, EnvironmentManager &environment,
                             ErrorReportingManager &reports, ErrorAlertManager &alerts, UrlOpener &browser,
                             QObject *parent)
    : TokenRefresher(parent)
    , m_keychain(keychain)
    , m_reports(reports)
    , m_tokenEndpoint(environment)
    , m_workspaces(defaults)
    , m_signIn(*this, m_tokenEndpoint, keychain, environment, reports, alerts, browser)
{
    connect(&m_workspaces, &WorkspaceSelection::tenantChanged, this, &Authenticator::tenantChanged);
    connect(&m_workspaces, &WorkspaceSelection::availableTenantsChanged, this, &Authenticator::availableTenantsChanged);
    connect(&m_signIn, &BrowserSignIn::signedIn, this, &Authenticator::signedIn);
}

Authenticator::~Authenticator() = default;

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
    std::exception_ptr failure;
    try {
        co_await completeAuthentication(*tokens.accessToken, QStringLiteral("session_restore"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        co_await restoreFailed(failure, tokens.refreshToken, generation);
        co_return;
    }
    restoreSelectedTenant();
    setIsCheckingSession(false);
    Q_EMIT sessionReady();
}

QCoro::Task<> Authenticator::restoreFailed(std::exception_ptr failure, std::optional<QString> refreshToken,
                                           quint64 generation)
{
    QPointer<Authenticator> self(this);
    const bool isAuthError = isAuthorizationError(failure);
    // Only while this session is still the current one: when the API client's
    // hook already failed to refresh, it has cleared the session, and trying the
    // same refresh token again cannot help.
    if (isAuthError && refreshToken && generation == m_sessionGeneration) {
        const bool refreshed = co_await refreshAndComplete(*refreshToken);
        if (!self || refreshed)
            co_return;
    }

    if (generation == m_sessionGeneration)
        co_await clearSession(isAuthError);
    if (!self)
        co_return;
    setIsCheckingSession(false);
    m_reports.addBreadcrumb(
        isAuthError ? QStringLiteral("Session expired - token invalid") : QStringLiteral("Session restoration failed"),
        QStringLiteral("auth"), isAuthError ? BreadcrumbLevel::Info : BreadcrumbLevel::Warning,
        QVariantMap{{QStringLiteral("error"), describe(failure)}, {QStringLiteral("is_auth_error"), isAuthError}});
}

QCoro::Task<bool> Authenticator::refreshAndComplete(QString refreshToken)
{
    QPointer<Authenticator> self(this);
    Console::print(QStringLiteral("🔄 Token expired, attempting to refresh..."));
    QString newToken;
    try {
        newToken = co_await refreshAccessToken(refreshToken);
    } catch (const std::exception &error) {
        if (self)
            Console::print(QStringLiteral("❌ Token refresh failed: ") + describe(error));
        co_return false;
    }
    if (!self)
        co_return false;
    Console::print(QStringLiteral("✅ Token refreshed successfully"));
    setSessionToken(newToken);
    try {
        co_await completeAuthentication(newToken, QStringLiteral("token_refresh"));
    } catch (const std::exception &error) {
        if (self)
            Console::print(QStringLiteral("❌ Token refresh failed: ") + describe(error));
        co_return false;
    }
    if (!self)
        co_return false;
    restoreSelectedTenant();
    setIsCheckingSession(false);
    Q_EMIT sessionReady();
    m_reports.addBreadcrumb(QStringLiteral("Token refreshed successfully"), QStringLiteral("auth"), BreadcrumbLevel::Info);
    co_return true;
}

QCoro::Task<bool> Authenticator::refreshTokenForAPICall()
{
    // Requests refused together wait for one refresh instead of each spending
    // the (single-use) refresh token; each then repeats once with the result.
    if (m_apiRefreshInFlight) {
        const bool refreshed = co_await qCoro(this, &Authenticator::apiRefreshFinished);
        co_return refreshed;
    }
    QPointer<Authenticator> self(this);
    m_apiRefreshInFlight = true;
    const bool refreshed = co_await refreshForAPICall();
    if (!self)
        co_return false;
    m_apiRefreshInFlight = false;
    Q_EMIT apiRefreshFinished(refreshed);
    co_return refreshed;
}

QCoro::Task<bool> Authenticator::refreshForAPICall()
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    Console::print(QStringLiteral("🔄 API call failed with auth error, attempting token refresh..."));
    const StoredTokens tokens = co_await m_keychain.loadTokens();
    if (!self || generation != m_sessionGeneration)
        co_return false;
    if (!tokens.refreshToken) {
        Console::print(QStringLiteral("❌ No refresh token available"));
        co_await clearSession(true);
        co_return false;
    }
    QString newToken;
    std::exception_ptr failure;
    try {
        newToken = co_await refreshAccessToken(*tokens.refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        Console::print(QStringLiteral("❌ Token refresh failed for API call: ") + describe(failure));
        // Only the session this refresh belonged to is cleared.
        if (generation == m_sessionGeneration)
            co_await clearSession(true);
        co_return false;
    }
    if (generation != m_sessionGeneration)
        co_return false;
    Console::print(QStringLiteral("✅ Token refreshed successfully for API call"));
    setSessionToken(newToken);
    m_reports.addBreadcrumb(QStringLiteral("Token refreshed for API call"), QStringLiteral("auth"), BreadcrumbLevel::Info);
    co_return true;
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
    const EndpointResponse response = co_await Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request();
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
    Q_EMIT sessionEnded(SessionEnd::Expired);
    co_await m_keychain.deleteTokens();
}

QCoro::Task<> Authenticator::fetchTenants()
{
    if (!m_isAuthenticated)
        throw AuthenticationError::notAuthenticated();
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    const TenantsResponse response = co_await WorkspaceSelection::load();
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
