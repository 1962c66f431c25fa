#pragma once

#include "FakeService.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QString>
#include <memory>

// The identity host's token endpoint ("/oauth/token") as routes on a FakeService.
// It exchanges the codes it was told to expect, renews the refresh tokens it
// issued, and refuses everything else with 400 "invalid_grant"; scripted answers
// go first. Access tokens it issues are JWTs the fake API can check.
class FakeIdentityHost : public QObject
{
    Q_OBJECT
public:
    struct TokenRequest
    {
        QByteArray body;                         // exactly as sent
        QList<QPair<QString, QString>> fields;   // decoded, in order
        QByteArray contentType;
        QString value(const QString &name) const;
    };

    explicit FakeIdentityHost(FakeService &service, QObject *parent = nullptr);

    // Answers the next token requests in order, before the built-in behaviour.
    void enqueue(const FakeResponse &response);
    // Holds every answer until release() (for requests that overlap).
    void setHolding(bool holding) { m_holding = holding; }
    void release();
    int heldCount() const { return int(m_held.size()); }

    // A code the host will exchange once.
    void expectCode(const QString &code) { m_codes.insert(code); }
    // A refresh token the host accepts (and, when rotating, retires on use).
    QString issueRefreshToken();
    void revokeAll();

    bool isValidAccessToken(const QString &token) const { return m_accessTokens.contains(token); }
    void expireAccessToken(const QString &token) { m_accessTokens.remove(token); }
    QString lastAccessToken() const { return m_lastAccessToken; }
    QString lastRefreshToken() const { return m_lastRefreshToken; }

    QList<TokenRequest> tokenRequests() const { return m_requests; }
    void clearRequests()
    {
        m_requests.clear();
        m_reused.clear();
    }

    // What successful answers carry.
    bool rotateRefreshTokens = true;
    // A rotated-out refresh token presented again revokes every token issued
    // (as identity servers do against a stolen token being replayed).
    bool revokeOnReuse = false;
    // Refresh tokens presented more than once, in the order seen.
    QStringList reusedRefreshTokens() const { return m_reused; }
    bool answerWithIdToken = true;
    int delayMs = 0;
    // Every request's connection is dropped unanswered (a transport failure).
    bool dropConnections = false;

    // A token of the JWT shape with the given "exp" (Unix seconds) and subject.
    static QString makeJwt(const QJsonValue &exp, const QString &subject);

private:
    FakeResponse answer(const TokenRequest &request);
    FakeResponse grant();

    struct Held
    {
        std::shared_ptr<PendingReply> reply;
        FakeResponse response;
    };
    QList<FakeResponse> m_queue;
    QList<Held> m_held;
    bool m_holding = false;
    QSet<QString> m_codes;
    QSet<QString> m_refreshTokens;
    QSet<QString> m_retired;
    QStringList m_reused;
    QSet<QString> m_accessTokens;
    QString m_lastAccessToken;
    QString m_lastRefreshToken;
    QList<TokenRequest> m_requests;
    int m_serial = 0;
};
