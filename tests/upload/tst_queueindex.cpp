#include "TestMain.h"

#include "upload/QueueIndex.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

QueueIndex::Target targetIn(const QString &galleryId)
{
    GalleryDetails gallery;
    gallery.id = galleryId;
    return std::make_shared<const UploadTarget>(UploadTarget{gallery, QStringLiteral("ws"), std::nullopt});
}

// Every path has one hash: each path is told from the others by its text alone.
size_t sameHash(const QString &)
{
    return 7;
}

// A handful of hashes for many paths: long runs of taken slots that wrap
// around the table's end.
size_t fewHashes(const QString &path)
{
    return size_t(qHash(path) % 5) * 0x33333333u;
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

    // Any mix of additions (from one queueing or from many), removals, copies
    // and clearing leaves the index answering as a plain map of paths would,
    // the copies as the map was when they were made.
    void answersAsAMapOfPathsWould_data()
    {
        QTest::addColumn<int>("hashes");
        QTest::newRow("hashes differ") << 0;
        QTest::newRow("a few hashes") << 1;
        QTest::newRow("one hash for every path") << 2;
    }
    void answersAsAMapOfPathsWould()
    {
        QFETCH(int, hashes);
        const QueueIndex::PathHash hash = hashes == 1 ? &fewHashes : hashes == 2 ? &sameHash : nullptr;
        const int paths = hashes == 2 ? 40 : 400;
        QueueIndex index = hash ? QueueIndex(hash) : QueueIndex();
        QMap<QString, QString> model;
        QList<std::pair<QueueIndex, QMap<QString, QString>>> copies;
        QRandomGenerator random(7);
        QueueIndex::Target target = targetIn(QStringLiteral("0"));
        for (int step = 0; step < 6000; ++step) {
            QUrl url = QUrl::fromLocalFile(QStringLiteral("/photos/p;%1 [x].jpg").arg(random.bounded(paths)));
            if (random.bounded(2))
                url = encodedSpelling(url);
            const int action = random.bounded(20);
            if (action < 10) {
                // Mostly the target of the queueing before, as one queueing hands it to all its files.
                if (random.bounded(8) == 0)
                    target = targetIn(QString::number(step));
                if (random.bounded(4) == 0) {
                    // A whole drop: longer or shorter than the look-ahead, with
                    // paths queued already and paths repeated in another spelling.
                    QList<QUrl> drop{url};
                    for (int more = random.bounded(40); more > 0; --more) {
                        QUrl next = QUrl::fromLocalFile(QStringLiteral("/photos/p;%1 [x].jpg").arg(random.bounded(paths)));
                        drop << (random.bounded(2) ? encodedSpelling(next) : next);
                    }
                    std::vector<qsizetype> expected;
                    for (qsizetype i = 0; i < drop.size(); ++i) {
                        if (model.contains(drop[i].path()))
                            expected.push_back(i);
                        else
                            model.insert(drop[i].path(), target->gallery->id);
                    }
                    QCOMPARE(index.insert(drop, target), expected);
                } else {
                    QCOMPARE(index.insert(url, target), !model.contains(url.path()));
                    if (!model.contains(url.path()))
                        model.insert(url.path(), target->gallery->id);
                }
            } else if (action < 17) {
                index.remove(url);
                model.remove(url.path());
            } else if (action < 19) {
                const QueueIndex::Target found = index.target(url);
                QCOMPARE(bool(found), model.contains(url.path()));
                if (found)
                    QCOMPARE(found->gallery->id, model.value(url.path()));
            } else if (random.bounded(20) == 0) {
                copies.append({index, model});
            } else if (random.bounded(100) == 0) {
                index.clear();
                model.clear();
            } else {
                index.reserve(random.bounded(paths));
            }
            QCOMPARE(index.size(), model.size());
        }
        for (const auto &[copy, was] : std::as_const(copies)) {
            QCOMPARE(copy.size(), was.size());
            for (int i = 0; i < paths; ++i) {
                const QUrl url = QUrl::fromLocalFile(QStringLiteral("/photos/p;%1 [x].jpg").arg(i));
                const QueueIndex::Target found = copy.target(url);
                QCOMPARE(bool(found), was.contains(url.path()));
                if (found)
                    QCOMPARE(found->gallery->id, was.value(url.path()));
            }
        }
    }

    // A drop checked against another index (the queue, while a cancel refuses
    // new files) leaves out what that one holds and enters none of it, in
    // whichever way each index hashes its paths; files repeated within the
    // drop are left out after their first.
    void aDropLeavesOutWhatAnotherIndexHolds_data()
    {
        QTest::addColumn<bool>("sameHashing");
        QTest::newRow("both hash alike") << true;
        QTest::newRow("each hashes its own way") << false;
    }
    void aDropLeavesOutWhatAnotherIndexHolds()
    {
        QFETCH(bool, sameHashing);
        QueueIndex queued = sameHashing ? QueueIndex() : QueueIndex(&fewHashes);
        const auto file = [](int i) { return QUrl::fromLocalFile(QStringLiteral("/photos/d;%1.jpg").arg(i)); };
        for (int i = 0; i < 100; i += 3)
            QVERIFY(queued.insert(file(i), targetIn(QStringLiteral("queued"))));
        QList<QUrl> drop;
        std::vector<qsizetype> expected;
        for (int i = 0; i < 100; ++i) {
            if (i % 3 == 0)
                expected.push_back(drop.size());
            drop << (i % 2 ? encodedSpelling(file(i)) : file(i));
            if (i % 10 == 1) {
                // Once more, spelled the other way.
                expected.push_back(drop.size());
                drop << (i % 2 ? file(i) : encodedSpelling(file(i)));
            }
        }
        QueueIndex refused;
        QCOMPARE(refused.insert(drop, targetIn(QStringLiteral("refused")), &queued), expected);
        QCOMPARE(refused.size(), 100 - 34);
        QCOMPARE(queued.size(), 34);
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(refused.contains(file(i)), i % 3 != 0);
            QCOMPARE(queued.target(file(i)) ? queued.target(file(i))->gallery->id : QString(),
                     i % 3 == 0 ? QStringLiteral("queued") : QString());
        }
    }

    // Targets no file names any more are let go while the index lives on: a
    // live folder queues its files one at a time, each queueing with a target
    // of its own, for as long as the program runs.
    void targetsOfRemovedFilesAreLetGo()
    {
        QueueIndex index;
        QList<std::weak_ptr<const UploadTarget>> targets;
        QVERIFY(index.insert(QUrl::fromLocalFile(QStringLiteral("/kept.jpg")), targetIn(QStringLiteral("kept"))));
        for (int i = 0; i < 10'000; ++i) {
            const QueueIndex::Target target = targetIn(QString::number(i));
            targets.append(target);
            QVERIFY(index.insert(QUrl::fromLocalFile(QStringLiteral("/live/%1.jpg").arg(i)), target));
            if (i >= 10)
                index.remove(QUrl::fromLocalFile(QStringLiteral("/live/%1.jpg").arg(i - 10)));
        }
        QCOMPARE(index.size(), 11);
        const auto held = std::count_if(targets.cbegin(), targets.cend(),
                                        [](const std::weak_ptr<const UploadTarget> &t) { return !t.expired(); });
        QVERIFY2(held <= 100, qPrintable(QString::number(held)));
        QCOMPARE(index.target(QUrl::fromLocalFile(QStringLiteral("/kept.jpg")))->gallery->id, QStringLiteral("kept"));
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
