#include "AsyncTest.h"
#include "TestKeyring.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"
#include "services/account/KeychainTokenStore.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <qt6keychain/keychain.h>

namespace {

// How many items the Secret Service holds for one of our accounts, asked over
// D-Bus directly rather than through the code under test.
int itemCount(const QString &account)
{
    return TestKeyring::itemCount({{QStringLiteral("server"), KeychainTokenStore::service},
                                   {QStringLiteral("user"), account}});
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

} // namespace

// Runs against the real Secret Service that scripts/test starts (gnome-keyring
// on a private session bus).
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

    void cleanup()
    {
        // Whatever a test did, the next one (and the next test binary) finds
        // the keyring open.
        if (TestKeyring::isLocked())
            QVERIFY(TestKeyring::unlock());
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
        QCOMPARE(runTask(TestKeyring::readToken(QStringLiteral("accessToken"))).value.value(),
                 QStringLiteral("access+1/é"));
        QCOMPARE(runTask(TestKeyring::readToken(QStringLiteral("refreshToken"))).value.value(),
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

    // The keyring is locked while the program runs (by the user, a screen
    // locker): a new sign-in lasts for the run, the keyring keeps the older
    // one, and once unlocked the next save stores this run's tokens whole.
    void lockedKeyringKeepsTheSignInForThisRunOnly()
    {
        using Fault = TokenStore::KeyringFault;
        using Access = TokenStore::KeyringAccess;
        save(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
        QVERIFY(TestKeyring::lock());
        QSignalSpy told(store.get(), &TokenStore::cannotKeepSignIn);

        save(QStringLiteral("new-access"), QStringLiteral("new-refresh"));
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.at(0).at(0).value<Fault>(), Fault::Locked);
        QCOMPARE(told.at(0).at(1).value<Access>(), Access::Write);
        StoredTokens tokens = load();
        QCOMPARE(tokens.accessToken, QStringLiteral("new-access"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("new-refresh"));
        // A refresh that keeps its refresh token: this run's pair, not the keyring's.
        save(QStringLiteral("newer-access"), std::nullopt);
        QCOMPARE(told.size(), 2);
        tokens = load();
        QCOMPARE(tokens.accessToken, QStringLiteral("newer-access"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("new-refresh"));

        // The next launch, still locked, cannot read the keyring's older sign-in.
        KeychainTokenStore nextLaunch;
        QSignalSpy nextTold(&nextLaunch, &TokenStore::cannotKeepSignIn);
        const StoredTokens atLaunch = runTask(nextLaunch.loadTokens()).value.value_or(StoredTokens{"x", "x"});
        QVERIFY(!atLaunch.accessToken);
        QVERIFY(!atLaunch.refreshToken);
        QCOMPARE(nextTold.size(), 1);
        QCOMPARE(nextTold.at(0).at(0).value<Fault>(), Fault::Locked);
        QCOMPARE(nextTold.at(0).at(1).value<Access>(), Access::Read);

        QVERIFY(TestKeyring::unlock());
        QCOMPARE(runTask(TestKeyring::readToken(KeychainTokenStore::accountAccess)).value.value(), QStringLiteral("old-access"));
        // Unlocked: the next save reaches the keyring, refresh token included
        // although the save itself brought none.
        save(QStringLiteral("after-unlock"), std::nullopt);
        QCOMPARE(told.size(), 2);
        QCOMPARE(runTask(TestKeyring::readToken(KeychainTokenStore::accountAccess)).value.value(), QStringLiteral("after-unlock"));
        QCOMPARE(runTask(TestKeyring::readToken(KeychainTokenStore::accountRefresh)).value.value(), QStringLiteral("new-refresh"));
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 1);
        // And loads read the keyring again.
        QVERIFY(runTask(writeRaw(KeychainTokenStore::accountAccess, "changed-outside")).finished);
        QCOMPARE(load().accessToken, QStringLiteral("changed-outside"));
    }

    // A locked keyring hides its items: the read must not pass for "nothing
    // stored" when something is, nor complain when nothing is.
    void lockedReadIsToldFromAnEmptyKeyring_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("sign-in stored") << true;
        QTest::newRow("nothing stored") << false;
    }

    void lockedReadIsToldFromAnEmptyKeyring()
    {
        QFETCH(bool, stored);
        if (stored)
            save(QStringLiteral("a"), QStringLiteral("r"));
        QVERIFY(TestKeyring::lock());
        KeychainTokenStore atLaunch;
        QSignalSpy told(&atLaunch, &TokenStore::cannotKeepSignIn);
        const StoredTokens tokens = runTask(atLaunch.loadTokens()).value.value_or(StoredTokens{"x", "x"});
        QVERIFY(!tokens.accessToken);
        QVERIFY(!tokens.refreshToken);
        QCOMPARE(told.size(), stored ? 1 : 0);
        // Nothing was removed: unlocked, the sign-in is there for the next launch.
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), stored ? 1 : 0);
        QCOMPARE(itemCount(KeychainTokenStore::accountRefresh), stored ? 1 : 0);
    }

