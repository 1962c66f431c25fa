/*
 * Drives WidgetDialogs, built over a DialogHost, to open the desktop file picker, then finds that
 * picker among the application's top-level widgets and inspects it. The file test checks where the
 * first picker starts and how its filter reads. It also checks that accepting a pick passes the
 * chosen URL to the callback and moves pickerStartFolder to that folder, and that a cancelled pick
 * still answers the callback without moving it. The folder test checks the title, accept label and
 * directory mode that StreamingView supplies.
 */
#include "TestMain.h"

#include "screens/DialogHost.h"
#include "screens/DropAreaView.h"
#include "screens/StreamingView.h"
#include "screens/WidgetDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

namespace {

// Scans the top-level widgets and returns the first visible QFileDialog, or null if none is
// showing; the visibility check keeps a picker that was closed but not yet deleted from being
// taken for the open one.
QFileDialog *openPicker()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// The desktop's file picker as the drop zone opens it.
class TestWidgetDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pickerStartsInPicturesThenWhereTheLastPickWas()
    {
        // The Pictures folder is created if missing: QDir::canonicalPath yields an empty string
        // for a path that does not exist, which would make the comparison with the picker's folder
        // meaningless.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(!pictures.isEmpty());
        QVERIFY(QDir().mkpath(pictures));
        // A file in a temporary folder away from Pictures, so picking it must move the next
        // picker's start folder somewhere distinguishable.
        QTemporaryDir elsewhere;
        QFile photo(elsewhere.filePath(QStringLiteral("shoot.nef")));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write("raw");
        photo.close();

        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kLongWaitMs));
        DialogHost host;
        WidgetDialogs dialogs(host);
        QList<QUrl> chosen;
        int answers = 0;
        // answers counts every call of the callback and chosen keeps the list it received, so a
        // cancel can be told from a pick.
        dialogs.chooseFiles(&window, DropAreaView::pickerNameFilters(), &window, [&](const QList<QUrl> &files) {
            chosen = files;
            ++answers;
        });
        // Looked for right after chooseFiles returns, with no wait, so the picker has to be shown
        // by then.
        QFileDialog *picker = openPicker();
        QVERIFY(picker);
        // Not the working directory of whoever started the program.
        QCOMPARE(QDir(picker->directory()).canonicalPath(), QDir(pictures).canonicalPath());
        // A short filter line: the name without its long list of patterns.
        QVERIFY(picker->testOption(QFileDialog::HideNameFilterDetails));
        // The filter combo box is found by object name inside the dialog; with details hidden its
        // text is the bare filter name, which must be the images-and-raw one.
        auto *filterBox = picker->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(filterBox);
        QCOMPARE(filterBox->currentText(), QStringLiteral("Images and raw files"));

        picker->setDirectory(elsewhere.path());
        picker->selectFile(photo.fileName());
        // accept is invoked through the meta-object because QFileDialog declares it protected; the
        // selected file is then reported through the callback.
        QVERIFY(QMetaObject::invokeMethod(picker, "accept"));
        QTRY_COMPARE(answers, 1);
        QCOMPARE(chosen, QList<QUrl>{QUrl::fromLocalFile(photo.fileName())});

        // The next picker opens where this pick was made.
        QCOMPARE(QDir(dialogs.pickerStartFolder()).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
        dialogs.chooseFiles(&window, DropAreaView::pickerNameFilters(), &window, [&](const QList<QUrl> &) { ++answers; });
        QTRY_VERIFY(openPicker());
        picker = openPicker();
        QCOMPARE(QDir(picker->directory()).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
        // A cancelled pick changes nothing.
        picker->reject();
        // A rejected picker still calls back once, taking answers to two, while the start folder
        // stays where the first pick left it.
        QTRY_COMPARE(answers, 2);
        QCOMPARE(QDir(dialogs.pickerStartFolder()).canonicalPath(), QDir(elsewhere.path()).canonicalPath());
    }

    void folderChooserIsTitledForWhatItChooses()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kLongWaitMs));
        DialogHost host;
        WidgetDialogs dialogs(host);
        int answers = 0;
        // pickerPrompt(false) gives the accept label checked below, and the picker must be in
        // directory mode rather than file mode.
        dialogs.chooseFolder(&window, StreamingView::kPickerTitle, StreamingView::pickerPrompt(false), &window,
                             [&](const QUrl &) { ++answers; });
        QFileDialog *picker = openPicker();
        QVERIFY(picker);
        QCOMPARE(picker->windowTitle(), QStringLiteral("Choose Live Folder"));
        QCOMPARE(picker->labelText(QFileDialog::Accept), QStringLiteral("Start Streaming"));
        QCOMPARE(picker->fileMode(), QFileDialog::Directory);
        picker->reject();
        QTRY_COMPARE(answers, 1);
    }
};

BRISVEL_GUI_TEST_MAIN(TestWidgetDialogs)
#include "tst_widgetdialogs.moc"
