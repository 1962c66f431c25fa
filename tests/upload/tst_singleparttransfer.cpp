/*
 * Exercises single-part form uploads, mostly against StorageFake, a local HTTP storage that
 * records each request and can be told to fail, stall, drop or hold posts. Each case awaits an
 * upload task with runTask and then checks the error kind, the number of requests and attempts,
 * and what the fake stored. ClosingPeer is a bare TCP server that closes each connection once a
 * request head has arrived, for cases the fake cannot script. init and cleanup give every test
 * function and data row a fresh fake and config. Tests that shorten UploadSession's static stall
 * time or speed floor set them back afterwards, since later tests read them too.
 */
#include "AsyncTest.h"
#include "ExceptionAs.h"
#include "StorageFake.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/SinglePartTransfer.h"
#include "upload/UploadError.h"
#include "upload/StorageTransport.h"
#include "upload/UploadSession.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// A peer that closes each connection once a request's head came, reading no
// more: a storage or load balancer that resets or closes, or a proxy that
// answers CONNECT and then closes. Its receive buffers are small, as the
// network between would be: most of the body is never acknowledged.
class ClosingPeer : public QObject
{
public:
    // Reset aborts the socket at once, Close ends it in an orderly way, and AfterConnect answers
    // like a proxy that opened a tunnel and then closes it.
    enum class Closes { Reset, Close, AfterConnect };
    explicit ClosingPeer(Closes closes) : m_closes(closes)
    {
        // Listens on loopback on a free port; address() reads that port back.
        m_server.listen(QHostAddress::LocalHost);
        // The small receive buffer is set on the listening socket before any connection is
        // accepted, so the kernel takes in little of a body the peer never reads.
        const int bytes = 4096;
        ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so every pending one
            // is taken here.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // Caps how much Qt pulls from the kernel per socket, keeping the reading side as
                // small as the kernel's.
                socket->setReadBufferSize(1024);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // Bytes are gathered per socket until the blank line that ends a head appears;
                    // they may arrive over several readyRead calls.
                    m_head[socket] += socket->readAll();
                    // The seen property counts each connection's head once, even though body bytes
                    // may still arrive after it.
                    if (!m_head[socket].contains("\r\n\r\n") || socket->property("seen").toBool())
                        return;
                    socket->setProperty("seen", true);
                    // One head per connection, so after a run heads equals the number of attempts
                    // that reached the peer.
                    ++heads;
                    if (m_closes == Closes::Reset) {
                        socket->abort();
                    } else if (m_closes == Closes::Close) {
                        socket->disconnectFromHost();
                    } else {
                        // With AfterConnect the head is the CONNECT request: the client gets a
                        // tunnel that opens and closes before anything is read from it.
                        socket->write("HTTP/1.1 200 Connection Established\r\n\r\n");
                        socket->flush();
                        socket->disconnectFromHost();
                    }
                });
                // The socket is its own context object, so its handlers go with it when it is
                // deleted after disconnecting.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    // Serves both as the storage address and, in the proxy row, as the proxy to tunnel through.
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }
    // Read by the test after the upload ends.
    int heads = 0;

private:
    Closes m_closes;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_head;
};
} // namespace

class TestSinglePartTransfer : public QObject
{
    Q_OBJECT
private:
    // Parented to the test object but deleted in cleanup, so each test starts with no recorded
    // requests or scripted failures.
    StorageFake *storage = nullptr;
    // Built on the fake's base URL; tests change settings on it, such as allowLoopbackHttpUploads.
    std::unique_ptr<TestConfig> config;
    // One temporary directory for the whole run; writeFile puts every test's files in it.
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, const QByteArray &bytes) { return writeDatedFile(dir.filePath(name), bytes); }

