#include "EndToEndApp.h"
#include "FakeScriptTool.h"
#include "TestMain.h"
#include "UploadTestHelpers.h"

#include "app/AboutDialog.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SettingsWindowManager.h"
#include "screens/CaptureOneRow.h"
#include "screens/CaptureOneStatusView.h"
#include "screens/DropAreaView.h"
#include "screens/GallerySelectionView.h"
#include "screens/GalleryView.h"
#include "screens/ManualUploadStatus.h"
#include "screens/NavigationNotifications.h"
#include "screens/StreamingView.h"
#include "screens/WorkspaceSelectionView.h"
#include "root/AppServices.h"
#include "services/account/Authenticator.h"
#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

// Generous bound for every QTRY wait below; each stage waits on the program's own timings.
constexpr int kTimeoutMs = 180'000;

// The dark palette of a desktop in dark mode (Fusion's colours, as a dark
// GNOME or KDE session hands them to Qt programs).
QPalette darkPalette()
{
    // Starts from a default palette, so roles not set here keep their defaults; setColor without a
    // group sets all groups, and only the three Disabled roles get their own grey.
    QPalette dark;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xee);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    dark.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return dark;
}

} // namespace

// The program's screens as a user sees them, on the stand-in service, in a
// light and a dark palette. The pictures go to $BRISVEL_SCREENSHOT_DIR when
// set (scripts/screenshots keeps them in docs/screenshots), else beside the
// other end-to-end pictures.
class TestEndToEndScreenshots : public QObject
{
    Q_OBJECT
private:
    // Set per row in everyScreen and created with mkpath before save() is first called.
    QString m_folder;
    // The "light" or "dark" suffix in every file name, so both rows can write into one folder
    // without overwriting each other.
    QString m_palette;
    // Paths save() wrote, in order; a failed save is not added.
    QStringList m_saved;

    // Grabs the widget's own rendering and writes it at PNG compression 9, e.g.
    // "<folder>/settings-dark.png"; a null grab or failed write logs a warning and returns false,
    // so the QVERIFY around the call fails.
    bool save(QWidget *widget, const QString &screen)
    {
        const QString path = QStringLiteral("%1/%2-%3.png").arg(m_folder, screen, m_palette);
        const QImage picture = widget->grab().toImage();
        if (picture.isNull() || !picture.save(path, "PNG", 9)) {
            qWarning("Could not save %s", qPrintable(path));
            return false;
        }
        m_saved.append(path);
        return true;
    }

private Q_SLOTS:
    // Each row runs the whole walk; the light row keeps whatever palette the application already
    // has.
    void everyScreen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void everyScreen()
    {
        QFETCH(bool, dark);
        m_palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QPalette before = QApplication::palette();
        // The guard restores the earlier palette on every exit, including a QVERIFY that returns
        // early, so a failed dark row cannot leave later tests dark.
        auto restore = qScopeGuard([before] { QApplication::setPalette(before); });
        if (dark)
            QApplication::setPalette(darkPalette());

        // Capture One runs with a catalog open and a few variants selected.
        FakeScriptTool tool;
        tool.setDocument(QStringLiteral("catalog"), QStringLiteral("Wedding.cocatalog"));
        tool.select({QStringLiteral("/photos/Ceremony.CR3"), QStringLiteral("/photos/Rings.CR3")});
        // Created before the program starts and kept for the whole row, so Capture One is already
        // running when the gallery opens.
        FakeRunningApplication captureOne(QStringLiteral("com.captureone.captureone16"),
                                          QStringLiteral("Capture One 23"));
        QVERIFY(captureOne.isRunning());

        // Named per palette, keeping the two rows' own pictures in separate artifact folders.
        EndToEndApp app(QStringLiteral("screenshots-") + m_palette);
        // The environment variable wins when set; otherwise pictures go beside the app's
        // artifacts.
        m_folder = qEnvironmentVariable("BRISVEL_SCREENSHOT_DIR", app.artifactFolder());
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(app.start());
        QVERIFY(app.signIn());
        // The login screen, as signIn() pictured it before its click.
        QVERIFY(!app.screenshots().isEmpty());
        const QString login = QStringLiteral("%1/login-%2.png").arg(m_folder, m_palette);
        // QFile::copy fails when the target exists, so a picture from an earlier run is removed
        // first.
        QFile::remove(login);
        // The first picture signIn() took is the login screen before its click.
        QVERIFY(QFile::copy(app.screenshots().constFirst(), login));

        QVERIFY(app.workspaceChosen(StandInService::kOwnedWorkspaceId));
        QTRY_VERIFY_WITH_TIMEOUT(app.galleryGrid() && app.galleryGrid()->isVisible(), kTimeoutMs);
        QVERIFY(app.chooseGallery(StandInService::kWeddingsGalleryId));
        // chooseGallery() pictured the grid before its click.
        const QString grid = QStringLiteral("%1/galleries-%2.png").arg(m_folder, m_palette);
        QFile::remove(grid);
        // The latest picture, which chooseGallery() took of the grid before clicking.
        QVERIFY(QFile::copy(app.screenshots().constLast(), grid));

        // The gallery with Capture One found: the panel asks for access.
        GalleryView *gallery = app.galleryScreen();
        QVERIFY(gallery);
        CaptureOneStatusView *panel = gallery->captureOnePanel();
        QTRY_VERIFY_WITH_TIMEOUT(panel->row()->isVisible() && panel->permissionButton()->isVisible(), kTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("capture-one")));
        QVERIFY(save(app.window(), QStringLiteral("capture-one")));

