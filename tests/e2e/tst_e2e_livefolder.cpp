#include "EndToEndApp.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "screens/GalleryView.h"
#include "screens/StreamCounterView.h"
#include "screens/LiveFolderUploadStatus.h"
#include "screens/StreamingView.h"
#include "root/AppServices.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

namespace {
// Generous: uploads on a loaded machine take their time.
constexpr int kUploadTimeoutMs = 120'000;
} // namespace

// A signed-in user opens a gallery's Stream tab and drops a folder on it: files
// copied into the folder (one written slowly, in pieces, while the others
// arrive) are each uploaded once, byte for byte, and the counter shows them.
class TestEndToEndLiveFolder : public QObject
{
    Q_OBJECT
private:
    struct Source
    {
        QString name;
        QByteArray bytes;
    };

    // The file as the stand-in kept it in the gallery's folder.
    static QByteArray stored(const StandInService &service, const QString &name)
    {
        QFile file(service.uploadFolder() + QStringLiteral("/harbourlight/weddings-2024/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void streamsEachNewFileOnce()
    {
        EndToEndApp app(QStringLiteral("livefolder"));
        StandInService &service = app.service();
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));
        QVERIFY(app.chooseGallery(StandInService::kWeddingsGalleryId));

        // The gallery's screen, its Stream tab chosen.
        GalleryView *gallery = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((gallery = app.galleryScreen()) && gallery->isVisible(), kUploadTimeoutMs);
        auto *streamTab = app.find<QPushButton>(QStringLiteral("streamTab"));
        QVERIFY(streamTab);
        QTest::mouseClick(streamTab, Qt::LeftButton);
        StreamingView *panel = gallery->streamingView();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), kUploadTimeoutMs);
        QVERIFY(!panel->showsCounter());
        QVERIFY(app.screenshot(QStringLiteral("stream-tab")));

        // A file already in the folder stays where it is: only what arrives is streamed.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        writeDatedFile(folder.filePath(QStringLiteral("before.jpg")), randomBytes(4096, 99));

        // The folder is dropped on the panel, which starts streaming it and
        // shows the counter.
        QVERIFY(EndToEndApp::drop(panel, {QUrl::fromLocalFile(folder.path())}));
        FolderMonitoringManager &live = gallery->folderMonitoringManager();
        QTRY_VERIFY_WITH_TIMEOUT(live.isWatching() && panel->showsCounter(), kUploadTimeoutMs);
        StreamCounterView *counter = panel->counter();
        QVERIFY(counter->isVisible());
        QCOMPARE(counter->count(), 0);
        QCOMPARE(counter->folderButton()->text(), QDir(folder.path()).dirName());
        QVERIFY(gallery->liveFolderStatus()->isVisible());
        QVERIFY(app.screenshot(QStringLiteral("watching")));

        const QList<Source> copied = {
            {QStringLiteral("DSC_0001.jpg"), randomBytes(180'000, 1)},
            {QStringLiteral("DSC_0002.jpg"), randomBytes(2'500'000, 2)},
            {QStringLiteral("DSC_0003.NEF"), randomBytes(7'000'000, 3)},
            {QStringLiteral("tiny.jpg"), randomBytes(1, 4)},
            {QStringLiteral("Name with spaces é.jpg"), randomBytes(64'000, 5)},
        };
        const Source slow{QStringLiteral("DSC_0100-slow.tif"), randomBytes(3'000'000, 6)};

        // The slow one is opened first and written in pieces with pauses; the
        // others are copied in meanwhile (each written elsewhere, then copied in
        // one go, as a file manager does).
        QFile slowFile(folder.filePath(slow.name));
        QVERIFY(slowFile.open(QIODevice::WriteOnly));
        QTemporaryDir outside;
        constexpr int kPieces = 12;
        const qsizetype pieceSize = slow.bytes.size() / kPieces + 1;
        for (int piece = 0; piece < kPieces; ++piece) {
            QVERIFY(slowFile.write(slow.bytes.mid(piece * pieceSize, pieceSize)) >= 0);
            QVERIFY(slowFile.flush());
            if (piece < copied.size()) {
                const Source &source = copied[piece];
                const QString staged = outside.filePath(source.name);
                writeDatedFile(staged, source.bytes);
                QVERIFY(QFile::copy(staged, folder.filePath(source.name)));
            }
            QTest::qWait(250);
        }
        slowFile.close();

        QList<Source> all = copied;
        all.append(slow);
        for (const Source &source : std::as_const(all)) {
            QTRY_VERIFY2_WITH_TIMEOUT(stored(service, source.name) == source.bytes, qPrintable(source.name),
                                      kUploadTimeoutMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), int(all.size()), kUploadTimeoutMs);
        // The counter shows them.
        QTRY_COMPARE_WITH_TIMEOUT(counter->count(), int(all.size()), kUploadTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("streamed")));

        // Once everything has settled, nothing was sent twice and nothing else was sent.
        QTRY_VERIFY_WITH_TIMEOUT(app.services().uploader().uploadState() == UploadState::idle
                                     && live.uploadState() == UploadState::idle,
                                 kUploadTimeoutMs);
        for (const Source &source : std::as_const(all))
            QCOMPARE(service.assetsCreated(StandInService::kWeddingsGalleryId, source.name), 1);
        QCOMPARE(service.assetsCreated(StandInService::kWeddingsGalleryId, QStringLiteral("before.jpg")), 0);
        QCOMPARE(service.storedFiles().size(), all.size());
        QCOMPARE(live.totalUploaded(), int(all.size()));
        // The sources stay where they are.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), all.size() + 1);

        // A file that arrives later is picked up as well, and counted on top.
        const Source late{QStringLiteral("DSC_0200.jpg"), randomBytes(90'000, 7)};
        writeDatedFile(outside.filePath(late.name), late.bytes);
        QVERIFY(QFile::copy(outside.filePath(late.name), folder.filePath(late.name)));
        QTRY_VERIFY_WITH_TIMEOUT(stored(service, late.name) == late.bytes, kUploadTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(live.totalUploaded(), int(all.size()) + 1, kUploadTimeoutMs);
        QCOMPARE(service.assetsCreated(StandInService::kWeddingsGalleryId, late.name), 1);
        QTRY_COMPARE_WITH_TIMEOUT(counter->count(), int(all.size()) + 1, kUploadTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("later-file")));
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndLiveFolder)
#include "tst_e2e_livefolder.moc"
