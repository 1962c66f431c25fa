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

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <unistd.h>

class TestSinglePartTransfer : public QObject
{
    Q_OBJECT
private:
    StorageFake *storage = nullptr;
    std::unique_ptr<TestConfig> config;
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

private Q_SLOTS:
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
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary=Boundary-"));
        QCOMPARE(request.header("content-type").size(), qsizetype(30 + 9 + 36));
        // The whole body is reported, not only the file.
        QCOMPARE(reported, qint64(request.body.size()));
        QVERIFY(reported > 1000);
        for (const QByteArray header : {"authorization", "x-api-version", "brisvel-tenant", "cookie"})
            QVERIFY2(!request.hasHeader(header), header.constData());
    }

    void emptyFormBodyIsFilePartAndEnd()
    {
        const auto body = SinglePartTransfer::makeFormBody({}, "Boundary-X");
        QCOMPARE(body.head, QByteArray("--Boundary-X\r\nContent-Disposition: form-data; name=\"file\"; "
                                       "filename=\"file\"\r\nContent-Type: application/octet-stream\r\n\r\n"));
        QCOMPARE(body.tail, QByteArray("\r\n--Boundary-X--\r\n"));
    }

    void refusesUnsafeFieldNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("quote") << "a\"; filename=\"x";
        QTest::newRow("carriage return") << "a\rb";
        QTest::newRow("line feed") << "a\nContent-Type: text/html";
    }

    void refusesUnsafeFieldNames()
    {
        QFETCH(QString, name);
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart("x", storage->formUrl("a"), {{name, "v"}}));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::invalidUploadURL);
        QVERIFY(storage->requests().isEmpty());
    }

    void statusDecidesTheOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("204") << 204 << true;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("304") << 304 << false;
    }

    void statusDecidesTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        if (status != 204)
            storage->failNext("/form/a", status);
        bool called = false;
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart(
            "bytes", storage->formUrl("a"), {}, [&](qint64) { called = true; }));
        QCOMPARE(!outcome.error, succeeds);
        QCOMPARE(called, succeeds);
        if (!succeeds)
            QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::s3UploadFailed);
        // Never retried.
        QCOMPARE(storage->requests().size(), 1);
    }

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
        if (address == QLatin1String("LOOPBACK"))
            address = storage->formUrl("a");
        config->set("allowLoopbackHttpUploads", allowLoopbackHttp);
        // A path that does not exist: the address is refused before the file is looked at.
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            QUrl::fromLocalFile(dir.filePath("missing")), address, {}));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::invalidUploadURL);
        QVERIFY(storage->requests().isEmpty());
    }

    void fileBytesArriveExactly_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::newRow("empty file") << qsizetype(0);
        QTest::newRow("in memory") << qsizetype(1'000'003);
        QTest::newRow("at the memory limit") << qsizetype(SinglePartTransfer::kInMemoryLimit);
        QTest::newRow("streamed") << qsizetype(SinglePartTransfer::kInMemoryLimit + 1);
        QTest::newRow("streamed, many blocks") << qsizetype(11 * 1024 * 1024 + 17);
    }

    void fileBytesArriveExactly()
    {
        QFETCH(qsizetype, size);
        const QByteArray bytes = randomBytes(size, quint32(size));
        const QUrl file = writeFile("photo.jpg", bytes);
        qint64 reported = 0;
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            file, storage->formUrl("b"), {{"key", "k"}}, [&](qint64 n) { reported = n; }));
        QVERIFY(!outcome.error);
        const ParsedForm form = storage->form("b");
        QVERIFY(form.wellFormed);
        QCOMPARE(form.fileBytes.size(), bytes.size());
        QVERIFY(form.fileBytes == bytes);
        QCOMPARE(reported, qint64(storage->requests().last().body.size()));
    }

    void fileShrinkingWhileStreamedFails()
    {
        const QByteArray bytes = randomBytes(12 * 1024 * 1024, 3);
        const QUrl file = writeFile("shrinks.jpg", bytes);
        auto task = SinglePartTransfer::uploadSinglePartFromFile(file, storage->formUrl("c"), {});
        QCOMPARE(::truncate(QFile::encodeName(file.toLocalFile()).constData(), 1'500'000), 0);
        const auto outcome = runTask(std::move(task));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::chunkReadFailed);
        QVERIFY(!storage->hasForm("c"));
    }

    void missingFile()
    {
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePartFromFile(
            QUrl::fromLocalFile(dir.filePath("gone.jpg")), storage->formUrl("d"), {}));
        QCOMPARE(uploadErrorKind(outcome.error), UploadError::Kind::fileNotFound);
    }

    void transportErrorHidesSignature()
    {
        // Qt resends once on a dropped connection.
        storage->dropNext("/form/e");
        storage->dropNext("/form/e");
        storage->dropNext("/form/e");
        const auto outcome = runTask(SinglePartTransfer::uploadSinglePart("x", storage->formUrl("e"), {}));
        QVERIFY(outcome.error);
        const auto network = exceptionAs<NetworkError>(outcome.error);
        QVERIFY(network);
        QVERIFY(!network->description().contains("s3cr3tsig"));
        QVERIFY(!network->description().contains("X-Amz"));
    }

    void cancellationStopsTheRequest()
    {
        storage->setHolding(true);
        auto token = CancellationToken::create();
        auto task = SinglePartTransfer::uploadSinglePart("x", storage->formUrl("f"), {}, {}, token);
        QTRY_COMPARE(storage->heldCount(), 1);
        token->cancel();
        const auto outcome = runTask(std::move(task));
        QVERIFY(exceptionAs<CancellationError>(outcome.error));
    }
};

BRISVEL_TEST_MAIN(TestSinglePartTransfer)
#include "tst_singleparttransfer.moc"
