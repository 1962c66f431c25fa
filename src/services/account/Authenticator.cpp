#include "services/account/Authenticator.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorReportingManager.h"
#include "services/WebSocketManager.h"
#include "services/account/AuthenticationError.h"
#include "services/account/KeychainTokenStore.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"
#include "services/api/GetProfileResponse.h"
#include "services/api/Json.h"
#include "services/api/TenantsResponse.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <cmath>
#include <memory>

Q_LOGGING_CATEGORY(lcAuthenticator, "brisvel.account.authenticator")

namespace {

constexpr int kTokenRequestTimeoutMs = 60'000;
// Latest "exp" shown as a date (the end of year 9999); anything later, or not a
// finite number, is treated as no expiry.
constexpr double kLatestExpirySeconds = 253'402'300'799.0;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

QString formatDate(const QDateTime &date)
{
    const QLocale locale = QLocale::system();
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ")
           + locale.toString(local.time(), QLocale::ShortFormat);
}

void printExpiry(const QString &prefix, const QString &token)
{
    const std::optional<QDateTime> expiry = Authenticator::jwtExpiry(token);
    if (!expiry)
        return;
    const qint64 minutes = Clock::shared().now().secsTo(*expiry) / 60;
    Console::print(prefix + formatDate(*expiry) + QStringLiteral(" (") + QString::number(minutes)
                   + QStringLiteral(" minutes from now)"));
}

void printExpiresIn(const QString &prefix, qint64 seconds)
{
    Console::print(prefix + QString::number(seconds) + QStringLiteral(" seconds (")
                   + QString::number(seconds / 60) + QStringLiteral(" minutes)"));
}

// The client id is read per request: the environment may change between two.
QList<QPair<QString, QString>> codeExchangeForm(const QString &code, const QString &codeVerifier)
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), EnvironmentManager::shared().currentHosts().oauthClientId},
        {QStringLiteral("redirect_uri"), Authenticator::redirectURI},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), codeVerifier},
    };
}

QList<QPair<QString, QString>> refreshForm(const QString &refreshToken)
{
    return {
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("client_id"), EnvironmentManager::shared().currentHosts().oauthClientId},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("redirect_uri"), Authenticator::redirectURI},
    };
}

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

Authenticator::Authenticator(TokenStore *keychain, WebSocketManager *socket, UserDefaults *defaults, QObject *parent)
    : TokenRefresher(parent)
    , m_keychain(keychain ? keychain : new KeychainTokenStore(this))
    , m_socket(socket ? socket : &WebSocketManager::shared())
    , m_defaults(defaults ? defaults : &UserDefaults::standard())
    , m_network(new QNetworkAccessManager(this))
{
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
    Endpoint::setAccessToken(token);
    m_token = token;
}

void Authenticator::setTenant(const std::optional<Tenant> &tenant)
{
    m_tenant = tenant;
    Q_EMIT tenantChanged();
}

void Authenticator::setAvailableTenants(const QList<Tenant> &tenants)
{
    m_availableTenants = tenants;
    Q_EMIT availableTenantsChanged();
}

// --- Session ---

QCoro::Task<> Authenticator::restoreSession()
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    Console::print(QStringLiteral("🔄 Attempting to restore session from Keychain..."));
    const StoredTokens tokens = co_await m_keychain->loadTokens();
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
    if (!failure) {
        restoreSelectedTenant();
        setIsCheckingSession(false);
        m_socket->connect();
        co_return;
    }

    const bool isAuthError = isAuthorizationError(failure);
    // Only while this session is still the current one: when the API client's
    // hook already failed to refresh, it has cleared the session, and trying the
    // same refresh token again cannot help.
    const bool current = generation == m_sessionGeneration;
    if (isAuthError && tokens.refreshToken && current) {
        const bool refreshed = co_await refreshAndComplete(*tokens.refreshToken);
        if (!self)
            co_return;
        if (refreshed)
            co_return;
    }

    if (generation == m_sessionGeneration)
        co_await clearSession(isAuthError);
    if (!self)
        co_return;
    setIsCheckingSession(false);
    ErrorReportingManager::shared().addBreadcrumb(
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
    m_socket->connect();
    ErrorReportingManager::shared().addBreadcrumb(QStringLiteral("Token refreshed successfully"), QStringLiteral("auth"),
                                                  BreadcrumbLevel::Info);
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
    const StoredTokens tokens = co_await m_keychain->loadTokens();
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
    ErrorReportingManager::shared().addBreadcrumb(QStringLiteral("Token refreshed for API call"), QStringLiteral("auth"),
                                                  BreadcrumbLevel::Info);
    co_return true;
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
    ErrorReportingManager::shared().addBreadcrumb(
        QStringLiteral("Authentication completed"), QStringLiteral("auth"), BreadcrumbLevel::Info,
        QVariantMap{{QStringLiteral("user_email"), profile.email}, {QStringLiteral("method"), method}});
    AnalyticsManager::shared().identify(profile);
    ErrorReportingManager::shared().identifyUser(profile.id);

    co_await fetchTenants();
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    m_socket->connect();
}

