#include "AssetRoutes.h"
#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "FakeScriptTool.h"
#include "ListedApplications.h"
#include "ManualClock.h"
#include "RawNames.h"
#include "SignedInFixture.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TestGallery.h"
#include "TestMain.h"

#include "captureone/CaptureOneUploadManager.h"
#include "platform/Clock.h"
#include "services/ErrorAlertManager.h"
#include "upload/UploadRun.h"
#include "upload/UploadSession.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Each step of an export runs the script tool as a child process, several of
// them before the next thing to wait for; under the sanitizers on a busy
// machine each start takes a second or more.
constexpr int kStepsTimeoutMs = 30'000;

const QString kAppName = QStringLiteral("Capture One 23");

RunningApplication captureOne()
{
    return ListedApplications::app(500, QStringLiteral("com.captureone.captureone16"), kAppName);
}

// Short enough for tests; the limits that end a job stay long enough that a
// loaded machine does not reach them by accident (the stall rules are tested
// with their real limits on a manual clock).
CaptureOneUploadManager::Timings fastTimings()
{
    CaptureOneUploadManager::Timings timings;
    timings.checkInterval = 20ms;
    timings.firstCheckDelay = 150ms;
    timings.pollInterval = 20ms;
    timings.recreatedNoticeDuration = 150ms;
    timings.detector = {5s, 10s, 4s, 200ms};
    timings.monitor = {20ms, 6, 30ms};
    return timings;
}

QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

// Variants with an image file each, selected; `null` entries have none (the
// export writes nothing for them).
QJsonArray variants(const QList<QJsonValue> &files)
{
    QJsonArray result;
    for (const QJsonValue &file : files)
        result.append(QJsonObject{{QStringLiteral("file"), file}, {QStringLiteral("selected"), true}});
    return result;
}

QJsonObject answer(const QString &standardOutput)
{
    return {{QStringLiteral("stdout"), standardOutput}};
}

} // namespace

