#include "TestMain.h"

#include "upload/UploadRunFiles.h"

#include <QTest>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <memory>

namespace {

QueueIndex::Target targetIn(const QString &galleryId)
{
    GalleryDetails gallery;
    gallery.id = galleryId;
    return std::make_shared<const UploadTarget>(UploadTarget{gallery, QStringLiteral("ws"), std::nullopt});
}

QList<QUrl> photos(int count)
{
    QList<QUrl> files;
    for (int i = 0; i < count; ++i)
        files.append(QUrl::fromLocalFile(QStringLiteral("/photos/%1.jpg").arg(i)));
    return files;
}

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
        for (qsizetype i = 0; i < files.size(); ++i)
            targets.insert(files[i], i % 2 ? b : a);

        UploadRunFiles run(1);
        run.giveQueued(files, targets);
        QCOMPARE(run.tally().given, 20'000);
        QCOMPARE(run.tally().arrived, 0);

        // The queue moves on while the entries are made from its copy.
        targets.clear();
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
        QTest::newRow("a queued file given again while under way") << "give queued" << false << qint64(3) << qint64(0);
        QTest::newRow("a new file given") << "give new" << true << qint64(4) << qint64(0);
        QTest::newRow("a queued file ends") << "end queued" << true << qint64(3) << qint64(1);
        QTest::newRow("a file never given ends") << "end new" << true << qint64(4) << qint64(1);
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
        pool->setMaxThreadCount(1);
        const auto hold = std::make_shared<QSemaphore>();
        pool->start([hold] { hold->acquire(); });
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
        else if (call == u"end queued")
            result = run.end(outcome(files[0], a, UploadOutcome::Result::uploaded));
        else
            result = run.end(outcome(other, a, UploadOutcome::Result::uploaded));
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
        QVERIFY(run.give(files[0], a));
        QCOMPARE(run.tally().given, 2);
        QCOMPARE(run.tally().notArrived, 0);
        QVERIFY(run.end(outcome(files[0], a, UploadOutcome::Result::uploaded)));
        QVERIFY(run.end(outcome(files[1], a, UploadOutcome::Result::uploaded)));
        QVERIFY(run.tally().allArrived());
        QVERIFY(run.notArrived().isEmpty());
    }

    // A file without a target (none recorded for it) goes nowhere, and a list
    // naming a file twice counts it once.
    void queuedFilesWithoutTargetOrTwice()
    {
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg"));
        UploadRunFiles run(1);
        run.giveQueued({file, file}, QueueIndex());
        QCOMPARE(run.notArrived().size(), 0);
        QCOMPARE(run.tally().given, 1);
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
            auto run = std::make_unique<UploadRunFiles>(1);
            run->giveQueued(files, targets);
        }
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10'000));
    }
};

BRISVEL_TEST_MAIN(TestUploadRunFiles)
#include "tst_uploadrunfiles.moc"