void Authenticator::restoreSelectedTenant()
{
    const QJsonValue saved = m_defaults->value(selectedTenantKey);
    if (!saved.isString()) {
        if (m_defaults->contains(selectedTenantKey)) {
            Console::print(QStringLiteral("⚠️ Found invalid tenant ID value in UserDefaults, cleaning up"));
            m_defaults->remove(selectedTenantKey);
        }
        return;
    }
    const QString savedId = saved.toString();
    Console::print(QStringLiteral("🔄 Restoring selected tenant: ") + savedId);
    for (const Tenant &candidate : std::as_const(m_availableTenants)) {
        if (candidate.id != savedId)
            continue;
        Endpoint::setTenantId(savedId);
        setTenant(candidate);
        Console::print(QStringLiteral("✅ Tenant restored: ") + candidate.name);
        if (m_state.isAuthorized())
            AnalyticsManager::shared().identify(*m_state.profile);
        return;
    }
    // The saved id is never made the workspace header before it was found, so a
    // workspace the user can no longer reach is not sent either.
    Console::print(QStringLiteral("⚠️ Saved tenant not found in available tenants"));
    m_defaults->remove(selectedTenantKey);
}

void Authenticator::endSession()
{
    ++m_sessionGeneration;
}

QCoro::Task<> Authenticator::clearSession(bool isAuthError)
{
    QPointer<Authenticator> self(this);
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
    ErrorReportingManager::shared().clearUser();
    // The socket still carries the old token and workspace.
    m_socket->disconnect();
    co_await m_keychain->deleteTokens();
    Q_UNUSED(self);
}

QCoro::Task<> Authenticator::fetchTenants()
{
    if (!m_isAuthenticated)
        throw AuthenticationError::notAuthenticated();
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    Console::print(QStringLiteral("🔄 Fetching available tenants..."));
    const EndpointResponse response = co_await Endpoint(QStringLiteral("/v1/tenants"), HTTPMethod::GET).request();
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    const TenantsResponse decoded = Json::decode<TenantsResponse>(response.data);

    QList<Tenant> tenants = decoded.tenants;
    for (Tenant shared : decoded.sharedTenants) {
        shared.isShared = true;
        tenants.append(shared);
    }
    setAvailableTenants(tenants);

    Console::print(QStringLiteral("✅ Found ") + QString::number(decoded.tenants.size()) + QStringLiteral(" owned tenant(s) and ")
                   + QString::number(decoded.sharedTenants.size()) + QStringLiteral(" shared tenant(s):"));
    for (const Tenant &owned : decoded.tenants)
        Console::print(QStringLiteral("   - ") + owned.name + QStringLiteral(" (ID: ") + owned.id + QStringLiteral(")"));
    if (!decoded.sharedTenants.isEmpty()) {
        Console::print(QStringLiteral("   Shared:"));
        for (const Tenant &shared : decoded.sharedTenants)
            Console::print(QStringLiteral("   - ") + shared.name + QStringLiteral(" (ID: ") + shared.id
                           + QStringLiteral(") [Guest]"));
    }
}

void Authenticator::selectTenant(const Tenant &tenant)
{
    setTenant(tenant);
    Endpoint::setTenantId(tenant.id);
    m_defaults->setValue(selectedTenantKey, tenant.id);
    Console::print(QStringLiteral("✅ Selected tenant: ") + tenant.name + QStringLiteral(" (ID: ") + tenant.id
                   + QStringLiteral(")"));
    if (m_socket->isConnected()) {
        QPointer<WebSocketManager> socket(m_socket);
        QMetaObject::invokeMethod(
            m_socket,
            [socket] {
                if (socket)
                    socket->joinTenant();
            },
            Qt::QueuedConnection);
    }
    if (m_state.isAuthorized())
        AnalyticsManager::shared().identify(*m_state.profile);
}

void Authenticator::clearTenant()
{
    setTenant(std::nullopt);
    Endpoint::setTenantId(std::nullopt);
    m_defaults->remove(selectedTenantKey);
    Console::print(QStringLiteral("🧹 Cleared selected tenant"));
}

void Authenticator::logout()
{
    endSession();
    AnalyticsManager::shared().track(QStringLiteral("logout"));
    AnalyticsManager::shared().reset();
    m_socket->disconnect();
    ErrorReportingManager::shared().clearUser();
    setState(State::unauthorized());
    setIsAuthenticated(false);
    m_token.reset();
    setTenant(std::nullopt);
    setAvailableTenants({});
    Endpoint::setAccessToken(std::nullopt);
    Endpoint::setTenantId(std::nullopt);
    // Not awaited; the store runs it before any save a following sign-in makes.
    m_keychain->deleteTokens();
    m_defaults->remove(selectedTenantKey);
}

