#include "ConsoleCapture.h"
#include "ManualClock.h"
#include "TestMain.h"

#include "platform/SleepInhibitor.h"
#include "upload/Uploader.h"

#include <QSignalSpy>

namespace {

// A sleep lock that is never asked for in these tests.
class IdleInhibitor : public SleepInhibitor
{
public:
    void inhibit(const QString &, const QString &) override {}
    void release() override {}
    bool isHeld() const override { return false; }
};

// Sets the run's counters the way a run would, to check the arithmetic alone.
class RunState : public Uploader
{
public:
    RunState() : Uploader(new IdleInhibitor) {}
    using Uploader::m_completedFilesCount;
    using Uploader::m_expectedTotalFiles;
    using Uploader::m_fileProgress;
    using Uploader::m_fileSizes;
    using Uploader::m_isKnownTotalMode;
    using Uploader::m_totalBytesInQueue;
    using Uploader::m_totalBytesTransferred;
    using Uploader::m_totalFilesInQueue;
    using Uploader::m_uploadMethod;
    using Uploader::m_uploadStartTime;
    using Uploader::setUploadState;
};

GalleryDetails gallery(std::optional<QString> title, std::optional<QString> name)
{
    GalleryDetails details;
    details.id = QStringLiteral("g1");
    details.path = QStringLiteral("/g1");
    details.title = std::move(title);
    details.name = std::move(name);
    return details;
}

} // namespace

