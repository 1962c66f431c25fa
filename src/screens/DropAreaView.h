#pragma once

#include "screens/ScreenDialogs.h"
#include "upload/UploadMethod.h"

#include <QFutureWatcher>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <deque>

class QPushButton;

// The Upload tab: a large target for files and a folder from the file manager,
// and "Choose Files". Whatever it collects leaves through filesSelected(), never
// empty, with the way it came (drag-and-drop or the file picker). A dropped
// folder gives the regular files at its top level, after a question naming
// their number; loose files of the same drop follow in a second call.
class DropAreaView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY isDraggingChanged)
public:
    DropAreaView(ScreenDialogs &dialogs, QWidget *parent = nullptr);

    bool isDragging() const { return m_isDragging; }

    // The regular files directly inside `folder`, by name: no subfolders, no
    // links, nothing whose name starts with "." or ends with ".tmp". Empty when
    // the folder cannot be listed. Reads the disk: called off the GUI thread.
    // A file whose name is not valid text cannot be opened by that name (the
    // name read back would be another one, with U+FFFD in place of the bytes):
    // it is left out, and its path, as near as it can be shown, goes to
    // `unnamed` when given.
    static QList<QUrl> rootFiles(const QUrl &folder, QStringList *unnamed = nullptr);
    // Splits dropped addresses into existing files and folders; anything that
    // is not a local file or does not exist is left out. An address whose path
    // is not valid text is never read (it would name another file, or none):
    // its path, as near as it can be shown, goes to `unnamed`.
    static void sortDroppedItems(const QList<QUrl> &urls, QList<QUrl> &files, QList<QUrl> &folders,
                                 QStringList &unnamed);
    // The notice naming files whose names are not valid text.
    static ScreenDialogs::Question unnamedNotice(const QStringList &paths);
    // The question for a folder of `count` files, and the notice for one without.
    static ScreenDialogs::Question folderQuestion(const QString &folderName, qsizetype count);
    static ScreenDialogs::Question noFilesNotice(const QString &folderName);
    // What the file picker offers: pictures only.
    static QStringList pickerNameFilters();

    // The "Choose Files" button.
    void openFilePicker();
    QPushButton *chooseButton() const { return m_choose; }

Q_SIGNALS:
    void filesSelected(const QList<QUrl> &files, UploadMethod method);
    void isDraggingChanged(bool dragging);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct SortedDrop
    {
        QList<QUrl> files;
        QList<QUrl> folders;
        QStringList unnamed;
    };

    void setDragging(bool dragging);
    // Hands on the drops read so far, in the order they came.
    void handleSortedDrops();
    // After the drop was accepted and read, on the main loop.
    void handleDrop(const QList<QUrl> &files, const QList<QUrl> &folders);
    void confirmFolderUpload(const QUrl &folder, const QList<QUrl> &folderFiles, const QList<QUrl> &looseFiles,
                             const QStringList &unnamed);
    void report(const QList<QUrl> &files, UploadMethod method);

    ScreenDialogs &m_dialogs;
    QPushButton *m_choose = nullptr;
    bool m_isDragging = false;
    // Drops whose addresses are being read, oldest first.
    std::deque<QFutureWatcher<SortedDrop> *> m_sortingDrops;
};
