/*
 * Checks that WorkerApiClient behaves like an endpoint's own request path against a FakeService.
 * Both paths must produce the same target, body and headers, the same errors and console lines,
 * and the same shared token refresh. The worker client must also enforce its own limits on answer
 * size, compressed answers, cancellation and proxy choice. Most tests send one request each way
 * and compare the recorded requests, and describe turns each outcome into a string both can be
 * compared on. init builds a fresh service, config, environment and session for every test, and
 * cleanup takes them down in reverse order and clears http_proxy.
 */
#include "AsyncTest.h"
#include "Compressed.h"
#include "ConsoleCapture.h"
#include "FakeHttpProxy.h"
#include "FakeService.h"
#include "SharedRefresher.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TestWaits.h"

#include "services/api/CreateAssetResponse.h"
#include "services/api/DecodingError.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "services/api/Json.h"
#include "services/api/TokenRefresher.h"
#include "upload/CancellationError.h"
#include "upload/UploadSession.h"
#include "upload/WorkerApiClient.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {

// The id is built into the answer so that requests sent together can be told apart by what they
// got back.
QByteArray assetAnswer(const QString &id)
{
    const QJsonObject version{{"id", "v-" + id}, {"status", "pending"},
                               {"tenant", "t-1"}, {"upload_url", "https://storage.example/x"}};
    return QJsonDocument(QJsonObject{{"id", id}, {"version", "1"}, {"version_data", version}}).toJson();
}

// Requests for this endpoint are recorded by the fake service under /api/v1/assets, which is the
// path every route below listens on.
Endpoint assetEndpoint(const QString &name)
{
    Endpoint endpoint(QStringLiteral("/v1/assets"), HTTPMethod::POST);
    // The asset name varies per call, so tests that send many requests at once can group the
    // recorded requests by it.
    endpoint.requestBody = QJsonObject{{"gallery", "g-1"}, {"asset_name", name}, {"content_length", 100}};
    return endpoint;
}

// Throws when the body is not an asset, which is how a 200 answer with the wrong shape ends as a
// DecodingError.
CreateAssetResponse decodeAsset(const QByteArray &body)
{
    return Json::decode<CreateAssetResponse>(body);
}

// How a request ended, in terms both clients share.
QString describe(const std::exception_ptr &error)
{
    // A null pointer means the request ended without an error.
    if (!error)
        return QStringLiteral("success");
    try {
        // Rethrowing lets each concrete type be caught; the handlers are tried in order, and the
        // first one that matches wins.
        std::rethrow_exception(error);
    } catch (const EndpointError &e) {
        // The kind is printed as its number, followed by the status code, so a plain 500 reads
        // "EndpointError 0 500: HTTP error: 500".
        return QStringLiteral("EndpointError %1 %2: %3").arg(int(e.kind())).arg(e.statusCode()).arg(e.description());
    } catch (const NetworkError &e) {
        // Network errors are compared by type alone here; tests that need the exact code check it
        // separately.
        return QStringLiteral("NetworkError");
    } catch (const DecodingError &e) {
        return QStringLiteral("DecodingError: ") + e.description();
    } catch (const CancellationError &) {
        return QStringLiteral("CancellationError");
    } catch (...) {
    }
    // Any other exception, including one that is not a std::exception, collapses to "other".
    return QStringLiteral("other");
}

} // namespace

// The API requests an upload run sends on the storage transport's workers: the
// same request as the API client sends, and the same outcome for every answer.
class TestWorkerApiClient : public QObject
{
    Q_OBJECT
private:
    // Parented to the test object but deleted in cleanup, so every test starts with no routes and
    // no recorded requests.
    FakeService *service = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<TestEnvironment> environment;
    std::unique_ptr<TestApiSession> session;
    // Non-owning pointer into session; cleanup clears it before the session is destroyed.
    ApiSession *api = nullptr;

