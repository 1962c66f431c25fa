/*
 * Checks the uploader's state and the arithmetic of its progress tracker, statistics and
 * performance report, mostly without any network traffic. Each slot builds its own Uploader from
 * the shared services and API session, or works directly on an UploadProgressTracker or
 * UploadStatistics value. The tracker tests drive it in a fixed order: startBatch sets the byte
 * total, joinBatch enrolls files, beginFile opens a transfer, and reports and endFile follow.
 * ManualClock stands in for wall time so speed and time remaining come out as exact numbers.
 * ConsoleCapture collects the printed lines so the tests can compare the console output word for
 * word.
 */
#include "ConsoleCapture.h"
#include "IdleSleepInhibitor.h"
#include "ManualClock.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestGallery.h"
#include "TestMain.h"

#include "upload/UploadProgressTracker.h"
#include "upload/UploadRun.h"
#include "upload/UploadStatistics.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QSignalSpy>

// Qt Test runs each private slot as a test case, and a slot named with a _data suffix supplies the
// rows for the slot of the same name.
class TestUploaderState : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession api{services.environment};
private Q_SLOTS:
    // A freshly made uploader must show no activity, no queue, no gallery and no run, with its
    // concurrency cap at 10.
    void startsIdle()
    {
        // The unique_ptr owns the uploader, and the reference beside it only shortens the calls
        // that follow.
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&api.session());
        Uploader &uploader = *ownUploader;
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QVERIFY(!uploader.isUploading());
        QVERIFY(!uploader.isCancelling());
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!uploader.selectedGallery());
        QCOMPARE(uploader.uploadProgress(), 0.0);
        QVERIFY(!uploader.uploadMethod() && !uploader.uploadSource());
        QVERIFY(!uploader.currentRun());
        QCOMPARE(uploader.concurrencyCoordinator().maxConcurrent(), 10);
        QVERIFY(!uploader.isJobCancelArmed());
    }

    // The printed name falls back from title to name to "Untitled", so one row covers each step of
    // that chain.
    void selectingAGalleryPrintsItsName_data()
    {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("line");
        QTest::newRow("title wins") << std::optional<QString>("Wedding") << std::optional<QString>("wedding-2024")
                                    << "🎨 Gallery selected: Wedding";
        QTest::newRow("name") << std::optional<QString>() << std::optional<QString>("wedding-2024")
                              << "🎨 Gallery selected: wedding-2024";
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>()
                                 << "🎨 Gallery selected: Untitled";
    }

    // The same gallery is built twice from the row's fields so the selection can be compared by
    // value.
    void selectingAGalleryPrintsItsName()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, line);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&api.session());
        Uploader &uploader = *ownUploader;
        // The spy must be connected before selectGallery, or the single objectWillChange emission
        // would go uncounted.
        QSignalSpy willChange(&uploader, &Uploader::objectWillChange);
        // Only the lines printed while the capture object is alive are collected, so it is created
        // just before the call.
        ConsoleCapture console;
        uploader.selectGallery(gallery(title, name));
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(uploader.selectedGallery(), gallery(title, name));
        QCOMPARE(willChange.size(), 1);
    }

    // Each row lists the value of isCaptureOneUploading seen at the uploading, completed and idle
    // transitions, in that order.
    void captureOneUploadingFollowsMethodAndState_data()
    {
        QTest::addColumn<UploadMethod>("method");
        QTest::addColumn<QList<bool>>("whileInState"); // uploading, completed, idle
        QTest::newRow("capture one") << UploadMethod::captureOne << QList<bool>{true, true, false};
        // Drag and drop never counts as a Capture One upload, whatever the state.
        QTest::newRow("drag and drop") << UploadMethod::dragAndDrop << QList<bool>{false, false, false};
    }

    void captureOneUploadingFollowsMethodAndState()
    {
        QFETCH(UploadMethod, method);
        QFETCH(QList<bool>, whileInState);
        // The run timings are set through a static call, so they also apply to uploaders made
        // afterwards. They are kept short so that all three states pass within QTRY_COMPARE's
        // wait.
        Uploader::setRunTimings(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&api.session());
        Uploader &uploader = *ownUploader;
        // No gallery is selected: the run fails its one file at once and ends,
        // without a request leaving the process.
        QList<bool> seen;
        QList<UploadState> states;
        // Both the state and the flag are read inside the handler so that each recorded pair
        // belongs to the same emission. The connection goes away when the uploader is destroyed at
        // the end of the slot.
        connect(&uploader, &Uploader::uploadStateChanged, this, [&] {
            states.append(uploader.uploadState());
            seen.append(uploader.isCaptureOneUploading());
        });
        QVERIFY(!uploader.isCaptureOneUploading());
        uploader.queueFiles({QUrl::fromLocalFile("/nonexistent/a.jpg")}, method);
        // The states arrive asynchronously, so the test polls until all three have been recorded.
        QTRY_COMPARE(states.size(), 3);
        QCOMPARE(states, (QList<UploadState>{UploadState::uploading, UploadState::completed, UploadState::idle}));
        QCOMPARE(seen, whileInState);
    }

    // The File values hold each file's own progress, while the tracker keeps only the running
    // sums, so the same File objects are passed to every call.
    void trackerArithmetic()
    {
        ManualClock clock;
        UploadProgressTracker tracker;
        UploadProgressTracker::File a, b, c;
        tracker.setFileProgress(a, 1.0);
        tracker.setFileProgress(b, 0.5);
        tracker.setFileProgress(c, 0.7);
        QCOMPARE(tracker.overallProgress(), 0.0); // no byte total yet
        // With a total of 4000, a weighs 1000/4000 and b weighs 3000/4000. c joins without a size
        // and weighs nothing.
        tracker.startBatch(4000);
        tracker.joinBatch(a, 1000);
        tracker.joinBatch(b, 3000);
        tracker.joinBatch(c, std::nullopt);
        // Each file joins a batch at no progress.
        QCOMPARE(tracker.overallProgress(), 0.0);
        tracker.setFileProgress(a, 1.0);
        tracker.setFileProgress(b, 0.5);
        tracker.setFileProgress(c, 0.7);
        // The progress works out as (1.0·1000 + 0.5·3000 + 0.7·0) / 4000 = 2500/4000 = 0.625.
        QCOMPARE(tracker.overallProgress(), 0.625);
        // Updates keep the sum; a file without a size adds nothing.
        tracker.setFileProgress(b, 1.0);
        tracker.setFileProgress(c, 1.0);
        QCOMPARE(tracker.overallProgress(), 1.0);
        // Lowering b takes its earlier share out of the sum again, so the total returns to 0.625
        // instead of growing.
        tracker.setFileProgress(b, 0.5);
        QCOMPARE(tracker.overallProgress(), 0.625);

        QCOMPARE(tracker.timeRemaining(clock), 0.0); // no start time
        tracker.setUploadStartTime(clock.now());
        // After 10 seconds on the manual clock, speed and remaining time become computable once
        // bytes are reported.
        clock.advance(10);
        QCOMPARE(tracker.timeRemaining(clock), 0.0); // nothing sent yet
        tracker.beginFile(a, 1000);
        tracker.beginFile(b, 3000);
        tracker.reportBytes(a, 1000);
        // Speed is bytes sent divided by elapsed time: 1000 / 10 s = 100 bytes per second.
        QCOMPARE(tracker.speed(clock), 100.0);
        // The remaining time is (4000 queued − 1000 sent) / 100 = 30 seconds.
        QCOMPARE(tracker.timeRemaining(clock), 30.0);
        tracker.reportBytes(b, 3000);
        // With all 4000 bytes sent, nothing remains to estimate.
        QCOMPARE(tracker.timeRemaining(clock), 0.0);
        // The reset clears the start time and both byte totals, and it also drops every file's
        // membership in the batch.
        tracker.reset();
        QVERIFY(!tracker.uploadStartTime() && tracker.totalBytesInQueue() == 0 && tracker.totalBytesTransferred() == 0);
        QCOMPARE(tracker.overallProgress(), 0.0);
        // A file of a batch before the reset weighs nothing in the next one.
        tracker.startBatch(1000);
        tracker.setFileProgress(b, 0.5);
        // b was enrolled only before the reset, so its 0.5 adds nothing to the new 1000-byte
        // batch.
        QCOMPARE(tracker.overallProgress(), 0.0);
    }

    // The second batch has a total of 4000 bytes: again now weighs 3000 and fresh weighs 1000.
    void aLaterBatchWeighsOnlyItsOwnFiles()
    {
        // A file of an earlier batch keeps its progress, but only the files of
        // the batch under way count, each from zero and at its new size.
        UploadProgressTracker tracker;
        UploadProgressTracker::File done, again, fresh;
        tracker.startBatch(3000);
        tracker.joinBatch(done, 1000);
        tracker.joinBatch(again, 2000);
        tracker.setFileProgress(done, 1.0);
        tracker.setFileProgress(again, 1.0);
        QCOMPARE(tracker.overallProgress(), 1.0);
        tracker.startBatch(4000);
        tracker.joinBatch(again, 3000);
        tracker.joinBatch(fresh, 1000);
        // Rejoining sets again back to zero, even though it had reached 1.0 in the first batch.
        QCOMPARE(tracker.overallProgress(), 0.0);
        QCOMPARE(done.progress, 1.0);
        tracker.setFileProgress(done, 0.5); // not in this batch
        tracker.setFileProgress(again, 0.5);
        tracker.setFileProgress(fresh, 1.0);
        // Only again (0.5·3000) and fresh (1.0·1000) count toward the result. done's change is
        // left out.
        QCOMPARE(tracker.overallProgress(), (1500.0 + 1000.0) / 4000.0);
    }

    void trackerKeepsTheSumOverManyUpdates()
    {
        // Thousands of files, each raised in small steps and then finished, in
        // an interleaved order: the running sum ends where a full recount does.
        UploadProgressTracker tracker;
        // Sizes grow by 37 bytes per file from 1000, so each file has a different weight in the
        // running sum.
        std::vector<UploadProgressTracker::File> files(5000);
        std::vector<qint64> sizes;
        qint64 total = 0;
        for (int i = 0; i < 5000; ++i) {
            sizes.push_back(1000 + i * 37);
            total += 1000 + i * 37;
        }
        tracker.startBatch(total);
        for (size_t i = 0; i < files.size(); ++i)
            tracker.joinBatch(files[i], sizes[i]);
        // Interleaved: every file a step, then every file the next one.
        for (int step = 1; step <= 10; ++step) {
            // Because 7 and 5000 share no factor, index i·7 mod 5000 visits each even-indexed file
            // exactly once per step, in a scrambled order.
            for (size_t i = 0; i < files.size(); i += 2)
                tracker.setFileProgress(files[(i * 7) % files.size()], step / 10.0);
            for (size_t i = 1; i < files.size(); i += 2)
                tracker.setFileProgress(files[i], step / 10.0);
        }
        // Every file has reached 1.0, so any drift accumulated by the running sum would show as a
        // gap from 1.0.
        QVERIFY(qAbs(tracker.overallProgress() - 1.0) < 1e-9);
        double expected = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            // Lowering progress to mixed values checks that decreases are tracked as exactly as
            // increases.
            const double progress = i % 3 == 0 ? 0.1 : 0.75;
            tracker.setFileProgress(files[i], progress);
            expected += progress * double(sizes[i]) / double(total);
        }
        // The expected value is recomputed from scratch, as each file's progress times its share
        // of the total.
        QVERIFY(qAbs(tracker.overallProgress() - expected) < 1e-9);
    }

    void byteModeSpeed()
    {
        ManualClock clock;
        UploadProgressTracker tracker;
        tracker.setUploadStartTime(clock.now());
        UploadProgressTracker::File file;
        // One 10 MB file fills the whole batch, so its bytes alone decide speed and remaining
        // time.
        tracker.startBatch(10'000'000);
        tracker.joinBatch(file, 10'000'000);
        tracker.beginFile(file, 10'000'000);
        clock.advance(4);
        tracker.reportBytes(file, 2'000'000);
        // Sending 2,000,000 bytes in 4 s gives 500,000 bytes per second.
        QCOMPARE(tracker.speed(clock), 500'000.0);
        // The remaining 8,000,000 bytes at 500,000 bytes per second take 16 s.
        QCOMPARE(tracker.timeRemaining(clock), 16.0);
    }

    void reportsThatComeLateOrOvershoot_data()
    {
        // Reports of one 1,000-byte file, in order: "b<n>" bytes, "p<x>" a
        // fraction done, "ok"/"failed" the end of its transfer.
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<double>("progress");
        // Byte and progress reports are kept apart: 300 + 300 bytes are counted, and progress
        // takes the reported 0.3.
        QTest::newRow("in steps") << QStringList{"b300", "p0.3", "b300"} << qint64(600) << 0.3;
        // A successful end counts the file's full 1000 bytes, whatever had been reported before.
        QTest::newRow("uploaded counts whole") << QStringList{"b300", "ok"} << qint64(1000) << 1.0;
        // Reports that arrive after the transfer has ended change neither the bytes nor the
        // progress.
        QTest::newRow("late reports change nothing")
            << QStringList{"b300", "p0.3", "ok", "b700", "p0.7"} << qint64(1000) << 1.0;
        // Bytes are capped at the file's size, and byte reports alone leave progress at the
        // starting 0.1.
        QTest::newRow("never more than the file") << QStringList{"b800", "b800"} << qint64(1000) << 0.1;
        // A negative report subtracts: 800 − 500 + 200 = 500.
        QTest::newRow("a resend taken back") << QStringList{"b800", "b-500", "b200"} << qint64(500) << 0.1;
        // A failure keeps the 400 bytes already sent and ignores everything reported after it.
        QTest::newRow("a failed file keeps what it sent")
            << QStringList{"b400", "failed", "b600", "p0.9"} << qint64(400) << 0.1;
    }

    void reportsThatComeLateOrOvershoot()
    {
        QFETCH(QStringList, reports);
        QFETCH(qint64, transferred);
        QFETCH(double, progress);
        UploadProgressTracker::File file, other;
        UploadProgressTracker tracker;
        tracker.startBatch(2000);
        tracker.joinBatch(file, 1000);
        tracker.joinBatch(other, 1000);
        tracker.beginFile(file, 1000);
        // Progress starts at 0.1 so the test can tell whether any later report changed it.
        tracker.setFileProgress(file, 0.1);
        for (const QString &report : reports) {
            if (report.startsWith('b'))
                tracker.reportBytes(file, report.mid(1).toLongLong());
            else if (report.startsWith('p'))
                tracker.reportProgress(file, report.mid(1).toDouble());
            else if (report == "ok") {
                // The success path both ends the transfer and marks the file as complete, in the
                // same way the rows expect.
                tracker.endFile(file, true);
                tracker.setFileProgress(file, 1.0);
            } else
                tracker.endFile(file, false);
        }
        QCOMPARE(tracker.totalBytesTransferred(), transferred);
        QCOMPARE(file.progress, progress);
        // Both files weigh 1000 of 2000 bytes, so the overall progress is half of this file's
        // progress.
        QCOMPARE(tracker.overallProgress(), progress / 2);
        // Reports for a file whose transfer never began count nowhere.
        tracker.reportBytes(other, 500);
        // other joined the batch but beginFile was never called for it.
        tracker.reportProgress(other, 0.5);
        QCOMPARE(tracker.totalBytesTransferred(), transferred);
        QCOMPARE(other.progress, 0.0);
        QCOMPARE(tracker.overallProgress(), progress / 2);
    }

    // In this mode, progress and rate come from counts of finished files, not from bytes.
    void knownTotalModeCountsFiles_data()
    {
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("remaining");
        // 3 files in 30 s is 0.1 files per second, so the 9 that are left take 90 s.
        QTest::newRow("3 of 12 after 30 s") << qint64(12) << qint64(3) << 0.25 << 500'000.0 << 90.0;
        // With nothing completed there is no rate, so both speed and remaining time are 0.
        QTest::newRow("none done yet") << qint64(12) << qint64(0) << 0.0 << 0.0 << 0.0;
        // At the same 0.1 files per second, the 3 remaining files take 30 s. The speed matches the
        // first row, so in these rows it depends only on the completed count and the elapsed time.
        QTest::newRow("3 of 6") << qint64(6) << qint64(3) << 0.5 << 500'000.0 << 30.0;
        // An expected count of zero yields 0 instead of a division by zero.
        QTest::newRow("nothing expected") << qint64(0) << qint64(0) << 0.0 << 0.0 << 0.0;
    }

    void knownTotalModeCountsFiles()
    {
        QFETCH(qint64, expected);
        QFETCH(qint64, completed);
        QFETCH(double, progress);
        QFETCH(double, speed);
        QFETCH(double, remaining);
        QCOMPARE(UploadProgressTracker::fileCountProgress(completed, expected), progress);
        // The third argument is the elapsed time in seconds.
        const auto rate = UploadProgressTracker::fileCountRate(completed, expected, 30.0);
        QCOMPARE(rate.bytesPerSecond, speed);
        QCOMPARE(rate.secondsRemaining, remaining);
        // No time has passed: nothing can be estimated.
        QCOMPARE(UploadProgressTracker::fileCountRate(completed, expected, 0.0).bytesPerSecond, 0.0);
    }

    void statistics()
    {
        UploadStatistics stats;
        // Each error counts toward the total, its format in both formats and errorFormats, and its
        // reason in errorsAndWarnings.
        stats.recordError("jpg", "upload-failed");
        stats.recordError("jpg", "cancelled");
        QCOMPARE(stats.errorCount, qint64(2));
        QCOMPARE(stats.errorFormats, (QMap<QString, qint64>{{"jpg", 2}}));
        QCOMPARE(stats.formats, (QMap<QString, qint64>{{"jpg", 2}}));
        // Reasons are kept separately, so the two different reasons each count once.
        QCOMPARE(stats.errorsAndWarnings, (QMap<QString, qint64>{{"cancelled", 1}, {"upload-failed", 1}}));
        // Each success adds its byte count to totalUploadedBytes.
        stats.recordSuccess("png", 500);
        stats.recordSuccess("png", 700);
        QCOMPARE(stats.totalUploadedBytes, qint64(1200));
        QCOMPARE(stats.successCount, qint64(2));
        QVERIFY(stats.warningFormats.isEmpty() && stats.warningCount == 0);
        // With a tie at 2, "jpg" is the expected winner. An empty map yields no key at all.
        QCOMPARE(UploadStatistics::mostFrequentKey({{"jpg", 2}, {"png", 2}}), QString("jpg"));
        QCOMPARE(UploadStatistics::mostFrequentKey({}), std::nullopt);
        // The format is the file's extension in lower case, and a name without an extension gives
        // "unknown".
        QCOMPARE(UploadStatistics::formatOf("IMG_1.JPG"), QString("jpg"));
        QCOMPARE(UploadStatistics::formatOf("README"), QString("unknown"));
    }

    void performanceReport()
    {
        // A locale with decimal commas must not change the report.
        QLocale::setDefault(QLocale(QLocale::German));
        // 3 of 5 files succeeded, and 1,530,000 of 2,000,000 bytes were uploaded.
        UploadStatistics stats;
        stats.successCount = 3;
        stats.errorCount = 2;
        stats.totalUploadedBytes = 1'530'000;
        ConsoleCapture console;
        // The arguments are the file count, the statistics, the total bytes, the total, create and
        // upload times in milliseconds, and the speed in Mbps.
        Uploader::printPerformanceReport(5, stats, 2'000'000, 4000, 3000, 1000, 12.24);
        const QStringList lines = console.lines();
        // The report is framed by rules of 80 equals signs.
        const QString rule(80, QLatin1Char('='));
        // Sizes are divided by 1,000,000: 2,000,000 bytes prints as 2.00 MB and 1,530,000 bytes as
        // 1.53 MB, with decimal points despite the German locale.
        QCOMPARE(lines.mid(0, 6), (QStringList{"", rule, "📊 UPLOAD PERFORMANCE ANALYSIS", rule,
                                               "📁 Files: 5 total, 3 successful, 2 failed",
                                               "💾 Size: 2.00 MB total, 1.53 MB uploaded"}));
        // 4000 ms is also shown as 4.00 s.
        QVERIFY(lines.contains("⏱️  Total Duration: 4000ms (4.00s)"));
        QVERIFY(lines.contains("   Other/Overhead: 0ms"));
        // Overhead is 4000 − 3000 − 1000 = 0 ms, and create time is 3000/4000 = 75%.
        QVERIFY(lines.contains("   Create Assets: 75.0% of total time"));
        QVERIFY(lines.contains("   Upload Speed: 12.24 Mbps"));
        // Throughput is the uploaded bytes divided by the upload time: 1.53 MB in 1 s.
        QVERIFY(lines.contains("   Effective Throughput: 1.53 MB/s"));
        // The per-file averages are 3000 ms / 5 = 600 ms for creating assets and 1000 ms / 5 = 200
        // ms for uploading.
        QVERIFY(lines.contains("   Create Asset: 600ms"));
        QVERIFY(lines.contains("   Upload: 200ms"));
        // At 75%, the create share is above the 50% threshold.
        QVERIFY(lines.contains("   ⚠️  WARNING: Create Asset calls taking >50% of time"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: Upload time is low relative to total time"));
        // The 600 ms create average is above the 500 ms limit.
        QVERIFY(lines.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: More time spent creating assets than uploading"));
        // The report ends with an empty line, a rule and another empty line.
        QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"", rule, ""}));
        // The locale is set back because QLocale::setDefault is process-wide and would otherwise
        // affect later tests.
        QLocale::setDefault(QLocale::c());
    }

    void reportWithoutUploadTime()
    {
        ConsoleCapture console;
        // No files, no bytes and no upload time, spread over 6000 ms in total.
        Uploader::printPerformanceReport(0, UploadStatistics(), 0, 6000, 0, 0, 0);
        const QStringList lines = console.lines();
        QVERIFY(lines.contains("   Upload Speed: 0.00 Mbps"));
        // With zero upload time, the throughput line is left out, and with zero files the averages
        // section is left out as well.
        QVERIFY(lines.filter("Effective Throughput").isEmpty());
        QVERIFY(lines.filter("AVERAGE TIMES").isEmpty());
        // Zero upload time out of 6000 ms triggers the low-upload warning.
        QVERIFY(lines.contains("   ⚠️  WARNING: Upload time is low relative to total time"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
    }

    void reportWithCreateTimeButNoFiles()
    {
        ConsoleCapture console;
        // Unlike the previous case, create time here is 10 ms rather than zero, while the file
        // count is still zero.
        Uploader::printPerformanceReport(0, UploadStatistics(), 0, 1000, 10, 0, 0);
        QVERIFY(console.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
    }
};

// The .moc include after this line is needed because the Q_OBJECT class is declared in this source
// file, not in a header.
BRISVEL_TEST_MAIN(TestUploaderState)
#include "tst_uploaderstate.moc"
