#include "AssetRoutes.h"
#include "ConsoleCapture.h"
#include "RawNames.h"
#include "FakeService.h"
#include "IdleSleepInhibitor.h"
#include "LogCapture.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/api/Endpoint.h"
#include "services/api/GalleryDetails.h"
#include "upload/FolderMonitoringManager.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"
#include "upload/UploadRunAccount.h"
#include "upload/UploadSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>


using namespace std::chrono_literals;

namespace {

FolderMonitoringManager::Timings fastTimings()
{
    FolderMonitoringManager::Timings timings;
    timings.stabilityWait = 60ms;
    timings.pollInterval = 20ms;
    timings.retryDelay = 40ms;
    timings.givenUpPause = 150ms;
    timings.monitor = {20ms, 6, 30ms};
    return timings;
}

QByteArray writeFile(const QString &path, qsizetype size, char fill = 'p')
{
    const QByteArray bytes(size, fill);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
        qFatal("cannot write %s", qPrintable(path));
    return bytes;
}

// A name that is not valid text ("\xff" does not decode), in `folder`.
QByteArray unreadablePath(const QTemporaryDir &folder, const QByteArray &rest)
{
    return QFile::encodeName(folder.path()) + "/\xff" + rest;
}

// How it displays.
QString displayed(const QByteArray &rest)
{
    return QStringLiteral("\uFFFD") + QString::fromUtf8(rest);
}

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace

class TestFolderMonitoringManager : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession apiSession{services.environment, QStringLiteral("access-token"), QStringLiteral("tenant-1")};
private:
    FakeService *api = nullptr;
    StorageFake *storage = nullptr;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<Uploader> uploader;
    std::unique_ptr<FolderMonitoringManager> manager;
    QStringList statusTexts;
    QList<UploadState> states;

    // Asset creation: each asset's bytes go to a storage form named after it.
    void routeAssets()
    {
        api->route("POST", QStringLiteral("/api/v1/assets"),
                   [this](const RecordedRequest &request) { return assetGoingToStorage(*storage, request); });
    }

    int assetCreations(const QString &name) const
    {
        int count = 0;
        for (const RecordedRequest &request : api->requests("POST", QStringLiteral("/api/v1/assets"))) {
            if (QJsonDocument::fromJson(request.body).object().value(QStringLiteral("asset_name")).toString() == name)
                ++count;
        }
        return count;
    }

    // The files given up so far, in the order they were.
    static QStringList givenUp(const ConsoleCapture &console)
    {
        QStringList names;
        const QString prefix = QStringLiteral("💔 Max retries reached for: ");
        for (const QString &line : console.linesStartingWith(prefix))
            names.append(line.mid(prefix.size()));
        return names;
    }

    int allAssetCreations() const { return int(api->requests("POST", QStringLiteral("/api/v1/assets")).size()); }

    // Every alert on show and waiting, answered in turn: "title: message".
    QStringList answerAll()
    {
        QStringList met;
        while (services.alerts.currentError() || services.alerts.currentActionAlert()) {
            if (const auto &error = services.alerts.currentError()) {
                met.append(error->title + QStringLiteral(": ") + error->message);
                services.alerts.clearCurrentError();
            } else {
                met.append(services.alerts.currentActionAlert()->title);
                services.alerts.clearCurrentActionAlert();
            }
        }
        return met;
    }

    // Answers whatever earlier tests left on show or waiting.
    void drainAlerts()
    {
        while (services.alerts.currentError() || services.alerts.currentActionAlert()) {
            services.alerts.clearCurrentError();
            services.alerts.clearCurrentActionAlert();
        }
    }