private Q_SLOTS:
    // Runs once before all tests, so every resend in this file waits only milliseconds.
    void initTestCase()
    {
        // Resends wait 1, 2 and 4 ms instead of seconds.
        UploadSession::setRetryBaseDelay(1ms);
    }

    void init()
    {
        storage = new StorageFake(this);
        config = std::make_unique<TestConfig>(storage->baseUrl());
    }
    void cleanup()
    {
        delete storage;
        config.reset();
    }

    // QMap orders its keys by QString comparison, where upper-case letters come before lower-case
    // ones: Policy, Signature, key. The expected order holds field names exactly as sent.
    void formBodyLayout_data()
    {
        using Fields = QMap<QString, QString>;
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QList<QByteArray>>("expectedOrder");
        QTest::newRow("no fields") << Fields{} << QList<QByteArray>{};
        QTest::newRow("upper case sorts first")
            << Fields{{"key", "uploads/a.jpg"}, {"Signature", "sig"}, {"Policy", "cG9s"}}
            << QList<QByteArray>{"Policy", "Signature", "key"};
        QTest::newRow("names kept as sent")
            << Fields{{"X-Amz-Meta-Tag", "v"}, {"Content-Type", "image/jpeg"}}
            << QList<QByteArray>{"Content-Type", "X-Amz-Meta-Tag"};
    }

    // The fields must come out in map order and the file part last, and the progress callback must
    // report the whole body's size.
    void formBodyLayout()
    {
        using Fields = QMap<QString, QString>;
        QFETCH(Fields, fields);
        QFETCH(QList<QByteArray>, expectedOrder);
        const QByteArray fileBytes = randomBytes(1000, 7);
        qint64 reported = -1;
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart(
            fileBytes, storage->formUrl("a"), fields, [&](qint64 bytes) { reported = bytes; }));
        QVERIFY(!outcome.error);

        // The fake parses the multipart body it received.
        const ParsedForm form = storage->form("a");
        QVERIFY(form.wellFormed);
        QVERIFY(form.fileIsLast);
        QList<QByteArray> order;
        for (const auto &[name, value] : form.fields) {
            order << name;
            QCOMPARE(QString::fromUtf8(value), fields.value(QString::fromUtf8(name)));
        }
        QCOMPARE(order, expectedOrder);
        QCOMPARE(form.fileFieldName, QByteArray("file"));
        QCOMPARE(form.fileName, QByteArray("file"));
        QCOMPARE(form.fileContentType, QByteArray("application/octet-stream"));
        QCOMPARE(form.fileBytes, fileBytes);

        const RecordedRequest request = storage->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        // The boundary is "Boundary-" followed by a variable part.
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary=Boundary-"));
        // 30 characters for "multipart/form-data; boundary=", 9 for "Boundary-" and 36 for the
        // variable part of the boundary.
        QCOMPARE(request.header("content-type").size(), qsizetype(30 + 9 + 36));
        // The whole body is reported, not only the file.
        QCOMPARE(reported, qint64(request.body.size()));
        QVERIFY(reported > 1000);
        // None of these headers may be sent on the post to storage.
        for (const QByteArray header : {"authorization", "x-api-version", "brisvel-tenant", "cookie"})
            QVERIFY2(!request.hasHeader(header), header.constData());
    }

    // makeFormBody returns the bytes before and after the file; the file goes between them. With
    // no fields, the head is only the file part's header.
    void emptyFormBodyIsFilePartAndEnd()
    {
        const auto body = SinglePartTransfer::makeFormBody({}, "Boundary-X");
        QCOMPARE(body.head, QByteArray("--Boundary-X\r\nContent-Disposition: form-data; name=\"file\"; "
                                       "filename=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\n"));
        QCOMPARE(body.tail, QByteArray("\r\n--Boundary-X--\r\n"));
    }

    // Each of these names would break out of the quoted name or the header line of its part.
    void refusesUnsafeFieldNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("quote") << "a\"; filename=\"x";
        QTest::newRow("carriage return") << "a\rb";
        QTest::newRow("line feed") << "a\nContent-Type: text/html";
    }

    // An unsafe name is refused as invalidUploadURL before any request is made.
    void refusesUnsafeFieldNames()
    {
        QFETCH(QString, name);
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart("x", storage->formUrl("a"), {{name, "v"}}));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::invalidUploadURL);
        QVERIFY(storage->requests().isEmpty());
    }

    // times is how often the fake answers with status before it answers on its own. With 204 and
    // 0, the fake's own answer comes first. 500 and 503 are sent again and 403 and 304 are not, so
    // a 503 four times uses all 4 attempts and fails.
    void statusDecidesTheOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("expectedRequests");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("200") << 200 << 1 << 1 << true;
        QTest::newRow("204") << 204 << 0 << 1 << true;
        QTest::newRow("403 is final") << 403 << 1 << 1 << false;
        QTest::newRow("304 is final") << 304 << 1 << 1 << false;
        QTest::newRow("500 once, then stored") << 500 << 1 << 2 << true;
        QTest::newRow("503 three times, then stored") << 503 << 3 << 4 << true;
        QTest::newRow("503 four times") << 503 << 4 << 4 << false;
    }

    // Progress is reported once, and only on success.
    void statusDecidesTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(int, times);
        QFETCH(int, expectedRequests);
        QFETCH(bool, succeeds);
        storage->failNext("/form/a", status, times);
        int calls = 0;
        const QByteArray bytes = randomBytes(3000, 9);
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart(
            bytes, storage->formUrl("a"), {{"key", "k"}}, [&](qint64) { ++calls; }));
        QCOMPARE(!outcome.error, succeeds);
        QCOMPARE(calls, succeeds ? 1 : 0);
        if (!succeeds)
            QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::s3UploadFailed);
        else if (storage->hasForm("a")) // a scripted 200 stores nothing
            QCOMPARE(storage->form("a").fileBytes, bytes);
        // The scripted 200 is answered without storing, so a form is kept only for successes whose
        // last answer was the fake's own.
        QCOMPARE(storage->hasForm("a"), succeeds && status != 200);
        QCOMPARE(storage->requests().size(), expectedRequests);
    }

    // Every address here must be refused. LOOPBACK stands for the fake's own http address, and it
    // is refused when loopback http is turned off.
    void refusesAddressesBeforeAnyIO_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowLoopbackHttp");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("not a URL") << "::::" << true;
        QTest::newRow("file") << "file:///tmp/victim" << true;
        QTest::newRow("data") << "data:text/plain,hello" << true;
        QTest::newRow("qrc") << "qrc:/x" << true;
        QTest::newRow("http elsewhere") << "http://example.com/form?X-Amz-Signature=x" << true;
        QTest::newRow("loopback http not allowed") << "LOOPBACK" << false;
    }

    void refusesAddressesBeforeAnyIO()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowLoopbackHttp);
        // Swaps in the fake's own form address for the placeholder row.
        if (address == QLatin1String("LOOPBACK"))
            address = storage->formUrl("a");
        // Turns loopback http uploads on or off for this row through the config.
        config->set("allowLoopbackHttpUploads", allowLoopbackHttp);
        // A path that does not exist: the address is refused before the file is looked at.
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            QUrl::fromLocalFile(dir.filePath("missing")), address, {}));
        // Reaching invalidUploadURL, and not fileNotFound, for a missing file shows the address
        // was checked first.
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::invalidUploadURL);
        QVERIFY(storage->requests().isEmpty());
    }

    // The last size is well over 11 MiB, so the file is read in many buffers; the odd sizes end
    // mid-buffer.
    void fileBytesArriveExactly_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty file") << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1);
        QTest::newRow("a photograph") << qsizetype(1'000'003);
        QTest::newRow("many buffers") << qsizetype(11 * 1024 * 1024 + 17);
    }

    void fileBytesArriveExactly()
    {
        QFETCH(qsizetype, size);
        // Seeding with the size gives each row different bytes.
        const QByteArray bytes = randomBytes(size, quint32(size));
        const QUrl file = writeFile("photo.jpg", bytes);
        qint64 reported = 0;
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            file, storage->formUrl("b"), {{"key", "k"}}, [&](qint64 n) { reported = n; }));
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        const ParsedForm form = storage->form("b");
        QVERIFY(form.wellFormed);
        QCOMPARE(form.fileBytes.size(), bytes.size());
        QVERIFY(form.fileBytes == bytes);
        // Progress reports the full body, fields included, and matches the content-length header.
        QCOMPARE(reported, qint64(storage->requests().last().body.size()));
        QCOMPARE(storage->requests().last().header("content-length").toLongLong(), reported);
    }

    // A body that never went out whole is sent again from its first byte (one
    // that went out whole: unansweredPostSaysItMayBeStored).
    void lostConnectionIsSentAgainWhole()
    {
        UploadSession::setStallTimeout(kTestStallTimeout);
        const QByteArray bytes = randomBytes(6 * 1024 * 1024 + 5, 21);
        const QUrl file = writeFile("resent.jpg", bytes);
        // Only the next post stalls, after its first 1 MiB, so the second attempt goes through
        // whole.
        storage->stallBodyNext("/form/g", 1024 * 1024);
        qint64 reported = 0;
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            file, storage->formUrl("g"), {{"key", "k"}}, [&](qint64 n) { reported += n; }));
        UploadSession::setStallTimeout(UploadSession::kRequestTimeout);
        QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
        QVERIFY(storage->form("g").wellFormed);
        QVERIFY(storage->form("g").fileBytes == bytes);
        // Counted once, for the post that was stored.
        QCOMPARE(reported, qint64(storage->requests().last().body.size()));
        // The post arrived twice: once stalled and once stored.
        QCOMPARE(storage->arrivalOrder(), (QStringList{"/form/g", "/form/g"}));
    }

    // A body taken whole that gets no answer (silence, or a dropped
    // connection) is not sent again: the post fails at once saying the file
    // may be stored, as it may be. One whose body never went out whole is sent
    // again each attempt and fails as a time-out only.
    void unansweredPostSaysItMayBeStored_data()
    {
        // bodyTaken rows hold or drop a post whose body was taken whole. The others stall the body
        // after stallAfter bytes on every attempt.
        QTest::addColumn<bool>("bodyTaken");
        QTest::addColumn<int>("fileBytes");
        QTest::addColumn<int>("stallAfter");
        QTest::addColumn<bool>("smallBuffers");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("kept, never answered") << true << 100'000 << 0 << false << false;
        QTest::newRow("small body kept, never answered") << true << 49'953 << 0 << true << false;
        QTest::newRow("taken, connection dropped") << true << 100'000 << 0 << false << true;
        // Larger than what the kernels on both sides take in.
        QTest::newRow("body stalled half-way") << false << 12 * 1024 * 1024 << 50'000 << false << false;
        // Small enough to be written into the socket at once: only the
        // peer's acknowledgements tell that most of it never left.
        QTest::newRow("small body stalled half-way") << false << 49'953 << 20'000 << true << false;
    }

    // With a speed floor of 1 MiB/s, a stalled body fails on time instead of being waited on.
    void unansweredPostSaysItMayBeStored()
    {
        QFETCH(bool, bodyTaken);
        QFETCH(int, fileBytes);
        QFETCH(int, stallAfter);
        QFETCH(bool, smallBuffers);
        QFETCH(bool, dropped);
        storage->setSmallReceiveBuffers(smallBuffers);
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(1024 * 1024);
        // Sets the static timings back even when a check returns early.
        const auto restore = qScopeGuard([] {
            UploadSession::setStallTimeout(UploadSession::kRequestTimeout);
            UploadSession::setSlowestBytesPerSecond(UploadSession::kSlowestBytesPerSecond);
        });
        const QUrl file = writeFile("unanswered.jpg", randomBytes(fileBytes, 9));
        // Every attempt is scripted, so no attempt can succeed.
        if (dropped) {
            for (int attempt = 0; attempt < UploadSession::kMaxAttempts; ++attempt)
                storage->dropNext("/form/u");
        } else if (bodyTaken) {
            // Holding takes each body whole and withholds the answer until holding ends, which it
            // never does here.
            storage->setHolding(true);
        } else {
            for (int attempt = 0; attempt < UploadSession::kMaxAttempts; ++attempt)
                storage->stallBodyNext("/form/u", stallAfter);
        }
        const auto outcome =
            runTask(SinglePartTransfer::uploadSinglePartFromFile(file, storage->formUrl("u"), {{"key", "k"}}));
        QVERIFY(outcome.finished);
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QCOMPARE(network->code(), dropped ? QNetworkReply::RemoteHostClosedError : QNetworkReply::TimeoutError);
        // A body taken whole is never sent again. A stalled one is sent on every attempt.
        QCOMPARE(storage->startedCount("/form/u"), bodyTaken ? 1 : UploadSession::kMaxAttempts);
        if (bodyTaken) {
            // Kept unless the storage dropped it: the client cannot tell which.
            QCOMPARE(storage->hasForm("u"), !dropped);
            QVERIFY2(network->description().contains("may be in the gallery already"),
                     qPrintable(network->description()));
        } else {
            QVERIFY(!storage->hasForm("u"));
            QCOMPARE(network->description(), QString("The request timed out."));
        }
    }

    // A peer that closes the connection without reading the body did not take
    // it, whatever the kernels took in at once: the post is a lost connection,
    // sent again up to the attempt cap, never "may be in the gallery".
    void bodyNotReadBeforeTheCloseIsSentAgain_data()
    {
        // The enum is passed as an int and cast back in the test.
        QTest::addColumn<int>("closes");
        QTest::addColumn<int>("fileBytes");
        // Small enough to be written into the socket at once.
        QTest::newRow("storage resets after the head") << int(ClosingPeer::Closes::Reset) << 50'000;
        QTest::newRow("storage closes after the head") << int(ClosingPeer::Closes::Close) << 50'000;
        QTest::newRow("proxy closes after answering CONNECT") << int(ClosingPeer::Closes::AfterConnect) << 50'000;
        QTest::newRow("larger body, storage resets") << int(ClosingPeer::Closes::Reset) << 3 * 1024 * 1024;
    }

    // The uploads go through a StorageTransport installed for this test only; the guard puts the
    // previous one back.
    void bodyNotReadBeforeTheCloseIsSentAgain()
    {
        QFETCH(int, closes);
        QFETCH(int, fileBytes);
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restoreStall = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        ClosingPeer peer{ClosingPeer::Closes(closes)};
        const bool proxy = ClosingPeer::Closes(closes) == ClosingPeer::Closes::AfterConnect;
        StorageTransport::Options options;
        // Only in the proxy row does the transport tunnel through the peer.
        if (proxy)
            options.tunnelThrough = peer.address();
        StorageTransport transport(2, options);
        StorageTransport *before = installedUploadTransport();
        installUploadTransport(&transport);
        const auto restore = qScopeGuard([before] { installUploadTransport(before); });
        // In the proxy row the post is addressed to the fake, but the tunnel through the peer
        // closes first, so the fake never sees it.
        const QString url = proxy ? storage->formUrl("n") : QString::fromLatin1(peer.address()) + "/form/n";
        const QUrl file = writeFile("closed.jpg", randomBytes(fileBytes, 12));
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(file, url, {{"key", "n"}}));
        QVERIFY(outcome.finished);
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        // The post must fail as a lost connection, never as "may be stored".
        QVERIFY2(!mayBeStoredFailure(outcome.error), qPrintable(network->description()));
        QVERIFY2(!network->description().contains("may be in the gallery"), qPrintable(network->description()));
        // Each attempt sent a head before the close, so heads equals the attempt cap.
        QCOMPARE(peer.heads, UploadSession::kMaxAttempts);
        QVERIFY(!storage->hasForm("n"));
    }

    // Changes to the file while it is being sent, or after, must all be caught.
    void fileChangedWhileSentFails_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("truncated while the body is sent") << "mid-body";
        QTest::newRow("truncated after the body was sent") << "after-body";
        QTest::newRow("rewritten after the body was sent") << "rewritten";
    }

    void fileChangedWhileSentFails()
    {
        QFETCH(QString, when);
        UploadSession::setStallTimeout(kTestStallTimeout);
        // 12 MiB is larger than what the kernels take in, so a mid-body stall really stops the
        // sending.
        const QUrl file = writeFile("changes.jpg", randomBytes(12 * 1024 * 1024, 3));
        const QByteArray path = QFile::encodeName(file.toLocalFile());
        if (when == QLatin1String("mid-body"))
            storage->stallBodyNext("/form/c", 1024 * 1024);
        else
            storage->setHolding(true);
        bool reported = false;
        // The task is started here and runs while QTRY_COMPARE turns the event loop; it is awaited
        // only after the file has changed.
        auto task = SinglePartTransfer::uploadSinglePartFromFile(file, storage->formUrl("c"), {},
                                                                 [&](qint64) { reported = true; });
        if (when == QLatin1String("mid-body")) {
            QTRY_COMPARE(storage->stalledBodies(), 1);
            // Cuts the file to 1'500'000 bytes while only part of it has been sent.
            QCOMPARE(::truncate(path.constData(), 1'500'000), 0);
        } else {
            QTRY_COMPARE(storage->heldCount(), 1);
            if (when == QLatin1String("rewritten")) {
                // ReadWrite does not truncate: writing 1000 bytes at the start keeps the size, so
                // a change of content alone must also be caught.
                QFile rewrite(file.toLocalFile());
                QVERIFY(rewrite.open(QIODevice::ReadWrite));
                rewrite.write(randomBytes(1000, 8));
            } else {
                QCOMPARE(::truncate(path.constData(), 1'500'000), 0);
            }
            // Lets the held post be answered, so the upload goes on to its check of the file.
            storage->setHolding(false);
        }
        const auto outcome = runTask(std::move(task));
        UploadSession::setStallTimeout(UploadSession::kRequestTimeout);
        const auto error = exceptionAs<UploadError>(outcome.error);
        QVERIFY(error);
        QCOMPARE(error->kind(), UploadError::Kind::fileReadError);
        QCOMPARE(error->description(), QString("Failed to read file: The file changed while it was being uploaded."));
        // A failed upload reports no progress.
        QVERIFY(!reported);
    }

    void missingFile()
    {
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            QUrl::fromLocalFile(dir.filePath("gone.jpg")), storage->formUrl("d"), {}));
        // A missing file fails as fileNotFound.
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::fileNotFound);
    }

    void transportErrorHidesSignature()
    {
        // Drops every attempt, yet only one request is recorded, since a body that went out whole
        // is not sent again.
        for (int attempt = 0; attempt < UploadSession::kMaxAttempts; ++attempt)
            storage->dropNext("/form/e");
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart("x", storage->formUrl("e"), {}));
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        // The body went out whole before each drop: it is not sent again.
        QCOMPARE(storage->requests().size(), 1);
        QVERIFY(!network->description().isEmpty());
        // The error text must not carry the signature or the X-Amz parameter names from the form
        // address.
        QVERIFY(!network->description().contains("s3cr3tsig"));
        QVERIFY(!network->description().contains("X-Amz"));
    }

    // A cancel ends posts whose bodies have not all gone out. Those whose
    // bodies went out wait for their answers: stored when the storage says so
    // (and not sent again), "may be in the gallery" when no answer comes
    // within the stall time, never a plain cancel.
    void cancelLetsPostsThatWentOutBeTold_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("bodies half-way") << "mid-body";
        QTest::newRow("bodies out, answers given after the cancel") << "answered";
        QTest::newRow("bodies out, no answer") << "silent";
    }

    void cancelLetsPostsThatWentOutBeTold()
    {
        QFETCH(QString, when);
        // Five posts share one cancellation token.
        constexpr int kPosts = 5;
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restore = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        const bool midBody = when == QLatin1String("mid-body");
        if (!midBody)
            storage->setHolding(true);
        auto token = CancellationToken::create();
        std::vector<QCoro::Task<>> posts;
        QList<QByteArray> contents;
        for (int i = 0; i < kPosts; ++i) {
            const QString name = QStringLiteral("cancelled-%1").arg(i);
            // Larger than both kernels take in, for the bodies stopped half-way.
            contents << randomBytes(midBody ? 12 * 1024 * 1024 : 90'000, quint32(30 + i));
            if (midBody)
                storage->stallBodyNext("/form/" + name, 50'000);
            posts.push_back(SinglePartTransfer::uploadSinglePartFromFile(writeFile(name + ".jpg", contents.last()),
                                                                         storage->formUrl(name), {{"key", name}},
                                                                         {}, token));
        }
        // Cancels only once every post has reached its stall or hold, so all of them are in the
        // same state.
        if (midBody)
            QTRY_COMPARE(storage->stalledBodies(), kPosts);
        else
            QTRY_COMPARE(storage->heldCount(), kPosts);
        token->cancel();
        if (when == QLatin1String("answered")) {
            // The answers are let go 100 ms after the cancel, so the posts are still waiting when
            // it comes.
            QTest::qWait(100);
            storage->setHolding(false);
        }
        for (int i = 0; i < kPosts; ++i) {
            const auto outcome = runTask(std::move(posts[size_t(i)]));
            QVERIFY(outcome.finished);
            const QString name = QStringLiteral("cancelled-%1").arg(i);
            if (midBody) {
                // Posts whose bodies had not gone out end as a plain cancel and store nothing.
                QVERIFY(exceptionAs<CancellationError>(outcome.error));
                QVERIFY(!storage->hasForm(name));
            } else if (when == QLatin1String("answered")) {
                QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
                QVERIFY(storage->form(name).fileBytes == contents[i]);
            } else {
                const auto network = exceptionAs<NetworkError>(outcome.error);
                QVERIFY(network);
                QVERIFY2(network->description().contains("may be in the gallery already"),
                         qPrintable(network->description()));
                QVERIFY(storage->hasForm(name));
            }
            // Whatever the outcome, each post was started once; none was sent again.
            QCOMPARE(storage->startedCount("/form/" + name), 1);
        }
    }
};

BRISVEL_TEST_MAIN(TestSinglePartTransfer)
#include "tst_singleparttransfer.moc"