class TestCaptureOneUploadManager : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    std::unique_ptr<SignedInFixture> fixture;
    std::unique_ptr<StorageFake> storage;
    std::unique_ptr<FakeScriptTool> tool;
    ListedApplications applications{{captureOne()}};
    std::unique_ptr<CaptureOneUploadManager> manager;
    std::unique_ptr<ConsoleCapture> console;
    QStringList states;
    QString exportFolder;

    Uploader &uploader() { return fixture->services->uploader(); }
    ErrorAlertManager &alerts() { return fixture->services->alerts(); }

    void makeManager(Clock &clock, CaptureOneUploadManager::Timings timings = fastTimings())
    {
        CaptureOneUploadManager::Options options;
        options.timings = timings;
        options.bridge.scriptToolPath = FakeScriptTool::program();
        options.bridge.scriptTimeout = 60s;
        options.bridge.applications = &applications;
        manager = std::make_unique<CaptureOneUploadManager>(alerts(), clock, services.defaults, options);
        states.clear();
        connect(manager.get(), &CaptureOneUploadManager::stateChanged, this,
                [this] { states.append(manager->state().toString()); });
    }

    // The catalog with the given variants selected; its export writes one JPEG
    // per variant with a file, `intervalMs` apart, each image named in `gates`
    // only once the path given for it exists.
    void selectVariants(const QJsonArray &selected, int intervalMs = 20, const QJsonObject &gates = {})
    {
        tool->setDocument("catalog", "Wedding.cocatalog", "/Output");
        tool->set("variants", selected);
        tool->set("export", QJsonObject{{"bytes", 6000}, {"intervalMs", intervalMs}, {"gates", gates}});
    }

    static void openGate(const QString &gate) { writeFile(gate, QByteArray()); }

    int countLines(const QString &line) const { return int(console->lines().count(line)); }

    // The export job runs until its first look at the folder; the job itself
    // goes on afterwards.
    void runExport()
    {
        const Outcome<void> outcome = runTask(manager->exportAndUpload(uploader()));
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.error);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Uploader::setRunTimings(20ms, 20ms);
        UploadSession::setRetryBaseDelay(1ms);
        exportFolder = CaptureOneScriptBridge::exportFolder().toLocalFile();
    }

    void init()
    {
        console = std::make_unique<ConsoleCapture>();
        fixture = std::make_unique<SignedInFixture>();
        QVERIFY(fixture->signIn());
        storage = std::make_unique<StorageFake>();
        routeAssetsToStorage(fixture->service, *storage);
        uploader().selectGallery(gallery(QStringLiteral("Wedding"), std::nullopt));
        alerts().setStartupComplete(true);
        tool = std::make_unique<FakeScriptTool>();
        applications.set({captureOne()});
        for (const QString &name : filesIn(exportFolder))
            QFile::remove(exportFolder + "/" + name);
        RawNames::removeUnreadable(exportFolder);
    }

    void cleanup()
    {
        // What the program printed, for the log of a failed test.
        if (QTest::currentTestFailed()) {
            for (const QString &line : console->lines())
                qInfo("%s", qUtf8Printable(line));
        }
        if (manager)
            manager->cancel();
        if (uploader().isUploading())
            uploader().cancelAllUploads();
        // A cancelled run winds down on its own (its requests end from the
        // event loop): the services stay until it has, so no part of it is left
        // waiting on a transport that is gone.
        QTRY_VERIFY_WITH_TIMEOUT(uploader().findChildren<UploadRun *>().isEmpty(), kStepsTimeoutMs);
        manager.reset();
        tool.reset();
        fixture.reset();
        storage.reset();
        console.reset();
    }

    // Three variants exported: each image queued as it lands, stored byte for
    // byte, deleted once stored; the job passes through its states and ends
    // idle with the export folder empty.
    void exportsAndUploadsEveryVariant()
    {
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3", "/photos/C.CR3"}));
        QVERIFY(!uploader().isJobCancelArmed());
        runExport();
        QVERIFY(uploader().isJobCancelArmed());
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::idle(), 30'000);

        QCOMPARE(states, (QStringList{"preparing", "exporting", "uploading", "completing", "idle"}));
        QCOMPARE(manager->error(), QString());
        QVERIFY(manager->error().isNull());
        for (const char *name : {"A.jpg", "B.jpg", "C.jpg"}) {
            const ParsedForm form = storage->form(name);
            QCOMPARE(form.fileBytes.size(), 6000);
            QVERIFY(form.fileBytes.startsWith("\xFF\xD8\xFF\xE0"));
            QCOMPARE(assetCreations(fixture->service, name), 1);
            QVERIFY(console->contains(QStringLiteral("📸 File detected: %1").arg(name)));
        }
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(exportFolder), QStringList{}, kStepsTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!uploader().isUploading(), kStepsTimeoutMs);
        QVERIFY(!uploader().isKnownTotalMode());
        QCOMPARE(countLines("✅ All 3/3 files detected - signaling to finish"), 1);
        QCOMPARE(countLines("🏁 All expected files detected - allowing completion when queue empty"), 1);
        QCOMPARE(countLines("📊 Capture One: Expecting 3 total files (known-total mode)"), 1);
        QCOMPARE(countLines("✅ Export and upload complete!"), 1);
        for (const QString &line : {QStringLiteral("📊 Found 3 selected variants"),
                                    QStringLiteral("🎬 Starting export of 3 variants..."),
                                    QStringLiteral("✅ Export command completed, expecting 3 files..."),
                                    QStringLiteral("📁 Export folder: ") + exportFolder})
            QVERIFY2(console->contains(line), qPrintable(line));
        // Capture One was asked in this order, and exported into our folder.
        const QStringList scripts = tool->scripts();
        QCOMPARE(scripts.first(), QStringLiteral("selection-summary"));
        QCOMPARE(scripts.last(), QStringLiteral("export-selection"));
        QCOMPARE(tool->exports().size(), 1);
        QCOMPARE(QDir::cleanPath(tool->exports().at(0).toObject().value("folder").toString()), exportFolder);
        QCOMPARE(tool->exports().at(0).toObject().value("recipe").toString(), QStringLiteral("Brisvel Upload"));
        // A job that ends normally leaves its hook in place; no alert was raised.
        QVERIFY(uploader().isJobCancelArmed());
        QVERIFY(!alerts().currentError());
    }

    // What the export command answers, and what the job makes of it.
    void exportCommandReplies_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("mismatch"); // the mismatch line, or empty
        QTest::addColumn<QString>("failure");  // the job's failure, or empty: it waits for files
        QTest::newRow("count") << "SUCCESS:2" << "" << "";
        QTest::newRow("other count") << "SUCCESS:5" << "⚠️ Export count mismatch: expected 2, got 5" << "";
        QTest::newRow("no count") << "SUCCESS" << "⚠️ Export count mismatch: expected 2, got 1" << "";
        QTest::newRow("error") << "ERROR:Recipe 'Brisvel Upload' not found. Please check if it was created correctly."
                               << ""
                               << "Export command failed: Recipe 'Brisvel Upload' not found. Please check if it was "
                                  "created correctly.";
        QTest::newRow("unexpected") << "Done." << "" << "Export command failed: Unexpected response: Done.";
    }

    void exportCommandReplies()
    {
        QFETCH(QString, reply);
        QFETCH(QString, mismatch);
        QFETCH(QString, failure);
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3"}));
        tool->overrideScript("export-selection", answer(reply));
        runExport();
        if (!mismatch.isEmpty())
            QVERIFY(console->contains(mismatch));
        QCOMPARE(console->linesStartingWith("⚠️ Export count mismatch").size(), mismatch.isEmpty() ? 0 : 1);
        if (failure.isEmpty()) {
            // Nothing was written: the job still expects the selected count.
            QCOMPARE(manager->state(), ExportJobState::exporting());
            QCOMPARE(manager->expectedFileCount(), 2);
            QVERIFY(!alerts().currentError());
            return;
        }
        QCOMPARE(manager->state(), ExportJobState::error(failure));
        QCOMPARE(manager->error(), "Export failed: " + failure);
        QVERIFY(alerts().currentError());
        QCOMPARE(alerts().currentError()->title, QStringLiteral("Capture One Error"));
        QCOMPARE(alerts().currentError()->message, "Export from Capture One failed. " + failure);
        QCOMPARE(alerts().currentError()->context, ErrorContext::CaptureOne);
        QVERIFY(console->contains("❌ Export error: " + failure));
    }

    // Three of five images arrive, then none. The uploader waits for the rest
    // with an empty queue: after more than 15 s the export counts as cancelled
    // in Capture One. While the uploader still has files queued only the 30 s
    // rule ends it. Either way the upload run is let go.
    void stalledExport_data()
    {
        QTest::addColumn<bool>("uploadsHeld");
        QTest::addColumn<double>("quietEnough");
        QTest::addColumn<double>("tooQuiet");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("alert");
        QTest::newRow("uploader waiting")
            << false << 15.0 << 15.5 << "Export cancelled in Capture One: detected 3/5 files"
            << "The export appears to have been cancelled in Capture One.\n\n3 of 5 files were uploaded before "
               "cancellation.";
        QTest::newRow("uploads still queued")
            << true << 30.0 << 30.5 << "Export incomplete: detected 3/5 files"
            << "The export appears incomplete and may have been cancelled.\n\n5 files expected, 3 detected.\n\nCheck "
               "Capture One for export status or errors.";
    }

    void stalledExport()
    {
        QFETCH(bool, uploadsHeld);
        QFETCH(double, quietEnough);
        QFETCH(double, tooQuiet);
        QFETCH(QString, message);
        QFETCH(QString, alert);
        ManualClock clock;
        CaptureOneUploadManager::Timings timings = fastTimings();
        timings.detector = {}; // the real limits, on the test's clock
        makeManager(clock, timings);
        selectVariants(variants({"/photos/A.CR3", QJsonValue::Null, "/photos/C.CR3", QJsonValue::Null, "/photos/E.CR3"}));
        storage->setHolding(uploadsHeld);
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->detectedFiles().size(), 3, kStepsTimeoutMs);
        if (uploadsHeld)
            QTRY_VERIFY_WITH_TIMEOUT(!uploader().uploadQueue().isEmpty(), kStepsTimeoutMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(uploader().uploadQueue().isEmpty() && storage->hasForm("E.jpg"), kStepsTimeoutMs);
        QVERIFY(uploader().isUploading());

        clock.advance(quietEnough);
        QTest::qWait(150);
        QCOMPARE(manager->state(), ExportJobState::uploading());
        clock.advance(tooQuiet - quietEnough);
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::error(message), kStepsTimeoutMs);
        QCOMPARE(manager->error(), message);
        QVERIFY(alerts().currentError());
        QCOMPARE(alerts().currentError()->title, QStringLiteral("Capture One Error"));
        QCOMPARE(alerts().currentError()->message, alert);
        QVERIFY(!alerts().currentError()->underlyingError);
        QVERIFY(console->contains(QStringLiteral("   - Last file seen: %1s ago").arg(int(tooQuiet))));
        QCOMPARE(console->contains("   - Likely cancelled in Capture One (uploader waiting, no files arriving)"),
                 !uploadsHeld);

        // The upload run no longer waits for the two missing files: it ends once
        // what was queued is done, each of the three stored and deleted.
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(!uploader().isUploading(), kStepsTimeoutMs);
        for (const char *name : {"A.jpg", "C.jpg", "E.jpg"})
            QVERIFY(storage->hasForm(name));
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(exportFolder), QStringList{}, kStepsTimeoutMs);
        // The state stays in error until a new job starts.
        QTest::qWait(100);
        QCOMPARE(manager->state(), ExportJobState::error(message));
    }

    // A progress line every interval while the export runs.
    void progressLines()
    {
        ManualClock clock;
        CaptureOneUploadManager::Timings timings = fastTimings();
        timings.detector = {};
        makeManager(clock, timings);
        selectVariants(variants({"/photos/A.CR3", QJsonValue::Null}));
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->detectedFiles().size(), 1, kStepsTimeoutMs);
        QTest::qWait(100);
        QCOMPARE(console->linesStartingWith("📊 Export progress: ").size(), 0);
        clock.advance(10);
        QTRY_COMPARE_WITH_TIMEOUT(console->linesStartingWith("📊 Export progress: ").size(), 1, kStepsTimeoutMs);
        QVERIFY(console->linesStartingWith("📊 Export progress: detected 1/2, temp files: 0, uploads active: ")
                    .size() == 1);
        QTest::qWait(100);
        QCOMPARE(console->linesStartingWith("📊 Export progress: ").size(), 1);
        clock.advance(10);
        QTRY_COMPARE_WITH_TIMEOUT(console->linesStartingWith("📊 Export progress: ").size(), 2, kStepsTimeoutMs);
    }

    // Cancelled from the panel or from the upload bar (through the uploader's
    // hook): the uploads stop, the job returns to idle without an alert, and
    // images Capture One still writes are neither queued nor deleted.
    void cancelMidExport_data()
    {
        QTest::addColumn<bool>("fromUploadBar");
        QTest::newRow("panel") << false;
        QTest::newRow("upload bar") << true;
    }

    void cancelMidExport()
    {
        QFETCH(bool, fromUploadBar);
        makeManager(services.clock);
        // The images after the first wait for the cancel, so the test sees the
        // first image alone, however busy the machine.
        QTemporaryDir gates;
        const QString cancelled = gates.filePath("cancelled");
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3", "/photos/C.CR3", "/photos/D.CR3"}), 50,
                       QJsonObject{{"B.jpg", cancelled}});
        storage->setHolding(true);
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->detectedFiles().size(), 1, kStepsTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(uploader().isCaptureOneUploading(), kStepsTimeoutMs);

        if (fromUploadBar)
            uploader().cancelAllUploads();
        else
            manager->cancel();
        QCOMPARE(manager->state(), ExportJobState::idle());
        QCOMPARE(states.mid(states.size() - 1), QStringList{"idle"});
        QVERIFY(console->contains("🔄 State transition: uploading → cancelling"));
        QVERIFY(!uploader().isJobCancelArmed());
        QVERIFY(!uploader().isUploading());
        QVERIFY(uploader().uploadQueue().isEmpty());
        // The post in flight waits for the storage's answer after the cancel: a refusal.
        storage->refuseHeld(503);
        storage->setHolding(false);

        // Capture One goes on writing; nothing more is taken.
        openGate(cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(exportFolder).size(), 4, kStepsTimeoutMs);
        QTest::qWait(200);
        QCOMPARE(assetCreations(fixture->service, "D.jpg"), 0);
        QCOMPARE(console->linesStartingWith("📸 File detected: ").size(), 1);
        QVERIFY(!alerts().currentError());
        QCOMPARE(manager->state(), ExportJobState::idle());
        manager->cancel();
        QVERIFY(console->contains("⏭️ Already cancelling or idle, skipping"));
    }

    // An export cancelled in the program goes on in Capture One. The next job,
    // started in another gallery, takes only the images its own export asked
    // for: what the cancelled export writes meanwhile is never sent. Each job's
    // images go to the gallery it started in, whichever is open when they land.
    void aCancelledExportsLateImagesAreNeverSent()
    {
        const auto galleryNamed = [](const QString &id) {
            GalleryDetails details;
            details.id = id;
            details.path = "/" + id;
            details.title = id;
            return details;
        };
        const auto galleriesOf = [this](const QString &name) {
            QStringList galleries;
            for (const RecordedRequest &request : fixture->service.requests("POST", "/api/v1/assets")) {
                const QJsonObject body = QJsonDocument::fromJson(request.body).object();
                if (body.value("asset_name").toString() == name)
                    galleries << body.value("gallery").toString();
            }
            return galleries;
        };
        makeManager(services.clock);
        QTemporaryDir gates;
        const QString cancelled = gates.filePath("cancelled");
        const QString cleaned = gates.filePath("cleaned");
        const QString skipped = gates.filePath("skipped");
        uploader().selectGallery(galleryNamed("gallery-a"));
        // A's first image alone, the next two once the job is cancelled, the
        // last once the next job has emptied the folder of old exports.
        selectVariants(variants({"/photos/A1.CR3", "/photos/A2.CR3", "/photos/A3.CR3", "/photos/A4.CR3"}), 300,
                       QJsonObject{{"A2.jpg", cancelled}, {"A4.jpg", cleaned}});
        storage->setHolding(true);
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->detectedFiles().size(), 1, kStepsTimeoutMs);
        manager->cancel();
        QCOMPARE(manager->state(), ExportJobState::idle());
        storage->setHolding(false);
        storage->releaseAll();
        openGate(cancelled);

        // Another gallery, another selection, exported while A's images still land.
        uploader().selectGallery(galleryNamed("gallery-b"));
        // B's second image comes after the last of A's was seen.
        selectVariants(variants({"/photos/B1.CR3", "/photos/B2.CR3"}), 20, QJsonObject{{"B2.jpg", skipped}});
        // Returns once the export was asked for: the folder has been emptied.
        runExport();
        uploader().selectGallery(galleryNamed("gallery-c"));
        openGate(cleaned);
        QTRY_VERIFY_WITH_TIMEOUT(console->contains("⏭️ Skipping file not part of this export: A4.jpg"),
                                 kStepsTimeoutMs);
        openGate(skipped);
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::idle(), 30'000);
        QVERIFY(QFile::exists(exportFolder + "/A4.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!uploader().isUploading(), kStepsTimeoutMs);
        QTest::qWait(300);

        QCOMPARE(galleriesOf("B1.jpg"), QStringList{"gallery-b"});
        QCOMPARE(galleriesOf("B2.jpg"), QStringList{"gallery-b"});
        for (const char *name : {"A2.jpg", "A3.jpg", "A4.jpg"})
            QVERIFY2(galleriesOf(name).isEmpty(), name);
        // What the cancelled job had taken went, if at all, to its own gallery.
        for (const QString &gallery : galleriesOf("A1.jpg"))
            QCOMPARE(gallery, QStringLiteral("gallery-a"));
        QVERIFY(console->linesStartingWith("📸 File detected: A").size() <= 1);
        QCOMPARE(manager->error(), QString());
        // The late images are left in the folder, not deleted as if stored.
        QVERIFY(filesIn(exportFolder).contains("A4.jpg"));
        QVERIFY(!alerts().currentError());
    }

    // A cancel while Capture One is still answering stops the job for good:
    // the folder is not emptied, nothing is watched or exported, no alert.
    void cancelDuringAScriptCall()
    {
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3"}));
        tool->overrideScript("selection-summary", QJsonObject{{"delayMs", 600}}, 1);
        writeFile(exportFolder + "/left-over.jpg", "from an earlier export");
        QCoro::Task<> job = manager->exportAndUpload(uploader());
        QTRY_VERIFY_WITH_TIMEOUT(tool->scripts().contains("selection-summary"), kStepsTimeoutMs);
        QCOMPARE(manager->state(), ExportJobState::preparing());
        manager->cancel();
        QCOMPARE(manager->state(), ExportJobState::idle());
        const Outcome<void> outcome = runTask(std::move(job));
        QVERIFY(outcome.finished);
        QCOMPARE(manager->state(), ExportJobState::idle());
        QCOMPARE(tool->scripts(), QStringList{"selection-summary"});
        QCOMPARE(filesIn(exportFolder), QStringList{"left-over.jpg"});
        QVERIFY(!alerts().currentError());
        QCOMPARE(states, (QStringList{"preparing", "idle"}));

        // A new job after the cancelled one runs, and raises its alerts again.
        applications.set({});
        runExport();
        QCOMPARE(manager->state(), ExportJobState::error("Capture One is not running"));
        QVERIFY(alerts().currentError());
        QCOMPARE(alerts().currentError()->message, "Export from Capture One failed. Capture One is not running");
    }

    // The screen that owns the jobs goes away while one waits on Capture One or
    // on its uploads: the job ends quietly, the uploader's hook does nothing.
    void destroyedWhileAJobWaits_data()
    {
        QTest::addColumn<QString>("slowScript");
        QTest::newRow("selection") << "selection-summary";
        QTest::newRow("export") << "export-selection";
        QTest::newRow("first look at the folder") << "";
    }

    void destroyedWhileAJobWaits()
    {
        QFETCH(QString, slowScript);
        CaptureOneUploadManager::Timings timings = fastTimings();
        timings.firstCheckDelay = 1h;
        makeManager(services.clock, timings);
        selectVariants(variants({"/photos/A.CR3"}));
        if (!slowScript.isEmpty())
            tool->overrideScript(slowScript, QJsonObject{{"delayMs", 400}}, 1);
        QCoro::Task<> job = manager->exportAndUpload(uploader());
        if (slowScript.isEmpty()) {
            // Each step is a child process: slow under the sanitizer and a loaded machine.
            QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("✅ Export command completed, expecting 1 files...")), 1,
                                      30'000);
            manager.reset();
            // The wait for the first look ends with its owner, not an hour later.
            QVERIFY(job.isReady());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(tool->scripts().contains(slowScript), 30'000);
            manager.reset();
        }
        QVERIFY(runTask(std::move(job)).finished);
        QVERIFY(uploader().isJobCancelArmed());
        Q_EMIT uploader().jobCancelRequested();
        QVERIFY(!alerts().currentError());
    }

    // Capture One quits while it runs the export command: the job fails with
    // the command's error.
    void captureOneQuitsDuringTheExport()
    {
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3"}));
        tool->overrideScript("export-selection",
                             QJsonObject{{"delayMs", 300},
                                         {"stderr", "execution error: Capture One 23 got an error: Connection is "
                                                    "invalid. (-609)\n"},
                                         {"exitCode", 1}});
        QCoro::Task<> job = manager->exportAndUpload(uploader());
        QTRY_VERIFY_WITH_TIMEOUT(tool->scripts().contains("export-selection"), kStepsTimeoutMs);
        applications.set({});
        const Outcome<void> outcome = runTask(std::move(job));
        QVERIFY(outcome.finished);
        QCOMPARE(manager->state().kind(), ExportJobState::Kind::error);
        QVERIFY2(manager->state().message().startsWith("Export command failed: execution error: Capture One 23 got "
                                                       "an error: Connection is invalid. (-609)"),
                 qPrintable(manager->state().message()));
        QVERIFY(alerts().currentError());
        QVERIFY(!uploader().isUploading());
    }

    // Nothing selected: the job fails before it touches the folder.
    void nothingSelected()
    {
        makeManager(services.clock);
        selectVariants({});
        writeFile(exportFolder + "/left-over.jpg", "kept");
        runExport();
        QCOMPARE(manager->state(), ExportJobState::error("No variants selected"));
        QCOMPARE(manager->error(), QStringLiteral("Export failed: No variants selected"));
        QCOMPARE(alerts().currentError()->message, QStringLiteral("Export from Capture One failed. No variants selected"));
        QCOMPARE(filesIn(exportFolder), QStringList{"left-over.jpg"});
        QVERIFY(!tool->scripts().contains("export-selection"));
    }

    void aSecondStartWhileRunningIsRefused()
    {
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3"}));
        tool->overrideScript("export-selection", answer("SUCCESS:1"));
        runExport();
        QCOMPARE(manager->state(), ExportJobState::exporting());
        runExport();
        QVERIFY(console->contains("⚠️ Export already in progress"));
        const Outcome<void> originals = runTask(manager->uploadOriginals(uploader()));
        QVERIFY(originals.finished);
        QVERIFY(console->contains("⚠️ Upload already in progress"));
        QCOMPARE(tool->scripts().count("export-selection"), 1);
        QCOMPARE(manager->state(), ExportJobState::exporting());
    }

    // An image the storage refuses stays in the export folder; the job ends
    // and says how many were not uploaded.
    void aFailedUploadKeepsItsExportedFile_data()
    {
        QTest::addColumn<bool>("panelShowing");
        QTest::newRow("panel on screen") << true;
        QTest::newRow("no panel") << false;
    }

    void aFailedUploadKeepsItsExportedFile()
    {
        QFETCH(bool, panelShowing);
        makeManager(services.clock);
        QObject panel;
        manager->setPanelShowing(&panel, panelShowing);
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3"}));
        storage->alwaysAnswer("/form/B.jpg", 403);
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::idle(), 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(!uploader().isUploading(), kStepsTimeoutMs);
        QCOMPARE(filesIn(exportFolder), QStringList{"B.jpg"});
        QVERIFY(storage->hasForm("A.jpg"));
        QCOMPARE(manager->error(), QStringLiteral("Not uploaded: 1 exported file(s), kept in the export folder"));
        QVERIFY(console->contains("⚠️ Not uploaded, kept in the export folder: B.jpg"));
        QVERIFY(console->contains("🗑️ Deleted: A.jpg"));
        QVERIFY(alerts().currentError());
        if (panelShowing) {
            // The panel says how many were kept; the engine raised its own alert for the file.
            QCOMPARE(alerts().currentError()->title, QStringLiteral("Upload Failed"));
        } else {
            // With no panel to say it, the job's words come as an alert in the
            // place of the engine's alert for the file: one box, not two.
            QCOMPARE(alerts().currentError()->title, QStringLiteral("Capture One Error"));
            QCOMPARE(alerts().waitingCount(), 0);
            QCOMPARE(alerts().currentError()->message,
                     QStringLiteral("Not uploaded: 1 exported file(s), kept in the export folder.\n\nExport the "
                                    "selection again to upload them."));
        }
    }

    // An image Capture One writes under a name that is not valid text is never
    // uploaded (the name reads back as another file's): the job counts it as
    // arrived and ends once the rest is in, instead of waiting for it and then
    // blaming the export or the recipe's folder, and says which file and what
    // to do. The next export clears it from the folder.
    void anImageNamedInInvalidTextIsToldNotAwaited_data()
    {
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QByteArray>("name");
        // As the words show it: a long name loses its middle, never its end.
        QTest::addColumn<QString>("shown");
        QTest::newRow("beside an image") << true << QByteArray("B\xff.jpg") << QStringLiteral("B\uFFFD.jpg");
        QTest::newRow("the whole export") << false << QByteArray("B\xff.jpg") << QStringLiteral("B\uFFFD.jpg");
        QTest::newRow("a long name") << true << QByteArray("B") + QByteArray(200, 'x') + "\xff-0042.jpg"
                                     << QStringLiteral("B") + QString(29, u'x') + QStringLiteral("…")
                                            + QString(19, u'x') + QStringLiteral("\uFFFD-0042.jpg");
    }

    void anImageNamedInInvalidTextIsToldNotAwaited()
    {
        QFETCH(bool, beside);
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        makeManager(services.clock);
        // The fake writes nothing for a variant without a file: the test
        // writes its image, as Capture One would have, under a name not valid text.
        selectVariants(variants({beside ? QJsonValue("/photos/A.CR3") : QJsonValue(QJsonValue::Null), QJsonValue::Null}));
        runExport();
        const QByteArray native = QFile::encodeName(exportFolder);
        QVERIFY(RawNames::write(native + '/' + name, QByteArray(6000, 'b')));
        if (!beside)
            QVERIFY(RawNames::write(native + "/C\xfe.jpg", QByteArray(6000, 'c')));
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::idle(), 30'000);
        QTRY_VERIFY_WITH_TIMEOUT(!uploader().isUploading(), kStepsTimeoutMs);
        QVERIFY(!states.contains(QStringLiteral("error")));
        QVERIFY(!alerts().currentActionAlert());

        const QString b = QStringLiteral("\u201C") + shown + QStringLiteral("\u201D");
        const QString c = QStringLiteral("\u201CC\uFFFD.jpg\u201D");
        const QString words = beside
            ? QStringLiteral("Not uploaded: 1 exported file(s) whose names are not valid text (shown as \uFFFD): ") + b
            : QStringLiteral("Not uploaded: 2 exported file(s) whose names are not valid text (shown as \uFFFD): ");
        if (beside) {
            QCOMPARE(manager->error(), words);
        } else {
            QVERIFY2(manager->error() == words + b + QStringLiteral(", ") + c
                         || manager->error() == words + c + QStringLiteral(", ") + b,
                     qPrintable(manager->error()));
        }
        QVERIFY(alerts().currentError());
        QCOMPARE(alerts().currentError()->title, QStringLiteral("Capture One Error"));
        QCOMPARE(alerts().currentError()->message,
                 manager->error() + QStringLiteral(".\n\nRename those images in Capture One using only valid "
                                                   "characters, then export them again."));
        QCOMPARE(alerts().waitingCount(), 0);
        const int assets = int(fixture->service.requests("POST", QStringLiteral("/api/v1/assets")).size());
        QCOMPARE(assets, beside ? 1 : 0);
        if (beside)
            QCOMPARE(storage->form("A.jpg").fileBytes.size(), 6000);

        // Left in the folder until the next export clears it, by its own name.
        QCOMPARE(::access((native + '/' + name).constData(), F_OK), 0);
        alerts().clearCurrentError();
        selectVariants(variants({"/photos/D.CR3"}));
        runExport();
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::idle(), 30'000);
        QCOMPARE(::access((native + '/' + name).constData(), F_OK), -1);
        QCOMPARE(::access((native + "/C\xfe.jpg").constData(), F_OK), -1);
        QVERIFY(storage->hasForm("D.jpg"));
        QVERIFY(!alerts().currentError());
    }

    // A panel that went away no longer counts as showing the job's words.
    void aPanelGoneShowsNothing()
    {
        makeManager(services.clock);
        auto panel = std::make_unique<QObject>();
        manager->setPanelShowing(panel.get(), true);
        QVERIFY(manager->isPanelShowing());
        panel.reset();
        QVERIFY(!manager->isPanelShowing());
        QObject other;
        manager->setPanelShowing(&other, true);
        manager->setPanelShowing(&other, false);
        QVERIFY(!manager->isPanelShowing());
    }

    // No image at all: after the long limit the job offers to make the recipe
    // anew; the offer's action asks Capture One to recreate it.
    void noFilesDetectedOffersTheRecipe()
    {
        makeManager(services.clock);
        selectVariants(variants({"/photos/A.CR3", "/photos/B.CR3"}));
        tool->overrideScript("export-selection", answer("SUCCESS:2"));
        runExport();
        QVERIFY(console->contains("⏭️ Skipping 'No Files Detected' alert - state: exporting"));
        QCOMPARE(manager->state(), ExportJobState::exporting());
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(), ExportJobState::error("No files detected"), kLongWaitMs);
        QVERIFY(manager->error().isNull());
        QVERIFY(!uploader().isUploading());
        const std::optional<ActionAlert> offer = alerts().currentActionAlert();
        QVERIFY(offer);
        QCOMPARE(offer->title, QStringLiteral("No Files Detected"));
        QCOMPARE(offer->message, QStringLiteral("Your exports did not appear in the expected folder. This usually "
                                                "means the location is wrong.\n\nClick \"Recreate Recipe\", or check "
                                                "manually in Capture One."));
        QCOMPARE(offer->primaryButton, QStringLiteral("Recreate Recipe"));
        QCOMPARE(offer->secondaryButton, QStringLiteral("Cancel"));

        tool->clearCalls();
        QStringList progress;
        connect(manager.get(), &CaptureOneUploadManager::exportProgressChanged, this,
                [&] { progress.append(manager->exportProgress()); });
        QVERIFY(runTask(offer->primaryAction()).finished);
        QCOMPARE(tool->scripts(), (QStringList{"recipe-remove-if-present", "recipe-create"}));
        // The notice came once the recipe was made (it may already have gone
        // again on a loaded machine), then goes by itself.
        QCOMPARE(progress.mid(0, 2), (QStringList{"Recreating recipe...", "Recipe recreated! Try uploading again."}));
        QTRY_COMPARE_WITH_TIMEOUT(manager->exportProgress(), QString(), kStepsTimeoutMs);
        QCOMPARE(progress, (QStringList{"Recreating recipe...", "Recipe recreated! Try uploading again.", ""}));
        QCOMPARE(manager->state(), ExportJobState::error("No files detected"));
        QCOMPARE(QDir::cleanPath(tool->recipe("Brisvel Upload").value("folder").toString()), exportFolder);
    }

    void recreatingWithoutAFolderAsksNothing()
    {
        makeManager(services.clock);
        QVERIFY(runTask(manager->recreateRecipe()).finished);
        QCOMPARE(manager->error(), QStringLiteral("Export folder not set"));
        QCOMPARE(tool->scripts(), QStringList{});
        // Asked from an alert with no panel on screen: the answer is an alert too.
        QVERIFY(alerts().currentError());
        QCOMPARE(alerts().currentError()->message,
                 QStringLiteral("Export folder not set.\n\nStart an export from Capture One first."));
    }

    // The files behind the selected variants go up as they are: a file named
    // twice (two variants of one image) once, a path that begins with "//"
    // as the local file it names; the originals stay where they are.
    void uploadsTheOriginals()
    {
        makeManager(services.clock);
        QTemporaryDir photos;
        writeFile(photos.filePath("A.CR3"), "raw A");
        writeFile(photos.filePath("B.CR3"), "raw B");
        writeFile(photos.filePath("C.CR3"), "raw C");
        selectVariants(variants({photos.filePath("A.CR3"), photos.filePath("B.CR3"), photos.filePath("A.CR3"),
                                 "//" + photos.filePath("C.CR3")}));
        const Outcome<void> outcome = runTask(manager->uploadOriginals(uploader()));
        QVERIFY(outcome.finished);
        QCOMPARE(states, (QStringList{"preparing", "idle"}));
        QCOMPARE(storage->form("A.CR3").fileBytes, QByteArray("raw A"));
        QCOMPARE(storage->form("B.CR3").fileBytes, QByteArray("raw B"));
        QCOMPARE(storage->form("C.CR3").fileBytes, QByteArray("raw C"));
        QCOMPARE(assetCreations(fixture->service, "A.CR3"), 1);
        QCOMPARE(fixture->service.requests("POST", "/api/v1/assets").size(), 3);
        QVERIFY(QFile::exists(photos.filePath("A.CR3")));
        QVERIFY(QFile::exists(photos.filePath("B.CR3")));
        QVERIFY(QFile::exists(photos.filePath("C.CR3")));
        QVERIFY(console->contains("📸 Uploading 3 original files"));
        QVERIFY(manager->error().isNull());
        QVERIFY(!alerts().currentError());
    }

    // Paths Capture One names that are no file here (missing, a folder, not
    // a whole path, a network-looking "//host/..." path that is no local
    // file) are uploaded never and named to the user always: beside the files
    // that went up, or instead of them when none could.
    void originalsThatAreNoFileHereAreNamed_data()
    {
        QTest::addColumn<bool>("withUsableFile");
        QTest::addColumn<bool>("panelShowing");
        QTest::newRow("beside an uploaded file, panel on screen") << true << true;
        QTest::newRow("beside an uploaded file, no panel") << true << false;
        QTest::newRow("no usable file, panel on screen") << false << true;
        QTest::newRow("no usable file, no panel") << false << false;
    }

    void originalsThatAreNoFileHereAreNamed()
    {
        QFETCH(bool, withUsableFile);
        QFETCH(bool, panelShowing);
        makeManager(services.clock);
        QObject panel;
        manager->setPanelShowing(&panel, panelShowing);
        QTemporaryDir photos;
        writeFile(photos.filePath("A.CR3"), "raw A");
        QVERIFY(QDir(photos.path()).mkdir("folder.CR3"));
        const QString networkLooking = "//brisvel-no-such-host/share/" + QFileInfo(photos.path()).fileName() + "/D.CR3";
        QList<QJsonValue> selected{photos.filePath("missing.CR3"), photos.filePath("folder.CR3"), "relative.CR3",
                                   networkLooking};
        if (withUsableFile)
            selected.prepend(photos.filePath("A.CR3"));
        selectVariants(variants(selected));
        QVERIFY(runTask(manager->uploadOriginals(uploader())).finished);

        const QString named = QStringLiteral("not a file here: %1, %2, relative.CR3, %3")
                                  .arg(photos.filePath("missing.CR3"), photos.filePath("folder.CR3"),
                                       networkLooking.mid(1));
        const QString words = withUsableFile ? QStringLiteral("Not uploaded: 4 original file(s); ") + named
                                             : QStringLiteral("No files found for selected variants; ") + named;
        QCOMPARE(manager->error(), words);
        QCOMPARE(bool(alerts().currentError()), !panelShowing);
        if (!panelShowing)
            QCOMPARE(alerts().currentError()->message,
                     words + QStringLiteral(".\n\nCheck that the selected variants' image files are still where "
                                            "Capture One expects them."));
        QCOMPARE(fixture->service.requests("POST", "/api/v1/assets").size(), withUsableFile ? 1 : 0);
        if (withUsableFile)
            QCOMPARE(storage->form("A.CR3").fileBytes, QByteArray("raw A"));
        QVERIFY(console->contains(QStringLiteral("⏭️ Skipping missing or non-file path: %1").arg(photos.filePath("folder.CR3"))));
    }

    // A path that is not absolute is unusable whatever its characters, even
    // where the program's working folder has a file by that name: one that
    // looks like a drive is neither looked for elsewhere nor sent. An absolute
    // path with the same characters is an ordinary file.
    void originalsByARelativePathAreNamedWhateverTheirCharacters()
    {
        makeManager(services.clock);
        QTemporaryDir photos;
        writeFile(photos.filePath("c:y.jpg"), "raw y");
        QTemporaryDir working;
        QVERIFY(QDir(working.path()).mkdir("1:Pictures"));
        writeFile(working.filePath("c:x.jpg"), "raw x");
        writeFile(working.filePath("1:Pictures/a.jpg"), "raw a");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(working.path()));
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        selectVariants(variants({"c:x.jpg", photos.filePath("c:y.jpg"), "1:Pictures/a.jpg"}));
        QVERIFY(runTask(manager->uploadOriginals(uploader())).finished);

        QCOMPARE(manager->error(), QStringLiteral("Not uploaded: 2 original file(s); not a file here: c:x.jpg, "
                                                  "1:Pictures/a.jpg"));
        QVERIFY(console->contains(QStringLiteral("⏭️ Skipping missing or non-file path: c:x.jpg")));
        QVERIFY(console->contains(QStringLiteral("⏭️ Skipping missing or non-file path: 1:Pictures/a.jpg")));
        QCOMPARE(fixture->service.requests("POST", "/api/v1/assets").size(), 1);
        QCOMPARE(storage->form("c:y.jpg").fileBytes, QByteArray("raw y"));
    }

    // Many unusable paths are named by the first few and a count, each cut
    // to a readable length, so the message stays readable.
    void manyUnusableOriginalsAreNamedInShort()
    {
        makeManager(services.clock);
        QList<QJsonValue> selected;
        for (int i = 0; i < 40; ++i)
            selected.append(QStringLiteral("/no/such/folder/%1/").arg(i) + QString(1000, u'x') + ".CR3");
        selectVariants(variants(selected));
        QVERIFY(runTask(manager->uploadOriginals(uploader())).finished);
        const QString error = manager->error();
        QVERIFY2(error.startsWith("No files found for selected variants; not a file here: /no/such/folder/0/xxx"),
                 qPrintable(error));
        QVERIFY2(error.endsWith(" and 35 more"), qPrintable(error));
        QVERIFY2(error.size() < 800, qPrintable(QString::number(error.size())));
        QVERIFY(!error.contains("/no/such/folder/5/"));
        // The alert says it whole, the count and the advice included.
        QVERIFY(alerts().currentError());
        QVERIFY2(alerts().currentError()->message.endsWith(
                     " and 35 more.\n\nCheck that the selected variants' image files are still where Capture One "
                     "expects them."),
                 qPrintable(alerts().currentError()->message));
    }

    void originalsWithNothingToUpload_data()
    {
        QTest::addColumn<bool>("panelShowing");
        QTest::newRow("panel on screen") << true;
        QTest::newRow("no panel") << false;
    }

    void originalsWithNothingToUpload()
    {
        QFETCH(bool, panelShowing);
        makeManager(services.clock);
        QObject panel;
        manager->setPanelShowing(&panel, panelShowing);
        selectVariants(variants({QJsonValue::Null}));
        QVERIFY(runTask(manager->uploadOriginals(uploader())).finished);
        QCOMPARE(manager->error(), QStringLiteral("No files found for selected variants"));
        QCOMPARE(manager->state(), ExportJobState::idle());
        // The panel says it; without one, an alert does.
        QCOMPARE(bool(alerts().currentError()), !panelShowing);
        if (!panelShowing)
            QVERIFY(alerts().currentError()->message.startsWith(QStringLiteral("No files found for selected variants.")));
        QCOMPARE(fixture->service.requests("POST", "/api/v1/assets").size(), 0);
    }

    void originalsWhenCaptureOneFails()
    {
        makeManager(services.clock);
        tool->closeDocument();
        QVERIFY(runTask(manager->uploadOriginals(uploader())).finished);
        QCOMPARE(manager->state().kind(), ExportJobState::Kind::error);
        QVERIFY(manager->error().startsWith("Failed to get file paths: "));
        QCOMPARE(alerts().currentError()->message,
                 QStringLiteral("Failed to get file paths from Capture One. Make sure variants are selected."));
    }

    // Cancelled from the upload bar while the originals go up.
    void cancellingTheOriginals()
    {
        makeManager(services.clock);
        QTemporaryDir photos;
        writeFile(photos.filePath("A.CR3"), "raw A");
        selectVariants(variants({photos.filePath("A.CR3")}));
        storage->setHolding(true);
        QCoro::Task<> job = manager->uploadOriginals(uploader());
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 1, kStepsTimeoutMs);
        QVERIFY(uploader().isCaptureOneUploading());
        uploader().cancelAllUploads();
        QCOMPARE(manager->state(), ExportJobState::idle());
        QVERIFY(runTask(std::move(job)).finished);
        QCOMPARE(manager->state(), ExportJobState::idle());
        QVERIFY(!alerts().currentError());
        storage->setHolding(false);
        storage->releaseAll();
    }
};

BRISVEL_TEST_MAIN(TestCaptureOneUploadManager)
#include "tst_captureoneuploadmanager.moc"
