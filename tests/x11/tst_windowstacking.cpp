#include "StandaloneServices.h"
#include "TestMain.h"
#include "X11Desktop.h"

#include "app/AboutDialog.h"
#include "app/CheckForUpdatesViewModel.h"
#include "app/ErrorAlertPresenter.h"
#include "app/MainWindow.h"
#include "app/SettingsToggle.h"
#include "app/SettingsWindowManager.h"
#include "app/SoftwareUpdater.h"
#include "app/UpdateDialogs.h"
#include "app/UpdateUserDriver.h"
#include "screens/DialogHost.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>

namespace {

constexpr int kWaitMs = 30'000;

// Says nothing and declines every offer.
class SilentUser : public UpdateUserDriver
{
public:
    QCoro::Task<bool> confirmDownload(UpdateItem) override { co_return false; }
    void showUpToDate() override {}
    void showDownloadProgress(qint64, qint64) override {}
    void showDownloaded(const UpdateItem &, const QString &) override {}
    void showFailure(const QString &) override {}
    void showUnavailable(const QString &) override {}
};

QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            result.append(box);
    }
    return result;
}

} // namespace

// The program's windows as a window manager stacks them on a real X server:
// an alert stays above every window of the program and tied to the window it
// blocks, the settings window above the main window; a dialog that blocks
// nothing keeps its place and leaves the keyboard where it is.
class TestWindowStacking : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<X11Desktop> desktop;
    std::unique_ptr<StandaloneServices> services;
    std::unique_ptr<SilentUser> user;
    std::unique_ptr<SoftwareUpdater> updater;
    std::unique_ptr<CheckForUpdatesViewModel> updates;
    std::unique_ptr<DialogHost> dialogs;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<SettingsWindowManager> settingsWindows;

    // As the shell builds them: the alerts come through their presenter.
    void makeWindows(bool keepOnTop)
    {
        services->settings.setKeepWindowOnTop(keepOnTop);
        dialogs = std::make_unique<DialogHost>();
        main = std::make_unique<MainWindow>(services->settings, *updates, *dialogs);
        main->setWindowTitle(QStringLiteral("main"));
        main->move(60, 60);
        dialogs->setMainWindow(main.get(), [this] { main->bringToFront(); });
        settingsWindows = std::make_unique<SettingsWindowManager>(services->settings, *dialogs, true);
        new ErrorAlertPresenter(services->alerts, *dialogs, main.get());
    }

    QString stackingText()
    {
        QList<const QWidget *> known{main.get(), settingsWindows->settingsWindow()};
        for (QWidget *widget : QApplication::topLevelWidgets())
            known.append(widget);
        return desktop->describeStacking(known);
    }

    bool showMain()
    {
        main->bringToFront();
        return QTest::qWaitForWindowExposed(main.get(), kLongWaitMs)
               && desktop->settle() && desktop->isManaged(main.get());
    }

    QWidget *showSettings()
    {
        // As the tray's or the menu's "Settings..." does.
        settingsWindows->showSettings();
        QWidget *window = settingsWindows->settingsWindow();
        if (!QTest::qWaitForWindowExposed(window, kLongWaitMs) || !desktop->settle())
            return nullptr;
        return window;
    }

    QMessageBox *showAlert()
    {
        const std::runtime_error cause("disk gone");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Upload Failed")));
        services->alerts.showError(QStringLiteral("Upload Failed"),
                                   QStringLiteral("Failed to upload a.jpg. Please try again."), &cause,
                                   ErrorContext::Upload);
        if (!QTest::qWaitFor([this] { return shownBoxes().size() == 1; }, kWaitMs))
            return nullptr;
        QMessageBox *box = shownBoxes().first();
        if (!QTest::qWaitForWindowExposed(box, kLongWaitMs) || !desktop->settle())
            return nullptr;
        return box;
    }

    // A point of `window` that `cover` does not hide.
    static QPoint uncoveredPoint(const QWidget *window, const QWidget *cover)
    {
        const QRect frame = window->frameGeometry();
        for (const QPoint corner : {QPoint(frame.left() + 12, frame.bottom() - 12),
                                    QPoint(frame.right() - 12, frame.bottom() - 12)}) {
            if (!cover || !cover->frameGeometry().contains(corner))
                return corner;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        desktop = std::make_unique<X11Desktop>();
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 "runs on an X server: tests/support/with-x11-desktop starts one");
        QVERIFY2(desktop->isReady(), "needs a window manager on the X server");
    }

    void init()
    {
        services = std::make_unique<StandaloneServices>();
        services->alerts.setStartupComplete(true);
        user = std::make_unique<SilentUser>();
        UpdaterConfiguration configuration;
        configuration.feedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
        configuration.downloadDirectory = services->dir.path();
        updater = std::make_unique<SoftwareUpdater>(configuration, *user);
        updates = std::make_unique<CheckForUpdatesViewModel>(*updater);
    }

    void cleanup()
    {
        settingsWindows.reset();
        main.reset();
        dialogs.reset();
        updates.reset();
        updater.reset();
        user.reset();
        services.reset();
        QVERIFY(desktop->settle());
    }

    // "Top Window" changed while an alert is open: the alert stays above the
    // main window and names it as its owner, also once the user clicks the
    // main window, which a window manager would otherwise raise over it.
    void alertStaysAboveTheMainWindowWhenTopWindowChanges_data()
    {
        QTest::addColumn<bool>("startsOnTop");
        QTest::addColumn<QList<bool>>("changes");
        QTest::newRow("turned on") << false << QList<bool>{true};
        QTest::newRow("turned off") << true << QList<bool>{false};
        QTest::newRow("turned on and off again") << false << QList<bool>{true, false};
    }

    void alertStaysAboveTheMainWindowWhenTopWindowChanges()
    {
        QFETCH(bool, startsOnTop);
        QFETCH(QList<bool>, changes);
        makeWindows(startsOnTop);
        QVERIFY(showMain());
        QCOMPARE(desktop->isKeptAbove(main.get()), startsOnTop);
        QMessageBox *box = showAlert();
        QVERIFY(box);
        QVERIFY2(desktop->isAbove(box, main.get()), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, main.get()));

        for (bool onTop : changes) {
            services->settings.setKeepWindowOnTop(onTop);
            QVERIFY(desktop->settle());
            QCOMPARE(desktop->isKeptAbove(main.get()), onTop);
            QVERIFY(main->isVisible());
            QVERIFY(box->isVisible());
            QVERIFY2(desktop->isTiedTo(box, main.get()), qPrintable(stackingText()));
            QVERIFY2(desktop->isAbove(box, main.get()), qPrintable(stackingText()));
        }

        // The user clicks the blocked window: the window manager raises it,
        // and the alert with it.
        const QPoint point = uncoveredPoint(main.get(), box);
        QVERIFY(!point.isNull());
        QVERIFY(desktop->click(point));
        QVERIFY(box->isVisible());
        QVERIFY2(desktop->isAbove(box, main.get()), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, main.get()));
    }

    // An alert on show that says more (a live folder giving up file after
    // file) stays the same window: the window manager keeps it above the
    // window it blocks, tied to it and active, and it grows to its new words.
    void alertThatSaysMoreStaysTheSameWindowOnTop()
    {
        makeWindows(false);
        QVERIFY(showMain());
        QMessageBox *box = showAlert();
        QVERIFY(box);
        const xcb_window_t window = X11Desktop::idOf(box);
        QCOMPARE(desktop->activeWindow(), window);
        const int heightBefore = box->frameGeometry().height();

        const std::runtime_error cause("disk gone");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Upload Failed: updated")));
        const QString more = QStringLiteral("Failed to upload a.jpg, b.jpg, c.jpg, d.jpg, e.jpg and 7 more.\n\n"
                                            "Please try again once the storage answers.");
        QVERIFY(services->alerts.updateError(services->alerts.currentError()->id, QStringLiteral("Upload Failed"), more,
                                             &cause, ErrorContext::Upload));
        QVERIFY(desktop->settle());
        QCOMPARE(shownBoxes(), QList<QMessageBox *>{box});
        QCOMPARE(X11Desktop::idOf(box), window);
        QCOMPARE(box->informativeText(), more);
        QVERIFY(box->frameGeometry().height() > heightBefore);
        QVERIFY2(desktop->isAbove(box, main.get()), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, main.get()));
        QCOMPARE(desktop->activeWindow(), window);
        // Still the alert on show: its OK answers it.
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(!services->alerts.currentError());
        QVERIFY(QTest::qWaitFor([] { return shownBoxes().isEmpty(); }, kWaitMs));
    }

    // Settings opened from the tray while an alert is open comes up, and the
    // alert is put back above it once the window manager has placed it.
    void alertStaysAboveSettingsOpenedWhileItShows_data()
    {
        QTest::addColumn<bool>("keepOnTop");
        QTest::newRow("Top Window off") << false;
        QTest::newRow("Top Window on") << true;
    }

    void alertStaysAboveSettingsOpenedWhileItShows()
    {
        QFETCH(bool, keepOnTop);
        makeWindows(keepOnTop);
        QVERIFY(showMain());
        QMessageBox *box = showAlert();
        QVERIFY(box);

        // It moves over Settings, as an alert opened now would, and blocks
        // the main window still.
        QWidget *settings = showSettings();
        QVERIFY(settings);
        QVERIFY(desktop->isManaged(settings));
        QVERIFY2(desktop->isAbove(settings, main.get()), qPrintable(stackingText()));
        QVERIFY2(desktop->isAbove(box, settings), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, settings));
        QCOMPARE(desktop->activeWindow(), X11Desktop::idOf(box));
        QVERIFY(QApplication::activeModalWidget() == box);

        // Settings closed: back over the main window, which it blocks.
        settings->close();
        QVERIFY(desktop->settle());
        QVERIFY(box->isVisible());
        QVERIFY2(desktop->isAbove(box, main.get()), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, main.get()));
        QCOMPARE(desktop->activeWindow(), X11Desktop::idOf(box));

        // Opened again: above it again.
        QCOMPARE(showSettings(), settings);
        QVERIFY2(desktop->isAbove(box, settings), qPrintable(stackingText()));
        QVERIFY2(desktop->isAbove(settings, main.get()), qPrintable(stackingText()));
        QVERIFY(desktop->isTiedTo(box, settings));
    }

    // The "Top Window" switch flipped on in Settings lifts the main window
    // above other programs, not above Settings: the switch just used stays
    // in sight and keeps the keyboard.
    void settingsStaysAboveTheMainWindowWhenTopWindowTurnsOn()
    {
        makeWindows(false);
        QVERIFY(showMain());
        QWidget *settings = showSettings();
        QVERIFY(settings);

        SettingsToggle *topWindow = nullptr;
        for (SettingsToggle *row : settings->findChildren<SettingsToggle *>()) {
            if (row->title() == QLatin1String("Top Window"))
                topWindow = row;
        }
        QVERIFY(topWindow);
        QCheckBox *control = topWindow->control();
        QVERIFY(desktop->click(control->mapToGlobal(control->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(services->settings.keepWindowOnTop(), kWaitMs);
        QVERIFY(desktop->settle());

        QVERIFY(desktop->isKeptAbove(main.get()));
        QVERIFY2(desktop->isAbove(settings, main.get()), qPrintable(stackingText()));
        QCOMPARE(desktop->activeWindow(), X11Desktop::idOf(settings));

        // And back off: the main window under Settings still.
        QVERIFY(desktop->click(control->mapToGlobal(control->rect().center())));
        QTRY_VERIFY_WITH_TIMEOUT(!services->settings.keepWindowOnTop(), kWaitMs);
        QVERIFY(desktop->settle());
        QVERIFY(!desktop->isKeptAbove(main.get()));
        QVERIFY2(desktop->isAbove(settings, main.get()), qPrintable(stackingText()));
    }

    // An alert open over Settings (it blocks every window, the switch too)
    // while the main window's level changes: the order stays main window,
    // Settings, alert.
    void alertOverSettingsStaysOnTopWhenTheLevelChanges()
    {
        makeWindows(false);
        QVERIFY(showMain());
        QWidget *settings = showSettings();
        QVERIFY(settings);
        QMessageBox *box = showAlert();
        QVERIFY(box);
        QVERIFY(desktop->isTiedTo(box, settings));

        for (bool onTop : {true, false, true}) {
            services->settings.setKeepWindowOnTop(onTop);
            QVERIFY(desktop->settle());
            QCOMPARE(desktop->isKeptAbove(main.get()), onTop);
            QVERIFY2(desktop->isAbove(settings, main.get()), qPrintable(stackingText()));
            QVERIFY2(desktop->isAbove(box, settings), qPrintable(stackingText()));
            QVERIFY(desktop->isTiedTo(box, settings));
        }
    }

    // A dialog that blocks nothing (About, the update's download progress)
    // is neither lifted nor handed the keyboard when the main window or
    // Settings comes or goes, nor when "Top Window" changes.
    void dialogThatBlocksNothingKeepsItsPlace_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("About") << QStringLiteral("about");
        QTest::newRow("download progress") << QStringLiteral("progress");
    }

    void dialogThatBlocksNothingKeepsItsPlace()
    {
        QFETCH(QString, dialog);
        makeWindows(false);
        QVERIFY(showMain());
        UpdateDialogs updateDialogs(QStringLiteral("1.0"), *dialogs, main.get());
        QWidget *shown = nullptr;
        if (dialog == QLatin1String("about")) {
            main->showAbout();
            shown = main->aboutDialog();
        } else {
            updateDialogs.showDownloadProgress(10, 100);
            shown = main->findChild<QProgressDialog *>();
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown, kLongWaitMs));
        QVERIFY(desktop->settle());
        // Moved aside, and the user goes back to the main window.
        shown->move(main->frameGeometry().right() + 20, main->y());
        QVERIFY(desktop->settle());
        QVERIFY(desktop->click(uncoveredPoint(main.get(), shown)));
        QTRY_COMPARE_WITH_TIMEOUT(desktop->activeWindow(), X11Desktop::idOf(main.get()), kWaitMs);

        QWidget *settings = showSettings();
        QVERIFY(settings);
        QCOMPARE(desktop->activeWindow(), X11Desktop::idOf(settings));
        QVERIFY2(desktop->isAbove(settings, shown), qPrintable(stackingText()));
        QVERIFY(!shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        services->settings.setKeepWindowOnTop(true);
        QVERIFY(desktop->settle());
        QVERIFY(desktop->activeWindow() != X11Desktop::idOf(shown));
        QVERIFY(!shown->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        services->settings.setKeepWindowOnTop(false);
        QVERIFY(desktop->settle());

        settings->close();
        QVERIFY(desktop->settle());
        QVERIFY(desktop->activeWindow() != X11Desktop::idOf(shown));
        QVERIFY(QApplication::activeWindow() != shown);

        // The main window hidden and brought back, as the tray does.
        main->hide();
        QVERIFY(desktop->settle());
        main->bringToFront();
        QVERIFY(QTest::qWaitForWindowExposed(main.get(), kLongWaitMs));
        QVERIFY(desktop->settle());
        QCOMPARE(desktop->activeWindow(), X11Desktop::idOf(main.get()));
        QVERIFY(shown->isVisible());
    }
};

BRISVEL_GUI_TEST_MAIN(TestWindowStacking)
#include "tst_windowstacking.moc"