// --- Token endpoint ---

Authenticator::~Authenticator() = default;

QCoro::Task<Authenticator::TokenAnswer> Authenticator::postTokenRequest(QList<QPair<QString, QString>> form)
{
    const EnvironmentHosts &hosts = EnvironmentManager::shared().currentHosts();
    QUrl url = hosts.identityUrl;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/oauth/token"), QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw EndpointError::urlConstructionFailed();

    // Every value percent-encoded: a "+" left bare would reach the server as a blank.
    QByteArray body;
    for (const auto &[name, value] : form) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(kTokenRequestTimeoutMs);
    // The body carries a code or refresh token: never resend it to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->post(request, body));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw NetworkError::fromReply(*reply);
        co_return TokenAnswer{};
    }
    co_return TokenAnswer{status.toInt(), reply->readAll()};
}

QCoro::Task<Authenticator::TokenGrant> Authenticator::exchangeCodeForToken(QString code, QString codeVerifier)
{
    const TokenAnswer answer = co_await postTokenRequest(codeExchangeForm(code, codeVerifier));
    if (answer.status < 200 || answer.status > 299) {
        Console::print(QStringLiteral("❌ Token exchange failed with status: ") + QString::number(answer.status));
        throw EndpointError::invalidResponse();
    }

    const OAuthTokenResponse response = OAuthTokenResponse::decode(answer.body);
    Console::print(QStringLiteral("✅ Got OAuth access token: ") + response.accessToken.left(20));
    if (response.expiresIn)
        printExpiresIn(QStringLiteral("⏰ Token expires in: "), *response.expiresIn);
    const QString sessionToken = selectJWT(response);
    printExpiry(QStringLiteral("⏰ JWT expires at: "), sessionToken);
    co_return TokenGrant{sessionToken, response.refreshToken};
}

QCoro::Task<QString> Authenticator::refreshAccessToken(QString refreshToken)
{
    QPointer<Authenticator> self(this);
    const quint64 generation = m_sessionGeneration;
    const TokenAnswer answer = co_await postTokenRequest(refreshForm(refreshToken));
    if (!self)
        throw AuthenticationError::notAuthenticated();
    if (answer.status == -1)
        throw EndpointError::invalidResponse();
    if (answer.status < 200 || answer.status > 299) {
        Console::print(QStringLiteral("❌ Token refresh failed with status: ") + QString::number(answer.status));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(answer.body);
        Console::print(QStringLiteral("   Error response: ")
                       + (decoder.hasError() ? QStringLiteral("No error body") : text));
        throw EndpointError::invalidResponse();
    }

    const OAuthTokenResponse response = OAuthTokenResponse::decode(answer.body);
    Console::print(QStringLiteral("✅ Got refreshed access token: ") + response.accessToken.left(20));
    if (response.expiresIn)
        printExpiresIn(QStringLiteral("⏰ Refreshed token expires in: "), *response.expiresIn);
    const QString sessionToken = selectJWT(response);
    printExpiry(QStringLiteral("⏰ Refreshed JWT expires at: "), sessionToken);

    // A sign-out while the answer was on its way: saving now would bring the
    // signed-out session back at the next launch.
    if (generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    const StoredTokens stored = co_await m_keychain->loadTokens();
    if (!self || generation != m_sessionGeneration)
        throw AuthenticationError::notAuthenticated();
    co_await m_keychain->saveTokens(sessionToken, response.refreshToken ? response.refreshToken : stored.refreshToken);
    if (!self)
        throw AuthenticationError::notAuthenticated();
    co_return sessionToken;
}

QString Authenticator::selectJWT(const OAuthTokenResponse &response)
{
    if (response.idToken && response.idToken->startsWith(QLatin1String("eyJ"))) {
        Console::print(QStringLiteral("✅ Found JWT in id_token field: ") + response.idToken->left(50));
        return *response.idToken;
    }
    if (response.accessToken.startsWith(QLatin1String("eyJ"))) {
        Console::print(QStringLiteral("✅ Access token is already a JWT: ") + response.accessToken.left(50));
        return response.accessToken;
    }
    return response.accessToken;
}

std::optional<QDateTime> Authenticator::jwtExpiry(const QString &token)
{
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray payload = pieces.at(1).toLatin1();
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue exp = document.object().value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    const double seconds = exp.toDouble();
    if (!std::isfinite(seconds) || std::abs(seconds) > kLatestExpirySeconds)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
}
