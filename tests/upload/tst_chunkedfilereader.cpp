#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "platform/ReadOnlyFile.h"
#include "upload/ChunkedFileReader.h"
#include "upload/UploadError.h"

#include <QTemporaryDir>
#include <sys/stat.h>
#include <unistd.h>

class TestChunkedFileReader : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

    QUrl writeFile(const QString &name, const QByteArray &bytes) { return writeDatedFile(dir.filePath(name), bytes); }

    static QByteArray bytesOf(const StorageBody &body)
    {
        QByteArray bytes(body.length, Qt::Uninitialized);
        bytes.truncate(body.file->readAt(body.offset, bytes.data(), body.length));
        return bytes;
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
            const StorageBody body = reader.readChunk(index, chunk);
            QVERIFY(body.length <= chunk);
            QCOMPARE(body.size(), body.length);
            joined += bytesOf(body);
        }
        QCOMPARE(joined, bytes);
    }

    void partPastTheEnd_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::newRow("exactly at the end") << qint64(3);
        QTest::newRow("beyond") << qint64(7);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("offset overflows") << std::numeric_limits<qint64>::max() / 50;
    }

    void partPastTheEnd()
    {
        QFETCH(qint64, index);
        ChunkedFileReader reader(writeFile("b.bin", QByteArray(300, 'x')));
        try {
            reader.readChunk(index, 100);
            QFAIL("a part past the end was handed out");
        } catch (const UploadError &error) {
            QCOMPARE(error.kind(), UploadError::Kind::invalidChunkIndex);
        }
    }

    void changesAfterOpeningAreSeen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("changed");
        QTest::newRow("untouched") << "none" << false;
        QTest::newRow("rewritten in place, same size") << "rewrite" << true;
        QTest::newRow("truncated") << "truncate" << true;
        QTest::newRow("appended to") << "append" << true;
        QTest::newRow("replaced by a new file") << "replace" << false;
    }

    void changesAfterOpeningAreSeen()
    {
        QFETCH(QString, change);
        QFETCH(bool, changed);
        const QUrl url = writeFile("c.bin", randomBytes(300, 4));
        const QString path = url.toLocalFile();
        ChunkedFileReader reader(url);
        if (change == QLatin1String("rewrite")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write(randomBytes(300, 5));
        } else if (change == QLatin1String("truncate")) {
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), 150), 0);
        } else if (change == QLatin1String("append")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
        } else if (change == QLatin1String("replace")) {
            // An atomic save swaps the file: the open one stays whole and unchanged.
            QVERIFY(QFile::remove(path));
            writeFile("c.bin", randomBytes(600, 6));
        }
        QCOMPARE(reader.hasChanged(), changed);
    }

    void truncatedFileReadsShort()
    {
        const QUrl url = writeFile("d.bin", QByteArray(300, 'x'));
        ChunkedFileReader reader(url);
        const StorageBody second = reader.readChunk(1, 100);
        QCOMPARE(::truncate(QFile::encodeName(url.toLocalFile()).constData(), 150), 0);
        // The transport compares what it got with what the part announced.
        QCOMPARE(bytesOf(second).size(), 50);
    }

    void closedReaderHandsOutNothing()
    {
        ChunkedFileReader reader(writeFile("e.bin", QByteArray(300, 'x')));
        const StorageBody first = reader.readChunk(0, 100);
        reader.close();
        try {
            reader.readChunk(1, 100);
            QFAIL("a closed reader handed out a part");
        } catch (const UploadError &error) {
            QCOMPARE(error.kind(), UploadError::Kind::chunkReadFailed);
        }
        // A part handed out before keeps its own share of the file.
        QCOMPARE(bytesOf(first), QByteArray(100, 'x'));
    }

    void unopenableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << "missing" << int(UploadError::Kind::fileNotFound);
        QTest::newRow("folder") << "folder" << int(UploadError::Kind::fileReadError);
        QTest::newRow("named pipe") << "fifo" << int(UploadError::Kind::fileReadError);
    }

    void unopenableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        const QString path = dir.filePath(kind);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        try {
            ChunkedFileReader reader(QUrl::fromLocalFile(path));
            QFAIL("opened what is no readable file");
        } catch (const UploadError &error) {
            QCOMPARE(int(error.kind()), expected);
            if (error.kind() == UploadError::Kind::fileReadError)
                QVERIFY(error.description().startsWith("Failed to read file: "));
        }
    }
};

BRISVEL_TEST_MAIN(TestChunkedFileReader)
#include "tst_chunkedfilereader.moc"
