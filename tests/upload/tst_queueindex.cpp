#include "TestMain.h"

#include "upload/QueueIndex.h"

#include <QTest>
#include <QThread>

#include <memory>

namespace {

QueueIndex::Target targetIn(const QString &galleryId)
{
    GalleryDetails gallery;
    gallery.id = galleryId;
    return std::make_shared<const UploadTarget>(UploadTarget{gallery, QStringLiteral("ws")});
}

// Every path has one hash: each path is told from the others by its text alone.
size_t sameHash(const QString &)
{
    return 7;
}

// The same path as `url`, spelled with every reserved character percent-encoded.
QUrl encodedSpelling(const QUrl &url)
{
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(url.path(), "/")));
}

} // namespace

class TestQueueIndex : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A file is in the index by its path, however its URL spells that path,
    // whether the paths' hashes differ or all of them are one.
    void filesAreKnownByTheirPath_data()
    {
        QTest::addColumn<bool>("sharedHash");
        QTest::newRow("hashes differ") << false;
        QTest::newRow("one hash for every path") << true;
    }
    void filesAreKnownByTheirPath()
    {
        QFETCH(bool, sharedHash);
        QueueIndex index = sharedHash ? QueueIndex(&sameHash) : QueueIndex();
        const QList<QUrl> files{
            QUrl::fromLocalFile("/photos/a.jpg"),          QUrl::fromLocalFile("/photos/b [1].jpg"),
            QUrl::fromLocalFile("/photos/c;d:e.jpg"),      QUrl::fromLocalFile("/photos/été #2.jpg"),
            QUrl::fromLocalFile("/photos/100%.jpg"),       QUrl::fromLocalFile("/other/a.jpg"),
        };
        for (qsizetype i = 0; i < files.size(); ++i)
            QVERIFY2(index.insert(files[i], targetIn(QString::number(i))), qPrintable(files[i].path()));
        QCOMPARE(index.size(), files.size());

        for (qsizetype i = 0; i < files.size(); ++i) {
            const QUrl spelled = encodedSpelling(files[i]);
            QCOMPARE(spelled.path(), files[i].path());
            for (const QUrl &url : {files[i], spelled}) {
                QVERIFY(index.contains(url));
                QCOMPARE(index.target(url)->gallery->id, QString::number(i));
                // Queued already: the first target stays.
                QVERIFY(!index.insert(url, targetIn(QStringLiteral("later"))));
                QCOMPARE(index.target(url)->gallery->id, QString::number(i));
            }
        }
        QCOMPARE(index.size(), files.size());
        QVERIFY(!index.contains(QUrl::fromLocalFile("/photos/z.jpg")));
        QVERIFY(!index.target(QUrl::fromLocalFile("/photos/z.jpg")));

        // Taken out by any spelling, the others stay; then it may come in again.
        index.remove(encodedSpelling(files[1]));
        index.remove(files[0]);
        QVERIFY(!index.contains(files[0]) && !index.contains(files[1]));
        for (qsizetype i = 2; i < files.size(); ++i)
            QVERIFY(index.contains(files[i]));
        QCOMPARE(index.size(), files.size() - 2);
        QVERIFY(index.insert(files[1], targetIn(QStringLiteral("again"))));
        QVERIFY(!index.insert(files[1], targetIn(QStringLiteral("later"))));
        QCOMPARE(index.target(files[1])->gallery->id, QStringLiteral("again"));
        // A path that came in beside another of its hash is not let in twice
        // once that other one has gone.
        index.remove(files[1]);
        QVERIFY(!index.insert(files[2], targetIn(QStringLiteral("later"))));
        QCOMPARE(index.target(files[2])->gallery->id, QStringLiteral("2"));

        index.clear();
        QCOMPARE(index.size(), 0);
        for (const QUrl &url : files)
            QVERIFY(!index.contains(url));
    }

    // A copy read on another thread sees the files as they were when it was
    // made, while the original changes.
    void copyReadOnAnotherThread()
    {
        QueueIndex index;
        QList<QUrl> files;
        for (int i = 0; i < 2000; ++i) {
            files << QUrl::fromLocalFile(QStringLiteral("/photos/%1.jpg").arg(i));
            QVERIFY(index.insert(files.last(), targetIn(QStringLiteral("first"))));
        }
        const QueueIndex copy = index;
        int seen = 0;
        std::unique_ptr<QThread> reader(QThread::create([&] {
            for (const QUrl &url : std::as_const(files))
                seen += copy.target(url) && copy.target(url)->gallery->id == QStringLiteral("first") ? 1 : 0;
        }));
        reader->start();
        for (int i = 0; i < 1000; ++i)
            index.remove(files[i]);
        for (int i = 0; i < 2000; ++i)
            index.insert(QUrl::fromLocalFile(QStringLiteral("/more/%1.jpg").arg(i)), targetIn(QStringLiteral("second")));
        QVERIFY(reader->wait(60'000));
        QCOMPARE(seen, 2000);
        QCOMPARE(index.size(), 3000);
        QCOMPARE(copy.size(), 2000);
    }
};

BRISVEL_TEST_MAIN(TestQueueIndex)
#include "tst_queueindex.moc"
