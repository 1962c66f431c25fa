/*
 * Tests the OAuth token calls, TokenEndpoint::exchangeCodeForToken and
 * Authenticator::refreshAccessToken, against a FakeIdentityHost on a loopback FakeService, with an
 * InMemoryTokenStore in place of the keyring. init builds every object fresh for each test and
 * cleanup deletes them, so no queued answer, request record or stored token carries over. Each
 * test queues answers with enqueue, runs a call to completion with runTask, then checks the form
 * body the host received, the result, what the store holds and the console lines captured by
 * ConsoleCapture. The exchange only returns tokens, while the refresh also writes them to the
 * store.
 */
#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "FakeIdentityHost.h"
#include "FakeService.h"
#include "InMemoryTokenStore.h"
#include "ManualClock.h"
#include "RecordingUrlOpener.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "platform/UserDefaults.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/account/Authenticator.h"
#include "services/account/TokenEndpoint.h"
#include "services/api/DecodingError.h"
#include "services/api/EndpointError.h"
#include "services/api/EnvironmentManager.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray tokenBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// 30 characters with no dots, so it is used as is, no JWT line is logged for it, and being under
// 50 characters it may appear whole in the log.
const QString kOpaque = QStringLiteral("opaque-access-token-0123456789");

} // namespace

class TestTokenEndpoint : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    FakeService *service = nullptr;
    FakeIdentityHost *identity = nullptr;
    std::unique_ptr<TestConfig> config;
    InMemoryTokenStore *store = nullptr;
    RecordingUrlOpener browser;
    // Declared after services because it is built from services.environment, and members are
    // initialised in declaration order.
    TestApiSession api{services.environment};
    Authenticator *authenticator = nullptr;
    TokenEndpoint *endpoint = nullptr;

