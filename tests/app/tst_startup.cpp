/*
 * Tests the program's startup on a signed-in fixture of fake services. Each test builds a
 * SingleInstance, an Application and an AppDelegate through makeProgram, then usually calls
 * Application::launch and waits for its ready signal. init gives every test its own runtime folder
 * and a fresh fixture. cleanup takes the objects down in the reverse order of building. The checks
 * cover what had happened when the profile request arrived, which screen and window state follows,
 * how the status item, settings, alerts, the updater and the autostart entry react, and how a
 * second process, Quit or SIGTERM reaches or ends this one.
 */
#include "ConsoleCapture.h"
#include "InMemoryTokenStore.h"
#include "LogCapture.h"
#include "SignedInFixture.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/AppDelegate.h"
#include "app/Application.h"
#include "app/ContentView.h"
#include "app/LoginView.h"
#include "app/MainWindow.h"
#include "app/MaintenanceView.h"
#include "app/SettingsToggle.h"
#include "app/SettingsWindowManager.h"
#include "platform/AutostartEntry.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/FeatureFlagManager.h"
#include "services/SettingsManager.h"
#include "services/account/Authenticator.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>

namespace {

// Handed to every SingleInstance that makeProgram builds.
const QUrl kCallback(QStringLiteral("brisvel-macos://auth/callback"));

// What had happened when the session restore asked the API for the profile.
struct AtRestore
{
    // Set by the first profile request only. The other flags are snapshots taken in that same
    // callback, so they all stay false if no profile request was ever made.
    bool seen = false;
    bool crashReportingStarted = false;
    bool analyticsInitialized = false;
    // statusItemVisible is read only when the item exists, so the callback never dereferences a
    // null status item.
    bool statusItemMade = false;
    bool statusItemVisible = false;
};

// The one message box on screen, if exactly one is.
QMessageBox *shownBox()
{
    QList<QMessageBox *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            shown.append(box);
    }
    // Null when no box or several boxes are visible. A test that waits for shownBox() therefore
    // also fails if a second box appears next to the expected one.
    return shown.size() == 1 ? shown.first() : nullptr;
}

// A window floats here when its flags include Qt::WindowStaysOnTopHint. The tests apply this to
// the settings window, the main window and alert boxes.
bool floats(const QWidget *window)
{
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Where a window is centred, allowing for the frame and rounding.
bool centredOn(const QWidget *dialog, const QWidget *window)
{
    // Manhattan distance of the two frame centres, at most 16 pixels. Centres at (400,300) and
    // (410,305) give 10 + 5 = 15, which is accepted; (400,300) and (410,310) give 20, which is
    // rejected.
    return (dialog->frameGeometry().center() - window->frameGeometry().center()).manhattanLength() <= 16;
}

// The action coroutine finishes at once. Only the title is ever checked, so the text and button
// labels are fixed.
ActionAlert question(const QString &title)
{
    return ActionAlert(title, QStringLiteral("Go on?"), QStringLiteral("Yes"), QStringLiteral("No"),
                       []() -> QCoro::Task<> { co_return; });
}

} // namespace

// The program's start over its services on the fakes: the launch steps in
// their order, the window, the status item and later starts.
class TestStartup : public QObject
{
    Q_OBJECT
private:
    // Set as XDG_RUNTIME_DIR in init, and also used as the updater's download directory in
    // makeProgram.
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<SignedInFixture> fixture;
    // The instance, application and shell are built in makeProgram. Application and AppDelegate
    // are built from the fixture's services and the instance, so cleanup drops them before those.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<Application> application;
    std::unique_ptr<AppDelegate> shell;