    // Signing out while the keyring is locked: the keyring cannot remove what
    // it hides, and says it did. For this run the sign-in is gone all the same.
    void deletionThatCannotReachTheKeyringStillSignsOutTheRun()
    {
        save(QStringLiteral("a"), QStringLiteral("r"));
        QVERIFY(TestKeyring::lock());
        // In call order still: a load queued between a refused save and the
        // sign-out sees the save.
        auto refusedSave = store->saveTokens(QStringLiteral("queued"), QStringLiteral("queued-refresh"));
        auto loadBetween = store->loadTokens();
        QVERIFY(runTask(store->deleteTokens()).finished);
        QCOMPARE(runTask(std::move(loadBetween)).value.value_or(StoredTokens{}).accessToken, QStringLiteral("queued"));
        QVERIFY(runTask(std::move(refusedSave)).finished);
        QVERIFY(TestKeyring::unlock());
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 1);
        const StoredTokens tokens = load();
        QVERIFY(!tokens.accessToken);
        QVERIFY(!tokens.refreshToken);
        // A deletion that reaches the keyring makes it the source again.
        QVERIFY(runTask(store->deleteTokens()).finished);
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 0);
        QVERIFY(runTask(writeRaw(KeychainTokenStore::accountAccess, "stored-later")).finished);
        QCOMPARE(load().accessToken, QStringLiteral("stored-later"));
    }
    // The keyring says a sign-out went through while, locked, it removed
    // nothing: the signed-out session must not come back at a later launch,
    // whether the keyring is open by then or still locked.
    void signOutRefusedByALockedKeyringIsFinishedLater_data()
    {
        QTest::addColumn<bool>("lockedAtNextLaunch");
        QTest::newRow("unlocked at the next launch") << false;
        QTest::newRow("still locked at the next launch") << true;
    }

    void signOutRefusedByALockedKeyringIsFinishedLater()
    {
        QFETCH(bool, lockedAtNextLaunch);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString defaultsFile = dir.filePath(QStringLiteral("defaults.json"));
        {
            UserDefaults defaults(defaultsFile);
            KeychainTokenStore run(defaults);
            QVERIFY(runTask(run.saveTokens(QStringLiteral("a"), QStringLiteral("r"))).finished);
            QVERIFY(TestKeyring::lock());
            QVERIFY(runTask(run.deleteTokens()).finished);
        }
        if (!lockedAtNextLaunch)
            QVERIFY(TestKeyring::unlock());
        {
            UserDefaults defaults(defaultsFile);
            KeychainTokenStore nextLaunch(defaults);
            QSignalSpy told(&nextLaunch, &TokenStore::cannotKeepSignIn);
            const StoredTokens tokens = runTask(nextLaunch.loadTokens()).value.value_or(StoredTokens{"x", "x"});
            QVERIFY(!tokens.accessToken);
            QVERIFY(!tokens.refreshToken);
            // Signed out is what the user asked for: nothing to tell.
            QCOMPARE(told.size(), 0);
        }
        if (lockedAtNextLaunch) {
            QVERIFY(TestKeyring::unlock());
            // Still owed; the launch after that finishes it.
            QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 1);
            UserDefaults defaults(defaultsFile);
            KeychainTokenStore launchAfter(defaults);
            QVERIFY(!runTask(launchAfter.loadTokens()).value.value_or(StoredTokens{"x", "x"}).accessToken);
        }
        QCOMPARE(itemCount(KeychainTokenStore::accountAccess), 0);
        QCOMPARE(itemCount(KeychainTokenStore::accountRefresh), 0);
        UserDefaults defaults(defaultsFile);
        QVERIFY(!defaults.contains(KeychainTokenStore::signOutPendingKey));
        // From then on the keyring is the source again.
        KeychainTokenStore later(defaults);
        QVERIFY(runTask(later.saveTokens(QStringLiteral("b"), QStringLiteral("rb"))).finished);
        QCOMPARE(runTask(later.loadTokens()).value.value_or(StoredTokens{}).accessToken, QStringLiteral("b"));
    }

    // A sign-in in the same run, once the keyring is open again, replaces the
    // signed-out session whole: its refresh token does not stay behind next to
    // the new access token.
    void signInAfterARefusedSignOutReplacesItWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        KeychainTokenStore run(defaults);
        QVERIFY(runTask(run.saveTokens(QStringLiteral("a"), QStringLiteral("r"))).finished);
        QVERIFY(TestKeyring::lock());
        QVERIFY(runTask(run.deleteTokens()).finished);
        QVERIFY(TestKeyring::unlock());
        QVERIFY(runTask(run.saveTokens(QStringLiteral("new-access"), std::nullopt)).finished);
        QCOMPARE(itemCount(KeychainTokenStore::accountRefresh), 0);
        QVERIFY(!defaults.contains(KeychainTokenStore::signOutPendingKey));
        const StoredTokens tokens = runTask(run.loadTokens()).value.value_or(StoredTokens{});
        QCOMPARE(tokens.accessToken, QStringLiteral("new-access"));
        QVERIFY(!tokens.refreshToken);
    }
};

BRISVEL_TEST_MAIN(TestKeychainTokenStore)
#include "tst_keychaintokenstore.moc"
