/*
 * Checks DialogHost, which chooses the window a dialog opens over and opens it there. Each test
 * gets a fresh host and a main window with a child screen that asks for dialogs. It also gets a
 * stay-on-top Settings window registered as floating, and cleanup destroys these in reverse order.
 * hostFor must prefer a shown, unminimised Settings over main. open is checked for modality and
 * parent, for waiting until the target is exposed, and for bringing a hidden main back through the
 * setMainWindow callback. It is also checked for moving open dialogs as Settings appears and
 * closes. openDialogs lists the dialogs the host tracks.
 */
#include "TestMain.h"

#include "screens/DialogHost.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>

namespace {

// Upper bound for the QTRY_ waits on window-system events; each wait ends as soon as its condition
// holds.
constexpr int kWaitMs = 30'000;

// A dialog counts as floating when it carries the stay-on-top flag, as Settings does.
bool floats(const QWidget *window)
{
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Centres within 16 pixels of Manhattan distance count as centred. For example, offsets of (5, 9)
// sum to 14 and pass.
bool centredOn(const QWidget *dialog, const QWidget *window)
{
    return (dialog->frameGeometry().center() - window->frameGeometry().center()).manhattanLength() <= 16;
}

} // namespace

// Where the program's dialogs open: over the window the user looks at,
// above it, once it is on screen, blocking what they block.
class TestDialogHost : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<DialogHost> host;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<QWidget> settings;
    // Owned by main, so it goes with main; tests that delete it set it to null.
    QWidget *screen = nullptr; // a part of the main window that asks for dialogs
    // Calls of the bring-back callback given to setMainWindow, reset to zero in init.
    int bringBacks = 0;

    // A failing QVERIFY here returns only from this helper, and the calling test goes on.
    static void showPlaced(QWidget *window)
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, kLongWaitMs));
    }

    // The message box deletes itself on close; a test that must inspect a closed dialog turns this
    // off.
    QMessageBox *box(QWidget *parent)
    {
        auto *made = new QMessageBox(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"),
                                     QMessageBox::Ok, parent);
        made->setAttribute(Qt::WA_DeleteOnClose);
        return made;
    }

