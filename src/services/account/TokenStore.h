#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

struct StoredTokens
{
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
};

// Where the signed-in user's tokens are kept between launches. The program uses
// the keyring (KeychainTokenStore); unit tests pass an in-memory store instead.
// Operations never fail: a store that cannot read answers "no token".
class TokenStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<StoredTokens> loadTokens() = 0;
    // A refresh token of nullopt leaves the stored one as it is.
    virtual QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken) = 0;
    virtual QCoro::Task<> deleteTokens() = 0;
};