class TestUploaderState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsIdle()
    {
        Uploader uploader(new IdleInhibitor);
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QVERIFY(!uploader.isUploading());
        QVERIFY(!uploader.isCancelling());
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!uploader.selectedGallery());
        QCOMPARE(uploader.uploadProgress(), 0.0);
        QVERIFY(!uploader.uploadMethod() && !uploader.uploadSource() && !uploader.uploadId());
        QVERIFY(!uploader.uploadStartTime());
        QCOMPARE(uploader.concurrencyCoordinator().maxConcurrent(), 10);
        QVERIFY(!uploader.onCancellationRequested);
    }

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

    void selectingAGalleryPrintsItsName()
    {
        QFETCH(std::optional<QString>, title);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, line);
        Uploader uploader(new IdleInhibitor);
        QSignalSpy willChange(&uploader, &Uploader::objectWillChange);
        ConsoleCapture console;
        uploader.selectGallery(gallery(title, name));
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(uploader.selectedGallery(), gallery(title, name));
        QCOMPARE(willChange.size(), 1);
    }

    void captureOneUploadingFollowsMethodAndState()
    {
        RunState uploader;
        uploader.m_uploadMethod = UploadMethod::captureOne;
        QVERIFY(!uploader.isCaptureOneUploading());
        uploader.setUploadState(UploadState::uploading);
        QVERIFY(uploader.isCaptureOneUploading());
        uploader.setUploadState(UploadState::completed);
        QVERIFY(uploader.isCaptureOneUploading());
        uploader.m_uploadMethod = UploadMethod::dragAndDrop;
        QVERIFY(!uploader.isCaptureOneUploading());
    }

    void trackerArithmetic()
    {
        ManualClock clock;
        UploadProgressTracker tracker;
        const QUrl a("file:///a.jpg"), b("file:///b.jpg"), c("file:///c.jpg");
        tracker.fileProgress = {{a, 1.0}, {b, 0.5}, {c, 0.7}};
        tracker.fileSizes = {{a, 1000}, {b, 3000}};
        QCOMPARE(tracker.overallProgress(), 0.0); // no byte total yet
        tracker.totalBytesInQueue = 4000;
        QCOMPARE(tracker.overallProgress(), 0.625);

        QCOMPARE(tracker.timeRemaining(), 0.0); // no start time
        tracker.uploadStartTime = clock.now();
        clock.advance(10);
        QCOMPARE(tracker.timeRemaining(), 0.0); // nothing sent yet
        tracker.totalBytesTransferred = 1000;
        QCOMPARE(tracker.timeRemaining(), 30.0);
        tracker.totalBytesTransferred = 4000;
        QCOMPARE(tracker.timeRemaining(), 0.0);
        tracker.reset();
        QVERIFY(tracker.fileProgress.isEmpty() && !tracker.uploadStartTime && tracker.totalBytesInQueue == 0);
    }

    void byteModeSpeed()
    {
        ManualClock clock;
        RunState uploader;
        uploader.m_uploadStartTime = clock.now();
        uploader.progressTracker().uploadStartTime = clock.now();
        uploader.m_totalBytesInQueue = 10'000'000;
        uploader.progressTracker().totalBytesInQueue = 10'000'000;
        clock.advance(4);
        uploader.m_totalBytesTransferred = 2'000'000;
        uploader.updateSpeedAndETA();
        QCOMPARE(uploader.uploadSpeed(), 500'000.0);
        QCOMPARE(uploader.estimatedTimeRemaining(), 16.0);
    }

    void knownTotalModeCountsFiles_data()
    {
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::addColumn<qint64>("queueTotal");
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("remaining");
        QTest::newRow("3 of 12 after 30 s") << std::optional<qint64>(12) << qint64(0) << qint64(3) << 0.25
                                            << 500'000.0 << 90.0;
        QTest::newRow("none done yet") << std::optional<qint64>(12) << qint64(0) << qint64(0) << 0.0 << 0.0 << 0.0;
        QTest::newRow("queue total stands in") << std::optional<qint64>() << qint64(6) << qint64(3) << 0.5
                                               << 500'000.0 << 30.0;
        QTest::newRow("both zero") << std::optional<qint64>() << qint64(0) << qint64(0) << 0.0 << 0.0 << 0.0;
    }

    void knownTotalModeCountsFiles()
    {
        QFETCH(std::optional<qint64>, expected);
        QFETCH(qint64, queueTotal);
        QFETCH(qint64, completed);
        QFETCH(double, progress);
        QFETCH(double, speed);
        QFETCH(double, remaining);
        ManualClock clock;
        RunState uploader;
        uploader.m_isKnownTotalMode = true;
        uploader.m_expectedTotalFiles = expected;
        uploader.m_totalFilesInQueue = queueTotal;
        uploader.m_completedFilesCount = completed;
        // Per-file progress is not used in this mode.
        uploader.m_fileProgress = {{QUrl("file:///a"), 1.0}};
        uploader.m_fileSizes = {{QUrl("file:///a"), 10}};
        uploader.m_totalBytesInQueue = 10;
        uploader.m_uploadStartTime = clock.now();
        clock.advance(30);
        uploader.updateOverallProgress();
        uploader.updateSpeedAndETA();
        QCOMPARE(uploader.uploadProgress(), progress);
        QCOMPARE(uploader.uploadSpeed(), speed);
        QCOMPARE(uploader.estimatedTimeRemaining(), remaining);
    }

    void statistics()
    {
        UploadStatistics stats;
        stats.recordError("jpg", "upload-failed");
        stats.recordError("jpg", "cancelled");
        QCOMPARE(stats.errorCount, qint64(2));
        QCOMPARE(stats.errorFormats, (QMap<QString, qint64>{{"jpg", 2}}));
        QCOMPARE(stats.formats, (QMap<QString, qint64>{{"jpg", 2}}));
        QCOMPARE(stats.errorsAndWarnings, (QMap<QString, qint64>{{"cancelled", 1}, {"upload-failed", 1}}));
        stats.recordSuccess("png", 500);
        stats.recordSuccess("png", 700);
        QCOMPARE(stats.totalUploadedBytes, qint64(1200));
        QCOMPARE(stats.successCount, qint64(2));
        QVERIFY(stats.warningFormats.isEmpty() && stats.warningCount == 0);
        QCOMPARE(UploadStatistics::mostFrequentKey({{"jpg", 2}, {"png", 2}}), QString("jpg"));
        QCOMPARE(UploadStatistics::mostFrequentKey({}), std::nullopt);
        QCOMPARE(UploadStatistics::formatOf("IMG_1.JPG"), QString("jpg"));
        QCOMPARE(UploadStatistics::formatOf("README"), QString("unknown"));
    }

    void performanceReport()
    {
        // A locale with decimal commas must not change the report.
        QLocale::setDefault(QLocale(QLocale::German));
        UploadStatistics stats;
        stats.successCount = 3;
        stats.errorCount = 2;
        stats.totalUploadedBytes = 1'530'000;
        ConsoleCapture console;
        Uploader::printPerformanceReport(5, stats, 2'000'000, 4000, 3000, 1000, 12.24);
        const QStringList lines = console.lines();
        const QString rule(80, QLatin1Char('='));
        QCOMPARE(lines.mid(0, 6), (QStringList{"", rule, "📊 UPLOAD PERFORMANCE ANALYSIS", rule,
                                               "📁 Files: 5 total, 3 successful, 2 failed",
                                               "💾 Size: 2.00 MB total, 1.53 MB uploaded"}));
        QVERIFY(lines.contains("⏱️  Total Duration: 4000ms (4.00s)"));
        QVERIFY(lines.contains("   Other/Overhead: 0ms"));
        QVERIFY(lines.contains("   Create Assets: 75.0% of total time"));
        QVERIFY(lines.contains("   Upload Speed: 12.24 Mbps"));
        QVERIFY(lines.contains("   Effective Throughput: 1.53 MB/s"));
        QVERIFY(lines.contains("   Create Asset: 600ms"));
        QVERIFY(lines.contains("   Upload: 200ms"));
        QVERIFY(lines.contains("   ⚠️  WARNING: Create Asset calls taking >50% of time"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: Upload time is low relative to total time"));
        QVERIFY(lines.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: More time spent creating assets than uploading"));
        QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"", rule, ""}));
        QLocale::setDefault(QLocale::c());
    }

    void reportWithoutUploadTime()
    {
        ConsoleCapture console;
        Uploader::printPerformanceReport(0, UploadStatistics(), 0, 6000, 0, 0, 0);
        const QStringList lines = console.lines();
        QVERIFY(lines.contains("   Upload Speed: 0.00 Mbps"));
        QVERIFY(lines.filter("Effective Throughput").isEmpty());
        QVERIFY(lines.filter("AVERAGE TIMES").isEmpty());
        QVERIFY(lines.contains("   ⚠️  WARNING: Upload time is low relative to total time"));
        QVERIFY(!lines.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
    }

    void reportWithCreateTimeButNoFiles()
    {
        ConsoleCapture console;
        Uploader::printPerformanceReport(0, UploadStatistics(), 0, 1000, 10, 0, 0);
        QVERIFY(console.contains("   ⚠️  WARNING: Average Create Asset time >500ms per file"));
    }
};

BRISVEL_TEST_MAIN(TestUploaderState)
#include "tst_uploaderstate.moc"
