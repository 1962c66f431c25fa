/*
 * Tests UpdateDialogs on a DialogHost by finding its visible windows among the top-level widgets
 * and clicking their buttons. openBox finds the visible message box named "UpdateDialog", and
 * button finds a push button in it by its text. item supplies an update shown as 1.5.0. cleanup
 * deletes every top-level dialog after each test so no box is left for the next one. The checks
 * cover the download offer's answer, progress with sizes past the int range and its cancel, a
 * downloaded path shown as plain text, and the failure and unavailable boxes.
 */
#include "AsyncTest.h"
#include "TestMain.h"
#include "Waits.h"

#include "app/UpdateDialogs.h"
#include "screens/DialogHost.h"
#include "screens/ScreenParts.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Returns the first match, or null when no such box is visible.
QMessageBox *openBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("UpdateDialog"))
            return box;
    }
    return nullptr;
}

// Null when no button has that text or when the match is not a QPushButton.
QPushButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *candidate : box->buttons()) {
        if (candidate->text() == text)
            return qobject_cast<QPushButton *>(candidate);
    }
    return nullptr;
}

// Build 42 is set but never checked; the tests look only for the display version.
UpdateItem item()
{
    UpdateItem update;
    update.displayVersion = QStringLiteral("1.5.0");
    update.build = 42;
    return update;
}

} // namespace

// The updater's own dialogs, answered with the mouse.
class TestUpdateDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        // Message boxes without an escape button refuse to close: remove them outright.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget))
                delete widget;
        }
    }

    void offerIsAnsweredByTheButtonChosen_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("download") << "Download" << true;
        QTest::newRow("later") << "Later" << false;
    }

    void offerIsAnsweredByTheButtonChosen()
    {
        QFETCH(QString, choice);
        QFETCH(bool, accepted);
        DialogHost host;
        UpdateDialogs dialogs(QStringLiteral("1.0.0"), host);
        std::optional<bool> answer;
        // The coroutine takes its arguments as parameters, not captures, so the references are
        // kept in its frame after the lambda object is gone. It suspends at co_await and sets
        // answer once a button is clicked.
        [](UpdateDialogs &dialogs, std::optional<bool> &answer) -> QCoro::Task<> {
            answer = co_await dialogs.confirmDownload(item());
        }(dialogs, answer);
        QTRY_VERIFY_WITH_TIMEOUT(openBox(), kWaitMs);
        QMessageBox *box = openBox();
        QVERIFY(box->informativeText().contains(QStringLiteral("1.5.0")));
        QVERIFY(box->informativeText().contains(QStringLiteral("1.0.0")));
        // Still unset while the box waits for a click.
        QVERIFY(!answer);
        button(box, choice)->click();
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), kWaitMs);
        QCOMPARE(*answer, accepted);
    }

    void progressOffersCancel()
    {
        DialogHost host;
        UpdateDialogs dialogs(QStringLiteral("1.0.0"), host);
        QSignalSpy cancels(&dialogs, &UpdateDialogs::downloadCancelRequested);
        // 3'000'000'000 bytes is past the int maximum of 2'147'483'647. The value is checked as
        // half of the dialog's maximum, whatever scale the dialog uses.
        dialogs.showDownloadProgress(0, 3'000'000'000);
        dialogs.showDownloadProgress(1'500'000'000, 3'000'000'000);
        QList<QProgressDialog *> progress;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QProgressDialog *>(widget); dialog && dialog->isVisible())
                progress.append(dialog);
        }
        QCOMPARE(progress.size(), 1);
        // Sizes beyond an int still give a sensible share.
        QCOMPARE(progress.first()->value(), progress.first()->maximum() / 2);
        // The first push button found in the progress dialog is clicked, and it must emit
        // downloadCancelRequested exactly once.
        progress.first()->findChild<QPushButton *>()->click();
        QCOMPARE(cancels.count(), 1);
    }

    void keptFileIsNamedAsPlainText()
    {
        DialogHost host;
        UpdateDialogs dialogs(QStringLiteral("1.0.0"), host);
        // A progress window is shown first so the test can check that showDownloaded takes it
        // away.
        dialogs.showDownloadProgress(10, 10);
        // The markup in the path must appear as written, because every label in the box uses plain
        // text.
        const QString path = QStringLiteral("/home/a/Downloads/<b>Brisvel</b>.tar.gz");
        dialogs.showDownloaded(item(), path);
        QMessageBox *box = openBox();
        QVERIFY(box);
        QVERIFY(box->informativeText().contains(path));
        for (const QLabel *label : box->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(button(box, QStringLiteral("Show in Folder")));
        // The progress window is gone once the result shows.
        // One list: begin and end of two separate copies would walk off into freed memory.
        const auto progressShown = [] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            return std::any_of(windows.cbegin(), windows.cend(), [](QWidget *widget) {
                return qobject_cast<QProgressDialog *>(widget) && widget->isVisible();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!progressShown(), kWaitMs);
    }

    void failureShowsItsReason()
    {
        DialogHost host;
        UpdateDialogs dialogs(QStringLiteral("1.0.0"), host);
        dialogs.showFailure(QStringLiteral("The update feed's signature is not valid."));
        QMessageBox *box = openBox();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->informativeText(), QStringLiteral("The update feed's signature is not valid."));
        QCOMPARE(box->text(), QStringLiteral("The update failed"));
        // Wide enough for the title bar to show "Software Update" whole.
        QTRY_VERIFY(box->width() >= ScreenParts::minimumWidthForTitle(box->windowTitle()));
        // The minimum width is wider than the bare title text, which leaves room for the rest of
        // the title bar.
        QVERIFY(ScreenParts::minimumWidthForTitle(box->windowTitle())
                > QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle()));
    }

    void buildThatCannotCheckSaysSoWithoutFailing()
    {
        DialogHost host;
        UpdateDialogs dialogs(QStringLiteral("1.0.0"), host);
        dialogs.showUnavailable(QStringLiteral("No key."));
        QMessageBox *box = openBox();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), QStringLiteral("Updates are not available in this build"));
        QCOMPARE(box->informativeText(), QStringLiteral("No key."));
        // An unavailable build is reported as information, never as a failure.
        QVERIFY(!box->text().contains(QStringLiteral("failed")));
    }
};

BRISVEL_GUI_TEST_MAIN(TestUpdateDialogs)
#include "tst_updatedialogs.moc"
