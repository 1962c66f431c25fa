#include "EndToEndApp.h"
#include "ConsoleCapture.h"
#include "TestMain.h"

#include "root/AppServices.h"
#include "services/account/Authenticator.h"
#include "services/account/AuthorizeAddress.h"
#include "services/account/KeychainTokenStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {
// Generous: a loaded machine starts a second program slowly.
constexpr int kTimeoutMs = 60'000;

// The workspaces the program asked the realtime socket to join, in order.
QStringList joinedWorkspaces(const FakeRealtimeServer &realtime)
{
    QStringList joined;
    for (const QString &text : realtime.receivedTexts()) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(QStringLiteral("method")).toString() == QLatin1String("tenant.join"))
            joined.append(message.value(QStringLiteral("params")).toObject().value(QStringLiteral("id_tenant")).toString());
    }
    return joined;
}
} // namespace

// A newcomer signs in: "Continue" opens the authorize address in the browser,
// the browser's redirect starts the program a second time, which hands the
// callback to the running one and ends; the tokens land in the user's keyring,
// the workspace screen chooses the only workspace the user owns and the
// realtime socket joins it. The next start of
// the program is signed in from the keyring without the browser.
class TestEndToEndSignIn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signInThroughTheBrowserAndStartAgain()
    {
        EndToEndApp app(QStringLiteral("signin"));
        StandInService &service = app.service();
        QVERIFY(app.start());
        QVERIFY(!EndToEndApp::keyringItem(KeychainTokenStore::accountAccess));
        // Which screen was on show when the workspace was chosen: the test
        // chooses none itself.
        ConsoleCapture console;
        QStringList choosingScreens;
        QObject::connect(&app.services().authenticator(), &Authenticator::tenantChanged, &app.services(), [&] {
            if (app.services().authenticator().tenant())
                choosingScreens.append(app.currentScreen() ? app.currentScreen()->metaObject()->className()
                                                           : QStringLiteral("none"));
        });
        QVERIFY(app.signIn());

        // The browser was handed the stand-in's authorize address, for this
        // program, with a PKCE challenge.
        FakeBrowser &browser = app.browser();
        QCOMPARE(browser.opened.size(), 1);
        const QUrl authorize = browser.opened.constFirst();
        QCOMPARE(authorize.adjusted(QUrl::RemoveQuery),
                 QUrl(service.baseUrl().toString() + QStringLiteral("/oauth/authorize")));
        const QUrlQuery query(authorize);
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), StandInService::kClientId);
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 AuthorizeAddress::redirectURI);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(!query.queryItemValue(QStringLiteral("code_challenge")).isEmpty());

        // The redirect went to a second start of the real program, which handed
        // the callback over and ended without becoming a second instance.
        QCOMPARE(browser.redirects.size(), 1);
        QCOMPARE(browser.redirects.constFirst().adjusted(QUrl::RemoveQuery), QUrl(AuthorizeAddress::redirectURI));
        QTRY_COMPARE_WITH_TIMEOUT(browser.programExitCodes, QList<int>{0}, kTimeoutMs);

        // The tokens the identity host issued are in the user's keyring, as
        // another program reads them over the Secret Service.
        Authenticator &session = app.services().authenticator();
        const QString accessToken = service.identity().lastAccessToken();
        const QString refreshToken = service.identity().lastRefreshToken();
        QVERIFY(!accessToken.isEmpty() && !refreshToken.isEmpty());
        QCOMPARE(session.token(), std::optional<QString>(accessToken));
        QTRY_COMPARE_WITH_TIMEOUT(EndToEndApp::keyringItem(KeychainTokenStore::accountAccess),
                                  std::optional<QString>(accessToken), kTimeoutMs);
        QCOMPARE(EndToEndApp::keyringItem(KeychainTokenStore::accountRefresh), std::optional<QString>(refreshToken));

        // The user owns one workspace and is a guest in another, which cannot
        // be used yet: the workspace screen chose the owned one by itself and
        // passed on to its galleries; the realtime socket joins it.
        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));
        QCOMPARE(choosingScreens, QStringList{QStringLiteral("WorkspaceSelectionView")});
        QCOMPARE(console.linesStartingWith(QStringLiteral("🏢 Only 1 non-shared tenant available, auto-selecting: ")),
                 QStringList{QStringLiteral("🏢 Only 1 non-shared tenant available, auto-selecting: ")
                             + app.services().authenticator().tenant()->name});
        QTRY_COMPARE_WITH_TIMEOUT(joinedWorkspaces(service.realtime()), QStringList{StandInService::kOwnedWorkspaceId},
                                  kTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("signed-in")));

        // The next start: signed in from the keyring with the workspace
        // restored; the browser is not asked again and no token is requested.
        service.identity().clearRequests();
        QVERIFY(app.restart());
        QTRY_VERIFY_WITH_TIMEOUT(app.services().authenticator().isAuthenticated(), kTimeoutMs);
        Authenticator &restored = app.services().authenticator();
        QTRY_VERIFY_WITH_TIMEOUT(restored.tenant().has_value(), kTimeoutMs);
        QCOMPARE(restored.tenant()->id, StandInService::kOwnedWorkspaceId);
        QCOMPARE(restored.token(), std::optional<QString>(accessToken));
        QTRY_VERIFY_WITH_TIMEOUT(app.router(), kTimeoutMs);
        QCOMPARE(browser.opened.size(), 1);
        QVERIFY(service.identity().tokenRequests().isEmpty());
        QVERIFY(app.screenshot(QStringLiteral("second-start")));
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndSignIn)
#include "tst_e2e_signin.moc"
