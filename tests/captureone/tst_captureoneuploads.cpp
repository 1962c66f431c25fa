#include "AssetRoutes.h"
#include "ConsoleCapture.h"
#include "FakeService.h"
#include "IdleSleepInhibitor.h"
#include "StandaloneServices.h"
#include "StorageFake.h"
#include "TestApiSession.h"
#include "TestConfig.h"
#include "TestMain.h"

#include "captureone/CaptureOneUploads.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/api/Endpoint.h"
#include "services/api/GalleryDetails.h"
#include "upload/UploadSession.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

using namespace std::chrono_literals;

namespace {

QUrl writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
}

} // namespace

class TestCaptureOneUploads : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession apiSession{services.environment, QStringLiteral("access-token"), QStringLiteral("tenant-1")};
private:
    FakeService *api = nullptr;
    std::unique_ptr<StorageFake> storage;
    std::unique_ptr<TestConfig> config;
    std::unique_ptr<Uploader> uploader;
    std::unique_ptr<CaptureOneUploads> uploads;
    std::unique_ptr<QTemporaryDir> dir;
    QString exportPath;

    QUrl exported(const QString &name, const QByteArray &bytes) { return writeFile(exportPath + "/" + name, bytes); }

private Q_SLOTS:
    void initTestCase()
    {
        Uploader::setRunTimings(20ms, 20ms);
        UploadSession::setRetryBaseDelay(1ms);
        api = new FakeService(this);
        config = std::make_unique<TestConfig>(api->baseUrl());
        api->route("POST", "/v1/t", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        api->route("POST", "/v1/i", [](const RecordedRequest &) { return FakeResponse::json(200, "{}"); });
        services.analytics.initialize();
    }

    void init()
    {
        api->clearRequests();
        storage = std::make_unique<StorageFake>();
        routeAssetsToStorage(*api, *storage);
        uploader = services.makeUploader(&apiSession.session());
        GalleryDetails gallery;
        gallery.id = "gallery-1";
        gallery.title = "Wedding";
        gallery.path = "wedding";
        uploader->selectGallery(gallery);
        uploads = std::make_unique<CaptureOneUploads>(*uploader);
        dir = std::make_unique<QTemporaryDir>();
        exportPath = dir->filePath("CaptureOneExports");
        QVERIFY(QDir().mkpath(exportPath));
        services.alerts.clearCurrentError();
    }

    void cleanup()
    {
        if (uploader->isUploading())
            uploader->cancelAllUploads();
        uploads.reset();
        uploader.reset();
        storage.reset();
        dir.reset();
    }

    // Each exported file goes up as a Capture One upload counted against the
    // expected total, and leaves the export folder only once it is stored.
    void exportedFilesAreRemovedOnceStored()
    {
        ConsoleCapture console;
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        storage->setHolding(true);
        const ExportFolder folder(exportPath);
        QList<QUrl> files;
        for (int i = 1; i <= 3; ++i) {
            const QUrl url = exported(QStringLiteral("IMG_%1.jpg").arg(i), QByteArray(2000 + i, char('a' + i)));
            files.append(url);
            QCOMPARE(uploads->queue({url}, 7, 3, folder), QList<QUrl>{url});
        }
        QVERIFY(uploader->uploadMethod() == UploadMethod::captureOne);
        QVERIFY(uploader->uploadSource() == UploadSource::local);
        QVERIFY(uploader->isKnownTotalMode());
        QCOMPARE(uploader->expectedTotalFiles().value_or(0), qint64(3));
        QCOMPARE(uploads->pendingCount(7), 3);
        for (const QUrl &url : files)
            QVERIFY(uploads->isPending(url.toLocalFile()));

        // Held by the storage: nothing is stored, so nothing is removed.
        QTRY_COMPARE(storage->heldCount(), 3);
        QTest::qWait(50);
        for (const QUrl &url : files)
            QVERIFY(QFile::exists(url.toLocalFile()));

        QVERIFY(storage->release("/form/IMG_1.jpg"));
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(0).toUrl(), files[0]);
        QVERIFY(!QFile::exists(files[0].toLocalFile()));
        QVERIFY(QFile::exists(files[1].toLocalFile()));
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(settled.size(), 3);
        QCOMPARE(QDir(exportPath).entryList(QDir::Files), QStringList{});
        for (int i = 1; i <= 3; ++i) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(i);
            QCOMPARE(storage->form(name).fileBytes, QByteArray(2000 + i, char('a' + i)));
            QVERIFY(console.contains("🗑️ Deleted: " + name));
        }
        for (const QList<QVariant> &args : std::as_const(settled)) {
            QCOMPARE(args.at(1).toBool(), true);
            QCOMPARE(args.at(2).toULongLong(), quint64(7));
        }
        QCOMPARE(uploads->pendingCount(7), 0);
        QCOMPARE(uploads->failedCount(7), 0);
        // The run waits for more files until known-total mode is switched off.
        QVERIFY(uploader->isUploading());
        uploader->setIsKnownTotalMode(false);
        QTRY_VERIFY(!uploader->isUploading());
    }

    void aFileNotStoredStaysInTheFolder()
    {
        ConsoleCapture console;
        const QString storePath = dir->filePath("preferences.json");
        auto store = std::make_unique<UserDefaults>(storePath);
        uploads = std::make_unique<CaptureOneUploads>(*uploader, store.get());
        storage->alwaysAnswer("/form/refused.jpg", 403);
        const ExportFolder folder(exportPath);
        const QUrl good = exported("good.jpg", "good bytes");
        const QUrl refused = exported("refused.jpg", "refused bytes");
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        uploads->queue({good, refused}, 1, std::nullopt, folder);
        QTRY_COMPARE(settled.size(), 2);
        QVERIFY(!QFile::exists(good.toLocalFile()));
        QVERIFY(QFile::exists(refused.toLocalFile()));
        QCOMPARE(uploads->failedCount(1), 1);
        QVERIFY(console.contains("⚠️ Not uploaded, kept in the export folder: refused.jpg"));
        QVERIFY(!console.contains("🗑️ Deleted: refused.jpg"));
        QVERIFY(uploads->isKeptAfterFailure(refused.toLocalFile()));
        QVERIFY(!uploads->isKeptAfterFailure(good.toLocalFile()));

        // The program starts again: the file is still known as kept, and the
        // next export's cleaning keeps it, as the job's own cleaning does.
        uploads.reset();
        QVERIFY(store->flush());
        store = std::make_unique<UserDefaults>(storePath);
        uploads = std::make_unique<CaptureOneUploads>(*uploader, store.get());
        QVERIFY(uploads->isKeptAfterFailure(refused.toLocalFile()));
        const QUrl leftOver = exported("left-over.jpg", "old");
        folder.cleanOldExports([this](const QString &path) {
            return uploads->isPending(path) || uploads->isKeptAfterFailure(path);
        });
        QVERIFY(QFile::exists(refused.toLocalFile()));
        QVERIFY(!QFile::exists(leftOver.toLocalFile()));

        // A new export of it that is stored removes it and forgets it, also
        // for the next start.
        QSignalSpy settledAgain(uploads.get(), &CaptureOneUploads::fileSettled);
        storage->alwaysAnswer("/form/refused.jpg", 204);
        uploads->queue({refused}, 2, std::nullopt, folder);
        QTRY_COMPARE(settledAgain.size(), 1);
        QVERIFY(!QFile::exists(refused.toLocalFile()));
        QVERIFY(!uploads->isKeptAfterFailure(refused.toLocalFile()));
        QVERIFY(!store->contains(CaptureOneUploads::kKeptKey));
    }

    // A remembered file the user removed by hand is forgotten; what the
    // preferences hold that is no file is never taken for one.
    void rememberedFilesThatAreGoneAreForgotten()
    {
        const QString storePath = dir->filePath("preferences.json");
        UserDefaults store(storePath);
        const QUrl kept = exported("kept.jpg", "kept");
        store.setValue(CaptureOneUploads::kKeptKey,
                       QJsonArray{kept.toLocalFile(), exportPath + "/removed.jpg", exportPath, 42, QString(5000, 'x')});
        CaptureOneUploads remembered(*uploader, &store);
        QVERIFY(remembered.isKeptAfterFailure(kept.toLocalFile()));
        QVERIFY(!remembered.isKeptAfterFailure(exportPath + "/removed.jpg"));
        QVERIFY(!remembered.isKeptAfterFailure(exportPath));
        QCOMPARE(store.value(CaptureOneUploads::kKeptKey).toArray(), QJsonArray{kept.toLocalFile()});
    }

    void aCancelledUploadKeepsItsFile()
    {
        storage->setHolding(true);
        // A post whose body went out waits for the storage's answer after the
        // cancel: the storage refuses it.
        storage->failNext("/form/in-flight.jpg", 503);
        const ExportFolder folder(exportPath);
        const QUrl inFlight = exported("in-flight.jpg", QByteArray(5000, 'f'));
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        uploads->queue({inFlight}, 2, 5, folder);
        QTRY_COMPARE(storage->heldCount(), 1);
        uploader->cancelAllUploads();
        QVERIFY(storage->release("/form/in-flight.jpg"));
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(1).toBool(), false);
        QVERIFY(QFile::exists(inFlight.toLocalFile()));
        QCOMPARE(uploads->failedCount(2), 1);
        storage->setHolding(false);
        storage->releaseAll();
    }

    // The same name exported again by a later job while the first upload of it
    // is still ending: each queueing gets its own outcome, and the new file is
    // not removed for the old upload's sake.
    void aLaterExportOfTheSameNameWaitsForItsOwnUpload()
    {
        storage->setHolding(true);
        // The cancelled post waits for the storage's answer: a refusal.
        storage->failNext("/form/IMG_9.jpg", 503);
        const ExportFolder folder(exportPath);
        const QUrl url = exported("IMG_9.jpg", QByteArray(3000, '1'));
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        uploads->queue({url}, 1, 1, folder);
        QTRY_COMPARE(storage->heldCount(), 1);
        uploader->cancelAllUploads();
        // Queued again before the cancelled upload has ended.
        QCOMPARE(settled.size(), 0);
        exported("IMG_9.jpg", QByteArray(3000, '2'));
        QCOMPARE(uploads->queue({url}, 2, 1, folder), QList<QUrl>{url});
        QCOMPARE(uploads->pendingCount(1), 1);
        QCOMPARE(uploads->pendingCount(2), 1);
        storage->releaseOldest();
        QTRY_COMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(1).toBool(), false);
        QCOMPARE(settled.at(0).at(2).toULongLong(), quint64(1));
        QVERIFY(QFile::exists(url.toLocalFile()));
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(settled.size(), 2);
        QCOMPARE(settled.at(1).at(2).toULongLong(), quint64(2));
        QCOMPARE(settled.at(1).at(1).toBool(), true);
        QCOMPARE(storage->form("IMG_9.jpg").fileBytes, QByteArray(3000, '2'));
        QVERIFY(!QFile::exists(url.toLocalFile()));
        uploader->setIsKnownTotalMode(false);
    }

    // Originals go up as they are and are never removed; a file the uploader
    // already has is left to its own upload.
    void originalsAreNeverRemoved()
    {
        const QUrl first = writeFile(dir->filePath("A.cr2"), "raw one");
        const QUrl second = writeFile(dir->filePath("B.cr2"), "raw two");
        storage->setHolding(true);
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        QCOMPARE(uploads->queue({first}, 3, std::nullopt, std::nullopt), QList<QUrl>{first});
        QCOMPARE(uploads->queue({first, second}, 4, std::nullopt, std::nullopt), QList<QUrl>{second});
        QCOMPARE(uploads->pendingCount(3), 1);
        QCOMPARE(uploads->pendingCount(4), 1);
        storage->setHolding(false);
        storage->releaseAll();
        QTRY_COMPARE(settled.size(), 2);
        QVERIFY(QFile::exists(first.toLocalFile()));
        QVERIFY(QFile::exists(second.toLocalFile()));
        QCOMPARE(storage->form("A.cr2").fileBytes, QByteArray("raw one"));
        QCOMPARE(assetCreations(*api, "A.cr2"), 1);
    }

    // While the uploader refuses files (a cancel under way), each refused file
    // is settled at once and stays.
    void filesRefusedWhileCancellingAreSettledAtOnce()
    {
        storage->setHolding(true);
        // The cancelled post waits for the storage's answer: a refusal.
        storage->failNext("/form/first.jpg", 503);
        const ExportFolder folder(exportPath);
        uploads->queue({exported("first.jpg", "1")}, 5, 2, folder);
        QTRY_COMPARE(storage->heldCount(), 1);
        uploader->setIsCancelling(true);
        QSignalSpy settled(uploads.get(), &CaptureOneUploads::fileSettled);
        const QUrl late = exported("late.jpg", "2");
        uploads->queue({late}, 5, 2, folder);
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.at(0).at(0).toUrl(), late);
        QCOMPARE(settled.at(0).at(1).toBool(), false);
        QVERIFY(QFile::exists(late.toLocalFile()));
        uploader->cancelAllUploads();
        storage->setHolding(false);
        storage->releaseAll();
        // The upload in flight ends too, not stored.
        QTRY_COMPARE(settled.size(), 2);
        QCOMPARE(settled.at(1).at(1).toBool(), false);
        QCOMPARE(uploads->pendingCount(5), 0);
    }
};

BRISVEL_TEST_MAIN(TestCaptureOneUploads)
#include "tst_captureoneuploads.moc"
