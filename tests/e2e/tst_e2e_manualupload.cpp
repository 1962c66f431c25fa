#include "EndToEndApp.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "app/AppDelegate.h"
#include "app/MenuBarManager.h"
#include "services/AppServices.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
// Generous: uploads on a loaded machine take their time.
constexpr int kUploadTimeoutMs = 180'000;

QList<UploadState> withoutRepeats(const QList<UploadState> &states)
{
    QList<UploadState> result;
    for (const UploadState state : states) {
        if (result.isEmpty() || result.last() != state)
            result.append(state);
    }
    return result;
}
} // namespace

// A signed-in user chooses a gallery and drops twenty photographs of mixed
// sizes on the program (one large enough to go in parts): every file arrives
// byte for byte, the upload passes through its states and the tray icon shows
// each of them.
class TestEndToEndManualUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dropTwentyFiles()
    {
        EndToEndApp app(QStringLiteral("manualupload"));
        StandInService &service = app.service();
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        QVERIFY(app.chooseWorkspace(StandInService::kOwnedWorkspaceId));
        QVERIFY(app.chooseGallery(StandInService::kPortraitsGalleryId));
        QVERIFY(app.screenshot(QStringLiteral("gallery-chosen")));

        // Mixed sizes: empty-ish, small, a few megabytes, and one over the
        // large-file threshold, which goes to the storage in parts.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QList<QUrl> dropped;
        QHash<QString, QByteArray> sources;
        for (int i = 0; i < 20; ++i) {
            qsizetype size = qsizetype(i) * 4099 + 1;
            if (i == 7)
                size = Uploader::kLargeFileThreshold + 2 * 1024 * 1024 + 123;
            else if (i % 4 == 1)
                size = qsizetype(i) * 250'000 + 17;
            const QString name = QStringLiteral("portrait-%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
            sources.insert(name, randomBytes(size, quint32(100 + i)));
            dropped.append(writeDatedFile(folder.filePath(name), sources.value(name)));
        }

        Uploader &uploader = app.services().uploader();
        MenuBarManager &tray = app.shell().menuBar();
        QList<UploadState> states{uploader.uploadState()};
        QObject::connect(&uploader, &Uploader::uploadStateChanged, &uploader,
                         [&] { states.append(uploader.uploadState()); });
        QList<StatusItemLook> looks{tray.currentLook()};
        QObject::connect(&tray, &MenuBarManager::lookChanged, &tray,
                         [&](const StatusItemLook &look) { looks.append(look); });
        QSignalSpy finished(&uploader, &Uploader::fileFinished);

        uploader.queueFiles(dropped, UploadMethod::dragAndDrop);
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::uploading, kUploadTimeoutMs);
        QCOMPARE(uploader.totalFilesInQueue(), 20);
        QVERIFY(app.screenshot(QStringLiteral("uploading")));

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 20, kUploadTimeoutMs);
        for (const QList<QVariant> &outcome : std::as_const(finished))
            QVERIFY2(outcome.at(1).toBool(), qPrintable(outcome.at(0).toUrl().fileName()));
        QVERIFY(app.screenshot(QStringLiteral("completed")));
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::idle, kUploadTimeoutMs);
        // The tray icon goes back to its resting look a moment after the end.
        QTRY_COMPARE_WITH_TIMEOUT(tray.currentLook(), MenuBarManager::lookFor(UploadState::idle), kUploadTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("idle-again")));

        // Every object the storage kept equals its source, once each.
        QCOMPARE(service.storedFiles().size(), 20);
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            QCOMPARE(service.assetsCreated(StandInService::kPortraitsGalleryId, it.key()), 1);
            QFile stored(service.uploadFolder() + QStringLiteral("/harbourlight/portraits/") + it.key());
            QVERIFY2(stored.open(QIODevice::ReadOnly), qPrintable(it.key()));
            QVERIFY2(stored.readAll() == it.value(), qPrintable(it.key()));
        }
        // The large one went in parts.
        QCOMPARE(service.api().requests("POST", QStringLiteral("/api/v1/multipart_uploads/complete")).size(), 1);

        // The upload passed through its states in order, and the icon followed.
        const QList<UploadState> expected{UploadState::idle, UploadState::uploading, UploadState::completed,
                                          UploadState::idle};
        QCOMPARE(withoutRepeats(states), expected);
        QList<StatusItemLook> distinct;
        for (const StatusItemLook &look : std::as_const(looks)) {
            if (distinct.isEmpty() || !(distinct.last() == look))
                distinct.append(look);
        }
        QList<StatusItemLook> expectedLooks;
        for (const UploadState state : expected)
            expectedLooks.append(MenuBarManager::lookFor(state));
        QCOMPARE(distinct, expectedLooks);
        QVERIFY(tray.statusItem() && !tray.statusItem()->icon().isNull());
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndManualUpload)
#include "tst_e2e_manualupload.moc"
