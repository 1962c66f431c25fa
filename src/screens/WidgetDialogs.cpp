/*
 * Opens message boxes and file dialogs through the dialog host and hands their results to
 * callbacks instead of blocking. Each dialog deletes itself when closed. Each callback is
 * connected with a context object, so it is dropped if that object goes away first. chooseFiles
 * records the folder of the first picked file, and pickerStartFolder() offers that folder next
 * time.
 */
#include "screens/WidgetDialogs.h"

#include "screens/DialogHost.h"
#include "screens/ScreenParts.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

WidgetDialogs::WidgetDialogs(DialogHost &host)
    : m_host(host)
{
}

void WidgetDialogs::ask(QWidget *parent, const Question &question, QObject *context, Answer answer)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(question.icon == Question::Icon::warning ? QMessageBox::Warning : QMessageBox::Information);
    box->setWindowTitle(question.title);
    box->setTextFormat(Qt::PlainText);
    // The title serves as both the window title and the main text; the question text goes below
    // it.
    box->setText(question.title);
    box->setInformativeText(question.text);
    // setTextFormat covers only the main text, so the informative label is looked up by its object
    // name and switched to plain text too. If it is not found, it stays as it is.
    if (auto *informative = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    ScreenParts::fitTitle(box);

    QList<QPushButton *> buttons;
    for (int i = 0; i < question.buttons.size(); ++i) {
        // The cancel index wins over the destructive one. For example, buttons "Cancel" and
        // "Delete" with cancel 0 and destructive 1 get RejectRole and DestructiveRole.
        const bool isCancel = i == question.cancelButton;
        const QMessageBox::ButtonRole role = isCancel ? QMessageBox::RejectRole
            : i == question.destructiveButton         ? QMessageBox::DestructiveRole
                                                      : QMessageBox::AcceptRole;
        buttons.append(box->addButton(question.buttons.at(i), role));
    }
    // An index of -1, or one past the end, sets no default or escape button.
    if (question.defaultButton >= 0 && question.defaultButton < buttons.size())
        box->setDefaultButton(buttons.at(question.defaultButton));
    if (question.cancelButton >= 0 && question.cancelButton < buttons.size())
        box->setEscapeButton(buttons.at(question.cancelButton));

    QObject::connect(box, &QMessageBox::finished, context, [box, buttons, answer = std::move(answer)] {
        // The answer is the index into question.buttons, or -1 when the box closes without one of
        // them clicked.
        answer(int(buttons.indexOf(qobject_cast<QPushButton *>(box->clickedButton()))));
    });
    m_host.open(box, parent);
}

void WidgetDialogs::chooseFiles(QWidget *parent, const QStringList &nameFilters, QObject *context,
                                std::function<void(const QList<QUrl> &files)> done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(nameFilters);
    dialog->setDirectory(pickerStartFolder());
    QObject::connect(dialog, &QFileDialog::finished, context, [this, dialog, done = std::move(done)](int result) {
        // A cancel hands an empty list to done.
        const QList<QUrl> files = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{};
        // Only a local first file updates the remembered folder.
        if (!files.isEmpty() && files.first().isLocalFile())
            m_lastPickFolder = QFileInfo(files.first().toLocalFile()).absolutePath();
        done(files);
    });
    m_host.open(dialog, parent);
}

QString WidgetDialogs::pickerStartFolder() const
{
    // A remembered folder that has since been removed falls back to Pictures, then to the home
    // folder.
    if (!m_lastPickFolder.isEmpty() && QFileInfo(m_lastPickFolder).isDir())
        return m_lastPickFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

void WidgetDialogs::chooseFolder(QWidget *parent, const QString &title, const QString &acceptLabel,
                                 QObject *context, std::function<void(const QUrl &folder)> done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Its own title would be the generic "Find Directory".
    dialog->setWindowTitle(title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    QObject::connect(dialog, &QFileDialog::finished, context, [dialog, done = std::move(done)](int result) {
        const QList<QUrl> chosen = dialog->selectedUrls();
        // A cancel, or an empty selection, gives an empty QUrl.
        done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QUrl());
    });
    m_host.open(dialog, parent);
}
