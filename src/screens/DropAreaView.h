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
    static QList<QUrl> rootFiles(const QUrl &folder);
    // Splits dropped addresses into existing files and folders; anything that
    // is not a local file or does not exist is left out.
    static void sortDroppedItems(const QList<QUrl> &urls, QList<QUrl> &files, QList<QUrl> &folders);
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
    };

    void setDragging(bool dragging);
    // Hands on the drops read so far, in the order they came.
    void handleSortedDrops();
    // After the drop was accepted and read, on the main loop.
    void handleDrop(const QList<QUrl> &files, const QList<QUrl> &folders);
    void confirmFolderUpload(const QUrl &folder, const QList<QUrl> &folderFiles, const QList<QUrl> &looseFiles);
    void report(const QList<QUrl> &files, UploadMethod method);

    ScreenDialogs &m_dialogs;
    QPushButton *m_choose = nullptr;
    bool m_isDragging = false;
    // Drops whose addresses are being read, oldest first.
    std::deque<QFutureWatcher<SortedDrop> *> m_sortingDrops;
};
