#include "AsyncTest.h"
#include "ExceptionAs.h"
#include "FakeHttpProxy.h"
#include "ConsoleCapture.h"
#include "FakeService.h"
#include "LogCapture.h"
#include "StorageFake.h"
#include "TcpForwarder.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "platform/HttpClient.h"
#include "platform/ReadOnlyFile.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/UploadError.h"
#include "upload/UploadSession.h"

#include <functional>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The storage transport as the transfers use it: requests on worker threads,
// results back on the main thread, cancels and stalls that end a request cleanly.
class TestUploadSession : public QObject
{
    Q_OBJECT
private:
    StorageFake *storage = nullptr;
    std::unique_ptr<TestConfig> config;
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, const QByteArray &bytes) { return writeDatedFile(dir.filePath(name), bytes); }

    // Storage behind the user's proxy as https goes: every request in the
    // proxy's tunnel. The transport is in place until the guard goes.
    // `userInfo` ("user:password"): the proxy's credentials, given in its address.
    struct ThroughProxy
    {
        FakeHttpProxy proxy;
        const QByteArray url;
        StorageTransport transport;
        StorageTransport *before = installedUploadTransport();
        explicit ThroughProxy(const QByteArray &userInfo = {})
            : url(withUserInfo(proxy.address(), userInfo)), transport(2, StorageTransport::Options{url})
        {
            installUploadTransport(&transport);
        }
        ~ThroughProxy() { installUploadTransport(before); }
        QList<FakeHttpProxy::Crossing> crossings() const { return proxy.crossingsTo(QStringLiteral("127.0.0.1")); }
        QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(proxy.address().port()); }
        static QByteArray withUserInfo(QUrl address, const QByteArray &userInfo)
        {
            if (!userInfo.isEmpty())
                address.setUserInfo(QString::fromUtf8(userInfo));
            return address.toEncoded();
        }
    };

    // What is wrong with the words a failure through the user's proxy gives
    // (empty: nothing): they name the proxy by host and port and start with
    // `begins`, say where it is set, and hold none of its credentials.
    static QString proxyWordsProblem(const std::exception_ptr &error, const QString &begins, const QString &place)
    {
        const auto network = exceptionAs<NetworkError>(error);
        if (!network)
            return QStringLiteral("not a network error: %1").arg(errorInfoOf(error).description);
        const QString words = network->description();
        if (!words.startsWith(begins))
            return QStringLiteral("\"%1\" does not begin with \"%2\"").arg(words, begins);
        if (!words.contains(place))
            return QStringLiteral("\"%1\" does not name %2").arg(words, place);
        if (words.contains(QLatin1String("secret")) || words.contains(QLatin1String("user")))
            return QStringLiteral("\"%1\" holds the proxy's credentials").arg(words);
        return {};
    }

    StorageBody fileBody(const QString &name, qint64 size)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.resize(size);
        file.close();
        StorageBody body;
        body.file = ReadOnlyFile::open(file.fileName());
        body.length = size;
        return body;
    }

private:
    // Eight 48 KiB form posts named prefix-0 to prefix-7, started at once, each
    // to the address `via` makes of its form address.
    struct EightPosts
    {
        QString prefix;
        QList<QByteArray> contents;
        std::vector<QCoro::Task<>> posts;
    };

    EightPosts startEightPosts(const QString &prefix, quint32 seed,
                               const std::function<QString(const QString &)> &via = {})
    {
        EightPosts eight{prefix, {}, {}};
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("%1-%2").arg(prefix).arg(i);
            eight.contents << randomBytes(48 * 1024, seed + quint32(i));
            const QString url = via ? via(storage->formUrl(name)) : storage->formUrl(name);
            eight.posts.push_back(SinglePartTransfer::uploadSinglePartFromFile(writeFile(name + ".jpg", eight.contents.last()),
                                                                               url, {{"key", name}}));
        }
        return eight;
    }

    // Each of the eight ends without an error and arrived whole, sent once.
    void eachPostArrivesOnce(EightPosts &eight)
    {
        for (auto &post : eight.posts) {
            const auto outcome = runTask(std::move(post), 2 * kLongWaitMs);
            QVERIFY(outcome.finished);
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        }
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("%1-%2").arg(eight.prefix).arg(i);
            QVERIFY2(storage->form(name).fileBytes == eight.contents[i], qPrintable(name));
            QCOMPARE(storage->startedCount("/form/" + name), 1);
        }
    }

