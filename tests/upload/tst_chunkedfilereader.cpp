#include "AsyncTest.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "upload/ChunkedFileReader.h"
#include "upload/UploadError.h"

#include <QTemporaryDir>
#include <unistd.h>

class TestChunkedFileReader : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

private Q_SLOTS:
    void partsJoinToTheFile()
    {
        QByteArray bytes;
        for (int i = 0; i < 2500; ++i)
            bytes += QByteArray::number(i) + ',';
        ChunkedFileReader reader(writeFile("a.bin", bytes));
        QCOMPARE(reader.fileSize(), qint64(bytes.size()));
        const qint64 chunk = 1000;
        QByteArray joined;
        for (qint64 index = 0; index * chunk < bytes.size(); ++index) {
            const auto outcome = runTask(reader.readChunk(index, chunk));
            QVERIFY2(!outcome.error, qPrintable(errorInfoOf(outcome.error).description));
            QVERIFY(outcome.value->size() <= chunk);
            joined += *outcome.value;
        }
        QCOMPARE(joined, bytes);
    }

    void partPastTheEnd_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::newRow("exactly at the end") << qint64(3);
        QTest::newRow("beyond") << qint64(7);
        QTest::newRow("negative") << qint64(-1);
    }

    void partPastTheEnd()
    {
        QFETCH(qint64, index);
        ChunkedFileReader reader(writeFile("b.bin", QByteArray(300, 'x')));
        QCOMPARE(uploadErrorKind(runTask(reader.readChunk(index, 100)).error), UploadError::Kind::invalidChunkIndex);
    }

    void shortReadFailsThePart()
    {
        const QUrl url = writeFile("c.bin", QByteArray(300, 'x'));
        ChunkedFileReader reader(url);
        QCOMPARE(::truncate(QFile::encodeName(url.toLocalFile()).constData(), 150), 0);
        QVERIFY(!runTask(reader.readChunk(0, 100)).error);
        // The second part would come back 50 bytes short: it is not sent short.
        QCOMPARE(uploadErrorKind(runTask(reader.readChunk(1, 100)).error), UploadError::Kind::chunkReadFailed);
        QCOMPARE(uploadErrorKind(runTask(reader.readChunk(2, 100)).error), UploadError::Kind::chunkReadFailed);
    }

    void closedReaderReadsNothing()
    {
        ChunkedFileReader reader(writeFile("d.bin", QByteArray(300, 'x')));
        reader.close();
        QCOMPARE(uploadErrorKind(runTask(reader.readChunk(0, 100)).error), UploadError::Kind::chunkReadFailed);
    }

    void missingAndUnreadableFiles()
    {
        try {
            ChunkedFileReader reader(QUrl::fromLocalFile(dir.filePath("missing")));
            QFAIL("a missing file was opened");
        } catch (const UploadError &error) {
            QCOMPARE(error.kind(), UploadError::Kind::fileNotFound);
        }
        // A folder exists but cannot be read as a file.
        const QString folder = dir.filePath("folder");
        QDir().mkpath(folder);
        try {
            ChunkedFileReader reader(QUrl::fromLocalFile(folder));
            QVERIFY(!runTask(reader.readChunk(0, 10)).value);
        } catch (const UploadError &error) {
            QCOMPARE(error.kind(), UploadError::Kind::fileReadError);
            QVERIFY(error.description().startsWith("Failed to read file: "));
        }
    }
};

BRISVEL_TEST_MAIN(TestChunkedFileReader)
#include "tst_chunkedfilereader.moc"
