/*
 * Qt Test suite for MainWindow that checks its size limits, its menu commands, the About dialog
 * and settings window it opens, the enabling of the update check, the keep-on-top setting,
 * closing, restoring position, toggling from the status item and moving by dragging the
 * background. initTestCase makes one FakeService for the whole run, whose feed route never
 * answers. init then builds a fresh chain of defaults, settings, updater, view model, dialog host
 * and window for each test, each taking references to the ones before it. cleanup tears that chain
 * down in reverse, so no object outlives what it refers to.
 */
#include "FakeService.h"
#include "LogCapture.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/CheckForUpdatesViewModel.h"
#include "app/MainWindow.h"
#include "app/SettingsWindowManager.h"
#include "app/SoftwareUpdater.h"
#include "BuildInfo.h"
#include "app/AboutDialog.h"
#include "app/UpdateUserDriver.h"
#include "platform/UserDefaults.h"
#include "screens/DialogHost.h"
#include "services/SettingsManager.h"

#include <QMenuBar>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Says nothing and declines every offer.
class SilentUser : public UpdateUserDriver
{
public:
    // A coroutine that finishes at once with false, so the updater never goes on to a download;
    // the other hooks are left empty.
    QCoro::Task<bool> confirmDownload(UpdateItem) override { co_return false; }
    void showUpToDate() override {}
    void showDownloadProgress(qint64, qint64) override {}
    void showDownloaded(const UpdateItem &, const QString &) override {}
    void showFailure(const QString &) override {}
    void showUnavailable(const QString &) override {}
};

// Counts how often the window was hidden and shown: each is a visible flicker.
class VisibilityLog : public QObject
{
public:
    int hides = 0;
    int shows = 0;
    // Only counts Hide and Show events; returning false passes every event on to the window, so
    // watching does not change its behaviour.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        else if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// The main window, counting the moves it hands to the window manager.
class CountingMainWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;
    int moves = 0;

protected:
    // Counts each hand-over and reports it as started without calling the base version, so drag
    // tests need no window manager that supports pointer moves.
    bool startMoveWithPointer() override
    {
        ++moves;
        return true;
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    // Parented to the test object and made once in initTestCase, so its routes and recorded
    // requests persist across tests.
    FakeService *service = nullptr;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<SilentUser> user;
    std::unique_ptr<SoftwareUpdater> updater;
    std::unique_ptr<CheckForUpdatesViewModel> updates;
    std::unique_ptr<DialogHost> dialogs;
    std::unique_ptr<MainWindow> window;

    // Texts of the top-level menu bar entries, in the order they appear.
    QStringList menuTitles() const
    {
        QStringList titles;
        for (QAction *action : window->menuBar()->actions())
            titles.append(action->text());
        return titles;
    }

private Q_SLOTS:
    void initTestCase()
    {
        service = new FakeService(this);
        // Feed requests never answer: a check stays running while the test looks.
        service->route("GET", QStringLiteral("/feed.json"), [](const RecordedRequest &) { return FakeResponse::hang(); });
    }

    // Order matters: each object is built from references to ones made just before it, for example
    // the updater from the user driver and the window from settings, updates and dialogs.
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Defaults live in a fresh temporary directory, so no test sees values another test wrote.
        defaults = std::make_unique<UserDefaults>(dir->filePath(QStringLiteral("defaults.json")));
        settings = std::make_unique<SettingsManager>(
            *defaults, AutostartEntry(QStringLiteral("com.brisvel.test"), dir->filePath(QStringLiteral("brisvel"))));
        user = std::make_unique<SilentUser>();
        UpdaterConfiguration configuration;
        // Points the updater at the fake service's feed path, whose requests hang, so any check
        // that starts stays in progress.
        configuration.feedUrl = QUrl(service->baseUrl().toString() + QStringLiteral("/feed.json"));
        configuration.publicKey = QByteArray(32, 'k');
        configuration.downloadDirectory = dir->path();
        updater = std::make_unique<SoftwareUpdater>(configuration, *user);
        updates = std::make_unique<CheckForUpdatesViewModel>(*updater);
        dialogs = std::make_unique<DialogHost>();
        window = std::make_unique<MainWindow>(*settings, *updates, *dialogs);
    }

