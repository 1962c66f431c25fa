#pragma once

#include "screens/ScreenDialogs.h"

#include <QUrl>
#include <QWidget>

class FolderMonitoringManager;
class QStackedLayout;
class StreamCounterView;

// The Stream tab: without a live folder, an invitation to choose one (drop a
// folder or "Choose Folder"); with one, the counter of files streamed from it
// and a button to change it. Watching and uploading are the manager's; this
// only hands it a folder and shows what it publishes.
class StreamingView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY isDraggingChanged)
public:
    StreamingView(FolderMonitoringManager &folderManager, ScreenDialogs &dialogs, QWidget *parent = nullptr);

    bool isDragging() const { return m_isDragging; }
    // True while the counter shows (a folder is chosen).
    bool showsCounter() const;
    static inline const QString kChooseMessage = QStringLiteral("Choose a folder to stream new files to Brisvel.");
    // The folder picker's title.
    static inline const QString kPickerTitle = QStringLiteral("Choose Live Folder");
    // What the screen says after the streamed folder went away.
    static QString goneFolderMessage(const QString &name);
    StreamCounterView *counter() const { return m_counter; }

    // The first existing local folder among dropped addresses; empty when none.
    static QUrl firstFolder(const QList<QUrl> &urls);
    // The picker's confirm button: "Start Streaming", or "Change Folder" once
    // a folder is chosen.
    static QString pickerPrompt(bool hasFolder);

    // "Choose Folder" and the counter's folder button.
    void openFolderPicker();

Q_SIGNALS:
    void isDraggingChanged(bool dragging);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showState();
    void setDragging(bool dragging);

    FolderMonitoringManager &m_folderManager;
    ScreenDialogs &m_dialogs;
    QStackedLayout *m_states;
    QWidget *m_chooseState;
    StreamCounterView *m_counter;
    bool m_isDragging = false;
};
