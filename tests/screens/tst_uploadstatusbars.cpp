#include "GalleryScreenFixture.h"
#include "TestMain.h"

#include "screens/LiveFolderUploadStatus.h"
#include "screens/ManualUploadStatus.h"
#include "upload/FolderMonitoringManager.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QPushButton>
#include <QSignalSpy>

// The manual and live-folder bars over a real uploader whose asset creation is
// held open, so a run stays in its uploading state; Cancel's routing between
// the uploader and a Capture One job.
class TestUploadStatusBars : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The bar reads the run as it goes: its title, remaining size and Cancel.
    void manualBarFollowsTheRun()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        ManualUploadStatus bar(f.uploader());
        bar.resize(640, UploadStatusBar::kHeight);
        bar.show();

        f.uploader().queueFiles(f.files({12'000'000, 345'678}), UploadMethod::dragAndDrop);
        QTRY_COMPARE(f.uploader().uploadState(), UploadState::uploading);
        QTRY_COMPARE(bar.title(), QStringLiteral("Uploading 1 of 2"));
        QTRY_VERIFY(bar.subtitle().startsWith(QStringLiteral("12.3 MB")));
        QCOMPARE(bar.trailing(), UploadStatusText::Trailing::cancelButton);
        QVERIFY(bar.button()->isVisible());
        QCOMPARE(bar.button()->text(), QStringLiteral("Cancel"));
        QCOMPARE(bar.iconName(), QStringLiteral("arrow.up.circle.fill"));
        QVERIFY(bar.fillProgress().has_value());
        // Never narrower than a circle, even at no progress.
        QVERIFY(bar.grab().save(screenArtifactPath(QStringLiteral("manual-bar-uploading"))));

        // One file: plain "Uploading".
        f.uploader().cancelAllUploads();
        QCOMPARE(bar.trailing(), UploadStatusText::Trailing::nothing);
        f.uploader().queueFiles(f.files({1'000'000}), UploadMethod::filePicker);
        QTRY_COMPARE(bar.title(), QStringLiteral("Uploading"));
        QTRY_COMPARE(bar.subtitle(), QStringLiteral("1.0 MB"));
    }

    // The remaining size is what the run measured (on a worker) when its batch
    // began: the bar reads no file itself, so a file that grows on disk later
    // does not change it.
    void remainingSizeIsTheRunsMeasurement()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        ManualUploadStatus bar(f.uploader());
        bar.show();
        const QList<QUrl> files = f.files({2'000'000, 500'000});
        f.uploader().queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE(bar.subtitle(), QStringLiteral("2.5 MB"));
        QFile grown(files.first().toLocalFile());
        QVERIFY(grown.open(QIODevice::Append));
        grown.write(QByteArray(3'000'000, 'x'));
        grown.close();
        bar.refresh();
        QCOMPARE(bar.subtitle(), QStringLiteral("2.5 MB"));
        f.uploader().cancelAllUploads();
    }

    // The part already sent stands apart from the part to come, on a light
    // and on a dark desktop, for both bars.
    void progressFillIsVisibleInLightAndDark_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("live");
        QTest::newRow("light, upload bar") << false << false;
        QTest::newRow("dark, upload bar") << true << false;
        QTest::newRow("light, live-folder bar") << false << true;
        QTest::newRow("dark, live-folder bar") << true << true;
    }

    void progressFillIsVisibleInLightAndDark()
    {
        QFETCH(bool, dark);
        QFETCH(bool, live);
        const QPalette before = QApplication::palette();
        auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        QPalette palette = before;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
        }
        QApplication::setPalette(palette);
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        FolderMonitoringManager folders(f.uploader(), f.services().alerts(), f.services().defaults());
        std::unique_ptr<UploadStatusBar> bar;
        if (live)
            bar = std::make_unique<LiveFolderUploadStatus>(folders, f.uploader());
        else
            bar = std::make_unique<ManualUploadStatus>(f.uploader());
        bar->show();
        if (!live) {
            f.uploader().queueFiles(f.files({2'000'000}), UploadMethod::dragAndDrop);
            QTRY_COMPARE(f.uploader().uploadState(), UploadState::uploading);
            QTRY_VERIFY(bar->fillProgress().has_value());
        }

        // What the eye sees: the track over the window, the fill over the track.
        const QColor window = bar->palette().color(QPalette::Window);
        const auto over = [](const QColor &top, const QColor &below) {
            const qreal a = top.alphaF();
            return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                                    top.blueF() * a + below.blueF() * (1 - a));
        };
        const QColor track = over(bar->trackColor(), window);
        const QColor fill = over(bar->fillColor(), track);
        const int distance = qAbs(fill.red() - track.red()) + qAbs(fill.green() - track.green())
            + qAbs(fill.blue() - track.blue());
        QVERIFY2(distance >= 60, qPrintable(QStringLiteral("%1 vs %2: %3").arg(fill.name(), track.name()).arg(distance)));
        if (!live)
            f.uploader().cancelAllUploads();
    }

    // The texts are refreshed on a steady timer, not on each change of the
    // uploader's progress.
    void textsRefreshAtASteadyRate()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        ManualUploadStatus bar(f.uploader());
        bar.show();
        f.uploader().queueFiles(f.files({100, 200, 300}), UploadMethod::dragAndDrop);
        QTRY_COMPARE(bar.title(), QStringLiteral("Uploading 1 of 3"));
        QSignalSpy progressSeen(&f.uploader(), &Uploader::uploadProgressChanged);
        QLabel *title = bar.findChild<QLabel *>(QStringLiteral("statusTitle"));
        int repaints = 0;
        // Many progress announcements in a burst change nothing on screen until
        // the next refresh.
        for (int i = 0; i < 500; ++i) {
            Q_EMIT f.uploader().uploadProgressChanged();
            if (title->text() != QStringLiteral("Uploading 1 of 3"))
                ++repaints;
        }
        QCOMPARE(repaints, 0);
        QCOMPARE(progressSeen.size(), 500);
    }

    // Cancel: a manual run ends through the uploader and leaves a Capture One
    // job's hook alone; a Capture One run goes through the job's cancel, taken
    // out before it runs; and a run always ends, also when the job's cancel
    // is gone or no longer stops it (a job that ended in an error).
    void cancelRouting_data()
    {
        QTest::addColumn<UploadMethod>("method");
        QTest::addColumn<QString>("hook"); // none, cancels, ignores
        QTest::addColumn<int>("hookCalls");
        QTest::addColumn<bool>("hookKept");

        QTest::newRow("manual run, a job's hook installed") << UploadMethod::dragAndDrop << "ignores" << 0 << true;
        QTest::newRow("manual run, no hook") << UploadMethod::filePicker << "none" << 0 << false;
        QTest::newRow("Capture One run, job cancels") << UploadMethod::captureOne << "cancels" << 1 << false;
        QTest::newRow("Capture One run, job ended: no hook") << UploadMethod::captureOne << "none" << 0 << false;
        QTest::newRow("Capture One run, job's cancel does nothing")
            << UploadMethod::captureOne << "ignores" << 1 << false;
    }

    void cancelRouting()
    {
        QFETCH(UploadMethod, method);
        QFETCH(QString, hook);
        QFETCH(int, hookCalls);
        QFETCH(bool, hookKept);

        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        Uploader &uploader = f.uploader();
        ManualUploadStatus bar(uploader);
        bar.show();
        uploader.queueFiles(f.files({100, 200}), method);
        QTRY_COMPARE(uploader.uploadState(), UploadState::uploading);

        int calls = 0;
        bool hookSeenDuringCall = true;
        QObject job;
        if (hook != QLatin1String("none")) {
            uploader.armJobCancel();
            const bool cancels = hook == QLatin1String("cancels");
            connect(&uploader, &Uploader::jobCancelRequested, &job, [&, cancels] {
                ++calls;
                hookSeenDuringCall = uploader.isJobCancelArmed();
                if (cancels)
                    uploader.cancelAllUploads();
            });
        }
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        // Both files are in flight: their asset creations wait at the service.
        QTRY_COMPARE(f.heldAssets.size(), 2);
        QTRY_VERIFY(bar.button()->isVisible());
        bar.button()->click();

        QCOMPARE(calls, hookCalls);
        if (calls > 0)
            QVERIFY(!hookSeenDuringCall);
        QCOMPARE(uploader.isJobCancelArmed(), hookKept);
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QVERIFY(!uploader.isUploading());
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!bar.button()->isVisible());
        // Files in flight report once their requests end; neither counts as uploaded.
        for (const std::shared_ptr<PendingReply> &held : std::as_const(f.heldAssets))
            held->send(FakeResponse::json(503, "{}"));
        QTRY_COMPARE(finished.size(), 2);
        for (const QList<QVariant> &outcome : std::as_const(finished))
            QVERIFY(!outcome.at(1).toBool());
        uploader.disarmJobCancel();
    }

    // A Capture One run says so instead of sizes; while cancelling the bar
    // shows the percentage in place of the button.
    void captureOneRunAndCancelling()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        f.holdAssetCreation();
        ManualUploadStatus bar(f.uploader());
        bar.show();
        f.uploader().queueFiles(f.files({100}), UploadMethod::captureOne, UploadSource::local, 3);
        QTRY_COMPARE(bar.subtitle(), QStringLiteral("Capture One"));
        // The uploader says it is cancelling while its run still shows.
        f.uploader().setIsCancelling(true);
        QTRY_COMPARE(bar.trailing(), UploadStatusText::Trailing::percent);
        QVERIFY(bar.percentLabel()->isVisible());
        QCOMPARE(bar.percentLabel()->text(), UploadStatusText::percent(f.uploader().uploadProgress()));
        f.uploader().cancelAllUploads();
    }

    // The live bar: waiting (a pulsing dot and "Stop Stream"), and Stop Stream
    // ends the stream.
    void liveBar()
    {
        GalleryScreenFixture f;
        QVERIFY(f.signIn());
        FolderMonitoringManager live(f.uploader(), f.services().alerts(), f.services().defaults());
        LiveFolderUploadStatus bar(live, f.uploader());
        bar.resize(640, UploadStatusBar::kHeight);
        bar.show();
        live.selectFolder(QUrl::fromLocalFile(f.dir.path()));

        QCOMPARE(bar.title(), QStringLiteral("Streaming Folder"));
        QCOMPARE(bar.subtitle(), QStringLiteral("Waiting for new files..."));
        QCOMPARE(bar.iconName(), QStringLiteral("circle.fill"));
        QCOMPARE(bar.iconColor(), UploadStatusBar::red());
        QVERIFY(bar.isPulsing());
        QCOMPARE(bar.trailing(), UploadStatusText::Trailing::stopButton);
        QCOMPARE(bar.button()->text(), QStringLiteral("Stop Stream"));
        QVERIFY(!bar.fillProgress());
        QVERIFY(bar.grab().save(screenArtifactPath(QStringLiteral("live-bar-waiting"))));

        bar.button()->click();
        QVERIFY(live.selectedFolder().isEmpty());
        QVERIFY(!live.isWatching());

        bar.hide();
        QVERIFY(!bar.isPulsing());
    }
};

BRISVEL_GUI_TEST_MAIN(TestUploadStatusBars)
#include "tst_uploadstatusbars.moc"
