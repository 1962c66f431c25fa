/*
 * Drives Uploader through whole runs against a fake API service and a fake storage server, then
 * checks what each run sent, how each file ended and what the run reported. initTestCase routes
 * asset creation to assetAnswer, which hands back either one form-post address or a list of part
 * addresses from the current test's StorageFake. init and cleanup give each test a fresh folder, a
 * fresh storage and an empty request log, and cleanup waits for analytics deliveries to finish.
 * Helpers write seeded random files, record state changes and outcomes through signal connections,
 * and read recorded requests back as JSON. Tests that change the static timings, the shared
 * session or a route put them back with scope guards, because the API service and those settings
 * last for the whole process.
 */
#include "AssetRoutes.h"
#include "AsyncTest.h"
#include "ConsoleCapture.h"
#include "FakeService.h"
#include "IdleSleepInhibitor.h"
#include "SharedRefresher.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TcpForwarder.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"
#include "TestWaits.h"
#include "UploadTestHelpers.h"

#include "platform/Clock.h"
#include "platform/SleepInhibitor.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/SettingsManager.h"
#include "services/api/Endpoint.h"
#include "upload/MultipartTransfer.h"
#include "upload/UploadSession.h"
#include "upload/UploadRun.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sizes are built from this; 25 * kMiB is 26,214,400, the same bound endToEnd uses to tell form
// posts from multipart uploads.
constexpr qint64 kMiB = 1024 * 1024;

// Holds the lock at once when asked, and counts the requests.
class CountingInhibitor : public SleepInhibitor
{
public:
    // Number of inhibit calls over the inhibitor's life; sleepSettingIsReadAtTheStartOfARun
    // expects 1 with prevention on and 0 with it off.
    int requests = 0;
    // Emits held() before returning, so a caller waiting for that signal sees the lock taken
    // within its own call, with no event-loop turn.
    void inhibit(const QString &, const QString &) override
    {
        ++requests;
        m_held = true;
        Q_EMIT held();
    }
    // Clears only the flag and leaves requests alone, so the count still covers the whole run
    // after the lock is let go.
    void release() override { m_held = false; }
    bool isHeld() const override { return m_held; }

private:
    bool m_held = false;
};

using ConflictRule = SettingsManager::ConflictResolution;

// Path is "/" followed by the id, so "gal-1" gives "/gal-1". Permissions keep their defaults,
// under which uploads here go through; the permission tests set Permissions{false} themselves.
GalleryDetails editableGallery(const QString &id = QStringLiteral("gal-1"))
{
    GalleryDetails gallery;
    gallery.id = id;
    gallery.path = "/" + id;
    gallery.title = QStringLiteral("Wedding");
    return gallery;
}

// Every outcome the uploader announced, as it announced them.
struct OutcomeLog
{
    // The lambda copies the shared pointer, so the list lives as long as the connection, which
    // ends with the uploader. The log may go out of scope first without leaving the slot a
    // dangling reference. Members are initialised before the constructor body runs, so outcomes is
    // already set when it is captured.
    explicit OutcomeLog(Uploader &uploader)
    {
        QObject::connect(&uploader, &Uploader::fileOutcome, &uploader,
                         [outcomes = outcomes](const UploadOutcome &outcome) { outcomes->append(outcome); });
    }
    std::shared_ptr<QList<UploadOutcome>> outcomes = std::make_shared<QList<UploadOutcome>>();

    qsizetype size() const { return outcomes->size(); }
    // Groups results per file in signal order, so a file that ended twice shows two entries; the
    // map sorts files by URL, not by when they ended.
    QMap<QUrl, QList<UploadOutcome::Result>> byFile() const
    {
        QMap<QUrl, QList<UploadOutcome::Result>> results;
        for (const UploadOutcome &outcome : std::as_const(*outcomes))
            results[outcome.fileURL].append(outcome.result);
        return results;
    }
    // Counts outcomes of one result over all files; a file that ended twice with that result
    // counts twice.
    qsizetype count(UploadOutcome::Result result) const
    {
        return std::count_if(outcomes->cbegin(), outcomes->cend(),
                             [result](const UploadOutcome &outcome) { return outcome.result == result; });
    }
};

} // namespace

