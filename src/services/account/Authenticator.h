#pragma once

#include "platform/WebAuthenticationSession.h"
#include "platform/AppError.h"
#include "services/account/OAuthTokenResponse.h"
#include "services/account/TokenStore.h"
#include "services/api/Profile.h"
#include "services/api/Tenant.h"
#include "services/api/TokenRefresher.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <exception>
#include <optional>

class QNetworkAccessManager;
class UserDefaults;
class WebSocketManager;

// The program's one session object: turns the stored tokens into a signed-in
// session at launch, completes every sign-in with the profile and the
// workspaces, renews the access token when the API refuses it, remembers the
// chosen workspace and ends the session. Main thread only.
//
// Every end of a session (sign-out, clearing) starts a new session generation;
// a refresh or completion that began under an older one drops its result, so a
// late answer can never bring a signed-out session back.
class Authenticator : public TokenRefresher
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isCheckingSession READ isCheckingSession NOTIFY isCheckingSessionChanged)
    Q_PROPERTY(std::optional<Tenant> tenant READ tenant NOTIFY tenantChanged)
    Q_PROPERTY(QList<Tenant> availableTenants READ availableTenants NOTIFY availableTenantsChanged)
    Q_PROPERTY(Authenticator::State state READ state NOTIFY stateChanged)
public:
    static inline const QString redirectURI = QStringLiteral("brisvel-macos://auth/callback");
    static inline const QString selectedTenantKey = QStringLiteral("selectedTenantId");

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

    // The session token chosen from a token answer, and the answer's refresh token.
    struct TokenGrant
    {
        QString sessionToken;
        std::optional<QString> refreshToken;
    };

    // Null arguments mean the real ones: the user's keyring, the shared realtime
    // socket, the standard user defaults. Tests pass an in-memory token store.
    explicit Authenticator(TokenStore *keychain = nullptr, WebSocketManager *socket = nullptr,
                           UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~Authenticator() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isCheckingSession() const { return m_isCheckingSession; }
    std::optional<Tenant> tenant() const { return m_tenant; }
    QList<Tenant> availableTenants() const { return m_availableTenants; }
    State state() const { return m_state; }
    std::optional<QString> token() const { return m_token; }
    TokenStore &keychain() const { return *m_keychain; }
    quint64 sessionGeneration() const { return m_sessionGeneration; }

    // For the browser sign-in, which drives the same published state.
    void setState(const State &state);
    void setIsAuthenticated(bool authenticated);
    void setIsCheckingSession(bool checking);
    // Writes Endpoint::accessToken and token() together.
    void setSessionToken(const std::optional<QString> &token);

    // At launch, once. Never fails; isCheckingSession is false at its end.
    QCoro::Task<> restoreSession();
    // Profile, signed-in state, analytics and crash-report identity, workspaces
    // and the realtime socket. Passes on request and decoding failures.
    QCoro::Task<> completeAuthentication(QString token, QString method);
    QCoro::Task<bool> refreshAndComplete(QString refreshToken);
    // The API client's hook after a 401/403. Refreshes that overlap share one
    // request to the identity host. False has already signed the session out.
    QCoro::Task<bool> refreshTokenForAPICall() override;
    void restoreSelectedTenant();
    QCoro::Task<> clearSession(bool isAuthError);

    // Throws AuthenticationError::notAuthenticated when signed out.
    QCoro::Task<> fetchTenants();
    void selectTenant(const Tenant &tenant);
    void clearTenant();
    void logout();

    // The browser sign-in (AuthenticatorSignIn.cpp). Starts it and returns at
    // once; the callback completes the session. A new sign-in ends a pending one
    // as cancelled.
    void login();
    static QString generateCodeVerifier();
    static QString generateCodeChallenge(const QString &verifier);
    // The authorize page for the current challenge; none without one.
    std::optional<QUrl> buildAuthorizeURL() const;
    // Never throws; every outcome ends signed in or signed out.
    QCoro::Task<> handleCallback(QUrl callbackURL);
    void handleAuthError(const GenericError &error, const QUrl &authURL);
    void reportAuthError(const std::exception &error, const QString &method, const QVariantMap &context);
    // The verifier exists only while its sign-in waits for the callback.
    std::optional<QString> codeVerifier() const { return m_codeVerifier; }
    std::optional<QString> codeChallenge() const { return m_codeChallenge; }
    WebAuthenticationSession *authSession() const { return m_authSession; }

    // The browser sign-in's code exchange. Stores nothing.
    // Throws EndpointError (address, non-2xx answer), NetworkError, DecodingError.
    QCoro::Task<TokenGrant> exchangeCodeForToken(QString code, QString codeVerifier);
    // Renews the tokens with the refresh token, saves them and returns the new
    // session token; does not set Endpoint::accessToken. Throws like the exchange,
    // and AuthenticationError::notAuthenticated when the session was ended while
    // the answer was awaited (nothing is saved then).
    QCoro::Task<QString> refreshAccessToken(QString refreshToken);

    // "id_token" when it is a JWT, else "access_token".
    static QString selectJWT(const OAuthTokenResponse &response);
    // The "exp" of a JWT, read without verifying anything; only for the log.
    static std::optional<QDateTime> jwtExpiry(const QString &token);

Q_SIGNALS:
    void isAuthenticatedChanged(bool isAuthenticated);
    void isCheckingSessionChanged(bool isCheckingSession);
    void tenantChanged();
    void availableTenantsChanged();
    void stateChanged();
    // The shared refresh for API calls ended (internal: its waiters listen).
    void apiRefreshFinished(bool refreshed);

private:
    struct TokenAnswer
    {
        int status = -1; // -1: not an HTTP answer
        QByteArray body;
    };
    QCoro::Task<TokenAnswer> postTokenRequest(QList<QPair<QString, QString>> form);
    QCoro::Task<bool> refreshForAPICall();
    void setTenant(const std::optional<Tenant> &tenant);
    void setAvailableTenants(const QList<Tenant> &tenants);
    void endSession();

    TokenStore *m_keychain;
    WebSocketManager *m_socket;
    UserDefaults *m_defaults;
    QNetworkAccessManager *m_network;

    bool m_isAuthenticated = false;
    bool m_isCheckingSession = true;
    std::optional<Tenant> m_tenant;
    QList<Tenant> m_availableTenants;
    std::optional<QString> m_token;
    State m_state;

    quint64 m_sessionGeneration = 0;

    // Browser sign-in.
    void completeWebSession(quint64 signIn, const QUrl &authURL, std::optional<QUrl> callbackURL,
                            std::optional<GenericError> error);
    void printAuthError(const GenericError &error);
    std::optional<QString> m_codeVerifier;
    std::optional<QString> m_codeChallenge;
    QPointer<WebAuthenticationSession> m_authSession;
    quint64 m_signInSerial = 0; // one per login(); an older one's end is ignored
    bool m_apiRefreshInFlight = false;
};

Q_DECLARE_METATYPE(Authenticator::State)
