#include "screens/DropAreaView.h"

#include "screens/EmptyStateContent.h"
#include "screens/FileDrop.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPushButton>
#include <QtConcurrent>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString folderName(const QUrl &folder)
{
    return QFileInfo(QDir::cleanPath(folder.toLocalFile())).fileName();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The bytes of a file name, when the local path of `url` is not valid text and
// so cannot be handed to anything that takes a QString; empty otherwise.
QByteArray unnamedPath(const QUrl &url)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return QFile::encodeName(url.toLocalFile()) == bytes ? QByteArray() : bytes;
}

// Whether the folder of `path` holds a file whose name is not valid text and is
// read back as the name of `path`: a path given as text (by the file picker)
// could then mean either.
bool nameStandsForAnother(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.contains(QChar::ReplacementCharacter))
        return false;
    const QByteArray own = QFile::encodeName(name);
    bool another = false;
    if (DIR *stream = ::opendir(QFile::encodeName(info.path()).constData())) {
        while (const dirent *entry = ::readdir(stream)) {
            const QByteArray entryName(entry->d_name);
            if (entryName != own && QFile::decodeName(entryName) == name) {
                another = true;
                break;
            }
        }
        ::closedir(stream);
    }
    return another;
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

QList<QUrl> DropAreaView::rootFiles(const QUrl &folder, QStringList *unnamed)
{
    QList<QUrl> files;
    const QDir dir(folder.toLocalFile());
    // QDir gives names as text: a name that is not valid text comes back as
    // another one. Those are found in the folder's own bytes.
    if (unnamed) {
        if (DIR *stream = ::opendir(QFile::encodeName(dir.path()).constData())) {
            while (const dirent *entry = ::readdir(stream)) {
                const QByteArray name(entry->d_name);
                if (name.startsWith('.') || name.endsWith(".tmp") || QFile::encodeName(QFile::decodeName(name)) == name)
                    continue;
                struct stat info;
                if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                    unnamed->append(dir.filePath(QFile::decodeName(name)));
            }
            ::closedir(stream);
        }
        unnamed->sort();
    }
    // No hidden entries, no links: only regular files count.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(QLatin1Char('.')) || name.endsWith(QStringLiteral(".tmp")))
            continue;
        if (!entry.isFile() || entry.isSymLink())
            continue;
        const QString path = entry.absoluteFilePath();
        // A name read back as U+FFFD may be one of the names above, or a
        // sibling of it really named so: only the one whose bytes match is it.
        if (name.contains(QChar::ReplacementCharacter)) {
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        files.append(QUrl::fromLocalFile(path));
    }
    return files;
}

void DropAreaView::sortDroppedItems(const QList<QUrl> &urls, QList<QUrl> &files, QList<QUrl> &folders,
                                    QStringList &unnamed)
{
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QByteArray bytes = unnamedPath(url);
        if (!bytes.isEmpty()) {
            // Its text form names another file (or none): never read it.
            struct stat info;
            if (::stat(bytes.constData(), &info) == 0)
                unnamed.append(QFile::decodeName(bytes));
            continue;
        }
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

ScreenDialogs::Question DropAreaView::unnamedNotice(const QStringList &paths)
{
    const bool one = paths.size() == 1;
    // A long drop is named in part: the notice must stay on the screen.
    constexpr qsizetype kNamed = 10;
    QStringList named;
    for (qsizetype i = 0; i < std::min(paths.size(), kNamed); ++i)
        named.append(quoted(paths.at(i)));
    QString list = named.join(QStringLiteral("\n"));
    if (paths.size() > kNamed)
        list += QStringLiteral("\nand ") + QString::number(paths.size() - kNamed) + QStringLiteral(" more");
    ScreenDialogs::Question notice;
    notice.title = one ? QStringLiteral("File Can't Be Read") : QStringLiteral("Files Can't Be Read");
    notice.text = (one ? QStringLiteral("This file could not be read and was not uploaded: its name contains "
                                        "characters that are not valid text (shown as \uFFFD).")
                       : QString::number(paths.size())
                           + QStringLiteral(" files could not be read and were not uploaded: their names contain "
                                            "characters that are not valid text (shown as \uFFFD)."))
        + QStringLiteral("\n\n") + list + QStringLiteral("\n\n")
        + (one ? QStringLiteral("Rename the file using only valid characters, then add it again.")
               : QStringLiteral("Rename the files using only valid characters, then add them again."));
    notice.buttons = {QStringLiteral("OK")};
    notice.cancelButton = 0;
    return notice;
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
    m_dialogs.chooseFiles(this, pickerNameFilters(), this, [this](const QList<QUrl> &chosen) {
        QList<QUrl> files;
        QStringList unnamed;
        for (const QUrl &url : chosen) {
            if (url.isLocalFile() && nameStandsForAnother(url.toLocalFile()))
                unnamed.append(url.toLocalFile());
            else
                files.append(url);
        }
        if (unnamed.isEmpty()) {
            report(files, UploadMethod::filePicker);
            return;
        }
        m_dialogs.ask(this, unnamedNotice(unnamed), this,
                      [this, files](int) { report(files, UploadMethod::filePicker); });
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
        sortDroppedItems(urls, sorted.files, sorted.folders, sorted.unnamed);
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
        if (!sorted.unnamed.isEmpty()) {
            // Told first; the rest of the drop goes on once it is read.
            m_dialogs.ask(this, unnamedNotice(sorted.unnamed), this, [this, sorted](int) {
                if (!sorted.files.isEmpty() || !sorted.folders.isEmpty())
                    handleDrop(sorted.files, sorted.folders);
            });
        } else if (!sorted.files.isEmpty() || !sorted.folders.isEmpty()) {
            handleDrop(sorted.files, sorted.folders);
        }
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
    struct Listing
    {
        QList<QUrl> files;
        QStringList unnamed;
    };
    auto *listing = new QFutureWatcher<Listing>(this);
    connect(listing, &QFutureWatcher<Listing>::finished, this, [this, listing, folder, files] {
        const Listing listed = listing->result();
        listing->deleteLater();
        confirmFolderUpload(folder, listed.files, files, listed.unnamed);
    });
    listing->setFuture(QtConcurrent::run([folder] {
        Listing listed;
        listed.files = rootFiles(folder, &listed.unnamed);
        return listed;
    }));
}

void DropAreaView::confirmFolderUpload(const QUrl &folder, const QList<QUrl> &folderFiles,
                                       const QList<QUrl> &looseFiles, const QStringList &unnamed)
{
    const QString name = folderName(folder);
    if (!unnamed.isEmpty()) {
        // Told before the question, so its count is not taken for the whole folder.
        m_dialogs.ask(this, unnamedNotice(unnamed), this, [this, folder, folderFiles, looseFiles](int) {
            confirmFolderUpload(folder, folderFiles, looseFiles, {});
        });
        return;
    }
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