    Outcome<WorkerApiClient::Answer> viaWorker(const Endpoint &endpoint, CancellationToken::Ptr token = {})
    {
        // runTask drives the coroutine to its end and keeps either the value or the exception; an
        // empty token means the request can't be cancelled.
        return runTask(WorkerApiClient::request(*api, endpoint, std::move(token)));
    }
    // The reference path: the same endpoint sent through its own request, which the worker's
    // recorded request and outcome are compared against.
    Outcome<EndpointResponse> viaEndpoint(const Endpoint &endpoint) { return runTask(endpoint.request(*api)); }

private Q_SLOTS:
    // Makes every retry wait only a millisecond, so the retried requests in these tests stay fast.
    void initTestCase() { UploadSession::setRetryBaseDelay(1ms); }

    void init()
    {
        service = new FakeService(this);
        config = std::make_unique<TestConfig>(service->baseUrl());
        environment = std::make_unique<TestEnvironment>();
        session = std::make_unique<TestApiSession>(environment->manager(), QStringLiteral("stale"),
                                                   QStringLiteral("tenant-1"));
        api = &session->session();
    }

    void cleanup()
    {
        // The order is the reverse of init, because the session was built on the environment's
        // network manager and must go first.
        api = nullptr;
        session.reset();
        environment.reset();
        delete service;
        config.reset();
        // takesTheApiClientsWay sets http_proxy; clearing it here keeps later tests going direct.
        qunsetenv("http_proxy");
    }

    // Address, method, headers and body as the API client sends them, and the
    // answer handed back whole and decoded on the worker.
    void sendsWhatTheApiClientSends_data()
    {
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("token");
        // The rows cover a workspace set on the endpoint, a fallback to the session's tenant, and
        // no access token at all.
        QTest::newRow("workspace of the request") << "ws-queued" << "stale";
        QTest::newRow("session's workspace") << "" << "stale";
        QTest::newRow("no token") << "" << "";
    }

    void sendsWhatTheApiClientSends()
    {
        QFETCH(QString, workspace);
        QFETCH(QString, token);
        // With no token, both clients must leave out the Authorization header rather than send an
        // empty one.
        if (token.isEmpty())
            api->setAccessToken(std::nullopt);
        service->route("POST", "/api/v1/assets",
                       [](const RecordedRequest &) { return FakeResponse::json(200, assetAnswer("a-1")); });
        // A non-ASCII name with quotes and a plus sign checks that both clients serialise the body
        // to identical bytes.
        Endpoint endpoint = assetEndpoint(QStringLiteral("Å \"quoted\" + name.jpg"));
        if (!workspace.isEmpty())
            endpoint.workspaceId = workspace;

        // The reference is sent first, so its request is first in the recorded list and the
        // worker's request is last.
        const auto reference = viaEndpoint(endpoint);
        QVERIFY(reference.value);
        const auto outcome =
            runTask(WorkerApiClient::requestDecoded<CreateAssetResponse>(*api, endpoint, &decodeAsset));
        QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
        QCOMPARE(outcome.value->id, QStringLiteral("a-1"));
        QCOMPARE(outcome.value->versionData.uploadUrl, QStringLiteral("https://storage.example/x"));

        const QList<RecordedRequest> requests = service->requests("POST", "/api/v1/assets");
        QCOMPARE(requests.size(), 2);
        const RecordedRequest &qt = requests.first();
        const RecordedRequest &worker = requests.last();
        QCOMPARE(worker.rawTarget, qt.rawTarget);
        QCOMPARE(worker.body, qt.body);
        // Both presence and value are compared, so a header that one client omits and the other
        // sends empty still fails.
        for (const QByteArray name :
             {"Accept", "Accept-Encoding", "Content-Type", "X-API-Version", "Authorization", "brisvel-tenant"}) {
            QCOMPARE(worker.hasHeader(name), qt.hasHeader(name));
            QCOMPARE(worker.header(name), qt.header(name));
        }
        QCOMPARE(worker.header("brisvel-tenant"),
                 workspace.isEmpty() ? QByteArray("tenant-1") : workspace.toUtf8());
        QCOMPARE(worker.hasHeader("Authorization"), !token.isEmpty());
        QCOMPARE(worker.header("Accept-Encoding"), QByteArray("identity"));
        // The worker must state the body's length explicitly, and it must match the bytes actually
        // sent.
        QCOMPARE(worker.header("Content-Length"), QByteArray::number(worker.body.size()));

        // Undecoded, the answer's body, status and headers.
        const auto plain = viaWorker(endpoint);
        // Without a decoder, the raw body and status are handed back and decoded stays empty.
        QVERIFY(plain.value);
        QCOMPARE(plain.value->response.data, reference.value->data);
        QCOMPARE(plain.value->response.statusCode, 200);
        QVERIFY(!plain.value->decoded.has_value());
    }