    // `statusArea`: the desktop has a status area (none offscreen unless told).
    void makeProgram(bool statusArea = false)
    {
        // Replaces any earlier instance, application and shell. autoUpdateSwitchSteersTheUpdater
        // relies on this when it builds the program a second time.
        instance = std::make_unique<SingleInstance>(kCallback);
        application = std::make_unique<Application>(*fixture->services, *instance);
        AppDelegate::Options options;
        // Left unset, the AppDelegate decides for itself. Offscreen that means no status area,
        // which closingWithoutAStatusAreaQuits depends on.
        if (statusArea)
            options.statusAreaAvailable = [] { return true; };
        // Updates are checked only when asked; nothing here asks.
        UpdaterConfiguration updater;
        // No signing key is given, which is why the tests expect "updates are not available in
        // this build".
        updater.downloadDirectory = runtime->path();
        options.updater = updater;
        shell = std::make_unique<AppDelegate>(*fixture->services, *application, options);
        // The main window is shown before launch, so tests can inspect or move it while the launch
        // is still running.
        shell->showMainWindow();
    }

    bool launch()
    {
        // The spy is attached before launch() so that a ready emitted during the call itself is
        // still counted.
        QSignalSpy ready(application.get(), &Application::ready);
        application->launch(SingleInstance::activateMessage);
        // Waits up to 30 s for exactly one ready. A timeout returns false, and so does a second
        // emission, because the count then never equals 1 again.
        return QTest::qWaitFor([&] { return ready.size() == 1; }, 30'000);
    }

private Q_SLOTS:
    void init()
    {
        // A runtime folder of this test alone for the instance socket.
        runtime = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
        // A fresh fixture per test, so tokens, flags and settings changed by one test never reach
        // the next.
        fixture = std::make_unique<SignedInFixture>();
    }

    void cleanup()
    {
        // Built last, so removed first, before the services and instance it was built on.
        shell.reset();
        application.reset();
        instance.reset();
        fixture.reset();
    }

    void launchRunsInOrder()
    {
        ConsoleCapture console;
        LogCapture updates("com.brisvel.macos.updates");
        makeProgram();
        AppServices &services = *fixture->services;
        AtRestore atRestore;
        // Called for every request the fake API records. Only the first /api/v1/profile request is
        // used, and later ones return early on atRestore.seen.
        fixture->service.onEachRequest = [&](const RecordedRequest &request) {
            if (atRestore.seen || request.path != QLatin1String("/api/v1/profile"))
                return;
            atRestore.seen = true;
            atRestore.crashReportingStarted = services.crashReporter().isStarted();
            atRestore.analyticsInitialized = services.analytics().isInitialized();
            atRestore.statusItemMade = shell->menuBar().statusItem() != nullptr;
            atRestore.statusItemVisible = atRestore.statusItemMade && shell->menuBar().statusItem()->isVisible();
        };
        // No status item exists before launch, so finding one at the restore shows that launch
        // made it.
        QVERIFY(!shell->menuBar().statusItem());
        QVERIFY(launch());

        // Crash reporting, its line, the update keys, the status item and its
        // visibility, analytics: all before the session restore.
        QVERIFY(atRestore.seen);
        QVERIFY(atRestore.crashReportingStarted);
        QVERIFY(atRestore.statusItemMade);
        QVERIFY(atRestore.statusItemVisible);
        QVERIFY(atRestore.analyticsInitialized);
        // Written to the console, which ConsoleCapture collects for the whole test.
        QVERIFY(console.contains(QStringLiteral("✅ CrashReporter initialized (events enabled for distributed app)")));
        // This build names its feed but was given no signing key.
        QCOMPARE(updates.lines(),
                 (QList<LogCapture::Line>{{QtInfoMsg, QStringLiteral("ℹ️ SoftwareUpdater: UpdatePublicEDKey not set in "
                                                                     "Info.json: updates are not available in this build")}}));

        // A restored session is identified for analytics, so its events count.
        QVERIFY(services.authenticator().isAuthenticated());
        // The identify call goes out asynchronously after the restore, so the test polls for it.
        // Its first body must name the fixture's user, "user-1".
        QTRY_VERIFY_WITH_TIMEOUT(!fixture->service.requests("POST", QStringLiteral("/v1/i")).isEmpty(), kWaitMs);
        const QJsonObject identify =
            QJsonDocument::fromJson(fixture->service.requests("POST", QStringLiteral("/v1/i")).constFirst().body).object();
        QCOMPARE(identify.value(QStringLiteral("userId")).toString(), QStringLiteral("user-1"));

        // The window shows the signed-in screens once the flag loaded.
        QTRY_COMPARE_WITH_TIMEOUT(shell->content().current(), RootScreen::signedIn, kWaitMs);
        QVERIFY(shell->window().isVisible());
        // The title is polled because it may change after the screen does.
        QTRY_COMPARE_WITH_TIMEOUT(shell->window().windowTitle(), QStringLiteral("Brisvel (Beta)"), kWaitMs);
        QVERIFY(services.featureFlags().isLoaded());
    }

    void questionsWaitHalfASecondAfterTheRestore()
    {
        makeProgram();
        ErrorAlertManager &alerts = fixture->services->alerts();
        QVERIFY(launch());
        // Right after the restore returned: still held back, only logged.
        QVERIFY(!alerts.isStartupComplete());
        // Before startup is complete, showActionAlert does not set currentActionAlert.
        alerts.showActionAlert(question(QStringLiteral("Too early")));
        QVERIFY(!alerts.currentActionAlert());

        // Waits for the alert manager to report startup complete on its own; nothing in the test
        // completes it.
        QTRY_VERIFY_WITH_TIMEOUT(alerts.isStartupComplete(), kWaitMs);
        alerts.showActionAlert(question(QStringLiteral("In time")));
        QVERIFY(alerts.currentActionAlert());
        QCOMPARE(alerts.currentActionAlert()->title, QStringLiteral("In time"));
    }

    void signedOutLaunchShowsTheLoginScreen()
    {
        // With the token store emptied, the restore has nothing to sign in with, so the login
        // screen shows and the title stays empty.
        fixture->tokens->tokens = {};
        makeProgram();
        QVERIFY(launch());
        QVERIFY(!fixture->services->authenticator().isAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(shell->content().current(), RootScreen::login, kWaitMs);
        QVERIFY(qobject_cast<LoginView *>(shell->content().currentPage()));
        QVERIFY(shell->window().windowTitle().isEmpty());
    }

    void maintenanceShowsWhateverTheSession()
    {
        // Set before makeProgram so the flag is already in place when launch loads the flags. The
        // maintenance screen then wins over the authenticated session.
        fixture->flags.setFlag(SignedInFixture::kFlagKey, QStringLiteral("block-macos"), true);
        makeProgram();
        QVERIFY(launch());
        QVERIFY(fixture->services->authenticator().isAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(shell->content().current(), RootScreen::maintenance, kWaitMs);
        auto *maintenance = qobject_cast<MaintenanceView *>(shell->content().currentPage());
        QVERIFY(maintenance);
        // Only the scheme and path of the URL handed to the fake browser are compared, not the
        // host.
        maintenance->webButton()->click();
        QCOMPARE(fixture->browser.opened.last().path(), QStringLiteral("/a/home"));
        QCOMPARE(fixture->browser.opened.last().scheme(), QStringLiteral("https"));
    }

    void statusItemFollowsItsSetting()
    {
        // Stored off before the program is built, so launch makes the item hidden from the start.
        fixture->services->settings().setShowMenuBarIcon(false);
        makeProgram();
        QVERIFY(launch());
        // Made at launch, hidden by the setting; shown again as soon as it is switched on.
        QSystemTrayIcon *item = shell->menuBar().statusItem();
        QVERIFY(item);
        QVERIFY(!item->isVisible());
        fixture->services->settings().setShowMenuBarIcon(true);
        // Checked without waiting: the status item's visibility changes within setShowMenuBarIcon
        // itself.
        QVERIFY(item->isVisible());
        fixture->services->settings().setShowMenuBarIcon(false);
        QVERIFY(!item->isVisible());

        // A click toggles the window.
        shell->window().activateWindow();
        // The window is made active first. One Trigger then hides it and a second one shows it
        // again.
        QVERIFY(QTest::qWaitForWindowActive(&shell->window(), kLongWaitMs));
        Q_EMIT item->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!shell->window().isVisible());
        Q_EMIT item->activated(QSystemTrayIcon::Trigger);
        QVERIFY(shell->window().isVisible());
    }

    void statusItemMenuReachesWindowSettingsAndQuit()
    {
        makeProgram();
        QVERIFY(launch());
        QSystemTrayIcon *item = shell->menuBar().statusItem();
        QVERIFY(item);
        // The window, the settings window and quitting, for desktops that
        // open a status item's menu on a click.
        QCOMPARE(item->contextMenu(), &shell->statusMenu());
        // Separators are recorded as "--", so the comparison also checks where they sit.
        QStringList entries;
        for (QAction *action : shell->statusMenu().actions())
            entries.append(action->isSeparator() ? QStringLiteral("--") : action->text());
        QCOMPARE(entries, (QStringList{"Show Brisvel", "Settings...", "--", "Quit Brisvel"}));
        shell->window().hide();
        // Index 2 is the separator, so actions 0, 1 and 3 are Show, Settings and Quit.
        shell->statusMenu().actions().at(0)->trigger();
        QVERIFY(shell->window().isVisible());
        shell->statusMenu().actions().at(1)->trigger();
        QWidget *settings = shell->settingsWindows().settingsWindow();
        QVERIFY(settings && settings->isVisible());
        // Nothing is connected to quitRequested here, so Quit is only counted and the test keeps
        // running.
        QSignalSpy quits(shell.get(), &AppDelegate::quitRequested);
        shell->statusMenu().actions().at(3)->trigger();
        QCOMPARE(quits.count(), 1);
    }

    void laterStartBringsTheWindowBack()
    {
        makeProgram();
        QVERIFY(launch());
        shell->window().hide();
        // The user starts `brisvel` again: it hands over to this one and ends.
        QProcess second;
        // The child inherits XDG_RUNTIME_DIR from init, so it looks for this test's instance
        // socket.
        second.setProgram(qEnvironmentVariable("BRISVEL_TEST_BINARY_DIR") + QStringLiteral("/src/brisvel"));
        second.start();
        QVERIFY(second.waitForStarted(kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kWaitMs);
        // The second start must end by itself and cleanly, with code 0, after handing over.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The hidden window comes back and becomes active without anything in this process showing
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(shell->window().isVisible(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowActive(&shell->window(), kLongWaitMs));
    }

    void closingWithoutAStatusAreaQuits()
    {
        makeProgram();
        QVERIFY(launch());
        QSignalSpy quits(shell.get(), &AppDelegate::quitRequested);
        // Offscreen there is no status area: nothing could bring the window back.
        QCOMPARE(QSystemTrayIcon::isSystemTrayAvailable(), false);
        // Without a status area the menu bar item is not shown, so closing the window emits
        // quitRequested exactly once.
        QVERIFY(!shell->menuBar().isShown());
        shell->window().close();
        QCOMPARE(quits.count(), 1);
        // Qt's own quit on closing the last window stays off, so ending goes only through
        // quitRequested.
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    }

    void autoUpdateSwitchSteersTheUpdater()
    {
        makeProgram();
        // On by default: the updater checks by itself.
        QVERIFY(shell->updater().automaticChecks());
        fixture->services->settings().setAutoUpdate(false);
        QVERIFY(!shell->updater().automaticChecks());
        fixture->services->settings().setAutoUpdate(true);
        QVERIFY(shell->updater().automaticChecks());
        // The shell is dropped so that the next makeProgram reads the stored setting while it
        // builds the updater.
        shell.reset();
        // Stored off: never by itself, from the start.
        fixture->services->settings().setAutoUpdate(false);
        makeProgram();
        QVERIFY(!shell->updater().automaticChecks());
    }

    void launchAtStartupIsWhatTheSessionWillDo_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("fresh profile: the entry is written") << true;
        QTest::newRow("fresh profile, entry cannot be written: off, and the user is told") << false;
    }

    void launchAtStartupIsWhatTheSessionWillDo()
    {
        QFETCH(bool, writable);
        // The entry file is removed so each row starts from a profile without it.
        const AutostartEntry entry = AutostartEntry::forThisProgram();
        QFile::remove(entry.filePath());
        const QString folder = QFileInfo(entry.filePath()).absolutePath();
        if (!writable) {
            // A file where the folder belongs (a read-only folder would not stop root).
            QDir(folder).removeRecursively();
            // The parent is recreated, and then a file is made at the folder's path, so creating
            // the autostart folder fails.
            QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Removes the blocker file on every way out of the test, including a failed QVERIFY that
        // returns early.
        auto unblock = qScopeGuard([&] {
            if (!writable)
                QFile::remove(folder);
        });
        SettingsManager &settings = fixture->services->settings();
        // On in the fixture before launch, so launch tries to install the entry.
        QVERIFY(settings.launchAtLogin());
        makeProgram();
        QVERIFY(launch());
        // After launch the entry and the setting both match whether the folder could be written.
        // On failure the setting is turned off and an error is reported.
        QCOMPARE(entry.isInstalled(), writable);
        QCOMPARE(settings.launchAtLogin(), writable);
        const std::optional<UserFacingError> &told = fixture->services->alerts().currentError();
        QCOMPARE(told.has_value(), !writable);
        if (!writable) {
            QCOMPARE(told->title, QStringLiteral("Launch at Startup"));
            QVERIFY(told->message.startsWith(QStringLiteral("Brisvel could not be set to start when you log in: ")));
        }
        // Removed so the next row and the next tests begin without an entry.
        QFile::remove(entry.filePath());
    }

    void endsInOrderWhileTheStatusItemShows_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("SIGTERM (logout, shutdown, kill)") << true;
        QTest::newRow("Quit in the status item's menu") << false;
    }

    void endsInOrderWhileTheStatusItemShows()
    {
        QFETCH(bool, bySignal);
        // The status area is forced on, so closing the window only hides it.
        makeProgram(true);
        QVERIFY(launch());
        QVERIFY(shell->menuBar().isShown());
        // With the status item shown, closing the window only hides it...
        shell->window().close();
        QVERIFY(!shell->window().isVisible());
        // ...and the window and the settings window are open when the end comes.
        shell->showMainWindow();
        shell->settingsWindows().showSettings();
        QVERIFY(shell->window().isVisible());

        // Wired as main() wires them.
        TerminationSignals terminationSignals;
        QVERIFY(terminationSignals.isInstalled());
        // Both connections are queued, so quit runs from the event loop that exec starts, not
        // inside the signal delivery or inside the menu action.
        connect(&terminationSignals, &TerminationSignals::received, shell.get(), &AppDelegate::quit,
                Qt::QueuedConnection);
        connect(shell.get(), &AppDelegate::quitRequested, shell.get(), &AppDelegate::quit, Qt::QueuedConnection);

        // A preference changed a moment before, still waiting for its delayed save.
        AppServices &services = *fixture->services;
        // Flips the current value, so the saved value differs from the old one whatever the
        // default.
        const bool preventSleep = !services.settings().preventSleepDuringUpload();
        services.settings().setPreventSleepDuringUpload(preventSleep);

        // A watchdog: if quitting hangs, the loop is ended with code 2 after kWaitMs, so the test
        // fails instead of blocking.
        bool gaveUp = false;
        QTimer::singleShot(kWaitMs, qApp, [&gaveUp] {
            gaveUp = true;
            QCoreApplication::exit(2);
        });
        // Posted with zero delay so that it runs only once exec below has started the loop.
        QTimer::singleShot(0, qApp, [this, bySignal] {
            if (bySignal)
                ::raise(SIGTERM);
            else
                shell->statusMenu().actions().at(3)->trigger();
        });
        // Returns only when something ends the loop. A clean quit must end it with code 0 before
        // the watchdog fires.
        const int exitCode = QCoreApplication::exec();
        QVERIFY2(!gaveUp, "the program went on running");
        QCOMPARE(exitCode, 0);

        // The services stopped as with Quit, and the preference is on disk.
        QVERIFY(services.isStopped());
        QVERIFY(!shell->window().isVisible());
        // The defaults file is read anew from disk. This shows that the pending delayed save was
        // written during quit.
        UserDefaults onDisk(services.defaults().filePath());
        QCOMPARE(onDisk.boolean(QStringLiteral("preventSleepDuringUpload")), std::optional<bool>(preventSleep));
    }

    void alertRaisedWhileSettingsIsOpenOpensAboveIt_data()
    {
        QTest::addColumn<QString>("raisedBy");
        QTest::newRow("an error of the run") << "error";
        QTest::newRow("Check for Updates... from the main window") << "update";
    }

    void alertRaisedWhileSettingsIsOpenOpensAboveIt()
    {
        QFETCH(QString, raisedBy);
        makeProgram();
        QVERIFY(launch());
        // The main window must be exposed before the settings window opens over it.
        QVERIFY(QTest::qWaitForWindowExposed(&shell->window(), kLongWaitMs));
        shell->window().settingsAction()->trigger();
        QWidget *settings = shell->settingsWindows().settingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(settings, kLongWaitMs));
        // The settings window floats, so an alert that stayed with the main window would open
        // beneath it.
        QVERIFY(floats(settings));

        if (raisedBy == QLatin1String("error")) {
            // showError also logs the error at critical level. The expected line is declared so
            // that it does not fail the test.
            QTest::ignoreMessage(QtCriticalMsg, "❌ Upload Failed: Failed to upload a.jpg. Please try again.");
            fixture->services->alerts().showError(QStringLiteral("Upload Failed"),
                                                  QStringLiteral("Failed to upload a.jpg. Please try again."), nullptr,
                                                  ErrorContext::Upload);
        } else {
            // The main window's menu, while the settings window floats over it.
            shell->window().activateWindow();
            shell->window().checkForUpdatesAction()->trigger();
        }
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(), kWaitMs);
        QMessageBox *box = shownBox();
        // Over the settings window, in its layer, with the keyboard: not underneath it.
        QCOMPARE(box->parentWidget(), settings);
        QCOMPARE(box->windowHandle()->transientParent(), settings->windowHandle());
        QVERIFY(floats(box));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), box, kWaitMs);
        QVERIFY(centredOn(box, settings));
        // It still keeps the main window waiting, as it did over the main window.
        QCOMPARE(QApplication::activeModalWidget(), box);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        box->close();
        QTRY_VERIFY_WITH_TIMEOUT(!shownBox(), kWaitMs);
    }

    void alertStaysAboveTheWindowWhateverTopWindowSays()
    {
        makeProgram();
        QVERIFY(launch());
        QVERIFY(QTest::qWaitForWindowExposed(&shell->window(), kLongWaitMs));
        QTest::ignoreMessage(QtCriticalMsg, "❌ Upload Failed: Failed to upload a.jpg. Please try again.");
        fixture->services->alerts().showError(QStringLiteral("Upload Failed"),
                                              QStringLiteral("Failed to upload a.jpg. Please try again."), nullptr,
                                              ErrorContext::Upload);
        QTRY_VERIFY_WITH_TIMEOUT(shownBox(), kWaitMs);
        QMessageBox *box = shownBox();
        // Here the parent is the main window, and the box does not float while keep-on-top is off.
        QCOMPARE(box->parentWidget(), &shell->window());
        QVERIFY(!floats(box));

        // The window is shown anew above other windows: the alert goes with it, still in front.
        SettingsManager &settings = fixture->services->settings();
        // Turning keep-on-top on makes the main window float. The box must follow it and become
        // active again.
        settings.setKeepWindowOnTop(true);
        QVERIFY(floats(&shell->window()));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), box, kWaitMs);
        QCOMPARE(shownBox(), box);
        QVERIFY(floats(box));
        // Window modal here, unlike the application-modal box over the settings window.
        QCOMPARE(box->windowModality(), Qt::WindowModal);

        // And back: it no longer stays above other programs' windows either.
        settings.setKeepWindowOnTop(false);
        // Turned off again, the box drops its on-top flag and is still the active, only visible
        // box, and the error is still current.
        QTRY_VERIFY_WITH_TIMEOUT(!floats(box), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), box, kWaitMs);
        QCOMPARE(shownBox(), box);
        QVERIFY(fixture->services->alerts().currentError());
    }

    void firstStartLaunchAtStartupFailureOpensOnTheWindow()
    {
        // The same blocked autostart folder as in the unwritable row above, so the first launch
        // fails to write the entry.
        const AutostartEntry entry = AutostartEntry::forThisProgram();
        QFile::remove(entry.filePath());
        const QString folder = QFileInfo(entry.filePath()).absolutePath();
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        auto unblock = qScopeGuard([&] { QFile::remove(folder); });

        // Shown, but not yet placed by the window manager...
        makeProgram();
        // Right after showMainWindow the window handle is not exposed yet.
        QVERIFY(!shell->window().windowHandle()->isExposed());
        QSignalSpy ready(application.get(), &Application::ready);
        application->launch(SingleInstance::activateMessage);
        // ...which puts it elsewhere than where Qt made it (on the offscreen 800 × 600 screen).
        shell->window().move(120, 90);
        QVERIFY(QTest::qWaitFor([&] { return ready.size() == 1; }, kWaitMs));

        QTRY_VERIFY_WITH_TIMEOUT(shownBox(), kWaitMs);
        QMessageBox *box = shownBox();
        // The box text is the error's title; the longer message is not checked here.
        QCOMPARE(box->text(), QStringLiteral("Launch at Startup"));
        QCOMPARE(box->parentWidget(), &shell->window());
        // On failure, the message gives both centres so the offset can be read.
        QVERIFY2(centredOn(box, &shell->window()),
                 qPrintable(QStringLiteral("box at %1,%2, window at %3,%4")
                                .arg(box->frameGeometry().center().x())
                                .arg(box->frameGeometry().center().y())
                                .arg(shell->window().frameGeometry().center().x())
                                .arg(shell->window().frameGeometry().center().y())));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), box, kWaitMs);
    }

    void autoUpdateIsUnavailableWithoutTheSigningKey()
    {
        // This build's updater was given no key (see makeProgram).
        makeProgram();
        // No launch is needed; the updater is built with the shell, and without a key it is not
        // configured.
        QVERIFY(!shell->updater().isConfigured());
        shell->settingsWindows().showSettings();
        SettingsToggle *autoUpdate = nullptr;
        // Picks the row by its title. If several rows had that title, the last one found would be
        // used.
        for (SettingsToggle *row : shell->settingsWindows().settingsWindow()->findChildren<SettingsToggle *>()) {
            if (row->title() == QLatin1String("Auto-Update"))
                autoUpdate = row;
        }
        QVERIFY(autoUpdate);
        // The switch is disabled and off, and its subtitle gives the reason.
        QVERIFY(!autoUpdate->control()->isEnabled());
        QVERIFY(!autoUpdate->isOn());
        QCOMPARE(autoUpdate->subtitle(), QStringLiteral("Updates are not available in this build"));
    }

    void settingsCommandOpensTheOneSettingsWindow()
    {
        makeProgram();
        QVERIFY(launch());
        shell->window().settingsAction()->trigger();
        QWidget *settings = shell->settingsWindows().settingsWindow();
        QVERIFY(settings && settings->isVisible());
        // A second trigger reuses the same window instead of making another.
        shell->window().settingsAction()->trigger();
        QCOMPARE(shell->settingsWindows().settingsWindow(), settings);
        // The update command is there and can check (the updater runs from the start).
        QVERIFY(shell->window().checkForUpdatesAction()->isEnabled());
    }
};

BRISVEL_GUI_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