// The whole road of a queued file: asset creation on the fake API, bytes to the
// fake storage, completion, counters, events and the report.
class TestUploadRun : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession apiSession{services.environment};
private:
    // The one API service for the whole process, created in initTestCase and parented to the test
    // object; only its request log is cleared between tests.
    FakeService *api = nullptr;
    // Replaced in every init and deleted in every cleanup; assetAnswer reads it, so asset
    // creations always get addresses on the current test's storage.
    StorageFake *storage = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<QTemporaryDir> dir;
    // Only files written through writeFile are here. batchLimits,
    // largeFileCutShortWhileUploadingStillFreesItsPlace and manyFilesAreQueuedOnceAndEndOnce make
    // files directly, so their bytes are not kept.
    QHash<QString, QByteArray> sources; // asset name -> bytes
    // Never reset between tests, so version and asset ids stay unique across the process.
    int assetCounter = 0;

    // The bytes come from randomBytes seeded with size plus name length, so the same name and size
    // give the same content in every test. Example: "good.jpg" at 5000 bytes uses seed 5008. The
    // bytes are kept under the name for byte-for-byte checks against storage.
    QUrl writeFile(const QString &name, qint64 size)
    {
        const QByteArray bytes = randomBytes(size, quint32(size + name.size()));
        QFile file(dir->filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        sources.insert(name, bytes);
        return QUrl::fromLocalFile(file.fileName());
    }

    // Files "<prefix><n>.jpg", n from 0.
    QList<QUrl> writeFiles(const QString &prefix, int count, qint64 size)
    {
        QList<QUrl> files;
        for (int i = 0; i < count; ++i)
            files << writeFile(QStringLiteral("%1%2.jpg").arg(prefix).arg(i), size);
        return files;
    }

    // Analytics events are the POST bodies sent to /v1/t. This returns the "properties" object of
    // each body whose "event" matches, in request order. Because init clears the log, only the
    // current test's events are seen, which is why cleanup waits for deliveries to drain.
    QList<QJsonObject> trackedEvents(const QString &event) const
    {
        QList<QJsonObject> events;
        for (const RecordedRequest &request : api->requests("POST", "/v1/t")) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value("event").toString() == event)
                events << body.value("properties").toObject();
        }
        return events;
    }

    // The states the uploader went through, recorded as they change: the pause
    // in `completed` is too short to be seen by polling.
    static std::shared_ptr<QList<UploadState>> recordStates(Uploader &uploader)
    {
        // The slot reads the state from the uploader when the signal fires. Using the uploader as
        // the connection's context drops the slot when the uploader is destroyed, so the captured
        // reference never outlives it.
        auto states = std::make_shared<QList<UploadState>>();
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &uploader,
                         [states, &uploader] { states->append(uploader.uploadState()); });
        return states;
    }
    // True once exactly `runs` completed states were seen and the latest state is idle. Example:
    // uploading, completed, idle gives true for runs = 1. A run cancelled while uploading goes to
    // idle without completed, so it does not count as a run here.
    static bool ranToTheEnd(const QList<UploadState> &states, int runs = 1)
    {
        return states.count(UploadState::completed) == runs && !states.isEmpty() && states.last() == UploadState::idle;
    }

    // An uploader built with its collaborators handed in, the settings its own.
    std::unique_ptr<Uploader> makeUploader(SettingsManager &settings, SleepInhibitor &inhibitor)
    {
        // Unlike services.makeUploader, this takes a SettingsManager and a SleepInhibitor owned by
        // the test, so a test can change settings between steps or count inhibit calls.
        return std::make_unique<Uploader>(apiSession, services.analytics, services.reporting,
                                          services.alerts, settings, inhibitor, services.clock);
    }
    std::unique_ptr<SettingsManager> makeSettings(UserDefaults &defaults)
    {
        // Settings read from and written to the given UserDefaults file; the autostart entry is
        // fixed for every test.
        return std::make_unique<SettingsManager>(defaults, AutostartEntry(QStringLiteral("com.brisvel.test"),
                                                                          QStringLiteral("/opt/brisvel/brisvel")));
    }

    // Groups fileFinished signals by URL (argument 0), with each success flag (argument 1) in
    // order, so a file that finished twice shows two flags.
    static QMap<QUrl, QList<bool>> outcomesByFile(const QSignalSpy &finished)
    {
        QMap<QUrl, QList<bool>> outcomes;
        for (const QList<QVariant> &signal : finished)
            outcomes[signal.at(0).toUrl()].append(signal.at(1).toBool());
        return outcomes;
    }

    // The gallery and the workspace each asset was created in, by asset name.
    QMap<QString, QPair<QString, QByteArray>> assetPlaces() const
    {
        // Keyed by asset name with insert, so if one name was created twice only the later
        // request's gallery and tenant header are kept.
        QMap<QString, QPair<QString, QByteArray>> places;
        for (const RecordedRequest &request : api->requests("POST", "/api/v1/assets")) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            places.insert(body.value("asset_name").toString(),
                          {body.value("gallery").toString(), request.header("brisvel-tenant")});
        }
        return places;
    }

    // Bodies of every asset-creation request of the current test, in order. Their count is the
    // number of creations, including repeated ones for one file.
    QList<QJsonObject> assetRequests() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest &request : api->requests("POST", "/api/v1/assets"))
            bodies << QJsonDocument::fromJson(request.body).object();
        return bodies;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Multipart retries start from a 1 ms delay, so retry paths cost almost no time.
        MultipartTransfer::setRetryBaseDelay(1ms);
        // Both run timings at 20 ms. Some tests stretch the first to 10 s or 300 ms to keep the
        // uploader in completed long enough to act there, then set 20 ms back.
        Uploader::setRunTimings(20ms, 20ms);
        // One API for the whole process: analytics keeps the address it was given first.
        api = new FakeService(this);
        // The config points at the fake API's base URL for the whole process.
        config = std::make_unique<TestConfig>(api->baseUrl());
        // Each asset gets an object named after its file: a form post up to 25 MiB,
        // parts of 10 MiB above.
        api->route("POST", "/api/v1/assets", [this](const RecordedRequest &request) { return assetAnswer(request); });
        // Multipart completion, tracking (/v1/t) and identify (/v1/i) all get an empty JSON object
        // with 200; the requests stay recorded for the checks.
        api->route("POST", "/api/v1/multipart_uploads/complete",
                   [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        api->route("POST", "/v1/t", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        api->route("POST", "/v1/i", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        // Initialised and given a profile once, so every later test's events go to the same
        // service with the same identity.
        services.analytics.initialize();
        Profile user;
        user.id = QStringLiteral("user-1");
        user.firstName = QStringLiteral("Ada");
        user.lastName = QStringLiteral("L");
        user.email = QStringLiteral("ada@example.com");
        services.analytics.identify(user);
    }

    // Each asset gets an object named after its file: a form post up to 25 MiB,
    // parts of 10 MiB above.
    FakeResponse assetAnswer(const RecordedRequest &request)
    {
        {
            // The client picks the upload type through "upload_type"; this fake does not choose
            // between form and multipart, it only answers the kind asked for.
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            const QString name = body.value("asset_name").toString();
            const qint64 length = body.value("content_length").toInteger();
            // The nth creation in the process gets version id v<n> and asset id a<n>; the version
            // is always pending, in tenant t1, with original key "originals/<name>".
            QJsonObject version{{"id", QStringLiteral("v%1").arg(++assetCounter)},
                                {"status", "pending"},
                                {"tenant", "t1"},
                                {"original_key", "originals/" + name}};
            // Part count is length / 10 MiB + 1. over.jpg (25 MiB + 1) gets 2 + 1 = 3 parts, and
            // large.dng (60 MiB + 12345) gets 6 + 1 = 7. A size that is an exact multiple of 10
            // MiB still gets one extra address.
            if (body.value("upload_type").toString() == QLatin1String("multipart")) {
                QJsonArray urls;
                // "plan-<n>.<ext>" is handed <n> part addresses whatever its size.
                const int count = name.startsWith("plan-") ? name.mid(5).section('.', 0, 0).toInt()
                                                           : int(length / (10 * kMiB) + 1);
                // For "plan-10001.dng", mid(5) gives "10001.dng" and the text before the first dot
                // is 10001, so that file gets 10,001 part addresses whatever its size.
                for (const QString &url : storage->partUrls(name, count))
                    urls.append(QJsonObject{{"upload_url", url}});
                version.insert("upload_urls", urls);
                version.insert("upload_id", "up-" + name);
            } else {
                // A form upload gets one address for the name, plus fields whose key matches
                // original_key and a fixed Policy value.
                version.insert("upload_url", storage->formUrl(name));
                version.insert("amz_fields", QJsonObject{{"key", "originals/" + name}, {"Policy", "cG9saWN5"}});
            }
            // The answer wraps the version under "version_data" with version "1"; the relay test
            // rewrites this same JSON before it goes out.
            const QJsonObject answer{{"id", QStringLiteral("a%1").arg(assetCounter)}, {"version", "1"},
                                     {"version_data", version}};
            return FakeResponse::json(200, QJsonDocument(answer).toJson());
        }
    }

    void init()
    {
        // A fresh folder per test; replacing the unique_ptr deletes the previous folder and its
        // files.
        dir = std::make_unique<QTemporaryDir>();
        sources.clear();
        // Parented to the test object but deleted in cleanup, so held paths, recorded forms and
        // counts never carry over to the next test.
        storage = new StorageFake(this);
        // Only requests are cleared; routes stay, so a test that replaces a route must restore it
        // itself.
        api->clearRequests();
        // Each test starts with no alert on show or waiting.
        while (services.alerts.currentError() || services.alerts.currentActionAlert()) {
            services.alerts.clearCurrentError();
            services.alerts.clearCurrentActionAlert();
        }
    }

    void cleanup()
    {
        // Whatever the test's runs reported reaches the service now, before the
        // next test forgets the requests so far: none may count in the next one.
        QTRY_COMPARE_WITH_TIMEOUT(services.analytics.deliveriesUnderWay(), 0, kLongWaitMs);
        // Deleted only after the analytics deliveries have ended; the next init makes a new one.
        delete storage;
    }

    void endToEnd()
    {
        QList<QUrl> files;
        // Sizes pick each path: 0 bytes, exactly 25 MiB (the largest form post), one byte more (3
        // parts) and a 7-part file.
        files << writeFile("empty.jpg", 0) << writeFile("exact.jpg", 25 * kMiB)
              << writeFile("over.jpg", 25 * kMiB + 1) << writeFile("large.dng", 60 * kMiB + 12345);
        // Eight small files of 1000 to 8000 bytes, named with an upper-case extension.
        for (int i = 0; i < 8; ++i)
            files << writeFile(QStringLiteral("small-%1.JPG").arg(i), 1000 * (i + 1));

        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        // Queued in one call with the local source.
        uploader.queueFiles(files, UploadMethod::dragAndDrop, UploadSource::local);
        // Nothing starts inside the caller's stack.
        QVERIFY(!uploader.isUploading());
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        // Exactly one pass through the three states in order: no second uploading and no extra
        // completed.
        QCOMPARE(*states, (QList<UploadState>{UploadState::uploading, UploadState::completed, UploadState::idle}));
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!uploader.isUploading());

        // Every file once, byte for byte.
        const QList<QJsonObject> assets = assetRequests();
        // One creation per file, and the name set below has the same size, so no file was created
        // twice.
        QCOMPARE(assets.size(), files.size());
        QSet<QString> names;
        for (const QJsonObject &asset : assets) {
            names.insert(asset.value("asset_name").toString());
            QCOMPARE(asset.value("gallery").toString(), QString("gal-1"));
        }
        QCOMPARE(names.size(), files.size());
        // The form body is compared for posts and the joined parts for multipart; the empty file
        // must arrive as an empty body.
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            const QByteArray stored = storage->hasForm(it.key()) ? storage->form(it.key()).fileBytes
                                                                 : storage->assembled(it.key());
            QVERIFY2(stored == it.value(), qPrintable(it.key()));
        }
        // Exactly 25 MiB still goes as a form post, so the bound is inclusive.
        QVERIFY(storage->hasForm("exact.jpg"));
        // Matches assetAnswer's part count: 3 for 25 MiB + 1, 7 for 60 MiB + 12345.
        QCOMPARE(storage->partCount("over.jpg"), 3);
        QCOMPARE(storage->partCount("large.dng"), 7);
        for (const QJsonObject &asset : assets) {
            // 26'214'400 is 25 * kMiB. Only over.jpg and large.dng exceed it, so they alone must
            // ask for multipart.
            const bool big = asset.value("content_length").toInteger() > 26'214'400;
            QCOMPARE(asset.value("upload_type").toString(), big ? QString("multipart") : QString("post"));
        }

        // One fileFinished per file, each with success true.
        QCOMPARE(finished.size(), files.size());
        for (const QList<QVariant> &signal : finished)
            QVERIFY(signal.at(1).toBool());

        // The expected text is written with a newline at each end and split, so value(1) is the
        // text between them; only that line is searched for.
        QVERIFY(console.contains(QStringLiteral("\n✅ QUEUE COMPLETE: All 12 files processed\n").split('\n').value(1)));
        QVERIFY(console.contains("📁 Files: 12 total, 12 successful, 0 failed"));
        // 10 small: the empty file, exact.jpg and the eight small ones; 2 large: over.jpg and
        // large.dng.
        QVERIFY(console.contains("   📦 Batch: 12 files (10 small, 2 large)"));
        QVERIFY(console.contains("   ✅ 12/12 files completed"));

        // QTRY because the analytics post is delivered after the run ends, not within it.
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        const QJsonObject completed = trackedEvents("upload_completed").first();
        QCOMPARE(completed.value("successCount").toInteger(), qint64(12));
        QCOMPARE(completed.value("errorCount").toInteger(), qint64(0));
        QCOMPARE(completed.value("method").toString(), QString("drag-and-drop"));
        // Expected in lower case although eight of the names end in .JPG.
        QCOMPARE(completed.value("format").toString(), QString("jpg"));
        QVERIFY(!completed.contains("errorFormat"));
        QCOMPARE(completed.value("accelerated").toBool(), true);
        const QJsonObject started = trackedEvents("upload_started").first();
        QCOMPARE(started.value("uploads").toInteger(), qint64(12));
        // Both events carry the same uploadId, tying them to this one run.
        QCOMPARE(started.value("uploadId").toString(), completed.value("uploadId").toString());
    }

    void failuresDoNotStopTheRun()
    {
        const QUrl good = writeFile("good.jpg", 5000);
        const QUrl refused = writeFile("refused.jpg", 6000);
        const QUrl gone = writeFile("gone.jpg", 100);
        // Every post to refused.jpg's form path is answered with 403, on every attempt.
        storage->alwaysAnswer("/form/refused.jpg", 403);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles({good, refused, gone}, UploadMethod::filePicker);
        // Removed after queueFiles returns: the file existed when it was queued but is gone by its
        // turn, which works because the run starts later, not inside the call.
        QFile::remove(gone.toLocalFile());
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        QCOMPARE(finished.size(), 3);
        QMap<QUrl, bool> outcome;
        for (const auto &signal : finished)
            outcome.insert(signal.at(0).toUrl(), signal.at(1).toBool());
        // One entry per URL; a file finishing twice would show only its last flag here, but
        // finished.size() is checked to be 3.
        QCOMPARE(outcome, (QMap<QUrl, bool>{{good, true}, {refused, false}, {gone, false}}));
        QVERIFY(services.alerts.currentError());
        QVERIFY(console.contains("❌ UPLOAD FAILED: refused.jpg"));
        QVERIFY(console.contains("   Error: Failed to upload file to S3."));
        // The missing file fails its checks before any request; both failures count.
        QCOMPARE(assetCreations(*api, "gone.jpg"), 0);
        QVERIFY(console.contains("📁 Files: 3 total, 1 successful, 2 failed"));
        // No console line may contain the marker text checked here.
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains("s3cr3tsig"), qPrintable(line));
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        // Error codes counted once each: the 403 gives upload-failed and the removed file gives
        // cant-read-file.
        QCOMPARE(trackedEvents("upload_completed").first().value("errorsAndWarnings").toObject(),
                 (QJsonObject{{"upload-failed", 1}, {"cant-read-file", 1}}));
    }

    // A file that ended in the batch under way is no longer queued: queued
    // again, it waits for the next batch of the same run. A cancel then ends
    // that later queueing once, and tells nothing more of the files that had
    // ended; the one still in flight ends as it stops.
    void fileQueuedAgainAfterItEndedInTheBatchEndsOnceMore()
    {
        // slow's post is held, refused gets 500 every time, and fine goes up normally.
        const QUrl slow = writeFile("again-slow.jpg", 3000);
        const QUrl refused = writeFile("again-refused.jpg", 4000);
        const QUrl fine = writeFile("again-fine.jpg", 5000);
        storage->holdPath("/form/again-slow.jpg");
        storage->alwaysAnswer("/form/again-refused.jpg", 500);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy outcomes(&uploader, &Uploader::fileOutcome);
        uploader.queueFiles({slow, refused, fine}, UploadMethod::dragAndDrop);
        // Two outcomes: refused failed and fine uploaded, while slow is still held and still
        // queued.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 2, kLongWaitMs);
        QVERIFY(!uploader.isQueued(refused));
        QVERIFY(uploader.isQueued(slow));

        QSignalSpy queued(&uploader, &Uploader::filesQueued);
        // Reported as two files added, although both paths already ended in this run.
        uploader.queueFiles({refused, fine}, UploadMethod::dragAndDrop);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().first().value<qsizetype>(), qsizetype(2));
        QVERIFY(uploader.isQueued(refused));
        // given counts distinct files of the run, so queueing refused and fine again leaves it at
        // 3.
        QCOMPARE(uploader.runTally().given, 3);
        // The queue lists the batch under way, then the new entries, so refused and fine appear
        // twice.
        QCOMPARE(uploader.uploadQueue(), (QList<QUrl>{slow, refused, fine, refused, fine}));

        // Empties the queue at once; ends come through outcomes as each file stops.
        uploader.cancelAllUploads();
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!uploader.isQueued(refused));
        // The post in flight waits for the storage's answer after the cancel: a refusal.
        storage->refuseHeld(503);
        // Five outcomes: refused and fine keep their first ends and get a cancelled each for their
        // second queueing; slow gets its only outcome, cancelled, once storage refuses its held
        // post.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 5, kLongWaitMs);
        // The short wait and recheck show that no sixth outcome follows.
        QTest::qWait(50);
        QCOMPARE(outcomes.size(), 5);
        QHash<QUrl, QList<UploadOutcome::Result>> ends;
        for (const QList<QVariant> &signal : std::as_const(outcomes)) {
            const UploadOutcome outcome = signal.first().value<UploadOutcome>();
            ends[outcome.fileURL].append(outcome.result);
        }
        using Result = UploadOutcome::Result;
        QCOMPARE(ends.value(slow), QList<Result>{Result::cancelled});
        QCOMPARE(ends.value(refused), (QList<Result>{Result::failed, Result::cancelled}));
        QCOMPARE(ends.value(fine), (QList<Result>{Result::uploaded, Result::cancelled}));
        // Each file once, by its last end.
        QCOMPARE(uploader.runTally().given, 3);
        QCOMPARE(uploader.runTally().arrived, 0);
        QCOMPARE(uploader.runTally().notArrived, 3);
        storage->releaseAll();
    }

    void cancelInTheMiddle()
    {
        // Posts whose bodies went out wait the stall time for an answer after the cancel.
        UploadSession::setStallTimeout(kTestStallTimeout);
        // The stall timeout is static, so the guard restores the default on every way out of the
        // test, failed checks included.
        const auto restoreStall = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        const QList<QUrl> files = writeFiles("c", 10, 2000);
        // With holding on, storage keeps each request waiting without an answer until released or
        // refused.
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        // Eight small files at once, the rest wait.
        QTRY_COMPARE(storage->heldCount(), 8);
        // A short wait and recheck: no ninth file starts while eight are in flight.
        QTest::qWait(30);
        QCOMPARE(storage->heldCount(), 8);
        // State and queue change inside the call: idle and empty right after it, while the
        // per-file ends arrive later.
        uploader.cancelAllUploads();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QVERIFY(!uploader.isUploading());
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(console.contains("🛑 Cancelling all uploads..."));
        QVERIFY(console.contains("✅ All uploads cancelled"));
        // The cancelled banner comes only once the held posts have ended.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains("🛑 UPLOAD CANCELLED"), kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 10, kLongWaitMs);
        for (const auto &signal : finished)
            QVERIFY(!signal.at(1).toBool());
        // Only the eight that started had assets made; the two waiting files never reached the
        // API.
        QCOMPARE(assetRequests().size(), 8);
        QTest::qWait(50);
        // A cancelled run sends no upload_completed, and it raises no error alert.
        QVERIFY(trackedEvents("upload_completed").isEmpty());
        QVERIFY(!services.alerts.currentError());

        // A new queueing right after the cancel starts a fresh run.
        storage->setHolding(false);
        const QUrl next = writeFile("after.jpg", 10);
        uploader.queueFiles({next}, UploadMethod::filePicker);
        // The cancelled run went to idle without completed, so the single completed counted here
        // is the new run's.
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        QVERIFY(storage->hasForm("after.jpg"));
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        // The new run reports its own method, file-picker, not the cancelled run's drag-and-drop.
        QCOMPARE(trackedEvents("upload_completed").first().value("method").toString(), QString("file-picker"));
    }

    // Files whose transfer the user's cancel cut short are counted in the
    // run's statistics under "cancelled"; files that never started are not.
    // A cancelled run sends no "upload_completed".
    void cancelledTransfersCountAsCancelled()
    {
        // Posts whose bodies went out wait the stall time for an answer after the cancel.
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restoreStall = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        const QList<QUrl> files = writeFiles("x", 10, 2000);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage->heldCount(), 8);
        // A QPointer because the run deletes itself after it ends; the slot checks it before
        // reading.
        const QPointer<const UploadRun> run = uploader.currentRun();
        QVERIFY(run);
        // The run's counters as its files end (it lets go of itself afterwards).
        UploadStatistics stats;
        int ended = 0;
        // Reads the stats at each outcome of this run number only, so the last read follows the
        // tenth end; outcomes of other runs are ignored.
        connect(&uploader, &Uploader::fileOutcome, &uploader, [&](const UploadOutcome &outcome) {
            if (run && outcome.run == run->number()) {
                stats = run->uploadStats();
                ++ended;
            }
        });
        uploader.cancelAllUploads();
        // The posts in flight wait for the storage's answer after the cancel: refusals.
        storage->refuseHeld(503);
        // 10 ends: the eight cut short and the two that never started.
        QTRY_COMPARE_WITH_TIMEOUT(ended, 10, kLongWaitMs);
        storage->setHolding(false);
        storage->releaseAll();
        // Only the eight in flight count: 8 under cancelled, 8 errors, 8 jpg formats; the two that
        // never started add nothing, and nothing succeeded.
        QCOMPARE(stats.errorsAndWarnings, (QMap<QString, qint64>{{"cancelled", 8}}));
        QCOMPARE(stats.errorCount, qint64(8));
        QCOMPARE(stats.errorFormats, (QMap<QString, qint64>{{"jpg", 8}}));
        QCOMPARE(stats.formats, (QMap<QString, qint64>{{"jpg", 8}}));
        QCOMPARE(stats.successCount, qint64(0));
        QTest::qWait(50);
        QVERIFY(trackedEvents("upload_completed").isEmpty());
    }

    void captureOneHookIsCalledOnce()
    {
        const QUrl file = writeFile("c1.jpg", 10);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        int calls = 0;
        bool armedDuringCall = true;
        // Armed before queueing so the cancel has a hook to fire.
        uploader.armJobCancel();
        // Records whether the uploader is still armed while the signal is delivered; the test
        // expects false, so the arm must be cleared before the signal goes out.
        connect(&uploader, &Uploader::jobCancelRequested, &uploader, [&] {
            ++calls;
            armedDuringCall = uploader.isJobCancelArmed();
        });
        // The last argument, 3, is the known total; the test expects it to turn known-total mode
        // on for this captureOne queueing.
        uploader.queueFiles({file}, UploadMethod::captureOne, UploadSource::local, 3);
        QTRY_COMPARE(storage->heldCount(), 1);
        QVERIFY(uploader.isCaptureOneUploading());
        QVERIFY(uploader.isKnownTotalMode());
        // One call, the arm cleared and known-total mode left, all by the time cancelAllUploads
        // returns.
        uploader.cancelAllUploads();
        QCOMPARE(calls, 1);
        QVERIFY(!armedDuringCall);
        QVERIFY(!uploader.isJobCancelArmed());
        QVERIFY(!uploader.isKnownTotalMode());
        storage->setHolding(false);
    }

    void knownTotalWaitsForMoreFiles()
    {
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        ConsoleCapture console;
        // A known total of 2 with one file: once it ends, the queue is empty but the run waits
        // rather than ending.
        uploader.queueFiles({writeFile("k1.jpg", 10)}, UploadMethod::captureOne, UploadSource::local, 2);
        QTRY_VERIFY(console.contains("📊 Queue empty in known-total mode, waiting for more files..."));
        QCOMPARE(uploader.uploadState(), UploadState::uploading);
        // The second file joins the run already waiting.
        uploader.queueFiles({writeFile("k2.jpg", 10)}, UploadMethod::captureOne, UploadSource::local, 2);
        QTRY_VERIFY(storage->hasForm("k2.jpg"));
        // Still uploading 60 ms after both files arrived, well past the 20 ms timings: the mode,
        // not the file count, keeps the run open.
        QTest::qWait(60);
        QCOMPARE(uploader.uploadState(), UploadState::uploading);
        // Recorded only from here, so the one completed this needs is the end that follows turning
        // the mode off.
        const auto states = recordStates(uploader);
        uploader.setIsKnownTotalMode(false);
        QTRY_VERIFY(ranToTheEnd(*states));
        QVERIFY(console.contains("📁 Files: 2 total, 2 successful, 0 failed"));
    }

    void noGalleryFailsTheBatchAndEnds()
    {
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        // No gallery was selected on this uploader.
        uploader.queueFiles({writeFile("n1.jpg", 10), writeFile("n2.jpg", 10)}, UploadMethod::dragAndDrop);
        QTRY_VERIFY(ranToTheEnd(*states));
        QCOMPARE(finished.size(), 2);
        // Both files fail before any asset is made.
        QVERIFY(assetRequests().isEmpty());
        QVERIFY(services.alerts.currentError());
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        // One invalid-state per file, so 2.
        QCOMPARE(trackedEvents("upload_completed").first().value("errorsAndWarnings").toObject(),
                 (QJsonObject{{"invalid-state", 2}}));
    }

    void batchLimits()
    {
        // 8 small and 2 large: the small ones and the first large one start at
        // once; the second large one only when some file ends.
        QList<QUrl> files;
        // Made with resize, 26,214,401 bytes each (one over 25 MiB), so each is multipart with
        // 26,214,401 / 10 MiB + 1 = 3 parts; their bytes are not kept in sources.
        for (int i = 0; i < 2; ++i) {
            QFile file(dir->filePath(QStringLiteral("large-%1.dng").arg(i)));
            file.open(QIODevice::WriteOnly);
            file.resize(26'214'401);
            files << QUrl::fromLocalFile(file.fileName());
        }
        // Eight small form posts of 100 bytes each.
        for (int i = 0; i < 8; ++i)
            files << writeFile(QStringLiteral("s%1.jpg").arg(i), 100);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        // 8 form posts and the 3 parts of the first large file.
        QTRY_COMPARE(storage->heldCount(), 11);
        // The wait and recheck show the second large file has not started.
        QTest::qWait(50);
        QCOMPARE(storage->heldCount(), 11);
        // 9 creations: the 8 small files and the first large one; the second large waits for a
        // file to end.
        QCOMPARE(assetRequests().size(), 9);
        QCOMPARE(storage->heldPaths().filter("/form/").size(), 8);
        QVERIFY(console.contains("   📦 Batch: 10 files (8 small, 2 large)"));
        // Freeing one small post lets the second large file be created; its 3 parts join, so held
        // goes from 11 - 1 + 3 = 13.
        QVERIFY(storage->release("/form/s0.jpg"));
        QTRY_COMPARE(assetRequests().size(), 10);
        QTRY_COMPARE(storage->heldCount(), 13);
        // Everything still held then goes through, and the run ends with all ten uploaded.
        storage->setHolding(false);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        QVERIFY(console.contains("📁 Files: 10 total, 10 successful, 0 failed"));
    }

    // A large file counts as large from its start to its end, whatever happens
    // to it on the disk meanwhile: two large files cut short while they upload
    // do not keep the third from starting (counting by file, as Capture One does).
    void largeFileCutShortWhileUploadingStillFreesItsPlace()
    {
        QList<QUrl> files;
        // Three files over 25 MiB, each held as 3 parts once started.
        for (int i = 0; i < 3; ++i) {
            QFile file(dir->filePath(QStringLiteral("large-%1.dng").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(26'214'401));
            files << QUrl::fromLocalFile(file.fileName());
        }
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const auto states = recordStates(uploader);
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        // Held paths of file i, found by its name in the path.
        const auto heldOf = [this](int i) {
            return storage->heldPaths().filter(QStringLiteral("large-%1").arg(i));
        };
        // Known total 3 with captureOne keeps the run open until the mode is turned off.
        uploader.queueFiles(files, UploadMethod::captureOne, UploadSource::local, 3);
        // For each of the first two: wait until its 3 parts are held, shrink it to 10 bytes on
        // disk, then let its parts go. The third may start only after both have freed their large
        // places.
        for (int i = 0; i < 2; ++i) {
            QTRY_COMPARE(heldOf(i).size(), 3);
            QVERIFY(QFile::resize(files[i].toLocalFile(), 10));
            for (const QString &path : heldOf(i))
                QVERIFY(storage->release(path));
        }
        // The third file's 3 parts are held, so the two cut short did free their places.
        QTRY_COMPARE_WITH_TIMEOUT(heldOf(2).size(), 3, kLongWaitMs);
        storage->setHolding(false);
        // The two cut short fail (their bytes no longer match their size); the third arrives.
        QTRY_COMPARE(finished.size(), 3);
        QCOMPARE(outcomesByFile(finished),
                 (QMap<QUrl, QList<bool>>{{files[0], {false}}, {files[1], {false}}, {files[2], {true}}}));
        // Leaving known-total mode lets the run end.
        uploader.setIsKnownTotalMode(false);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
    }

    void permissionRefusedBeforeCreation()
    {
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        GalleryDetails gallery = editableGallery();
        // Permissions{false} marks the gallery as closed to uploads.
        gallery.permissions = GalleryDetails::Permissions{false};
        uploader.selectGallery(gallery);
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles({writeFile("p.jpg", 10)}, UploadMethod::dragAndDrop);
        QTRY_VERIFY(ranToTheEnd(*states));
        // The check refuses the file before any asset is made.
        QCOMPARE(assetRequests().size(), 0);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.first().at(1).toBool());
        QVERIFY(services.alerts.currentError());
        QVERIFY(console.contains("📁 Files: 1 total, 0 successful, 1 failed"));
        // No form post reached storage either.
        QVERIFY(!storage->hasForm("p.jpg"));
    }

    void progressLineEveryFiftyFiles()
    {
        // 51 files of 10 bytes each.
        const QList<QUrl> files = writeFiles("f", 51, 10);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        // One progress line at the 50th file and one at the end; none before 50.
        QCOMPARE(console.linesStartingWith("   ✅ "), (QStringList{"   ✅ 50/51 files completed", "   ✅ 51/51 files completed"}));
    }

    void cancelDuringThePause()
    {
        // A 10 s first timing keeps the uploader in completed long enough to cancel there.
        Uploader::setRunTimings(10s, 20ms);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const auto states = recordStates(uploader);
        uploader.queueFiles({writeFile("pause.jpg", 10)}, UploadMethod::dragAndDrop);
        QTRY_COMPARE(uploader.uploadState(), UploadState::completed);
        // Cancelling in completed goes straight to idle, inside the call.
        uploader.cancelAllUploads();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        QVERIFY(!uploader.isUploading());
        // A run started now is not disturbed by the cancelled one's end.
        Uploader::setRunTimings(20ms, 20ms);
        uploader.queueFiles({writeFile("next.jpg", 10)}, UploadMethod::filePicker);
        QTRY_VERIFY(storage->hasForm("next.jpg"));
        // Two full cycles on the same record, the second not cut short by the first's pending end.
        QTRY_VERIFY(ranToTheEnd(*states, 2));
        QCOMPARE(*states, (QList<UploadState>{UploadState::uploading, UploadState::completed, UploadState::idle,
                                              UploadState::uploading, UploadState::completed, UploadState::idle}));
    }

    // The queue may share the list a drop handed in (the caller still holding
    // it) or own it; either way the first run's files leave it and only the
    // files queued later stay.
    void filesQueuedDuringThePauseAreUploaded_data()
    {
        // true queues the test's own list, so both may hold it; false hands the list over.
        QTest::addColumn<bool>("callerKeepsTheList");
        QTest::newRow("list let go") << false;
        QTest::newRow("list kept by the caller") << true;
    }
    void filesQueuedDuringThePauseAreUploaded()
    {
        QFETCH(bool, callerKeepsTheList);
        // A 300 ms pause, so the late file can be queued while the first run sits in completed.
        Uploader::setRunTimings(300ms, 20ms);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        QList<QUrl> dropped{writeFile("first.jpg", 10), writeFile("second.jpg", 10)};
        // A copy kept for the checks, since dropped may be emptied.
        const QList<QUrl> asDropped = dropped;
        // true passes the list itself, which the queue may share with the caller; false passes it
        // through std::exchange, leaving dropped empty.
        uploader.queueFiles(callerKeepsTheList ? dropped : std::exchange(dropped, {}), UploadMethod::dragAndDrop);
        QTRY_COMPARE(uploader.uploadState(), UploadState::completed);
        const QUrl late = writeFile("late.jpg", 10);
        // Queued during the pause with folderStreaming as its method.
        uploader.queueFiles({late}, UploadMethod::folderStreaming);
        // Right after queueing in the pause, the queue holds only the late file: the first run's
        // files have left it.
        QCOMPARE(uploader.uploadQueue(), QList<QUrl>{late});
        QVERIFY(!uploader.isQueued(asDropped[0]) && !uploader.isQueued(asDropped[1]));
        // Queueing never changed the caller's list: still the two files if kept, empty if handed
        // over.
        QCOMPARE(dropped, callerKeepsTheList ? asDropped : QList<QUrl>());
        // Two runs: the late file starts its own run once the pause ends.
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states, 2), kLongWaitMs);
        // Timings back to 20 ms for the other tests.
        Uploader::setRunTimings(20ms, 20ms);
        QVERIFY(storage->hasForm("late.jpg"));
        QCOMPARE(finished.size(), 3);
        QCOMPARE(finished.last().at(0).toUrl(), late);
        QVERIFY(finished.last().at(1).toBool());
        QVERIFY(uploader.uploadQueue().isEmpty());
    }

    void conflictSettingReachesTheAssetRequest_data()
    {
        QTest::addColumn<ConflictRule>("rule");
        QTest::addColumn<QString>("onConflict");
        // Only newAsset goes out as new_asset; newVersion, replace and rename all go out as
        // new_version.
        QTest::newRow("new version") << ConflictRule::newVersion << "new_version";
        QTest::newRow("new asset") << ConflictRule::newAsset << "new_asset";
        QTest::newRow("replace") << ConflictRule::replace << "new_version";
        QTest::newRow("rename") << ConflictRule::rename << "new_version";
    }

    void conflictSettingReachesTheAssetRequest()
    {
        QFETCH(ConflictRule, rule);
        QFETCH(QString, onConflict);
        // A defaults file inside the per-test folder, so each row starts from its own settings.
        UserDefaults defaults(dir->filePath(QStringLiteral("defaults.json")));
        const auto settings = makeSettings(defaults);
        // The setting in force when the file's asset is created counts, not
        // the one when the uploader was made.
        settings->setOnConflict(rule == ConflictRule::newAsset ? ConflictRule::newVersion : ConflictRule::newAsset);
        IdleSleepInhibitor inhibitor;
        const auto uploader = makeUploader(*settings, inhibitor);
        // Set after the uploader exists, to the rule under test; until now the opposite rule was
        // in force.
        settings->setOnConflict(rule);
        uploader->selectGallery(editableGallery());
        const auto states = recordStates(*uploader);
        uploader->queueFiles({writeFile("conflict.jpg", 10)}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        QCOMPARE(assetRequests().size(), 1);
        // One creation, carrying the rule set last.
        QCOMPARE(assetRequests().first().value("on_conflict").toString(), onConflict);
        // Its event arrives before the next test counts events.
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
    }

    void sleepSettingIsReadAtTheStartOfARun_data()
    {
        QTest::addColumn<bool>("preventSleep");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void sleepSettingIsReadAtTheStartOfARun()
    {
        QFETCH(bool, preventSleep);
        UserDefaults defaults(dir->filePath(QStringLiteral("defaults.json")));
        const auto settings = makeSettings(defaults);
        // Written before the uploader is made; the run reads it when it starts.
        settings->setPreventSleepDuringUpload(preventSleep);
        CountingInhibitor inhibitor;
        const auto uploader = makeUploader(*settings, inhibitor);
        uploader->selectGallery(editableGallery());
        const auto states = recordStates(*uploader);
        ConsoleCapture console;
        uploader->queueFiles({writeFile("awake.jpg", 10)}, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        // One inhibit request with prevention on, none with it off; the lock is not held once the
        // run is over either way.
        QCOMPARE(inhibitor.requests, preventSleep ? 1 : 0);
        QVERIFY(!inhibitor.isHeld());
        // Both the enabled and the disabled lines appear only when prevention was on.
        QCOMPARE(console.contains("🌙 Sleep prevention enabled"), preventSleep);
        QCOMPARE(console.contains("🌙 Sleep prevention disabled"), preventSleep);
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
    }

    void fileFinishedOncePerFileAcrossACancel()
    {
        // Posts whose bodies went out wait the stall time for an answer after the cancel.
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restoreStall = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        const QList<QUrl> files = writeFiles("once", 10, 3000);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage->heldCount(), 8);
        // Two files of the batch go up; the last two of the batch take their places.
        QVERIFY(storage->release("/form/once0.jpg"));
        QVERIFY(storage->release("/form/once1.jpg"));
        QTRY_COMPARE(finished.size(), 2);
        // Back to 8 held: once8 and once9 took the two freed places.
        QTRY_COMPARE(storage->heldCount(), 8);
        // Two more wait for the next batch.
        const QUrl waiting1 = writeFile("waiting1.jpg", 10), waiting2 = writeFile("waiting2.jpg", 10);
        // Queued while the batch runs; both wait for the next batch.
        uploader.queueFiles({waiting1, waiting2}, UploadMethod::dragAndDrop);

        uploader.cancelAllUploads();
        // 12 = 10 batch files plus the two waiting ones: the first two succeeded earlier and all
        // the rest end false on the cancel.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 12, kLongWaitMs);
        // The wait and recheck show no file ends a second time.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 12);
        const QMap<QUrl, QList<bool>> outcomes = outcomesByFile(finished);
        QCOMPARE(outcomes.size(), 12);
        QCOMPARE(outcomes.value(files[0]), QList<bool>{true});
        QCOMPARE(outcomes.value(files[1]), QList<bool>{true});
        for (qsizetype i = 2; i < files.size(); ++i)
            QCOMPARE(outcomes.value(files[i]), QList<bool>{false});
        QCOMPARE(outcomes.value(waiting1), QList<bool>{false});
        QCOMPARE(outcomes.value(waiting2), QList<bool>{false});
        storage->setHolding(false);
    }

    void progressFollowsTheBytesOfManyFiles()
    {
        // 40 files of different sizes; 8 in flight at a time, each at 0.1 once
        // its transfer began, each finished one at 1.0, weighted by size.
        QList<QUrl> files;
        QHash<QUrl, qint64> sizes;
        qint64 total = 0;
        for (int i = 0; i < 40; ++i) {
            // Sizes 1000(i + 1) + i: 1000, 2001, up to 40039, summing to 820,780, so no two files
            // weigh the same.
            const qint64 size = 1000 * (i + 1) + i;
            files << writeFile(QStringLiteral("m%1.jpg").arg(i), size);
            sizes.insert(files.last(), size);
            total += size;
        }
        // Done files count at full size and the next inFlight at a tenth. Example: expected(0, 8)
        // = 0.1 * (1000 + 2001 + ... + 8007) / 820,780 = 3602.8 / 820,780.
        const auto expected = [&](int done, int inFlight) {
            double sum = 0;
            for (int i = 0; i < done; ++i)
                sum += double(sizes.value(files[i]));
            for (int i = done; i < done + inFlight; ++i)
                sum += 0.1 * double(sizes.value(files[i]));
            return sum / double(total);
        };
        // A 10 s pause keeps the run in completed so its figures can be read before it lets go.
        Uploader::setRunTimings(10s, 20ms);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage->heldCount(), 8);
        // Within 1e-12 of the weighted sum, so progress is by bytes, not by file count.
        QTRY_VERIFY(qAbs(uploader.uploadProgress() - expected(0, 8)) < 1e-12);
        for (int i = 0; i < 3; ++i)
            QVERIFY(storage->release(QStringLiteral("/form/m%1.jpg").arg(i)));
        QTRY_COMPARE(finished.size(), 3);
        QTRY_COMPARE(storage->heldCount(), 8);
        QTRY_VERIFY(qAbs(uploader.uploadProgress() - expected(3, 8)) < 1e-12);
        // Counts finished files: 3 here, 40 at the end.
        QCOMPARE(uploader.currentFileIndex(), qint64(3));

        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kLongWaitMs);
        QVERIFY(qAbs(uploader.uploadProgress() - 1.0) < 1e-12);
        QCOMPARE(uploader.currentFileIndex(), qint64(40));
        QVERIFY(uploader.currentRun());
        // The queue's byte total equals the sum of the file sizes, 820,780.
        QCOMPARE(uploader.currentRun()->progress().totalBytesInQueue(), total);
        // Every uploaded file counts its own size, whatever its body carried besides.
        QCOMPARE(uploader.currentRun()->progress().totalBytesTransferred(), total);
        // Nothing left, so no time remains.
        QCOMPARE(uploader.estimatedTimeRemaining(), 0.0);
        QCOMPARE(uploader.currentRun()->completedFilesCount(), qint64(40));
        QCOMPARE(uploader.currentRun()->uploadStats().totalUploadedBytes, total);
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        // Ends the 10 s pause, so the run is over before the timings are set back.
        uploader.cancelAllUploads();
        Uploader::setRunTimings(20ms, 20ms);
    }

    void planWithMorePartsThanTheStorageAllowsIsRefused()
    {
        // 10,001 addresses for a 30 MiB file: nothing is read or sent, the file
        // fails like any other and the run goes on.
        QFile file(dir->filePath("plan-10001.dng"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(30 * kMiB));
        file.close();
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles({QUrl::fromLocalFile(file.fileName()), writeFile("beside.jpg", 100)},
                            UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        const QMap<QUrl, QList<bool>> outcomes = outcomesByFile(finished);
        QCOMPARE(outcomes.value(QUrl::fromLocalFile(file.fileName())), QList<bool>{false});
        QVERIFY(storage->hasForm("beside.jpg"));
        // No byte of the plan file reached storage and no completion was asked for.
        QVERIFY(storage->arrivalOrder().filter("plan-10001").isEmpty());
        QVERIFY(api->requests("POST", "/api/v1/multipart_uploads/complete").isEmpty());
        // The file fails with the invalid-URL error while beside.jpg goes up in the same run.
        QVERIFY(console.contains("   Error: Invalid upload URL received from server."));
        QVERIFY(services.alerts.currentError());
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        QCOMPARE(trackedEvents("upload_completed").first().value("errorsAndWarnings").toObject(),
                 (QJsonObject{{"upload-failed", 1}}));
    }

    void stalledTransferFailsWithTheAlert()
    {
        // The storage stops reading each attempt's body half-way: every attempt
        // stalls, and the file fails like any other failure (counted, reported
        // and alerted), not like a cancel, while the file beside it goes up.
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restore = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        // One stall armed per attempt, so every retry stalls too and stalledBodies ends at
        // kMaxAttempts.
        for (int attempt = 0; attempt < UploadSession::kMaxAttempts; ++attempt)
            storage->stallBodyNext("/form/stalled.jpg", 50'000);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        // Larger than the storage's side takes in unread: the body is never
        // all acknowledged.
        const QUrl stalled = writeFile("stalled.jpg", 8 * kMiB);
        const QUrl beside = writeFile("beside-stall.jpg", 100'000);
        uploader.queueFiles({stalled, beside}, UploadMethod::dragAndDrop);
        // Both files end, the stalled one after all its attempts.
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);
        QCOMPARE(outcomesByFile(finished),
                 (QMap<QUrl, QList<bool>>{{stalled, {false}}, {beside, {true}}}));
        QVERIFY(storage->hasForm("beside-stall.jpg"));
        // Every attempt's body was stalled: the file was tried kMaxAttempts times, no more.
        QCOMPARE(storage->stalledBodies(), UploadSession::kMaxAttempts);
        QVERIFY(console.contains("❌ UPLOAD FAILED: stalled.jpg"));
        QVERIFY(services.alerts.currentError());
        // Titled like any other failed upload, not reported as a cancel.
        QCOMPARE(services.alerts.currentError()->title, QString("Upload Failed"));
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
        const QJsonObject completed = trackedEvents("upload_completed").first();
        QCOMPARE(completed.value("errorsAndWarnings").toObject(), (QJsonObject{{"upload-failed", 1}}));
        QCOMPARE(completed.value("successCount").toInteger(), qint64(1));
    }

    void filesSharingASlowLinkEachArriveOnce()
    {
        // Eight files share an uplink so slow that each one's whole body waits
        // in the kernel for many times the stall time, written but not yet
        // carried. Their bytes keep arriving, so none is cut off or sent again.
        UploadSession::setStallTimeout(kTestStallTimeout);
        const auto restore = qScopeGuard([] { UploadSession::setStallTimeout(UploadSession::kRequestTimeout); });
        // 48 KiB/s shared by all eight: their bodies total 8 * 64 KiB + 8 KiB * (0 + ... + 7) =
        // 512 + 224 = 736 KiB, about 15 s at that rate.
        storage->setLinkRate(48 * 1024);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        QList<QUrl> files;
        for (int i = 0; i < 8; ++i)
            files << writeFile(QStringLiteral("shared-%1.jpg").arg(i), 64 * 1024 + i * 8 * 1024);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        // A 120 s limit, well above the time the link alone needs.
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), 120'000);
        QMap<QUrl, QList<bool>> expected;
        for (const QUrl &file : std::as_const(files))
            expected.insert(file, {true});
        QCOMPARE(outcomesByFile(finished), expected);
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("shared-%1.jpg").arg(i);
            QVERIFY2(storage->form(name).fileBytes == sources.value(name), qPrintable(name));
            // Each form post began once: no file was cut off and sent again.
            QCOMPARE(storage->startedCount("/form/" + name), 1);
        }
    }

    void filesBehindARelayOnASlowLinkEachArriveOnce()
    {
        // Eight small files share a slow link behind a relay that takes each
        // whole post at once: every answer comes many stall times after its
        // body was acknowledged, and each file waits for its own, sent once and
        // told uploaded. A 1 KiB/s link with a minute's stall time and the
        // slowest rate of 64 B/s, everything twenty times faster.
        const qint64 faster = UploadSession::kRequestTimeout / kTestStallTimeout;
        UploadSession::setStallTimeout(kTestStallTimeout);
        UploadSession::setSlowestBytesPerSecond(faster * UploadSession::kSlowestBytesPerSecond);
        // Restores both static settings and the plain asset route; the route set below captures
        // the local relay, so it must not stay in place once the test ends.
        const auto restore = qScopeGuard([this] {
            UploadSession::setStallTimeout(UploadSession::kRequestTimeout);
            UploadSession::setSlowestBytesPerSecond(UploadSession::kSlowestBytesPerSecond);
            api->route("POST", "/api/v1/assets", [this](const RecordedRequest &request) { return assetAnswer(request); });
        });
        storage->setLinkRate(faster * 1024);
        // Forwards to the storage's port.
        TcpForwarder relay(storage->baseUrl().port());
        // Same answer as assetAnswer, with upload_url rewritten to point at the relay, so the form
        // posts here go through it.
        api->route("POST", "/api/v1/assets", [this, &relay](const RecordedRequest &request) {
            FakeResponse answer = assetAnswer(request);
            QJsonObject asset = QJsonDocument::fromJson(answer.body).object();
            QJsonObject version = asset.value("version_data").toObject();
            version.insert("upload_url", relay.inFront(QUrl(version.value("upload_url").toString())).toString());
            asset.insert("version_data", version);
            answer.body = QJsonDocument(asset).toJson();
            return answer;
        });
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        QList<QUrl> files;
        // Eight form posts of 48 KiB each.
        for (int i = 0; i < 8; ++i)
            files << writeFile(QStringLiteral("relayed-%1.jpg").arg(i), 48 * 1024);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        // Twice the long wait, given the slow link.
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), 2 * kLongWaitMs);
        QMap<QUrl, QList<bool>> expected;
        for (const QUrl &file : std::as_const(files))
            expected.insert(file, {true});
        QCOMPARE(outcomesByFile(finished), expected);
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("relayed-%1.jpg").arg(i);
            QVERIFY2(storage->form(name).fileBytes == sources.value(name), qPrintable(name));
            QCOMPARE(storage->startedCount("/form/" + name), 1);
        }
        // At least one connection passed through the relay, so the posts did go through it.
        QVERIFY(relay.connectionsTaken() > 0);
    }

    void samePathTwiceIsQueuedOnce()
    {
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const QUrl file = writeFile("twice.jpg", 10);
        const QUrl other = writeFile("other.jpg", 10);
        // Default method and source. The duplicate in the same call is dropped and the order kept.
        uploader.queueFiles({file, file, other});
        QCOMPARE(uploader.uploadQueue(), (QList<QUrl>{file, other}));
        // Queued again while still queued: nothing is added.
        uploader.queueFiles({file});
        QCOMPARE(uploader.uploadQueue().size(), 2);
        QVERIFY(uploader.isQueued(file) && uploader.isQueued(other));
        uploader.cancelAllUploads();
        QVERIFY(!uploader.isQueued(file) && !uploader.isQueued(other));
        // Once the queue is empty the same path may be queued again.
        uploader.queueFiles({file});
        QCOMPARE(uploader.uploadQueue(), QList<QUrl>{file});
        uploader.cancelAllUploads();
        storage->setHolding(false);
    }

    // A drop while a cancel is under way is refused file by file, in its
    // order: each new path ends once as cancelled, whichever spellings it came
    // in; a file of the queue gets no second outcome, and the queue stays.
    void aDropDuringTheCancelEndsEachNewFileOnce()
    {
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        // A semicolon in the name, so the percent-encoded spelling of the path differs from the
        // plain URL.
        const QUrl inFlight = writeFile("held;1.jpg", 10);
        uploader.queueFiles({inFlight}, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 1, kLongWaitMs);
        // Sets the uploader to cancelling by hand, with inFlight still held.
        uploader.setIsCancelling(true);
        const OutcomeLog outcomes(uploader);
        // The same path with every character but the slash percent-encoded: a different URL for
        // the same file.
        const auto spelled = [](const QUrl &url) {
            return QUrl(QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(url.path(), "/")));
        };
        const QUrl a = writeFile("late;a.jpg", 10);
        const QUrl b = writeFile("late;b.jpg", 10);
        QVERIFY(spelled(a) != a && spelled(inFlight) != inFlight);
        // a and b are new and end cancelled at once, in call order. spelled(a) is a again and gets
        // nothing, and inFlight in either spelling is already queued and gets nothing.
        uploader.queueFiles({a, spelled(inFlight), b, spelled(a), inFlight}, UploadMethod::dragAndDrop);
        // Counted right after the call: the refusals are given within it.
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes.outcomes->at(0).fileURL, a);
        QCOMPARE(outcomes.outcomes->at(1).fileURL, b);
        QCOMPARE(outcomes.count(UploadOutcome::Result::cancelled), 2);
        QCOMPARE(uploader.uploadQueue(), QList<QUrl>{inFlight});
        QVERIFY(!uploader.isQueued(a) && !uploader.isQueued(b));

        // The real cancel then ends inFlight once, when storage refuses its held post.
        uploader.cancelAllUploads();
        storage->refuseHeld(503);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, kLongWaitMs);
        QCOMPARE(outcomes.outcomes->at(2).fileURL, inFlight);
        storage->setHolding(false);
    }

    // Twenty thousand files dropped at once, some of them twice; then, while
    // their batch runs, some again (one in another spelling of its path) with
    // one new file; then a cancel: each file is queued once and ends once.
    // The token runs out while a dozen small files are on their way: every
    // refused creation waits for one renewal, and each file is then made and
    // sent once, to its gallery.
    void refusedTokenIsRenewedOnceForTheWholeBatch()
    {
        // Any creation without the fresh token is refused with 401.
        api->route("POST", "/api/v1/assets", [this](const RecordedRequest &request) {
            if (request.header("authorization") != "Bearer fresh")
                return FakeResponse::json(401, "{}");
            return assetAnswer(request);
        });
        // Restores the plain route and removes the refresher and the token, since the API session
        // is shared with later tests.
        const auto restore = qScopeGuard([this] {
            api->route("POST", "/api/v1/assets", [this](const RecordedRequest &request) { return assetAnswer(request); });
            apiSession->setRefresher(nullptr);
            apiSession->setAccessToken(std::nullopt);
        });
        // Given the session; its refreshes count is checked at the end.
        SharedRefresher hook;
        hook.session = &apiSession.session();
        apiSession->setRefresher(&hook);
        // The first creation of each file carries this token and is refused.
        apiSession->setAccessToken(QStringLiteral("expired"));
        QList<QUrl> files;
        for (int i = 0; i < 12; ++i)
            files << writeFile(QStringLiteral("renewed-%1.jpg").arg(i), 2000 + i);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), files.size(), kLongWaitMs);
        QCOMPARE(outcomesByFile(finished).size(), files.size());
        for (const QList<QVariant> &ended : std::as_const(finished))
            QVERIFY2(ended.at(1).toBool(), qPrintable(ended.at(0).toUrl().fileName()));
        // One renewal for all twelve refused creations, not one each.
        QCOMPARE(hook.refreshes, 1);
        for (const QUrl &file : std::as_const(files)) {
            QVERIFY(storage->hasForm(file.fileName()));
            // Counts creations of this file that carried the fresh token; those with the expired
            // token are left out, and the count must be exactly one.
            int fresh = 0;
            for (const RecordedRequest &request : api->requests("POST", QStringLiteral("/api/v1/assets"))) {
                if (QJsonDocument::fromJson(request.body).object().value("asset_name").toString() == file.fileName()
                    && request.header("authorization") == "Bearer fresh")
                    ++fresh;
            }
            QCOMPARE(fresh, 1);
        }
        uploader.cancelAllUploads();
    }

    void manyFilesAreQueuedOnceAndEndOnce()
    {
        // Twenty thousand files of one byte each.
        constexpr int kCount = 20'000;
        QList<QUrl> files;
        files.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            // A semicolon: a URL may spell it percent-encoded or not.
            QFile file(dir->filePath(QStringLiteral("many;%1.jpg").arg(i)));
            // Written directly, not through writeFile, so sources does not hold them.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
            files << QUrl::fromLocalFile(file.fileName());
        }
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        const OutcomeLog outcomes(uploader);
        QSignalSpy finished(&uploader, &Uploader::fileFinished);

        // The first, middle and last paths are appended again; all three are dropped, so the queue
        // equals files exactly.
        uploader.queueFiles(files + QList<QUrl>{files[0], files[kCount / 2], files.last()},
                            UploadMethod::dragAndDrop);
        QCOMPARE(uploader.uploadQueue(), files);
        for (const QUrl &url : files)
            QVERIFY(uploader.isQueued(url));
        // The batch measures all the files on a worker before the first starts.
        QTRY_COMPARE_WITH_TIMEOUT(storage->heldCount(), 8, kLongWaitMs);
        // The queue total reads 20,000 once the batch has been measured.
        QCOMPARE(uploader.totalFilesInQueue(), kCount);

        // files[9] with its path percent-encoded: a different URL with the same path, and it
        // counts as queued.
        const QUrl spelled(QStringLiteral("file://")
                           + QString::fromLatin1(QUrl::toPercentEncoding(files[9].path(), "/")));
        QVERIFY(spelled != files[9] && spelled.path() == files[9].path());
        QVERIFY(uploader.isQueued(spelled));
        const QUrl extra = writeFile("extra.jpg", 10);
        // Of these four only extra is new, so the queue grows by one to 20,001, with extra last.
        uploader.queueFiles({files[1], spelled, extra, files[kCount - 2]}, UploadMethod::dragAndDrop);
        QCOMPARE(uploader.uploadQueue().size(), kCount + 1);
        QCOMPARE(uploader.uploadQueue().last(), extra);

        uploader.cancelAllUploads();
        QVERIFY(uploader.uploadQueue().isEmpty());
        QVERIFY(!uploader.isQueued(files[0]) && !uploader.isQueued(spelled) && !uploader.isQueued(extra));
        // The posts in flight wait for the storage's answer after the cancel: refusals.
        storage->refuseHeld(503);
        // One outcome per distinct file, 20,000 plus extra, all cancelled; spelled gets none of
        // its own.
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), kCount + 1, kLongWaitMs);
        QTest::qWait(100);
        QCOMPARE(outcomes.size(), kCount + 1);
        QCOMPARE(outcomes.count(UploadOutcome::Result::cancelled), kCount + 1);
        const QMap<QUrl, QList<UploadOutcome::Result>> byFile = outcomes.byFile();
        QCOMPARE(byFile.size(), kCount + 1);
        QVERIFY(byFile.contains(extra) && !byFile.contains(spelled));
        QCOMPARE(finished.size(), kCount + 1);
        // Only the eight that started had assets made.
        QCOMPARE(assetRequests().size(), 8);
        storage->setHolding(false);
    }

    // Files stay with the gallery and workspace they were queued in: a batch in
    // flight, a batch still waiting and a file queued later each go to their own
    // place, however the selection changes meanwhile.
    void filesKeepTheGalleryTheyWereQueuedIn()
    {
        // The tenant id lives on the shared session, so the guard clears it on every way out.
        const auto restore = qScopeGuard([this] { apiSession.session().setTenantId(std::nullopt); });
        const QList<QUrl> inFlight = writeFiles("a", 10, 2000); // 8 start, 2 wait in the batch
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        // Workspace ws-a and gallery gal-a are in force for the first two queueings.
        apiSession.session().setTenantId(QStringLiteral("ws-a"));
        uploader.selectGallery(editableGallery("gal-a"));
        OutcomeLog outcomes(uploader);
        const auto states = recordStates(uploader);
        uploader.queueFiles(inFlight, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage->heldCount(), 8);
        const QUrl nextBatch = writeFile("a-next.jpg", 100); // waits for the next batch
        uploader.queueFiles({nextBatch}, UploadMethod::dragAndDrop);

        // Selection switched to ws-b and gal-b while files of the first place are held or waiting.
        apiSession.session().setTenantId(QStringLiteral("ws-b"));
        uploader.selectGallery(editableGallery("gal-b"));
        const QUrl forB = writeFile("b.jpg", 100);
        uploader.queueFiles({forB}, UploadMethod::dragAndDrop);
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);

        const QMap<QString, QPair<QString, QByteArray>> places = assetPlaces();
        // 12 = the first ten, a-next.jpg and b.jpg, each created once.
        QCOMPARE(places.size(), 12);
        for (const QUrl &url : inFlight + QList<QUrl>{nextBatch})
            QCOMPARE(places.value(url.fileName()), (QPair<QString, QByteArray>{"gal-a", "ws-a"}));
        QCOMPARE(places.value("b.jpg"), (QPair<QString, QByteArray>{"gal-b", "ws-b"}));
        // Each outcome names the place its file went to.
        QCOMPARE(outcomes.size(), 12);
        for (const UploadOutcome &outcome : std::as_const(*outcomes.outcomes)) {
            QCOMPARE(outcome.result, UploadOutcome::Result::uploaded);
            const bool b = outcome.fileURL == forB;
            QCOMPARE(outcome.target.gallery->id, b ? QString("gal-b") : QString("gal-a"));
            QCOMPARE(outcome.target.workspaceId, b ? QString("ws-b") : QString("ws-a"));
        }
    }

    // What is not a file that can be sent when its turn comes fails before any
    // request: no asset is made for it, it is counted as failed, the user is
    // told which file and why, and what to do instead of trying again as it
    // is; its outcome says why.
    void unusableFileFailsBeforeAnyRequest_data()
    {
        // Row columns: what the file becomes after it is queued, the expected error code, the
        // exact error text (empty means any non-empty text) and the alert message template.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("alert"); // %1: the file the alert names
        // The file is simply gone; the alert says so and tells the user to put it back.
        QTest::newRow("removed")
            << "removed" << "cant-read-file" << "File not found at the specified path."
            << "Failed to upload %1: the file is no longer where it was (moved, renamed or deleted). "
               "Put it back, or drop it from its new place, to upload it.";
        QTest::newRow("folder")
            << "folder" << "cant-read-file" << "Failed to read file: The item is not a regular file."
            << "Failed to upload %1: it is not a regular file (a folder, a device or a pipe). Only files can be uploaded.";
        QTest::newRow("pipe")
            << "pipe" << "cant-read-file" << "Failed to read file: The item is not a regular file."
            << "Failed to upload %1: it is not a regular file (a folder, a device or a pipe). Only files can be uploaded.";
        // There, but no look at it is possible: not "gone".
        QTest::newRow("link to itself")
            << "link loop" << "cant-read-file" << "Failed to read file: Too many levels of symbolic links"
            << "Failed to upload %1: the file could not be read (Too many levels of symbolic links). "
               "Check the disk or network share it is on, then upload it again.";
        // No exact error text for this row: only a non-empty one is required.
        QTest::newRow("unreadable gallery")
            << "no permission" << "insufficient-permissions" << ""
            << "Failed to upload %1: you are not allowed to add files to this gallery. "
               "Ask its owner for access, or choose another gallery.";
    }

    void unusableFileFailsBeforeAnyRequest()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorCode);
        QFETCH(QString, error);
        QFETCH(QString, alert);
        const QUrl file = writeFile("unusable.jpg", 5000);
        const QUrl beside = writeFile("beside-unusable.jpg", 5000);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        GalleryDetails gallery = editableGallery();
        if (kind == "no permission")
            gallery.permissions = GalleryDetails::Permissions{false};
        uploader.selectGallery(gallery);
        OutcomeLog outcomes(uploader);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        // Queued as a file; by its turn it is something else.
        uploader.queueFiles({beside, file}, UploadMethod::dragAndDrop);
        const QString path = file.toLocalFile();
        // The file is removed after queueing; then, depending on the row, a folder, a fifo or a
        // symlink to itself takes its place, and for removed nothing does.
        QVERIFY(QFile::remove(path));
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        if (kind == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (kind == "link loop")
            QCOMPARE(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(path).constData()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);

        QCOMPARE(assetCreations(*api, "unusable.jpg"), 0);
        QCOMPARE(outcomes.size(), 2);
        // Outcomes come in the order files ended, so the one for file may be either of the two.
        const UploadOutcome outcome = outcomes.outcomes->first().fileURL == file ? outcomes.outcomes->first()
                                                                                  : outcomes.outcomes->last();
        QCOMPARE(outcome.fileURL, file);
        QCOMPARE(outcome.result, UploadOutcome::Result::failed);
        QCOMPARE(outcome.errorCode, errorCode);
        QVERIFY(!outcome.error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.target.gallery->id, QString("gal-1"));
        QVERIFY(services.alerts.currentError());
        // With no permission both files fail; otherwise beside uploads.
        const bool besideUploads = kind != "no permission";
        // The first failed file's alert: this one, or either when both failed.
        const QString message = services.alerts.currentError()->message;
        // The alert must name this file, or, when both failed, either file.
        QVERIFY2(message == alert.arg(file.fileName()) || (!besideUploads && message == alert.arg(beside.fileName())),
                 qPrintable(message));
        QCOMPARE(services.alerts.currentError()->title, QString("Upload Failed"));
        QCOMPARE(outcomes.byFile().value(beside),
                 QList<UploadOutcome::Result>{besideUploads ? UploadOutcome::Result::uploaded
                                                            : UploadOutcome::Result::failed});
        QVERIFY(console.contains(besideUploads ? "📁 Files: 2 total, 1 successful, 1 failed"
                                               : "📁 Files: 2 total, 0 successful, 2 failed"));
        QTRY_COMPARE(trackedEvents("upload_completed").size(), 1);
    }

    // The service goes away half-way through a run: every queued file ends once,
    // as uploaded or failed, and the run's counts add up to what was queued.
    void countsAddUpWhenTheServiceGoesAway()
    {
        // Makes the service reachable again for later tests, checking that this worked.
        const auto reachable = qScopeGuard([this] { QVERIFY(api->setReachable(true)); });
        const QList<QUrl> files = writeFiles("gone-mid", 20, 3000);
        storage->setHolding(true);
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&apiSession.session());
        Uploader &uploader = *ownUploader;
        uploader.selectGallery(editableGallery());
        OutcomeLog outcomes(uploader);
        QSignalSpy finished(&uploader, &Uploader::fileFinished);
        const auto states = recordStates(uploader);
        ConsoleCapture console;
        uploader.queueFiles(files, UploadMethod::dragAndDrop);
        QTRY_COMPARE(storage->heldCount(), 8);
        // Made unreachable with 8 posts held: their assets already exist, so releasing them lets
        // those 8 arrive while the other 12 fail at creation.
        QVERIFY(api->setReachable(false));
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(ranToTheEnd(*states), kLongWaitMs);

        QCOMPARE(outcomes.size(), 20);
        QCOMPARE(finished.size(), 20);
        const auto byFile = outcomes.byFile();
        QCOMPARE(byFile.size(), 20);
        for (const QUrl &url : files)
            QCOMPARE(byFile.value(url).size(), 1);
        QCOMPARE(outcomes.count(UploadOutcome::Result::uploaded), 8);
        QCOMPARE(outcomes.count(UploadOutcome::Result::failed), 12);
        QCOMPARE(outcomes.count(UploadOutcome::Result::cancelled), 0);
        for (const UploadOutcome &outcome : std::as_const(*outcomes.outcomes)) {
            if (outcome.result == UploadOutcome::Result::failed)
                QVERIFY(!outcome.error.isEmpty());
        }
        QVERIFY(console.contains("📁 Files: 20 total, 8 successful, 12 failed"));
        // Once the 20 ms pause is over, no current run is left.
        QCOMPARE(uploader.currentRun(), nullptr);
    }
};

// Defines main for this test class; the moc include below supplies the meta-object code for a
// Q_OBJECT class declared in this .cpp.
BRISVEL_TEST_MAIN(TestUploadRun)
#include "tst_uploadrun.moc"