    // Reverse of the order in init: the window goes first and the temporary directory last, after
    // everything that used files inside it.
    void cleanup()
    {
        window.reset();
        dialogs.reset();
        updates.reset();
        updater.reset();
        user.reset();
        settings.reset();
        defaults.reset();
        dir.reset();
    }

    // Once shown, resizing is clamped to the limits: 300x200 becomes the 560x400 minimum and
    // 2000x2000 the 1200x960 maximum.
    void sizeRules()
    {
        QCOMPARE(window->size(), QSize(640, 480));
        QCOMPARE(window->minimumSize(), QSize(560, 400));
        QCOMPARE(window->maximumSize(), QSize(1200, 960));
        window->show();
        window->resize(300, 200);
        QCOMPARE(window->size(), QSize(560, 400));
        window->resize(2000, 2000);
        QCOMPARE(window->size(), QSize(1200, 960));
    }

    void commandsLiveInTheWindowsMenuBar()
    {
        // One menu for the application's commands; no "File" menu.
        QCOMPARE(menuTitles(), QStringList{QStringLiteral("Brisvel")});
        QCOMPARE(window->settingsAction()->text(), QStringLiteral("Settings..."));
        QCOMPARE(window->settingsAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
        QCOMPARE(window->checkForUpdatesAction()->text(), QStringLiteral("Check for Updates..."));
        QCOMPARE(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        // "About Brisvel" first, with "Check for Updates..." right after it.
        const QList<QAction *> entries = window->menuBar()->actions().constFirst()->menu()->actions();
        QCOMPARE(window->aboutAction()->text(), QStringLiteral("About Brisvel"));
        QCOMPARE(entries.indexOf(window->aboutAction()), 0);
        QCOMPARE(entries.indexOf(window->checkForUpdatesAction()), 1);
        // Settings only has to come somewhere after the first two entries; its exact position is
        // not fixed.
        QVERIFY(entries.indexOf(window->settingsAction()) > 1);

        // "About Brisvel" shows the version, the build and every library's licence, once.
        window->aboutAction()->trigger();
        AboutDialog *about = window->aboutDialog();
        QVERIFY(about && about->isVisible());
        QCOMPARE(about->windowTitle(), QStringLiteral("About Brisvel"));
        // Text of every label in the dialog, gathered so version and licence lines can be looked
        // up.
        QStringList shown;
        for (QLabel *label : about->findChildren<QLabel *>())
            shown.append(label->text());
        const QString all = shown.join(QLatin1Char('\n'));
        // Expects one label carrying the build-time version and build number in the form "Version
        // <version> (build <number>)".
        QVERIFY2(all.contains(QStringLiteral("Version ") + QString::fromLatin1(BuildInfo::kVersion)
                              + QStringLiteral(" (build ") + QString::fromLatin1(BuildInfo::kBuildNumber) + ')'),
                 qPrintable(all));
        // For each library, one label must be exactly its licence text and another must be the
        // library's name alone or begin with the name and a space, such as a name followed by a
        // version.
        for (const auto &[library, licence] : QList<std::pair<QString, QString>>{
                 {QStringLiteral("Qt"), QStringLiteral("LGPL-3.0")},
                 {QStringLiteral("QCoro"), QStringLiteral("MIT")},
                 {QStringLiteral("QtKeychain"), QStringLiteral("BSD-2-Clause")},
                 {QStringLiteral("OpenSSL"), QStringLiteral("Apache-2.0")},
                 {QStringLiteral("libcurl"), QStringLiteral("curl licence (MIT-style)")}}) {
            QVERIFY2(shown.contains(licence), qPrintable(library));
            QVERIFY2(std::any_of(shown.cbegin(), shown.cend(), [&](const QString &text) {
                         return text.startsWith(library + ' ') || text == library;
                     }),
                     qPrintable(library));
        }
        // The versions loaded at run time.
        QVERIFY(shown.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
        // A second trigger must bring back the same dialog rather than open another one.
        window->aboutAction()->trigger();
        QCOMPARE(window->aboutDialog(), about);
        about->close();

        // "Settings..." opens the one settings window, also when asked twice.
        SettingsWindowManager settingsWindows(*settings, *dialogs, true);
        // The window only emits settingsRequested; this connection lets the manager open the
        // window, as the application would wire it.
        connect(window.get(), &MainWindow::settingsRequested, window.get(), [&] { settingsWindows.showSettings(); });
        window->settingsAction()->trigger();
        QWidget *opened = settingsWindows.settingsWindow();
        QVERIFY(opened && opened->isVisible());
        window->settingsAction()->trigger();
        // Triggering again keeps the same settings window instead of creating a new one.
        QCOMPARE(settingsWindows.settingsWindow(), opened);

        QSignalSpy quits(window.get(), &MainWindow::quitRequested);
        window->quitAction()->trigger();
        // Quit is only announced through quitRequested, exactly once per trigger.
        QCOMPARE(quits.count(), 1);
    }

    void checkForUpdatesFollowsTheUpdater()
    {
        QAction *check = window->checkForUpdatesAction();
        // Before the updater starts, the action is disabled, and triggering it must leave nothing
        // in the update log category.
        QVERIFY(!check->isEnabled());
        LogCapture log("com.brisvel.macos.updates");
        check->trigger(); // a disabled action does nothing
        QVERIFY(log.lines().isEmpty());

        updater->start();
        // Starting the updater is enough to enable the action.
        QVERIFY(check->isEnabled());
        check->trigger();
        // Greyed out while the check runs.
        QVERIFY(!check->isEnabled());
        // Waits until the feed request arrives; since the fake never answers, the check is still
        // running and the action must still be disabled.
        QTRY_COMPARE_WITH_TIMEOUT(service->requests("GET", QStringLiteral("/feed.json")).size(), 1, kWaitMs);
        QVERIFY(!check->isEnabled());
    }

    void windowLevelFollowsTheSettingWithoutFlicker()
    {
        window->show();
        VisibilityLog visibility;
        window->installEventFilter(&visibility);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // Assigning the value it already has touches nothing.
        settings->setKeepWindowOnTop(false);
        QCOMPARE(visibility.hides, 0);

        settings->setKeepWindowOnTop(true);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->isVisible());
        // Switching on may hide the window once; that count becomes the baseline for the repeated
        // writes that follow.
        const int hidesAfterRaise = visibility.hides;
        settings->setKeepWindowOnTop(true);
        settings->setKeepWindowOnTop(true);
        // Writing true twice more while already on must add no hides.
        QCOMPARE(visibility.hides, hidesAfterRaise);

        settings->setKeepWindowOnTop(false);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->isVisible());

        // A window made while the setting is on floats from the start.
        settings->setKeepWindowOnTop(true);
        // Built while the setting is on, this window must have the flag from construction without
        // waiting for a change.
        MainWindow second(*settings, *updates, *dialogs);
        QVERIFY(second.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void closingHidesOnlyWhileSomethingCanReopen_data()
    {
        QTest::addColumn<bool>("canReopen");
        QTest::newRow("status item shown: keeps running") << true;
        QTest::newRow("nothing could reopen: quits") << false;
    }

    void closingHidesOnlyWhileSomethingCanReopen()
    {
        QFETCH(bool, canReopen);
        // The callback is asked at close time whether anything, such as the status item, could
        // bring the window back.
        window->setCanReopen([canReopen] { return canReopen; });
        window->show();
        QSignalSpy quits(window.get(), &MainWindow::quitRequested);
        window->close();
        QVERIFY(!window->isVisible());
        // Closing always hides the window; quit is requested only when nothing could reopen it.
        QCOMPARE(quits.count(), canReopen ? 0 : 1);
    }

    void windowComesBackWhereItWas()
    {
        window->show();
        // Waits until the window is really on screen, so the move below acts on a mapped window.
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), kLongWaitMs));
        window->move(123, 77);
        const QPoint place = window->pos();

        // Hidden by the status item and shown again: it asks for its old place,
        // which X11 window managers honour only for a window that names one.
        window->setAttribute(Qt::WA_Moved, false);
        window->hide();
        window->bringToFront();
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), place);
        QVERIFY(window->testAttribute(Qt::WA_Moved));

        // Made to float, it stays the same native window, in its place: a
        // window re-created would leave the dialogs open over it tied to the
        // destroyed one.
        const WId native = window->windowHandle()->winId();
        VisibilityLog visibility;
        window->installEventFilter(&visibility);
        settings->setKeepWindowOnTop(true);
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), place);
        QCOMPARE(window->windowHandle()->winId(), native);
        // Toggling keep-on-top must change the flag in place: same place, same native window, no
        // hide.
        QCOMPARE(visibility.hides, 0);
        settings->setKeepWindowOnTop(false);
        QCOMPARE(window->pos(), place);
        QCOMPARE(window->windowHandle()->winId(), native);
        QCOMPARE(visibility.hides, 0);
    }

    void statusItemClickTogglesTheWindow()
    {
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));
        // Shown and active: the first toggle hides the window, the second shows and activates it
        // again.
        window->toggle();
        QVERIFY(!window->isVisible());
        window->toggle();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));

        // Shown but not the active window (another one is in front): brought forward, not hidden.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, kLongWaitMs));
        // Visible but inactive, the window must be raised and activated rather than hidden.
        window->toggle();
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window.get(), kLongWaitMs));

        // Minimised: restored.
        window->showMinimized();
        window->toggle();
        QVERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
    }

    void backgroundMovesTheWindowOnlyWhenDragged_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("clicks");
        // A plain click must not hand the pointer over: some window managers
        // then miss the release and carry the window along until the next click.
        QTest::newRow("click on the background") << "background" << QPoint() << 0 << 0;
        // A one-pixel movement is below the drag distance, so it counts as a click and hands
        // nothing over.
        QTest::newRow("tremble within the drag distance") << "background" << QPoint(1, 1) << 0 << 0;
        QTest::newRow("drag on the background") << "background" << QPoint(40, 25) << 1 << 0;
        QTest::newRow("click on a control") << "button" << QPoint() << 0 << 1;
        // Dragging from a control neither moves the window nor clicks the button, since the
        // release lands away from where it was pressed.
        QTest::newRow("drag from a control") << "button" << QPoint(40, 25) << 0 << 0;
    }

    void backgroundMovesTheWindowOnlyWhenDragged()
    {
        QFETCH(QString, target);
        QFETCH(QPoint, drag);
        QFETCH(int, moves);
        QFETCH(int, clicks);
        // A counting window made just for this test, so moves are counted rather than handed to
        // the window manager.
        CountingMainWindow counting(*settings, *updates, *dialogs);
        auto *content = new QWidget;
        auto *button = new QPushButton(QStringLiteral("Continue"), content);
        button->move(10, 10);
        counting.setCentralWidget(content);
        counting.show();
        QVERIFY(QTest::qWaitForWindowExposed(&counting, kLongWaitMs));
        QSignalSpy clicked(button, &QPushButton::clicked);

        // Presses on the button's centre for control rows and on a point of the content widget for
        // background rows.
        QWidget *widget = target == QLatin1String("button") ? static_cast<QWidget *>(button) : content;
        const QPoint start = target == QLatin1String("button") ? button->rect().center() : QPoint(300, 200);
        QTest::mousePress(widget, Qt::LeftButton, {}, start);
        // A null drag means a plain press and release at the same point.
        if (!drag.isNull()) {
            // Moves in small steps, as a hand does.
            for (int step = 1; step <= 4; ++step)
                QTest::mouseMove(widget, start + drag * step / 4);
        }
        // Released at the drag's end point; for the drag rows that is 40 right and 25 down from
        // the press.
        QTest::mouseRelease(widget, Qt::LeftButton, {}, start + drag);
        // For example, the drag of (40, 25) passes through (10, 6) after the first step and
        // reaches (40, 25) after the fourth, which must produce exactly one move.
        QCOMPARE(counting.moves, moves);
        QCOMPARE(clicked.count(), clicks);
    }
};

BRISVEL_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