    // A body given as it is goes as it is, in place of the endpoint's own.
    void givenBodyGoesAsItIs()
    {
        service->route("POST", "/api/v1/multipart_uploads/complete",
                       [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        Endpoint endpoint(QStringLiteral("/v1/multipart_uploads/complete"), HTTPMethod::POST);
        // This body must be ignored, because the body passed to the request replaces it.
        endpoint.requestBody = QJsonObject{{"ignored", true}};
        // Indented JSON would change if it were re-serialised, so byte equality proves the body
        // went out unchanged.
        const QByteArray body = QJsonDocument(QJsonObject{{"key", "k"}, {"upload_id", "u"}, {"parts", QJsonArray{1, "e"}}})
                                    .toJson(QJsonDocument::Indented);
        QVERIFY(runTask(endpoint.request(*api, body)).value);
        // The fifth argument is the body; the empty token and decoder are placeholders before it.
        const auto outcome = runTask(WorkerApiClient::request(*api, endpoint, {}, {}, body));
        QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
        const QList<RecordedRequest> requests = service->requests("POST", "/api/v1/multipart_uploads/complete");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().body, body);
        QCOMPARE(requests.last().body, requests.first().body);
        // The content type must also match the one the endpoint path sends with a given body.
        QCOMPARE(requests.last().header("Content-Type"), requests.first().header("Content-Type"));
    }

    // Every answer that is not plain success ends as it does through the API
    // client: the same error, the same console lines.
    void endsAsTheApiClientDoes_data()
    {
        QTest::addColumn<int>("status");
        // Despite this comment, the code checks for renews: only that value makes the hook
        // succeed, refuses makes it fail, and none installs no hook.
        QTest::addColumn<QString>("refresher"); // none, refuses, fails
        QTest::addColumn<QString>("expected");
        QTest::newRow("500") << 500 << "none" << "EndpointError 0 500: HTTP error: 500";
        QTest::newRow("503") << 503 << "none" << "EndpointError 0 503: HTTP error: 503";
        QTest::newRow("404") << 404 << "none" << "EndpointError 0 404: HTTP error: 404";
        QTest::newRow("422") << 422 << "none" << "EndpointError 0 422: HTTP error: 422";
        // An authentication refusal reports status 0, not the HTTP code, in the description.
        QTest::newRow("401 without a refresh hook") << 401 << "none" << "EndpointError 1 0: Not authenticated";
        QTest::newRow("401, refresh refused") << 401 << "refuses" << "EndpointError 1 0: Not authenticated";
        QTest::newRow("403, refresh refused") << 403 << "refuses"
                                               << "EndpointError 4 0: Access forbidden - authentication token may be expired";
        // The refresh succeeds, but the service refuses the new token too, so the request ends
        // unauthenticated.
        QTest::newRow("401 for the new token too") << 401 << "renews" << "EndpointError 1 0: Not authenticated";
        // Status 0 makes the service drop the connection instead of answering.
        QTest::newRow("dropped connection") << 0 << "none" << "NetworkError";
        // An empty expectation stands for a DecodingError of any text: the 200 body is not an
        // asset.
        QTest::newRow("success that is not an asset") << 200 << "none" << "";
    }

    void endsAsTheApiClientDoes()
    {
        QFETCH(int, status);
        QFETCH(QString, refresher);
        QFETCH(QString, expected);
        SharedRefresher hook;
        hook.session = api;
        // result is true only for renews, so every other row's refresh reports failure.
        hook.result = refresher == QLatin1String("renews");
        if (refresher != QLatin1String("none"))
            api->setRefresher(&hook);
        service->route("POST", "/api/v1/assets", [status](const RecordedRequest &) {
            return status == 0 ? FakeResponse::drop() : FakeResponse::json(status, R"({"not":"an asset"})");
        });
        const Endpoint endpoint = assetEndpoint(QStringLiteral("a.jpg"));

        // The decode is folded into the same exception_ptr, so a 200 that fails to decode is
        // compared like any other error.
        std::exception_ptr reference;
        QStringList referenceLines;
        {
            // Scoped to the reference request, so its console lines can be set against the
            // worker's lines below.
            ConsoleCapture console;
            const auto outcome = viaEndpoint(endpoint);
            QVERIFY(outcome.finished);
            reference = outcome.error;
            if (outcome.value) {
                try {
                    decodeAsset(outcome.value->data);
                } catch (...) {
                    reference = std::current_exception();
                }
            }
            referenceLines = console.lines();
        }
        // This count includes any retry after a refresh, so the worker has to repeat exactly the
        // same traffic.
        const qsizetype referenceRequests = service->requests().size();
        // A renewing refresh replaced the token, so it is reset to stale to give the worker the
        // same starting point.
        api->setAccessToken(QStringLiteral("stale"));
        ConsoleCapture console;
        const auto outcome =
            runTask(WorkerApiClient::requestDecoded<CreateAssetResponse>(*api, endpoint, &decodeAsset));
        QVERIFY(outcome.finished);
        QCOMPARE(describe(outcome.error), describe(reference));
        if (!expected.isEmpty())
            QCOMPARE(describe(outcome.error), expected);
        else
            QVERIFY(describe(outcome.error).startsWith("DecodingError"));
        // A dropped connection must surface as RemoteHostClosedError specifically, not just as any
        // network error.
        if (const auto network = outcome.errorAs<NetworkError>())
            QCOMPARE(network->code(), QNetworkReply::RemoteHostClosedError);
        QCOMPARE(console.lines(), referenceLines);
        // The total must exactly double: the worker sends no more and no fewer requests than the
        // reference did.
        QCOMPARE(service->requests().size(), 2 * referenceRequests);
    }

    // Many requests refused at once wait for one refresh of the token, and each
    // is sent again once with the new one.
    void refusedRequestsShareOneRefresh()
    {
        SharedRefresher hook;
        hook.session = api;
        api->setRefresher(&hook);
        int counter = 0;
        // Every token other than fresh is refused, so each request's first attempt gets a 401; the
        // counter gives each accepted answer its own id.
        service->route("POST", "/api/v1/assets", [&counter](const RecordedRequest &request) {
            if (request.header("Authorization") != "Bearer fresh")
                return FakeResponse::json(401, "{}");
            return FakeResponse::json(200, assetAnswer(QStringLiteral("a-%1").arg(++counter)));
        });
        constexpr int kWaiting = 6;
        std::vector<Outcome<CreateAssetResponse>> outcomes(kWaiting);
        int ended = 0;
        QEventLoop loop;
        // Each coroutine records its own outcome, and the last one to finish quits the loop;
        // everything is captured by reference and must outlive the tasks.
        const auto one = [&](int i) -> QCoro::Task<> {
            try {
                outcomes[i].value = co_await WorkerApiClient::requestDecoded<CreateAssetResponse>(
                    *api, assetEndpoint(QStringLiteral("f%1.jpg").arg(i)), &decodeAsset);
            } catch (...) {
                outcomes[i].error = std::current_exception();
            }
            outcomes[i].finished = true;
            if (++ended == kWaiting)
                loop.quit();
        };
        // The returned tasks are dropped; each coroutine has already started and runs on through
        // the event loop.
        for (int i = 0; i < kWaiting; ++i)
            one(i);
        // A safety timeout, so that a request that never ends fails the check below instead of
        // hanging the test.
        QTimer::singleShot(kLongWaitMs, &loop, &QEventLoop::quit);
        // quit() called before exec() has no effect, so the loop is only entered while requests
        // are still pending.
        if (ended < kWaiting)
            loop.exec();

        QCOMPARE(ended, kWaiting);
        QSet<QString> ids;
        for (const auto &outcome : outcomes) {
            QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
            ids.insert(outcome.value->id);
        }
        // Six distinct ids show that each request got its own accepted answer.
        QCOMPARE(ids.size(), kWaiting);
        QCOMPARE(hook.refreshes, 1);
        // A refusal heard after the shared refresh ended goes again with the
        // new token without asking: how many asked depends on when each was
        // refused, not on the outcome.
        QVERIFY2(hook.asked >= 1 && hook.asked <= kWaiting, qPrintable(QString::number(hook.asked)));
        const QList<RecordedRequest> requests = service->requests("POST", "/api/v1/assets");
        // Exactly two requests per asset: one refused with stale and one accepted with fresh, with
        // no extra retries.
        QCOMPARE(requests.size(), 2 * kWaiting);
        QMap<QByteArray, QList<QByteArray>> tokensByName;
        for (const RecordedRequest &request : requests)
            tokensByName[QJsonDocument::fromJson(request.body).object().value("asset_name").toString().toUtf8()]
                << request.header("Authorization");
        QCOMPARE(tokensByName.size(), kWaiting);
        for (const QList<QByteArray> &tokens : std::as_const(tokensByName))
            QCOMPARE(tokens, (QList<QByteArray>{"Bearer stale", "Bearer fresh"}));
    }

    // A refusal that comes after the shared refresh ended was for the token
    // that refresh replaced: the request goes again with the current token and
    // asks for no refresh of its own. Through either client.
    void aRefusalAfterTheSharedRefreshUsesTheNewToken_data()
    {
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("worker") << true;
        QTest::newRow("api client") << false;
    }
    void aRefusalAfterTheSharedRefreshUsesTheNewToken()
    {
        QFETCH(bool, onWorker);
        SharedRefresher hook;
        hook.session = api;
        api->setRefresher(&hook);
        // Holds the late request's first refusal until the shared refresh has ended.
        std::shared_ptr<PendingReply> heldRefusal;
        int counter = 0;
        // Only the first stale late.jpg request is held; every other request is answered at once.
        service->routeDeferred("POST", "/api/v1/assets",
                               [&](const RecordedRequest &request, std::shared_ptr<PendingReply> reply) {
                                   const QString name = QJsonDocument::fromJson(request.body).object().value("asset_name").toString();
                                   if (request.header("Authorization") == "Bearer fresh")
                                       reply->send(FakeResponse::json(200, assetAnswer(QStringLiteral("a-%1").arg(++counter))));
                                   else if (name == u"late.jpg" && !heldRefusal)
                                       heldRefusal = std::move(reply); // refused once the others are through
                                   else
                                       reply->send(FakeResponse::json(401, "{}"));
                               });
        // The same helper sends through either client, so both meet the same timing.
        const auto send = [&](const QString &name) -> QCoro::Task<CreateAssetResponse> {
            if (onWorker)
                co_return co_await WorkerApiClient::requestDecoded<CreateAssetResponse>(*api, assetEndpoint(name), &decodeAsset);
            const EndpointResponse response = co_await assetEndpoint(name).request(*api);
            co_return decodeAsset(response.data);
        };
        constexpr int kTogether = 5;
        std::vector<QCoro::Task<CreateAssetResponse>> together;
        for (int i = 0; i < kTogether; ++i)
            together.push_back(send(QStringLiteral("f%1.jpg").arg(i)));
        // All six requests start before any is awaited, so every first attempt goes out with the
        // stale token.
        auto late = send(QStringLiteral("late.jpg"));
        // Once these five succeed, the shared refresh has happened and ended.
        for (auto &request : together) {
            const auto outcome = runTask(std::move(request));
            QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
        }
        // Waits until the late request's stale attempt has reached the service and is being held.
        QVERIFY(QTest::qWaitFor([&] { return bool(heldRefusal); }, kLongWaitMs));
        QCOMPARE(hook.refreshes, 1);
        QCOMPARE(api->accessToken(), QStringLiteral("fresh"));

        // A snapshot, so the test can show that the late refusal neither asks for a refresh nor
        // starts a second one.
        const int asked = hook.asked;
        ConsoleCapture console;
        heldRefusal->send(FakeResponse::json(401, "{}"));
        const auto outcome = runTask(std::move(late));
        QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
        QCOMPARE(hook.refreshes, 1);
        QCOMPARE(hook.asked, asked);
        // The console line shows the late request went through the retry path even without asking
        // for a refresh.
        QVERIFY2(console.contains(QStringLiteral("✅ Token refreshed, retrying request...")),
                 qPrintable(console.lines().join(u'\n')));
        QList<QByteArray> lateTokens;
        for (const RecordedRequest &request : service->requests("POST", "/api/v1/assets")) {
            if (QJsonDocument::fromJson(request.body).object().value("asset_name").toString() == u"late.jpg")
                lateTokens.append(request.header("Authorization"));
        }
        QCOMPARE(lateTokens, (QList<QByteArray>{"Bearer stale", "Bearer fresh"}));
    }

    // An answer beyond the API's limit is cut off and fails as too large,
    // whether its length was announced or not.
    void answerBeyondTheLimitFailsCleanly_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced length") << true;
        QTest::newRow("endless stream") << false;
    }

