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
// Operations never fail: a store that cannot read answers "no token", and one
// that cannot keep the tokens keeps them for this run only and says so through
// cannotKeepSignIn.
class TokenStore : public QObject
{
    Q_OBJECT
public:
    // Why the keyring could not be used.
    enum class KeyringFault {
        NoService,  // no keyring service on this desktop session
        Locked,     // the keyring is locked, or access to it was refused
        Failed,     // the keyring answered with another failure
    };
    Q_ENUM(KeyringFault)
    // What the store was doing.
    enum class KeyringAccess {
        Read,   // loading the stored sign-in
        Write,  // keeping a new sign-in
    };
    Q_ENUM(KeyringAccess)

    using QObject::QObject;

    virtual QCoro::Task<StoredTokens> loadTokens() = 0;
    // A refresh token of nullopt leaves the stored one as it is.
    virtual QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken) = 0;
    virtual QCoro::Task<> deleteTokens() = 0;

Q_SIGNALS:
    // The sign-in could not be read from, or kept in, the keyring: it lasts
    // for this run only. Sent each time it happens.
    void cannotKeepSignIn(TokenStore::KeyringFault fault, TokenStore::KeyringAccess access);
};