    void makeManager(FolderMonitoringManager::Timings timings = fastTimings())
    {
        manager = std::make_unique<FolderMonitoringManager>(*uploader, services.alerts, services.defaults, timings);
        statusTexts.clear();
        states.clear();
        connect(manager.get(), &FolderMonitoringManager::statusDescriptionChanged, this,
                [this] { statusTexts.append(manager->statusDescription()); });
        connect(manager.get(), &FolderMonitoringManager::uploadStateChanged, this,
                [this] { states.append(manager->uploadState()); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        Uploader::setRunTimings(20ms, 20ms);
        // The transfer's own resends wait 1, 2 and 4 ms instead of seconds.
        UploadSession::setRetryBaseDelay(1ms);
        api = new FakeService(this);
        config = std::make_unique<TestConfig>(api->baseUrl());
        routeAssets();
        api->route("POST", QStringLiteral("/v1/t"), [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        api->route("POST", QStringLiteral("/v1/i"), [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        services.analytics.initialize();
    }

    void init()
    {
        api->clearRequests();
        storage = new StorageFake(this);
        uploader = services.makeUploader(&apiSession.session());
        GalleryDetails gallery;
        gallery.id = QStringLiteral("gallery-1");
        gallery.title = QStringLiteral("Wedding");
        gallery.path = QStringLiteral("wedding");
        uploader->selectGallery(gallery);
        services.alerts.clearCurrentError();
        makeManager();
    }

    void cleanup()
    {
        manager.reset();
        // A run still in its pause after completing ends on the next turn of
        // the event loop once cancelled; left waiting at the last test, its
        // frames would outlive the program's end.
        if (uploader->uploadState() != UploadState::idle)
            uploader->cancelAllUploads();
        uploader.reset();
        QCoreApplication::processEvents();
        delete storage;
        storage = nullptr;
    }

    void initialState()
    {
        QVERIFY(!manager->isWatching());
        QVERIFY(manager->selectedFolder().isEmpty());
        QVERIFY(manager->selectedFolderName().isNull());
        QCOMPARE(manager->uploadState(), UploadState::idle);
        QCOMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));
        QCOMPARE(manager->totalUploaded(), 0);
    }

    void countsAFileOnlyOnceItsUploadSucceeded()
    {
        ConsoleCapture console;
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QVERIFY(manager->isWatching());
        QCOMPARE(manager->selectedFolderName(), QFileInfo(folder.path()).fileName());

        const QByteArray bytes = writeFile(folder.filePath(QStringLiteral("IMG_0001.jpg")), 4096);
        QTRY_COMPARE(manager->totalUploaded(), 1);
        QCOMPARE(storage->form(QStringLiteral("IMG_0001.jpg")).fileBytes, bytes);
        QCOMPARE(assetCreations(QStringLiteral("IMG_0001.jpg")), 1);
        QVERIFY(statusTexts.contains(QStringLiteral("Uploading 1 file")));
        QVERIFY(states.contains(UploadState::uploading));
        QTRY_COMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));
        for (const QString &line : {QStringLiteral("📂 Live folder selected: %1").arg(folder.path()),
                                    QStringLiteral("👁️ Starting to watch: %1").arg(folder.path()),
                                    QStringLiteral("🆕 New file detected: IMG_0001.jpg"),
                                    QStringLiteral("⏳ Checking stability for: IMG_0001.jpg"),
                                    QStringLiteral("✅ File is stable: IMG_0001.jpg"),
                                    QStringLiteral("⬆️ Uploading: IMG_0001.jpg"),
                                    QStringLiteral("✅ Upload completed: IMG_0001.jpg")})
            QVERIFY2(console.contains(line), qPrintable(line));

        // The same name again is not uploaded twice.
        writeFile(folder.filePath(QStringLiteral("IMG_0001.jpg")), 5000);
        QTRY_VERIFY(console.contains(QStringLiteral("⏭️ Skipping already uploaded file: IMG_0001.jpg")));
        QCOMPARE(assetCreations(QStringLiteral("IMG_0001.jpg")), 1);
        QCOMPARE(manager->totalUploaded(), 1);
    }

    // A file's name is outside text: one holding a line break stays on the
    // lines that name it and cannot print lines of its own.
    void aNameWithALineBreakStaysOnItsLine()
    {
        ConsoleCapture console;
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        const QString forged = QStringLiteral("✅ Upload completed: forged.jpg");
        const QString name = QStringLiteral("IMG_0002.jpg\n") + forged;
        writeFile(folder.filePath(name), 4096);
        const QString shown = QStringLiteral("IMG_0002.jpg⏎") + forged;
        QTRY_VERIFY(console.contains(QStringLiteral("🆕 New file detected: ") + shown));
        QTRY_VERIFY(console.contains(QStringLiteral("✅ File is stable: ") + shown));
        for (const QString &line : console.lines()) {
            for (const QString &piece : line.split(u'\n'))
                QVERIFY2(!piece.startsWith(forged), qPrintable(line));
        }
    }

    // The status line counts the live folder's own files the uploader has
    // still to end: files dropped on the upload tab into the same run are the
    // upload bar's. Once the last live file ends the line waits for new files,
    // however long the dropped ones still take.
    void statusCountsTheLiveFoldersOwnFilesLeft()
    {
        QTemporaryDir folder;
        QTemporaryDir dropped;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        storage->setHolding(true);
        for (int i = 1; i <= 3; ++i)
            writeFile(folder.filePath(QStringLiteral("live-%1.jpg").arg(i)), 500 + i);
        QTRY_COMPARE(manager->statusDescription(), QStringLiteral("Uploading 3 files"));
        QList<QUrl> drop;
        for (int i = 1; i <= 30; ++i) {
            const QString path = dropped.filePath(QStringLiteral("dropped-%1.jpg").arg(i));
            writeFile(path, 1000 + i);
            drop.append(QUrl::fromLocalFile(path));
        }
        uploader->queueFiles(drop, UploadMethod::dragAndDrop);
        QCOMPARE(uploader->runTally().given, 33);

        // The live files go one by one, in whichever order they were queued
        // (smaller than the dropped ones, they are not left behind them).
        const auto heldLiveFile = [this] {
            const QStringList held = storage->heldPaths();
            const auto live = std::find_if(held.cbegin(), held.cend(), [](const QString &path) {
                return path.startsWith(QStringLiteral("/form/live-"));
            });
            return live == held.cend() ? QString() : *live;
        };
        const auto releaseALiveFile = [this, &heldLiveFile] {
            QTRY_VERIFY(!heldLiveFile().isEmpty());
            QVERIFY(storage->release(heldLiveFile()));
        };
        releaseALiveFile();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(manager->statusDescription(), QStringLiteral("Uploading 2 files"));
        releaseALiveFile();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(manager->statusDescription(), QStringLiteral("Uploading 1 file"));
        QCOMPARE(manager->uploadState(), UploadState::uploading);
        releaseALiveFile();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(manager->totalUploaded(), 3);
        QTRY_COMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));
        QCOMPARE(manager->uploadState(), UploadState::idle);
        // The dropped files are still under way: the line is not theirs.
        QVERIFY(uploader->isUploading());
        QVERIFY(uploader->runTally().arrived < 33);

        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(uploader->runTally().arrived, 33);
        QTRY_COMPARE(uploader->uploadState(), UploadState::idle);
        QCOMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));
        QCOMPARE(manager->uploadState(), UploadState::idle);
        // Never more than the live folder's three.
        for (const QString &text : std::as_const(statusTexts)) {
            if (!text.startsWith(QStringLiteral("Uploading ")))
                continue;
            const int count = text.section(u' ', 1, 1).toInt();
            QVERIFY2(count >= 1 && count <= 3, qPrintable(text));
        }
    }

    // Leaving the screen (or stopping) ends the live folder while files that
    // failed wait for their next try: one box names them, and each is told
    // as given up, so none is dropped unseen.
    void leavingWithFilesWaitingToRetryTellsThem()
    {
        ConsoleCapture console;
        FolderMonitoringManager::Timings timings = fastTimings();
        timings.retryDelay = 60s; // they wait for their next try until the end
        makeManager(timings);
        drainAlerts();
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy givenUp(manager.get(), &FolderMonitoringManager::fileGivenUp);
        QStringList names;
        for (int i = 1; i <= 6; ++i) {
            names.append(QStringLiteral("wait-%1.jpg").arg(i));
            storage->alwaysAnswer(QStringLiteral("/form/") + names.last(), 503);
            writeFile(folder.filePath(names.last()), 800 + i);
        }
        for (const QString &name : std::as_const(names))
            QTRY_VERIFY(console.contains(QStringLiteral("🔄 Retry 1/3 for: ") + name));
        QVERIFY(!services.alerts.currentError());

        manager.reset();
        QCOMPARE(givenUp.size(), 6);
        QVERIFY(services.alerts.currentError());
        QCOMPARE(services.alerts.currentError()->title, QStringLiteral("Folder Monitoring Error"));
        const QString message = services.alerts.currentError()->message;
        QVERIFY2(message.startsWith(QStringLiteral("6 files were not uploaded: they failed, and the live folder "
                                                   "stopped before trying them again: ")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral(" and 1 more. Add them again to upload them.")), qPrintable(message));
        services.alerts.clearCurrentError();
        makeManager();
    }

    // A file given up and put back into the folder is a new try: three
    // attempts again, not one.
    void givenUpFilePutBackGetsThreeTriesAgain()
    {
        ConsoleCapture console;
        drainAlerts();
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        storage->alwaysAnswer(QStringLiteral("/form/back.jpg"), 503);
        writeFile(folder.filePath(QStringLiteral("back.jpg")), 900);
        QTRY_COMPARE(givenUp(console).size(), 1);
        QCOMPARE(assetCreations(QStringLiteral("back.jpg")), 3);
        QTRY_COMPARE(manager->uploadState(), UploadState::idle);
        QTRY_VERIFY(!console.contains(QStringLiteral("⏭️ Already processing: back.jpg"))
                    && manager->statusDescription() == QStringLiteral("Waiting for new files..."));

        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("back.jpg"))));
        writeFile(folder.filePath(QStringLiteral("back.jpg")), 950);
        QTRY_COMPARE(givenUp(console).size(), 2);
        QCOMPARE(assetCreations(QStringLiteral("back.jpg")), 6);
        drainAlerts();
    }

    void retriesAFailedUploadAndCountsItOnceItSucceeds()
    {
        ConsoleCapture console;
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        // Every resend of the first attempt's post fails: the file fails once.
        storage->failNext(QStringLiteral("/form/flaky.jpg"), 500, UploadSession::kMaxAttempts);
        const QByteArray bytes = writeFile(folder.filePath(QStringLiteral("flaky.jpg")), 2048);

        QTRY_COMPARE(manager->totalUploaded(), 1);
        QCOMPARE(assetCreations(QStringLiteral("flaky.jpg")), 2);
        QCOMPARE(storage->form(QStringLiteral("flaky.jpg")).fileBytes, bytes);
        QVERIFY(console.contains(QStringLiteral("❌ Upload failed: flaky.jpg")));
        QVERIFY(console.contains(QStringLiteral("🔄 Retry 1/3 for: flaky.jpg")));
        QVERIFY(statusTexts.contains(QStringLiteral("Retrying flaky.jpg... (1/3)")));
        QVERIFY(!services.alerts.currentError()
                 || services.alerts.currentError()->title != QStringLiteral("Folder Monitoring Error"));
    }

    // The live folder's own retries stay quiet: a file that fails twice and
    // then arrives raises no alert at all.
    void fileFailingTwiceThenUploadingRaisesNoAlert()
    {
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy alerts(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        storage->failNext(QStringLiteral("/form/twice.jpg"), 500, 2 * UploadSession::kMaxAttempts);
        const QByteArray bytes = writeFile(folder.filePath(QStringLiteral("twice.jpg")), 2048);

        QTRY_COMPARE(manager->totalUploaded(), 1);
        QCOMPARE(assetCreations(QStringLiteral("twice.jpg")), 3);
        QCOMPARE(storage->form(QStringLiteral("twice.jpg")).fileBytes, bytes);
        QVERIFY(statusTexts.contains(QStringLiteral("Retrying twice.jpg... (2/3)")));
        QVERIFY(!services.alerts.currentError());
        QCOMPARE(alerts.size(), 0);
    }

    void givesUpAfterThreeFailedAttempts()
    {
        ConsoleCapture console;
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy alerts(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        storage->alwaysAnswer(QStringLiteral("/form/broken.jpg"), 500);
        writeFile(folder.filePath(QStringLiteral("broken.jpg")), 1024);

        QTRY_VERIFY(console.contains(QStringLiteral("💔 Max retries reached for: broken.jpg")));
        QCOMPARE(manager->uploadState(), UploadState::failed);
        QCOMPARE(manager->statusDescription(), QStringLiteral("Failed to upload broken.jpg"));
        QVERIFY(console.contains(QStringLiteral("🔄 Retry 1/3 for: broken.jpg")));
        QVERIFY(console.contains(QStringLiteral("🔄 Retry 2/3 for: broken.jpg")));
        QVERIFY(!console.contains(QStringLiteral("🔄 Retry 3/3 for: broken.jpg")));
        QVERIFY(statusTexts.contains(QStringLiteral("Retrying broken.jpg... (2/3)")));
        QCOMPARE(assetCreations(QStringLiteral("broken.jpg")), 3);
        QCOMPARE(manager->totalUploaded(), 0);

        // One message, when the tries are spent: none came before it.
        const auto &alert = services.alerts.currentError();
        QVERIFY(alert);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alert->title, QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(alert->message, QStringLiteral("Failed to upload broken.jpg from live folder after 3 attempts. The file will be skipped."));
        QCOMPARE(alert->context, ErrorContext::FolderMonitoring);
        QVERIFY(alert->underlyingError);
        QCOMPARE(alert->underlyingError->domain, QStringLiteral("FolderMonitoring"));
        QCOMPARE(alert->underlyingError->code, -1);
        QCOMPARE(alert->underlyingError->description, QStringLiteral("Upload failed after 3 retries"));

        // The failed state shows for its pause, then the controller waits again.
        QTRY_COMPARE(manager->uploadState(), UploadState::idle);
        QCOMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));
    }

    // An outage gives files up one after another: while the box of the first
    // is pending, the later ones join it (how many, the first few names, "and
    // N more") instead of raising a box each; once answered, the next file
    // given up has a box of its own, in the words for one file.
    void filesGivenUpWhileTheBoxIsPendingJoinIt()
    {
        ConsoleCapture console;
        drainAlerts();
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy changed(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        QSignalSpy updated(&services.alerts, &ErrorAlertManager::currentErrorUpdated);
        QStringList names;
        for (int i = 1; i <= 7; ++i)
            names.append(QStringLiteral("outage-%1.jpg").arg(i));
        for (const QString &name : std::as_const(names)) {
            storage->alwaysAnswer(QStringLiteral("/form/") + name, 503);
            writeFile(folder.filePath(name), 1000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(givenUp(console).size(), 7, 30'000);
        const QStringList order = givenUp(console);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(updated.size(), 6);
        QCOMPARE(services.alerts.waitingCount(), 0);
        const auto &alert = services.alerts.currentError();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(alert->context, ErrorContext::FolderMonitoring);
        QCOMPARE(alert->message, QStringLiteral("Failed to upload 7 files from live folder after 3 attempts: %1 and 2 more. "
                                                "The files will be skipped.")
                                     .arg(order.mid(0, 5).join(QStringLiteral(", "))));
        QCOMPARE(alert->underlyingError->description, QStringLiteral("Upload failed after 3 retries"));

        // Answered: a file given up later is told of on its own, its name
        // as it is, even one that holds "%1".
        services.alerts.clearCurrentError();
        QVERIFY(!services.alerts.currentError());
        QTRY_COMPARE(manager->uploadState(), UploadState::idle);
        const QString late = QStringLiteral("late %1 %2.jpg");
        storage->alwaysAnswer(QStringLiteral("/form/") + late, 503);
        writeFile(folder.filePath(late), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(givenUp(console).size(), 8, 30'000);
        QVERIFY(services.alerts.currentError());
        QCOMPARE(services.alerts.currentError()->message,
                 QStringLiteral("Failed to upload late %1 %2.jpg from live folder after 3 attempts. The file will be skipped."));
        QCOMPARE(changed.size(), 3);
        QVERIFY(statusTexts.contains(QStringLiteral("Retrying late %1 %2.jpg... (2/3)")));
        drainAlerts();
    }

    // The outage of a live-folder session while a dropped run fails: the user
    // meets one box for the live folder, naming how many files it gave up and
    // the first few, and the run's account with "Try Again". Sixty boxes of
    // their own would have pushed the account out of the line.
    void anOutageAsksOneQuestionPerCause()
    {
        ConsoleCapture console;
        drainAlerts();
        services.alerts.setStartupComplete(true);
        UploadRunAccount account(*uploader, services.alerts);
        QSignalSpy raised(&account, &UploadRunAccount::accountRaised);
        QTemporaryDir folder;
        QTemporaryDir dropped;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        constexpr int kLive = 60;
        QStringList live;
        for (int i = 0; i < kLive; ++i) {
            live.append(QStringLiteral("live-%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
            storage->alwaysAnswer(QStringLiteral("/form/") + live.last(), 503);
        }
        // The first file given up opens the live folder's box.
        writeFile(folder.filePath(live.first()), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(givenUp(console).size(), 1, 30'000);
        // Then a dropped run fails: its account waits behind that box.
        QList<QUrl> drop;
        for (int i = 1; i <= 2; ++i) {
            const QString name = QStringLiteral("dropped-%1.jpg").arg(i);
            storage->alwaysAnswer(QStringLiteral("/form/") + name, 503);
            writeFile(dropped.filePath(name), 1000);
            drop.append(QUrl::fromLocalFile(dropped.filePath(name)));
        }
        uploader->queueFiles(drop, UploadMethod::dragAndDrop);
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 30'000);
        // Then the rest of the live folder is given up.
        for (int i = 1; i < kLive; ++i)
            writeFile(folder.filePath(live.at(i)), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(givenUp(console).size(), kLive, 60'000);
        const QStringList order = givenUp(console);
        QCOMPARE(order.first(), live.first());

        QStringList met;
        bool tryAgainOffered = false;
        while (services.alerts.currentError() || services.alerts.currentActionAlert()) {
            if (const auto &error = services.alerts.currentError()) {
                met.append(error->title + QStringLiteral(": ") + error->message);
                services.alerts.clearCurrentError();
            } else {
                const auto &question = services.alerts.currentActionAlert();
                met.append(question->title + QStringLiteral(": ") + question->message);
                tryAgainOffered = question->primaryButton == QStringLiteral("Try Again");
                services.alerts.clearCurrentActionAlert();
            }
        }
        QCOMPARE(met.size(), 2);
        QCOMPARE(met.at(0), QStringLiteral("Folder Monitoring Error: Failed to upload 60 files from live folder after 3 "
                                           "attempts: %1 and 55 more. The files will be skipped.")
                                .arg(order.mid(0, 5).join(QStringLiteral(", "))));
        QVERIFY2(met.at(1).startsWith(QStringLiteral("Upload Incomplete: 0 of 2 files arrived")), qPrintable(met.at(1)));
        QVERIFY(met.at(1).contains(QStringLiteral("dropped-1.jpg")));
        QVERIFY(met.at(1).contains(QStringLiteral("dropped-2.jpg")));
        QVERIFY(tryAgainOffered);
    }

    void fileThatVanishesBeforeItsSecondLookIsDropped()
    {
        ConsoleCapture console;
        auto timings = fastTimings();
        timings.stabilityWait = 400ms;
        makeManager(timings);
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        const QString path = folder.filePath(QStringLiteral("gone.jpg"));
        writeFile(path, 100);
        QTRY_VERIFY(console.contains(QStringLiteral("⏳ Checking stability for: gone.jpg")));
        QVERIFY(QFile::remove(path));
        QTRY_VERIFY(console.contains(QStringLiteral("⚠️ File disappeared or became unstable: gone.jpg")));
        QCOMPARE(assetCreations(QStringLiteral("gone.jpg")), 0);
    }

    void stoppingWhileAFileIsFollowedCountsNothing()
    {
        ConsoleCapture console;
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        storage->setHolding(true);
        writeFile(folder.filePath(QStringLiteral("held.jpg")), 1500);
        QTRY_COMPARE(storage->heldCount(), 1);
        // Reported again while it is followed: taken once.
        writeFile(folder.filePath(QStringLiteral("held.jpg")), 1500);
        QTRY_VERIFY(console.contains(QStringLiteral("⏭️ Already processing: held.jpg")));

        manager->stopWatching();
        QVERIFY(console.contains(QStringLiteral("🛑 Stopping live folder monitoring")));
        QVERIFY(!manager->isWatching());
        QVERIFY(manager->selectedFolder().isEmpty());
        QCOMPARE(manager->statusDescription(), QStringLiteral("Waiting for new files..."));

        // The Uploader still finishes what it was given; the controller no longer counts it.
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_VERIFY(!uploader->isUploading());
        QTest::qWait(300);
        QCOMPARE(manager->totalUploaded(), 0);
        QVERIFY(!console.contains(QStringLiteral("✅ Upload completed: held.jpg")));
        QVERIFY(!console.contains(QStringLiteral("❌ Upload failed: held.jpg")));
        QCOMPARE(assetCreations(QStringLiteral("held.jpg")), 1);

        // Nothing more is watched.
        writeFile(folder.filePath(QStringLiteral("after-stop.jpg")), 10);
        QTest::qWait(300);
        QCOMPARE(assetCreations(QStringLiteral("after-stop.jpg")), 0);
    }

    void choosingAnotherFolderKeepsTheCountAndWatchesOnlyTheNewOne()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        manager->selectFolder(QUrl::fromLocalFile(first.path()));
        writeFile(first.filePath(QStringLiteral("one.jpg")), 100);
        QTRY_COMPARE(manager->totalUploaded(), 1);

        manager->selectFolder(QUrl::fromLocalFile(second.path()));
        QCOMPARE(manager->totalUploaded(), 1);
        QCOMPARE(manager->selectedFolder(), QUrl::fromLocalFile(second.path()));
        writeFile(first.filePath(QStringLiteral("old-folder.jpg")), 100);
        // A name uploaded from the first folder is new again in the second.
        writeFile(second.filePath(QStringLiteral("one.jpg")), 120);
        QTRY_COMPARE(manager->totalUploaded(), 2);
        QTest::qWait(300);
        QCOMPARE(assetCreations(QStringLiteral("old-folder.jpg")), 0);
        QCOMPARE(assetCreations(QStringLiteral("one.jpg")), 2);

        manager->stopWatching();
        QCOMPARE(manager->totalUploaded(), 0);
    }

    // Each file is counted as soon as the Uploader says it is stored, while the
    // run still has other files going; one that waits long is never dropped.
    // Files written together may still go in one batch or in two (their
    // stability checks can end in different turns of the event loop); one
    // written while the other uploads goes in the next batch, which waits for
    // the first to end.
    void countsEachFileAsItsUploadEnds_data()
    {
        QTest::addColumn<bool>("apart");
        QTest::newRow("written together") << false;
        QTest::newRow("the second while the first uploads") << true;
    }

    void countsEachFileAsItsUploadEnds()
    {
        QFETCH(bool, apart);
        ConsoleCapture console;
        makeManager();
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        storage->setHolding(true);
        writeFile(folder.filePath(QStringLiteral("one.jpg")), 100);
        if (apart)
            QTRY_COMPARE(storage->heldPaths(), QStringList{QStringLiteral("/form/one.jpg")});
        writeFile(folder.filePath(QStringLiteral("two.jpg")), 100);
        QTRY_VERIFY(console.contains(QStringLiteral("⬆️ Uploading: one.jpg"))
                    && console.contains(QStringLiteral("⬆️ Uploading: two.jpg")));
        QTRY_VERIFY(storage->heldCount() >= 1);
        const QString quick = QFileInfo(storage->heldPaths().first()).fileName();
        if (apart)
            QCOMPARE(quick, QStringLiteral("one.jpg"));
        const QString slow = quick == u"one.jpg" ? QStringLiteral("two.jpg") : QStringLiteral("one.jpg");
        // Many times the status polling interval.
        QTest::qWait(400);
        QCOMPARE(manager->totalUploaded(), 0);
        QVERIFY(storage->release(QStringLiteral("/form/") + quick));
        QTRY_COMPARE(manager->totalUploaded(), 1);
        QVERIFY(uploader->isUploading());
        QVERIFY(console.contains(QStringLiteral("✅ Upload completed: ") + quick));
        // The other one is still on its way, in the same run.
        QTRY_COMPARE(storage->heldPaths(), QStringList{QStringLiteral("/form/") + slow});
        QVERIFY(uploader->isUploading());
        QCOMPARE(manager->totalUploaded(), 1);
        QVERIFY(!console.contains(QStringLiteral("✅ Upload completed: ") + slow));
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(manager->totalUploaded(), 2);
        QVERIFY(console.contains(QStringLiteral("✅ Upload completed: ") + slow));
        QCOMPARE(assetCreations(QStringLiteral("one.jpg")), 1);
        QCOMPARE(assetCreations(QStringLiteral("two.jpg")), 1);
        QVERIFY(console.linesStartingWith(QStringLiteral("⚠️ Upload timeout")).isEmpty());
    }

    void folderThatGoesAwayStopsTheWatchAndTellsTheUser()
    {
        QTemporaryDir parent;
        const QString live = parent.filePath(QStringLiteral("Live"));
        QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("Live")));
        manager->selectFolder(QUrl::fromLocalFile(live));
        QVERIFY(QDir(live).removeRecursively());
        QTRY_VERIFY(!manager->isWatching());
        const auto &alert = services.alerts.currentError();
        QVERIFY(alert);
        QCOMPARE(alert->title, QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(alert->context, ErrorContext::FolderMonitoring);
        QCOMPARE(alert->message,
                 QStringLiteral("The live folder \u201CLive\u201D is no longer available. Choose it again once it is back."));
        // Streaming has ended visibly: no folder is chosen, and the gone one is named.
        QVERIFY(manager->selectedFolder().isEmpty());
        QCOMPARE(manager->goneFolderName(), QStringLiteral("Live"));
        QCOMPARE(manager->uploadState(), UploadState::idle);
        // Choosing a folder again starts over.
        QTemporaryDir again;
        manager->selectFolder(QUrl::fromLocalFile(again.path()));
        QVERIFY(manager->goneFolderName().isEmpty());
        QVERIFY(manager->isWatching());
    }

    // A file whose name is not valid text is never sent (its text form may
    // name another file): the user is told which, and what to do. Renamed in
    // the folder, it arrives as a new file and is uploaded once; the valid
    // neighbour is uploaded once.
    void unreadableNameIsToldAndUploadedOnceRenamed()
    {
        ConsoleCapture console;
        drainAlerts();
        QTemporaryDir folder;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(folder.path()); });
        const QString folderName = QFileInfo(folder.path()).fileName();
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy changed(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        const QByteArray bad = unreadablePath(folder, "-shoot.jpg");
        QVERIFY(RawNames::write(bad, QByteArray(2000, 'u')));
        const QByteArray neighbour = writeFile(folder.filePath(QStringLiteral("neighbour.jpg")), 1500);
        QTRY_COMPARE(manager->totalUploaded(), 1);
        QTRY_VERIFY(services.alerts.currentError());
        const auto &alert = services.alerts.currentError();
        QCOMPARE(alert->title, QStringLiteral("File Can't Be Read"));
        QCOMPARE(alert->context, ErrorContext::FolderMonitoring);
        QCOMPARE(alert->message,
                 QStringLiteral("A file in the live folder %1 could not be read and was not uploaded: its name contains "
                                "characters that are not valid text (shown as \uFFFD).\n\n%2\n\nRename the file "
                                "using only valid characters: the live folder then uploads it.")
                     .arg(quoted(folderName), quoted(displayed("-shoot.jpg"))));
        QVERIFY(alert->underlyingError);
        QCOMPARE(alert->underlyingError->domain, QStringLiteral("FolderMonitoring"));
        QCOMPARE(alert->underlyingError->code, -4);
        QCOMPARE(console.lines().filter(displayed("-shoot.jpg")),
                 QStringList{QStringLiteral("  ↳ Skipped: name is not valid text: ") + displayed("-shoot.jpg")});
        QCOMPARE(storage->form(QStringLiteral("neighbour.jpg")).fileBytes, neighbour);
        QCOMPARE(allAssetCreations(), 1);
        QCOMPARE(changed.size(), 1);
        services.alerts.clearCurrentError();

        // Renamed as the alert says: a new file, uploaded once, and no new box.
        const QString renamed = folder.filePath(QStringLiteral("shoot.jpg"));
        QCOMPARE(::rename(bad.constData(), QFile::encodeName(renamed).constData()), 0);
        QTRY_COMPARE(manager->totalUploaded(), 2);
        QTest::qWait(300);
        QCOMPARE(storage->form(QStringLiteral("shoot.jpg")).fileBytes, QByteArray(2000, 'u'));
        QCOMPARE(assetCreations(QStringLiteral("shoot.jpg")), 1);
        QCOMPARE(assetCreations(QStringLiteral("neighbour.jpg")), 1);
        QCOMPARE(allAssetCreations(), 2);
        QVERIFY(!services.alerts.currentError());

        // Answered: the next such file has a box of its own.
        QVERIFY(RawNames::write(unreadablePath(folder, "-late.jpg"), "late"));
        QTRY_VERIFY(services.alerts.currentError());
        QVERIFY(services.alerts.currentError()->message.contains(quoted(displayed("-late.jpg"))));
        QVERIFY(!services.alerts.currentError()->message.contains(displayed("-shoot.jpg")));
        drainAlerts();
    }

    // Fifty such files copied in at once make one box, which names the first
    // few and counts the rest, not fifty boxes; the alert names them as they
    // arrive, so it may be updated on the way, never raised again.
    void manyUnreadableNamesMakeOneBox()
    {
        drainAlerts();
        QTemporaryDir folder;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(folder.path()); });
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        QSignalSpy changed(&services.alerts, &ErrorAlertManager::currentErrorChanged);
        constexpr int kFiles = 50;
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(RawNames::write(unreadablePath(folder, QByteArray::number(i) + ".jpg"), "x"));
        QTRY_VERIFY(services.alerts.currentError()
                    && services.alerts.currentError()->message.startsWith(QStringLiteral("50 files")));
        QTest::qWait(300);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(services.alerts.waitingCount(), 0);
        const auto &alert = services.alerts.currentError();
        QCOMPARE(alert->title, QStringLiteral("Files Can't Be Read"));
        const QStringList parts = alert->message.split(QStringLiteral("\n\n"));
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts.at(0), QStringLiteral("50 files in the live folder %1 could not be read and were not "
                                             "uploaded: their names contain characters that are not valid text "
                                             "(shown as \uFFFD).")
                                  .arg(quoted(QFileInfo(folder.path()).fileName())));
        const QStringList named = parts.at(1).split(QLatin1Char('\n'));
        QCOMPARE(named.size(), FolderMonitoringManager::kNamedUnreadableFiles + 1);
        QSet<QString> distinct;
        for (qsizetype i = 0; i < named.size() - 1; ++i) {
            QVERIFY2(named.at(i).startsWith(quoted(QStringLiteral("\uFFFD")).chopped(1)), qPrintable(named.at(i)));
            distinct.insert(named.at(i));
        }
        QCOMPARE(distinct.size(), FolderMonitoringManager::kNamedUnreadableFiles);
        QCOMPARE(named.last(), QStringLiteral("and %1 more").arg(kFiles - FolderMonitoringManager::kNamedUnreadableFiles));
        QCOMPARE(parts.at(2), QStringLiteral("Rename the files using only valid characters: the live folder then "
                                             "uploads them."));
        QCOMPARE(allAssetCreations(), 0);
        drainAlerts();
    }

    // A name that is not valid text beside a file the storage keeps refusing:
    // the user meets both causes, each with its own words and files.
    void unreadableNameBesideAFailingFileTellsBoth()
    {
        ConsoleCapture console;
        drainAlerts();
        QTemporaryDir folder;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(folder.path()); });
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        storage->alwaysAnswer(QStringLiteral("/form/refused.jpg"), 500);
        writeFile(folder.filePath(QStringLiteral("refused.jpg")), 1000);
        QVERIFY(RawNames::write(unreadablePath(folder, "-beside.jpg"), "beside"));
        const QByteArray good = writeFile(folder.filePath(QStringLiteral("good.jpg")), 1200);
        QTRY_COMPARE(givenUp(console).size(), 1);
        QTRY_COMPARE(manager->totalUploaded(), 1);
        QCOMPARE(storage->form(QStringLiteral("good.jpg")).fileBytes, good);
        const QStringList met = answerAll();
        QCOMPARE(met.size(), 2);
        QVERIFY(met.contains(QStringLiteral("Folder Monitoring Error: Failed to upload refused.jpg from live folder "
                                            "after 3 attempts. The file will be skipped.")));
        const auto unreadable = std::find_if(met.cbegin(), met.cend(), [](const QString &text) {
            return text.startsWith(QStringLiteral("File Can't Be Read: "));
        });
        QVERIFY(unreadable != met.cend());
        QVERIFY(unreadable->contains(quoted(displayed("-beside.jpg"))));
        QCOMPARE(assetCreations(QStringLiteral("refused.jpg")), 3);
        QCOMPARE(assetCreations(QStringLiteral("good.jpg")), 1);
        QCOMPARE(allAssetCreations(), 4);
    }

    // Names with no spaces to wrap at would run off the box: each shown name,
    // and the folder's, loses its middle and keeps its start and its end (the
    // extension, the numbers that tell the files apart).
    void longNamesAreCutInTheirMiddle()
    {
        drainAlerts();
        QTemporaryDir parent;
        const QString folderName = QStringLiteral("Shoot") + QString(200, u'f') + QStringLiteral("-day2");
        QVERIFY(QDir(parent.path()).mkdir(folderName));
        const QString live = parent.filePath(folderName);
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(live); });
        manager->selectFolder(QUrl::fromLocalFile(live));
        QVERIFY(RawNames::write(QFile::encodeName(live) + "/L" + QByteArray(200, 'x') + "\xff-0042.jpg", "l"));
        QTRY_VERIFY(services.alerts.currentError());
        const int shown = int(FolderMonitoringManager::kShownNameLength);
        QCOMPARE(shown, 60);
        const QString name = QStringLiteral("L") + QString(29, u'x') + QStringLiteral("…") + QString(19, u'x')
            + QStringLiteral("\uFFFD-0042.jpg");
        const QString folder = QStringLiteral("Shoot") + QString(25, u'f') + QStringLiteral("…") + QString(24, u'f')
            + QStringLiteral("-day2");
        QCOMPARE(services.alerts.currentError()->message,
                 QStringLiteral("A file in the live folder %1 could not be read and was not uploaded: its name contains "
                                "characters that are not valid text (shown as \uFFFD).\n\n%2\n\nRename the file "
                                "using only valid characters: the live folder then uploads it.")
                     .arg(quoted(folder), quoted(name)));
        drainAlerts();
    }

    // A valid name that starts with a byte-order mark (U+FEFF, invisible) is
    // an ordinary file: uploaded once with its own bytes, as is the neighbour
    // named as it reads without the mark; nothing is told of either.
    void aNameStartingWithAByteOrderMarkIsUploadedAsItself()
    {
        drainAlerts();
        QTemporaryDir folder;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(folder.path()); });
        // Qt's JSON reader drops a byte-order mark that starts a string: the
        // fake names the marked file's storage form from the request's bytes.
        const QByteArray markedName("\xef\xbb\xbfIMG_0001.jpg");
        api->route("POST", QStringLiteral("/api/v1/assets"), [this, markedName](const RecordedRequest &request) {
            RecordedRequest named = request;
            if (request.body.contains(markedName))
                named.body = QJsonDocument(QJsonObject{{QStringLiteral("asset_name"), QStringLiteral("marked")}}).toJson();
            return assetGoingToStorage(*storage, named);
        });
        const auto restoreRoute = qScopeGuard([this] { routeAssets(); });
        const auto markedCreations = [this, markedName] {
            int count = 0;
            for (const RecordedRequest &request : api->requests("POST", QStringLiteral("/api/v1/assets")))
                count += request.body.contains(markedName) ? 1 : 0;
            return count;
        };
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        const QByteArray markedBytes(1800, 'b');
        QVERIFY(RawNames::write(QFile::encodeName(folder.path()) + '/' + markedName, markedBytes));
        const QByteArray plain = writeFile(folder.filePath(QStringLiteral("IMG_0001.jpg")), 1300);
        QTRY_COMPARE(manager->totalUploaded(), 2);
        QCOMPARE(storage->form(QStringLiteral("marked")).fileBytes, markedBytes);
        QCOMPARE(storage->form(QStringLiteral("IMG_0001.jpg")).fileBytes, plain);
        // A third file after them: once it is in, neither of the two came again.
        writeFile(folder.filePath(QStringLiteral("later.jpg")), 900);
        QTRY_COMPARE(manager->totalUploaded(), 3);
        QCOMPARE(markedCreations(), 1);
        QCOMPARE(assetCreations(QStringLiteral("later.jpg")), 1);
        QCOMPARE(allAssetCreations(), 3);
        QVERIFY(!services.alerts.currentError());
    }

    // A file written in many pieces brings a notification with each: its name
    // is logged and put on the console once, and the box that later names
    // join is logged in full once, then only as updated.
    void unreadableNameIsLoggedOnceHoweverOftenSeen()
    {
        ConsoleCapture console;
        LogCapture log(QByteArray{});
        drainAlerts();
        QTemporaryDir folder;
        const auto removeLeft = qScopeGuard([&] { RawNames::removeUnreadable(folder.path()); });
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        const QByteArray bad = unreadablePath(folder, "-download.jpg");
        constexpr int kPieces = 300;
        for (int i = 0; i < kPieces; ++i)
            QVERIFY(RawNames::write(bad, QByteArray(4096, 'd'), O_APPEND));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(::chmod(bad.constData(), i % 2 ? 0644 : 0600), 0);
        // Notifications are delivered in order: once this file is in, all of
        // the pieces' have been handled.
        writeFile(folder.filePath(QStringLiteral("after.jpg")), 700);
        QTRY_COMPARE(manager->totalUploaded(), 1);
        QTRY_VERIFY(services.alerts.currentError());
        const QString shown = QStringLiteral("-download.jpg");
        QCOMPARE(log.texts().filter(shown).size(), 2); // the monitor's line, the alert's
        QCOMPARE(console.lines().filter(shown).size(), 1);

        // Two more join the box on show, one after the other.
        QVERIFY(RawNames::write(unreadablePath(folder, "-second.jpg"), "s"));
        QTRY_VERIFY(services.alerts.currentError()->message.startsWith(QStringLiteral("2 files")));
        QVERIFY(RawNames::write(unreadablePath(folder, "-third.jpg"), "t"));
        QTRY_VERIFY(services.alerts.currentError()->message.startsWith(QStringLiteral("3 files")));
        QStringList alertLines;
        for (const LogCapture::Line &line : log.lines()) {
            if (line.text.contains(QStringLiteral("Can't Be Read")))
                alertLines.append(line.text);
        }
        QCOMPARE(alertLines.size(), 3);
        QVERIFY(alertLines.at(0).startsWith(QStringLiteral("❌ File Can't Be Read: A file in the live folder")));
        QVERIFY(alertLines.at(0).contains(shown));
        QCOMPARE(alertLines.at(1), QStringLiteral("↻ Files Can't Be Read: updated"));
        QCOMPARE(alertLines.at(2), QStringLiteral("↻ Files Can't Be Read: updated"));
        QCOMPARE(log.texts().filter(shown).size(), 2);
        QCOMPARE(allAssetCreations(), 1);
        drainAlerts();
    }

    // The one run with the real timings: about 0.75 s of readiness checks, 2 s of
    // stability check, then the upload and its polls.
    void realTimings()
    {
        makeManager(FolderMonitoringManager::Timings{});
        QTemporaryDir folder;
        manager->selectFolder(QUrl::fromLocalFile(folder.path()));
        const QByteArray bytes = writeFile(folder.filePath(QStringLiteral("real.jpg")), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(manager->totalUploaded(), 1, kLongWaitMs);
        QCOMPARE(storage->form(QStringLiteral("real.jpg")).fileBytes, bytes);
    }
};

BRISVEL_TEST_MAIN(TestFolderMonitoringManager)
#include "tst_folder_monitoring_manager.moc"