private Q_SLOTS:
    // Runs before each test. Settings is a separate top-level stay-on-top window with its own
    // geometry, registered with the host as floating.
    void init()
    {
        host = std::make_unique<DialogHost>();
        main = std::make_unique<QWidget>();
        main->setWindowTitle(QStringLiteral("main"));
        main->setGeometry(40, 30, 640, 480);
        screen = new QWidget(main.get());
        settings = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        settings->setWindowTitle(QStringLiteral("Settings"));
        settings->setGeometry(150, 60, 600, 500);
        bringBacks = 0;
        // Each time the host asks for the main window back, this counts the call and shows main.
        host->setMainWindow(main.get(), [this] {
            ++bringBacks;
            main->show();
        });
        host->addFloatingWindow(settings.get());
    }

    // Settings and main are destroyed before the host.
    void cleanup()
    {
        settings.reset();
        main.reset();
        host.reset();
    }

    // Settings wins whenever it is shown and not minimised, whether or not main is shown.
    // Otherwise main is chosen, even when nothing is shown.
    void hostIsTheWindowTheUserLooksAt_data()
    {
        QTest::addColumn<bool>("mainShown");
        QTest::addColumn<QString>("settingsState");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the asking window") << true << "closed" << "main";
        QTest::newRow("settings floats above it") << true << "shown" << "Settings";
        QTest::newRow("settings minimised") << true << "minimised" << "main";
        QTest::newRow("settings only") << false << "shown" << "Settings";
        QTest::newRow("nothing shown: the main window") << false << "closed" << "main";
    }

    void hostIsTheWindowTheUserLooksAt()
    {
        QFETCH(bool, mainShown);
        QFETCH(QString, settingsState);
        QFETCH(QString, expected);
        if (mainShown)
            showPlaced(main.get());
        if (settingsState != QLatin1String("closed")) {
            showPlaced(settings.get());
            if (settingsState == QLatin1String("minimised"))
                settings->showMinimized();
        }
        // Asked from the child screen, the host returns a top-level window, identified here by its
        // title.
        QWidget *chosen = host->hostFor(screen);
        QVERIFY(chosen);
        QCOMPARE(chosen->windowTitle(), expected);
        // Whoever asks: the settings window, nobody, a window of its own.
        if (expected == QLatin1String("Settings")) {
            // When Settings is chosen, it is also chosen for a null requester and for Settings
            // itself.
            QCOMPARE(host->hostFor(nullptr), settings.get());
            QCOMPARE(host->hostFor(settings.get()), settings.get());
        }
    }

    // Modality follows where the dialog lands. requesterWindow over its own window is
    // window-modal, but over Settings it becomes application-modal. application is always
    // application-modal, and nothing is non-modal.
    void blockingFollowsTheWindowItOpensOver_data()
    {
        QTest::addColumn<bool>("settingsShown");
        QTest::addColumn<int>("blocking");
        QTest::addColumn<int>("modality");
        using B = DialogHost::Blocking;
        QTest::newRow("over its own window") << false << int(B::requesterWindow) << int(Qt::WindowModal);
        QTest::newRow("over settings: the asking window stays blocked") << true << int(B::requesterWindow)
                                                                          << int(Qt::ApplicationModal);
        QTest::newRow("whole application") << false << int(B::application) << int(Qt::ApplicationModal);
        QTest::newRow("nothing") << true << int(B::nothing) << int(Qt::NonModal);
    }

    void blockingFollowsTheWindowItOpensOver()
    {
        QFETCH(bool, settingsShown);
        QFETCH(int, blocking);
        QFETCH(int, modality);
        showPlaced(main.get());
        if (settingsShown)
            showPlaced(settings.get());
        QMessageBox *dialog = box(screen);
        host->open(dialog, screen, DialogHost::Blocking(blocking));
        QVERIFY(dialog->isVisible());
        QCOMPARE(int(dialog->windowModality()), modality);
        // The top-level window of the dialog's parent shows where it opened; over Settings the
        // dialog also floats.
        QCOMPARE(dialog->parentWidget()->window(), settingsShown ? settings.get() : main.get());
        QCOMPARE(floats(dialog), settingsShown);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), dialog, kWaitMs);
        QCOMPARE(host->openDialogs(), QList<QDialog *>{dialog});
    }

    void opensOnlyOnceItsWindowIsPlaced()
    {
        // Shown but not yet exposed, main gets its dialog queued. The dialog is already listed by
        // openDialogs but stays hidden until main is placed.
        main->show();
        QVERIFY(!main->windowHandle()->isExposed());
        QMessageBox *dialog = box(screen);
        host->open(dialog, screen);
        // Not centred on where the window was before the window manager placed it.
        QVERIFY(!dialog->isVisible());
        QCOMPARE(host->openDialogs(), QList<QDialog *>{dialog});
        // The centring check runs against main's position after this move.
        main->move(100, 70);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWaitMs);
        QVERIFY(centredOn(dialog, main.get()));
    }

    // Main was never shown. Opening over it calls the bring-back callback once before open
    // returns, and the dialog later appears parented to main and centred on it.
    void hiddenMainWindowComesBackWithItsAlert()
    {
        QMessageBox *dialog = box(main.get());
        host->open(dialog, main.get());
        QCOMPARE(bringBacks, 1);
        QVERIFY(main->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWaitMs);
        QCOMPARE(dialog->parentWidget(), main.get());
        QVERIFY(centredOn(dialog, main.get()));
    }

    // WA_DontShowOnScreen keeps main from ever being exposed, yet the dialog must still appear
    // within kWaitMs.
    void aWindowNeverPlacedStillGetsItsDialog()
    {
        // Shown but never mapped, as under a window manager that keeps it off screen.
        main->setAttribute(Qt::WA_DontShowOnScreen);
        main->show();
        QMessageBox *dialog = box(screen);
        host->open(dialog, screen);
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWaitMs);
    }

    void closedBeforeItOpensNeverOpens()
    {
        main->show();
        QPointer<QMessageBox> dialog = box(screen);
        // Delete-on-close is turned off so the closed dialog survives for the checks below.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        host->open(dialog, screen);
        dialog->close();
        QVERIFY(QTest::qWaitForWindowExposed(main.get(), kLongWaitMs));
        // The 50 ms wait lets any queued opening run before checking that the dialog stayed hidden
        // and was dropped from openDialogs.
        QTest::qWait(50);
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QVERIFY(host->openDialogs().isEmpty());
        // Freed by hand, since delete-on-close was turned off.
        delete dialog.data();
    }

    void dialogsStayAboveAFloatingWindowThatComesAndGoes()
    {
        showPlaced(main.get());
        QMessageBox *dialog = box(screen);
        host->open(dialog, screen);
        QVERIFY(dialog->isVisible());
        QVERIFY(!floats(dialog));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);

        // Settings opened from the tray while the alert is open: the alert is
        // not left underneath it. It moves over Settings, as one opened now
        // would, and blocks the window that asked still.
        showPlaced(settings.get());
        // Activating Settings is what the host reacts to. The dialog then floats, takes focus,
        // gets Settings as its parent and becomes application-modal.
        settings->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(floats(dialog), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), dialog, kWaitMs);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), settings.get());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(host->openDialogs(), QList<QDialog *>{dialog});

        // Settings closed: back over the window that asked, blocking only it,
        // no longer floating above other programs.
        settings->close();
        QTRY_VERIFY_WITH_TIMEOUT(!floats(dialog), kWaitMs);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget()->window(), main.get());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), dialog, kWaitMs);

        // The asking screen goes: the dialog, moved twice, goes with it.
        QPointer<QMessageBox> watched = dialog;
        delete screen;
        // Cleared so that no later code uses the freed child.
        screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!watched, kWaitMs);
    }

    // A dialog that blocks nothing (About, a download's progress) is left
    // where the user put it when Settings comes and goes: neither lifted
    // above other programs nor handed the keyboard.
    void aDialogThatBlocksNothingKeepsItsLevelAndLeavesTheKeyboard()
    {
        showPlaced(main.get());
        QMessageBox *dialog = box(screen);
        dialog->setWindowModality(Qt::NonModal);
        host->open(dialog, screen, DialogHost::Blocking::nothing);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), dialog, kWaitMs);
        // Main is made active so the later checks can tell whether the host hands the keyboard
        // back to the dialog.
        main->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), main.get(), kWaitMs);

        showPlaced(settings.get());
        settings->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), settings.get(), kWaitMs);
        // Whatever the host does in return to the show is queued behind it.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(QApplication::activeWindow(), settings.get());
        QVERIFY(!floats(dialog));

        main->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), main.get(), kWaitMs);
        settings->close();
        // A few event-loop passes let any queued host reaction to the close run before the dialog
        // is checked to be visible and not active.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QVERIFY(QApplication::activeWindow() != dialog);
        QVERIFY(dialog->isVisible());
    }

    // Opened while Settings is shown, the dialog is parented to Settings. Deleting the asking
    // screen still deletes it and empties openDialogs.
    void dialogOverAnotherWindowLivesNoLongerThanTheOneThatAsked()
    {
        showPlaced(main.get());
        showPlaced(settings.get());
        QPointer<QMessageBox> dialog = box(screen);
        host->open(dialog, screen);
        QCOMPARE(dialog->parentWidget(), settings.get());
        delete screen;
        screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, kWaitMs);
        QVERIFY(host->openDialogs().isEmpty());
    }

    // Opening the same dialog twice keeps one entry in openDialogs and makes it the active window.
    void openingAnOpenDialogBringsItBack()
    {
        showPlaced(main.get());
        QMessageBox *dialog = box(screen);
        host->open(dialog, screen);
        host->open(dialog, screen);
        QCOMPARE(host->openDialogs(), QList<QDialog *>{dialog});
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), dialog, kWaitMs);
    }
};

BRISVEL_GUI_TEST_MAIN(TestDialogHost)
#include "tst_dialoghost.moc"
