/*
 * Tests ErrorAlertPresenter by raising errors and action alerts through an ErrorAlertManager and
 * then looking for the visible QMessageBox children of a real main window. init builds a fresh
 * DialogHost, window, manager and presenter for every case, and the presenter is parented to the
 * window. The helpers find boxes and buttons by their text. Cases cover modality, plain-text
 * rendering, each way of dismissing, queuing of later alerts, in-place updates, withdrawal, a
 * presenter built while an error is already current, action coroutines and the awaitable modal
 * alert.
 */
#include "AsyncTest.h"
#include "StandaloneServices.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/ErrorAlertPresenter.h"
#include "screens/DialogHost.h"
#include "screens/ScreenParts.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "platform/ReadableText.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Holds a primary action halfway until the test lets it go on.
class Gate : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Emitted by the test to let an action coroutine that awaits it resume.
    void opened();
};

// Only visible boxes count, so a closed box that still exists as a child is left out.
QList<QMessageBox *> openBoxes(QWidget *window)
{
    QList<QMessageBox *> result;
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            result.append(box);
    }
    return result;
}

// Exact text match; returns nullptr when no button of the box has that text.
QAbstractButton *buttonNamed(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Sorted so that comparisons do not depend on the order in which the box lays out its buttons.
QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts.append(button->text());
    texts.sort();
    return texts;
}

} // namespace

class TestErrorAlertPresenter : public QObject
{
    Q_OBJECT
private:
    // What the part under test is built with, the test's own.
    StandaloneServices services;
    std::unique_ptr<DialogHost> host;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<ErrorAlertManager> manager;
    // Parented to window, which deletes it; a new one is made in every init.
    ErrorAlertPresenter *presenter = nullptr;

    // Null when zero or several boxes are visible, so a non-null result also proves there is
    // exactly one.
    QMessageBox *onlyBox()
    {
        const QList<QMessageBox *> boxes = openBoxes(window.get());
        return boxes.size() == 1 ? boxes.first() : nullptr;
    }

