/*
 * Exercises Endpoint, which joins a path under the session's base URL and sends one HTTP request
 * through an ApiSession. Requests go to a FakeService, or to a ThreadedHttpServer for trickling
 * answers. init builds a fresh service, a TestConfig pointed at it, an environment and a session
 * for every test, and send runs a request task to its Outcome. The cases cover path and query
 * encoding and the headers a session adds. They check that a 401 or 403 calls the session's
 * refresher once and repeats once, and how other statuses, dropped connections, time-outs and
 * over-long answers are reported. They also cover slow-request logging and that credentials stay
 * off a redirected host.
 */
#include "AsyncTest.h"
#include "Compressed.h"
#include "ConsoleCapture.h"
#include "FakeService.h"
#include "ManualClock.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestApiSession.h"
#include "TestMain.h"
#include "TestWaits.h"
#include "ThreadedHttpServer.h"

#include "services/api/Endpoint.h"
#include "services/api/GalleryRequests.h"
#include "services/api/TokenRefresher.h"

#include <QJsonObject>
#include <QTimer>

namespace {

// Refresher whose answer each test sets. It counts its calls and, when result is true and a
// session is attached, puts newToken into that session, so the repeated request carries it.
class ScriptedRefresher : public TokenRefresher
{
public:
    QCoro::Task<bool> refreshTokenForAPICall() override
    {
        ++calls;
        if (result)
            if (session)
                session->setAccessToken(newToken);
        co_return result;
    }
    // Read by the tests to check that a refused request refreshes once, or not at all.
    int calls = 0;
    // Set to false, it makes the refresh fail, so the request is not repeated.
    bool result = true;
    QString newToken = QStringLiteral("fresh-token");
    ApiSession *session = nullptr; // where a refresh puts the new token
};

} // namespace

class TestEndpoint : public QObject
{
    Q_OBJECT
private:
    // Parented to this object, yet deleted in cleanup, so each test starts with no routes and no
    // recorded requests from an earlier test.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<TestApiSession> session;
    // Points into session; it is cleared before session is released, so no test reaches a
    // destroyed session through it.
    ApiSession *api = nullptr;

    // Runs the request to completion. A body, when given, replaces the endpoint's own requestBody,
    // as bodyPrecedence checks.
    Outcome<EndpointResponse> send(const Endpoint &endpoint, std::optional<QByteArray> body = std::nullopt)
    {
        return runTask(endpoint.request(*api, body));
    }

    // The refresh hook of the test's session, which puts its new token there.
    void useRefresher(ScriptedRefresher &refresher)
    {
        refresher.session = api;
        api->setRefresher(&refresher);
    }

private Q_SLOTS:
    void init()
    {
        // A new service for each test, so requests() holds only this test's requests.
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        environment = std::make_unique<TestEnvironment>();
        session = std::make_unique<TestApiSession>(environment->manager());
        api = &session->session();
    }

    // The raw api pointer goes first, then the session, which is released before the environment
    // whose manager it was built with.
    void cleanup()
    {
        api = nullptr;
        session.reset();
        environment.reset();
        delete service;
        config.reset();
    }