private Q_SLOTS:
    // Production is set again on every run, so a test that switches environments cannot leak into
    // the next; the authenticator and the endpoint read the same environment object.
    void init()
    {
        service = new FakeService(this);
        identity = new FakeIdentityHost(*service, this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        services.environment.setCurrent(AppEnvironment::Production);
        store = new InMemoryTokenStore(this);
        authenticator = new Authenticator(api, *store, services.defaults, services.environment,
                                          services.reporting, services.alerts, browser, this);
        endpoint = new TokenEndpoint(services.environment, services.clock, this);
    }

    void cleanup()
    {
        // Dependents go first: the endpoint and authenticator before the store the authenticator
        // refers to, and the identity host before the service it answers on. Parented objects
        // deleted here are removed from the test object's children, so they are not deleted twice.
        delete endpoint;
        delete authenticator;
        delete store;
        delete identity;
        delete service;
        config.reset();
    }

    void exchangeSendsTheCodeAsAForm()
    {
        // The code holds +, /, space, = and &, each of which must be percent-encoded in the form
        // body or it would be read as a space or a separator; the verifier's ~ . _ - stay as they
        // are.
        identity->expectCode(QStringLiteral("co+de/1 =&"));
        const auto outcome = runTask(
            endpoint->exchangeCodeForToken(QStringLiteral("co+de/1 =&"), QStringLiteral("ver~if.ier_-")));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->sessionToken, identity->lastAccessToken());
        QCOMPARE(outcome.value->refreshToken, identity->lastRefreshToken());

        const auto requests = service->requests("POST", QStringLiteral("/oauth/token"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // No Authorization header: the client names itself only through client_id in the form.
        QVERIFY(!requests[0].hasHeader("Authorization"));
        QCOMPARE(requests[0].body,
                 QByteArray("grant_type=authorization_code&client_id=prodClientId0001"
                            "&redirect_uri=brisvel-macos%3A%2F%2Fauth%2Fcallback"
                            "&code=co%2Bde%2F1%20%3D%26&code_verifier=ver~if.ier_-"));
        // Nothing stored: the caller saves.
        QCOMPARE(store->saveCount, 0);
    }

    void refreshSendsTheRefreshTokenAsAForm()
    {
        // The refresh form puts the refresh token before redirect_uri, unlike the exchange's
        // order, and decoding that field back must give the token unchanged.
        const QString refresh = identity->issueRefreshToken(); // holds "+" and "/"
        const auto outcome = runTask(authenticator->refreshAccessToken(refresh));
        QVERIFY(outcome.value);
        const auto requests = identity->tokenRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].body,
                 "grant_type=refresh_token&client_id=prodClientId0001&refresh_token="
                     + QUrl::toPercentEncoding(refresh)
                     + "&redirect_uri=brisvel-macos%3A%2F%2Fauth%2Fcallback");
        QCOMPARE(requests[0].value(QStringLiteral("refresh_token")), refresh);
    }

    // Only 2xx answers are accepted; 299 marks the top of the range, and a 302 counts as a failure
    // like any 4xx or 5xx.
    void answerStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("400") << 400 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("500") << 500 << false;
    }

    void answerStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, accepted);
        const QByteArray body = tokenBody({{"access_token", kOpaque}, {"token_type", "Bearer"}});
        // Two answers, one for the exchange and one for the refresh; the store is seeded so a
        // refused refresh can be seen to leave it alone.
        identity->enqueue(FakeResponse::json(status, body));
        identity->enqueue(FakeResponse::json(status, body));
        store->tokens = {QStringLiteral("old"), QStringLiteral("old-refresh")};

        ConsoleCapture console;
        const auto exchange = runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v")));
        const auto refresh = runTask(authenticator->refreshAccessToken(QStringLiteral("r")));
        if (accepted) {
            QCOMPARE(exchange.value->sessionToken, kOpaque);
            QCOMPARE(refresh.value, kOpaque);
            QCOMPARE(store->tokens.accessToken, kOpaque);
            return;
        }
        for (const auto *error : {&exchange.error, &refresh.error}) {
            // Each error is wrapped in an Outcome<int> with no value only to reach errorAs; both
            // calls must map every refused status to the same invalid-response error.
            const auto endpointError = Outcome<int>{{}, *error}.errorAs<EndpointError>();
            QVERIFY(endpointError);
            QCOMPARE(endpointError->kind(), EndpointError::Kind::InvalidResponse);
            QCOMPARE(endpointError->description(), QStringLiteral("Invalid server response"));
        }
        QVERIFY(console.contains(QStringLiteral("❌ Token exchange failed with status: %1").arg(status)));
        QVERIFY(console.contains(QStringLiteral("❌ Token refresh failed with status: %1").arg(status)));
        if (status >= 400) // Qt keeps no body of a redirect
            QVERIFY(console.contains(QStringLiteral("   Error response: ") + QString::fromUtf8(body)));
        // A refused refresh leaves the stored tokens alone.
        QCOMPARE(store->tokens.accessToken, QStringLiteral("old"));
    }

    void refusedRefreshWithBinaryBody()
    {
        // A body that is not text still gets an error line, with the no-body wording in place of
        // its bytes.
        identity->enqueue(FakeResponse::text(500, QByteArray("\xff\xfe", 2)));
        ConsoleCapture console;
        QVERIFY(runTask(authenticator->refreshAccessToken(QStringLiteral("r"))).error);
        QVERIFY(console.contains(QStringLiteral("   Error response: No error body")));
    }

    void badBodiesAndTransportFailures()
    {
        // Every attempt dropped: Qt resends a request itself when a connection
        // drops unanswered.
        identity->dropConnections = true;
        const auto dropped = runTask(authenticator->refreshAccessToken(QStringLiteral("r")));
        QVERIFY(dropped.errorAs<NetworkError>());
        identity->dropConnections = false;

        // Each of these answers fails to decode: the first lacks token_type, the second gives
        // expires_in as text, the third is not JSON. The three exchanges take them in queue order
        // and each returns a DecodingError.
        identity->enqueue(FakeResponse::json(200, R"({"access_token":"a"})"));
        identity->enqueue(FakeResponse::json(200, R"({"access_token":"a","token_type":"B","expires_in":"60"})"));
        identity->enqueue(FakeResponse::json(200, "not json"));
        for (int i = 0; i < 3; ++i) {
            const auto outcome = runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v")));
            QVERIFY2(outcome.errorAs<DecodingError>(), qPrintable(QString::number(i)));
        }
        // Neither the dropped refresh nor the failed exchanges saved anything.
        QCOMPARE(store->saveCount, 0);
    }

    void sessionTokenChoice_data()
    {
        const QString jwtA = FakeIdentityHost::makeJwt(QJsonValue(), QStringLiteral("access"));
        const QString jwtId = FakeIdentityHost::makeJwt(QJsonValue(), QStringLiteral("id"));
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("line");
        // When both tokens are JWTs the id token is chosen, and the log shows only its first 50
        // characters.
        QTest::newRow("id token wins over a JWT access token")
            << QJsonObject{{"access_token", jwtA}, {"token_type", "Bearer"}, {"id_token", jwtId}} << jwtId
            << QStringLiteral("✅ Found JWT in id_token field: ") + jwtId.left(50);
        QTest::newRow("no id token, opaque access token")
            << QJsonObject{{"access_token", kOpaque}, {"token_type", "Bearer"}} << kOpaque << QString();
        // An id token that is not a JWT is passed over, so the opaque access token is used and no
        // JWT line is logged.
        QTest::newRow("id token that is no JWT")
            << QJsonObject{{"access_token", kOpaque}, {"token_type", "Bearer"}, {"id_token", "abc.def"}} << kOpaque
            << QString();
        QTest::newRow("access token is a JWT")
            << QJsonObject{{"access_token", jwtA}, {"token_type", "Bearer"}, {"id_token", QJsonValue()}} << jwtA
            << QStringLiteral("✅ Access token is already a JWT: ") + jwtA.left(50);
    }

    void sessionTokenChoice()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, expected);
        QFETCH(QString, line);
        // Every answer carries a refresh token; it is queued as 200 for the exchange and 201 for
        // the refresh, so both paths also run on a 2xx answer other than 200.
        answer.insert(QStringLiteral("refresh_token"), QStringLiteral("new-refresh"));
        identity->enqueue(FakeResponse::json(200, tokenBody(answer)));
        identity->enqueue(FakeResponse::json(201, tokenBody(answer)));
        ConsoleCapture console;
        const auto exchange = runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v")));
        QCOMPARE(exchange.value->sessionToken, expected);
        QCOMPARE(exchange.value->refreshToken, QStringLiteral("new-refresh"));
        const auto refresh = runTask(authenticator->refreshAccessToken(QStringLiteral("r")));
        QCOMPARE(refresh.value, expected);
        QCOMPARE(store->tokens.accessToken, expected);
        QCOMPARE(store->tokens.refreshToken, QStringLiteral("new-refresh"));
        // The chosen-token line appears twice, once from the exchange and once from the refresh.
        if (!line.isEmpty())
            QCOMPARE(console.lines().count(line), 2);
        // Only prefixes of tokens reach the log.
        for (const QString &printed : console.lines())
            QVERIFY(!printed.contains(expected) || expected.size() <= 50);
    }

    void refreshKeepsTheStoredRefreshTokenWhenNoneIsGiven()
    {
        store->tokens = {QStringLiteral("old"), QStringLiteral("stored-refresh")};
        identity->enqueue(FakeResponse::json(200, tokenBody({{"access_token", kOpaque}, {"token_type", "Bearer"}})));
        // The answer holds no refresh_token, so the refresh reads the store once and keeps its
        // refresh token while replacing the access token.
        QCOMPARE(runTask(authenticator->refreshAccessToken(QStringLiteral("r"))).value, kOpaque);
        QCOMPARE(store->tokens.accessToken, kOpaque);
        QCOMPARE(store->tokens.refreshToken, QStringLiteral("stored-refresh"));
        QCOMPARE(store->loadCount, 1);
    }

    void expiryLines()
    {
        ManualClock clock; // now: 2023-11-14 22:13:20 UTC
        TestApiSession timed(services.environment, std::nullopt, std::nullopt, &clock);
        Authenticator session(timed, *store, services.defaults, services.environment, services.reporting,
                              services.alerts, browser);
        // Built on the same manual clock, so the relative expiry is exact rather than drifting
        // with real time.
        TokenEndpoint timedEndpoint(services.environment, clock);
        const qint64 now = clock.now().toSecsSinceEpoch();
        // The JWT's exp is 3599 seconds after the manual clock's now, matching expires_in, so both
        // the expires_in line and the JWT line read 59 minutes: 3599 / 60 is 59 with the remainder
        // dropped.
        const QString jwt = FakeIdentityHost::makeJwt(QJsonValue(now + 3599), QStringLiteral("u"));
        identity->enqueue(FakeResponse::json(
            200, tokenBody({{"access_token", jwt}, {"token_type", "Bearer"}, {"expires_in", 3599}})));
        identity->enqueue(FakeResponse::json(
            200, tokenBody({{"access_token", jwt}, {"token_type", "Bearer"}, {"expires_in", 3599}})));
        ConsoleCapture console;
        QVERIFY(runTask(timedEndpoint.exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v"))).value);
        QVERIFY(runTask(session.refreshAccessToken(QStringLiteral("r"))).value);
        QVERIFY(console.contains(QStringLiteral("⏰ Token expires in: 3599 seconds (59 minutes)")));
        QVERIFY(console.contains(QStringLiteral("⏰ Refreshed token expires in: 3599 seconds (59 minutes)")));
        const QStringList at = console.linesStartingWith(QStringLiteral("⏰ JWT expires at: "));
        QCOMPARE(at.size(), 1);
        QVERIFY(at[0].endsWith(QStringLiteral(" (59 minutes from now)")));
        QCOMPARE(console.linesStartingWith(QStringLiteral("⏰ Refreshed JWT expires at: ")).size(), 1);
        // The access token is printed by its first 20 characters, and only one such line is logged
        // across the exchange and the refresh.
        QCOMPARE(console.linesStartingWith(QStringLiteral("✅ Got OAuth access token: ")),
                 QStringList{QStringLiteral("✅ Got OAuth access token: ") + jwt.left(20)});
    }

    void jwtExpiry_data()
    {
        // Builds header.payload.sig with the JSON written as base64url without padding, so each
        // row varies only the payload.
        const auto payload = [](const QByteArray &json) {
            return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(json.toBase64(
                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) + QStringLiteral(".sig");
        };
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("expected"); // -1: no expiry
        QTest::newRow("valid") << payload(R"({"exp":1700003600})") << qint64(1700003600);
        // A fractional exp is cut down to whole seconds, and a token without its signature piece
        // still yields the expiry.
        QTest::newRow("fractional") << payload(R"({"exp":1700003600.5})") << qint64(1700003600);
        QTest::newRow("no signature piece") << payload(R"({"exp":1700003600})").section('.', 0, 1) << qint64(1700003600);
        QTest::newRow("one piece") << QStringLiteral("eyJhbGciOiJub25lIn0") << qint64(-1);
        // Once empty pieces are dropped only one piece is left, so like the single-piece token
        // there is no payload to read.
        QTest::newRow("empty pieces dropped") << QStringLiteral("..abc") << qint64(-1);
        QTest::newRow("not base64") << QStringLiteral("a.!!!*.c") << qint64(-1);
        QTest::newRow("not an object") << payload("[1]") << qint64(-1);
        QTest::newRow("no exp") << payload(R"({"sub":"x"})") << qint64(-1);
        // exp must be a JSON number: text, a value too large for a date, and a time just past year
        // 9999 all give no expiry.
        QTest::newRow("exp as text") << payload(R"({"exp":"1700003600"})") << qint64(-1);
        QTest::newRow("huge exp") << payload(R"({"exp":1e300})") << qint64(-1);
        QTest::newRow("beyond year 9999") << payload(R"({"exp":253402300800})") << qint64(-1);
    }

    void jwtExpiry()
    {
        QFETCH(QString, token);
        QFETCH(qint64, expected);
        const std::optional<QDateTime> expiry = TokenEndpoint::jwtExpiry(token);
        if (expected < 0) {
            QVERIFY(!expiry);
        } else {
            QVERIFY(expiry);
            QCOMPARE(expiry->toSecsSinceEpoch(), expected);
        }
    }

    void tokenWithoutExpiryStillSucceedsWithoutLine()
    {
        // With neither expires_in nor an exp, no ⏰ line is logged, yet the exchange still returns
        // the token.
        const QString noExp = QStringLiteral("eyJ.e30.sig"); // payload "{}"
        identity->enqueue(FakeResponse::json(200, tokenBody({{"access_token", noExp}, {"token_type", "Bearer"}})));
        ConsoleCapture console;
        QCOMPARE(runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v"))).value->sessionToken,
                 noExp);
        QVERIFY(console.linesStartingWith(QStringLiteral("⏰")).isEmpty());
    }

    // Host and client id are read per request from the environment in use.
    void followsTheEnvironment()
    {
        // A second fake host for development; one endpoint object serves both calls, so the host
        // and client id can only come from the environment current at each request.
        FakeService development;
        FakeIdentityHost devIdentity(development);
        config->set(QStringLiteral("development.identityUrl"), development.baseUrl().toString());
        const QByteArray body = tokenBody({{"access_token", kOpaque}, {"token_type", "Bearer"}});
        identity->enqueue(FakeResponse::json(200, body));
        devIdentity.enqueue(FakeResponse::json(200, body));

        QVERIFY(runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v"))).value);
        // Switched back before the checks, leaving the shared environment as init sets it.
        services.environment.setCurrent(AppEnvironment::Development);
        QVERIFY(runTask(endpoint->exchangeCodeForToken(QStringLiteral("c"), QStringLiteral("v"))).value);
        services.environment.setCurrent(AppEnvironment::Production);

        // Each host received exactly one token request, carrying its own environment's client id.
        QCOMPARE(identity->tokenRequests().size(), 1);
        QCOMPARE(identity->tokenRequests()[0].value(QStringLiteral("client_id")), QStringLiteral("prodClientId0001"));
        QCOMPARE(devIdentity.tokenRequests().size(), 1);
        QCOMPARE(devIdentity.tokenRequests()[0].value(QStringLiteral("client_id")), QStringLiteral("devClientId00001"));
    }
};

BRISVEL_TEST_MAIN(TestTokenEndpoint)
#include "tst_tokenendpoint.moc"
