#include "services/account/KeychainTokenStore.h"

#include "platform/ReadableText.h"

#include <QCoro/QCoroSignal>
#include <QMetaObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringDecoder>
#include <memory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcKeychain, "brisvel.account.keychaintokenstore")

namespace {

struct JobDeleter
{
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename JobType>
std::unique_ptr<JobType, JobDeleter> makeJob(const QString &account)
{
    std::unique_ptr<JobType, JobDeleter> job(new JobType(KeychainTokenStore::service));
    job->setAutoDelete(false);
    // Never the plaintext settings file: without a keyring the token is simply not kept.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

QCoro::Task<> run(QKeychain::Job *job)
{
    // Jobs start on a queued call, so the signal cannot fire before we wait for it.
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

// The attributes the keyring library gives our items in the Secret Service.
QMap<QString, QString> itemAttributes(const std::optional<QString> &account = std::nullopt)
{
    QMap<QString, QString> attributes{{QStringLiteral("server"), KeychainTokenStore::service}};
    if (account)
        attributes.insert(QStringLiteral("user"), *account);
    return attributes;
}

const char *describe(TokenStore::KeyringFault fault)
{
    switch (fault) {
    case TokenStore::KeyringFault::NoService:
        return "no keyring service";
    case TokenStore::KeyringFault::Locked:
        return "keyring locked";
    case TokenStore::KeyringFault::Failed:
        break;
    }
    return "keyring failure";
}

// The failure kind and the keyring's own words go to the log, never the
// token. Those words come from another program over the bus: cleaned and
// bounded like any outside text.
void logFailure(const char *what, const QKeychain::Job &job, std::optional<TokenStore::KeyringFault> fault)
{
    if (!fault)
        return;
    qCWarning(lcKeychain, "Keyring %s of %s failed (%s): error %d (%s)", what, qPrintable(job.key()), describe(*fault),
              int(job.error()), qPrintable(ReadableText::line(job.errorString())));
}

// What a finished job's failure means; none when it did its work or found no
// item. Takes the status by value: the store may be gone when it resumes.
QCoro::Task<std::optional<TokenStore::KeyringFault>> faultOf(SecretServiceStatus status, const QKeychain::Job &job)
{
    using KeyringFault = TokenStore::KeyringFault;
    switch (job.error()) {
    case QKeychain::NoError:
        co_return std::nullopt;
    case QKeychain::EntryNotFound: {
        // The keyring library reads a locked keyring's items as missing (after
        // the unlock prompt was refused or could not be shown).
        const auto items = co_await status.findItems(itemAttributes(job.key()));
        if (items && items->unlocked == 0 && items->locked > 0)
            co_return KeyringFault::Locked;
        co_return std::nullopt;
    }
    case QKeychain::NoBackendAvailable:
        co_return KeyringFault::NoService;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        co_return KeyringFault::Locked;
    default:
        break;
    }
    // The library reports a missing session bus or service only as "other".
    if (!co_await status.isReachable())
        co_return KeyringFault::NoService;
    if (co_await status.isDefaultCollectionLocked())
        co_return KeyringFault::Locked;
    co_return KeyringFault::Failed;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(QObject *parent)
    : TokenStore(parent)
{
}

KeychainTokenStore::KeychainTokenStore(UserDefaults &defaults, QObject *parent)
    : TokenStore(parent)
    , m_defaults(&defaults)
{
}

bool KeychainTokenStore::signOutPending() const
{
    return m_defaults && m_defaults->boolean(signOutPendingKey).value_or(false);
}

void KeychainTokenStore::setSignOutPending(bool pending)
{
    if (!m_defaults || pending == signOutPending())
        return;
    if (pending)
        m_defaults->setValue(signOutPendingKey, true);
    else
        m_defaults->remove(signOutPendingKey);
    // Written at once: a crash before the next save must not bring the
    // signed-out session back.
    m_defaults->flush();
}

class KeychainTokenStore::Turn
{
public:
    Turn(KeychainTokenStore &store, quint64 ticket)
        : m_store(store)
        , m_ticket(ticket)
    {
    }
    bool await_ready() const noexcept { return m_store.m_serving == m_ticket; }
    void await_suspend(std::coroutine_handle<> waiting) { m_store.m_waiting.insert(m_ticket, waiting); }
    void await_resume() const noexcept {}

private:
    KeychainTokenStore &m_store;
    quint64 m_ticket;
};

KeychainTokenStore::Turn KeychainTokenStore::waitForTurn(quint64 ticket)
{
    return Turn(*this, ticket);
}

void KeychainTokenStore::finishTurn()
{
    ++m_serving;
    const std::coroutine_handle<> next = m_waiting.take(m_serving);
    if (!next)
        return;
    // Not from inside the operation that passes the turn on. A store deleted
    // meanwhile takes the call with it: operations still waiting for their
    // turn then never finish.
    QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<StoredTokens> KeychainTokenStore::loadTokens()
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    // Copied before the turn passes on: the next operation starts inside
    // finishTurn() and may change what this run knows.
    if (m_keyringBehind) {
        // The keyring holds an older sign-in, or none: this run's is the one.
        const StoredTokens known = m_known;
        finishTurn();
        co_return known;
    }
    if (signOutPending()) {
        // The user signed out while the keyring was locked: what it still
        // holds is that signed-out session, never to be used again.
        const bool removed = co_await removeItems();
        if (!self)
            co_return StoredTokens{};
        if (removed)
            setSignOutPending(false);
        m_known = {};
        m_keyringBehind = !removed;
        finishTurn();
        co_return StoredTokens{};
    }
    const ItemRead access = co_await readItem(accountAccess);
    if (!self)
        co_return StoredTokens{};
    // Stops at the first fault: a locked keyring asks the user to unlock it
    // once per read, and once is enough.
    std::optional<KeyringFault> fault = access.fault;
    ItemRead refresh;
    if (!fault) {
        refresh = co_await readItem(accountRefresh);
        if (!self)
            co_return StoredTokens{};
        fault = refresh.fault;
    }
    if (fault) {
        // What this run already knows, if anything (nothing at launch).
        const StoredTokens known = m_known;
        finishTurn();
        Q_EMIT cannotKeepSignIn(*fault, KeyringAccess::Read);
        co_return known;
    }
    m_known = {access.token, refresh.token};
    const StoredTokens read = m_known;
    finishTurn();
    co_return read;
}

QCoro::Task<> KeychainTokenStore::saveTokens(QString accessToken, std::optional<QString> refreshToken)
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    // A keyring that missed this run's refresh token gets it with this save, so
    // that it does not pair the new access token with an older refresh token.
    const std::optional<QString> refreshToWrite =
        refreshToken ? refreshToken : (m_keyringBehind ? m_known.refreshToken : std::nullopt);
    m_known = {accessToken, refreshToken ? refreshToken : m_known.refreshToken};
    std::optional<KeyringFault> fault = co_await saveItem(accessToken, accountAccess);
    if (!self)
        co_return;
    if (!fault && refreshToWrite) {
        fault = co_await saveItem(*refreshToWrite, accountRefresh);
        if (!self)
            co_return;
    }
    if (!fault && !refreshToWrite && signOutPending()) {
        // The signed-out session's refresh token must not pair with this one.
        fault = co_await deleteItem(accountRefresh);
        if (!self)
            co_return;
    }
    if (!fault)
        setSignOutPending(false);
    m_keyringBehind = fault.has_value();
    finishTurn();
    if (fault)
        Q_EMIT cannotKeepSignIn(*fault, KeyringAccess::Write);
}

QCoro::Task<> KeychainTokenStore::deleteTokens()
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    m_known = {};
    const bool removed = co_await removeItems();
    if (!self)
        co_return;
    if (!removed) {
        // Signed out for this run all the same: loads answer "no token" until
        // a save reaches the keyring again, and a later launch removes it.
        qCWarning(lcKeychain, "The sign-in could not be removed from the keyring; it is not used again");
    }
    setSignOutPending(!removed);
    m_keyringBehind = !removed;
    finishTurn();
}

QCoro::Task<bool> KeychainTokenStore::removeItems()
{
    QPointer<KeychainTokenStore> self(this);
    const std::optional<KeyringFault> accessFault = co_await deleteItem(accountAccess);
    if (!self)
        co_return false;
    const std::optional<KeyringFault> refreshFault = co_await deleteItem(accountRefresh);
    if (!self || accessFault || refreshFault)
        co_return false;
    co_return !co_await itemsLeftBehind();
}

QCoro::Task<KeychainTokenStore::ItemRead> KeychainTokenStore::readItem(QString account)
{
    const SecretServiceStatus status = m_status;
    auto job = makeJob<QKeychain::ReadPasswordJob>(account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        const std::optional<KeyringFault> fault = co_await faultOf(status, *job);
        logFailure("read", *job, fault);
        co_return ItemRead{std::nullopt, fault};
    }
    // Bytes that are not UTF-8 are no token.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(job->binaryData());
    if (decoder.hasError())
        co_return ItemRead{};
    co_return ItemRead{text, std::nullopt};
}

QCoro::Task<std::optional<TokenStore::KeyringFault>> KeychainTokenStore::saveItem(QString token, QString account)
{
    // The Secret Service replaces an item with the same attributes in place, so
    // a failed write leaves the previous token stored rather than none.
    const SecretServiceStatus status = m_status;
    auto job = makeJob<QKeychain::WritePasswordJob>(account);
    job->setBinaryData(token.toUtf8());
    co_await run(job.get());
    const std::optional<KeyringFault> fault = co_await faultOf(status, *job);
    logFailure("write", *job, fault);
    co_return fault;
}

QCoro::Task<std::optional<TokenStore::KeyringFault>> KeychainTokenStore::deleteItem(QString account)
{
    const SecretServiceStatus status = m_status;
    auto job = makeJob<QKeychain::DeletePasswordJob>(account);
    co_await run(job.get());
    const std::optional<KeyringFault> fault = co_await faultOf(status, *job);
    logFailure("delete", *job, fault);
    co_return fault;
}

QCoro::Task<bool> KeychainTokenStore::itemsLeftBehind()
{
    const auto items = co_await m_status.findItems(itemAttributes());
    co_return items && items->unlocked + items->locked > 0;
}
