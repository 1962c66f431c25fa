#pragma once

#include "services/account/OAuthTokenResponse.h"
#include "services/account/TokenStore.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <optional>

class QNetworkAccessManager;

// The program's one session object.
class Authenticator : public QObject
{
    Q_OBJECT
public:
    static inline const QString redirectURI = QStringLiteral("brisvel-macos://auth/callback");

    // The session token chosen from a token answer, and the answer's refresh token.
    struct TokenGrant
    {
        QString sessionToken;
        std::optional<QString> refreshToken;
    };

    // `keychain` null: the user's keyring. Tests pass an in-memory store.
    explicit Authenticator(TokenStore *keychain = nullptr, QObject *parent = nullptr);
    ~Authenticator() override;

    TokenStore &keychain() const { return *m_keychain; }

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

private:
    struct TokenAnswer
    {
        int status = -1; // -1: not an HTTP answer
        QByteArray body;
    };
    QCoro::Task<TokenAnswer> postTokenRequest(QList<QPair<QString, QString>> form);

    TokenStore *m_keychain;
    QNetworkAccessManager *m_network;
    // Bumped whenever the session ends; operations begun under an older value
    // drop their results.
    quint64 m_sessionGeneration = 0;
};
