/*
 * Qt Test suite for MenuBarManager, which turns upload states into a status item look made of an
 * asset name, a fallback symbol and a description, and shows it on a QSystemTrayIcon. Static
 * helpers map each state to its look and render the look's icon, using the symbol when the asset
 * is missing. Instance tests check that updates before setupStatusItem are ignored, that a hidden
 * item still follows state and tooltip, and that the completed look returns to idle after the
 * delay given to the constructor unless another update replaces it. The last tests drive a real
 * Uploader through observe, where a run with no chosen gallery fails every file, and check when
 * that run is shown as failed.
 */
#include "IdleSleepInhibitor.h"
#include "StandaloneServices.h"
#include "TestApiSession.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/MenuBarManager.h"
#include "screens/Artwork.h"
#include "services/api/EnvironmentManager.h"
#include "upload/Uploader.h"

#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// Renders at 22x22 and converts to ARGB32, so icons from different sources compare pixel by pixel
// in the same size and format.
QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Reads the look carried by each recorded lookChanged emission and returns their asset names in
// emission order.
QStringList assetsOf(const QSignalSpy &spy)
{
    QStringList names;
    for (const QList<QVariant> &call : spy)
        names.append(call.first().value<StatusItemLook>().assetName);
    return names;
}

} // namespace

class TestMenuBarManager : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    // The API session the uploads go out with.
    TestApiSession api{services.environment};
