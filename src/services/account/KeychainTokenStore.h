#pragma once

#include "services/account/TokenStore.h"

// The two tokens as items of the user's keyring (the Secret Service), so a
// session survives a restart. Nothing else writes tokens anywhere.
//
// Every operation waits for the ones started before it: the sign-out starts its
// deletion without waiting for it, and a sign-in that follows must not have its
// freshly saved tokens erased by that deletion running late.
class KeychainTokenStore : public TokenStore
{
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("com.brisvel.macos.tokens");
    static inline const QString accountAccess = QStringLiteral("accessToken");
    static inline const QString accountRefresh = QStringLiteral("refreshToken");

    using TokenStore::TokenStore;

    QCoro::Task<StoredTokens> loadTokens() override;
    QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken) override;
    QCoro::Task<> deleteTokens() override;

Q_SIGNALS:
    void turnFinished();

private:
    QCoro::Task<std::optional<QString>> readItem(QString account);
    QCoro::Task<> saveItem(QString token, QString account);
    QCoro::Task<> deleteItem(QString account);

    // First-in-first-out turns: an operation takes a ticket when it is called
    // and does its item work only when every earlier ticket has finished.
    QCoro::Task<> waitForTurn(quint64 ticket);
    void finishTurn();

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};