    QUuid showError(const QString &title, const QString &message)
    {
        const std::runtime_error cause("cause");
        // The manager must log exactly this critical line for the error, built from title, message
        // and the cause's what(); ignoreMessage hides it and fails the case if it never comes.
        QTest::ignoreMessage(QtCriticalMsg, qUtf8Printable(QStringLiteral("❌ %1: %2 - Details: cause").arg(title, message)));
        return manager->showError(title, message, &cause, ErrorContext::Upload);
    }

private Q_SLOTS:
    void init()
    {
        host = std::make_unique<DialogHost>();
        window = std::make_unique<QMainWindow>();
        window->resize(640, 480);
        window->show();
        // The window is shown and exposed before the presenter exists, so boxes have a visible
        // parent to open on.
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), kLongWaitMs));
        host->setMainWindow(window.get());
        manager = std::make_unique<ErrorAlertManager>(services.reporting, services.clock);
        manager->setStartupComplete(true);
        // Built last, after the host knows the window and the manager is ready.
        presenter = new ErrorAlertPresenter(*manager, *host, window.get());
    }

    void cleanup()
    {
        // The window goes first, taking the presenter and any open box with it, before the manager
        // and host they were built with are destroyed.
        window.reset();
        manager.reset();
        host.reset();
    }

    void errorIsAWindowModalPlainTextBox()
    {
        const QString message = QStringLiteral("Failed to upload <b>x</b> &amp; <img src=y>.jpg. Please try again.");
        showError(QStringLiteral("Upload Failed"), message);
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        // Window-modal and parented to the main window, unlike the application-modal box of
        // showModalAlert.
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), window.get());
        QCOMPARE(box->text(), QStringLiteral("Upload Failed"));
        QCOMPARE(box->informativeText(), message);
        QCOMPARE(buttonTexts(box), QStringList{QStringLiteral("OK")});
        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        bool messageShown = false;
        for (QLabel *label : labels) {
            // Only text labels are checked, since the icon label carries a pixmap; plain text
            // makes the tags and entities in the message show exactly as written.
            if (label->pixmap().isNull() && !label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
            messageShown = messageShown || label->text() == message;
        }
        QVERIFY(messageShown);
        // Wide enough for the title bar to show "Upload Failed" whole.
        QTRY_VERIFY(box->width() >= ScreenParts::minimumWidthForTitle(QStringLiteral("Upload Failed")));
        // The event loop keeps running while the box is open (no nested exec()).
        QVERIFY(manager->currentError());
    }

    void anyDismissalClearsTheError_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK button") << "ok";
        QTest::newRow("Escape key") << "escape";
        QTest::newRow("window closed") << "close";
    }

    void anyDismissalClearsTheError()
    {
        QFETCH(QString, how);
        showError(QStringLiteral("Upload Failed"), QStringLiteral("Failed to upload a.jpg. Please try again."));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        if (how == QLatin1String("ok"))
            buttonNamed(box, QStringLiteral("OK"))->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        // Checked without waiting: the error is already cleared when the click, key or close
        // returns, while the box itself may take longer to disappear.
        QVERIFY(!manager->currentError());
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);
    }

    // One box at a time: errors and questions raised while one is open wait,
    // each opening once the box before it is answered, in the order raised;
    // one taken back while it waits never opens.
    void laterAlertsOpenOnceTheBoxBeforeIsAnswered()
    {
        showError(QStringLiteral("First"), QStringLiteral("one"));
        bool ran = false;
        manager->showActionAlert(ActionAlert(QStringLiteral("Upload Incomplete"), QStringLiteral("1 of 3 files arrived."),
                                             QStringLiteral("Try Again"), QStringLiteral("Close"),
                                             [&ran]() -> QCoro::Task<> {
                                                 ran = true;
                                                 co_return;
                                             }));
        const QUuid withdrawn = showError(QStringLiteral("Withdrawn"), QStringLiteral("no longer true"));
        showError(QStringLiteral("Folder Monitoring Error"), QStringLiteral("three"));
        showError(QStringLiteral("Fourth"), QStringLiteral("four"));
        showError(QStringLiteral("Fifth"), QStringLiteral("five"));
        // Six were raised and "First" is on show, so five wait, "Withdrawn" among them.
        QCOMPARE(manager->waitingCount(), 5);
        // Taken back while it waits, so it must never turn up in the list of opened boxes.
        manager->withdrawError(withdrawn);

        QStringList opened;
        // Runs until the manager has neither an error nor an action alert on show, which requires
        // the queue to be empty.
        while (manager->currentError() || manager->currentActionAlert()) {
            QTRY_COMPARE_WITH_TIMEOUT(openBoxes(window.get()).size(), 1, kWaitMs);
            QMessageBox *box = onlyBox();
            QVERIFY(box);
            opened.append(box->text());
            // The action alert has no OK button, so its primary button is pressed, which also runs
            // its action.
            if (box->text() == QLatin1String("Upload Incomplete"))
                buttonNamed(box, QStringLiteral("Try Again"))->click();
            else
                buttonNamed(box, QStringLiteral("OK"))->click();
            // The next box opens as this one closes, never beside it.
            QCoreApplication::processEvents();
            // After one turn of the event loop at most one box is visible, so the next box never
            // opens beside the one closing.
            QVERIFY(openBoxes(window.get()).size() <= 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);
        QVERIFY(ran);
        // Raising order minus the withdrawn error: five boxes for six alerts raised.
        QCOMPARE(opened, (QStringList{"First", "Upload Incomplete", "Folder Monitoring Error", "Fourth", "Fifth"}));
    }

    // An error on show that says more keeps its box: the words change where
    // the user reads them, with no second box and no close and reopen; the
    // text stays plain, and the box grows to hold it.
    void updatedErrorChangesTheBoxOnShow()
    {
        const std::runtime_error cause("cause");
        const QString first = QStringLiteral("Failed to upload a.jpg from live folder after 3 attempts. The file will be skipped.");
        const QUuid id = showError(QStringLiteral("Folder Monitoring Error"), first);
        QPointer<QMessageBox> box = onlyBox();
        QVERIFY(box);
        // A close-and-reopen would emit finished, so a count of zero shows the same box stayed
        // open.
        QSignalSpy finished(box.data(), &QMessageBox::finished);
        const QSize before = box->size();
        // Longer, with markup and a blank line, so the box must grow and must still show the tags
        // as plain text.
        const QString more = QStringLiteral("Failed to upload 12 files from live folder after 3 attempts: a.jpg, <b>b</b>.jpg, "
                                            "c.jpg, d.jpg, e.jpg and 7 more. The files will be skipped.\n\nSecond line.");
        // Its first show was logged in full: the update is a short line.
        QTest::ignoreMessage(QtInfoMsg, "↻ Folder Monitoring Error: updated");
        QVERIFY(manager->updateError(id, QStringLiteral("Folder Monitoring Error"), more, &cause,
                                     ErrorContext::FolderMonitoring));
        QCoreApplication::processEvents();
        // Same object and still the only visible box.
        QCOMPARE(onlyBox(), box.data());
        QVERIFY(box->isVisible());
        QCOMPARE(finished.size(), 0);
        QCOMPARE(box->text(), QStringLiteral("Folder Monitoring Error"));
        QCOMPARE(box->informativeText(), more);
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->pixmap().isNull() && !label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(box->size().height() > before.height());
        // Still the alert the manager has on show: its OK clears it.
        buttonNamed(box, QStringLiteral("OK"))->click();
        QVERIFY(!manager->currentError());
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);
    }

    void withdrawnErrorClosesItsBox()
    {
        showError(QStringLiteral("First"), QStringLiteral("one"));
        QVERIFY(onlyBox());
        // Clearing the current error from the manager closes its box with no user action.
        manager->clearCurrentError();
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);
    }

    void errorPublishedBeforeThePresenterIsShown()
    {
        QMainWindow other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, kLongWaitMs));
        showError(QStringLiteral("Early"), QStringLiteral("before the window"));
        // A second presenter on the same manager, parented to other: the box is checked right
        // after construction with no wait, so a presenter shows the current error as soon as it is
        // built.
        new ErrorAlertPresenter(*manager, *host, &other);
        const QList<QMessageBox *> boxes = openBoxes(&other);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(), QStringLiteral("Early"));
    }

    void primaryButtonClearsAtOnceAndRunsTheActionToItsEnd()
    {
        Gate gate;
        bool started = false;
        bool finished = false;
        manager->showActionAlert(ActionAlert(QStringLiteral("No Files Detected"), QStringLiteral("<i>Recreate?</i>"),
                                             QStringLiteral("Recreate Recipe"), QStringLiteral("Cancel"),
                                             [&]() -> QCoro::Task<> {
                                                 started = true;
                                                 // Suspends the action here until the test emits
                                                 // opened, so the case can observe the box closing
                                                 // while the action is still running.
                                                 co_await qCoro(&gate, &Gate::opened);
                                                 finished = true;
                                             }));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("No Files Detected"));
        QCOMPARE(box->informativeText(), QStringLiteral("<i>Recreate?</i>"));
        QCOMPARE(buttonTexts(box), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Recreate Recipe")}));
        for (QLabel *label : box->findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("<i>Recreate?</i>"))
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }

        buttonNamed(box, QStringLiteral("Recreate Recipe"))->click();
        // All three hold as soon as click() returns: the alert is cleared and the action has run
        // up to its await, but not past it.
        QVERIFY(!manager->currentActionAlert());
        QVERIFY(started);
        QVERIFY(!finished);
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);

        Q_EMIT gate.opened();
        // Resuming the gate lets the same action finish after its box has gone.
        QTRY_VERIFY_WITH_TIMEOUT(finished, kWaitMs);
    }

    void otherWaysOutRunNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("secondary button") << "secondary";
        QTest::newRow("Escape key") << "escape";
        QTest::newRow("window closed") << "close";
    }

    void otherWaysOutRunNothing()
    {
        QFETCH(QString, how);
        bool ran = false;
        manager->showActionAlert(ActionAlert(QStringLiteral("No Files Detected"), QStringLiteral("m"),
                                             QStringLiteral("Recreate Recipe"), QStringLiteral("Cancel"),
                                             [&]() -> QCoro::Task<> {
                                                 ran = true;
                                                 co_return;
                                             }));
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        if (how == QLatin1String("secondary"))
            buttonNamed(box, QStringLiteral("Cancel"))->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        QVERIFY(!manager->currentActionAlert());
        QTRY_VERIFY_WITH_TIMEOUT(openBoxes(window.get()).isEmpty(), kWaitMs);
        // One more event loop turn, so an action that was queued rather than run would have had
        // its chance before ran is checked.
        QCoreApplication::processEvents();
        QVERIFY(!ran);
    }

    void modalAlertReturnsWhenDismissed()
    {
        QCoro::Task<> task = presenter->showModalAlert(
            QStringLiteral("No Files Found"),
            QStringLiteral("The folder \"<b>Shoot</b>\" doesn't contain any files in its root directory. "
                           "Subfolders and system files are excluded."),
            QMessageBox::Information);
        QMessageBox *box = onlyBox();
        QVERIFY(box);
        // Application-modal, whereas errors raised through the manager are window-modal.
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), QStringLiteral("No Files Found"));
        QCOMPARE(buttonTexts(box), QStringList{QStringLiteral("OK")});
        // The task stays pending while its box is open.
        QVERIFY(!task.isReady());

        buttonNamed(box, QStringLiteral("OK"))->click();
        // Runs the task for at most 5'000 ms; finished and no error means it returned normally
        // once OK was clicked.
        const Outcome<void> outcome = runTask(std::move(task), 5'000);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.error);
    }
};

BRISVEL_GUI_TEST_MAIN(TestErrorAlertPresenter)
#include "tst_error_alert_presenter.moc"
