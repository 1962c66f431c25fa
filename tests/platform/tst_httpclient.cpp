#include "Compressed.h"
#include "FakeService.h"
#include "PeakMemory.h"
#include "TestMain.h"
#include "TestWaits.h"
#include "ThreadedHttpServer.h"

#include "platform/HttpClient.h"
#include "platform/LargeBlocks.h"
#include "services/api/EndpointError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The address sanitizer's allocator never resizes a block in place and keeps
// freed blocks resident for a while: under it, the peak holds copies this
// program's own allocator never makes.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSanitizerCopies = 64 * 1024 * 1024;
#else
constexpr qint64 kSanitizerCopies = 0;
#endif

// Waits until the reply's answer is whole (or the reply ended, for one sent
// without a limit).
bool waitAnswered(QNetworkReply *reply, int timeoutMs = kLongWaitMs)
{
    bool answered = false;
    QObject context;
    HttpClient::whenAnswered(reply, &context, [&answered] { answered = true; });
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return answered;
}

// The process's resident memory now (VmRSS), in bytes; -1 when unknown.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// The one place HTTP clients are made: addresses joined as text, the redirect
// policy and time-out every request gets, replies released after their end.
class TestHttpClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void joinPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("joined");
        QTest::newRow("base path kept") << "https://h.example.com/api" << "/v1/x" << "https://h.example.com/api/v1/x";
        QTest::newRow("trailing slashes") << "https://h.example.com/api//" << "/v1/x" << "https://h.example.com/api/v1/x";
        QTest::newRow("no base path") << "https://h.example.com" << "/oauth/token" << "https://h.example.com/oauth/token";
        QTest::newRow("query and fragment dropped") << "https://h.example.com/a?x=1#f" << "/b" << "https://h.example.com/a/b";
        QTest::newRow("port kept") << "http://127.0.0.1:8080/" << "/sub/key" << "http://127.0.0.1:8080/sub/key";
        QTest::newRow("encoded segment stays encoded") << "https://h.example.com" << "/f/a%2Fb" << "https://h.example.com/f/a%2Fb";
    }

    void joinPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, joined);
        QCOMPARE(HttpClient::joinPath(QUrl(base), path).toString(QUrl::FullyEncoded), joined);
    }

    void redirectToAnotherOriginIsNotFollowed()
    {
        FakeService target;
        FakeService origin;
        FakeResponse redirect = FakeResponse::text(302);
        redirect.headers.append({"Location", (target.baseUrl().toString() + QStringLiteral("/stolen")).toUtf8()});
        origin.enqueue("GET", QStringLiteral("/start"), redirect);
        target.route("GET", QStringLiteral("/stolen"), [](const RecordedRequest &) { return FakeResponse::text(200); });

        HttpClient client({5s, QNetworkRequest::SameOriginRedirectPolicy});
        QNetworkRequest request = client.request(HttpClient::joinPath(origin.baseUrl(), QStringLiteral("/start")));
        QCOMPARE(request.transferTimeout(), 5000);
        request.setRawHeader("Authorization", "Bearer secret");
        HttpClient::Reply reply = client.get(request);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kLongWaitMs));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(target.requests().isEmpty());

        // Released later, not at once: the reply may still be inside its signal.
        QPointer<QNetworkReply> released(reply.get());
        reply.reset();
        QVERIFY(released);
        QTRY_VERIFY(!released);
    }

    void hangingServerTimesOut()
    {
        FakeService service;
        service.enqueue("GET", QStringLiteral("/slow"), FakeResponse::hang());
        HttpClient client({200ms, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply reply = client.get(client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/slow"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kLongWaitMs));
        // Ended by an abort, as Qt ends it; told as what it was.
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::Silence);
        const NetworkError told = NetworkError::fromReply(*reply);
        QCOMPARE(told.code(), QNetworkReply::TimeoutError);
        QCOMPARE(told.description(), QStringLiteral("The request timed out."));
    }

    // What had come before a bound ended the reply (a redirect's status, an
    // error answer's first bytes) is not the answer: the reply failed in its
    // transfer and is told as timed out, however it was sent.
    void statusBeforeATimeOutIsNotTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("way");
        for (const QByteArray way : {"limited GET", "limited POST", "plain GET"}) {
            for (const QByteArray first : {"302 to a silent path", "400 cut off", "503 cut off", "200 cut off"})
                QTest::addRow("%s, %s", first.constData(), way.constData()) << first << way;
        }
    }

    void statusBeforeATimeOutIsNotTheAnswer()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, way);
        const QByteArray method = way == "limited POST" ? "POST" : "GET";
        FakeService service;
        QList<std::shared_ptr<PendingReply>> held;
        if (first.startsWith("302")) {
            FakeResponse redirect = FakeResponse::text(302);
            redirect.headers.append({QByteArray("Location"), QByteArray("/stall-here")});
            service.enqueue(method, QStringLiteral("/answer"), redirect);
            // Qt follows a 302 with a GET.
            service.route("GET", QStringLiteral("/stall-here"), [](const RecordedRequest &) { return FakeResponse::hang(); });
        } else {
            const int status = first.left(3).toInt();
            service.routeDeferred(method, QStringLiteral("/answer"),
                                  [status, &held](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                      reply->startStream(status, {{"Content-Type", "application/json"},
                                                                  {"Content-Length", "100"}});
                                      reply->write("{\"e");
                                      held.append(std::move(reply));
                                  });
        }
        HttpClient client({400ms, QNetworkRequest::SameOriginRedirectPolicy});
        const QNetworkRequest request = client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/answer")));
        HttpClient::Reply reply = way == "limited GET"    ? client.get(request, 1024 * 1024)
                                  : way == "limited POST" ? client.post(request, "{}", 1024 * 1024)
                                                          : client.get(request);
        QVERIFY(waitAnswered(reply.get()));
        if (first.startsWith("302"))
            QCOMPARE(service.requests("GET", QStringLiteral("/stall-here")).size(), 1);
        QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::Silence);
        QVERIFY(HttpClient::failedInTransfer(*reply));
        const NetworkError told = NetworkError::fromReply(*reply);
        QCOMPARE(told.code(), QNetworkReply::TimeoutError);
        QCOMPARE(told.description(), QStringLiteral("The request timed out."));
    }

    // The silence bound is kept to the millisecond: a reply is never cut
    // before its bound has passed, so a server answering just within it is read.
    void silenceBoundNeverEndsAReplyEarly()
    {
        FakeService service;
        service.route("GET", QStringLiteral("/silent"), [](const RecordedRequest &) { return FakeResponse::hang(); });
        HttpClient client({1500ms, QNetworkRequest::SameOriginRedirectPolicy});
        const QNetworkRequest request = client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/silent")));
        std::vector<HttpClient::Reply> replies;
        std::vector<QElapsedTimer> since(5);
        for (QElapsedTimer &timer : since) {
            timer.start();
            replies.push_back(client.get(request, 1024));
        }
        std::vector<qint64> endedAfter(replies.size(), -1);
        for (size_t i = 0; i < replies.size(); ++i) {
            HttpClient::whenAnswered(replies[i].get(), this, [&endedAfter, &since, i] { endedAfter[i] = since[i].elapsed(); });
        }
        QVERIFY(QTest::qWaitFor([&] { return std::ranges::none_of(endedAfter, [](qint64 ms) { return ms < 0; }); },
                                kLongWaitMs));
        for (size_t i = 0; i < replies.size(); ++i) {
            QCOMPARE(HttpClient::timedOut(*replies[i]), HttpClient::TimedOut::Silence);
            QVERIFY2(endedAfter[i] >= 1500, QByteArray::number(endedAfter[i]).constData());
        }
    }

    // The silence bound counts from the last bytes that moved, either way: a
    // server that falls silent after its head is cut; an answer that goes on
    // coming, or a body that goes on going out, slower than the bound as a
    // whole but never silent for it, is read. A caller's abort stays a
    // cancel, not a time-out.
    void silenceIsCountedFromTheLastBytesThatMoved_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("way");
        for (const QByteArray way : {"limited GET", "limited POST", "plain GET", "streamed GET"}) {
            QTest::addRow("silent after its head, %s", way.constData()) << QByteArray("silent after head") << way;
            QTest::addRow("answer a piece at a time, %s", way.constData()) << QByteArray("pieces") << way;
            QTest::addRow("aborted by its caller, %s", way.constData()) << QByteArray("caller abort") << way;
        }
    }

    void silenceIsCountedFromTheLastBytesThatMoved()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, way);
        FakeService service;
        std::shared_ptr<PendingReply> pending;
        service.routeDeferred(way == "limited POST" ? "POST" : "GET", QStringLiteral("/answer"),
                              [&pending](const RecordedRequest &, std::shared_ptr<PendingReply> reply) {
                                  pending = std::move(reply);
                              });
        HttpClient client({400ms, QNetworkRequest::SameOriginRedirectPolicy});
        const QNetworkRequest request = client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/answer")));
        HttpClient::Reply reply = way == "limited GET"    ? client.get(request, 1024 * 1024)
                                  : way == "limited POST" ? client.post(request, "{}", 1024 * 1024)
                                  : way == "plain GET"    ? client.get(request)
                                                          : client.getStreamed(request, 1024 * 1024);
        QByteArray received;
        if (way == "plain GET" || way == "streamed GET")
            connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received += reply->readAll(); });
        QVERIFY(QTest::qWaitFor([&] { return pending != nullptr; }, kLongWaitMs));
        pending->startStream(200, {{"Content-Type", "text/plain"}});

        QByteArray sent;
        QTimer pieces;
        if (server == "pieces") {
            // Three times the bound in all, never silent for half of it.
            pieces.setInterval(100);
            connect(&pieces, &QTimer::timeout, this, [&] {
                if (sent.size() >= 12) {
                    pieces.stop();
                    pending->close();
                    return;
                }
                pending->write("x");
                sent += 'x';
            });
            pieces.start();
        } else if (server == "caller abort") {
            QTimer::singleShot(100ms, reply.get(), [&reply] { reply->abort(); });
        }
        QVERIFY(waitAnswered(reply.get()));
        if (way.startsWith("limited"))
            received = HttpClient::answer(*reply);
        const NetworkError told = NetworkError::fromReply(*reply);
        if (server == "pieces") {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::None);
            QCOMPARE(received, sent);
        } else if (server == "caller abort") {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::None);
            QCOMPARE(told.code(), QNetworkReply::OperationCanceledError);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::Silence);
            QCOMPARE(told.code(), QNetworkReply::TimeoutError);
            QCOMPARE(told.description(), QStringLiteral("The request timed out."));
        }
    }

    // A body that goes out slowly for several times the silence bound, its
    // bytes moving all along, is not cut while it goes; the case beside it, a
    // server that stops reading the body, is.
    void bodyGoingOutSlowlyIsNotASilence_data()
    {
        QTest::addColumn<bool>("serverStopsReading");
        QTest::newRow("moving") << false;
        QTest::newRow("stopped reading") << true;
    }

    void bodyGoingOutSlowlyIsNotASilence()
    {
        QFETCH(bool, serverStopsReading);
        FakeService service;
        service.route("POST", QStringLiteral("/upload"), [](const RecordedRequest &request) {
            return FakeResponse::json(200, QByteArray::number(request.body.size()));
        });
        // The body crosses a link of 4 MiB/s, so 24 MiB take six seconds;
        // what the kernels hold in between is far less than a silence's worth.
        service.setLinkRate(4 * 1024 * 1024);
        service.setSmallReceiveBuffers(true);
        if (serverStopsReading)
            service.stallBodyAfter = [](const RecordedRequest &) { return qint64(1024 * 1024); };
        HttpClient client({2s, QNetworkRequest::SameOriginRedirectPolicy});
        const QByteArray body(24 * 1024 * 1024, 'b');
        HttpClient::Reply reply = client.post(
            client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/upload"))), body, 1024);
        QVERIFY(waitAnswered(reply.get(), 120'000));
        if (serverStopsReading) {
            QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::Silence);
            QCOMPARE(NetworkError::fromReply(*reply).code(), QNetworkReply::TimeoutError);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::None);
            QCOMPARE(HttpClient::answer(*reply), QByteArray::number(body.size()));
        }
    }

    // Many requests ending by their bounds at once: each is told it timed
    // out, by the bound that ended it.
    void manyRequestsTimingOutAtOnceAreEachToldSo()
    {
        FakeService silent;
        silent.route("GET", QStringLiteral("/silent"), [](const RecordedRequest &) { return FakeResponse::hang(); });
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer trickle;
        trickle.endless = true;
        trickle.pieceBytes = 1;
        trickle.pauseMs = 50;
        server.setAnswer("/trickle", trickle);
        HttpClient::Options options{400ms, QNetworkRequest::SameOriginRedirectPolicy};
        options.wholeTimeout = 1500ms;
        options.managerCount = 2;
        HttpClient client(options);
        std::vector<HttpClient::Reply> replies;
        int answered = 0;
        QObject context;
        for (int i = 0; i < 5; ++i) {
            replies.push_back(client.get(client.request(HttpClient::joinPath(silent.baseUrl(), QStringLiteral("/silent"))), 1024));
            replies.push_back(client.get(client.request(server.url("/trickle")), 1024 * 1024));
        }
        for (const HttpClient::Reply &reply : replies)
            HttpClient::whenAnswered(reply.get(), &context, [&answered] { ++answered; });
        QVERIFY(QTest::qWaitFor([&] { return answered == int(replies.size()); }, kLongWaitMs));
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const QNetworkReply &reply = *replies[i];
            const bool trickled = i % 2 == 1;
            QCOMPARE(HttpClient::timedOut(reply),
                     trickled ? HttpClient::TimedOut::WholeTime : HttpClient::TimedOut::Silence);
            if (trickled)
                QVERIFY(HttpClient::answerBytesHeld(reply) > 0);
            const NetworkError told = NetworkError::fromReply(reply);
            QCOMPARE(told.code(), QNetworkReply::TimeoutError);
            QCOMPARE(told.description(), QStringLiteral("The request timed out."));
        }
        replies.clear();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kLongWaitMs);
    }

    // An answer that never ends, held unread until the reply finishes (as every
    // caller of the limit holds it): refused once more than the limit has
    // arrived, whatever Qt's progress signals do, not at the transfer time-out.
    void endlessAnswerIsRefusedAsItArrives_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("pieceBytes");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("a feed's limit, large pieces") << qint64(64 * 1024) << qint64(1024 * 1024) << 2;
        QTest::newRow("a signature's limit, large pieces") << qint64(1024) << qint64(1024 * 1024) << 2;
        QTest::newRow("a feed's limit, small pieces") << qint64(64 * 1024) << qint64(4 * 1024) << 1;
        QTest::newRow("a signature's limit, small pieces") << qint64(1024) << qint64(100) << 1;
        QTest::newRow("an API answer's limit, large pieces") << qint64(1024 * 1024) << qint64(1024 * 1024) << 2;
    }

    void endlessAnswerIsRefusedAsItArrives()
    {
        QFETCH(qint64, limit);
        QFETCH(qint64, pieceBytes);
        QFETCH(int, pauseMs);
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        endless.pieceBytes = pieceBytes;
        endless.pauseMs = pauseMs;
        server.setAnswer("/endless", endless);

        constexpr auto kTransferTimeout = 60s;
        HttpClient client({kTransferTimeout, QNetworkRequest::SameOriginRedirectPolicy});
        const PeakMemory memory;
        QElapsedTimer elapsed;
        elapsed.start();
        HttpClient::Reply reply = client.get(client.request(server.url("/endless")), limit);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(int(std::chrono::milliseconds(kTransferTimeout).count()) + 30'000));

        QVERIFY(HttpClient::answerTooLarge(*reply));
        // Ended long before the time-out; the bound is wide for a loaded machine.
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
        // Nothing of it is handed over, and nothing waits in the reply.
        QVERIFY(HttpClient::answer(*reply).isEmpty());
        QCOMPARE(reply->bytesAvailable(), 0);
        const qint64 growth = memory.growth();
        QVERIFY(growth >= 0);
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
        reply.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, 30'000);
    }

    // This thread blocked right after the request went out, while Qt's own
    // thread goes on: an endless answer, plain or compressed (so that it
    // would unpack a thousandfold), to a request with or without a body, is
    // read no further than a bounded buffer in the meantime and refused as
    // soon as this thread gets to it, not at the transfer time-out.
    void endlessAnswerIsHeldWithinItsLimitWhileThisThreadIsBlocked_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<qint64>("limit");
        for (const QByteArray &verb : {QByteArray("GET"), QByteArray("POST")}) {
            for (const bool gzip : {false, true}) {
                // A feed's, a signature's and an API answer's limits.
                for (const qint64 limit : {qint64(64 * 1024), qint64(1024), qint64(1024 * 1024)}) {
                    QTest::addRow("%s, %s, %lld bytes", verb.constData(), gzip ? "gzip" : "plain", limit)
                        << verb << gzip << limit;
                }
            }
        }
    }

    void endlessAnswerIsHeldWithinItsLimitWhileThisThreadIsBlocked()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, gzip);
        QFETCH(qint64, limit);
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        endless.gzip = gzip;
        endless.pieceBytes = 1024 * 1024;
        endless.pauseMs = 1;
        server.setAnswer("/endless", endless);

        constexpr auto kTransferTimeout = 60s;
        HttpClient client({kTransferTimeout, QNetworkRequest::SameOriginRedirectPolicy});
        const PeakMemory memory;
        QElapsedTimer elapsed;
        elapsed.start();
        HttpClient::Reply reply = client.send(client.request(server.url("/endless")), verb,
                                              verb == "GET" ? QByteArray() : QByteArray("{}"), limit);
        qint64 mostWaiting = 0;
        connect(reply.get(), &QNetworkReply::readyRead, this,
                [&] { mostWaiting = qMax(mostWaiting, reply->bytesAvailable()); });
        // Blocked once the request has gone out (a request with a body starts
        // only from this thread's event loop: blocked before that, no answer
        // would arrive while blocked), before any of the answer is seen.
        qint64 sentBeforeBlock = -1;
        qint64 sentWhileBlocked = -1;
        bool answerSeenBeforeBlock = false;
        connect(reply.get(), &QNetworkReply::requestSent, this, [&] {
            answerSeenBeforeBlock = reply->bytesAvailable() > 0 || reply->isFinished();
            sentBeforeBlock = server.bodyBytesSent();
            // Long enough for the server to send hundreds of megabytes.
            QThread::msleep(1500);
            sentWhileBlocked = server.bodyBytesSent();
        });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30'000));
        // The answer came while this thread was not reading: the server had
        // sent it (as far as the connection took it) by the block's end,
        // and the reply had seen none of it at the block's start.
        QVERIFY(!answerSeenBeforeBlock);
        QVERIFY2(sentWhileBlocked > 0 && sentWhileBlocked >= sentBeforeBlock,
                 qPrintable(QStringLiteral("%1 bytes before the block, %2 after").arg(sentBeforeBlock).arg(sentWhileBlocked)));

        QVERIFY2(HttpClient::answerTooLarge(*reply), qPrintable(reply->errorString()));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
        // Pieces were taken from the reply as they came: no more than Qt's
        // small buffer waited there for the test's own readers (a compressed
        // piece waits while the one before is unpacked), and nothing of it is
        // handed over.
        QVERIFY2(mostWaiting <= 64 * 1024, qPrintable(QStringLiteral("%1 bytes waiting").arg(mostWaiting)));
        QVERIFY(HttpClient::answer(*reply).isEmpty());
        const qint64 growth = memory.growth();
        QVERIFY(growth >= 0);
        QVERIFY2(growth < 16 * 1024 * 1024, qPrintable(QStringLiteral("peak grew by %1 bytes; %2 bytes sent while "
                                                                      "blocked")
                                                           .arg(growth)
                                                           .arg(sentWhileBlocked)));
        // Asked for as it is: a server that compresses anyway was not asked to.
        const QList<QByteArray> heads = server.requestHeads();
        QCOMPARE(heads.size(), 1);
        QVERIFY2(heads.first().toLower().contains("\r\naccept-encoding: identity"), heads.first().constData());
        reply.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, 30'000);
    }

    // An answer compressed although the request asked for none is unpacked
    // within the same limit as a plain one (counted on the wire and once
    // unpacked); one this program cannot unpack is kept out, and says why.
    void answerCompressedAnywayIsUnpackedWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("expected"); // the answer handed over
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<QString>("unreadable"); // what answerUnreadable() holds

        const QByteArray zeros(512 * 1024, '\0');
        QByteArray json = "{\"galleries\":[";
        for (int i = 0; i < 24; ++i)
            json += (i ? "," : "") + QByteArray("{\"id\":\"g") + QByteArray::number(i) + "\",\"title\":\"Wedding\"}";
        json += "]}";
        const QByteArray gzipped = Compressed::gzip(json);
        QTest::newRow("plain") << QByteArray() << json << qint64(64 * 1024) << json << false << QString();
        QTest::newRow("gzip") << QByteArray("gzip") << gzipped << qint64(64 * 1024) << json << false << QString();
        QTest::newRow("x-gzip, upper case") << QByteArray("X-GZIP") << gzipped << qint64(64 * 1024) << json << false
                                            << QString();
        QTest::newRow("deflate, zlib-wrapped") << QByteArray("deflate") << Compressed::zlibDeflate(json)
                                               << qint64(64 * 1024) << json << false << QString();
        QTest::newRow("deflate, bare") << QByteArray("deflate") << Compressed::rawDeflate(json) << qint64(64 * 1024)
                                       << json << false << QString();
        QTest::newRow("gzip within the limit once unpacked") << QByteArray("gzip") << Compressed::gzip(zeros)
                                                             << qint64(zeros.size()) << zeros << false << QString();
        QTest::newRow("gzip past the limit once unpacked, small on the wire")
            << QByteArray("gzip") << Compressed::gzip(zeros) << qint64(zeros.size() - 1) << QByteArray() << true
            << QString();
        QTest::newRow("a coding that cannot be unpacked") << QByteArray("br") << QByteArray("\x1b\x03\x00") << qint64(1024)
                                                          << QByteArray() << false
                                                          << "it came compressed as \"br\", which this program cannot unpack";
        QTest::newRow("two codings") << QByteArray("gzip, gzip") << Compressed::gzip(gzipped) << qint64(64 * 1024)
                                     << QByteArray() << false
                                     << "it came compressed as \"gzip, gzip\", which this program cannot unpack";
        QByteArray damaged = gzipped;
        damaged[damaged.size() - 6] = char(damaged.at(damaged.size() - 6) ^ 0x55); // its checksum
        QTest::newRow("damaged") << QByteArray("gzip") << damaged << qint64(64 * 1024) << QByteArray() << false << "its compressed answer is damaged";
        QTest::newRow("cut short") << QByteArray("gzip") << gzipped.left(gzipped.size() / 2) << qint64(64 * 1024)
                                   << QByteArray() << false << "its compressed answer ended early";
        // gzip written as it was ready comes in several members, read as one.
        const QByteArray twoMembers = Compressed::gzip(json.left(100)) + Compressed::gzip(json.mid(100));
        QTest::newRow("gzip in two members") << QByteArray("gzip") << twoMembers << qint64(64 * 1024) << json << false
                                             << QString();
        QTest::newRow("gzip in two members, past the limit in the second")
            << QByteArray("gzip") << twoMembers << qint64(json.size() - 1) << QByteArray() << true << QString();
        QTest::newRow("gzip in two members, the second cut short")
            << QByteArray("gzip") << twoMembers.left(twoMembers.size() - 4) << qint64(64 * 1024) << QByteArray() << false
            << "its compressed answer ended early";
        QTest::newRow("gzip, bytes that are not gzip after its end")
            << QByteArray("gzip") << gzipped + QByteArray(16, '\0') << qint64(64 * 1024) << json << false << QString();
        // Bodies of sizes about the pieces zlib and this program unpack at a
        // time, bytes that hardly compress and text: each must come whole,
        // and text one byte past the limit once unpacked is too large, not
        // cut short.
        QRandomGenerator random(43);
        for (const qsizetype size : {qsizetype(1000), qsizetype(65'535), qsizetype(65'536), qsizetype(65'537),
                                     qsizetype(65'543), qsizetype(131'073), qsizetype(262'150), qsizetype(300'001)}) {
            QByteArray noise(size, '\0');
            for (char &byte : noise)
                byte = char(random.bounded(256));
            QByteArray text;
            for (int line = 0; text.size() < size; ++line)
                text += "{\"id\":\"asset-" + QByteArray::number(line * 7919 % 100'003) + "\"},\n";
            text.truncate(size);
            const QByteArray letters(size, 'a'); // a stream far smaller than what it unpacks to
            for (const auto &[name, bits] : {std::pair{"gzip", 15 + 16}, std::pair{"deflate, zlib-wrapped", 15},
                                             std::pair{"deflate, bare", -15}}) {
                const QByteArray coding = bits > 15 ? "gzip" : "deflate";
                QTest::addRow("%s, %lld bytes that hardly compress", name, qint64(size))
                    << coding << Compressed::compress(noise, bits) << qint64(size + 1024) << noise << false
                    << QString(); // a little larger on the wire
                QTest::addRow("%s, %lld bytes of text", name, qint64(size))
                    << coding << Compressed::compress(text, bits) << qint64(size) << text << false << QString();
                QTest::addRow("%s, %lld bytes of text, one past the limit", name, qint64(size))
                    << coding << Compressed::compress(text, bits) << qint64(size - 1) << QByteArray() << true
                    << QString();
                QTest::addRow("%s, %lld times one letter", name, qint64(size))
                    << coding << Compressed::compress(letters, bits) << qint64(1024 * 1024) << letters << false
                    << QString();
                QTest::addRow("%s, %lld times one letter, one past the limit", name, qint64(size))
                    << coding << Compressed::compress(letters, bits) << qint64(size - 1) << QByteArray() << true
                    << QString();
            }
        }
    }

    void answerCompressedAnywayIsUnpackedWithinTheLimit()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, wire);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, expected);
        QFETCH(bool, tooLarge);
        QFETCH(QString, unreadable);
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer answer;
        answer.body = wire;
        answer.contentEncoding = coding;
        server.setAnswer("/answer", answer);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply reply = client.get(client.request(server.url("/answer")), limit);
        QVERIFY(waitAnswered(reply.get()));
        QVERIFY(reply->isFinished());
        QCOMPARE(HttpClient::answerTooLarge(*reply), tooLarge);
        // Past the limit once unpacked, the reply may have ended whole before
        // the unpacking got there; what counts is that nothing is handed over.
        if (!tooLarge)
            QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(HttpClient::answerUnreadable(*reply), unreadable);
        QCOMPARE(HttpClient::answer(*reply), expected);
        // Asked for as it is: whatever came compressed was not asked for.
        QVERIFY(server.requestHeads().first().toLower().contains("\r\naccept-encoding: identity"));
    }

    // A compressed answer that unpacks to megabytes (sent whole at once, a
    // bomb far past its limit, or one that never ends) is unpacked a bounded
    // step at a time with this thread's event loop running in between: at
    // no turn of the loop had the held answer grown by a megabyte, and what
    // the process held grew by the limit and a little at most.
    void compressedAnswerIsUnpackedABoundedStepAtATime_data()
    {
        QTest::addColumn<qint64>("unpacked"); // zero: endless
        QTest::addColumn<qint64>("limit");
        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("15 MB sent whole, a picture's limit") << 15 * kMiB << 16 * kMiB;
        QTest::newRow("100 MB sent whole, a picture's limit") << 100 * kMiB << 16 * kMiB;
        QTest::newRow("endless, a picture's limit") << qint64(0) << 16 * kMiB;
        QTest::newRow("3.9 MB sent whole, a 4 MB limit") << 3900 * 1024LL << 4 * kMiB;
        QTest::newRow("one byte past a 4 MB limit") << 4 * kMiB + 1 << 4 * kMiB;
    }

    void compressedAnswerIsUnpackedABoundedStepAtATime()
    {
        QFETCH(qint64, unpacked);
        QFETCH(qint64, limit);
        constexpr qint64 kMiB = 1024 * 1024;
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer answer;
        if (unpacked == 0) {
            answer.endless = true;
            answer.gzip = true;
            answer.pieceBytes = kMiB;
        } else {
            answer.body = Compressed::gzip(QByteArray(unpacked, '\0'));
            answer.contentEncoding = "gzip";
        }
        server.setAnswer("/answer", answer);
        HttpClient client({60s, QNetworkRequest::SameOriginRedirectPolicy});

        const PeakMemory memory;
        HttpClient::Reply reply = client.get(client.request(server.url("/answer")), limit);
        qint64 heldAtLastTurn = 0;
        qint64 largestGrowth = 0;
        int turns = 0;
        QTimer eachTurn;
        eachTurn.setInterval(0);
        connect(&eachTurn, &QTimer::timeout, this, [&] {
            const qint64 held = HttpClient::answerBytesHeld(*reply);
            largestGrowth = qMax(largestGrowth, held - heldAtLastTurn);
            heldAtLastTurn = held;
            ++turns;
        });
        eachTurn.start();
        QVERIFY(waitAnswered(reply.get()));
        eachTurn.stop();
        const qint64 growth = memory.growth();

        QVERIFY2(largestGrowth <= kMiB, qPrintable(QStringLiteral("%1 bytes in one turn").arg(largestGrowth)));
        QVERIFY(growth >= 0);
        QVERIFY2(growth < limit + 8 * kMiB + kSanitizerCopies, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
        if (unpacked > 0 && unpacked <= limit) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(!HttpClient::answerTooLarge(*reply));
            QVERIFY(HttpClient::answer(*reply) == QByteArray(unpacked, '\0'));
            QVERIFY2(turns >= unpacked / kMiB, qPrintable(QStringLiteral("%1 turns").arg(turns)));
        } else {
            QVERIFY(HttpClient::answerTooLarge(*reply));
            QVERIFY(HttpClient::answer(*reply).isEmpty());
            QVERIFY2(turns >= limit / kMiB, qPrintable(QStringLiteral("%1 turns").arg(turns)));
        }
        reply.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kLongWaitMs);
    }

    // An answer in chunks (no length announced) is held within its limit and
    // a little, whole or endless, plain or compressed.
    void chunkedAnswerIsHeldWithinItsLimit_data()
    {
        QTest::addColumn<qint64>("bytes"); // zero: endless
        QTest::addColumn<bool>("gzip");
        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("15 MB, plain") << 15 * kMiB << false;
        QTest::newRow("endless, plain") << qint64(0) << false;
        QTest::newRow("15 MB, gzip") << 15 * kMiB << true;
        QTest::newRow("endless, gzip") << qint64(0) << true;
    }

    void chunkedAnswerIsHeldWithinItsLimit()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, gzip);
        constexpr qint64 kMiB = 1024 * 1024;
        constexpr qint64 kLimit = 16 * kMiB;
        QByteArray expected(bytes, 'c');
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer answer;
        answer.chunked = true;
        answer.endless = bytes == 0;
        answer.gzip = gzip;
        answer.body = expected;
        answer.pieceBytes = 256 * 1024;
        answer.pauseMs = 0;
        server.setAnswer("/answer", answer);
        HttpClient client({60s, QNetworkRequest::SameOriginRedirectPolicy});

        const PeakMemory memory;
        HttpClient::Reply reply = client.get(client.request(server.url("/answer")), kLimit);
        QVERIFY(waitAnswered(reply.get()));
        const qint64 growth = memory.growth();
        QVERIFY(growth >= 0);
        QVERIFY2(growth < kLimit + 4 * kMiB + kSanitizerCopies, qPrintable(QStringLiteral("peak grew by %1 bytes").arg(growth)));
        if (bytes > 0) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(HttpClient::answer(*reply) == expected);
        } else {
            QVERIFY(HttpClient::answerTooLarge(*reply));
        }
        reply.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kLongWaitMs);
    }

    // However slowly its bytes come (so its silence bound never passes), a
    // request ends at its whole-time bound as a silent one ends at its
    // silence bound: both told as timed out, whatever way it was sent. A bound given to one request wins over its client's.
    void tricklingAnswerEndsAtTheWholeTimeBound_data()
    {
        QTest::addColumn<QByteArray>("way");
        QTest::addColumn<bool>("ownBound");
        for (const QByteArray way : {"limited GET", "limited POST", "plain GET", "streamed GET"}) {
            QTest::addRow("%s, the client's bound", way.constData()) << way << false;
            QTest::addRow("%s, its own bound", way.constData()) << way << true;
        }
    }

    void tricklingAnswerEndsAtTheWholeTimeBound()
    {
        QFETCH(QByteArray, way);
        QFETCH(bool, ownBound);
        // How the client ends a request that falls silent.
        FakeService silent;
        silent.enqueue("GET", QStringLiteral("/silent"), FakeResponse::hang());
        HttpClient silencing({300ms, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply silenced = silencing.get(silencing.request(HttpClient::joinPath(silent.baseUrl(), QStringLiteral("/silent"))));
        QSignalSpy silencedEnd(silenced.get(), &QNetworkReply::finished);
        QVERIFY(silencedEnd.wait(kLongWaitMs));
        QVERIFY(silenced->error() != QNetworkReply::NoError);

        ThreadedHttpServer server;
        ThreadedHttpServer::Answer trickle;
        trickle.endless = true;
        trickle.pieceBytes = 1;
        trickle.pauseMs = 50;
        server.setAnswer("/trickle", trickle);
        HttpClient::Options options{60s, QNetworkRequest::SameOriginRedirectPolicy};
        options.wholeTimeout = ownBound ? 0ms : 1500ms;
        HttpClient client(options);
        QNetworkRequest request = client.request(server.url("/trickle"));
        if (ownBound)
            HttpClient::setWholeTimeout(request, 1500ms);
        HttpClient::Reply reply = way == "limited GET"    ? client.get(request, 1024 * 1024)
                                  : way == "limited POST" ? client.post(request, "{}", 1024 * 1024)
                                  : way == "plain GET"    ? client.get(request)
                                                          : client.getStreamed(request, 1024 * 1024);
        qint64 received = 0;
        if (way == "plain GET" || way == "streamed GET")
            connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received += reply->readAll().size(); });
        QVERIFY(waitAnswered(reply.get()));
        QCOMPARE(reply->error(), silenced->error());
        QCOMPARE(reply->errorString(), silenced->errorString());
        QCOMPARE(HttpClient::timedOut(*silenced), HttpClient::TimedOut::Silence);
        QCOMPARE(HttpClient::timedOut(*reply), HttpClient::TimedOut::WholeTime);
        // Both told as what they were: nobody cancelled them.
        for (const QNetworkReply *ended : {silenced.get(), reply.get()}) {
            const NetworkError told = NetworkError::fromReply(*ended);
            QCOMPARE(told.code(), QNetworkReply::TimeoutError);
            QCOMPARE(told.description(), QStringLiteral("The request timed out."));
        }
        QVERIFY(!HttpClient::answerTooLarge(*reply));
        // It was moving when it was cut: bytes had come through.
        if (way.startsWith("limited"))
            received = HttpClient::answerBytesHeld(*reply);
        QVERIFY2(received > 0, qPrintable(QStringLiteral("%1 bytes sent").arg(server.bodyBytesSent())));
        reply.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.endlessAnswersRunning(), 0, kLongWaitMs);
    }

    // An answer past the limit whose status is not a success is told by its
    // status (a refused sign-in is renewed, a server error named), its body
    // dropped; a success past the limit is still refused as too large.
    void answerPastTheLimitIsToldByItsStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("tooLarge");
        for (const int status : {401, 503, 200}) {
            QTest::addRow("%d, compressed", status) << status << true << (status == 200);
            QTest::addRow("%d, plain", status) << status << false << (status == 200);
        }
    }

    void answerPastTheLimitIsToldByItsStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, compressed);
        QFETCH(bool, tooLarge);
        const qint64 limit = 1024 * 1024;
        const QByteArray big(8 * 1024 * 1024, '\0');
        FakeService service;
        FakeResponse response = FakeResponse::text(status, compressed ? Compressed::gzip(big) : big);
        if (compressed)
            response.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        service.enqueue("GET", QStringLiteral("/big"), response);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply reply = client.get(client.request(HttpClient::joinPath(service.baseUrl(), QStringLiteral("/big"))), limit);
        QVERIFY(waitAnswered(reply.get()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(HttpClient::answerTooLarge(*reply), tooLarge);
        QVERIFY(HttpClient::answer(*reply).isEmpty());
        QVERIFY(HttpClient::answerBytesHeld(*reply) <= limit + 1);
        if (!tooLarge)
            QVERIFY(!HttpClient::failedInTransfer(*reply));
    }

    // Many compressed answers past their limit at once (a broken picture
    // host) leave the process no larger once they are freed, with the
    // allocator set as the program sets it at start-up.
    void manyRefusedAnswersAtOnceAreGivenBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer's allocator keeps freed blocks resident in its quarantine");
#endif
        keepLargeBlocksReturnable();
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer bomb;
        bomb.endless = true;
        bomb.gzip = true;
        server.setAnswer("/bomb", bomb);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});
        const qint64 limit = 16 * 1024 * 1024;
        // One before them, freed: left to itself the allocator then serves
        // the next large blocks from its heap.
        {
            HttpClient::Reply first = client.get(client.request(server.url("/bomb")), limit);
            QVERIFY(waitAnswered(first.get()));
            QVERIFY(HttpClient::answerTooLarge(*first));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 before = residentBytes();
        QVERIFY(before > 0);
        {
            std::vector<HttpClient::Reply> replies;
            int answered = 0;
            QObject context;
            for (int i = 0; i < 20; ++i) {
                replies.push_back(client.get(client.request(server.url("/bomb")), limit));
                HttpClient::whenAnswered(replies.back().get(), &context, [&answered] { ++answered; });
            }
            QTRY_COMPARE_WITH_TIMEOUT(answered, 20, 60'000);
            for (const HttpClient::Reply &reply : replies)
                QVERIFY(HttpClient::answerTooLarge(*reply));
        }
        // The replies go with deleteLater().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        const qint64 after = residentBytes();
        QVERIFY2(after - before < 32 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MB more resident after the answers were freed")
                                .arg((after - before) / (1024 * 1024))));
    }

    // A compressed answer whose bytes come one at a time (a slow link, a
    // server that flushes early) is read as one that came at once: the form
    // of a deflate answer is told from its first two bytes, not its first piece.
    void compressedAnswerComingAByteAtATimeIsRead_data()
    {
        QTest::addColumn<QByteArray>("coding");
        QTest::addColumn<QByteArray>("wire");
        const QByteArray json = QByteArray("{\"galleries\":[") + QByteArray(300, 'g') + "]}";
        QTest::newRow("deflate, zlib-wrapped") << QByteArray("deflate") << Compressed::zlibDeflate(json);
        QTest::newRow("deflate, bare") << QByteArray("deflate") << Compressed::rawDeflate(json);
        QTest::newRow("gzip") << QByteArray("gzip") << Compressed::gzip(json);
    }

    void compressedAnswerComingAByteAtATimeIsRead()
    {
        QFETCH(QByteArray, coding);
        QFETCH(QByteArray, wire);
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer answer;
        answer.body = wire;
        answer.contentEncoding = coding;
        answer.chunked = true;
        answer.pieceBytes = 1;
        answer.pauseMs = 20;
        server.setAnswer("/bytes", answer);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply reply = client.get(client.request(server.url("/bytes")), 64 * 1024);
        QVERIFY(waitAnswered(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(HttpClient::answerUnreadable(*reply), QString());
        QCOMPARE(HttpClient::answer(*reply), QByteArray("{\"galleries\":[") + QByteArray(300, 'g') + "]}");
    }

    // The case beside it: an answer that comes slowly but whole within its
    // bound is read whole.
    void slowAnswerWithinTheWholeTimeBoundIsRead()
    {
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer slow;
        slow.body = "{\"galleries\":[]}";
        slow.chunked = true;
        slow.pieceBytes = 1;
        slow.pauseMs = 50;
        server.setAnswer("/slow", slow);
        HttpClient::Options options{60s, QNetworkRequest::SameOriginRedirectPolicy};
        options.wholeTimeout = 60s;
        HttpClient client(options);
        HttpClient::Reply reply = client.get(client.request(server.url("/slow")), 1024);
        QVERIFY(waitAnswered(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(HttpClient::answer(*reply), slow.body);
    }

    // A download read as it arrives is handed over as it came; one left
    // unread ends as too large once more than its limit waits.
    void streamedAnswerIsHandedOverAsItCame()
    {
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer answer;
        answer.body = QByteArray(900 * 1024, 'u');
        server.setAnswer("/update", answer);
        ThreadedHttpServer::Answer endless;
        endless.endless = true;
        server.setAnswer("/endless", endless);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});

        HttpClient::Reply reply = client.getStreamed(client.request(server.url("/update")), answer.body.size());
        QByteArray received;
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received += reply->readAll(); });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30'000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(received, answer.body);
        QVERIFY(HttpClient::answer(*reply).isEmpty()); // it was the caller's to read

        const qint64 limit = 64 * 1024;
        HttpClient::Reply unread = client.getStreamed(client.request(server.url("/endless")), limit);
        QSignalSpy unreadFinished(unread.get(), &QNetworkReply::finished);
        QVERIFY(unreadFinished.wait(30'000));
        QVERIFY(HttpClient::answerTooLarge(*unread));
        QVERIFY2(unread->bytesAvailable() <= 256 * 1024 + 64 * 1024,
                 qPrintable(QStringLiteral("%1 bytes waiting").arg(unread->bytesAvailable())));
    }
};

BRISVEL_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
