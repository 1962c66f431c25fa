/*
 * Tests for UploadRunFiles. A run is filled by giveQueued from a list of URLs and a QueueIndex of
 * their targets, then changed by give and end and read back through tally, forEach and notArrived.
 * The helpers build shared targets, numbered photo URLs, key hashes that force collisions, and
 * outcomes for end. One test keeps the global thread pool busy so that each call comes before the
 * worker has made the entries. Another gives the same drop in one call and file by file, then
 * compares the two runs entry for entry. The last destroys runs while their entries are still
 * being built.
 */
#include "TestMain.h"

#include "upload/UploadRunFiles.h"

#include <QMap>
#include <QTest>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace {

// Only the gallery id is set. The other two UploadTarget fields are fixed, so two targets differ
// only by that id.
QueueIndex::Target targetIn(const QString &galleryId)
{
    GalleryDetails gallery;
    gallery.id = galleryId;
    return std::make_shared<const UploadTarget>(UploadTarget{gallery, QStringLiteral("ws"), std::nullopt});
}

// The number in each file name, as in /photos/7.jpg, is its index. The first test parses it back
// to tell which target the file should have.
QList<QUrl> photos(int count)
{
    QList<QUrl> files;
    for (int i = 0; i < count; ++i)
        files.append(QUrl::fromLocalFile(QStringLiteral("/photos/%1.jpg").arg(i)));
    return files;
}

// How a run hashes identities: as it does, all alike (the URLs and galleries
// tell them apart), or alike where the table starts its search but different in full.
enum class Hashing { real, allAlike, alikeWhereSearched };

UploadRunFiles::KeyHash keyHashFor(Hashing hashing)
{
    switch (hashing) {
    case Hashing::allAlike:
        return [](const QUrl &, const QString &) -> size_t { return 42; };
    case Hashing::alikeWhereSearched:
        return [](const QUrl &fileURL, const QString &galleryId) -> size_t {
            // Copies the low 32 bits of the real hash into both halves. A part of 0x0000000A gives
            // 0x0000000A0000000A, so keys whose low halves are equal also have equal full hashes.
            const quint64 part = quint32(qHashMulti(0, fileURL, galleryId));
            return size_t(part << 32 | part);
        };
    case Hashing::real:
        break;
    }
    // Hashing::real breaks out of the switch and reaches this default.
    return [](const QUrl &fileURL, const QString &galleryId) { return qHashMulti(0, fileURL, galleryId); };
}

// The run field is always 1, the same number every UploadRunFiles in these tests is constructed
// with.
UploadOutcome outcome(const QUrl &fileURL, const QueueIndex::Target &target, UploadOutcome::Result result)
{
    UploadOutcome ended;
    ended.fileURL = fileURL;
    ended.result = result;
    ended.target = *target;
    ended.run = 1;
    return ended;
}

} // namespace

// Needed before QTest::addColumn<Hashing> can carry the enum in a data table.
Q_DECLARE_METATYPE(Hashing)

