#include "AsyncTest.h"
#include "SignedInFixture.h"
#include "TestKeyring.h"
#include "TestMain.h"

#include "platform/WebAuthenticationSession.h"
#include "services/ErrorAlertManager.h"
#include "services/account/Authenticator.h"
#include "services/account/KeychainTokenStore.h"
#include "services/api/ApiSession.h"
#include "services/api/Endpoint.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QSignalSpy>
#include <QUrlQuery>
#include <qt6keychain/keychain.h>

namespace {

const QString kCode = QStringLiteral("code-from-the-browser-K3y");
const QString kEarlierAccess = QStringLiteral("earlier-session-access");
const QString kEarlierRefresh = QStringLiteral("earlier-session-refresh");

// Which keyring fault this run of the binary meets; ctest runs it once for each
// (tests/CMakeLists.txt): started without a session bus, and with the test
// session's keyring locked.
enum class Fault { NoBus, Locked };

std::optional<Fault> faultOfThisRun()
{
    const QByteArray name = qgetenv("BRISVEL_KEYRING_FAULT");
    if (name == "no-bus")
        return Fault::NoBus;
    if (name == "locked")
        return Fault::Locked;
    return std::nullopt;
}

// Where the test session's gnome-keyring keeps its files: under the data folder
// scripts/test gave it, which this process replaces with its own.
QString &keyringFolder()
{
    static QString folder;
    return folder;
}

// Every file under `root` that holds one of `secrets`, as text or base64.
QStringList filesHolding(const QString &root, const QStringList &secrets)
{
    QStringList found;
    QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        for (const QString &secret : secrets) {
            if (content.contains(secret.toUtf8()) || content.contains(secret.toUtf8().toBase64()))
                found.append(file.fileName());
        }
    }
    return found;
}

} // namespace

// Whole runs of the program's services (the composition root, with the real
// keyring store) over a keyring that cannot keep the sign-in, against the fake
// identity host and web API on loopback. The user hears why once, the session works for the run with the tokens in memory, and
// no token is written anywhere in the clear.
class TestKeyringFaults : public QObject
{
    Q_OBJECT
private:
    Fault fault = Fault::NoBus;
    // The whole program's services over the fakes, with the keyring store.
    std::unique_ptr<SignedInFixture> fixture;
    std::unique_ptr<QSignalSpy> alerts;
    // Every token of the run, to look for on disk.
    QStringList secrets;

    Authenticator &session() { return fixture->services->authenticator(); }
    FakeIdentityHost &identity() { return fixture->identity; }

    // A launch of the program: the composition root made anew over the same
    // keyring, and the stored session restored.
    void launch()
    {
        alerts.reset();
        fixture->services.reset();
        fixture->services = std::make_unique<AppServices>(fixture->browser, fixture->options);
        alerts = std::make_unique<QSignalSpy>(&fixture->services->alerts(), &ErrorAlertManager::currentErrorChanged);
        QVERIFY(runTask(session().restoreSession()).finished);
    }

    std::optional<UserFacingError> currentAlert() const { return fixture->services->alerts().currentError(); }
    void pressOK() { fixture->services->alerts().clearCurrentError(); }