    void answerBeyondTheLimitFailsCleanly()
    {
        QFETCH(bool, announced);
        // The test relies on 100 MiB exceeding Endpoint::kMaxAnswerBytes in both rows.
        const QByteArray huge(100 * 1024 * 1024, 'x');
        if (announced) {
            service->route("POST", "/api/v1/assets", [&huge](const RecordedRequest &) {
                FakeResponse response = FakeResponse::json(200, {});
                // In this row, the length is known from the body when the answer goes out.
                response.body = huge;
                return response;
            });
        } else {
            service->routeDeferred("POST", "/api/v1/assets",
                                   [&huge](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                       // The stream is opened and written to but never ended, so
                                       // only a running count of bytes can stop it.
                                       reply->startStream(200, {{"Content-Type", "application/json"}});
                                       reply->write(huge);
                                   });
        }
        const auto outcome = viaWorker(assetEndpoint(QStringLiteral("big.jpg")));
        QVERIFY(outcome.finished);
        const auto network = outcome.errorAs<NetworkError>();
        QVERIFY2(network, qPrintable(describe(outcome.error)));
        QCOMPARE(network->description(),
                 NetworkError::answerTooLarge(Endpoint::kMaxAnswerBytes).description());
        // The client let go of the connection.
        QTRY_COMPARE(service->openConnections(), 0);
    }