        // An upload under way: the storage holds its answers meanwhile.
        QTemporaryDir photos;
        QList<QUrl> dropped;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("ceremony-%1.jpg").arg(i + 1, 2, 10, QLatin1Char('0'));
            // Six files of 300,000 to 305,000 bytes, 1,000 apart, each with its own seed.
            dropped.append(writeDatedFile(photos.filePath(name), randomBytes(300'000 + i * 1000, quint32(i))));
        }
        Uploader &uploader = app.services().uploader();
        // Holding keeps the storage from answering, so the upload stays under way; the wait needs
        // the uploading state, the visible bar and at least one held request together.
        app.service().storage().setHolding(true);
        QVERIFY(EndToEndApp::drop(gallery->dropArea(), dropped));
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::uploading
                                     && gallery->manualUploadStatus()->isVisible()
                                     && app.service().storage().heldCount() > 0,
                                 kTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("uploading")));
        QVERIFY(save(app.window(), QStringLiteral("uploading")));

        // The tray's menu, while the upload runs.
        QMenu &menu = app.shell().statusMenu();
        menu.popup(QPoint(0, 0));
        // The menu is grabbed only after the window system has exposed it.
        QVERIFY(QTest::qWaitForWindowExposed(&menu, kLongWaitMs));
        QVERIFY(save(&menu, QStringLiteral("tray-menu")));
        menu.hide();

        // Released before the stream stage; waiting for idle keeps the upload from running into
        // the later pictures.
        app.service().storage().setHolding(false);
        QTRY_VERIFY_WITH_TIMEOUT(uploader.uploadState() == UploadState::idle, kTimeoutMs);

        // A live folder on the Stream tab.
        auto *streamTab = app.find<QPushButton>(QStringLiteral("streamTab"));
        QVERIFY(streamTab);
        QTest::mouseClick(streamTab, Qt::LeftButton);
        StreamingView *streaming = gallery->streamingView();
        QTRY_VERIFY_WITH_TIMEOUT(streaming->isVisible(), kTimeoutMs);
        QTemporaryDir live;
        // Dropping a folder on the stream view starts watching it; the wait needs both the watch
        // and the counter before the picture.
        QVERIFY(EndToEndApp::drop(streaming, {QUrl::fromLocalFile(live.path())}));
        QTRY_VERIFY_WITH_TIMEOUT(gallery->folderMonitoringManager().isWatching() && streaming->showsCounter(),
                                 kTimeoutMs);
        QVERIFY(app.screenshot(QStringLiteral("live-folder")));
        QVERIFY(save(app.window(), QStringLiteral("live-folder")));

        // The settings window and "About Brisvel".
        app.shell().settingsWindows().showSettings();
        QWidget *settings = app.shell().settingsWindows().settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings, kLongWaitMs));
        QVERIFY(save(settings, QStringLiteral("settings")));
        // Each separate window is closed after its picture so it cannot cover the main window in
        // later grabs.
        settings->close();
        app.shell().window().showAbout();
        AboutDialog *about = app.shell().window().aboutDialog();
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about, kLongWaitMs));
        QVERIFY(save(about, QStringLiteral("about")));
        about->close();

        // The workspaces, as "Switch Workspace" in the account menu shows them.
        gallery->folderMonitoringManager().stopWatching();
        app.shell().notifications().postSwitchWorkspace();
        QTRY_VERIFY_WITH_TIMEOUT(app.find<WorkspaceSelectionView>(QStringLiteral("WorkspaceSelectionView")), kTimeoutMs);
        // Both workspaces listed.
        QTRY_COMPARE_WITH_TIMEOUT(app.window()->findChildren<QWidget *>(QStringLiteral("WorkspaceCardView")).size()
                                      >= 2
                                      && app.find<QWidget>(QStringLiteral("WorkspaceCardView")) != nullptr,
                                  true, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.label(QStringLiteral("Choose Workspace")), kTimeoutMs);
        // Laid out and painted once before the picture.
        QTest::qWait(500);
        QVERIFY(app.screenshot(QStringLiteral("workspaces")));
        QVERIFY(save(app.window(), QStringLiteral("workspaces")));

        // Checks by name in m_folder for every picture of this palette, including the two that
        // were copied rather than saved.
        for (const char *screen : {"login", "galleries", "capture-one", "uploading", "tray-menu", "live-folder",
                                      "settings", "about", "workspaces"})
            QVERIFY2(QFileInfo::exists(QStringLiteral("%1/%2-%3.png").arg(m_folder, QLatin1String(screen), m_palette)),
                     screen);
    }
};

BRISVEL_GUI_TEST_MAIN(TestEndToEndScreenshots)
#include "tst_e2e_screenshots.moc"
