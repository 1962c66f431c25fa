/*
 * Tests Authenticator, wired by SessionWiring to an ApiSession, a WebSocketManager, analytics and
 * error reporting, against fakes on loopback: a FakeService for the web API, crash reports and
 * analytics, a FakeIdentityHost on that same service for tokens, and a FakeRealtimeServer for the
 * socket. initTestCase creates the fakes and routes once for the whole process. init resets their
 * switches and builds a fresh API session, defaults, token store, socket and authenticator. It
 * then drops a numbered breadcrumb mark that breadcrumbs() uses to read back only this test's auth
 * crumbs from a probe crash report. cleanup waits for analytics deliveries, then deletes in
 * dependency order.
 */
#include "AsyncTest.h"
#include "Compressed.h"
#include "ConsoleCapture.h"
#include "FakeIdentityHost.h"
#include "FakeRealtimeServer.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "RecordingUrlOpener.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/CrashReporter.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/WebSocketManager.h"
#include "services/account/AuthenticationError.h"
#include "services/account/Authenticator.h"
#include "services/account/SessionWiring.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <vector>

namespace {

const QByteArray kProfile =
    R"({"user":{"id":"user-1","first_name":"Ada","last_name":"Lovelace","email":"ada@example.com"}})";
const QByteArray kTenants = R"({"tenants":[{"id":"a","name":"Alpha","path":"alpha"},{"id":"b","name":"Beta","path":"beta"}],)"
                            R"("shared_tenants":[{"id":"c","name":"Gamma","path":"gamma"}]})";
const QString kReportPath = QStringLiteral("/crash/events");

} // namespace

// The session against the fake web API, identity host, realtime host, analytics
// pipeline and crash-report intake, all on loopback. Tokens live in memory.
class TestAuthenticator : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // One set of fakes for the whole process: analytics keeps its address once set.
    FakeService *service = nullptr;
    // Serves token requests on the same FakeService and knows which tokens it issued, so those
    // pass authorised() without being listed in validTokens.
    FakeIdentityHost *identity = nullptr;
    FakeRealtimeServer *realtime = nullptr;
    // Configuration whose hosts point at the fake service; tests repoint production.identityUrl
    // and set it back before their checks.
    std::unique_ptr<TestConfig> config;

    // Each init gives the defaults a fresh temporary folder, so no saved workspace leaks between
    // tests.
    std::unique_ptr<QTemporaryDir> defaultsDir;
    UserDefaults *defaults = nullptr;
    InMemoryTokenStore *store = nullptr;
    WebSocketManager *socket = nullptr;
    std::unique_ptr<TestApiSession> session;
    ApiSession *api = nullptr;
    RecordingUrlOpener browser;
    Authenticator *authenticator = nullptr;

    // Access tokens the fake API accepts besides those the identity host issued.
    QSet<QString> validTokens;
    // Makes the profile route drop the connection instead of answering.
    bool dropProfileRequests = false;
    // While set, the profile route parks its reply and computed answer in heldProfile for the test
    // to send later.
    bool holdProfile = false;
    std::pair<std::shared_ptr<PendingReply>, FakeResponse> heldProfile;
    // Raised by each init and written as a test-mark breadcrumb, so breadcrumbs() can skip
    // everything before this test.
    int breadcrumbMark = 0;

    // Authorised only with a Bearer header whose token, after the 7-character prefix, is in
    // validTokens or was issued by the identity host. Clearing validTokens therefore refuses a
    // stored token while renewed ones still pass.
    bool authorised(const RecordedRequest &request) const
    {
        const QByteArray header = request.header("Authorization");
        if (!header.startsWith("Bearer "))
            return false;
        const QString token = QString::fromUtf8(header.mid(7));
        return validTokens.contains(token) || identity->isValidAccessToken(token);
    }

    // The breadcrumbs added since the test began, read from a probe report.
    QJsonArray breadcrumbs()
    {
        // Sends a probe error, waits for a new report to reach the intake and reads the
        // breadcrumbs it carries. Each time this test's mark is found the collection restarts, so
        // only auth crumbs after its last occurrence are returned. If no report arrives within
        // kLongWaitMs the result is empty.
        const qsizetype before = service->requests("POST", kReportPath).size();
        services.reporting.captureError(GenericError(QStringLiteral("probe"), 1, QStringLiteral("probe")));
        if (!QTest::qWaitFor([&] { return service->requests("POST", kReportPath).size() > before; }, kLongWaitMs))
            return {};
        const QJsonObject report = QJsonDocument::fromJson(service->requests("POST", kReportPath).last().body).object();
        const QJsonArray all = report.value(QStringLiteral("breadcrumbs")).toArray();
        QJsonArray since;
        bool marked = false;
        for (const QJsonValue &crumb : all) {
            if (crumb[QStringLiteral("message")].toString() == QStringLiteral("test mark %1").arg(breadcrumbMark)) {
                marked = true;
                since = {};
                continue;
            }
            if (marked && crumb[QStringLiteral("category")].toString() == QStringLiteral("auth"))
                since.append(crumb);
        }
        return since;
    }

    QJsonObject breadcrumb(const QString &message)
    {
        // Returns the first auth crumb with this message since the mark, or an empty object; every
        // call sends a fresh probe report.
        for (const QJsonValue &crumb : breadcrumbs()) {
            if (crumb[QStringLiteral("message")].toString() == message)
                return crumb.toObject();
        }
        return {};
    }

    QList<QJsonObject> analytics(const QString &path)
    {
        // Parses the body of each POST recorded on the path as a JSON object, in the order
        // recorded.
        QList<QJsonObject> bodies;
        for (const RecordedRequest &request : service->requests("POST", path))
            bodies.append(QJsonDocument::fromJson(request.body).object());
        return bodies;
    }

    void storeTokens(const std::optional<QString> &access, const std::optional<QString> &refresh)
    {
        // Writes straight into the in-memory store, bypassing the authenticator, as if the tokens
        // were saved by an earlier run.
        store->tokens = {access, refresh};
    }

    // A signed-in session with a valid token, a refresh token and no workspace.
    void signIn()
    {
        // session-token is accepted through validTokens, and the refresh token comes from the
        // identity host so a later refresh can succeed; restore then signs in without any token
        // request.
        validTokens.insert(QStringLiteral("session-token"));
        storeTokens(QStringLiteral("session-token"), identity->issueRefreshToken());
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        QVERIFY(authenticator->isAuthenticated());
    }

    // Token requests the identity host received; init clears them, so this counts per test.
    int tokenRequestCount() const { return int(identity->tokenRequests().size()); }

    static FakeResponse refusal(const QString &fault)
    {
        // "[coding] [large] what": what the identity host says, padded past
        // what a token answer may be when large, compressed as coding says.
        QStringList words = fault.split(QLatin1Char(' '));
        // A leading coding word is taken off first, then a large marker. For example "gzip large
        // invalid_grant" leaves coding gzip, large true and what invalid_grant: a 400 JSON refusal
        // whose error_description is 70 KiB of spaces, gzip-compressed and labelled with a gzip
        // Content-Encoding.
        QByteArray coding;
        if (QStringList{"gzip", "gzip2", "deflate", "br"}.contains(words.first()))
            coding = words.takeFirst().toLatin1();
        const bool large = words.first() == QLatin1String("large");
        if (large)
            words.removeFirst();
        const QString what = words.join(QLatin1Char(' '));
        const QByteArray padding = large ? QByteArray(70 * 1024, ' ') : QByteArray();
        // invalid_grant gives a 400 JSON refusal and "400 page" a 400 HTML page. Anything else is
        // a JSON answer whose status is the first three characters, so "br 400" is a 400 and
        // "large 503" a 503 with the padding inside its braces.
        FakeResponse response
            = what == QLatin1String("invalid_grant")
                  ? FakeResponse::json(400, "{\"error\":\"invalid_grant\",\"error_description\":\"" + padding + "\"}")
              : what == QLatin1String("400 page") ? FakeResponse::text(400, "<html>Bad Request</html>" + padding)
                                                  : FakeResponse::json(what.left(3).toInt(), "{" + padding + "}");
        if (coding.isEmpty())
            return response;
        const QByteArray body = response.body;
        // gzip2 compresses the first 10 bytes and the rest as two gzip members joined back to
        // back, yet labels them plain gzip; br replaces the body with a fixed short byte string
        // instead of compressing it.
        response.body = coding == "gzip"      ? Compressed::gzip(body)
                        : coding == "gzip2"   ? Compressed::gzip(body.left(10)) + Compressed::gzip(body.mid(10))
                        : coding == "deflate" ? Compressed::zlibDeflate(body)
                                              : QByteArray("\x1b\x0c\x00\xf8\xa5\x00");
        response.headers.append(qMakePair(QByteArray("Content-Encoding"), coding == "gzip2" ? QByteArray("gzip") : coding));
        return response;
    }

