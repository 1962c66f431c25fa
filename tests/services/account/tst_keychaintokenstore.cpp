#include "AsyncTest.h"
#include "TestMain.h"

#include "services/account/KeychainTokenStore.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <qt6keychain/keychain.h>

using StringMap = QMap<QString, QString>;
Q_DECLARE_METATYPE(StringMap)

namespace {

// How many items the Secret Service holds for one of our accounts, asked over
// D-Bus directly rather than through the code under test.
int itemCount(const QString &account)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    const StringMap attributes{{QStringLiteral("server"), KeychainTokenStore::service},
                               {QStringLiteral("user"), account}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    int count = 0;
    for (const QVariant &list : reply.arguments())
        count += int(qdbus_cast<QList<QDBusObjectPath>>(list.value<QDBusArgument>()).size());
    return count;
}

// Writes raw bytes under one of our accounts, bypassing the store.
QCoro::Task<> writeRaw(QString account, QByteArray bytes)
{
    auto *job = new QKeychain::WritePasswordJob(KeychainTokenStore::service);
    job->setKey(account);
    job->setBinaryData(bytes);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

QCoro::Task<std::optional<QString>> readRaw(QString account)
{
    auto *job = new QKeychain::ReadPasswordJob(KeychainTokenStore::service);
    job->setKey(account);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return QString::fromUtf8(job->binaryData());
}

} // namespace

// Runs against the real Secret Service that scripts/test starts (gnome-keyring
// on a private session bus). The only test that touches the keyring.
class TestKeychainTokenStore : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<KeychainTokenStore> store;

    StoredTokens load() { return runTask(store->loadTokens()).value.value_or(StoredTokens{}); }
    void save(const QString &access, const std::optional<QString> &refresh)
    {
        QVERIFY(runTask(store->saveTokens(access, refresh)).finished);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<StringMap>();
        const auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()
            || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            QFAIL("No Secret Service on the session bus: run the tests through scripts/test");
    }

    void init()
    {
        store = std::make_unique<KeychainTokenStore>();
        QVERIFY(runTask(store->deleteTokens()).finished);
    }

    void emptyKeyringLoadsNothing()
    {
        const StoredTokens tokens = load();
        QVERIFY(!tokens.accessToken);
        QVERIFY(!tokens.refreshToken);
        // Deleting what is not there completes too.
        QVERIFY(runTask(store->deleteTokens()).finished);
    }

    void savesUnderTheServiceAndAccounts()
    {
        save(QStringLiteral("access+1/é"), QStringLiteral("refresh-1"));
        const StoredTokens tokens = load();
        QCOMPARE(tokens.accessToken, QStringLiteral("access+1/é"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("refresh-1"));
        // Another reader of the keyring finds them under the agreed names.
        QCOMPARE(runTask(readRaw(QStringLiteral("accessToken"))).value.value(),
                 QStringLiteral("access+1/é"));
        QCOMPARE(runTask(readRaw(QStringLiteral("refreshToken"))).value.value(),
                 QStringLiteral("refresh-1"));
        QCOMPARE(itemCount(QStringLiteral("accessToken")), 1);
    }

    void saveWithoutRefreshKeepsTheStoredOne()
    {
        save(QStringLiteral("access-1"), QStringLiteral("refresh-1"));
        save(QStringLiteral("access-2"), std::nullopt);
        const StoredTokens tokens = load();
        QCOMPARE(tokens.accessToken, QStringLiteral("access-2"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("refresh-1"));
    }

    void saveReplacesInPlace()
    {
        save(QStringLiteral("same"), QStringLiteral("r"));
        save(QStringLiteral("same"), QStringLiteral("r"));
        save(QStringLiteral("other"), QStringLiteral("r2"));
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 1);
        QCOMPARE(itemCount(KeychainTokenStore::accountRefresh), 1);
        QCOMPARE(load().accessToken, QStringLiteral("other"));
    }

    void deleteRemovesBoth()
    {
        save(QStringLiteral("a"), QStringLiteral("r"));
        QVERIFY(runTask(store->deleteTokens()).finished);
        const StoredTokens tokens = load();
        QVERIFY(!tokens.accessToken);
        QVERIFY(!tokens.refreshToken);
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 0);
        QCOMPARE(itemCount(KeychainTokenStore::accountRefresh), 0);
    }

    void itemThatIsNotUtf8LoadsAsNone()
    {
        save(QStringLiteral("a"), QStringLiteral("r"));
        QVERIFY(runTask(writeRaw(KeychainTokenStore::accountAccess, QByteArray("\xff\xfe\xc3", 3))).finished);
        const StoredTokens tokens = load();
        QVERIFY(!tokens.accessToken);
        QCOMPARE(tokens.refreshToken, QStringLiteral("r"));
    }

    // The sign-out starts its deletion without waiting; a sign-in right after
    // must keep the tokens it saves.
    void deleteQueuedBeforeSaveNeverErasesTheSave()
    {
        save(QStringLiteral("old"), QStringLiteral("old-refresh"));
        auto pendingDelete = store->deleteTokens(); // not awaited
        save(QStringLiteral("new"), QStringLiteral("new-refresh"));
        QVERIFY(runTask(std::move(pendingDelete)).finished);
        const StoredTokens tokens = load();
        QCOMPARE(tokens.accessToken, QStringLiteral("new"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("new-refresh"));
    }

    void operationsRunInCallOrder()
    {
        auto first = store->saveTokens(QStringLiteral("one"), QStringLiteral("r1"));
        auto load1 = store->loadTokens();
        auto second = store->saveTokens(QStringLiteral("two"), std::nullopt);
        auto load2 = store->loadTokens();
        auto removal = store->deleteTokens();
        auto load3 = store->loadTokens();
        const StoredTokens after3 = runTask(std::move(load3)).value.value();
        const StoredTokens after2 = runTask(std::move(load2)).value.value();
        const StoredTokens after1 = runTask(std::move(load1)).value.value();
        QCOMPARE(after1.accessToken, QStringLiteral("one"));
        QCOMPARE(after2.accessToken, QStringLiteral("two"));
        QCOMPARE(after2.refreshToken, QStringLiteral("r1"));
        QVERIFY(!after3.accessToken);
        QVERIFY(!after3.refreshToken);
        QVERIFY(runTask(std::move(first)).finished);
        QVERIFY(runTask(std::move(second)).finished);
        QVERIFY(runTask(std::move(removal)).finished);
    }
};

BRISVEL_TEST_MAIN(TestKeychainTokenStore)
#include "tst_keychaintokenstore.moc"
