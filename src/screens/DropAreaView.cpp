#include "screens/DropAreaView.h"

#include "screens/EmptyStateContent.h"
#include "screens/FileDrop.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPushButton>
#include <QtConcurrent>

namespace {

QString folderName(const QUrl &folder)
{
    return QFileInfo(QDir::cleanPath(folder.toLocalFile())).fileName();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

DropAreaView::DropAreaView(ScreenDialogs &dialogs, QWidget *parent)
    : QWidget(parent)
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("DropAreaView"));
    setAcceptDrops(true);
    auto *content = new EmptyStateContent(QStringLiteral("Image-Stack-Upload"), QStringLiteral("Upload"),
                                          QStringLiteral("Drag and drop or choose files to upload to Brisvel."),
                                          this);
    m_choose = content->addButton(QStringLiteral("Choose Files"), QString());
    m_choose->setObjectName(QStringLiteral("chooseFilesButton"));
    connect(m_choose, &QPushButton::clicked, this, &DropAreaView::openFilePicker);
}

QList<QUrl> DropAreaView::rootFiles(const QUrl &folder)
{
    QList<QUrl> files;
    const QDir dir(folder.toLocalFile());
    // No hidden entries, no links: only regular files count.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(QLatin1Char('.')) || name.endsWith(QStringLiteral(".tmp")))
            continue;
        if (!entry.isFile() || entry.isSymLink())
            continue;
        files.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    }
    return files;
}

void DropAreaView::sortDroppedItems(const QList<QUrl> &urls, QList<QUrl> &files, QList<QUrl> &folders)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.exists())
            continue;
        (info.isDir() ? folders : files).append(url);
    }
}

ScreenDialogs::Question DropAreaView::folderQuestion(const QString &folderName, qsizetype count)
{
    const QString plural = count == 1 ? QString() : QStringLiteral("s");
    ScreenDialogs::Question question;
    question.title = QStringLiteral("Upload Folder");
    question.text = QStringLiteral("The folder ") + quoted(folderName) + QStringLiteral(" contains ")
        + QString::number(count) + QStringLiteral(" file") + plural
        + QStringLiteral(". Subfolders are excluded from the upload.\n\nDo you want to proceed?");
    question.buttons = {QStringLiteral("Upload ") + QString::number(count) + QStringLiteral(" File") + plural,
                        QStringLiteral("Cancel")};
    question.defaultButton = 0;
    question.cancelButton = 1;
    return question;
}

ScreenDialogs::Question DropAreaView::noFilesNotice(const QString &folderName)
{
    ScreenDialogs::Question notice;
    notice.title = QStringLiteral("No Files Found");
    notice.text = QStringLiteral("The folder ") + quoted(folderName)
        + QStringLiteral(" doesn't contain any files in its root directory. Subfolders and system files are excluded.");
    notice.buttons = {QStringLiteral("OK")};
    notice.cancelButton = 0;
    return notice;
}

QStringList DropAreaView::pickerNameFilters()
{
    // Common pictures and the raw formats of the usual camera makers.
    static const QStringList extensions{
        QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("gif"),
        QStringLiteral("bmp"), QStringLiteral("webp"), QStringLiteral("dng"), QStringLiteral("cr2"),
        QStringLiteral("cr3"), QStringLiteral("crw"), QStringLiteral("nef"), QStringLiteral("nrw"),
        QStringLiteral("arw"), QStringLiteral("srf"), QStringLiteral("sr2"), QStringLiteral("raf"),
        QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("pef"), QStringLiteral("srw"),
        QStringLiteral("3fr"), QStringLiteral("fff"), QStringLiteral("iiq"), QStringLiteral("eip"),
        QStringLiteral("x3f"), QStringLiteral("erf"), QStringLiteral("mos"), QStringLiteral("mrw"),
        QStringLiteral("rwl"), QStringLiteral("kdc"), QStringLiteral("raw")};
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
    // The picker shows the name only; the patterns do the filtering.
    return {QStringLiteral("Images and raw files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')};
}

void DropAreaView::openFilePicker()
{
    m_dialogs.chooseFiles(this, pickerNameFilters(), this, [this](const QList<QUrl> &files) {
        report(files, UploadMethod::filePicker);
    });
}

void DropAreaView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!FileDrop::offersLocalFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    setDragging(true);
}

void DropAreaView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QWidget::dragLeaveEvent(event);
    setDragging(false);
}

