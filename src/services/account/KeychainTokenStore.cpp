#include "services/account/KeychainTokenStore.h"

#include <QCoro/QCoroSignal>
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

// Only the failure kind goes to the log: the keyring's texts are harmless, the
// token never appears.
void logFailure(const char *what, const QKeychain::Job &job)
{
    if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
        return;
    qCWarning(lcKeychain, "Keyring %s of %s failed: error %d (%s)", what, qPrintable(job.key()),
              int(job.error()), qPrintable(job.errorString()));
}

} // namespace

QCoro::Task<> KeychainTokenStore::waitForTurn(quint64 ticket)
{
    while (m_serving != ticket)
        co_await qCoro(this, &KeychainTokenStore::turnFinished);
}

void KeychainTokenStore::finishTurn()
{
    ++m_serving;
    Q_EMIT turnFinished();
}

QCoro::Task<StoredTokens> KeychainTokenStore::loadTokens()
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    StoredTokens tokens;
    tokens.accessToken = co_await readItem(accountAccess);
    if (!self)
        co_return StoredTokens{};
    tokens.refreshToken = co_await readItem(accountRefresh);
    if (!self)
        co_return StoredTokens{};
    finishTurn();
    co_return tokens;
}

QCoro::Task<> KeychainTokenStore::saveTokens(QString accessToken, std::optional<QString> refreshToken)
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    co_await saveItem(accessToken, accountAccess);
    if (!self)
        co_return;
    if (refreshToken) {
        co_await saveItem(*refreshToken, accountRefresh);
        if (!self)
            co_return;
    }
    finishTurn();
}

QCoro::Task<> KeychainTokenStore::deleteTokens()
{
    QPointer<KeychainTokenStore> self(this);
    const quint64 ticket = m_nextTicket++;
    co_await waitForTurn(ticket);
    co_await deleteItem(accountAccess);
    if (!self)
        co_return;
    co_await deleteItem(accountRefresh);
    if (!self)
        co_return;
    finishTurn();
}

QCoro::Task<std::optional<QString>> KeychainTokenStore::readItem(QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        logFailure("read", *job);
        co_return std::nullopt;
    }
    // Bytes that are not UTF-8 are no token.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(job->binaryData());
    if (decoder.hasError())
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<> KeychainTokenStore::saveItem(QString token, QString account)
{
    // The Secret Service replaces an item with the same attributes in place, so
    // a failed write leaves the previous token stored rather than none.
    auto job = makeJob<QKeychain::WritePasswordJob>(account);
    job->setBinaryData(token.toUtf8());
    co_await run(job.get());
    logFailure("write", *job);
}

QCoro::Task<> KeychainTokenStore::deleteItem(QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(account);
    co_await run(job.get());
    logFailure("delete", *job);
}