private Q_SLOTS:
    void initTestCase() { UploadSession::setRetryBaseDelay(1ms); }

    void init()
    {
        storage = new StorageFake(this);
        config = std::make_unique<TestConfig>(storage->baseUrl());
    }

    void cleanup()
    {
        UploadSession::setStallTimeout(UploadSession::kRequestTimeout);
        UploadSession::setSlowestBytesPerSecond(UploadSession::kSlowestBytesPerSecond);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
        delete storage;
        config.reset();
    }

    void cancelsEndTheirConnectionsAndLaterUploadsArrive()
    {
        const QUrl file = writeFile("photo.jpg", randomBytes(3 * 1024 * 1024, 1));
        // A body the storage stops reading stays mostly in the client's kernel:
        // it never went out whole.
        storage->setSmallReceiveBuffers(true);
        for (int i = 0; i < 30; ++i) {
            // A part cancelled while waiting for its answer, or a post half-way
            // through its body (a post whose body went out waits for its answer).
            const QString object = QStringLiteral("cancelled-%1").arg(i);
            const bool midBody = i % 2 == 1;
            auto token = CancellationToken::create();
            std::exception_ptr error;
            if (midBody) {
                storage->stallBodyNext("/form/" + object, 512 * 1024);
                auto task = SinglePartTransfer::uploadSinglePartFromFile(file, storage->formUrl(object), {}, {}, token);
                QTRY_COMPARE(storage->stalledBodies(), (i + 1) / 2);
                token->cancel();
                error = runTask(std::move(task)).error;
            } else {
                storage->setHolding(true);
                auto task = MultipartTransfer::uploadPart(StorageBody::fromBytes(randomBytes(300'000, quint32(i))),
                                                          storage->partUrl(object, 1), 1, 0, {}, token);
                QTRY_COMPARE(storage->heldCount(), 1);
                token->cancel();
                error = runTask(std::move(task)).error;
            }
            QVERIFY2(exceptionAs<CancellationError>(error), qPrintable(errorInfoOf(error).description));
            // The half-done request's connection is closed, not kept or leaked.
            QTRY_COMPARE(uploadSession().openConnections(), 0);
            // The fake may miss the close of a connection it stopped reading.
            QTRY_VERIFY(storage->openConnections() <= storage->stalledBodies());
            storage->setHolding(false);
        }

        QList<QByteArray> contents;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 12; ++i) {
            contents << randomBytes(200'000 + i, 100 + i);
            tasks.push_back(SinglePartTransfer::uploadSinglePartFromFile(
                writeFile(QStringLiteral("after-%1.jpg").arg(i), contents.last()),
                storage->formUrl(QStringLiteral("after-%1").arg(i)), {{"key", "k"}}));
        }
        for (auto &task : tasks) {
            const auto outcome = runTask(std::move(task));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        }
        for (int i = 0; i < 12; ++i)
            QCOMPARE(storage->form(QStringLiteral("after-%1").arg(i)).fileBytes, contents[i]);
    }

    void connectionIsReusedAndResultsComeBackOnTheMainThread()
    {
        QList<QThread *> callbackThreads;
        for (int part = 1; part <= 20; ++part) {
            const auto outcome = runTask(MultipartTransfer::uploadPart(
                StorageBody::fromBytes(randomBytes(100'000, part)), storage->partUrl("reuse", part), part, 0,
                [&](qint64) { callbackThreads << QThread::currentThread(); }));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QCOMPARE(*outcome.value, storage->etagFor("reuse", part));
        }
        QCOMPARE(storage->partCount("reuse"), 20);
        // Twenty requests one after another: one connection, kept open for the next.
        QCOMPARE(storage->openConnections(), 1);
        QCOMPARE(callbackThreads, QList<QThread *>(20, QThread::currentThread()));
    }

    // A request whose follow-up hands over the next one: the row goes out on the
    // worker, one request after another on the kept connection, and the caller
    // hears once, of the last; five rows at once each get their own.
    void followUpSendsARowWithOneCompletion()
    {
        constexpr int kRows = 5;
        constexpr int kLength = 4;
        struct Row
        {
            std::atomic<int> answers{0};
            std::atomic<bool> onMainThread{false};
        };
        std::vector<std::unique_ptr<Row>> rows;
        std::vector<QCoro::Task<StorageResult>> tasks;
        QThread *const mainThread = QThread::currentThread();
        const auto requestFor = [&](int row, int part) {
            StorageRequest request;
            request.url = storage->partUrl(QStringLiteral("row-%1").arg(row), part).toUtf8();
            request.method = "PUT";
            request.body = StorageBody::fromBytes(randomBytes(50'000 + part, quint32(row * 10 + part)));
            return request;
        };
        for (int row = 0; row < kRows; ++row) {
            rows.push_back(std::make_unique<Row>());
            Row *state = rows.back().get();
            StorageRequest first = requestFor(row, 1);
            first.followUp = [state, row, requestFor, mainThread](const StorageResult &result, StorageRequest &next) {
                if (QThread::currentThread() == mainThread)
                    state->onMainThread = true;
                const int answered = ++state->answers;
                if (result.status != 200 || answered == kLength)
                    return false;
                next = requestFor(row, answered + 1);
                return true;
            };
            tasks.push_back(UploadSession::perform(std::move(first), {}));
        }
        for (int row = 0; row < kRows; ++row) {
            const auto outcome = runTask(std::move(tasks[row]));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            const QString object = QStringLiteral("row-%1").arg(row);
            // The answer handed back is the last request's.
            QCOMPARE(outcome.value->status, 200);
            const auto etag = std::find_if(outcome.value->headers.cbegin(), outcome.value->headers.cend(),
                                           [](const auto &header) { return header.first.toLower() == "etag"; });
            QVERIFY(etag != outcome.value->headers.cend());
            QCOMPARE(QString::fromUtf8(etag->second).remove(QLatin1Char('"')), storage->etagFor(object, kLength));
            QCOMPARE(rows[row]->answers.load(), kLength);
            QVERIFY(!rows[row]->onMainThread);
            QCOMPARE(storage->partCount(object), kLength);
            for (int part = 1; part <= kLength; ++part)
                QVERIFY(storage->part(object, part) == requestFor(row, part).body.head);
        }
        QCOMPARE(storage->requests().size(), kRows * kLength);
        QVERIFY(storage->openConnections() <= kRows);
    }

    // A row cancelled half-way ends as cancelled: the request in flight is let go,
    // no follow-up runs for it and nothing after it is sent.
    void cancelledRowSendsNothingMore()
    {
        storage->setHolding(true);
        std::atomic<int> answers{0};
        StorageRequest first;
        first.url = storage->partUrl("cut", 1).toUtf8();
        first.method = "PUT";
        first.body = StorageBody::fromBytes("one");
        first.followUp = [&answers, this](const StorageResult &, StorageRequest &next) {
            const int answered = ++answers;
            next.url = storage->partUrl("cut", answered + 1).toUtf8();
            next.method = "PUT";
            next.body = StorageBody::fromBytes("more");
            return answered < 10;
        };
        auto token = CancellationToken::create();
        auto task = UploadSession::perform(std::move(first), token);
        QTRY_VERIFY(storage->heldPaths().contains("/parts/cut/1"));
        QVERIFY(storage->release("/parts/cut/1"));
        QTRY_VERIFY(storage->heldPaths().contains("/parts/cut/2"));
        token->cancel();
        const auto outcome = runTask(std::move(task));
        QVERIFY(exceptionAs<CancellationError>(outcome.error));
        QCOMPARE(answers.load(), 1);
        storage->setHolding(false);
        QTest::qWait(100);
        QCOMPARE(storage->requests().size(), 2);
        QCOMPARE(answers.load(), 1);
    }

    // Completions on the worker: six chains at once each send their next
    // request from there, and only what they post reaches the main thread.
    void completionsOnTheWorkerChainTheirRequests()
    {
        constexpr int kChains = 6;
        constexpr int kLength = 3;
        StorageTransport &transport = uploadSession();
        QThread *const mainThread = QThread::currentThread();
        std::atomic<int> onMain{0};
        QList<int> finished; // main thread only
        struct Chain
        {
            std::function<void(int)> send;
        };
        std::vector<std::shared_ptr<Chain>> chains;
        for (int c = 0; c < kChains; ++c) {
            auto chain = std::make_shared<Chain>();
            chain->send = [&, c, raw = chain.get()](int step) {
                StorageRequest request;
                request.url = storage->partUrl(QStringLiteral("chain-%1").arg(c), step).toUtf8();
                request.method = "PUT";
                request.body = StorageBody::fromBytes(randomBytes(20'000, quint32(c * 10 + step)));
                transport.start(
                    std::move(request),
                    [&, c, step, raw](StorageResult result) {
                        if (QThread::currentThread() == mainThread)
                            ++onMain;
                        if (result.status == 200 && step < kLength) {
                            raw->send(step + 1);
                            return;
                        }
                        transport.post([&finished, c] { finished << c; });
                    },
                    StorageTransport::Delivery::Worker);
            };
            chains.push_back(chain);
        }
        for (const auto &chain : chains)
            chain->send(1);
        QTRY_COMPARE(finished.size(), kChains);
        QCOMPARE(onMain.load(), 0);
        for (int c = 0; c < kChains; ++c)
            QCOMPARE(storage->partCount(QStringLiteral("chain-%1").arg(c)), kLength);
        QCOMPARE(storage->requests().size(), kChains * kLength);
    }

    // A request told to wait is not sent before its time; cancelled meanwhile it
    // ends as cancelled at once and is never sent.
    void waitingRequestIsNotSentEarlyAndEndsAtACancel()
    {
        StorageTransport &transport = uploadSession();
        const auto requestFor = [this](const QString &object, std::chrono::milliseconds wait) {
            StorageRequest request;
            request.url = storage->partUrl(object, 1).toUtf8();
            request.method = "PUT";
            request.body = StorageBody::fromBytes("bytes");
            request.startAfter = wait;
            return request;
        };
        std::optional<StorageResult> soon, later;
        transport.start(requestFor("soon", 50ms), [&soon](StorageResult result) { soon = std::move(result); });
        const auto waiting = transport.start(requestFor("later", 60s),
                                             [&later](StorageResult result) { later = std::move(result); });
        QTRY_VERIFY(soon.has_value());
        QCOMPARE(soon->status, 200);
        QTest::qWait(200);
        QVERIFY(!later);
        QCOMPARE(storage->partCount("later"), 0);
        transport.cancel(waiting);
        QTRY_VERIFY_WITH_TIMEOUT(later.has_value(), kLongWaitMs);
        QVERIFY(later->failure == StorageResult::Failure::Cancelled);
        QCOMPARE(storage->requests().size(), 1);
    }

    void stallIsATimeoutNotACancel_data()
    {
        QTest::addColumn<bool>("midBody");
        QTest::newRow("no answer after the body") << false;
        QTest::newRow("body no longer read") << true;
    }

    void stallIsATimeoutNotACancel()
    {
        QFETCH(bool, midBody);
        UploadSession::setStallTimeout(kTestStallTimeout);
        const int keptBefore = uploadSession().openConnections();
        const QString path = QStringLiteral("/parts/stall/1");
        if (midBody)
            storage->stallBodyNext(path, 1024 * 1024);
        else
            storage->stallAnswerNext(path);
        // The last of the part's attempts: the stall is its final failure.
        const auto outcome = runTask(MultipartTransfer::uploadPart(fileBody("stall.bin", 32 * 1024 * 1024),
                                                                   storage->partUrl("stall", 1), 1,
                                                                   MultipartTransfer::kMaxAttempts - 1));
        QVERIFY(outcome.finished);
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QCOMPARE(network->code(), QNetworkReply::TimeoutError);
        QVERIFY(!exceptionAs<CancellationError>(outcome.error));
        QCOMPARE(storage->partCount("stall"), 0);
        // The stalled connection is closed; kept ones from earlier tests may go too.
        QTRY_VERIFY(uploadSession().openConnections() <= keptBefore);
    }

    void storageTakesTheApiClientsWayToEachAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("proxied");
        // Names under .invalid resolve nowhere: only the proxy reaches them.
        QTest::newRow("name only the proxy reaches") << "storage.invalid" << "" << true;
        QTest::newRow("name excluded by no_proxy") << "direct.invalid" << "direct.invalid" << false;
        QTest::newRow("loopback address") << "127.0.0.1" << "" << false;
    }

    void storageTakesTheApiClientsWayToEachAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, noProxy);
        QFETCH(bool, proxied);
        FakeHttpProxy proxy;
        FakeService api;
        api.route("GET", "/v1/ping", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        qputenv("http_proxy", proxy.address().toEncoded());
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy.toUtf8());

        // The API client.
        HttpClient client({10s});
        const QUrl apiUrl(QStringLiteral("http://%1:%2/v1/ping").arg(host).arg(api.port()));
        HttpClient::Reply reply = client.get(client.request(apiUrl));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kLongWaitMs));

        // Storage, to an address on the same kind of host.
        const QUrl storageUrl(QStringLiteral("http://%1:%2/parts/proxied/1?%3")
                                  .arg(host)
                                  .arg(storage->baseUrl().port())
                                  .arg(StorageFake::signatureQuery()));
        const QByteArray bytes = randomBytes(300'000, 7);
        const auto outcome =
            runTask(UploadSession::send(storageUrl, "PUT", {}, StorageBody::fromBytes(bytes), {}));

        QCOMPARE(proxy.crossingsTo(host).size(), proxied ? 2 : 0);
        if (proxied || host == QLatin1String("127.0.0.1")) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(api.requests("GET", "/v1/ping").size(), 1);
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QVERIFY(outcome.value->isSuccess());
            QCOMPARE(storage->part("proxied", 1), bytes);
        } else {
            // Straight to a name that resolves nowhere: both fail the same way.
            QCOMPARE(reply->error(), QNetworkReply::HostNotFoundError);
            const auto network = exceptionAs<NetworkError>(outcome.error);
            QVERIFY(network);
            QCOMPARE(network->code(), QNetworkReply::HostNotFoundError);
        }
        if (proxied) {
            const QList<FakeHttpProxy::Crossing> crossings = proxy.crossingsTo(host);
            QCOMPARE(crossings.last().method, QByteArray("PUT"));
            QCOMPARE(crossings.last().url, storageUrl);
        }
    }

    void partThatKeepsMovingIsNeverCutOff_data()
    {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("slowestRate");
        QTest::addColumn<bool>("arrives");
        // The part moves for longer than the stall time.
        QTest::newRow("slow link, steady") << qint64(128 * 1024) << UploadSession::kSlowestBytesPerSecond << true;
        // Slower than the floor the request's bound is sized from: a trickle.
        QTest::newRow("below the slowest rate") << qint64(64 * 1024) << qint64(1024 * 1024) << false;
    }

    void partThatKeepsMovingIsNeverCutOff()
    {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, slowestRate);
        QFETCH(bool, arrives);
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(slowestRate);
        storage->setLinkRate(bytesPerSecond);
        const QByteArray bytes = randomBytes(1024 * 1024, 3);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = runTask(MultipartTransfer::uploadPart(StorageBody::fromBytes(bytes),
                                                                   storage->partUrl("slow", 1), 1,
                                                                   MultipartTransfer::kMaxAttempts - 1));
        QVERIFY(outcome.finished);
        if (arrives) {
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QCOMPARE(storage->part("slow", 1), bytes);
            // It really crawled: twice the stall time.
            QVERIFY(clock.elapsed() >= 2 * std::chrono::milliseconds(kTestStallTimeout).count());
        } else {
            const auto network = exceptionAs<NetworkError>(outcome.error);
            QVERIFY(network);
            QCOMPARE(network->code(), QNetworkReply::TimeoutError);
            QVERIFY(!storage->hasPart("slow", 1));
        }
    }

    void slowLinkThatKeepsMovingIsNeverCutOff_data()
    {
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("linkRate");
        // The last of the body waits written in the client's kernel for longer
        // than the stall time, while the link carries it.
        QTest::newRow("form post") << "form" << qint64(3 * 1024 * 1024) << qint64(192 * 1024);
        QTest::newRow("part") << "part" << qint64(3 * 1024 * 1024) << qint64(192 * 1024);
    }

    void slowLinkThatKeepsMovingIsNeverCutOff()
    {
        QFETCH(QString, transfer);
        QFETCH(qint64, bytes);
        QFETCH(qint64, linkRate);
        UploadSession::setStallTimeout(kTestStallTimeout);
        storage->setLinkRate(linkRate);
        const QByteArray content = randomBytes(bytes, 11);
        if (transfer == QLatin1String("form")) {
            const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
                writeFile("slow.jpg", content), storage->formUrl("slow"), {{"key", "k"}}));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QVERIFY(storage->form("slow").fileBytes == content);
            QCOMPARE(storage->startedCount("/form/slow"), 1);
        } else {
            const auto outcome = runTask(
                MultipartTransfer::uploadPart(StorageBody::fromBytes(content), storage->partUrl("slow", 1), 1, 0));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QVERIFY(storage->part("slow", 1) == content);
            QCOMPARE(storage->startedCount("/parts/slow/1"), 1);
        }
    }

    // A peer that stops taking bytes is a stall however slow the link was.
    void slowLinkThatStopsIsCutAsAStall()
    {
        UploadSession::setStallTimeout(kTestStallTimeout);
        storage->setLinkRate(256 * 1024);
        storage->stallBodyNext("/parts/stops/1", 512 * 1024);
        // The last of the part's attempts: the stall is its final failure.
        const auto outcome = runTask(MultipartTransfer::uploadPart(StorageBody::fromBytes(randomBytes(3 * 1024 * 1024, 12)),
                                                                   storage->partUrl("stops", 1), 1,
                                                                   MultipartTransfer::kMaxAttempts - 1));
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QCOMPARE(network->code(), QNetworkReply::TimeoutError);
        QVERIFY(!storage->hasPart("stops", 1));
        QCOMPARE(storage->startedCount("/parts/stops/1"), 1);
    }

    // Eight small posts share a slow link behind a relay that takes each whole
    // body at once, long before it has crossed: every answer comes many stall
    // times after its body was acknowledged, and each post waits for its own
    // instead of being cut and sent again. A 1 KiB/s link with a minute's
    // stall time and the slowest rate of 64 B/s, everything twenty times faster.
    void postsBehindARelayOnASlowLinkEachArriveOnce()
    {
        const qint64 faster = UploadSession::kRequestTimeout / kTestStallTimeout;
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(faster * UploadSession::kSlowestBytesPerSecond);
        storage->setLinkRate(faster * 1024);
        TcpForwarder relay(storage->baseUrl().port());
        EightPosts eight = startEightPosts(QStringLiteral("relayed"), 40,
                                           [&](const QString &url) { return relay.inFront(QUrl(url)).toString(); });
        eachPostArrivesOnce(eight);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(relay.connectionsTaken(), 8);
    }

    // The same through the user's proxy, whose tunnel takes each body at once
    // and answers CONNECT itself: the posts and a part each wait for the
    // storage's own answer, arrive once and are told done.
    void postsAndAPartThroughAProxyOnASlowLinkEachArriveOnce()
    {
        const qint64 faster = UploadSession::kRequestTimeout / kTestStallTimeout;
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(faster * UploadSession::kSlowestBytesPerSecond);
        storage->setLinkRate(faster * 1024);
        ThroughProxy through;
        EightPosts eight = startEightPosts(QStringLiteral("proxied"), 60);
        const QByteArray partBytes = randomBytes(64 * 1024, 70);
        // The part's last attempt: a cut would be its failure.
        auto part = MultipartTransfer::uploadPart(StorageBody::fromBytes(partBytes),
                                                  storage->partUrl("proxied", 1), 1,
                                                  MultipartTransfer::kMaxAttempts - 1);
        eachPostArrivesOnce(eight);
        if (QTest::currentTestFailed())
            return;
        const auto partOutcome = runTask(std::move(part), 2 * kLongWaitMs);
        QVERIFY2(!partOutcome.error, qPrintable(errorInfoOf(partOutcome.error).description));
        QCOMPARE(*partOutcome.value, storage->etagFor("proxied", 1));
        QCOMPARE(storage->part("proxied", 1), partBytes);
        QCOMPARE(storage->startedCount("/parts/proxied/1"), 1);
        const QList<FakeHttpProxy::Crossing> crossings = through.crossings();
        QVERIFY(!crossings.isEmpty());
        for (const FakeHttpProxy::Crossing &crossing : crossings) {
            QCOMPARE(crossing.method, QByteArray("CONNECT"));
            QCOMPARE(crossing.url.port(), storage->baseUrl().port());
        }
    }

    // A storage behind the proxy that takes a post and never answers: the post
    // is told once that the file may be stored, and is not sent again.
    void silentStorageBehindAProxyIsToldOnceAsMayBeStored()
    {
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(20 * UploadSession::kSlowestBytesPerSecond);
        ThroughProxy through;
        storage->stallAnswerNext("/form/silent");
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            writeFile("silent.jpg", randomBytes(8 * 1024, 71)), storage->formUrl("silent"),
            {{"key", "silent"}}));
        QVERIFY(outcome.finished);
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QCOMPARE(network->code(), QNetworkReply::TimeoutError);
        QVERIFY2(network->description().contains("may be in the gallery already"), qPrintable(network->description()));
        QCOMPARE(storage->startedCount("/form/silent"), 1);
        // The storage had the whole post.
        QCOMPARE(storage->requests("POST", "/form/silent").size(), 1);
        QCOMPARE(through.crossings().size(), 1);
    }

    // On a slow uplink to the proxy, tunnels the proxy opens only after more
    // than the stall time, while the tunnels before them move, wait their
    // turn: each post is sent once and arrives.
    void tunnelsOpenedLateOnAMovingLinkWaitTheirTurn()
    {
        const qint64 faster = UploadSession::kRequestTimeout / kTestStallTimeout;
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(faster * UploadSession::kSlowestBytesPerSecond);
        ThroughProxy through;
        through.proxy.setClientRate(faster * 1024);
        through.proxy.delayConnectAnswers(4, int(std::chrono::milliseconds(kTestStallTimeout).count() * 5 / 2));
        EightPosts eight = startEightPosts(QStringLiteral("late"), 140);
        eachPostArrivesOnce(eight);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(through.crossings().size(), 8);
    }

    // A proxy that refuses CONNECT answers a request sent again the same way:
    // a post, a part and eight posts at once each fail at their first CONNECT
    // (a proxy asking for credentials gets them once, in answer to its
    // asking), nothing reaches the storage, and the words name the proxy and
    // its answer, never its credentials, neither shown nor logged.
    void proxyRefusingTheTunnelFailsEachRequestOnce_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("userInfo");
        QTest::addColumn<bool>("inVariable");
        QTest::addColumn<bool>("close");
        QTest::newRow("407, credentials from https_proxy") << 407 << QByteArray("user:secret") << true << false;
        QTest::newRow("407, no credentials") << 407 << QByteArray() << false << false;
        QTest::newRow("403, connection closed") << 403 << QByteArray("user:secret") << true << true;
    }

    void proxyRefusingTheTunnelFailsEachRequestOnce()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, userInfo);
        QFETCH(bool, inVariable);
        QFETCH(bool, close);
        QLoggingCategory::setFilterRules(QStringLiteral("brisvel.*.debug=true"));
        const auto rules = qScopeGuard([] {
            QLoggingCategory::setFilterRules(QString());
            qunsetenv("https_proxy");
        });
        LogCapture logs({});
        ConsoleCapture console;
        ThroughProxy through(userInfo);
        if (inVariable)
            qputenv("https_proxy", through.url);
        through.proxy.refuseConnect(status, {}, close);
        const QString begins = QStringLiteral("The proxy %1 refused the connection (%2)")
                                   .arg(through.hostPort(), status == 407 ? QStringLiteral("407 Proxy Authentication Required")
                                                                          : QStringLiteral("403 Forbidden"));
        const QString place = inVariable ? QStringLiteral("the proxy set in the https_proxy environment variable")
                                         : QStringLiteral("the desktop's network proxy settings");
        const auto refused = [&](const std::exception_ptr &error) {
            if (!exceptionAs<ProxyRefusedError>(error))
                return QStringLiteral("not a refusal: %1").arg(errorInfoOf(error).description);
            const auto code = exceptionAs<NetworkError>(error)->code();
            const auto expected = status == 407 ? QNetworkReply::ProxyAuthenticationRequiredError
                                                : QNetworkReply::ProxyConnectionRefusedError;
            if (code != expected)
                return QStringLiteral("code %1").arg(int(code));
            return proxyWordsProblem(error, begins, place);
        };
        // A proxy that asks for credentials is asked again with them, once.
        const qsizetype perRequest = status == 407 && !userInfo.isEmpty() ? 2 : 1;

        // One post.
        const auto post = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            writeFile("refused.jpg", randomBytes(20'000, 1)), storage->formUrl("refused"), {{"key", "refused"}}));
        QVERIFY(post.finished);
        QVERIFY2(refused(post.error).isEmpty(), qPrintable(refused(post.error)));
        QCOMPARE(through.crossings().size(), perRequest);

        // One part, on its first attempt.
        const auto part = runTask(MultipartTransfer::uploadPart(StorageBody::fromBytes(randomBytes(64 * 1024, 2)),
                                                                storage->partUrl("refused", 1), 1, 0));
        QVERIFY(part.finished);
        QVERIFY2(refused(part.error).isEmpty(), qPrintable(refused(part.error)));
        QCOMPARE(through.crossings().size(), 2 * perRequest);

        // Eight posts at once.
        std::vector<QCoro::Task<>> posts;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("refused-%1").arg(i);
            posts.push_back(SinglePartTransfer::uploadSinglePartFromFile(
                writeFile(name + ".jpg", randomBytes(20'000, quint32(10 + i))), storage->formUrl(name), {{"key", name}}));
        }
        for (auto &task : posts) {
            const auto outcome = runTask(std::move(task));
            QVERIFY(outcome.finished);
            QVERIFY2(refused(outcome.error).isEmpty(), qPrintable(refused(outcome.error)));
        }
        // One CONNECT each (and one answering the proxy's asking): none was sent again.
        QCOMPARE(through.crossings().size(), 10 * perRequest);
        qsizetype signedIn = 0;
        for (const FakeHttpProxy::Crossing &crossing : through.crossings()) {
            QCOMPARE(crossing.method, QByteArray("CONNECT"));
            // The credentials went to the proxy once it asked for them, and only there.
            if (!crossing.proxyAuthorization.isEmpty()) {
                QCOMPARE(crossing.proxyAuthorization, QByteArray("Basic " + userInfo.toBase64()));
                ++signedIn;
            }
        }
        QCOMPARE(signedIn, perRequest == 2 ? 10 : 0);
        QVERIFY(storage->requests("POST", "/form/refused").isEmpty());
        QCOMPARE(storage->startedCount("/form/refused"), 0);
        QCOMPARE(storage->startedCount("/parts/refused/1"), 0);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(storage->startedCount(QStringLiteral("/form/refused-%1").arg(i)), 0);

        // The log tells of each refusal, without the credentials.
        QVERIFY(!logs.texts().filter(QStringLiteral("CONNECT tunnel failed")).isEmpty());
        for (const QString &line : logs.texts() + console.lines())
            QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
    }

    // A proxy that asks for credentials gets them in the scheme it asks for,
    // Digest as well as Basic, only once it asked: five posts and a part at
    // once go through, each tunnel opened by an answer the proxy checked. A
    // proxy that does not ask never sees them; wrong ones are refused in words.
    void proxyAskingForCredentialsGetsThemInItsOwnScheme_data()
    {
        QTest::addColumn<int>("scheme"); // -1: the proxy does not ask
        QTest::addColumn<QByteArray>("userInfo");
        QTest::addColumn<bool>("opens");
        const int basic = int(FakeHttpProxy::Scheme::Basic);
        const int digest = int(FakeHttpProxy::Scheme::Digest);
        QTest::newRow("Digest") << digest << QByteArray("ada:p%40ss") << true;
        QTest::newRow("Basic") << basic << QByteArray("ada:p%40ss") << true;
        QTest::newRow("not asked") << -1 << QByteArray("ada:p%40ss") << true;
        QTest::newRow("Digest, wrong password") << digest << QByteArray("ada:wrong") << false;
        QTest::newRow("Digest, none given") << digest << QByteArray() << false;
    }

    void proxyAskingForCredentialsGetsThemInItsOwnScheme()
    {
        QFETCH(int, scheme);
        QFETCH(QByteArray, userInfo);
        QFETCH(bool, opens);
        LogCapture logs({});
        ThroughProxy through(userInfo);
        if (scheme >= 0)
            through.proxy.requireCredentials(FakeHttpProxy::Scheme(scheme), "ada", "p@ss");

        QList<QByteArray> contents;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("signed-%1").arg(i);
            contents << randomBytes(30'000, quint32(200 + i));
            tasks.push_back(SinglePartTransfer::uploadSinglePartFromFile(writeFile(name + ".jpg", contents.last()),
                                                                         storage->formUrl(name), {{"key", name}}));
        }
        auto part = MultipartTransfer::uploadPart(StorageBody::fromBytes(randomBytes(64 * 1024, 210)),
                                                  storage->partUrl("signed", 1), 1, 0);
        const auto judged = [&](const std::exception_ptr &error) -> QString {
            if (opens)
                return error ? errorInfoOf(error).description : QString();
            if (!exceptionAs<ProxyRefusedError>(error))
                return QStringLiteral("not a refusal: %1").arg(errorInfoOf(error).description);
            return proxyWordsProblem(error,
                                     QStringLiteral("The proxy %1 refused the connection (407 Proxy Authentication Required)")
                                         .arg(through.hostPort()),
                                     QStringLiteral("the desktop's network proxy settings"));
        };
        for (auto &task : tasks) {
            const auto outcome = runTask(std::move(task));
            QVERIFY(outcome.finished);
            QVERIFY2(judged(outcome.error).isEmpty(), qPrintable(judged(outcome.error)));
        }
        const auto partOutcome = runTask(std::move(part));
        QVERIFY(partOutcome.finished);
        QVERIFY2(judged(partOutcome.error).isEmpty(), qPrintable(judged(partOutcome.error)));
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("signed-%1").arg(i);
            QCOMPARE(storage->startedCount("/form/" + name), opens ? 1 : 0);
            if (opens)
                QVERIFY2(storage->form(name).fileBytes == contents[i], qPrintable(name));
        }
        QCOMPARE(storage->startedCount("/parts/signed/1"), opens ? 1 : 0);

        // Asked: each request first without credentials, then once with them
        // in the proxy's scheme. Not asked: never with them.
        const QList<FakeHttpProxy::Crossing> crossings = through.crossings();
        const QByteArray prefix = scheme == int(FakeHttpProxy::Scheme::Digest) ? "Digest " : "Basic ";
        qsizetype without = 0;
        qsizetype with = 0;
        for (const FakeHttpProxy::Crossing &crossing : crossings) {
            QCOMPARE(crossing.method, QByteArray("CONNECT"));
            if (crossing.proxyAuthorization.isEmpty()) {
                ++without;
                continue;
            }
            QVERIFY2(crossing.proxyAuthorization.startsWith(prefix), crossing.proxyAuthorization.constData());
            QVERIFY2(!crossing.proxyAuthorization.contains("p@ss"), crossing.proxyAuthorization.constData());
            ++with;
        }
        QCOMPARE(without, 6);
        QCOMPARE(with, scheme < 0 || userInfo.isEmpty() ? 0 : 6);
        for (const QString &line : logs.texts())
            QVERIFY2(!line.contains(QLatin1String("p@ss")) && !line.contains(QLatin1String("p%40ss")), qPrintable(line));
    }

    // The case beside: a proxy refusing one target still carries the others,
    // before, between and after the refusals, and those arrive once each.
    void proxyRefusingOneTargetStillCarriesAnother()
    {
        ThroughProxy through;
        through.proxy.refuseConnect(403, QStringLiteral("localhost"));
        QList<QByteArray> contents;
        std::vector<QCoro::Task<>> accepted;
        std::vector<QCoro::Task<>> refused;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("beside-%1").arg(i);
            contents << randomBytes(30'000, quint32(120 + i));
            accepted.push_back(SinglePartTransfer::uploadSinglePartFromFile(writeFile(name + ".jpg", contents.last()),
                                                                            storage->formUrl(name), {{"key", name}}));
            QUrl blocked(storage->formUrl(QStringLiteral("blocked-%1").arg(i)));
            blocked.setHost(QStringLiteral("localhost"));
            refused.push_back(SinglePartTransfer::uploadSinglePartFromFile(
                writeFile(QStringLiteral("blocked-%1.jpg").arg(i), contents.last()), blocked.toString(),
                {{"key", QStringLiteral("blocked-%1").arg(i)}}));
        }
        for (auto &task : refused) {
            const auto outcome = runTask(std::move(task));
            QVERIFY(outcome.finished);
            QVERIFY(exceptionAs<ProxyRefusedError>(outcome.error));
        }
        for (auto &task : accepted) {
            const auto outcome = runTask(std::move(task));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        }
        const QByteArray after = randomBytes(30'000, 130);
        const auto last = runTask(SinglePartTransfer::uploadSinglePartFromFile(writeFile("after.jpg", after),
                                                                               storage->formUrl("after"), {{"key", "after"}}));
        QVERIFY2(!last.error, qPrintable(errorInfoOf(last.error).description));
        QCOMPARE(storage->form("after").fileBytes, after);
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("beside-%1").arg(i);
            QVERIFY2(storage->form(name).fileBytes == contents[i], qPrintable(name));
            QCOMPARE(storage->startedCount("/form/" + name), 1);
            QCOMPARE(storage->startedCount(QStringLiteral("/form/blocked-%1").arg(i)), 0);
        }
        QCOMPARE(through.proxy.crossingsTo(QStringLiteral("localhost")).size(), 8);
    }

    // A proxy that cannot be reached, or cannot reach the storage (5xx to
    // CONNECT), may be back at the next attempt: the post is sent again as
    // after a lost connection, each retry and the last failure naming the
    // proxy without its credentials.
    void proxyThatCannotBeReachedOrCannotReachTheStorageIsTriedAgain_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens where the proxy should be
        QTest::addColumn<QString>("begins");
        QTest::newRow("nothing listens") << 0 << QStringLiteral("The proxy %1 could not be reached (");
        QTest::newRow("502 to CONNECT") << 502 << QStringLiteral("The proxy %1 could not reach the storage (502 Bad Gateway)");
    }

    void proxyThatCannotBeReachedOrCannotReachTheStorageIsTriedAgain()
    {
        QFETCH(int, status);
        QFETCH(QString, begins);
        LogCapture retries("brisvel.upload.singleparttransfer");
        FakeHttpProxy proxy;
        QUrl address = proxy.address();
        if (status == 0) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            address.setPort(closed.serverPort());
        } else {
            proxy.refuseConnect(status);
        }
        address.setUserInfo(QStringLiteral("user:secret"));
        StorageTransport transport(1, StorageTransport::Options{address.toEncoded()});
        StorageTransport *before = installedUploadTransport();
        installUploadTransport(&transport);
        const auto restore = qScopeGuard([before] { installUploadTransport(before); });
        const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(address.port());

        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            writeFile("unreached.jpg", randomBytes(20'000, 3)), storage->formUrl("unreached"), {{"key", "unreached"}}));
        QVERIFY(outcome.finished);
        QVERIFY(!exceptionAs<ProxyRefusedError>(outcome.error));
        const QString problem =
            proxyWordsProblem(outcome.error, begins.arg(hostPort), QStringLiteral("the desktop's network proxy settings"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(storage->startedCount("/form/unreached"), 0);
        if (status != 0)
            QCOMPARE(proxy.crossings().size(), UploadSession::kMaxAttempts);
        const QStringList said = retries.texts().filter(QStringLiteral("sending it again"));
        QCOMPARE(said.size(), UploadSession::kMaxAttempts - 1);
        for (const QString &line : said) {
            QVERIFY2(line.contains(hostPort), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
        }
    }

    // Flows sharing one slow link that serves one of them at a time: those
    // waiting their turn get nothing acknowledged for many stall times while
    // the link moves. None is cut, each is sent once.
    void flowsSharingASlowLinkAreNotCut()
    {
        const qint64 faster = UploadSession::kRequestTimeout / kTestStallTimeout;
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(faster * UploadSession::kSlowestBytesPerSecond);
        storage->setLinkRate(faster * 1024);
        storage->service().setLinkShape({0, true});
        EightPosts eight = startEightPosts(QStringLiteral("shared"), 80);
        eachPostArrivesOnce(eight);
        if (QTest::currentTestFailed())
            return;
    }

    // A link that acknowledges in whole steps of 4 KiB, several to the trickle
    // window: at 1.2 times the slowest rate a window may end just before a
    // step, yet the part is not cut; at half the rate it is.
    void linkNearTheSlowestRateInWholeSteps_data()
    {
        QTest::addColumn<double>("timesTheSlowest");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("1.2 times the slowest rate") << 1.2 << true;
        QTest::newRow("half the slowest rate") << 0.5 << false;
    }

    void linkNearTheSlowestRateInWholeSteps()
    {
        QFETCH(double, timesTheSlowest);
        QFETCH(bool, arrives);
        constexpr qint64 kStep = 4096;
        // About 3.7 steps to the window at 1.2 times: a window holding only
        // three carries less than the slowest rate.
        const double windowSeconds = 2.0 * double(kTestStallTimeout.count());
        const qint64 slowest = qint64(3.7 * double(kStep) / windowSeconds / 1.2);
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(slowest);
        storage->setLinkRate(qint64(timesTheSlowest * double(slowest)));
        storage->service().setLinkShape({kStep, false});
        const QByteArray bytes = randomBytes(48 * 1024, 90);
        // The last of the part's attempts: a cut is its failure.
        const auto outcome = runTask(MultipartTransfer::uploadPart(StorageBody::fromBytes(bytes),
                                                                   storage->partUrl("steps", 1), 1,
                                                                   MultipartTransfer::kMaxAttempts - 1),
                                     2 * kLongWaitMs);
        QVERIFY(outcome.finished);
        QCOMPARE(storage->startedCount("/parts/steps/1"), 1);
        if (arrives) {
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QCOMPARE(storage->part("steps", 1), bytes);
        } else {
            const auto network = exceptionAs<NetworkError>(outcome.error);
            QVERIFY(network);
            QCOMPARE(network->code(), QNetworkReply::TimeoutError);
            QVERIFY(!storage->hasPart("steps", 1));
        }
    }

    // A request that asks for its answer after a cancel: cancelled once its
    // body went out, it ends as the storage answers, or as sent without an
    // answer when none comes within its bound; five at once, each its own.
    void requestCancelledAfterItWentOutEndsAsTheStorageAnswers_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("answer after the cancel") << true;
        QTest::newRow("no answer") << false;
    }

    void requestCancelledAfterItWentOutEndsAsTheStorageAnswers()
    {
        QFETCH(bool, answered);
        storage->setHolding(true);
        auto token = CancellationToken::create();
        std::vector<QCoro::Task<StorageResult>> tasks;
        for (int i = 1; i <= 5; ++i) {
            StorageRequest request;
            request.url = QUrl(storage->partUrl("after-cancel", i)).toEncoded();
            request.method = "PUT";
            request.body = StorageBody::fromBytes(randomBytes(20'000, quint32(i)));
            request.stallTimeout = kTestStallTimeout;
            request.answerAfterCancel = kTestStallTimeout;
            tasks.push_back(UploadSession::perform(std::move(request), token));
        }
        QTRY_COMPARE(storage->heldCount(), 5);
        token->cancel();
        if (answered) {
            QTest::qWait(100);
            storage->setHolding(false);
        }
        for (auto &task : tasks) {
            const auto outcome = runTask(std::move(task));
            QVERIFY(outcome.finished);
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            if (answered) {
                QVERIFY(outcome.value->failure == StorageResult::Failure::None);
                QCOMPARE(outcome.value->status, 200);
            } else {
                QVERIFY(outcome.value->failure == StorageResult::Failure::TimedOut);
                QVERIFY(outcome.value->sentWithoutAnswer);
            }
        }
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(storage->startedCount(QStringLiteral("/parts/after-cancel/%1").arg(i)), 1);
    }

    // Behind the same relay, a storage that took the body and never answers
    // is given up once the bytes could have crossed the slowest link, and the
    // failure says the body went out.
    void relayedBodyWithoutAnswerIsGivenUp()
    {
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(64 * 1024);
        TcpForwarder relay(storage->baseUrl().port());
        storage->stallAnswerNext("/parts/unanswered/1");
        StorageRequest request;
        request.url = relay.inFront(QUrl(storage->partUrl("unanswered", 1))).toEncoded();
        request.method = "PUT";
        request.body = StorageBody::fromBytes(randomBytes(256 * 1024, 5));
        request.stallTimeout = UploadSession::stallTimeout();
        request.slowestBytesPerSecond = UploadSession::slowestBytesPerSecond();
        const auto outcome = runTask(UploadSession::perform(std::move(request), {}));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        QVERIFY(outcome.value->failure == StorageResult::Failure::TimedOut);
        QVERIFY(outcome.value->sentWithoutAnswer);
        QCOMPARE(storage->startedCount("/parts/unanswered/1"), 1);
    }

    // A peer that takes a little now and then, never silent for a stall time,
    // is cut once too little crossed over the last two stall times, not after
    // the time the whole body would take at the slowest rate. The part is as
    // large as parts get, and the rest of the body never goes out.
    void tricklingPeerIsCutWithinTheWindow_data()
    {
        QTest::addColumn<qint64>("partBytes");
        QTest::newRow("1 MiB part") << qint64(1024 * 1024);
        QTest::newRow("100 MiB part") << qint64(100) * 1024 * 1024;
    }

    void tricklingPeerIsCutWithinTheWindow()
    {
        QFETCH(qint64, partBytes);
        UploadSession::setStallTimeout(kTestStallTimeout);
        // Four times what crosses: a trickle by that measure.
        UploadSession::setSlowestBytesPerSecond(16 * 1024);
        storage->setLinkRate(4 * 1024);
        QElapsedTimer clock;
        clock.start();
        // The last of the part's attempts: the cut is its final failure.
        const auto outcome = runTask(MultipartTransfer::uploadPart(fileBody("trickled.bin", partBytes),
                                                                   storage->partUrl("trickled", 1), 1,
                                                                   MultipartTransfer::kMaxAttempts - 1));
        QVERIFY2(outcome.finished, "still held by the trickle");
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QCOMPARE(network->code(), QNetworkReply::TimeoutError);
        QVERIFY(!storage->hasPart("trickled", 1));
        QCOMPARE(storage->startedCount("/parts/trickled/1"), 1);
        // It moved for longer than the stall time: the stall rule alone would not have cut it.
        QVERIFY(clock.elapsed() >= 2 * std::chrono::milliseconds(kTestStallTimeout).count());
    }

    void requestTimeLimitGrowsWithTheBody_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("limitMs");
        QTest::newRow("empty") << qint64(0) << qint64(120'000);
        QTest::newRow("100 KB") << qint64(100'000) << qint64(120'000 + 1'562'500);
        QTest::newRow("10 MiB part") << qint64(10 * 1024 * 1024) << qint64(120'000 + 163'840'000);
        QTest::newRow("250 MiB part") << qint64(250) * 1024 * 1024 << qint64(120'000) + qint64(4'096'000'000);
    }

    void requestTimeLimitGrowsWithTheBody()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, limitMs);
        QCOMPARE(UploadSession::requestTimeLimit(bytes).count(), limitMs);
    }

    void requestTimeLimitOutlastsAVerySlowSharedLink_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("linkBytesPerSecond");
        QTest::addColumn<int>("sharedBy");
        // Seen on real links: small files that the minimum rate alone must not cut.
        QTest::newRow("48 KiB, eight on 1 KiB/s") << qint64(48 * 1024) << qint64(1024) << 8;
        QTest::newRow("192 KiB, eight on 1 KiB/s") << qint64(192 * 1024) << qint64(1024) << 8;
        QTest::newRow("25 MiB form post on 38 KiB/s") << qint64(25 * 1024 * 1024) << qint64(38 * 1024) << 1;
    }

    void requestTimeLimitOutlastsAVerySlowSharedLink()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, linkBytesPerSecond);
        QFETCH(int, sharedBy);
        const qint64 takesMs = bytes * 1000 * sharedBy / linkBytesPerSecond;
        QVERIFY2(UploadSession::requestTimeLimit(bytes).count() > takesMs,
                 qPrintable(QStringLiteral("%1 ms allowed, %2 ms needed")
                                .arg(UploadSession::requestTimeLimit(bytes).count())
                                .arg(takesMs)));
    }

    // A socket that libcurl gives up while it is still connecting is not counted
    // as open afterwards.
    void socketCancelledWhileConnectingIsNotCountedOpen()
    {
        // A listener whose queue is full: further connects wait for an answer
        // that never comes.
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 0), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        std::vector<int> fillers;
        const auto closeAll = qScopeGuard([&] {
            for (int fd : fillers)
                ::close(fd);
            ::close(listener);
        });
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            fillers.push_back(fd);
        }

        const int before = uploadSession().openConnections();
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/parts/x/1").arg(ntohs(address.sin_port)));
        for (int i = 0; i < 5; ++i) {
            auto token = CancellationToken::create();
            auto task = UploadSession::send(url, "PUT", {}, StorageBody::fromBytes("body"), token);
            QTRY_COMPARE(uploadSession().openConnections(), before + 1);
            QTest::qWait(50);
            token->cancel();
            const auto outcome = runTask(std::move(task));
            QVERIFY(exceptionAs<CancellationError>(outcome.error));
            QTRY_COMPARE(uploadSession().openConnections(), before);
        }
    }
};

BRISVEL_TEST_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