    void signInThroughTheBrowser()
    {
        const qsizetype before = fixture->browser.opened.size();
        session().login();
        QCOMPARE(fixture->browser.opened.size(), before + 1);
        const QUrl page = fixture->browser.opened.last();
        QUrl callback(Authenticator::redirectURI);
        callback.setQuery(QStringLiteral("code=") + kCode + QStringLiteral("&state=")
                          + QUrlQuery(page).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded));
        identity().expectCode(kCode);
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QTRY_VERIFY(session().isAuthenticated());
        QTRY_VERIFY(!session().availableTenants().isEmpty());
        secrets << identity().lastAccessToken() << identity().lastRefreshToken();
    }

    // An API call whose token the web API no longer takes: the session renews it
    // with the refresh token it holds for the run and the call goes through.
    void callWithAnExpiredToken()
    {
        const QString expired = fixture->services->api().accessToken().value_or(QString());
        identity().expireAccessToken(expired);
        const qsizetype refreshesBefore = identity().tokenRequests().size();
        const auto outcome = runTask(
            Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(fixture->services->api()));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, "the call failed");
        QCOMPARE(identity().tokenRequests().size(), refreshesBefore + 1);
        const auto refresh = identity().tokenRequests().constLast();
        QCOMPARE(refresh.value(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
        // The newest refresh token of the run, held in memory only.
        QCOMPARE(refresh.value(QStringLiteral("refresh_token")), secrets.constLast());
        QVERIFY(fixture->services->api().accessToken() != expired);
        QVERIFY(session().isAuthenticated());
        secrets << identity().lastAccessToken() << identity().lastRefreshToken();
    }

    StoredTokens storedNow()
    {
        const StoredTokens unread{QStringLiteral("x"), QStringLiteral("x")};
        return runTask(fixture->services->tokenStore().loadTokens()).value.value_or(unread);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const std::optional<Fault> thisRun = faultOfThisRun();
        if (!thisRun)
            QSKIP("Runs through ctest, which names the keyring fault (BRISVEL_KEYRING_FAULT)");
        fault = *thisRun;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (fault == Fault::NoBus) {
            QVERIFY2(!bus.isConnected(), "this run must start without a session bus");
        } else {
            QVERIFY2(bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                     "no Secret Service on the session bus: run the tests through scripts/test");
            // An earlier sign-in is in the keyring when it gets locked.
            KeychainTokenStore earlier;
            QVERIFY(runTask(earlier.saveTokens(kEarlierAccess, kEarlierRefresh)).finished);
            QVERIFY(TestKeyring::lock());
        }

        fixture = std::make_unique<SignedInFixture>();
        fixture->options.makeTokenStore = [] { return new KeychainTokenStore; };
    }

    void cleanup()
    {
        alerts.reset();
    }

    void cleanupTestCase()
    {
        fixture.reset();
        if (fault != Fault::Locked)
            return;
        if (TestKeyring::isLocked())
            QVERIFY(TestKeyring::unlock());
        KeychainTokenStore keyring;
        QVERIFY(runTask(keyring.deleteTokens()).finished);
    }

    void oneRunTellsOnceAndKeepsTheSessionInMemory()
    {
        // The launch: nothing can be restored, and the user is told why.
        launch();
        QVERIFY(!session().isAuthenticated());
        QVERIFY(!session().isCheckingSession());
        QCOMPARE(alerts->size(), 1);
        const UserFacingError told = currentAlert().value();
        if (fault == Fault::NoBus) {
            QCOMPARE(told.title, QStringLiteral("Sign-In Not Remembered"));
            QCOMPARE(told.message, QStringLiteral("Brisvel can't remember your sign-in on this computer because no "
                                                  "keyring service is running. You'll need to sign in each time you "
                                                  "open Brisvel."));
        } else {
            QCOMPARE(told.title, QStringLiteral("Saved Sign-In Unavailable"));
            QCOMPARE(told.message, QStringLiteral("Brisvel can't use your saved sign-in because your keyring is "
                                                  "locked. Unlock your keyring and open Brisvel again, or sign in "
                                                  "again for now."));
        }
        QCOMPARE(told.context, ErrorContext::Authentication);
        QVERIFY(!told.underlyingError);
        pressOK();

        // Signed in for the run; two renewals of the token later it still works,
        // and the user heard nothing more.
        signInThroughTheBrowser();
        callWithAnExpiredToken();
        callWithAnExpiredToken();
        QCOMPARE(alerts->size(), 2); // shown, then OK
        QVERIFY(!currentAlert());
        QVERIFY(identity().reusedRefreshTokens().isEmpty());

        // No token of the run anywhere on disk, in the clear or as base64:
        // neither in this process's home and temporary files nor in the
        // keyring's own folder.
        QStringList roots{QDir::homePath(), QDir::tempPath()};
        if (!keyringFolder().isEmpty())
            roots << keyringFolder();
        for (const QString &root : roots) {
            const QStringList holding = filesHolding(root, secrets);
            QVERIFY2(holding.isEmpty(), qPrintable(holding.join(QLatin1Char(' '))));
        }

        if (fault == Fault::Locked) {
            // The keyring kept the earlier sign-in untouched: unlocked, the next
            // launch would find it.
            QVERIFY(TestKeyring::unlock());
            QCOMPARE(runTask(TestKeyring::readToken(KeychainTokenStore::accountAccess)).value, kEarlierAccess);
            QCOMPARE(runTask(TestKeyring::readToken(KeychainTokenStore::accountRefresh)).value, kEarlierRefresh);
            QVERIFY(TestKeyring::lock());
        }

        // Signing out forgets the run's tokens.
        session().logout();
        const StoredTokens afterSignOut = storedNow();
        QVERIFY(!afterSignOut.accessToken);
        QVERIFY(!afterSignOut.refreshToken);

        // The next launch: told again, once.
        launch();
        QVERIFY(!session().isAuthenticated());
        QCOMPARE(alerts->size(), 1);
    }

    // Refused for good while held in memory: the session ends as it would with
    // a working keyring, and the refused tokens are gone from the run.
    void refusedRefreshStillEndsTheSession()
    {
        launch();
        pressOK();
        signInThroughTheBrowser();
        QList<Authenticator::SessionEnd> ends;
        connect(&session(), &Authenticator::sessionEnded, this,
                [&ends](Authenticator::SessionEnd how) { ends.append(how); });
        identity().enqueue(FakeResponse::json(400, R"({"error":"invalid_grant"})"));
        identity().expireAccessToken(fixture->services->api().accessToken().value_or(QString()));
        const auto outcome = runTask(
            Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(fixture->services->api()));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        QVERIFY(!session().isAuthenticated());
        QCOMPARE(ends, QList<Authenticator::SessionEnd>{Authenticator::SessionEnd::Expired});
        const StoredTokens left = storedNow();
        QVERIFY(!left.accessToken);
        QVERIFY(!left.refreshToken);
        // No alert for the refusal (the keyring notice came at launch).
        QVERIFY(!currentAlert());
    }

    // Nothing stored and the keyring locked: the launch has nothing to say;
    // the sign-in that cannot be kept is what the user hears about, once.
    void signInThatCannotBeKeptIsTold()
    {
        if (fault != Fault::Locked)
            QSKIP("without a session bus the launch itself already tells");
        QVERIFY(TestKeyring::unlock());
        {
            KeychainTokenStore keyring;
            QVERIFY(runTask(keyring.deleteTokens()).finished);
        }
        QVERIFY(TestKeyring::lock());
        launch();
        QVERIFY(!session().isAuthenticated());
        QCOMPARE(alerts->size(), 0);
        signInThroughTheBrowser();
        callWithAnExpiredToken();
        QCOMPARE(alerts->size(), 1);
        const UserFacingError told = currentAlert().value();
        QCOMPARE(told.title, QStringLiteral("Sign-In Not Remembered"));
        QCOMPARE(told.message, QStringLiteral("Brisvel can't remember your sign-in on this computer because your "
                                              "keyring is locked. You stay signed in until you quit Brisvel."));
        QCOMPARE(TestKeyring::itemCount({{QStringLiteral("server"), KeychainTokenStore::service}}), 0);
    }
};

// Its own home and temporary folder, so that every file this run writes by
// default is under one folder the test can search.
int main(int argc, char *argv[])
{
    if (const QByteArray data = qgetenv("XDG_DATA_HOME"); !data.isEmpty())
        keyringFolder() = QDir(QString::fromLocal8Bit(data)).filePath(QStringLiteral("keyrings"));
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QDir(home.path()).mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", QDir(home.path()).filePath(QStringLiteral("tmp")).toLocal8Bit());
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    TestKeyringFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keyringfaults.moc"
