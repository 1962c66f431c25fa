#pragma once

#include "services/account/OAuthTokenResponse.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <optional>

class Clock;
class EnvironmentManager;
class HttpClient;

// How long a token request may take: the longest silence, and the longest
// time as a whole.
struct TokenRequestBounds
{
    std::chrono::milliseconds silence{60'000};
    // However the answer trickles: a few kilobytes never take longer.
    std::chrono::milliseconds whole{120'000};
};

// The identity host's token endpoint ("/oauth/token"): the code exchange after a
// browser sign-in and the refresh grant. Host and client id are those of the
// environment in use when a request is made. Stores nothing: the session saves
// what it gets.
class TokenEndpoint : public QObject
{
    Q_OBJECT
public:
    // The session token chosen from a token answer, and the answer's refresh token.
    struct TokenGrant
    {
        QString sessionToken;
        std::optional<QString> refreshToken;
    };

    using Bounds = TokenRequestBounds;

    // `clock` tells how long a new token has left.
    TokenEndpoint(EnvironmentManager &environment, Clock &clock, QObject *parent = nullptr, Bounds bounds = {});

    // Throws EndpointError (address, non-2xx answer), NetworkError, DecodingError.
    QCoro::Task<TokenGrant> exchangeCodeForToken(QString code, QString codeVerifier);
    // The refresh grant, with its own console lines; throws like the exchange.
    QCoro::Task<TokenGrant> refresh(QString refreshToken);

    // Ends the token requests still on their way as cancelled, resuming
    // whoever waits for them now (the program's end: no event loop brings
    // their answers any more).
    void endUnfinished();

    // "id_token" when it is a JWT, else "access_token".
    static QString selectJWT(const OAuthTokenResponse &response);
    // The "exp" of a JWT, read without verifying anything; only for the log.
    static std::optional<QDateTime> jwtExpiry(const QString &token);

private:
    struct TokenAnswer
    {
        int status = -1; // -1: not an HTTP answer
        QByteArray body;
        // Why the body could not be read (a coding this program cannot
        // unpack, a damaged compressed stream); empty when it could.
        QString unreadable;
    };
    // The console lines' beginnings, which differ between the two grants.
    struct GrantLines
    {
        QString gotToken;
        QString expiresIn;
        QString jwtExpiresAt;
    };
    // Decodes a 2xx answer and chooses its session token; throws DecodingError.
    TokenGrant readGrant(const QByteArray &body, const GrantLines &lines) const;
    QCoro::Task<TokenAnswer> post(QList<QPair<QString, QString>> form);
    QList<QPair<QString, QString>> codeExchangeForm(const QString &code, const QString &codeVerifier) const;
    QList<QPair<QString, QString>> refreshForm(const QString &refreshToken) const;

    EnvironmentManager &m_environment;
    Clock &m_clock;
    HttpClient *m_http;
};