    void normalisesPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("leading slash") << "/v1/profile" << "/api/v1/profile";
        QTest::newRow("no leading slash") << "v1/profile" << "/api/v1/profile";
        // Question marks at either end are stripped, so none of them starts a query. The backslash
        // in "?\?" only keeps the two marks from being read as a trigraph.
        QTest::newRow("question marks around") << "?\?/v1/profile?" << "/api/v1/profile";
        QTest::newRow("question mark inside stays in the path") << "/v1/a?b" << "/api/v1/a%3Fb";
        QTest::newRow("blank encoded") << "/v1/a b" << "/api/v1/a%20b";
    }

    void normalisesPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expectedPath);
        // url joins the path under the base URL, whose own path is /api, and keeps the fake
        // service's port.
        const auto url = Endpoint(path, HTTPMethod::GET).url(api->baseURL());
        QVERIFY(url);
        QCOMPARE(url->path(QUrl::FullyEncoded), expectedPath);
        QVERIFY(!url->hasQuery());
        QCOMPARE(url->port(), int(service->port()));
    }

    void queryItemsAreEncoded()
    {
        Endpoint endpoint(QStringLiteral("/v1/galleries"), HTTPMethod::GET);
        // The plus and blank in "a+b c" and the brackets in "sort[]" must survive the trip: the
        // server decodes them back to exactly the values given here.
        endpoint.queryItems = QList<QPair<QString, QString>>{{QStringLiteral("limit"), QStringLiteral("24")},
                                                            {QStringLiteral("sort[]"), QStringLiteral("-created_at")},
                                                            {QStringLiteral("q"), QStringLiteral("a+b c")}};
        service->route("GET", QStringLiteral("/api/v1/galleries"), [](const RecordedRequest &) {
            return FakeResponse::json(200, R"({"data":[]})");
        });
        const auto outcome = send(endpoint);
        QVERIFY(outcome.value);
        const RecordedRequest request = service->requests().constLast();
        QCOMPARE(request.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("24"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("sort[]"), QUrl::FullyDecoded), QStringLiteral("-created_at"));
        QCOMPARE(request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("a+b c"));
    }

    void pathSegmentRefusesTraversal_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << "gal_123" << "gal_123";
        // Percent-encoding the slashes turns the traversal into one plain segment.
        QTest::newRow("slash encoded") << "../../v1/tenants" << "..%2F..%2Fv1%2Ftenants";
        QTest::newRow("query encoded") << "a?b#c" << "a%3Fb%23c";
        // Empty, . and .. are refused with an empty optional, which value_or turns into the empty
        // string compared here.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("dot dot") << ".." << "";
    }

    void pathSegmentRefusesTraversal()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const auto segment = Endpoint::pathSegment(value);
        QCOMPARE(segment.value_or(QString()), expected);
        // An accepted segment, joined after /v1/galleries/, must stay under that path and add
        // neither a query nor a fragment.
        if (segment) {
            const auto url = Endpoint(QStringLiteral("/v1/galleries/") + *segment, HTTPMethod::GET).url(api->baseURL());
            QVERIFY(url);
            QVERIFY(url->path(QUrl::FullyEncoded).startsWith(QStringLiteral("/api/v1/galleries/")));
            QVERIFY(!url->hasQuery() && !url->hasFragment());
        }
    }

    void headersWithAndWithoutSession_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("tenant");
        QTest::newRow("signed out") << QString() << QString();
        QTest::newRow("token only") << "tok-1" << QString();
        QTest::newRow("token and workspace") << "tok-1" << "tenant-9";
    }

    void headersWithAndWithoutSession()
    {
        QFETCH(QString, token);
        QFETCH(QString, tenant);
        // An empty fetched value means no token, or no tenant, in the session.
        api->setAccessToken(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        api->setTenantId(tenant.isEmpty() ? std::nullopt : std::optional<QString>(tenant));
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::json(200, R"({"user":{}})");
        });

        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->data, QByteArray(R"({"user":{}})"));
        const RecordedRequest request = service->requests().constLast();
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        // Content-Type is sent even on this GET, which has no body.
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("X-API-Version"), QByteArray("2023-01-01"));
        // Authorization and the tenant header appear only when the session holds a token or a
        // tenant, and they carry the value unchanged.
        QCOMPARE(request.hasHeader("Authorization"), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(request.hasHeader("brisvel-tenant"), !tenant.isEmpty());
        if (!tenant.isEmpty())
            QCOMPARE(request.header("brisvel-tenant"), tenant.toUtf8());
        QVERIFY(request.body.isEmpty());
    }

    void bodyPrecedence()
    {
        service->route("POST", QStringLiteral("/api/v1/assets"), [](const RecordedRequest &) {
            return FakeResponse::json(200, "{}");
        });
        Endpoint endpoint(QStringLiteral("/v1/assets"), HTTPMethod::POST);
        // requestBody is sent as compact JSON when request is given no body of its own.
        endpoint.requestBody = QJsonObject{{QStringLiteral("file_name"), QStringLiteral("a.jpg")}};

        QVERIFY(send(endpoint).value);
        QCOMPARE(service->requests().constLast().body, QByteArray(R"({"file_name":"a.jpg"})"));

        // A body passed to request wins over requestBody.
        QVERIFY(send(endpoint, QByteArray(R"({"ETag":"x"})")).value);
        QCOMPARE(service->requests().constLast().body, QByteArray(R"({"ETag":"x"})"));
    }

    void taskOutlivesItsEndpoint()
    {
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::json(200, R"({"user":{}})");
        });
        // The Endpoint is destroyed when the lambda returns, before the task runs, so the task
        // must not refer back to it.
        QCoro::Task<EndpointResponse> task = [this] {
            Endpoint endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET);
            return endpoint.request(*api);
        }();
        const auto outcome = runTask(std::move(task));
        QVERIFY(outcome.value);
        QCOMPARE(service->requests().constLast().path, QStringLiteral("/api/v1/profile"));
    }

    // The program's session goes before a request it sent has its answer: the
    // request still ends with that answer, and nothing touches the session.
    void taskOutlivesItsSession()
    {
        std::shared_ptr<PendingReply> held;
        service->routeDeferred("GET", QStringLiteral("/api/v1/profile"),
                               [&held](const RecordedRequest &, std::shared_ptr<PendingReply> reply) { held = reply; });
        QCoro::Task<EndpointResponse> task = Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(*api);
        // Waits until the service holds the request, so the request is in flight when the session
        // goes.
        QVERIFY(QTest::qWaitFor([&] { return held != nullptr; }, kLongWaitMs));
        api = nullptr;
        session.reset();
        // The answer is sent only after the session is gone.
        held->send(FakeResponse::json(200, R"({"user":{}})"));
        const auto outcome = runTask(std::move(task));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->data, QByteArray(R"({"user":{}})"));
    }

    void unauthorizedRefreshesOnceAndRepeatsOnce()
    {
        ScriptedRefresher refresher;
        useRefresher(refresher);
        api->setAccessToken(QStringLiteral("stale-token"));
        // Every request gets 401, so the repeat is refused too and the error stays unauthorized.
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::json(401, "{}");
        });

        ConsoleCapture console;
        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        QVERIFY(outcome.errorAs<EndpointError>() == EndpointError::unauthorized());
        QCOMPARE(refresher.calls, 1);
        const auto requests = service->requests();
        // Exactly one repeat: the first request carries the stale token, and the repeat carries
        // the token the refresher set.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer stale-token"));
        QCOMPARE(requests[1].header("Authorization"), QByteArray("Bearer fresh-token"));
        // Exactly these three lines: a successful refresh adds no failure line, even though the
        // repeat is still refused.
        QCOMPARE(console.lines(), (QStringList{
                                      QStringLiteral("⚠️ HTTP 401 Unauthorized - Token may be expired or invalid"),
                                      QStringLiteral("🔄 Attempting token refresh and retry..."),
                                      QStringLiteral("✅ Token refreshed, retrying request..."),
                                  }));
    }

    void refreshedRequestSucceeds()
    {
        ScriptedRefresher refresher;
        useRefresher(refresher);
        // The first request meets 403 and the repeat meets 200. So a 403 calls the refresher just
        // as a 401 does, and the repeat's answer is the one returned.
        service->enqueue("GET", QStringLiteral("/api/v1/tenants"), FakeResponse::json(403, "{}"));
        service->route("GET", QStringLiteral("/api/v1/tenants"), [](const RecordedRequest &) {
            return FakeResponse::json(200, R"({"tenants":[]})");
        });
        const auto outcome = send(Endpoint(QStringLiteral("/v1/tenants"), HTTPMethod::GET));
        QVERIFY(outcome.value);
        QCOMPARE(outcome.value->statusCode, 200);
        QCOMPARE(refresher.calls, 1);
    }

    void failedRefreshGivesUp()
    {
        ScriptedRefresher refresher;
        // A failed refresh ends the request at once: one request only, the unauthorized error
        // kept, and the log reporting the session cleared.
        refresher.result = false;
        useRefresher(refresher);
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::json(401, "{}");
        });
        ConsoleCapture console;
        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        QVERIFY(outcome.errorAs<EndpointError>() == EndpointError::unauthorized());
        QCOMPARE(service->requests().size(), 1);
        QVERIFY(console.contains(QStringLiteral("❌ Token refresh failed, clearing session")));
    }

    void forbiddenWithoutHook()
    {
        // No refresher is set here, so the refresh is tried, finds no hook and fails. The 403
        // stays forbidden with its own description, and no repeat is sent.
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::json(403, "{}");
        });
        ConsoleCapture console;
        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        const auto error = outcome.errorAs<EndpointError>();
        QVERIFY(error == EndpointError::forbidden());
        QCOMPARE(error->description(), QStringLiteral("Access forbidden - authentication token may be expired"));
        QCOMPARE(service->requests().size(), 1);
        QCOMPARE(console.lines(), (QStringList{
                                      QStringLiteral("⚠️ HTTP 403 Forbidden - Token may be expired or invalid"),
                                      QStringLiteral("🔄 Attempting token refresh and retry..."),
                                      QStringLiteral("⚠️ No Authenticator available for token refresh"),
                                      QStringLiteral("❌ Token refresh failed, clearing session"),
                                  }));
    }

    void otherStatusesAreHttpErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        // A 304 is answered with no body, as the route below sends it.
        QTest::newRow("304") << 304;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }

    void otherStatusesAreHttpErrors()
    {
        QFETCH(int, status);
        ScriptedRefresher refresher;
        useRefresher(refresher);
        service->route("GET", QStringLiteral("/api/v1/galleries/x"), [status](const RecordedRequest &) {
            return FakeResponse::json(status, status == 304 ? QByteArray() : QByteArray("{}"));
        });
        const auto outcome = send(Endpoint(QStringLiteral("/v1/galleries/x"), HTTPMethod::GET));
        const auto error = outcome.errorAs<EndpointError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), EndpointError::Kind::HttpError);
        QCOMPARE(error->statusCode(), status);
        QCOMPARE(error->description(), QStringLiteral("HTTP error: %1").arg(status));
        // None of these statuses calls the refresher, though one is attached.
        QCOMPARE(refresher.calls, 0);
    }

    void transportFailureIsThrownUnchanged()
    {
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            // The connection is dropped, so the NetworkError reaches the caller as it is, not
            // wrapped in an EndpointError.
            return FakeResponse::drop();
        });
        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        QVERIFY(outcome.errorAs<NetworkError>());
        QVERIFY(!outcome.errorAs<EndpointError>());
    }

    // An answer trickling a byte at a time never falls silent for the
    // request time-out, yet ends at the whole-request bound; both it and a
    // silent answer are told as timed out, not as cancelled.
    void tricklingAnswerEndsAtTheWholeRequestBound()
    {
        using namespace std::chrono_literals;
        service->route("GET", QStringLiteral("/api/v1/profile"), [](const RecordedRequest &) {
            return FakeResponse::hang();
        });
        // The pair {300ms, 60s} gives a short silence limit and a long whole-request bound, so
        // this silent answer meets the 300 ms limit first.
        TestApiSession silencing(environment->manager(), std::nullopt, std::nullopt, nullptr, {300ms, 60s});
        const auto silent = runTask(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(silencing));
        const auto silentError = silent.errorAs<NetworkError>();
        QVERIFY(silentError);

        ThreadedHttpServer server;
        ThreadedHttpServer::Answer trickle;
        // One byte every 50 ms without end never leaves 60 s of silence, so only the 1500 ms bound
        // can end it, after some 30 bytes.
        trickle.endless = true;
        trickle.pieceBytes = 1;
        trickle.pauseMs = 50;
        server.setAnswer("/api/v1/profile", trickle);
        TestApiSession trickled(environment->manager(), std::nullopt, std::nullopt, nullptr, {60s, 1500ms});
        Endpoint endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET);
        endpoint.customURL = server.url("/api/v1/profile");
        const auto cut = runTask(endpoint.request(trickled));
        const auto cutError = cut.errorAs<NetworkError>();
        QVERIFY(cutError);
        // Bytes did arrive, so the cut came in the middle of the answer and not from silence
        // before it.
        QVERIFY(server.bodyBytesSent() > 0);
        for (const NetworkError &told : {*silentError, *cutError}) {
            QCOMPARE(told.code(), QNetworkReply::TimeoutError);
            QCOMPARE(told.description(), QStringLiteral("The request timed out."));
        }
        // Once the client has given up, the server's endless answers must stop within the long
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kLongWaitMs);
    }

    // Whatever status had come before a bound ended the request (a redirect to
    // a host that then falls silent, an error answer cut off), it is told as
    // the time-out it was, not as that status or a cut body read as whole.
    void answerEndedByItsBoundIsToldAsATimeOut_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("302 to a silent path") << QByteArray("302");
        QTest::newRow("400 cut off mid-body") << QByteArray("400");
        QTest::newRow("401 cut off mid-body") << QByteArray("401");
        QTest::newRow("200 cut off mid-body") << QByteArray("200");
    }

    void answerEndedByItsBoundIsToldAsATimeOut()
    {
        using namespace std::chrono_literals;
        QFETCH(QByteArray, first);
        ScriptedRefresher refresher;
        // Held open, silent, until the client gives up.
        QList<std::shared_ptr<PendingReply>> held;
        // The queued redirect answers the first request to the profile path; the address it points
        // to never answers.
        if (first == "302") {
            FakeResponse redirect = FakeResponse::text(302);
            redirect.headers.append({QByteArray("Location"), QByteArray("/api/v1/stall-here")});
            service->enqueue("GET", QStringLiteral("/api/v1/profile"), redirect);
            service->route("GET", QStringLiteral("/api/v1/stall-here"),
                           [](const RecordedRequest &) { return FakeResponse::hang(); });
        } else {
            const int status = first.toInt();
            service->routeDeferred("GET", QStringLiteral("/api/v1/profile"),
                                   [status, &held](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                       // Announces 100 bytes but writes only three, then stays
                                       // silent, so the 300 ms limit ends the request in the
                                       // middle of the body.
                                       reply->startStream(status, {{"Content-Type", "application/json"},
                                                                   {"Content-Length", "100"}});
                                       reply->write("{\"e");
                                       held.append(std::move(reply));
                                   });
        }
        TestApiSession silencing(environment->manager(), std::nullopt, std::nullopt, nullptr, {300ms, 60s});
        // A refresher is attached so that a 401 read as a whole answer would show up as a call.
        refresher.session = &silencing.session();
        silencing->setRefresher(&refresher);
        const auto outcome = runTask(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET).request(silencing));
        silencing->setRefresher(nullptr);
        const auto error = outcome.errorAs<NetworkError>();
        QVERIFY(error);
        QCOMPARE(error->code(), QNetworkReply::TimeoutError);
        QCOMPARE(error->description(), QStringLiteral("The request timed out."));
        // Not taken for a refused token either.
        QCOMPARE(refresher.calls, 0);
    }

    void refreshThatCouldNotBeMadeFailsWithItsOwnError()
    {
        // The session could not reach the identity host: the request fails with
        // that error, not as a refused token, and is not repeated.
        class Unreachable : public ScriptedRefresher
        {
        public:
            // Fails with an exception_ptr beside the false result; the request then fails with
            // that NetworkError rather than as unauthorized.
            QCoro::Task<Result> refreshForRefusedRequest() override
            {
                ++calls;
                co_return Result{false, std::make_exception_ptr(
                                            NetworkError(QNetworkReply::ConnectionRefusedError,
                                                         QStringLiteral("Connection refused")))};
            }
        } refresher;
        useRefresher(refresher);
        service->route("GET", QStringLiteral("/api/v1/profile"),
                       [](const RecordedRequest &) { return FakeResponse::json(401, "{}"); });
        ConsoleCapture console;
        const auto outcome = send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        // The session lives on until cleanup, after this local refresher is gone, so its pointer
        // to the refresher is dropped here.
        api->setRefresher(nullptr);
        QCOMPARE(refresher.calls, 1);
        QCOMPARE(outcome.errorAs<NetworkError>()->code(), QNetworkReply::ConnectionRefusedError);
        // The log says the session stands, as it does.
        QVERIFY(console.contains(QStringLiteral("❌ Token refresh failed, keeping the session")));
        QVERIFY(!console.contains(QStringLiteral("❌ Token refresh failed, clearing session")));
        // Only the first request was sent: a refresh that could not be made is not followed by a
        // repeat.
        QCOMPARE(service->requests("GET", QStringLiteral("/api/v1/profile")).size(), 1);
    }

    // An answer far beyond any real one is cut off with a clear error, whether
    // its length is announced or it just keeps coming.
    void overLongAnswerIsCutOff_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("gzip");
        QTest::newRow("announced length") << true << false;
        QTest::newRow("no length, never ends") << false << false;
        // A kilobyte on the wire for each 4 MB once unpacked.
        QTest::newRow("no length, never ends, compressed anyway") << false << true;
    }

    // The limit is fitted to the answer: a page of galleries is kilobytes.
    void overLongAnswerIsCutOff()
    {
        QFETCH(bool, announced);
        QFETCH(bool, gzip);
        // Chunks of 4 MB; zeros when compressed, so each gzip piece is small on the wire yet large
        // once unpacked.
        const QByteArray chunk(4 * 1024 * 1024, gzip ? '\0' : 'x');
        Compressed::GzipWriter compressor;
        std::shared_ptr<PendingReply> streaming;
        service->routeDeferred("GET", QStringLiteral("/api/v1/galleries"),
                               [&](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                   if (announced) {
                                       FakeResponse response = FakeResponse::json(200, QByteArray());
                                       // Seventeen chunks, 68 MB plus the quotes and brackets, in
                                       // one answer: far past the 256 KB limit.
                                       response.body = "[\"" + chunk.repeated(17) + "\"]";
                                       reply->send(response);
                                       return;
                                   }
                                   // Written as the client reads, for as long as it stays.
                                   streaming = reply;
                                   QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
                                   if (gzip)
                                       headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
                                   // Headers only; the body comes from the feeder.
                                   reply->startStream(200, headers);
                               });
        QTimer feeder;
        // Every 5 ms another chunk goes out while the reply is open. With gzip set, the compressor
        // continues one gzip stream across the chunks.
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            if (streaming && streaming->isOpen())
                streaming->write(gzip ? compressor.next(chunk) : chunk);
        });
        feeder.start(5);
        // The gallery list endpoint carries the 256 KB limit named in the expected error.
        const auto outcome = send(GalleryRequests::listEndpoint(SortingOption::lastModified));
        feeder.stop();
        const std::optional<NetworkError> error = outcome.errorAs<NetworkError>();
        QVERIFY(error);
        QCOMPARE(error->description(), QStringLiteral("The server's answer was larger than 256 KB and was not read"));
    }

    void slowLineBoundary_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected"); // empty: no line
        // A line appears only above one second: 1.0 gives none, 1.01 gives one, and 1.534 is shown
        // rounded to 1.53.
        QTest::newRow("exactly one second") << 1.0 << QString();
        QTest::newRow("just over") << 1.01 << "⚠️  Slow API request: GET v1/galleries took 1.01s (HTTP 200)";
        QTest::newRow("rounded, error status") << 1.534 << "⚠️  Slow API request: GET v1/galleries took 1.53s (HTTP 404)";
    }

    void slowLineBoundary()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        ManualClock clock;
        TestApiSession timed(environment->manager(), std::nullopt, std::nullopt, &clock);
        // Durations above 1.5 s answer 404, showing that the line is written for error statuses
        // too, with the status in brackets.
        const int status = seconds > 1.5 ? 404 : 200;
        service->route("GET", QStringLiteral("/api/v1/galleries"), [&clock, seconds, status](const RecordedRequest &) {
            // The manual clock moves while the server answers, so the session measures the given
            // seconds.
            clock.advance(seconds);
            return FakeResponse::json(status, "{}");
        });
        ConsoleCapture console;
        // The path appears in the line as it was written here: v1/galleries, without a leading
        // slash.
        runTask(Endpoint(QStringLiteral("v1/galleries"), HTTPMethod::GET).request(timed));
        const QStringList slow = console.linesStartingWith(QStringLiteral("⚠️  Slow API request"));
        if (expected.isEmpty())
            QVERIFY(slow.isEmpty());
        else
            QCOMPARE(slow, QStringList{expected});
    }

    void refusesNonHttpCustomAddress()
    {
        QTemporaryDir dir;
        Endpoint endpoint(QStringLiteral("/ignored"), HTTPMethod::PUT);
        // A file address with PUT must fail as a NetworkError, and nothing may be written: the
        // file must not exist afterwards.
        endpoint.customURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("written")));
        const auto outcome = send(endpoint, QByteArray("data"));
        QVERIFY(outcome.errorAs<NetworkError>());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("written"))));
    }

    void redirectKeepsCredentialsOnOrigin()
    {
        FakeService other;
        api->setAccessToken(QStringLiteral("secret-token"));
        api->setTenantId(QStringLiteral("t1"));
        service->route("GET", QStringLiteral("/api/v1/profile"), [&other](const RecordedRequest &) {
            FakeResponse r = FakeResponse::text(302);
            // Redirects to a second service on another port, which is a different origin from the
            // first.
            r.headers.append({"Location", other.baseUrl().toEncoded() + "/steal"});
            return r;
        });
        other.route("GET", QStringLiteral("/steal"), [](const RecordedRequest &) {
            return FakeResponse::json(200, "{}");
        });
        send(Endpoint(QStringLiteral("/v1/profile"), HTTPMethod::GET));
        // Any request that reaches the other host must carry neither the token nor the tenant.
        for (const RecordedRequest &request : other.requests()) {
            QVERIFY(!request.hasHeader("Authorization"));
            QVERIFY(!request.hasHeader("brisvel-tenant"));
        }
    }

    void baseAddressFollowsEnvironment()
    {
        // Only the development webUrl changes. Switching to Development makes the base URL that
        // address plus /api, both live and in a snapshot.
        config->set(QStringLiteral("development.webUrl"), QStringLiteral("http://localhost:1"));
        environment->manager().setCurrent(AppEnvironment::Development);
        QCOMPARE(api->baseURL(), QUrl(QStringLiteral("http://localhost:1/api")));
        QCOMPARE(api->snapshot().baseURL, QUrl(QStringLiteral("http://localhost:1/api")));
        QCOMPARE(Endpoint(QStringLiteral("/v1/assets"), HTTPMethod::POST).url(api->baseURL())->toString(),
                 QStringLiteral("http://localhost:1/api/v1/assets"));
        environment->manager().setCurrent(AppEnvironment::Production);
        // Back in Production, the base URL is again the fake service's address, which init gave to
        // TestConfig, plus /api.
        QCOMPARE(api->baseURL(), QUrl(service->baseUrl().toString() + QStringLiteral("/api")));
    }
};

BRISVEL_TEST_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