private Q_SLOTS:
    // Runs once: the fakes are parented to the test object and outlive every test, and the routes
    // read the per-test switches through this.
    void initTestCase()
    {
        service = new FakeService(this);
        identity = new FakeIdentityHost(*service, this);
        realtime = new FakeRealtimeServer(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        config->set(QStringLiteral("production.realtimeUrl"), realtime->url().toString());
        services.environment.setCurrent(AppEnvironment::Production);

        // Builds a handler that answers with the body for an authorised request and with 401
        // otherwise, or drops the connection while dropProfileRequests is set.
        const auto api = [this](const QByteArray &body) {
            return [this, body](const RecordedRequest &request) {
                if (dropProfileRequests)
                    return FakeResponse::drop();
                return authorised(request) ? FakeResponse::json(200, body) : FakeResponse::json(401, "{}");
            };
        };
        // The profile route is deferred so that, while holdProfile is set, the reply and its
        // answer can be parked in heldProfile.
        service->routeDeferred("GET", QStringLiteral("/api/v1/profile"),
                               [this, answer = api(kProfile)](const RecordedRequest &request,
                                                              std::shared_ptr<PendingReply> reply) {
                                   if (holdProfile)
                                       heldProfile = {reply, answer(request)};
                                   else
                                       reply->send(answer(request));
                               });
        service->route("GET", QStringLiteral("/api/v1/tenants"), [this](const RecordedRequest &request) {
            return authorised(request) ? FakeResponse::json(200, kTenants) : FakeResponse::json(401, "{}");
        });
        // The crash intake and both analytics paths answer 200 with an empty object, so deliveries
        // finish and stay recorded for inspection.
        const auto ok = [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); };
        service->route("POST", kReportPath, ok);
        service->route("POST", QStringLiteral("/v1/i"), ok);
        service->route("POST", QStringLiteral("/v1/t"), ok);

        // The reporter is started once, without reporting uncaught exceptions, so every test's
        // probe reports reach the intake.
        CrashReporter::Options options = CrashReporter::Options::forThisBuild();
        options.reportUncaughtExceptions = false;
        services.crashReporter.start(options);
        services.analytics.initialize();
    }

    void init()
    {
        // The fakes outlive each test, so their records and switches go back to defaults here:
        // every token issued before is revoked, refresh tokens rotate, and nothing is held,
        // dropped or revoked on reuse.
        service->clearRequests();
        identity->clearRequests();
        identity->revokeAll();
        identity->rotateRefreshTokens = true;
        identity->setHolding(false);
        identity->dropConnections = false;
        identity->revokeOnReuse = false;
        validTokens.clear();
        dropProfileRequests = false;
        holdProfile = false;
        heldProfile = {};
        // A new API session for each test, so no token or workspace is carried over.
        session = std::make_unique<TestApiSession>(services.environment);
        api = &session->session();
        services.analytics.reset();

        defaultsDir = std::make_unique<QTemporaryDir>();
        defaults = new UserDefaults(defaultsDir->filePath(QStringLiteral("defaults.json")), this);
        store = new InMemoryTokenStore(this);
        socket = new WebSocketManager(services.environment, *api, this);
        // The authenticator is built over this test's API session, store and defaults and is wired
        // before any test body runs, so restores and refreshes reach the socket, analytics and
        // reporting.
        authenticator = new Authenticator(*api, *store, *defaults, services.environment, services.reporting,
                                          services.alerts, browser, this);
        SessionWiring::connect(*authenticator, *api, services.analytics, services.reporting,
                               *socket);

        // The mark goes through reporting itself, so it sits in the same breadcrumb trail the
        // probe report carries.
        ++breadcrumbMark;
        services.reporting.addBreadcrumb(QStringLiteral("test mark %1").arg(breadcrumbMark),
                                                      QStringLiteral("test"), BreadcrumbLevel::Info);
    }

    void cleanup()
    {
        // What the test's session reported reaches the pipeline now, before the
        // next test forgets the requests so far: none may count in the next one.
        QTRY_COMPARE_WITH_TIMEOUT(services.analytics.deliveriesUnderWay(), 0, kLongWaitMs);
        // The authenticator is deleted before the socket, store and defaults it was built over,
        // and the API session goes last.
        delete authenticator;
        delete socket;
        delete store;
        delete defaults;
        api = nullptr;
        session.reset();
    }

    // Before any restore the authenticator counts as checking the session while its state is still
    // Unauthorized.
    void initialStateIsChecking()
    {
        QVERIFY(authenticator->isCheckingSession());
        QVERIFY(!authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!authenticator->tenant());
        QVERIFY(authenticator->availableTenants().isEmpty());
    }

    void restoreWithoutAccessTokenKeepsTheRefreshToken()
    {
        // Only a refresh token is stored: restore treats this as no tokens, makes no profile or
        // token request and leaves the refresh token in place.
        storeTokens(std::nullopt, QStringLiteral("lonely-refresh"));
        ConsoleCapture console;
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        QVERIFY(console.contains(QStringLiteral("ℹ️ No stored tokens found")));
        QVERIFY(!authenticator->isCheckingSession());
        QVERIFY(!authenticator->isAuthenticated());
        QCOMPARE(store->tokens.refreshToken, QStringLiteral("lonely-refresh"));
        QVERIFY(service->requests("GET", QStringLiteral("/api/v1/profile")).isEmpty());
        QCOMPARE(tokenRequestCount(), 0);
    }

    void restoreWithAValidToken()
    {
        validTokens.insert(QStringLiteral("stored-access"));
        storeTokens(QStringLiteral("stored-access"), QStringLiteral("stored-refresh"));
        // Saved workspace b must come back once the profile succeeds.
        defaults->setValue(Authenticator::selectedTenantKey, QStringLiteral("b"));
        // The spy must see exactly one change, the check ending.
        QSignalSpy checking(authenticator, &Authenticator::isCheckingSessionChanged);

        ConsoleCapture console;
        QVERIFY(runTask(authenticator->restoreSession()).finished);

        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(checking.size(), 1);
        QVERIFY(!authenticator->isCheckingSession());
        const Authenticator::State state = authenticator->state();
        QCOMPARE(state.kind, Authenticator::State::Kind::Authorized);
        QCOMPARE(state.token, QStringLiteral("stored-access"));
        QCOMPARE(state.profile->email, QStringLiteral("ada@example.com"));
        QCOMPARE(authenticator->token(), QStringLiteral("stored-access"));
        // The stored token reaches the API session without any token request, since the profile
        // accepted it.
        QCOMPARE(api->accessToken(), QStringLiteral("stored-access"));
        QCOMPARE(authenticator->tenant()->id, QStringLiteral("b"));
        QCOMPARE(api->tenantId(), QStringLiteral("b"));
        QCOMPARE(tokenRequestCount(), 0);
        QVERIFY(console.contains(QStringLiteral("✅ Authentication complete for: ada@example.com")));
        QVERIFY(console.contains(QStringLiteral("✅ Tenant restored: Beta")));

        const QJsonObject completed = breadcrumb(QStringLiteral("Authentication completed"));
        QCOMPARE(completed[QStringLiteral("level")].toString(), QStringLiteral("info"));
        QCOMPARE(completed[QStringLiteral("data")][QStringLiteral("method")].toString(), QStringLiteral("session_restore"));

        // Connected twice (completion and restore), one socket, joined to the workspace.
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        QVERIFY(QTest::qWaitFor(
            [&] { return !realtime->clients().isEmpty() && !realtime->clients().last().texts.isEmpty(); }, kLongWaitMs));
        const FakeRealtimeServer::Client client = realtime->clients().last();
        // The socket carries the access token in its jwt query item, and its first message joins
        // workspace b.
        QCOMPARE(QUrlQuery(client.requestUrl).queryItemValue(QStringLiteral("jwt")), QStringLiteral("stored-access"));
        QVERIFY(client.texts[0].contains(QStringLiteral("\"id_tenant\":\"b\"")));
        const int clientsBefore = int(realtime->clients().size());
        // A further connect while connected opens no new client.
        socket->connect();
        QCOMPARE(realtime->clients().size(), clientsBefore);

        // Analytics identified the user by the profile's id.
        QVERIFY(QTest::qWaitFor([&] { return !analytics(QStringLiteral("/v1/i")).isEmpty(); }, kLongWaitMs));
        QCOMPARE(analytics(QStringLiteral("/v1/i"))[0][QStringLiteral("userId")].toString(), QStringLiteral("user-1"));
    }

    void restoreWithAnExpiredTokenAndAGoodRefresh()
    {
        // The profile route refuses the stored access token while the refresh token is genuine, so
        // one token request renews both, and both reach the API session and the store.
        storeTokens(QStringLiteral("expired"), identity->issueRefreshToken());
        QVERIFY(runTask(authenticator->restoreSession()).finished);

        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(tokenRequestCount(), 1);
        const QString renewed = identity->lastAccessToken();
        QCOMPARE(api->accessToken(), renewed);
        QCOMPARE(store->tokens.accessToken, renewed);
        QCOMPARE(store->tokens.refreshToken, identity->lastRefreshToken());
        // Completed inside the restore, with the token read at its start.
        QCOMPARE(authenticator->state().token, QStringLiteral("expired"));
        // Exactly two auth crumbs since the mark, in this order: the refresh made for the refused
        // call, then the restore's completion.
        const QJsonArray crumbs = breadcrumbs();
        QStringList messages;
        for (const QJsonValue &crumb : crumbs)
            messages.append(crumb[QStringLiteral("message")].toString());
        QCOMPARE(messages, (QStringList{QStringLiteral("Token refreshed for API call"),
                                        QStringLiteral("Authentication completed")}));
        QCOMPARE(crumbs[1][QStringLiteral("data")][QStringLiteral("method")].toString(), QStringLiteral("session_restore"));
    }

    void restoreWithARefusedRefresh()
    {
        // revoked-refresh was never issued by the identity host, so the single refresh is refused
        // and the store and the API session lose both tokens.
        storeTokens(QStringLiteral("expired"), QStringLiteral("revoked-refresh"));
        ConsoleCapture console;
        QVERIFY(runTask(authenticator->restoreSession()).finished);

        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!authenticator->isCheckingSession());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!store->tokens.accessToken);
        QVERIFY(!store->tokens.refreshToken);
        QVERIFY(!api->accessToken());
        // The hook's refresh was refused and cleared the session; the same
        // refresh token is not offered a second time.
        QCOMPARE(tokenRequestCount(), 1);
        QVERIFY(console.contains(QStringLiteral("⚠️ Authentication failed - token expired or invalid. Clearing session.")));
        // The expired-session crumb is informational and flagged as an auth error.
        const QJsonObject expired = breadcrumb(QStringLiteral("Session expired - token invalid"));
        QCOMPARE(expired[QStringLiteral("level")].toString(), QStringLiteral("info"));
        QCOMPARE(expired[QStringLiteral("data")][QStringLiteral("is_auth_error")], QJsonValue(true));
        QCOMPARE(expired[QStringLiteral("data")][QStringLiteral("error")].toString(), QStringLiteral("Not authenticated"));
    }

    void restoreRefreshesAgainWhenTheRepeatIsRefused()
    {
        // The hook's refresh succeeds but the repeated profile request is refused
        // again; the restore then refreshes once more with the token it read.
        identity->rotateRefreshTokens = false;
        // With rotation off the same refresh token stays valid, so presenting it twice is allowed
        // here. The two queued 401s meet the first profile request and its repeat after the hook's
        // refresh, which makes the restore's own refresh the second token request.
        const QString refresh = identity->issueRefreshToken();
        storeTokens(QStringLiteral("expired"), refresh);
        service->enqueue("GET", QStringLiteral("/api/v1/profile"), FakeResponse::json(401, "{}"));
        service->enqueue("GET", QStringLiteral("/api/v1/profile"), FakeResponse::json(401, "{}"));
        defaults->setValue(Authenticator::selectedTenantKey, QStringLiteral("a"));

        QVERIFY(runTask(authenticator->restoreSession()).finished);

        QVERIFY(authenticator->isAuthenticated());
        QVERIFY(!authenticator->isCheckingSession());
        QCOMPARE(tokenRequestCount(), 2);
        // The second token request presented the refresh token read at the start.
        QCOMPARE(identity->tokenRequests()[1].value(QStringLiteral("refresh_token")), refresh);
        QCOMPARE(authenticator->tenant()->id, QStringLiteral("a"));
        QCOMPARE(authenticator->state().token, identity->lastAccessToken());
        QVERIFY(!breadcrumb(QStringLiteral("Token refreshed successfully")).isEmpty());
        // The latest auth crumb is the restore's own refresh.
        const QJsonObject completed = breadcrumbs().last().toObject();
        QCOMPARE(completed[QStringLiteral("message")].toString(), QStringLiteral("Token refreshed successfully"));
        QVERIFY(!breadcrumb(QStringLiteral("Authentication completed")).isEmpty());
    }

    void restoreWithARotatingRefreshTokenNeverSendsOneTwice()
    {
        // Each refresh token works once, and one shown again revokes the grant.
        // The profile is refused twice: the API client's refresh renews the
        // tokens, and the restore's own refresh must use the renewed refresh
        // token, not the one it read at its start.
        identity->revokeOnReuse = true;
        // revokeOnReuse makes a repeated refresh token revoke the grant, and reusedRefreshTokens
        // records each such repeat.
        const QString first = identity->issueRefreshToken();
        storeTokens(QStringLiteral("expired"), first);
        service->enqueue("GET", QStringLiteral("/api/v1/profile"), FakeResponse::json(401, "{}"));
        service->enqueue("GET", QStringLiteral("/api/v1/profile"), FakeResponse::json(401, "{}"));

        QVERIFY(runTask(authenticator->restoreSession()).finished);

        QVERIFY(identity->reusedRefreshTokens().isEmpty());
        QCOMPARE(tokenRequestCount(), 2);
        QStringList presented;
        for (const auto &request : identity->tokenRequests())
            presented.append(request.value(QStringLiteral("refresh_token")));
        // removeDuplicates returns how many entries it removed; zero means every presented refresh
        // token was distinct.
        QCOMPARE(presented.removeDuplicates(), 0);
        QVERIFY(presented[1] != first);
        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().token, identity->lastAccessToken());
        QCOMPARE(store->tokens.refreshToken, identity->lastRefreshToken());
        // The access token the API session ends with is one the identity host still accepts.
        QVERIFY(identity->isValidAccessToken(*api->accessToken()));
    }

    // The service out of reach or failing at launch: the stored sign-in is kept,
    // the user is told so, and it comes back without the browser.
    void restoreWhileTheServiceFails_data()
    {
        // tokenRequests is the total over the restore and the later retry. With the identity host
        // answering 503 once, the restore makes one failing token request and the retry a second,
        // so 2. With the identity host refused, the restore reaches no host and only the retry
        // counts, so 1. The other rows keep a valid token and need none. error is the start of the
        // reason in the console line, and an empty one matches any reason.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("tokenRequests"); // in all, the retry's included
        QTest::newRow("connection refused") << "refused" << "Connection refused" << 0;
        QTest::newRow("connection dropped") << "dropped" << "" << 0;
        QTest::newRow("profile answers 503") << "profile 503" << "HTTP error: 503" << 0;
        QTest::newRow("expired token, identity host 503") << "identity 503" << "Invalid server response" << 2;
        QTest::newRow("expired token, identity host refused") << "identity refused" << "Connection refused" << 1;
    }

    void restoreWhileTheServiceFails()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(int, tokenRequests);
        const QString refresh = identity->issueRefreshToken();
        // Identity rows leave stored-access out of validTokens, so the profile refuses it and a
        // refresh is needed.
        const bool expired = fault.startsWith(QLatin1String("identity"));
        if (!expired)
            validTokens.insert(QStringLiteral("stored-access"));
        storeTokens(QStringLiteral("stored-access"), refresh);
        // Retry delays of an hour keep the automatic retry from running during the test, so only
        // retryRestore signs back in.
        authenticator->setRestoreRetryDelays(std::chrono::hours(1), std::chrono::hours(1));
        // Listening on port 0 takes a free port; closing it leaves an address where connections
        // are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        if (fault == QLatin1String("refused"))
            QVERIFY(service->setReachable(false));
        else if (fault == QLatin1String("dropped"))
            dropProfileRequests = true;
        else if (fault == QLatin1String("profile 503"))
            service->enqueue("GET", QStringLiteral("/api/v1/profile"), FakeResponse::json(503, "{}"));
        else if (fault == QLatin1String("identity 503"))
            identity->enqueue(FakeResponse::json(503, R"({"error":"temporarily_unavailable"})"));
        else
            config->set(QStringLiteral("production.identityUrl"), closedUrl);
        QSignalSpy waiting(authenticator, &Authenticator::isWaitingForServiceChanged);

        ConsoleCapture console;
        QVERIFY(runTask(authenticator->restoreSession()).finished);

        // Every failure is undone before the checks and the retry.
        QVERIFY(service->setReachable(true));
        config->set(QStringLiteral("production.identityUrl"), service->baseUrl().toString());
        dropProfileRequests = false;
        // Kept as they were; shown as signed out for now, waiting for the service.
        QCOMPARE(store->tokens.accessToken, QStringLiteral("stored-access"));
        QCOMPARE(store->tokens.refreshToken, refresh);
        QCOMPARE(store->deleteCount, 0);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!authenticator->isCheckingSession());
        QVERIFY(authenticator->isWaitingForService());
        // Waiting for the service was announced exactly once.
        QCOMPARE(waiting.size(), 1);
        QVERIFY(!console.contains(QStringLiteral("❌ Failed to restore session")));
        // Exactly one console line gives the reason for waiting.
        const QStringList waitLines = console.linesStartingWith(QStringLiteral("⚠️ Could not check the stored session: ") + error);
        QCOMPARE(waitLines.size(), 1);
        const QJsonObject failed = breadcrumb(QStringLiteral("Session restoration failed"));
        QCOMPARE(failed[QStringLiteral("level")].toString(), QStringLiteral("warning"));
        QCOMPARE(failed[QStringLiteral("data")][QStringLiteral("is_auth_error")], QJsonValue(false));
        // No expired-session crumb: failing to reach the service is not treated as a refused
        // token.
        QVERIFY(breadcrumb(QStringLiteral("Session expired - token invalid")).isEmpty());

        // The user's "Try Again" once the service answers: back in, no browser.
        const int opened = int(browser.opened.size());
        // retryRestore must sign in with the kept tokens, opening no browser and presenting no
        // refresh token twice.
        QVERIFY(runTask(authenticator->retryRestore()).finished);
        QVERIFY(authenticator->isAuthenticated());
        QVERIFY(!authenticator->isWaitingForService());
        QCOMPARE(browser.opened.size(), opened);
        QVERIFY(identity->reusedRefreshTokens().isEmpty());
        QCOMPARE(tokenRequestCount(), tokenRequests);
    }

    void restoreIsRetriedByItselfWhenTheServiceReturns()
    {
        validTokens.insert(QStringLiteral("stored-access"));
        storeTokens(QStringLiteral("stored-access"), identity->issueRefreshToken());
        // Short retry delays: the automatic retries in the next 300 ms meet a service that is
        // still unreachable and must delete nothing.
        authenticator->setRestoreRetryDelays(std::chrono::milliseconds(50), std::chrono::milliseconds(200));
        QVERIFY(service->setReachable(false));
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        QVERIFY(authenticator->isWaitingForService());
        // Still out of reach at the first retries: still waiting, nothing deleted.
        QTest::qWait(300);
        QVERIFY(authenticator->isWaitingForService());
        QCOMPARE(store->deleteCount, 0);

        // Once the service is reachable, a later automatic retry signs in with the stored token
        // and no refresh.
        QVERIFY(service->setReachable(true));
        QVERIFY(QTest::qWaitFor([&] { return !authenticator->isWaitingForService(); }, kLongWaitMs));
        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().token, QStringLiteral("stored-access"));
    }

    void signingOutWhileWaitingForTheServiceStopsTheRetries()
    {
        validTokens.insert(QStringLiteral("stored-access"));
        storeTokens(QStringLiteral("stored-access"), identity->issueRefreshToken());
        authenticator->setRestoreRetryDelays(std::chrono::milliseconds(50), std::chrono::milliseconds(50));
        QVERIFY(service->setReachable(false));
        QVERIFY(runTask(authenticator->restoreSession()).finished);
        QVERIFY(service->setReachable(true));
        // Logging out while waiting must cancel the pending retry; with the service reachable
        // again, any retry left would show as a profile request within the 200 ms wait.
        authenticator->logout();
        QVERIFY(!authenticator->isWaitingForService());
        QTest::qWait(200);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(service->requests("GET", QStringLiteral("/api/v1/profile")).isEmpty());
    }

    // A refused request whose refresh cannot be made: the session stands unless
    // the identity host refused the grant itself.
    void refreshFailureDuringAnAPICall_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("signsOut");
        // Endpoint paths are given without the /api prefix that the recorded requests carry.
        const QString profile = QStringLiteral("/v1/profile");
        const QString gallery = QStringLiteral("/v1/galleries/locked");
        // Server errors, a 429 even with an invalid_grant body, an HTML 400 page, a dropped
        // connection and a refused connection all keep the session, as does a failed refresh after
        // a 403.
        QTest::newRow("401, identity 503") << profile << QByteArray("GET") << "503" << false;
        QTest::newRow("401, identity 500") << profile << QByteArray("GET") << "500" << false;
        QTest::newRow("401, identity 429 invalid_grant") << profile << QByteArray("GET") << "429" << false;
        QTest::newRow("401, identity 400 page") << profile << QByteArray("GET") << "400 page" << false;
        QTest::newRow("401, identity dropped") << profile << QByteArray("GET") << "dropped" << false;
        QTest::newRow("401, identity refused") << profile << QByteArray("GET") << "refused" << false;
        QTest::newRow("403 permission, identity 503") << gallery << QByteArray("DELETE") << "503" << false;
        // invalid_grant or invalid_token as a 400 JSON error, or invalid_grant with a 401, sign
        // the user out.
        QTest::newRow("401, invalid_grant") << profile << QByteArray("GET") << "invalid_grant" << true;
        QTest::newRow("401, 401 invalid_grant") << profile << QByteArray("GET") << "401 invalid_grant" << true;
        QTest::newRow("401, invalid_token") << profile << QByteArray("GET") << "invalid_token" << true;
        // Compressed although asked for as it is: read as the plain answer is.
        QTest::newRow("401, gzip invalid_grant") << profile << QByteArray("GET") << "gzip invalid_grant" << true;
        QTest::newRow("401, deflate invalid_grant") << profile << QByteArray("GET") << "deflate invalid_grant" << true;
        QTest::newRow("401, gzip 400 page") << profile << QByteArray("GET") << "gzip 400 page" << false;
        QTest::newRow("401, gzip 503") << profile << QByteArray("GET") << "gzip 503" << false;
        // A refusal that cannot be read may be the grant's: it is not kept.
        QTest::newRow("401, unreadable 400") << profile << QByteArray("GET") << "br 400" << true;
        QTest::newRow("401, unreadable 503") << profile << QByteArray("GET") << "br 503" << false;
        // gzip written as it was ready comes in several members.
        QTest::newRow("401, gzip invalid_grant in two members") << profile << QByteArray("GET") << "gzip2 invalid_grant"
                                                                << true;
        // Too large to read is unreadable: the status still tells.
        QTest::newRow("401, invalid_grant larger than the token limit")
            << profile << QByteArray("GET") << "large invalid_grant" << true;
        // The gzip body is small on the wire and passes the limit only once unpacked, so the limit
        // applies to the unpacked size.
        QTest::newRow("401, gzip invalid_grant larger than the token limit once unpacked")
            << profile << QByteArray("GET") << "gzip large invalid_grant" << true;
        // A 503 past the limit keeps the session, like any unreadable 503.
        QTest::newRow("401, 503 larger than the token limit") << profile << QByteArray("GET") << "large 503" << false;
    }

    void refreshFailureDuringAnAPICall()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, method);
        QFETCH(QString, fault);
        QFETCH(bool, signsOut);
        // DELETE on the gallery is always forbidden, so a call there cannot succeed even after a
        // good refresh.
        service->route("DELETE", QStringLiteral("/api/v1/galleries/locked"),
                       [](const RecordedRequest &) { return FakeResponse::json(403, "{}"); });
        signIn();
        // The tokens signed in with, kept to show that a failed refresh leaves them untouched.
        const StoredTokens before = store->tokens;
        validTokens.clear(); // the session token has expired
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString closedUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        // Each failure is queued for the next token request or set on the identity host; spaced
        // ones not handled above go through refusal(), and a bare word becomes a 400 JSON error
        // naming that word.
        if (fault == QLatin1String("503") || fault == QLatin1String("500"))
            identity->enqueue(FakeResponse::json(fault.toInt(), "{}"));
        else if (fault == QLatin1String("429"))
            identity->enqueue(FakeResponse::json(429, R"({"error":"invalid_grant"})"));
        else if (fault == QLatin1String("400 page"))
            identity->enqueue(FakeResponse::text(400, "<html>Bad Request</html>"));
        else if (fault == QLatin1String("dropped"))
            identity->dropConnections = true; // Qt resends once after a dropped connection
        else if (fault == QLatin1String("refused"))
            config->set(QStringLiteral("production.identityUrl"), closedUrl);
        else if (fault == QLatin1String("401 invalid_grant"))
            identity->enqueue(FakeResponse::json(401, R"({"error":"invalid_grant"})"));
        else if (fault.contains(QLatin1Char(' '))) {
            identity->enqueue(refusal(fault));
        } else
            identity->enqueue(FakeResponse::json(400, "{\"error\":\"" + fault.toLatin1() + "\"}"));

        // DELETE for the gallery row, GET for every other row.
        Endpoint endpoint(path, method == "DELETE" ? HTTPMethod::DELETE : HTTPMethod::GET);
        ConsoleCapture console;
        const auto outcome = runTask(endpoint.request(*api));
        // The identity URL and dropping are put back at once so later requests in this test reach
        // the working host.
        config->set(QStringLiteral("production.identityUrl"), service->baseUrl().toString());
        identity->dropConnections = false;
        QVERIFY(outcome.error);
        // The log says what became of the session.
        QCOMPARE(console.contains(QStringLiteral("❌ Token refresh failed, clearing session")), signsOut);
        QCOMPARE(console.contains(QStringLiteral("❌ Token refresh failed, keeping the session")), !signsOut);

        if (signsOut) {
            // A refused grant ends the call as Unauthorized and clears the session in the
            // authenticator, the store and the API session.
            QCOMPARE(outcome.errorAs<EndpointError>()->kind(), EndpointError::Kind::Unauthorized);
            QVERIFY(!authenticator->isAuthenticated());
            QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
            QVERIFY(!store->tokens.accessToken);
            QVERIFY(!store->tokens.refreshToken);
            QVERIFY(!api->accessToken());
            return;
        }
        // Failed with the refresh's own error, not as a refused token.
        const std::optional<EndpointError> endpointError = outcome.errorAs<EndpointError>();
        // The error may be of another type, such as a network error, but it must not be an
        // authorization error.
        QVERIFY(!endpointError || !endpointError->isAuthorizationError());
        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authorized);
        QCOMPARE(store->tokens.accessToken, before.accessToken);
        QCOMPARE(store->tokens.refreshToken, before.refreshToken);
        QCOMPARE(store->deleteCount, 0);
        QCOMPARE(api->accessToken(), before.accessToken);

        // The identity host answers again: the next call refreshes and goes on.
        if (method == "GET") {
            // Only the GET rows repeat the call, since the gallery DELETE would be forbidden again
            // whatever the token.
            QVERIFY(runTask(endpoint.request(*api)).value);
            QCOMPARE(api->accessToken(), identity->lastAccessToken());
            QVERIFY(authenticator->isAuthenticated());
        }
        // No refresh token was presented twice across the failure and the recovery.
        QVERIFY(identity->reusedRefreshTokens().isEmpty());
    }

    // A token request a bound ended never signs the user out, whatever had
    // come before it (a redirect to a host that then falls silent, a refusal
    // cut off mid-body): the request fails as timed out, the session stands,
    // and the log says so.
    void tokenRequestEndedByItsBoundKeepsTheSession_data()
    {
        // silent never answers; 302 redirects to a path that never answers; 400 and 401 start a
        // refusal and stop mid-body.
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("silent") << QByteArray("silent");
        QTest::newRow("302 to a silent path") << QByteArray("302");
        QTest::newRow("400 invalid_grant cut off") << QByteArray("400");
        QTest::newRow("401 invalid_grant cut off") << QByteArray("401");
    }

    void tokenRequestEndedByItsBoundKeepsTheSession()
    {
        using namespace std::chrono_literals;
        QFETCH(QByteArray, fault);
        // The authenticator is rebuilt with token endpoint bounds of 400 ms and 60 s and rewired
        // before sign-in; init's instance is deleted first and cleanup deletes this one.
        delete authenticator;
        authenticator = new Authenticator(*api, *store, *defaults, services.environment, services.reporting,
                                          services.alerts, browser, this, TokenEndpoint::Bounds{400ms, 60s});
        SessionWiring::connect(*authenticator, *api, services.analytics, services.reporting, *socket);
        signIn();
        const StoredTokens before = store->tokens;
        validTokens.clear(); // the session token has expired

        // The identity host's stand-in for this fault, on a port of its own.
        FakeService faulty;
        // held keeps the cut-off replies alive and open until the test ends.
        QList<std::shared_ptr<PendingReply>> held;
        if (fault == "silent") {
            faulty.route("POST", QStringLiteral("/oauth/token"), [](const RecordedRequest &) { return FakeResponse::hang(); });
        } else if (fault == "302") {
            FakeResponse redirect = FakeResponse::text(302);
            redirect.headers.append({QByteArray("Location"), QByteArray("/oauth/stall-here")});
            faulty.route("POST", QStringLiteral("/oauth/token"), [redirect](const RecordedRequest &) { return redirect; });
            faulty.route("GET", QStringLiteral("/oauth/stall-here"), [](const RecordedRequest &) { return FakeResponse::hang(); });
        } else {
            const int status = fault.toInt();
            faulty.routeDeferred("POST", QStringLiteral("/oauth/token"),
                                 [status, &held](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                     // Content-Length promises 100 bytes but only the start of the
                                     // JSON is written, so the body never completes.
                                     reply->startStream(status, {{"Content-Type", "application/json"},
                                                                 {"Content-Length", "100"}});
                                     reply->write("{\"error\":\"invalid_gr");
                                     held.append(std::move(reply));
                                 });
        }
        // Token requests now go to the failing host.
        config->set(QStringLiteral("production.identityUrl"), faulty.baseUrl().toString());

        const Endpoint endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        ConsoleCapture console;
        const auto outcome = runTask(endpoint.request(*api));
        config->set(QStringLiteral("production.identityUrl"), service->baseUrl().toString());
        // The refresh did reach the failing host, so the timeout belongs to the token request
        // itself.
        QVERIFY(!faulty.requests("POST", QStringLiteral("/oauth/token")).isEmpty());
        const auto error = outcome.errorAs<NetworkError>();
        QVERIFY(error);
        // The failure surfaces as a NetworkError with TimeoutError and the standard text, whatever
        // status had arrived before.
        QCOMPARE(error->code(), QNetworkReply::TimeoutError);
        QCOMPARE(error->description(), QStringLiteral("The request timed out."));
        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Authorized);
        QCOMPARE(store->tokens.accessToken, before.accessToken);
        QCOMPARE(store->tokens.refreshToken, before.refreshToken);
        QCOMPARE(store->deleteCount, 0);
        QVERIFY(console.contains(QStringLiteral("❌ Token refresh failed, keeping the session")));
        QVERIFY(!console.contains(QStringLiteral("❌ Token refresh failed, clearing session")));
        // Rows that had already sent a status must not log a refresh failure with that status.
        QVERIFY(!console.contains(QStringLiteral("❌ Token refresh failed with status: %1").arg(QString::fromLatin1(fault))));

        // The identity host answers again: the next call refreshes and goes on.
        QVERIFY(runTask(endpoint.request(*api)).value);
        // The repeat refreshed against the working identity host.
        QCOMPARE(api->accessToken(), identity->lastAccessToken());
        QVERIFY(authenticator->isAuthenticated());
    }

    void requestsRefusedTogetherShareOneRefresh()
    {
        signIn();
        service->clearRequests();
        validTokens.clear(); // the session token has expired
        // Token requests are parked while holding, so both calls' refusals meet one refresh still
        // in flight.
        identity->setHolding(true);

        const Endpoint profile(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        const Endpoint tenants(QStringLiteral("/v1/tenants"), HTTPMethod::GET);
        auto first = profile.request(*api);
        auto second = tenants.request(*api);
        // Three requests on the fake service: the two refused calls and the held token request,
        // which the identity host receives on the same service.
        QVERIFY(QTest::qWaitFor(
            [&] { return identity->heldCount() == 1 && service->requests().size() >= 3; }, kLongWaitMs));
        QTest::qWait(20); // the second refusal had its chance to start a refresh
        QCOMPARE(tokenRequestCount(), 1);
        identity->setHolding(false);
        identity->release();

        // Both calls succeed after the release, still with a single token request.
        const auto firstOutcome = runTask(std::move(first));
        const auto secondOutcome = runTask(std::move(second));
        QVERIFY2(firstOutcome.value, firstOutcome.error ? qPrintable(errorInfoOf(firstOutcome.error).description) : "");
        QVERIFY2(secondOutcome.value, secondOutcome.error ? qPrintable(errorInfoOf(secondOutcome.error).description) : "");
        QCOMPARE(tokenRequestCount(), 1);
        // Each request was sent twice: refused, then repeated once with the new token.
        const QByteArray renewed = "Bearer " + identity->lastAccessToken().toUtf8();
        // Each path has exactly two requests, and the second carries the renewed token.
        for (const QString &path : {QStringLiteral("/api/v1/profile"), QStringLiteral("/api/v1/tenants")}) {
            const auto requests = service->requests("GET", path);
            QCOMPARE(requests.size(), 2);
            QCOMPARE(requests[1].header("Authorization"), renewed);
        }
        QCOMPARE(api->accessToken(), identity->lastAccessToken());
    }

    // Six requests wait on one refresh the identity host refuses, however it
    // says so: one token request, every one of them ends unauthorised and no
    // grant is kept.
    void refusedSharedRefreshSignsEveryWaiterOut_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("invalid_grant") << "invalid_grant";
        QTest::newRow("gzip invalid_grant") << "gzip invalid_grant";
        QTest::newRow("gzip invalid_grant in two members") << "gzip2 invalid_grant";
        QTest::newRow("invalid_grant larger than the token limit") << "large invalid_grant";
        QTest::newRow("unreadable 400") << "br 400";
    }

    void refusedSharedRefreshSignsEveryWaiterOut()
    {
        QFETCH(QString, fault);
        signIn();
        service->clearRequests();
        identity->clearRequests();
        validTokens.clear(); // the session token has expired
        // The refusal is queued before holding, so the one held token request gets it on release.
        identity->enqueue(refusal(fault));
        identity->setHolding(true);

        constexpr int kWaiters = 6;
        const Endpoint profile(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        std::vector<QCoro::Task<EndpointResponse>> waiters;
        for (int i = 0; i < kWaiters; ++i)
            waiters.push_back(profile.request(*api));
        // All six profile requests have been refused and wait on the one held refresh.
        QVERIFY(QTest::qWaitFor(
            [&] { return identity->heldCount() == 1 && service->requests("GET", QStringLiteral("/api/v1/profile")).size() == kWaiters; },
            kLongWaitMs));
        identity->setHolding(false);
        identity->release();

        // Every waiter, not only the first, ends as Unauthorized.
        for (auto &waiter : waiters) {
            const auto outcome = runTask(std::move(waiter));
            QVERIFY(outcome.finished);
            QVERIFY(outcome.error);
            const std::optional<EndpointError> error = outcome.errorAs<EndpointError>();
            QVERIFY2(error, qPrintable(errorInfoOf(outcome.error).description));
            QCOMPARE(error->kind(), EndpointError::Kind::Unauthorized);
        }
        QCOMPARE(tokenRequestCount(), 1);
        QVERIFY(!authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!store->tokens.accessToken);
        QVERIFY(!store->tokens.refreshToken);
        QVERIFY(!api->accessToken());
    }

    // A refusal that arrives after the shared refresh ended was for the token
    // that refresh replaced: the request goes again with the new token, and no
    // second refresh spends the (rotating) refresh token once more.
    void aRefusalAfterTheSharedRefreshEndedGoesAgainWithItsToken()
    {
        signIn();
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        service->clearRequests();
        const QString stale = QStringLiteral("Bearer session-token");
        validTokens.clear(); // the session token has expired
        // The late request's refusal is held until the others are done.
        // The route outlives this test: it holds what it needs itself.
        const auto held = std::make_shared<std::shared_ptr<PendingReply>>();
        // The first unauthorised request is kept unanswered in the shared slot; later unauthorised
        // ones get 401 at once and authorised ones 200.
        service->routeDeferred("GET", QStringLiteral("/api/v1/galleries/late"),
                               [this, held](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
                                   if (authorised(request))
                                       reply->send(FakeResponse::json(200, "{}"));
                                   else if (!*held)
                                       *held = std::move(reply);
                                   else
                                       reply->send(FakeResponse::json(401, "{}"));
                               });
        // A reference into the slot the route fills, read by the waits below.
        std::shared_ptr<PendingReply> &heldRefusal = *held;
        identity->setHolding(true);

        const Endpoint profile(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        const Endpoint tenants(QStringLiteral("/v1/tenants"), HTTPMethod::GET);
        constexpr int kCalls = 6;
        std::vector<QCoro::Task<EndpointResponse>> calls;
        // Six calls alternate between profile and tenants; the late request then goes out with the
        // stale token alongside them.
        for (int i = 0; i < kCalls; ++i)
            calls.push_back((i % 2 ? tenants : profile).request(*api));
        auto late = Endpoint(QStringLiteral("/v1/galleries/late"), HTTPMethod::GET).request(*api);
        // Waits until the refresh is parked and the late request's reply is held.
        QVERIFY(QTest::qWaitFor([&] { return identity->heldCount() == 1 && heldRefusal; }, kLongWaitMs));
        identity->setHolding(false);
        identity->release();
        for (auto &call : calls) {
            const auto outcome = runTask(std::move(call));
            QVERIFY2(outcome.value, outcome.error ? qPrintable(errorInfoOf(outcome.error).description) : "");
        }
        const QString renewed = identity->lastAccessToken();
        // All six got through with the renewed token before the late refusal is sent.
        QCOMPARE(api->accessToken(), renewed);

        // The refresh has ended; now the late request hears it was refused.
        heldRefusal->send(FakeResponse::json(401, "{}"));
        const auto lateOutcome = runTask(std::move(late));
        QVERIFY2(lateOutcome.value, lateOutcome.error ? qPrintable(errorInfoOf(lateOutcome.error).description) : "");
        const QList<RecordedRequest> lateRequests = service->requests("GET", QStringLiteral("/api/v1/galleries/late"));
        // Two late requests: the first with the stale token, the second repeated with the renewed
        // one, and still a single token request.
        QCOMPARE(lateRequests.size(), 2);
        QCOMPARE(lateRequests[0].header("Authorization"), stale.toUtf8());
        QCOMPARE(lateRequests[1].header("Authorization"), "Bearer " + renewed.toUtf8());
        QCOMPARE(tokenRequestCount(), 1);
        QVERIFY(identity->reusedRefreshTokens().isEmpty());
        QVERIFY(authenticator->isAuthenticated());
        QCOMPARE(store->tokens.accessToken, renewed);
    }

    // Six calls refused at once wait on one refresh; every one of them must get
    // the new token, not only the first to resume.
    void manyRequestsRefusedTogetherAllGetTheNewToken()
    {
        signIn();
        // The socket is connected first, for the reconnect check at the end.
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        service->clearRequests();
        validTokens.clear(); // the session token was revoked
        identity->setHolding(true);

        const Endpoint profile(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        const Endpoint tenants(QStringLiteral("/v1/tenants"), HTTPMethod::GET);
        constexpr int kCalls = 6;
        std::vector<QCoro::Task<EndpointResponse>> calls;
        for (int i = 0; i < kCalls; ++i)
            calls.push_back((i % 2 ? tenants : profile).request(*api));
        QVERIFY(QTest::qWaitFor(
            [&] { return identity->heldCount() == 1 && service->requests().size() >= kCalls; }, kLongWaitMs));
        QTest::qWait(20); // every refusal had its chance to start a refresh of its own
        identity->setHolding(false);
        identity->release();

        for (auto &call : calls) {
            const auto outcome = runTask(std::move(call));
            QVERIFY2(outcome.value, outcome.error ? qPrintable(errorInfoOf(outcome.error).description) : "");
        }
        QCOMPARE(tokenRequestCount(), 1);
        const QString renewed = identity->lastAccessToken();
        QVERIFY(!renewed.isEmpty());
        int retried = 0;
        // Each profile or tenants request must carry either the old session token, on its refused
        // try, or the renewed one; exactly six renewed ones means every call was repeated with it.
        for (const RecordedRequest &request : service->requests()) {
            const QByteArray header = request.header("Authorization");
            if (!request.path.startsWith(QStringLiteral("/api/v1/profile"))
                && !request.path.startsWith(QStringLiteral("/api/v1/tenants")))
                continue;
            // An empty header or a bare Bearer prefix would mean a call resumed with no token.
            QVERIFY2(header != "Bearer " && !header.isEmpty(), qPrintable(request.path));
            if (header == "Bearer " + renewed.toUtf8())
                ++retried;
            else
                QCOMPARE(header, QByteArray("Bearer session-token"));
        }
        QCOMPARE(retried, kCalls);
        // The API session and the authenticator agree on the renewed token.
        QCOMPARE(api->accessToken(), renewed);
        QCOMPARE(authenticator->token(), renewed);

        // The realtime socket opened again goes with the new token.
        const qsizetype before = realtime->clients().size();
        // Closing every client makes the socket reconnect, and the new connection's jwt, fully
        // decoded, must be the renewed token.
        realtime->closeAll();
        QVERIFY(QTest::qWaitFor([&] { return !socket->isConnected(); }, kLongWaitMs));
        socket->connect();
        QVERIFY(QTest::qWaitFor(
            [&] { return socket->isConnected() && realtime->clients().size() > before; }, kLongWaitMs));
        QCOMPARE(QUrlQuery(realtime->clients().last().requestUrl).queryItemValue(QStringLiteral("jwt"), QUrl::FullyDecoded),
                 renewed);
    }

    void refreshFinishingAfterSignOutIsDropped()
    {
        signIn();
        validTokens.clear();
        identity->setHolding(true);
        const Endpoint profile(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        auto request = profile.request(*api);
        QVERIFY(QTest::qWaitFor([&] { return identity->heldCount() == 1; }, kLongWaitMs));
        // Sign-out happens while the refresh's token request is parked; the request is released
        // only afterwards.
        authenticator->logout();
        identity->setHolding(false);
        identity->release();

        const auto outcome = runTask(std::move(request));
        // The pending call ends as Unauthorized rather than succeeding with the late token.
        QCOMPARE(outcome.errorAs<EndpointError>()->kind(), EndpointError::Kind::Unauthorized);
        // The late answer neither signs the user back in nor reaches the keyring.
        QVERIFY(!api->accessToken());
        QVERIFY(!authenticator->token());
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!store->tokens.accessToken);
        QVERIFY(!store->tokens.refreshToken);
    }

    void restoreFinishingAfterSignOutIsDropped()
    {
        storeTokens(QStringLiteral("expired"), identity->issueRefreshToken());
        identity->setHolding(true);
        // The restore is started without being awaited, so logout can run while its refresh is
        // held.
        auto restore = authenticator->restoreSession();
        QVERIFY(QTest::qWaitFor([&] { return identity->heldCount() == 1; }, kLongWaitMs));
        authenticator->logout();
        identity->setHolding(false);
        identity->release();
        // The restore finishes but applies nothing: no tenants are fetched and the socket stays
        // closed.
        QVERIFY(runTask(std::move(restore)).finished);

        QVERIFY(!authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!api->accessToken());
        QVERIFY(!store->tokens.accessToken);
        QVERIFY(!authenticator->isCheckingSession());
        QVERIFY(service->requests("GET", QStringLiteral("/api/v1/tenants")).isEmpty());
        QVERIFY(!socket->isConnected());
    }

    void completionFinishingAfterSignOutIsDropped()
    {
        validTokens.insert(QStringLiteral("new-token"));
        // The token is put on the API session first so the profile request is authorised.
        api->setAccessToken(QStringLiteral("new-token"));
        holdProfile = true;
        // Completing starts a profile request that the route parks in heldProfile.
        auto completion = authenticator->completeAuthentication(QStringLiteral("new-token"), QStringLiteral("oauth"));
        QVERIFY(QTest::qWaitFor([&] { return heldProfile.first != nullptr; }, kLongWaitMs));
        authenticator->logout();
        // The answer is delivered only after sign-out.
        heldProfile.first->send(heldProfile.second);

        const auto outcome = runTask(std::move(completion));
        // Completion fails instead of signing back in.
        QVERIFY(outcome.error);
        QVERIFY(!authenticator->isAuthenticated());
        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        // Stopped before the workspaces and the realtime socket.
        QVERIFY(service->requests("GET", QStringLiteral("/api/v1/tenants")).isEmpty());
        QVERIFY(!socket->isConnected());
    }

    void refreshWithoutRefreshTokenClearsTheSession()
    {
        signIn();
        // The refresh token is removed from the store behind the authenticator's back.
        store->tokens.refreshToken.reset();
        ConsoleCapture console;
        // With no refresh token the call returns false and clears the session.
        QCOMPARE(runTask(authenticator->refreshTokenForAPICall()).value, false);
        QVERIFY(console.contains(QStringLiteral("❌ No refresh token available")));
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!store->tokens.accessToken);
    }

    void clearingTheSessionClosesTheSocket()
    {
        signIn();
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        // clearSession(true) closes the socket at once; the server then sees the going-away close
        // code.
        QVERIFY(runTask(authenticator->clearSession(true)).finished);
        QVERIFY(!socket->isConnected());
        QVERIFY(QTest::qWaitFor([&] { return !realtime->clients().last().open; }, kLongWaitMs));
        QCOMPARE(realtime->clients().last().closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    }

    void tenantsWithSharedWorkspaces()
    {
        signIn();
        ConsoleCapture console;
        // Owned workspaces come first in server order, then the shared one flagged isShared, and
        // the console lists them exactly so.
        QVERIFY(runTask(authenticator->fetchTenants()).finished);
        const QList<Tenant> tenants = authenticator->availableTenants();
        QCOMPARE(tenants.size(), 3);
        QCOMPARE(tenants[0].id, QStringLiteral("a"));
        QCOMPARE(tenants[1].id, QStringLiteral("b"));
        QCOMPARE(tenants[2].id, QStringLiteral("c"));
        QVERIFY(!tenants[0].isShared);
        QVERIFY(!tenants[1].isShared);
        QVERIFY(tenants[2].isShared);
        QCOMPARE(console.lines(),
                 (QStringList{QStringLiteral("🔄 Fetching available tenants..."),
                              QStringLiteral("✅ Found 2 owned tenant(s) and 1 shared tenant(s):"),
                              QStringLiteral("   - Alpha (ID: a)"), QStringLiteral("   - Beta (ID: b)"),
                              QStringLiteral("   Shared:"), QStringLiteral("   - Gamma (ID: c) [Guest]")}));
    }

    void tenantsNeedASignedInSession()
    {
        // Without a session fetchTenants fails with NotAuthenticated before any request is made.
        const auto outcome = runTask(authenticator->fetchTenants());
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AuthenticationError &error) {
            QCOMPARE(error.kind(), AuthenticationError::Kind::NotAuthenticated);
        } catch (...) {
            QFAIL("not an AuthenticationError");
        }
        QVERIFY(service->requests("GET", QStringLiteral("/api/v1/tenants")).isEmpty());
    }

    void savedWorkspace_data()
    {
        QTest::addColumn<QJsonValue>("saved");
        QTest::addColumn<QString>("expectedTenant"); // empty: none
        QTest::addColumn<bool>("keyKept");
        QTest::addColumn<QString>("line");
        // A saved shared workspace is restored here: the authenticator does not refuse shared ones
        // on restore, that is left to WorkspaceSelectionModel.
        QTest::newRow("restored") << QJsonValue(QStringLiteral("c")) << QStringLiteral("c") << true
                                  << QStringLiteral("✅ Tenant restored: Gamma");
        QTest::newRow("no longer available") << QJsonValue(QStringLiteral("gone")) << QString() << false
                                             << QStringLiteral("⚠️ Saved tenant not found in available tenants");
        // A non-string saved value is removed with a warning, as is an id missing from the list.
        QTest::newRow("a number") << QJsonValue(42) << QString() << false
                                  << QStringLiteral("⚠️ Found invalid tenant ID value in UserDefaults, cleaning up");
        // Nothing saved: no tenant and no console line to look for.
        QTest::newRow("nothing saved") << QJsonValue(QJsonValue::Undefined) << QString() << false << QString();
    }

    void savedWorkspace()
    {
        QFETCH(QJsonValue, saved);
        QFETCH(QString, expectedTenant);
        QFETCH(bool, keyKept);
        QFETCH(QString, line);
        // Written before sign-in, because the restore reads it.
        if (!saved.isUndefined())
            defaults->setValue(Authenticator::selectedTenantKey, saved);
        ConsoleCapture console;
        signIn();
        QCOMPARE(defaults->contains(Authenticator::selectedTenantKey), keyKept);
        if (expectedTenant.isEmpty()) {
            QVERIFY(!authenticator->tenant());
            QVERIFY(!api->tenantId());
        } else {
            QCOMPARE(authenticator->tenant()->id, expectedTenant);
            QCOMPARE(api->tenantId(), expectedTenant);
        }
        if (!line.isEmpty())
            QVERIFY(console.contains(line));
    }

    void selectingAndClearingAWorkspace()
    {
        signIn();
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        // Selecting b sets it on the API session, saves it and sends one join message naming it on
        // the open socket.
        const Tenant beta = authenticator->availableTenants()[1];
        ConsoleCapture console;
        authenticator->selectTenant(beta);
        QCOMPARE(authenticator->tenant()->id, QStringLiteral("b"));
        QCOMPARE(api->tenantId(), QStringLiteral("b"));
        QCOMPARE(defaults->string(Authenticator::selectedTenantKey), QStringLiteral("b"));
        QVERIFY(console.contains(QStringLiteral("✅ Selected tenant: Beta (ID: b)")));
        QVERIFY(QTest::qWaitFor([&] { return realtime->clients().last().texts.size() == 1; }, kLongWaitMs));
        QVERIFY(realtime->clients().last().texts[0].contains(QStringLiteral("\"id_tenant\":\"b\"")));

        // Clearing undoes all three: the session's tenant, the API's tenant id and the saved key.
        authenticator->clearTenant();
        QVERIFY(!authenticator->tenant());
        QVERIFY(!api->tenantId());
        QVERIFY(!defaults->contains(Authenticator::selectedTenantKey));
        QVERIFY(console.contains(QStringLiteral("🧹 Cleared selected tenant")));
    }

    // Never signed in, so the socket is closed: selecting still sets the API's tenant but opens no
    // connection and sends nothing.
    void selectingWhileTheSocketIsClosedSendsNoJoin()
    {
        Tenant alpha;
        alpha.id = QStringLiteral("a");
        alpha.name = QStringLiteral("Alpha");
        alpha.path = QStringLiteral("alpha");
        const int clients = int(realtime->clients().size());
        authenticator->selectTenant(alpha);
        QCoreApplication::processEvents();
        QCOMPARE(realtime->clients().size(), clients);
        QCOMPARE(api->tenantId(), QStringLiteral("a"));
    }

    void signOut()
    {
        defaults->setValue(Authenticator::selectedTenantKey, QStringLiteral("a"));
        signIn();
        QVERIFY(QTest::qWaitFor([&] { return socket->isConnected(); }, kLongWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return !analytics(QStringLiteral("/v1/i")).isEmpty(); }, kLongWaitMs));
        QSignalSpy checking(authenticator, &Authenticator::isCheckingSessionChanged);

        // The steps in the order they happen, each with what was already undone.
        QStringList steps;
        // Each note records the step with what had already been undone: whether analytics still
        // has a user, whether the API session still holds the token, and how many store deletes
        // ran.
        const auto note = [&](const QString &step) {
            steps.append(QStringLiteral("%1 analytics:%2 token:%3 deletes:%4")
                             .arg(step, services.analytics.currentUserId() ? "user" : "none",
                                  api->accessToken() ? "set" : "none", QString::number(store->deleteCount)));
        };
        connect(socket, &WebSocketManager::isConnectedChanged, this, [&] { note(QStringLiteral("socket")); });
        connect(authenticator, &Authenticator::stateChanged, this, [&] { note(QStringLiteral("state")); });
        connect(authenticator, &Authenticator::isAuthenticatedChanged, this, [&] { note(QStringLiteral("authenticated")); });
        connect(authenticator, &Authenticator::tenantChanged, this, [&] { note(QStringLiteral("tenant")); });
        connect(authenticator, &Authenticator::availableTenantsChanged, this, [&] { note(QStringLiteral("tenants")); });
        // Defaults report their changed key, so the last step is named after the saved workspace
        // key.
        connect(defaults, &UserDefaults::valueChanged, this, [&](const QString &key) { note(key); });

        authenticator->logout();

        // By the first step analytics has already dropped the user. The socket closes before the
        // state and authentication change, then the tenant and the list go. Only when the saved
        // workspace key is removed has the API token been cleared and the store deleted once.
        QCOMPARE(steps, (QStringList{QStringLiteral("socket analytics:none token:set deletes:0"),
                                     QStringLiteral("state analytics:none token:set deletes:0"),
                                     QStringLiteral("authenticated analytics:none token:set deletes:0"),
                                     QStringLiteral("tenant analytics:none token:set deletes:0"),
                                     QStringLiteral("tenants analytics:none token:set deletes:0"),
                                     QStringLiteral("selectedTenantId analytics:none token:none deletes:1")}));

        QCOMPARE(authenticator->state().kind, Authenticator::State::Kind::Unauthorized);
        QVERIFY(!authenticator->isAuthenticated());
        QVERIFY(!authenticator->token());
        QVERIFY(!authenticator->tenant());
        QVERIFY(authenticator->availableTenants().isEmpty());
        QVERIFY(!api->accessToken());
        QVERIFY(!api->tenantId());
        QVERIFY(!defaults->contains(Authenticator::selectedTenantKey));
        QVERIFY(!socket->isConnected());
        // Signing out emits no checking-session change.
        QVERIFY(checking.isEmpty());
        QVERIFY(!authenticator->isCheckingSession());
        // "logout" is tracked for the user before the analytics identity is reset.
        QVERIFY(QTest::qWaitFor([&] { return !analytics(QStringLiteral("/v1/t")).isEmpty(); }, kLongWaitMs));
        const QJsonObject event = analytics(QStringLiteral("/v1/t")).last();
        QCOMPARE(event[QStringLiteral("event")].toString(), QStringLiteral("logout"));
        QCOMPARE(event[QStringLiteral("userId")].toString(), QStringLiteral("user-1"));
        QVERIFY(!services.analytics.currentUserId());
        // The socket went away with 1001, and the keyring items shortly after.
        QVERIFY(QTest::qWaitFor([&] { return !realtime->clients().last().open; }, kLongWaitMs));
        QCOMPARE(realtime->clients().last().closeCode, QWebSocketProtocol::CloseCodeGoingAway);
        QVERIFY(QTest::qWaitFor(
            [&] { return !store->tokens.accessToken && !store->tokens.refreshToken; }, kLongWaitMs));
    }
};

BRISVEL_TEST_MAIN(TestAuthenticator)
#include "tst_authenticator.moc"
