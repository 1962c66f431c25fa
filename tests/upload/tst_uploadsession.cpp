#include "AsyncTest.h"
#include "ExceptionAs.h"
#include "StorageFake.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "platform/ReadOnlyFile.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/UploadSession.h"

#include <QTemporaryDir>
#include <QThread>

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
        delete storage;
        config.reset();
    }

    void cancelsEndTheirConnectionsAndLaterUploadsArrive()
    {
        const QUrl file = writeFile("photo.jpg", randomBytes(3 * 1024 * 1024, 1));
        for (int i = 0; i < 30; ++i) {
            // Cancelled while waiting for the answer, or half-way through the body.
            const QString object = QStringLiteral("cancelled-%1").arg(i);
            const bool midBody = i % 2 == 1;
            if (midBody)
                storage->stallBodyNext("/form/" + object, 512 * 1024);
            else
                storage->setHolding(true);
            auto token = CancellationToken::create();
            auto task = SinglePartTransfer::uploadSinglePartFromFile(file, storage->formUrl(object), {}, {}, token);
            if (midBody)
                QTRY_COMPARE(storage->stalledBodies(), (i + 1) / 2);
            else
                QTRY_COMPARE(storage->heldCount(), 1);
            token->cancel();
            const auto outcome = runTask(std::move(task));
            QVERIFY(exceptionAs<CancellationError>(outcome.error));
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

    void stallIsATimeoutNotACancel_data()
    {
        QTest::addColumn<bool>("midBody");
        QTest::newRow("no answer after the body") << false;
        QTest::newRow("body no longer read") << true;
    }

    void stallIsATimeoutNotACancel()
    {
        QFETCH(bool, midBody);
        UploadSession::setStallTimeout(1s);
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
};

BRISVEL_TEST_MAIN(TestUploadSession)
#include "tst_uploadsession.moc"
