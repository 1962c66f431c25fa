/*
 * Shows one of two pages in a stack, chosen from the folder manager's state. Without a folder it
 * shows the choose page; with one it shows the counter. showState runs at construction and on each
 * folder or gone-folder change from the manager, and the upload total goes straight to the
 * counter. A folder picked in the dialog or dropped on the choose page is handed to the manager,
 * whose signals then switch the page. Drag hover is kept in m_isDragging, painted as a frame and
 * published through isDraggingChanged.
 */
#include "screens/StreamingView.h"

#include "screens/EmptyStateContent.h"
#include "screens/FileDrop.h"
#include "screens/StreamCounterView.h"
#include "upload/FolderMonitoringManager.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>

StreamingView::StreamingView(FolderMonitoringManager &folderManager, ScreenDialogs &dialogs, QWidget *parent)
    : QWidget(parent)
    , m_folderManager(folderManager)
    , m_dialogs(dialogs)
    , m_states(new QStackedLayout(this))
    , m_chooseState(new QWidget(this))
    , m_counter(new StreamCounterView(this))
{
    setObjectName(QStringLiteral("StreamingView"));
    setAcceptDrops(true);

    m_chooseState->setObjectName(QStringLiteral("chooseFolderState"));
    auto *content = new EmptyStateContent(QStringLiteral("Folder-Sync-Connect"), QStringLiteral("Stream"),
                                          kChooseMessage, m_chooseState);
    QPushButton *choose = content->addButton(QStringLiteral("Choose Folder"), QStringLiteral("folder"));
    choose->setObjectName(QStringLiteral("chooseFolderButton"));
    connect(choose, &QPushButton::clicked, this, &StreamingView::openFolderPicker);
    m_states->addWidget(m_chooseState);
    // The choose page is added first, so it is current until showState picks a page.
    m_states->addWidget(m_counter);

    connect(m_counter, &StreamCounterView::folderSelectRequested, this, &StreamingView::openFolderPicker);
    connect(&folderManager, &FolderMonitoringManager::selectedFolderChanged, this, &StreamingView::showState);
    connect(&folderManager, &FolderMonitoringManager::goneFolderNameChanged, this, &StreamingView::showState);
    connect(&folderManager, &FolderMonitoringManager::totalUploadedChanged, this,
            [this] { m_counter->setCount(m_folderManager.totalUploaded()); });
    m_counter->setCount(folderManager.totalUploaded());
    showState();
}

bool StreamingView::showsCounter() const
{
    return m_states->currentWidget() == m_counter;
}

QUrl StreamingView::firstFolder(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        // Takes the first local URL that is an existing directory, in drop order. Files and
        // non-local addresses are skipped.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            return url;
    }
    return {};
}

QString StreamingView::goneFolderMessage(const QString &name)
{
    return QStringLiteral("\u201C%1\u201D was removed or unmounted. Choose a folder to stream again.").arg(name);
}

QString StreamingView::pickerPrompt(bool hasFolder)
{
    return hasFolder ? QStringLiteral("Change Folder") : QStringLiteral("Start Streaming");
}

void StreamingView::openFolderPicker()
{
    // The picker's confirm label changes to "Change Folder" once a folder is chosen.
    const bool hasFolder = !m_folderManager.selectedFolder().isEmpty();
    m_dialogs.chooseFolder(this, kPickerTitle, pickerPrompt(hasFolder), this, [this](const QUrl &folder) {
        // An empty URL means the picker was cancelled, so the current folder stays. Passing `this`
        // as context means the answer is dropped if the view is gone.
        if (!folder.isEmpty())
            m_folderManager.selectFolder(folder);
    });
}

void StreamingView::showState()
{
    const bool hasFolder = !m_folderManager.selectedFolder().isEmpty();
    // A null name hides the counter's folder button.
    m_counter->setFolderName(hasFolder ? m_folderManager.selectedFolderName() : QString());
    m_counter->setCount(m_folderManager.totalUploaded());
    m_states->setCurrentWidget(hasFolder ? static_cast<QWidget *>(m_counter) : m_chooseState);
    // A folder that went away while streaming is named, with the way on.
    const QString gone = m_folderManager.goneFolderName();
    // The labels are found by the object names EmptyStateContent gives them. If either label is
    // missing, its text stays as it was.
    if (QLabel *title = m_chooseState->findChild<QLabel *>(QStringLiteral("emptyStateTitle")))
        title->setText(gone.isEmpty() ? QStringLiteral("Stream") : QStringLiteral("Folder Gone"));
    if (QLabel *message = m_chooseState->findChild<QLabel *>(QStringLiteral("emptyStateMessage"))) {
        // goneFolderMessage is used only when the manager reports a folder that went away.
        message->setText(gone.isEmpty() ? kChooseMessage : goneFolderMessage(gone));
        // The wrapped text takes the lines it needs at its fixed width.
        message->setFixedHeight(message->heightForWidth(message->width()));
    }
    // The counter takes no drops, so any hover frame left from the choose page is cleared.
    if (hasFolder)
        setDragging(false);
}

void StreamingView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only the choose state takes drops.
    if (showsCounter() || !FileDrop::offersLocalFiles(event->mimeData()))
        return;
    // Accepting here is what lets a drop event arrive later; setDragging turns on the hover frame.
    event->acceptProposedAction();
    setDragging(true);
}

void StreamingView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // Leaving clears the frame whatever page is shown.
    QWidget::dragLeaveEvent(event);
    setDragging(false);
}

void StreamingView::dropEvent(QDropEvent *event)
{
    // Cleared before the early return, so the frame never outlives a drop.
    setDragging(false);
    if (showsCounter())
        return;
    // The drop is accepted before the folder check, so a drop that holds no folder is taken but
    // changes nothing.
    event->acceptProposedAction();
    const QUrl folder = firstFolder(FileDrop::urls(event->mimeData()));
    if (folder.isEmpty())
        return;
    // Watching starts after the drop has returned to the dropping program.
    QMetaObject::invokeMethod(
        this, [this, folder] { m_folderManager.selectFolder(folder); }, Qt::QueuedConnection);
}

void StreamingView::setDragging(bool dragging)
{
    // Repaints and emits only when the state changes.
    if (dragging == m_isDragging)
        return;
    m_isDragging = dragging;
    update();
    Q_EMIT isDraggingChanged(dragging);
}

// Draws nothing beyond the drop frame; the pages paint themselves.
void StreamingView::paintEvent(QPaintEvent *)
{
    // A frame only while a drag hovers over the choose state.
    if (m_isDragging && !showsCounter())
        EmptyStateContent::paintDropTarget(this);
}
