#include "FakeService.h"
#include "PeakMemory.h"
#include "TestMain.h"
#include "ThreadedHttpServer.h"

#include "platform/HttpClient.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

using namespace std::chrono_literals;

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
        QVERIFY(finished.wait(10'000));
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
        QVERIFY(finished.wait(10'000));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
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
        QVERIFY(reply->bytesAvailable() <= 2 * limit + 1);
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
        for (const QByteArray verb : {QByteArray("GET"), QByteArray("POST")}) {
            for (const bool gzip : {false, true}) {
                for (const qint64 limit : {qint64(64 * 1024), qint64(1024)}) {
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
        qint64 mostHeld = 0;
        connect(reply.get(), &QNetworkReply::readyRead, this,
                [&] { mostHeld = qMax(mostHeld, reply->bytesAvailable()); });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // Long enough for the server to send hundreds of megabytes.
        QThread::msleep(1500);
        const qint64 sentWhileBlocked = server.bodyBytesSent();
        QVERIFY(finished.wait(30'000));

        QVERIFY2(HttpClient::answerTooLarge(*reply), qPrintable(reply->errorString()));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QStringLiteral("%1 ms").arg(elapsed.elapsed())));
        mostHeld = qMax(mostHeld, reply->bytesAvailable());
        QVERIFY2(mostHeld <= 2 * limit + 1, qPrintable(QStringLiteral("%1 bytes held").arg(mostHeld)));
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

    // A compressed answer within its limit, sent although the request asked
    // for none, is handed over as it came: counted and held by its size on
    // the wire, never unpacked out of sight of the limit.
    void compressedAnswerSentAnywayIsCountedAsItCame()
    {
        ThreadedHttpServer server;
        ThreadedHttpServer::Answer small;
        small.body = QByteArray(512 * 1024, '\0');
        small.gzip = true;
        server.setAnswer("/small", small);
        HttpClient client({30s, QNetworkRequest::SameOriginRedirectPolicy});
        HttpClient::Reply reply = client.get(client.request(server.url("/small")), 64 * 1024);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30'000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(!HttpClient::answerTooLarge(*reply));
        const QByteArray body = reply->readAll();
        // The server's thread counts a body once its send returned, which may be
        // after this side has it all.
        QTRY_COMPARE_WITH_TIMEOUT(server.bodyBytesSent(), qint64(body.size()), 10'000);
        QVERIFY(body.startsWith("\x1f\x8b"));
    }
};

BRISVEL_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
