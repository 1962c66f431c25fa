#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "FakeAuthorizePage.h"
#include "FakeBrowser.h"
#include "FakeIdentityHost.h"
#include "FakeRealtimeServer.h"
#include "FakeService.h"
#include "RecordingUrlOpener.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "platform/SingleInstance.h"
#include "platform/UserDefaults.h"
#include "platform/WebAuthenticationSession.h"
#include "services/AnalyticsManager.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/WebSocketManager.h"
#include "services/account/Authenticator.h"
#include "services/account/KeychainTokenStore.h"
#include "services/account/Pkce.h"
#include "services/account/SessionWiring.h"
#include "services/api/Endpoint.h"
#include "services/api/EnvironmentManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QUrlQuery>

namespace {

const QByteArray kProfile =
    R"({"user":{"id":"user-7","first_name":"Grace","last_name":"Hopper","email":"grace@example.com"}})";
const QByteArray kTenants = R"({"tenants":[{"id":"a","name":"Alpha","path":"alpha"}],"shared_tenants":[]})";
const QString kReportPath = QStringLiteral("/crash/events");
const QString kCode = QStringLiteral("code-from-the-browser-7Hq");

} // namespace

// The browser sign-in end to end: the fake identity host's authorize page and
// token endpoint, the fake web API, the real keyring, and the callback brought
// back by a second start of the real program over the single-instance socket.
class TestBrowserSignIn : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    FakeService *service = nullptr;
    FakeIdentityHost *identity = nullptr;
    std::unique_ptr<FakeAuthorizePage> authorizePage;
    FakeRealtimeServer *realtime = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> runtime;
    SingleInstance *instance = nullptr;

    std::unique_ptr<QTemporaryDir> defaultsDir;
    UserDefaults *defaults = nullptr;
    KeychainTokenStore *store = nullptr;
    WebSocketManager *socket = nullptr;
    std::unique_ptr<TestApiSession> session;
    ApiSession *api = nullptr;
    Authenticator *authenticator = nullptr;
    FakeBrowser *browser = nullptr;

    StoredTokens storedTokens()
    {
        auto outcome = runTask(store->loadTokens());
        return outcome.value.value_or(StoredTokens{});
    }

    QList<QJsonObject> bodies(const QByteArray &method, const QString &path)
    {
        QList<QJsonObject> result;
        for (const RecordedRequest &request : service->requests(method, path))
            result.append(QJsonDocument::fromJson(request.body).object());
        return result;
    }

    // The crash reports sent since the test began.
    QList<QJsonObject> reports() { return bodies("POST", kReportPath); }

    static QJsonObject contextOf(const QJsonObject &report)
    {
        return report.value(QStringLiteral("contexts")).toObject().value(QStringLiteral("error_context")).toObject();
    }

    // The sign-in's own reports (the alert manager may report the same failure too).
    QList<QJsonObject> authReports()
    {
        QList<QJsonObject> result;
        for (const QJsonObject &report : reports()) {
            if (report.value(QStringLiteral("tags")).toObject().value(QStringLiteral("operation")).toString()
                == QLatin1String("auth"))
                result.append(report);
        }
        return result;
    }

    // Starts a sign-in and waits until the browser was asked to open the page.
    QUrl startLogin()
    {
        const qsizetype before = browser->opened.size();
        authenticator->login();
        if (browser->opened.size() <= before)
            return {};
        return browser->opened.last();
    }

    // The callback address the identity host would send back for `page`: the
    // given query and the page's "state".
    static QUrl callbackFor(const QUrl &page, const QString &query)
    {
        QUrl callback(Authenticator::redirectURI);
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"), QUrl::FullyEncoded);
        callback.setQuery(query.isEmpty() ? QStringLiteral("state=") + state
                                          : query + QStringLiteral("&state=") + state);
        return callback;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A session runtime folder of this test alone for the instance socket.
        runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());

        service = new FakeService(this);
        identity = new FakeIdentityHost(*service, this);
        authorizePage = std::make_unique<FakeAuthorizePage>(*service);
        realtime = new FakeRealtimeServer(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        config->set(QStringLiteral("production.realtimeUrl"), realtime->url().toString());
        services.environment.setCurrent(AppEnvironment::Production);

        const auto api = [this](const QByteArray &body) {
            return [this, body](const RecordedRequest &request) {
                const QByteArray header = request.header("Authorization");
                const bool ok = header.startsWith("Bearer ")
                             && identity->isValidAccessToken(QString::fromUtf8(header.mid(7)));
                return ok ? FakeResponse::json(200, body) : FakeResponse::json(401, "{}");
            };
        };
        service->route("GET", QStringLiteral("/api/v1/profile"), api(kProfile));
        service->route("GET", QStringLiteral("/api/v1/tenants"), api(kTenants));
        const auto ok = [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); };
        service->route("POST", kReportPath, ok);
        service->route("POST", QStringLiteral("/v1/i"), ok);
        service->route("POST", QStringLiteral("/v1/t"), ok);

        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.reportUncaughtExceptions = false;
        services.crashReporter.start(options);
        services.analytics.initialize();

        // As the program's entry wires it: callbacks from the socket go to the
        // pending browser session.
        instance = new SingleInstance(QUrl(Authenticator::redirectURI), this);
        QVERIFY(instance->listen());
        connect(instance, &SingleInstance::callbackReceived, this,
                [](const QUrl &url) { WebAuthenticationSession::deliverCallback(url); });
    }

    void init()
    {
        service->clearRequests();
        identity->clearRequests();
        identity->revokeAll();
        identity->expectCode(kCode);
        authorizePage->answerWithCode(kCode);
        session = std::make_unique<TestApiSession>(services.environment);
        api = &session->session();
        services.alerts.clearCurrentError();

        defaultsDir = std::make_unique<QTemporaryDir>();
        defaults = new UserDefaults(defaultsDir->filePath(QStringLiteral("defaults.json")), this);
        store = new KeychainTokenStore(this);
        QVERIFY(runTask(store->deleteTokens()).finished);
        socket = new WebSocketManager(services.environment, *api, this);
        browser = new FakeBrowser(this);
        authenticator = new Authenticator(*api, *store, *defaults, services.environment, services.reporting,
                                          services.alerts, *browser, this);
        SessionWiring::connect(*authenticator, *api, services.analytics, services.reporting,
                               *socket);
    }

    void cleanup()
    {
        // What the test's session reported reaches the pipeline now, before the
        // next test forgets the requests so far: none may count in the next one.
        QTRY_COMPARE_WITH_TIMEOUT(services.analytics.deliveriesUnderWay(), 0, kLongWaitMs);
        delete authenticator;
        delete browser;
        delete socket;
        runTask(store->deleteTokens());
        delete store;
        delete defaults;
        api = nullptr;
        session.reset();
    }

    void fullSignInThroughASecondStart()
    {
        ConsoleCapture console;
        const QUrl page = startLogin();
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authenticating);
        QVERIFY(!authenticator->isCheckingSession());
        QCOMPARE(page.path(), QStringLiteral("/oauth/authorize"));
        QVERIFY(console.contains(QStringLiteral("🔗 Opening authorization URL: ") + page.toString(QUrl::FullyEncoded)));
        QVERIFY(console.contains(QStringLiteral("✅ Authentication session started successfully")));

        // The browser follows the page to the program's scheme; a second start of
        // the program hands the address over and ends.
        QTRY_VERIFY_WITH_TIMEOUT(authenticator->isAuthenticated(), kLongWaitMs);
        QCOMPARE(browser->redirects.size(), 1);
        QTRY_COMPARE(browser->programExitCodes, QList<int>{0});
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authorized);
        QCOMPARE(authenticator->state().profile->email, QStringLiteral("grace@example.com"));
        // The completion goes on to load the workspaces with the new token.
        QTRY_COMPARE(authenticator->availableTenants().size(), 1);
        QCOMPARE(service->requests("GET", QStringLiteral("/api/v1/tenants")).size(), 1);

        // The exchange carried the code and the verifier behind the challenge.
        const auto exchanges = identity->tokenRequests();
        QCOMPARE(exchanges.size(), 1);
        QCOMPARE(exchanges[0].value(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
        QCOMPARE(exchanges[0].value(QStringLiteral("code")), kCode);
        QCOMPARE(exchanges[0].value(QStringLiteral("redirect_uri")), Authenticator::redirectURI);
        const QString verifier = exchanges[0].value(QStringLiteral("code_verifier"));
        QCOMPARE(Pkce::generateCodeChallenge(verifier),
                 QUrlQuery(page).queryItemValue(QStringLiteral("code_challenge")));
        // Used once: the same callback again is taken by nobody and exchanged no more.
        QVERIFY(!WebAuthenticationSession::deliverCallback(callbackFor(page, QStringLiteral("code=") + kCode)));
        QTest::qWait(50);
        QCOMPARE(identity->tokenRequests().size(), 1);

        // Tokens in the keyring and in use.
        const StoredTokens tokens = storedTokens();
        QCOMPARE(tokens.accessToken, identity->lastAccessToken());
        QCOMPARE(tokens.refreshToken, identity->lastRefreshToken());
        QCOMPARE(api->accessToken(), tokens.accessToken);
        QCOMPARE(authenticator->token(), tokens.accessToken);

        // "login" tracked after the completion, for the signed-in user.
        QTRY_VERIFY(!bodies("POST", QStringLiteral("/v1/t")).isEmpty());
        const QJsonObject login = bodies("POST", QStringLiteral("/v1/t")).last();
        QCOMPARE(login.value(QStringLiteral("event")).toString(), QStringLiteral("login"));
        QCOMPARE(login.value(QStringLiteral("properties")).toObject().value(QStringLiteral("method")).toString(),
                 QStringLiteral("oauth"));
        QCOMPARE(login.value(QStringLiteral("userId")).toString(), QStringLiteral("user-7"));

        QTRY_VERIFY(console.contains(QStringLiteral("✅ OAuth login complete!")));
        QVERIFY(console.contains(QStringLiteral("✅ JWT token obtained")));
        // The authorization code never reaches the output.
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(kCode), qPrintable(line));
        QVERIFY(!services.alerts.currentError());
    }

    void callbackWithoutCode_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("pending");
        QTest::newRow("error only") << "error=access_denied&error_description=denied" << true;
        QTest::newRow("empty code") << "code=" << true;
        QTest::newRow("code without value") << "code" << true;
        QTest::newRow("no query") << "" << true;
        // A code with no sign-in of ours behind it: nobody takes it.
        QTest::newRow("no sign-in pending") << "code=" + kCode << false;
    }

    void callbackWithoutCode()
    {
        QFETCH(QString, query);
        QFETCH(bool, pending);
        browser->recordOnly = true;
        ConsoleCapture console;
        QUrl callback(Authenticator::redirectURI);
        if (!query.isEmpty())
            callback.setQuery(query);
        if (pending) {
            const QUrl page = startLogin();
            QVERIFY(page.isValid());
            callback = callbackFor(page, query);
            QVERIFY(WebAuthenticationSession::deliverCallback(callback));
            QTRY_VERIFY(console.contains(QStringLiteral("Invalid redirect URL or missing verifier")));
        } else {
            // No sign-in is waiting for it: nobody takes it.
            QVERIFY(!WebAuthenticationSession::deliverCallback(callback));
            QTest::qWait(50);
        }
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(identity->tokenRequests().isEmpty());
        QVERIFY(!services.alerts.currentError());
        if (!pending) {
            // Not taken, so there is nothing to report either.
            QVERIFY(authReports().isEmpty());
            return;
        }

        // Reported as 1003 with the callback and whether a verifier was there;
        // the code itself never goes into the report.
        QTRY_COMPARE(authReports().size(), 1);
        const QJsonObject report = authReports().last();
        const QJsonObject context = contextOf(report);
        QCOMPARE(context.value(QStringLiteral("has_verifier")).toBool(), pending);
        QCOMPARE(context.value(QStringLiteral("auth_method")).toString(), QStringLiteral("oauth"));
        const QString reported = context.value(QStringLiteral("redirect_url")).toString();
        QVERIFY2(reported.startsWith(Authenticator::redirectURI), qPrintable(reported));
        if (query.startsWith(QLatin1String("error")))
            QCOMPARE(reported, callback.toString(QUrl::FullyEncoded));
        const QByteArray body = QJsonDocument(report).toJson();
        QVERIFY(body.contains("1003"));
        QVERIFY(!body.contains(kCode.toUtf8()));
        QCOMPARE(report.value(QStringLiteral("tags")).toObject().value(QStringLiteral("auth_method")).toString(),
                 QStringLiteral("oauth"));
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(kCode), qPrintable(line));
    }

    void twoCodesUseTheFirst()
    {
        browser->recordOnly = true;
        const QUrl page = startLogin();
        QVERIFY(page.isValid());
        const QUrl callback = callbackFor(page, QStringLiteral("code=") + kCode + QStringLiteral("&code=second"));
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QTRY_VERIFY(authenticator->isAuthenticated());
        QCOMPARE(identity->tokenRequests().value(0).value(QStringLiteral("code")), kCode);
    }

    void callbackWithoutPendingSignInIsIgnored()
    {
        // Straight through the socket, as any local process could send it.
        QUrl callback(Authenticator::redirectURI);
        callback.setQuery(QStringLiteral("code=") + kCode);
        QVERIFY(!WebAuthenticationSession::deliverCallback(callback));
        browser->recordOnly = true;
        const QUrl page = startLogin();
        QVERIFY(page.isValid());
        // Without the sign-in's state, or with another, it is not taken either.
        QVERIFY(!WebAuthenticationSession::deliverCallback(callback));
        QUrl forged = callback;
        forged.setQuery(QStringLiteral("code=") + kCode + QStringLiteral("&state=guessed"));
        QVERIFY(!WebAuthenticationSession::deliverCallback(forged));
        callback = callbackFor(page, QStringLiteral("code=") + kCode);
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QTRY_VERIFY(authenticator->isAuthenticated());
        // A second delivery of the same address finds no sign-in waiting.
        QVERIFY(!WebAuthenticationSession::deliverCallback(callback));
        QTest::qWait(50);
        QCOMPARE(identity->tokenRequests().size(), 1);
    }

    void refusedExchangeShowsTheAlert()
    {
        // The keyring holds an earlier session's tokens; a failed sign-in leaves them.
        QVERIFY(runTask(store->saveTokens(QStringLiteral("earlier-access"), QStringLiteral("earlier-refresh"))).finished);
        identity->enqueue(FakeResponse::json(400, R"({"error":"invalid_grant"})"));
        ConsoleCapture console;
        QVERIFY(startLogin().isValid());
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("✅ Authentication session started successfully"))
                                     && services.alerts.currentError(), 20'000);
        const auto alert = *services.alerts.currentError();
        QCOMPARE(alert.title, QStringLiteral("Authentication Failed"));
        QCOMPARE(alert.message, QStringLiteral("Failed to complete authentication. Please try again."));
        QCOMPARE(alert.context, ErrorContext::Authentication);
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!console.linesStartingWith(QStringLiteral("❌ Token exchange failed: ")).isEmpty());

        const StoredTokens tokens = storedTokens();
        QCOMPARE(tokens.accessToken, QStringLiteral("earlier-access"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("earlier-refresh"));
        QVERIFY(!api->accessToken());
        QVERIFY(bodies("POST", QStringLiteral("/v1/t")).isEmpty());
        QTRY_VERIFY(!authReports().isEmpty());
        QCOMPARE(contextOf(authReports().last()).value(QStringLiteral("has_code")).toBool(), true);
        QCOMPARE(contextOf(authReports().last()).value(QStringLiteral("has_verifier")).toBool(), true);
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(kCode), qPrintable(line));
    }

    // "Continue" pressed twice, both browser tabs finished, in either order:
    // the older tab's callback is never exchanged with the newer sign-in's
    // verifier and does not end it; the newer tab signs the user in.
    void twoSignInsFinishedInEitherOrder_data()
    {
        QTest::addColumn<bool>("olderFirst");
        QTest::newRow("older tab first") << true;
        QTest::newRow("newer tab first") << false;
    }

    void twoSignInsFinishedInEitherOrder()
    {
        QFETCH(bool, olderFirst);
        browser->recordOnly = true;
        const QUrl older = startLogin();
        const QUrl newer = startLogin();
        QVERIFY(older.isValid() && newer.isValid());
        QVERIFY(QUrlQuery(older).queryItemValue(QStringLiteral("state"))
                != QUrlQuery(newer).queryItemValue(QStringLiteral("state")));
        identity->expectCode(QStringLiteral("older-code"));
        const QUrl olderCallback = callbackFor(older, QStringLiteral("code=older-code"));
        const QUrl newerCallback = callbackFor(newer, QStringLiteral("code=") + kCode);

        if (olderFirst) {
            QVERIFY(!WebAuthenticationSession::deliverCallback(olderCallback));
            QTest::qWait(50);
            QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authenticating);
            QVERIFY(identity->tokenRequests().isEmpty());
            QVERIFY(!services.alerts.currentError());
        }
        QVERIFY(WebAuthenticationSession::deliverCallback(newerCallback));
        QTRY_VERIFY(authenticator->isAuthenticated());
        if (!olderFirst) {
            QVERIFY(!WebAuthenticationSession::deliverCallback(olderCallback));
            QTest::qWait(50);
            QVERIFY(authenticator->isAuthenticated());
        }
        QCOMPARE(identity->tokenRequests().size(), 1);
        const auto exchange = identity->tokenRequests().constFirst();
        QCOMPARE(exchange.value(QStringLiteral("code")), kCode);
        QCOMPARE(Pkce::generateCodeChallenge(exchange.value(QStringLiteral("code_verifier"))),
                 QUrlQuery(newer).queryItemValue(QStringLiteral("code_challenge")));
        QVERIFY(!services.alerts.currentError());
    }

    void newSignInCancelsTheEarlierOne()
    {
        browser->recordOnly = true;
        ConsoleCapture console;
        QVERIFY(startLogin().isValid());
        const QUrl second = startLogin();
        QVERIFY(second.isValid());
        // The first ends as cancelled: its lines, no report, and the newer one keeps the state.
        QVERIFY(console.contains(QStringLiteral("❌ Error code: 1")));
        QTest::qWait(20);
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authenticating);
        QVERIFY(reports().isEmpty());

        const QUrl callback = callbackFor(second, QStringLiteral("code=") + kCode);
        QVERIFY(WebAuthenticationSession::deliverCallback(callback));
        QTRY_VERIFY(authenticator->isAuthenticated());
        QCOMPARE(Pkce::generateCodeChallenge(identity->tokenRequests().value(0).value(QStringLiteral("code_verifier"))),
                 QUrlQuery(second).queryItemValue(QStringLiteral("code_challenge")));
    }

    void cancelledSignInResetsWithoutAlertOrReport()
    {
        browser->recordOnly = true;
        ConsoleCapture console;
        QVERIFY(startLogin().isValid());
        // Another browser sign-in started elsewhere ends this one as cancelled.
        RecordingUrlOpener elsewhere;
        WebAuthenticationSession other(elsewhere, QUrl(QStringLiteral("https://example.test/authorize")),
                                       QUrl(Authenticator::redirectURI), QStringLiteral("other"),
                                       [](std::optional<QUrl>, std::optional<GenericError>) {});
        QVERIFY(other.start());
        QTRY_COMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(console.contains(QStringLiteral("❌ Error domain: ") + WebAuthenticationSession::errorDomain));
        QTest::qWait(50);
        QVERIFY(reports().isEmpty());
        QVERIFY(!services.alerts.currentError());
    }

    void browserThatCannotOpenLeavesTheAddressToOpenByHand()
    {
        browser->available = false; // the desktop has no browser to open it in
        ConsoleCapture console;
        QSignalSpy addressChanged(authenticator, &Authenticator::signInAddressToOpenByHandChanged);
        authenticator->login();
        QVERIFY(console.contains(QStringLiteral("❌ Failed to start authentication session")));
        // The sign-in waits for the page the user opens by hand.
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authenticating);
        const std::optional<QUrl> address = authenticator->signInAddressToOpenByHand();
        QVERIFY(address);
        QCOMPARE(address->path(), QStringLiteral("/oauth/authorize"));
        const QString challenge = QUrlQuery(*address).queryItemValue(QStringLiteral("code_challenge"));
        QVERIFY(!challenge.isEmpty());
        QCOMPARE(addressChanged.size(), 1);

        // The user pastes it into a browser; its redirect reaches the program
        // through a second start as usual.
        browser->available = true;
        browser->open(*address);
        QTRY_VERIFY_WITH_TIMEOUT(authenticator->isAuthenticated(), kLongWaitMs);
        QTRY_COMPARE(browser->programExitCodes, QList<int>{0});
        // The exchange carried the verifier behind the challenge of that address.
        QCOMPARE(Pkce::generateCodeChallenge(identity->tokenRequests().value(0).value(QStringLiteral("code_verifier"))),
                 challenge);
        QVERIFY(!authenticator->signInAddressToOpenByHand());
        QCOMPARE(addressChanged.size(), 2);
        QVERIFY(!services.alerts.currentError());
    }

    void newSignInForgetsTheAddressToOpenByHand()
    {
        browser->available = false;
        authenticator->login();
        QVERIFY(authenticator->signInAddressToOpenByHand());
        browser->available = true;
        browser->recordOnly = true;
        QVERIFY(startLogin().isValid());
        QVERIFY(!authenticator->signInAddressToOpenByHand());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authenticating);
    }
};

BRISVEL_TEST_MAIN(TestBrowserSignIn)
#include "tst_browsersignin.moc"
