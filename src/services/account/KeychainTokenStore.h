#pragma once

#include "platform/SecretServiceStatus.h"
#include "platform/UserDefaults.h"
#include "services/account/TokenStore.h"

#include <QHash>
#include <coroutine>

// The two tokens as items of the user's keyring (the Secret Service), so a
// session survives a restart. Nothing else writes tokens anywhere.
//
// Every operation waits for the ones started before it: the sign-out starts its
// deletion without waiting for it, and a sign-in that follows must not have its
// freshly saved tokens erased by that deletion running late.
//
// When the keyring cannot be used (no keyring service, a locked keyring) the
// tokens are never written anywhere else: the store keeps this run's tokens in
// memory, answers loads from there until a save or deletion reaches the keyring
// again, and says so through cannotKeepSignIn.
class KeychainTokenStore : public TokenStore
{
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("com.brisvel.macos.tokens");
    static inline const QString accountAccess = QStringLiteral("accessToken");
    static inline const QString accountRefresh = QStringLiteral("refreshToken");

    // Remembers in the preferences a sign-out the keyring could not carry out
    // (it was locked), so the next launch finishes it instead of signing the
    // user back in. Not a secret: only that a removal is still owed.
    static inline const QString signOutPendingKey = QStringLiteral("keyringSignOutPending");

    explicit KeychainTokenStore(QObject *parent = nullptr);
    // With preferences: a sign-out refused by a locked keyring is finished at
    // a later launch.
    explicit KeychainTokenStore(UserDefaults &defaults, QObject *parent = nullptr);

    QCoro::Task<StoredTokens> loadTokens() override;
    QCoro::Task<> saveTokens(QString accessToken, std::optional<QString> refreshToken) override;
    QCoro::Task<> deleteTokens() override;

private:
    struct ItemRead
    {
        std::optional<QString> token;
        std::optional<KeyringFault> fault;
    };
    QCoro::Task<ItemRead> readItem(QString account);
    // Each gives the fault that kept it from the keyring, none when done.
    QCoro::Task<std::optional<KeyringFault>> saveItem(QString token, QString account);
    QCoro::Task<std::optional<KeyringFault>> deleteItem(QString account);
    // After the deletion: the keyring still holds items of ours it could not
    // remove (a locked keyring's items stay hidden from the deletion).
    QCoro::Task<bool> itemsLeftBehind();
    // Removes both items; true when the keyring holds none of ours afterwards.
    QCoro::Task<bool> removeItems();
    bool signOutPending() const;
    void setSignOutPending(bool pending);

    // First-in-first-out turns: an operation takes a ticket when it is called
    // and does its item work only when every earlier ticket has finished. Each
    // waiting operation is resumed exactly once, on its own turn, from the event
    // loop (operations that finish without waiting for the keyring may pass the
    // turn on several times before the loop runs).
    class Turn;
    Turn waitForTurn(quint64 ticket);
    void finishTurn();

    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    QHash<quint64, std::coroutine_handle<>> m_waiting;

    UserDefaults *m_defaults = nullptr;
    SecretServiceStatus m_status;
    // The tokens as this run last read or wrote them, and whether the keyring
    // is behind them (it could not take the last save or deletion). Memory
    // only: this is what keeps a session going when the keyring cannot.
    StoredTokens m_known;
    bool m_keyringBehind = false;
};