void DropAreaView::dropEvent(QDropEvent *event)
{
    setDragging(false);
    const QList<QUrl> urls = FileDrop::urls(event->mimeData());
    // Accepted before anything is looked at; the dropping program is not kept
    // waiting on questions, which come after the drop on the main loop. What
    // each address is, is read on the thread pool: a drop of twenty thousand
    // files is twenty thousand reads of the disk.
    event->acceptProposedAction();
    if (urls.isEmpty())
        return;
    auto *sorting = new QFutureWatcher<SortedDrop>(this);
    m_sortingDrops.push_back(sorting);
    connect(sorting, &QFutureWatcher<SortedDrop>::finished, this, &DropAreaView::handleSortedDrops);
    sorting->setFuture(QtConcurrent::run([urls] {
        SortedDrop sorted;
        sortDroppedItems(urls, sorted.files, sorted.folders);
        return sorted;
    }));
}

void DropAreaView::handleSortedDrops()
{
    // Drops are handled in the order they came, whichever was read first.
    while (!m_sortingDrops.empty() && m_sortingDrops.front()->isFinished()) {
        QFutureWatcher<SortedDrop> *sorting = m_sortingDrops.front();
        m_sortingDrops.pop_front();
        const SortedDrop sorted = sorting->result();
        sorting->deleteLater();
        if (!sorted.files.isEmpty() || !sorted.folders.isEmpty())
            handleDrop(sorted.files, sorted.folders);
    }
}

void DropAreaView::handleDrop(const QList<QUrl> &files, const QList<QUrl> &folders)
{
    if (folders.isEmpty()) {
        report(files, UploadMethod::dragAndDrop);
        return;
    }
    // Only the first folder is asked about. Its listing may be slow (a network
    // share): it runs on the thread pool.
    const QUrl folder = folders.first();
    auto *listing = new QFutureWatcher<QList<QUrl>>(this);
    connect(listing, &QFutureWatcher<QList<QUrl>>::finished, this, [this, listing, folder, files] {
        const QList<QUrl> folderFiles = listing->result();
        listing->deleteLater();
        confirmFolderUpload(folder, folderFiles, files);
    });
    listing->setFuture(QtConcurrent::run(&DropAreaView::rootFiles, folder));
}

void DropAreaView::confirmFolderUpload(const QUrl &folder, const QList<QUrl> &folderFiles,
                                       const QList<QUrl> &looseFiles)
{
    const QString name = folderName(folder);
    if (folderFiles.isEmpty()) {
        m_dialogs.ask(this, noFilesNotice(name), this,
                      [this, looseFiles](int) { report(looseFiles, UploadMethod::dragAndDrop); });
        return;
    }
    m_dialogs.ask(this, folderQuestion(name, folderFiles.size()), this, [this, folderFiles, looseFiles](int button) {
        if (button == 0)
            report(folderFiles, UploadMethod::dragAndDrop);
        report(looseFiles, UploadMethod::dragAndDrop);
    });
}

void DropAreaView::report(const QList<QUrl> &files, UploadMethod method)
{
    if (!files.isEmpty())
        Q_EMIT filesSelected(files, method);
}

void DropAreaView::setDragging(bool dragging)
{
    if (m_isDragging == dragging)
        return;
    m_isDragging = dragging;
    update();
    Q_EMIT isDraggingChanged(dragging);
}

void DropAreaView::paintEvent(QPaintEvent *)
{
    if (m_isDragging)
        EmptyStateContent::paintDropTarget(this);
    else
        EmptyStateContent::paintDottedBorder(this, EmptyStateContent::kRestingBorderOpacity);
}
