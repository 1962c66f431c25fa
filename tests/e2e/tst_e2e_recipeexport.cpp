#include "ConsoleCapture.h"
#include "EndToEndApp.h"
#include "FakeScriptTool.h"
#include "TestMain.h"
#include "scripttool/ExportedImage.h"

#include "app/Application.h"
#include "captureone/CaptureOneScriptBridge.h"
#include "captureone/CaptureOneUploadManager.h"
#include "screens/CaptureOneExportingStatus.h"
#include "screens/CaptureOneRow.h"
#include "screens/CaptureOneStatusView.h"
#include "screens/GalleryView.h"
#include "root/AppServices.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {
// Generous: the export is watched on the program's own timings.
constexpr int kTimeoutMs = 120'000;
constexpr int kImageBytes = 300'000;

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}
} // namespace

// (Not named after Capture One: the program finds Capture One by its
// executable's name, and would take this test for it.)
//
// A photographer with Capture One open opens a gallery, lets the program
// control Capture One and exports the three selected variants from the
// gallery's Capture One panel: each exported image reaches the gallery byte
// for byte and the export folder is left empty.
class TestEndToEndCaptureOne : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void exportsTheSelectionIntoTheGallery()
    {
        // Capture One runs with a catalog open and three variants selected;
        // its export writes one JPEG per variant, one after the other, each
        // in two halves.
        FakeScriptTool tool;
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"));
        tool.select({QStringLiteral("/photos/Ceremony.CR3"), QStringLiteral("/photos/Rings.CR3"),
                     QStringLiteral("/photos/First Dance.CR3")});
        tool.set(QStringLiteral("export"), QJsonObject{{QStringLiteral("bytes"), kImageBytes},
                                                       {QStringLiteral("intervalMs"), 300},
                                                       {QStringLiteral("chunkDelayMs"), 200}});
        FakeRunningApplication captureOne(QStringLiteral("com.captureone.captureone16"),
                                          QStringLiteral("Capture One 23"));
        QVERIFY(captureOne.isRunning());

        EndToEndApp app(QStringLiteral("recipeexport"));
        StandInService &service = app.service();
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));
        QVERIFY(app.chooseGallery(StandInService::kWeddingsGalleryId));
        GalleryView *gallery = app.galleryScreen();
        QVERIFY(gallery);
        CaptureOneStatusView *panel = gallery->captureOnePanel();
        QVERIFY(panel);

        // Capture One is found running; this account never let the program
        // control it, so the panel asks first.
        QTRY_VERIFY_WITH_TIMEOUT(panel->row()->isVisible() && panel->permissionButton()->isVisible(), kTimeoutMs);
        QCOMPARE(panel->permissionButton()->text(), QStringLiteral("Allow Access"));
        QCOMPARE(panel->row()->statusLabel()->text(), QStringLiteral("Not allowed to control Capture One yet"));
        QVERIFY(app.screenshot(QStringLiteral("capture-one-found")));
        QTest::mouseClick(panel->permissionButton(), Qt::LeftButton);

        // The probe reaches Capture One: its document and selection show, and
        // the Upload menu is offered.
        QToolButton *upload = panel->uploadButton();
        QTRY_VERIFY_WITH_TIMEOUT(upload->isVisible() && upload->isEnabled(), kTimeoutMs);
        QVERIFY(!panel->permissionButton()->isVisible());
        QCOMPARE(upload->text(), QStringLiteral("Upload"));
        QCOMPARE(panel->row()->titleLabel()->text(), QStringLiteral("Wedding"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->row()->statusLabel()->text(), QStringLiteral("3 variants selected"),
                                  kTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("selection")));

        ConsoleCapture console;
        CaptureOneUploadManager &job = app.application().captureOne();
        QStringList states;
        QObject recorder;
        QObject::connect(&job, &CaptureOneUploadManager::stateChanged, &recorder,
                         [&] { states.append(job.state().toString()); });
        const QString exportFolder = CaptureOneScriptBridge::exportFolder().toLocalFile();
        QCOMPARE(filesIn(exportFolder), QStringList{});

        // The button's own part (not its menu arrow) exports through the
        // program's recipe; the exporting bar shows while Capture One works.
        QTest::mouseClick(upload, Qt::LeftButton, Qt::NoModifier, QPoint(upload->width() / 4, upload->height() / 2));
        CaptureOneExportingStatus *exporting = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((exporting = gallery->captureOneExportingStatus()) && exporting->isVisible(),
                                 kTimeoutMs);
        QVERIFY(exporting->cancelButton()->isVisible());
        QVERIFY(app.screenshot(QStringLiteral("exporting")));

        // The job runs its course and ends.
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(QStringLiteral("completing")) && job.state() == ExportJobState::idle(),
                                 kTimeoutMs);
        QCOMPARE(states, (QStringList{QStringLiteral("preparing"), QStringLiteral("exporting"),
                                      QStringLiteral("uploading"), QStringLiteral("completing"),
                                      QStringLiteral("idle")}));
        QVERIFY(job.error().isNull());

        // Capture One exported the three variants into the program's export
        // folder; each image is in the gallery once, byte for byte.
        const QJsonArray exports = tool.exports();
        QCOMPARE(exports.size(), 1);
        QCOMPARE(QDir::cleanPath(exports.at(0).toObject().value(QStringLiteral("folder")).toString()),
                 QDir::cleanPath(exportFolder));
        const QJsonArray exported = exports.at(0).toObject().value(QStringLiteral("files")).toArray();
        QCOMPARE(exported.size(), 3);
        for (const QJsonValue &file : exported) {
            const QString path = file.toString();
            const QString name = QFileInfo(path).fileName();
            QCOMPARE(service.assetsCreated(StandInService::kWeddingsGalleryId, name), 1);
            QFile stored(service.uploadFolder() + QStringLiteral("/harbourlight/weddings-2024/") + name);
            QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(name));
            QVERIFY2(stored.readAll() == fakeExportedImage(path, kImageBytes), qPrintable(name));
        }
        QCOMPARE(service.storedFiles().size(), 3);

        // Nothing is left in the export folder, and the panel offers the next
        // export.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(exportFolder), QStringList{}, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!exporting->isVisible(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!app.services().uploader().isUploading(), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(upload->isVisible() && upload->isEnabled(), kTimeoutMs);
        QCOMPARE(upload->text(), QStringLiteral("Upload"));
        QVERIFY(app.screenshot(QStringLiteral("exported")));

        // The job's own look whether anything arrived, a while after the
        // export command, finds the job over and raises no "no files" alert;
        // after it nothing of the job is left waiting.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("⏭️ Skipping 'No Files Detected' alert - state: idle")),
                                 kTimeoutMs);
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndCaptureOne)
#include "tst_e2e_recipeexport.moc"