    // An answer compressed although asked for as it is is not handed to the
    // decoder as if it were the record: the request fails saying so.
    void answerCompressedAnywayIsRefusedSayingSo_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decoded"); // through the decoder, or handed back as it is
        // Gzip is tried both with and without a decoder, so the refusal can't come from decoding
        // failing.
        QTest::newRow("gzip, decoded") << QByteArray("gzip") << Compressed::gzip(assetAnswer("a-1")) << true;
        QTest::newRow("gzip, as it is") << QByteArray("gzip") << Compressed::gzip(assetAnswer("a-1")) << false;
        QTest::newRow("br") << QByteArray("br") << QByteArray("\x1b\x03\x00") << true;
    }

    void answerCompressedAnywayIsRefusedSayingSo()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, body);
        QFETCH(bool, decoded);
        service->route("POST", "/api/v1/assets", [&](const RecordedRequest &) {
            FakeResponse response = FakeResponse::json(200, {});
            response.body = body;
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), coding));
            return response;
        });
        const Endpoint endpoint = assetEndpoint(QStringLiteral("a.jpg"));
        // Here the decoder is passed as a function returning std::any in the fourth argument of
        // request.
        const auto outcome = decoded ? runTask(WorkerApiClient::request(*api, endpoint, {},
                                                                        [](const QByteArray &answer) -> std::any {
                                                                            return decodeAsset(answer);
                                                                        }))
                                     : viaWorker(endpoint);
        QVERIFY(outcome.finished);
        const auto network = outcome.errorAs<NetworkError>();
        QVERIFY2(network, qPrintable(describe(outcome.error)));
        QCOMPARE(network->description(),
                 NetworkError::answerUnreadable("it came compressed as \"" + QString::fromLatin1(coding)
                                                + "\" although it was asked for as it is")
                     .description());
        const QList<RecordedRequest> requests = service->requests("POST", "/api/v1/assets");
        // Exactly one request was recorded, so a compressed answer leads to no retry.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Accept-Encoding"), QByteArray("identity"));
    }

    // A cancel while the service has not answered ends the request at once and
    // closes its connection.
    void cancelEndsARequestInFlight()
    {
        service->route("POST", "/api/v1/assets", [](const RecordedRequest &) { return FakeResponse::hang(); });
        const CancellationToken::Ptr token = CancellationToken::create();
        // The poll starts once runTask is running and cancels only after the service has recorded
        // the request, so the cancel reaches a request in flight.
        QTimer::singleShot(0, [this, token] {
            QTimer *poll = new QTimer(service);
            connect(poll, &QTimer::timeout, poll, [this, token, poll] {
                if (service->requests().isEmpty())
                    return;
                token->cancel();
                // deleteLater lets the timer be removed safely from inside its own timeout slot.
                poll->deleteLater();
            });
            poll->start(5);
        });
        QElapsedTimer clock;
        clock.start();
        const auto outcome = viaWorker(assetEndpoint(QStringLiteral("c.jpg")), token);
        QVERIFY(outcome.finished);
        QVERIFY2(outcome.errorAs<CancellationError>(), qPrintable(describe(outcome.error)));
        QCOMPARE(service->requests().size(), 1);
        // Ending well within ten seconds shows the cancel, rather than the hanging answer, ended
        // the wait.
        QVERIFY(clock.elapsed() < 10'000);
        QTRY_COMPARE(service->openConnections(), 0);

        // Cancelled before it starts: nothing is sent.
        const auto early = viaWorker(assetEndpoint(QStringLiteral("d.jpg")), token);
        QVERIFY(early.errorAs<CancellationError>());
        QCOMPARE(service->requests().size(), 1);
    }

    // The requests take the way the API client takes to the same address: through
    // the proxy where it goes through it, straight where it does not.
    void takesTheApiClientsWay_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("proxied");
        // Names under .invalid resolve nowhere: only the proxy reaches them.
        QTest::newRow("name only the proxy reaches") << "api-worker.invalid" << true;
        QTest::newRow("loopback address") << "127.0.0.1" << false;
    }

    void takesTheApiClientsWay()
    {
        QFETCH(QString, host);
        QFETCH(bool, proxied);
        FakeHttpProxy proxy;
        // The proxy is offered through http_proxy; cleanup unsets it afterwards.
        qputenv("http_proxy", proxy.address().toEncoded());
        service->route("POST", "/api/v1/assets",
                       [](const RecordedRequest &) { return FakeResponse::json(200, assetAnswer("a-p")); });
        Endpoint endpoint = assetEndpoint(QStringLiteral("p.jpg"));
        // customURL overrides the session's base address, so the host changes per row while the
        // service's port still receives the request.
        endpoint.customURL = QUrl(QStringLiteral("http://%1:%2/api/v1/assets").arg(host).arg(service->port()));

        const auto reference = viaEndpoint(endpoint);
        QVERIFY2(reference.value, qPrintable(describe(reference.error)));
        const auto outcome = viaWorker(endpoint);
        QVERIFY2(outcome.value, qPrintable(describe(outcome.error)));
        QCOMPARE(outcome.value->response.data, reference.value->data);
        QCOMPARE(service->requests("POST", "/api/v1/assets").size(), 2);
        const QList<FakeHttpProxy::Crossing> crossings = proxy.crossingsTo(host);
        // The .invalid name must cross the proxy once per client, while loopback is reached
        // directly by both.
        QCOMPARE(crossings.size(), proxied ? 2 : 0);
        for (const FakeHttpProxy::Crossing &crossing : crossings) {
            QCOMPARE(crossing.method, QByteArray("POST"));
            // The proxy must see the absolute address and the method each client sent.
            QCOMPARE(crossing.url, *endpoint.customURL);
        }
    }
};

BRISVEL_TEST_MAIN(TestWorkerApiClient)
#include "tst_workerapiclient.moc"