// The files waiting when a run begins are counted at once and their entries made
// off the GUI thread; whatever comes next sees them as if given one by one.
class TestUploadRunFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queuedFilesAreCountedAtOnceAndKeepTheirTargets()
    {
        const QList<QUrl> files = photos(20'000);
        QueueIndex targets;
        const QueueIndex::Target a = targetIn(QStringLiteral("a"));
        const QueueIndex::Target b = targetIn(QStringLiteral("b"));
        // Odd indices go to gallery b and even ones to a, which is the parity forEach checks
        // below.
        for (qsizetype i = 0; i < files.size(); ++i)
            targets.insert(files[i], i % 2 ? b : a);

        UploadRunFiles run(1);
        run.giveQueued(files, targets);
        // given already holds all 20 000 files even though no entry has been made yet.
        QCOMPARE(run.tally().given, 20'000);
        QCOMPARE(run.tally().arrived, 0);

        // The queue moves on while the entries are made from its copy.
        targets.clear();
        // files[1] uploaded counts as arrived, and files[2] failed counts as not arrived.
        QVERIFY(run.end(outcome(files[1], b, UploadOutcome::Result::uploaded)));
        QVERIFY(run.end(outcome(files[2], a, UploadOutcome::Result::failed)));
        QCOMPARE(run.tally().given, 20'000);
        QCOMPARE(run.tally().arrived, 1);
        QCOMPARE(run.tally().notArrived, 1);

        qsizetype inA = 0, inB = 0, underWay = 0;
        run.forEach([&](const UploadRunFiles::File &file) {
            const int number = file.fileURL.fileName().section(u'.', 0, 0).toInt();
            QCOMPARE(file.target->gallery->id, number % 2 ? QStringLiteral("b") : QStringLiteral("a"));
            (number % 2 ? inB : inA) += 1;
            underWay += file.standing == UploadRunFiles::Standing::underWay;
        });
        QCOMPARE(inA, 10'000);
        QCOMPARE(inB, 10'000);
        // Of the 20 000 entries, 2 have ended, so 19 998 are still under way.
        QCOMPARE(underWay, 19'998);
        QCOMPARE(run.notArrived().size(), 1);
        QCOMPARE(run.notArrived().first().fileURL, files[2]);
    }

    // Each of these comes before the worker may be done: it waits for the
    // entries rather than counting a file twice or losing one.
    void theFirstCallFindsTheQueuedFiles_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<qint64>("given");
        QTest::addColumn<qint64>("arrived");
        // Three files are queued. Giving a queued file again changes nothing, while a file not yet
        // in the run raises given to 4.
        QTest::newRow("a queued file given again while under way") << "give queued" << false << qint64(3) << qint64(0);
        QTest::newRow("a new file given") << "give new" << true << qint64(4) << qint64(0);
        QTest::newRow("a queued file ends") << "end queued" << true << qint64(3) << qint64(1);
        QTest::newRow("a file never given ends") << "end new" << true << qint64(4) << qint64(1);
        // files[0] is already under way, so only the other file is new and given becomes 4.
        QTest::newRow("a drop of a queued and a new file") << "give drop" << true << qint64(4) << qint64(0);
        QTest::newRow("a drop of queued files only") << "give queued drop" << false << qint64(3) << qint64(0);
    }
    void theFirstCallFindsTheQueuedFiles()
    {
        QFETCH(QString, call);
        QFETCH(bool, changed);
        QFETCH(qint64, given);
        QFETCH(qint64, arrived);
        const QList<QUrl> files = photos(3);
        const QueueIndex::Target a = targetIn(QStringLiteral("a"));
        QueueIndex targets;
        for (const QUrl &file : files)
            targets.insert(file, a);
        const QUrl other = QUrl::fromLocalFile(QStringLiteral("/elsewhere/x.jpg"));

        // The pool busy: the entries cannot have been made yet.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // One pool thread is blocked on the semaphore, so the entry-making work cannot start until
        // the guard releases it.
        pool->setMaxThreadCount(1);
        const auto hold = std::make_shared<QSemaphore>();
        pool->start([hold] { hold->acquire(); });
        // Releasing, waiting and then restoring the thread count also runs if a check fails early.
        const auto release = qScopeGuard([&] {
            hold->release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });

        UploadRunFiles run(1);
        run.giveQueued(files, targets);
        bool result = false;
        if (call == u"give queued")
            result = run.give(files[0], a);
        else if (call == u"give new")
            result = run.give(other, a);
        else if (call == u"give drop")
            result = run.give(QList<QUrl>{files[0], other}, a);
        else if (call == u"give queued drop")
            result = run.give(QList<QUrl>{files[2], files[1]}, a);
        else if (call == u"end queued")
            result = run.end(outcome(files[0], a, UploadOutcome::Result::uploaded));
        else
            result = run.end(outcome(other, a, UploadOutcome::Result::uploaded));
        // The return value tells whether the call changed the run, and it must match the changed
        // column.
        QCOMPARE(result, changed);
        QCOMPARE(run.tally().given, given);
        QCOMPARE(run.tally().arrived, arrived);
    }

    void aFileGivenAgainAfterItEndedIsStillOneFile()
    {
        const QList<QUrl> files = photos(2);
        const QueueIndex::Target a = targetIn(QStringLiteral("a"));
        QueueIndex targets;
        for (const QUrl &file : files)
            targets.insert(file, a);
        UploadRunFiles run(1);
        run.giveQueued(files, targets);
        QVERIFY(run.end(outcome(files[0], a, UploadOutcome::Result::failed)));
        QCOMPARE(run.tally().notArrived, 1);
        // Giving a failed file again moves it out of notArrived without adding to given, which
        // stays 2.
        QVERIFY(run.give(files[0], a));
        QCOMPARE(run.tally().given, 2);
        QCOMPARE(run.tally().notArrived, 0);
        QVERIFY(run.end(outcome(files[0], a, UploadOutcome::Result::uploaded)));
        QVERIFY(run.end(outcome(files[1], a, UploadOutcome::Result::uploaded)));
        QVERIFY(run.tally().allArrived());
        QVERIFY(run.notArrived().isEmpty());
    }

    // A drop given in one call counts as its files given one by one would:
    // new files, files under way, files given again after they arrived or
    // failed, the same path into another gallery, and a path twice. So it
    // does when identities share hashes.
    void aDropGivenInOneCallCountsAsItsFilesOneByOne_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<Hashing>("hashing");
        QTest::newRow("small drop into a small run") << 10 << 7 << Hashing::real;
        QTest::newRow("drop larger than the run") << 50 << 3'000 << Hashing::real;
        QTest::newRow("drop into a long run") << 8'000 << 8'000 << Hashing::real;
        QTest::newRow("every file of the same hash") << 30 << 200 << Hashing::allAlike;
        QTest::newRow("hashes alike where the search starts") << 300 << 1'000 << Hashing::alikeWhereSearched;
    }
    void aDropGivenInOneCallCountsAsItsFilesOneByOne()
    {
        QFETCH(int, queued);
        QFETCH(int, dropped);
        QFETCH(Hashing, hashing);
        const QueueIndex::Target a = targetIn(QStringLiteral("a"));
        const QueueIndex::Target b = targetIn(QStringLiteral("b"));
        const QList<QUrl> files = photos(queued + dropped);
        // These first files are queued into gallery a. The rest of files exist only in the drop.
        const QList<QUrl> first = files.first(queued);
        QueueIndex targets;
        for (const QUrl &file : first)
            targets.insert(file, a);

        // The drop: every new file, each queued file in turn under way, arrived
        // or failed, a third of the queued ones again into gallery b, and the
        // first file twice.
        QList<QUrl> drop = files.sliced(queued);
        for (int i = 0; i < queued; ++i)
            drop.insert(qsizetype(i) * dropped / queued, first[i]);
        // drop.first() is first[0], inserted at index 0, so the first queued file appears twice.
        drop.append(drop.first());

        UploadRunFiles together(1, 0, keyHashFor(hashing));
        UploadRunFiles oneByOne(1, 0, keyHashFor(hashing));
        for (UploadRunFiles *run : {&together, &oneByOne}) {
            run->giveQueued(first, targets);
            for (int i = 0; i < queued; ++i) {
                // A third of the queued files (i%3==0) stay under way, a third arrive and a third
                // fail before the drop.
                if (i % 3 == 1)
                    QVERIFY(run->end(outcome(first[i], a, UploadOutcome::Result::uploaded)));
                else if (i % 3 == 2)
                    QVERIFY(run->end(outcome(first[i], a, UploadOutcome::Result::failed)));
            }
        }
        QList<QUrl> toB;
        // Only the files still under way go to b, and each is a new pair of path and gallery.
        for (int i = 0; i < queued; i += 3)
            toB.append(first[i]);

        QVERIFY(together.give(drop, a));
        QVERIFY(together.give(toB, b));
        // The same list to the same gallery a second time adds nothing, so this call returns
        // false.
        QVERIFY(!together.give(toB, b));
        bool given = false;
        for (const QUrl &file : std::as_const(drop))
            given = oneByOne.give(file, a) || given;
        QVERIFY(given);
        for (const QUrl &file : std::as_const(toB))
            QVERIFY(oneByOne.give(file, b));

        QCOMPARE(together.tally().given, oneByOne.tally().given);
        // Files given again after they arrived or failed do not add to given. With 10 queued and 7
        // dropped, toB has indices 0,3,6,9, so the total is 10+7+4=21.
        QCOMPARE(together.tally().given, qint64(queued + dropped + toB.size()));
        QCOMPARE(together.tally().arrived, 0);
        QCOMPARE(together.tally().notArrived, 0);
        QCOMPARE(oneByOne.tally().arrived, 0);
        QCOMPARE(oneByOne.tally().notArrived, 0);
        const auto entries = [](const UploadRunFiles &run) {
            QMap<QPair<QString, QString>, int> seen;
            run.forEach([&](const UploadRunFiles::File &file) {
                // Every entry has been given again by now, including those that had ended.
                QVERIFY(file.standing == UploadRunFiles::Standing::underWay);
                ++seen[{file.fileURL.toString(), file.target->gallery->id}];
            });
            return seen;
        };
        const auto seen = entries(together);
        QCOMPARE(seen, entries(oneByOne));
        // Each path-and-gallery pair has exactly one entry, whatever the hashing.
        QCOMPARE(seen.size(), qsizetype(queued + dropped + toB.size()));
        for (const int count : seen)
            QCOMPARE(count, 1);

        // Each ends once more as given.
        for (const QUrl &file : files)
            QVERIFY(together.end(outcome(file, a, UploadOutcome::Result::uploaded)));
        for (const QUrl &file : std::as_const(toB))
            QVERIFY(together.end(outcome(file, b, UploadOutcome::Result::failed)));
        QCOMPARE(together.tally().arrived, qint64(queued + dropped));
        QCOMPARE(together.notArrived().size(), toB.size());
    }

    // A file without a target (none recorded for it) goes nowhere, and a list
    // naming a file twice counts it once.
    void queuedFilesWithoutTargetOrTwice()
    {
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg"));
        UploadRunFiles run(1);
        // With an empty QueueIndex there is no target, and the duplicated URL is given once.
        run.giveQueued({file, file}, QueueIndex());
        QCOMPARE(run.notArrived().size(), 0);
        QCOMPARE(run.tally().given, 1);
        // The entry still has a target object, but that target has no gallery.
        run.forEach([](const UploadRunFiles::File &file) { QVERIFY(!file.target->gallery); });
    }

    // Let go of before its entries are made: nothing waits and nothing leaks.
    void droppedWhileItsEntriesAreMade()
    {
        const QList<QUrl> files = photos(5'000);
        QueueIndex targets;
        const QueueIndex::Target a = targetIn(QStringLiteral("a"));
        for (const QUrl &file : files)
            targets.insert(file, a);
        for (int i = 0; i < 5; ++i) {
            // Each run is destroyed right after giveQueued, while its worker may still be making
            // entries.
            auto run = std::make_unique<UploadRunFiles>(1);
            run->giveQueued(files, targets);
        }
        // The pool must drain within 10 s, which shows that no worker is still waiting on a
        // destroyed run.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10'000));
    }
};

BRISVEL_TEST_MAIN(TestUploadRunFiles)
#include "tst_uploadrunfiles.moc"