private Q_SLOTS:
    void eachStateHasItsLook_data()
    {
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("description");
        QTest::newRow("idle") << UploadState::idle << "MenuBarIcon" << "photo.on.rectangle" << "Brisvel";
        QTest::newRow("uploading") << UploadState::uploading << "MenuBarIcon-Uploading" << "arrow.up.circle"
                                   << "Uploading";
        QTest::newRow("completed") << UploadState::completed << "MenuBarIcon-Success" << "checkmark.circle.fill"
                                   << "Upload Complete";
        QTest::newRow("failed") << UploadState::failed << "MenuBarIcon-Failed" << "xmark.circle.fill"
                                << "Upload Failed";
    }

    void eachStateHasItsLook()
    {
        QFETCH(UploadState, state);
        QFETCH(QString, asset);
        QFETCH(QString, symbol);
        QFETCH(QString, description);
        // lookFor is static and the look is compared as a whole: asset, symbol and description
        // must all match the row.
        const StatusItemLook look = MenuBarManager::lookFor(state);
        QCOMPARE(look, (StatusItemLook{asset, symbol, description}));

        // Our artwork exists for every look, and so does the symbol it falls back to.
        QVERIFY(Artwork::hasAsset(asset));
        QVERIFY(Artwork::hasSymbol(symbol));
        // With the asset present, imageFor must produce exactly the asset's own icon.
        const QImage picture = imageOf(MenuBarManager::imageFor(look));
        QVERIFY(!picture.isNull());
        QCOMPARE(picture, imageOf(Artwork::assetIcon(asset)));

        // Without the picture, the symbol stands in.
        const StatusItemLook withoutPicture{QStringLiteral("NoSuchPicture"), symbol, description};
        const QImage fallback = imageOf(MenuBarManager::imageFor(withoutPicture));
        QVERIFY(!fallback.isNull());
        QVERIFY(fallback != picture);
        QCOMPARE(fallback, imageOf(Artwork::symbolIcon(symbol, QGuiApplication::palette().color(QPalette::WindowText))));
    }

    // For every state and each of a white, a black and a dark grey panel, the icon is drawn over
    // the panel and each pixel is scored by the sum of its red, green and blue differences from
    // the panel. A pixel counts when that sum is above 120, and more than a third must count: of
    // 22x22 = 484 pixels that is at least 162. Pure red on white, for example, scores 0 + 255 +
    // 255 = 510.
    void looksAreTellApartOnLightAndDarkPanels()
    {
        // Each picture keeps a solid, coloured body and a dark rim, so it shows on
        // a white and on a black panel; the four differ from each other.
        QList<QImage> pictures;
        for (const UploadState state : {UploadState::idle, UploadState::uploading, UploadState::completed, UploadState::failed}) {
            const QImage picture = imageOf(MenuBarManager::imageFor(MenuBarManager::lookFor(state)));
            for (const QColor panel : {QColor(Qt::white), QColor(Qt::black), QColor(0x30, 0x30, 0x30)}) {
                QImage onPanel(picture.size(), QImage::Format_ARGB32);
                onPanel.fill(panel);
                // The painter is a temporary, so it is destroyed and finishes painting before the
                // pixels are read below.
                QPainter(&onPanel).drawImage(0, 0, picture);
                int differing = 0;
                for (int y = 0; y < onPanel.height(); ++y)
                    for (int x = 0; x < onPanel.width(); ++x)
                    {
                        const QColor shown(onPanel.pixel(x, y));
                        const int distance = qAbs(shown.red() - panel.red()) + qAbs(shown.green() - panel.green())
                            + qAbs(shown.blue() - panel.blue());
                        differing += distance > 120 ? 1 : 0;
                    }
                QVERIFY2(differing > onPanel.width() * onPanel.height() / 3, qPrintable(panel.name()));
            }
            // Each state's picture must differ from all the pictures checked before it.
            QVERIFY(!pictures.contains(picture));
            pictures.append(picture);
        }
    }

    void setupShowsIdleAndAClickRunsTheAction()
    {
        MenuBarManager manager;
        QVERIFY(!manager.statusItem());
        // Before setupStatusItem there is no item, and the update is dropped: the current look
        // stays idle.
        manager.updateIcon(UploadState::uploading); // nothing to update yet
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::idle));

        int clicks = 0;
        manager.setupStatusItem([&clicks] { ++clicks; });
        QSystemTrayIcon *item = manager.statusItem();
        QVERIFY(item);
        QVERIFY(item->isVisible());
        // No context menu is attached; a click goes only to the action passed to setupStatusItem.
        QVERIFY(!item->contextMenu());
        QCOMPARE(item->toolTip(), QStringLiteral("Brisvel"));
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::idle));

        Q_EMIT item->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(clicks, 1);
        // A context click (usually the right button) must not run the action.
        Q_EMIT item->activated(QSystemTrayIcon::Context);
        QCOMPARE(clicks, 1);

        manager.setVisible(false);
        QVERIFY(!item->isVisible());
        QVERIFY(!manager.isShown());
        manager.setVisible(true);
        // Shown only where the desktop has a status area (none offscreen).
        QCOMPARE(manager.isShown(), QSystemTrayIcon::isSystemTrayAvailable());

        // A hidden item still follows the state.
        manager.setVisible(false);
        manager.updateIcon(UploadState::uploading);
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::uploading));
    }

    void tooltipSaysWhatEachStateMeans_data()
    {
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("idle") << UploadState::idle << "Brisvel";
        QTest::newRow("uploading") << UploadState::uploading << "Uploading";
        QTest::newRow("completed") << UploadState::completed << "Upload Complete";
        QTest::newRow("failed") << UploadState::failed << "Upload Failed";
    }

    void tooltipSaysWhatEachStateMeans()
    {
        QFETCH(UploadState, state);
        QFETCH(QString, tooltip);
        // 30ms is the delay before a completed look falls back to idle, kept short for the wait at
        // the end.
        MenuBarManager manager(30ms);
        manager.setupStatusItem({});
        // From another state, so the text really changes with the update.
        manager.updateIcon(state == UploadState::failed ? UploadState::uploading : UploadState::failed);
        manager.updateIcon(state);
        QCOMPARE(manager.statusItem()->toolTip(), tooltip);
        // A hidden item keeps its text current for when it is shown again.
        manager.setVisible(false);
        manager.updateIcon(UploadState::uploading);
        // Hidden, the item still takes the new tooltip at once.
        QCOMPARE(manager.statusItem()->toolTip(), QStringLiteral("Uploading"));
        manager.updateIcon(state);
        manager.setVisible(true);
        // Shown again, it carries the tooltip of the last update made while hidden.
        QCOMPARE(manager.statusItem()->toolTip(), tooltip);
        if (state == UploadState::completed) {
            // The return to the idle look brings its text back too.
            QTRY_COMPARE_WITH_TIMEOUT(manager.statusItem()->toolTip(), QStringLiteral("Brisvel"), kWaitMs);
        }
    }

    void completedReturnsToIdleAfterTheDelay()
    {
        MenuBarManager manager(30ms);
        manager.setupStatusItem({});
        QSignalSpy looks(&manager, &MenuBarManager::lookChanged);
        manager.updateIcon(UploadState::completed);
        // The completed look is shown at once, and a return to idle is scheduled.
        QVERIFY(manager.isIconResetPending());
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::completed));
        QTRY_COMPARE_WITH_TIMEOUT(manager.currentLook(), MenuBarManager::lookFor(UploadState::idle), kWaitMs);
        QVERIFY(!manager.isIconResetPending());
        // Exactly two emissions: the completed look, then idle when the delay runs out.
        QCOMPARE(assetsOf(looks), (QStringList{"MenuBarIcon-Success", "MenuBarIcon"}));
    }

    void anotherUpdateReplacesThePendingReturn_data()
    {
        QTest::addColumn<UploadState>("next");
        QTest::addColumn<bool>("pending");
        QTest::newRow("uploading") << UploadState::uploading << false;
        QTest::newRow("failed") << UploadState::failed << false;
        QTest::newRow("idle") << UploadState::idle << false;
        // Only completed keeps a return pending, with its count started over; every other state
        // cancels it.
        QTest::newRow("completed again starts a new count") << UploadState::completed << true;
    }

    void anotherUpdateReplacesThePendingReturn()
    {
        QFETCH(UploadState, next);
        QFETCH(bool, pending);
        // A 100ms delay; the 300ms wait below is three times that, so a surviving return would
        // have fired.
        MenuBarManager manager(100ms);
        manager.setupStatusItem({});
        manager.updateIcon(UploadState::completed);
        QVERIFY(manager.isIconResetPending());
        manager.updateIcon(next);
        QCOMPARE(manager.isIconResetPending(), pending);
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(next));
        if (!pending) {
            // The replaced return never fires.
            QTest::qWait(300);
            QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(next));
        }
    }

    void followsARealUploadRun()
    {
        // A run without a chosen gallery fails its file at once: uploading,
        // then completed with nothing arrived. The uploader holds "completed"
        // as long as the test needs.
        Uploader::setRunTimings(std::chrono::hours(1), 50ms);
        // Puts the run timings back when the test ends, even on failure, so later tests run with
        // 2000ms and 500ms.
        auto restore = qScopeGuard([] { Uploader::setRunTimings(2000ms, 500ms); });
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("photo.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        file.close();
        const QUrl photo = QUrl::fromLocalFile(file.fileName());

        // The uploader uses the test's API session and belongs to this test alone.
        const std::unique_ptr<Uploader> ownUploader = services.makeUploader(&api.session());
        Uploader &uploader = *ownUploader;
        MenuBarManager manager(50ms);
        manager.setupStatusItem({});
        // From here the manager updates its look on the uploader's published state.
        manager.observe(uploader);
        QSignalSpy looks(&manager, &MenuBarManager::lookChanged);
        uploader.queueFiles({photo}, UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        // The uploader calls the run completed; the icon tells it ended short,
        // and keeps saying so.
        QCOMPARE(assetsOf(looks), (QStringList{"MenuBarIcon-Uploading", "MenuBarIcon-Failed"}));
        // The failed look schedules no return to idle.
        QVERIFY(!manager.isIconResetPending());
        // Four times the 50ms delay, long enough for any return to idle to have happened.
        QTest::qWait(200);
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::failed));

        // Back to idle, the failed look stays until the next run begins.
        uploader.cancelAllUploads();
        QCOMPARE(uploader.uploadState(), UploadState::idle);
        // Idle after a run that ended short keeps the failed look, as shownState maps it.
        QCOMPARE(manager.currentLook(), MenuBarManager::lookFor(UploadState::failed));
        looks.clear();
        uploader.queueFiles({photo}, UploadMethod::filePicker);
        QTRY_COMPARE_WITH_TIMEOUT(uploader.uploadState(), UploadState::completed, kWaitMs);
        // A second run goes through the same two looks again from the failed one.
        QCOMPARE(assetsOf(looks), (QStringList{"MenuBarIcon-Uploading", "MenuBarIcon-Failed"}));
        uploader.cancelAllUploads();

        // Other published changes (another gallery, the progress) leave the icon alone.
        looks.clear();
        // Choosing another gallery and writing the cancelling flag publish changes, but neither
        // must emit lookChanged.
        GalleryDetails other;
        other.id = QStringLiteral("other");
        uploader.selectGallery(other);
        uploader.setIsCancelling(false);
        QTest::qWait(100);
        QVERIFY(looks.isEmpty());
    }

    // Only a file that nothing will send again turns the icon to the failed
    // look: a live folder's file is retried by its live folder (a run of its
    // own), so a run whose missing files are all of a live folder is no failure.
    void failedLookIsForFilesNotTriedAgain_data()
    {
        QTest::addColumn<QList<UploadMethod>>("methods");
        QTest::addColumn<QStringList>("looks");
        const QStringList failed{"MenuBarIcon-Uploading", "MenuBarIcon-Failed"};
        const QStringList notFailed{"MenuBarIcon-Uploading", "MenuBarIcon-Success"};
        QTest::newRow("picked") << QList<UploadMethod>{UploadMethod::filePicker} << failed;
        QTest::newRow("dropped") << QList<UploadMethod>{UploadMethod::dragAndDrop} << failed;
        QTest::newRow("exported") << QList<UploadMethod>{UploadMethod::captureOne} << failed;
        QTest::newRow("live folder") << QList<UploadMethod>{UploadMethod::folderStreaming} << notFailed;
        QTest::newRow("live folder and dropped")
            << QList<UploadMethod>{UploadMethod::folderStreaming, UploadMethod::dragAndDrop} << failed;
    }

    void failedLookIsForFilesNotTriedAgain()
    {
        QFETCH(QList<UploadMethod>, methods);
        // Without a chosen gallery every file fails at once.
        Uploader::setRunTimings(std::chrono::hours(1), 50ms);
        // Puts the run timings back when the test ends, even on failure.
        auto restore = qScopeGuard([] { Uploader::setRunTimings(2000ms, 500ms); });
        QTemporaryDir dir;
        const std::unique_ptr<Uploader> uploader = services.makeUploader(&api.session());
        MenuBarManager manager(50ms);
        manager.setupStatusItem({});
        manager.observe(*uploader);
        QSignalSpy looks(&manager, &MenuBarManager::lookChanged);
        // One file per method, each queued with its own method so the run mixes them as the row
        // says.
        for (qsizetype i = 0; i < methods.size(); ++i) {
            QFile file(dir.filePath(QStringLiteral("photo-%1.jpg").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("jpeg");
            file.close();
            uploader->queueFiles({QUrl::fromLocalFile(file.fileName())}, methods.at(i));
        }
        QTRY_COMPARE_WITH_TIMEOUT(uploader->uploadState(), UploadState::completed, kWaitMs);
        // Every file failed and each was counted as given, one per queued method.
        QCOMPARE(uploader->runTally().arrived, 0);
        QCOMPARE(uploader->runTally().given, methods.size());
        QTEST(assetsOf(looks), "looks");
        // endedShort must agree with the look: true exactly when the last look was the failed one.
        QCOMPARE(MenuBarManager::endedShort(*uploader), assetsOf(looks).last() == QStringLiteral("MenuBarIcon-Failed"));
        uploader->cancelAllUploads();
    }

    // What the icon shows for each state, by how the last run ended.
    void lookFollowsHowTheLastRunEnded_data()
    {
        QTest::addColumn<UploadState>("state");
        QTest::addColumn<bool>("endedShort");
        QTest::addColumn<UploadState>("shown");
        QTest::newRow("uploading") << UploadState::uploading << false << UploadState::uploading;
        QTest::newRow("uploading after a run that ended short") << UploadState::uploading << true
                                                                << UploadState::uploading;
        QTest::newRow("completed, every file arrived") << UploadState::completed << false << UploadState::completed;
        QTest::newRow("completed, files missing") << UploadState::completed << true << UploadState::failed;
        QTest::newRow("idle") << UploadState::idle << false << UploadState::idle;
        QTest::newRow("idle after a run that ended short") << UploadState::idle << true << UploadState::failed;
    }

    void lookFollowsHowTheLastRunEnded()
    {
        QFETCH(UploadState, state);
        QFETCH(bool, endedShort);
        // shownState is a pure mapping: a short-ended run turns completed and idle into failed,
        // and leaves uploading alone.
        QTEST(MenuBarManager::shownState(state, endedShort), "shown");
    }
};

BRISVEL_GUI_TEST_MAIN(TestMenuBarManager)
#include "tst_menubarmanager.moc"
