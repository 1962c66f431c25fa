#include "FakeService.h"
#include "PeakMemory.h"
#include "TestMain.h"
#include "ThreadedHttpServer.h"

#include "platform/HttpClient.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>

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
        HttpClient::Reply reply = client.get(client.request(server.url("/endless")));
        HttpClient::limitAnswer(reply.get(), limit);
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
};

BRISVEL_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
