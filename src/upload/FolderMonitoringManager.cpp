#include "upload/FolderMonitoringManager.h"

#include "platform/Console.h"
#include "platform/AppError.h"
#include "platform/ReadableText.h"
#include "services/ErrorAlertManager.h"
#include "upload/CancellationError.h"
#include "upload/Uploader.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcFolderMonitoringManager, "brisvel.upload.foldermonitoringmanager")

namespace {

const QString kWaiting = QStringLiteral("Waiting for new files...");

// The size of a regular file, or the reason there is none. lstat: a name that
// became a symbolic link is not the file that was checked.
std::optional<qint64> regularFileSize(const QString &path, QString *error)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("Not a regular file");
        return std::nullopt;
    }
    return qint64(st.st_size);
}

} // namespace

// One reported file's run through stability check, upload and retries. The
// manager cancels it by name; a cancelled task ends at its next wait and
// touches nothing of the manager's state after that.
class FolderMonitoringManager::FileTask : public QObject
{
public:
    FileTask(const QUrl &url, QObject *parent)
        : QObject(parent)
        , url(url)
    {
    }

    void cancel()
    {
        cancelled = true;
        if (wait)
            wait->start(0); // end the current wait now
    }

    const QUrl url;
    bool cancelled = false;
    // The Uploader's word on the current attempt, once it has given it.
    std::optional<bool> outcome;
    bool awaitingOutcome = false;
    QPointer<QTimer> wait;
};

FolderMonitoringManager::FolderMonitoringManager(Uploader &uploader, ErrorAlertManager &alerts,
                                                 UserDefaults &defaults, QObject *parent)
    : FolderMonitoringManager(uploader, alerts, defaults, Timings{}, parent)
{
}

FolderMonitoringManager::FolderMonitoringManager(Uploader &uploader, ErrorAlertManager &alerts,
                                                 UserDefaults &defaults, Timings timings, QObject *parent)
    : QObject(parent)
    , m_uploader(uploader)
    , m_alerts(alerts)
    , m_defaults(defaults)
    , m_timings(timings)
    , m_statusDescription(kWaiting)
{
    connect(&m_uploader, &Uploader::fileFinished, this, &FolderMonitoringManager::onFileOutcome);
}

FolderMonitoringManager::~FolderMonitoringManager()
{
    tellRetriesNotMade();
    for (const QPointer<FileTask> &task : std::as_const(m_stabilityTasks)) {
        if (task)
            task->cancel();
    }
    delete m_monitor;
}

QString FolderMonitoringManager::selectedFolderName() const
{
    if (m_selectedFolder.isEmpty())
        return {};
    return QFileInfo(m_selectedFolder.toLocalFile()).fileName();
}

void FolderMonitoringManager::selectFolder(const QUrl &folder)
{
    Console::print(QStringLiteral("📂 Live folder selected: %1").arg(folder.toLocalFile()));
    cancelAll();
    m_uploadedFiles.clear();
    m_processingFiles.clear();
    m_retryAttempts.clear();
    setGoneFolderName({});
    setSelectedFolder(folder);
    startWatching(folder);
}

void FolderMonitoringManager::startWatching(const QUrl &folder)
{
    if (m_isWatching) {
        Console::print(QStringLiteral("⚠️ Already watching"));
        return;
    }
    Console::print(QStringLiteral("👁️ Starting to watch: %1").arg(folder.toLocalFile()));
    setSelectedFolder(folder);

    const quint64 generation = ++m_watchGeneration;
    QPointer<FolderMonitoringManager> self(this);
    auto callback = [self, generation](const QUrl &url, FileEvent event) {
        if (!self || self->m_watchGeneration != generation)
            return;
        if (event != FileEvent::added || url.fileName().startsWith(QLatin1Char('.')))
            return;
        self->handleNewFile(url);
    };
    delete m_monitor;
    m_monitor =
        new FolderMonitor(m_defaults, m_alerts.reporting(), folder, callback, true, m_timings.monitor, {});
    connect(m_monitor, &FolderMonitor::folderUnavailable, this, &FolderMonitoringManager::onFolderUnavailable);
    connect(m_monitor, &FolderMonitor::unreadableFilesFound, this, [this, generation](const QStringList &names) {
        if (m_watchGeneration == generation)
            tellUnreadable(names);
    });
    // A box still pending speaks of the watch before: this one's files get their own.
    m_unreadableAlert = QUuid();
    m_monitor->start();

    setIsWatching(true);
    setUploadState(UploadState::idle);
    setStatusDescription(kWaiting);
}

void FolderMonitoringManager::stopWatching()
{
    Console::print(QStringLiteral("🛑 Stopping live folder monitoring"));
    cancelAll();
    setGoneFolderName({});
    setSelectedFolder({});
    setTotalUploaded(0);
    m_uploadedFiles.clear();
    m_processingFiles.clear();
    m_retryAttempts.clear();
    setUploadState(UploadState::idle);
    setStatusDescription(kWaiting);
}

void FolderMonitoringManager::setGoneFolderName(const QString &name)
{
    if (name == m_goneFolderName)
        return;
    m_goneFolderName = name;
    Q_EMIT goneFolderNameChanged();
}

void FolderMonitoringManager::cancelAll()
{
    tellRetriesNotMade();
    for (const QPointer<FileTask> &task : std::as_const(m_stabilityTasks)) {
        if (task) {
            task->cancel();
            task->deleteLater();
        }
    }
    m_stabilityTasks.clear();
    m_filesAwaitingOutcome = 0;
    ++m_watchGeneration;
    if (m_monitor) {
        m_monitor->stop();
        m_monitor->disconnect(this);
        // Later: this may run inside one of the monitor's own signals.
        m_monitor->deleteLater();
        m_monitor = nullptr;
    }
    setIsWatching(false);
}

void FolderMonitoringManager::tellRetriesNotMade()
{
    // A file that failed and waits for its next try is dropped with the
    // watch: the user is told which, so none is lost unseen.
    QList<QUrl> waiting;
    for (const QPointer<FileTask> &task : std::as_const(m_stabilityTasks)) {
        if (task && !task->cancelled && !task->awaitingOutcome && m_retryAttempts.value(task->url.fileName()) > 0
            && m_retryAttempts.value(task->url.fileName()) < kMaxRetries)
            waiting.append(task->url);
    }
    if (waiting.isEmpty())
        return;
    QStringList names;
    for (const QUrl &url : std::as_const(waiting)) {
        if (names.size() < kNamedGivenUpFiles)
            names.append(url.fileName());
    }
    QString list = names.join(QStringLiteral(", "));
    if (waiting.size() > names.size())
        list += QStringLiteral(" and %1 more").arg(waiting.size() - names.size());
    const QString message = waiting.size() == 1
        ? QStringLiteral("%1 was not uploaded: it failed, and the live folder stopped before trying it again. "
                         "Add it again to upload it.")
              .arg(list)
        : QStringLiteral("%1 files were not uploaded: they failed, and the live folder stopped before trying them "
                         "again: %2. Add them again to upload them.")
              .arg(QString::number(waiting.size()), list);
    const GenericError error(QStringLiteral("FolderMonitoring"), -3,
                             QStringLiteral("Live folder stopped with files waiting to be retried"));
    m_alerts.showError(QStringLiteral("Folder Monitoring Error"), message, &error, ErrorContext::FolderMonitoring);
    for (const QUrl &url : std::as_const(waiting))
        Q_EMIT fileGivenUp(url);
}

void FolderMonitoringManager::onFolderUnavailable()
{
    const QString name = selectedFolderName();
    qCWarning(lcFolderMonitoringManager) << "The live folder" << m_selectedFolder.toLocalFile() << "is gone";
    cancelAll();
    // Streaming is over, visibly: no folder is chosen any more, and the screen
    // says which one went away.
    m_processingFiles.clear();
    m_retryAttempts.clear();
    setSelectedFolder({});
    setUploadState(UploadState::idle);
    setStatusDescription(kWaiting);
    setGoneFolderName(name);
    const GenericError error(QStringLiteral("FolderMonitoring"), -2,
                             QStringLiteral("The live folder is no longer available"));
    m_alerts.showError(
        QStringLiteral("Folder Monitoring Error"),
        QStringLiteral("The live folder \u201C%1\u201D is no longer available. Choose it again once it is back.")
            .arg(name),
        &error, ErrorContext::FolderMonitoring);
}

void FolderMonitoringManager::handleNewFile(const QUrl &url)
{
    const QString name = url.fileName();
    if (QFileInfo(url.toLocalFile()).isDir()) {
        Console::print(QStringLiteral("⏭️ Skipping directory: %1").arg(name));
        return;
    }
    if (m_uploadedFiles.contains(name)) {
        Console::print(QStringLiteral("⏭️ Skipping already uploaded file: %1").arg(name));
        return;
    }
    if (m_processingFiles.contains(name)) {
        Console::print(QStringLiteral("⏭️ Already processing: %1").arg(name));
        return;
    }
    Console::print(QStringLiteral("🆕 New file detected: %1").arg(name));
    m_processingFiles.insert(name);
    auto *task = new FileTask(url, this);
    m_stabilityTasks.insert(name, task);
    processFile(url, task);
}

QCoro::Task<> FolderMonitoringManager::processFile(QUrl url, QPointer<FileTask> task)
{
    QPointer<FolderMonitoringManager> self(this);
    const QString name = url.fileName();
    Console::print(QStringLiteral("⏳ Checking stability for: %1").arg(name));
    const bool stable = co_await isFileStable(url, task);
    if (!self)
        co_return;
    if (stable) {
        Console::print(QStringLiteral("✅ File is stable: %1").arg(name));
        co_await uploadFile(url, task);
        co_return;
    }
    Console::print(QStringLiteral("⚠️ File disappeared or became unstable: %1").arg(name));
    forget(name, task);
}

QCoro::Task<bool> FolderMonitoringManager::isFileStable(QUrl url, QPointer<FileTask> task)
{
    const QString path = url.toLocalFile();
    QString error;
    const std::optional<qint64> before = regularFileSize(path, &error);
    if (!before) {
        Console::print(QStringLiteral("⚠️ Error checking file stability: %1").arg(error));
        co_return false;
    }
    if (!co_await pause(m_timings.stabilityWait, task)) {
        Console::print(QStringLiteral("⚠️ Error checking file stability: %1").arg(CancellationError().description()));
        co_return false;
    }
    if (!QFileInfo::exists(path))
        co_return false;
    const std::optional<qint64> after = regularFileSize(path, &error);
    if (!after) {
        Console::print(QStringLiteral("⚠️ Error checking file stability: %1").arg(error));
        co_return false;
    }
    co_return *after == *before;
}

QCoro::Task<> FolderMonitoringManager::uploadFile(QUrl url, QPointer<FileTask> task)
{
    QPointer<FolderMonitoringManager> self(this);
    const QString name = url.fileName();
    // Each round is one attempt: a failed attempt that has attempts left goes
    // round again after the retry delay.
    for (;;) {
        if (!self || !task || task->cancelled)
            co_return;
        Console::print(QStringLiteral("⬆️ Uploading: %1").arg(name));
        task->outcome.reset();
        task->awaitingOutcome = true;
        ++m_filesAwaitingOutcome;
        m_uploader.queueFiles({url}, UploadMethod::folderStreaming, UploadSource::local, std::nullopt);
        updateStatus();

        // The Uploader tells every queueing how it ended, as it ends: the file
        // is counted (or retried) on that word, whatever else the run still does.
        while (!task->outcome) {
            if (!co_await pause(m_timings.pollInterval, task) || !self)
                co_return;
            updateStatus();
        }
        if (*task->outcome) {
            Console::print(QStringLiteral("✅ Upload completed: %1").arg(name));
            markUploaded(name);
            updateStatus();
            forget(name, task);
            co_return;
        }
        Console::print(QStringLiteral("❌ Upload failed: %1").arg(name));
        const int attempt = incrementRetryCount(name);
        if (attempt >= kMaxRetries) {
            Console::print(QStringLiteral("💔 Max retries reached for: %1").arg(name));
            handleMaxRetries(url);
            // Put back into the folder later, it gets three tries of its own.
            m_retryAttempts.remove(name);
            if (!co_await pause(m_timings.givenUpPause, task) || !self)
                co_return;
            if (m_uploadState == UploadState::failed) {
                setUploadState(UploadState::idle);
                setStatusDescription(kWaiting);
            }
            forget(name, task);
            co_return;
        }
        Console::print(QStringLiteral("🔄 Retry %1/%2 for: %3").arg(attempt).arg(kMaxRetries).arg(name));
        showRetryStatus(name, attempt);
        if (!co_await pause(m_timings.retryDelay, task) || !self)
            co_return;
    }
}

QCoro::Task<bool> FolderMonitoringManager::pause(std::chrono::milliseconds duration, QPointer<FileTask> task)
{
    if (!task || task->cancelled)
        co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    task->wait = &timer;
    timer.start(duration);
    co_await qCoro(&timer).waitForTimeout();
    co_return task && !task->cancelled;
}

void FolderMonitoringManager::onFileOutcome(const QUrl &url, bool succeeded)
{
    const QPointer<FileTask> task = m_stabilityTasks.value(url.fileName());
    if (task && task->awaitingOutcome && task->url == url) {
        task->awaitingOutcome = false;
        --m_filesAwaitingOutcome;
        task->outcome = succeeded;
        // Counted now, not at the end of the wait.
        if (task->wait)
            task->wait->start(0);
    }
}

void FolderMonitoringManager::forget(const QString &name, FileTask *task)
{
    // A task cancelled by a folder change or a stop leaves the new state alone.
    if (!task || m_stabilityTasks.value(name) != task)
        return;
    m_stabilityTasks.remove(name);
    m_processingFiles.remove(name);
    task->deleteLater();
}

void FolderMonitoringManager::markUploaded(const QString &name)
{
    setTotalUploaded(m_totalUploaded + 1);
    m_uploadedFiles.insert(name);
    m_retryAttempts.remove(name);
}

int FolderMonitoringManager::incrementRetryCount(const QString &name)
{
    const int count = m_retryAttempts.value(name, 0) + 1;
    m_retryAttempts.insert(name, count);
    return count;
}

void FolderMonitoringManager::showRetryStatus(const QString &name, int attempt)
{
    // The name goes in with the numbers in one pass: a name may hold "%1".
    setStatusDescription(QStringLiteral("Retrying %1... (%2/%3)")
                             .arg(name, QString::number(attempt), QString::number(kMaxRetries)));
}

void FolderMonitoringManager::handleMaxRetries(const QUrl &url)
{
    const QString name = url.fileName();
    setUploadState(UploadState::failed);
    setStatusDescription(QStringLiteral("Failed to upload %1").arg(name));
    const GenericError error(QStringLiteral("FolderMonitoring"), -1,
                             QStringLiteral("Upload failed after %1 retries").arg(kMaxRetries));
    const QString title = QStringLiteral("Folder Monitoring Error");
    // A storage outage gives files up one after another: while the box that
    // tells of the first is on show (or waiting), the later ones join it, so
    // the user answers one box for the outage and not one per file.
    if (m_alerts.isPending(m_givenUpAlert)) {
        noteGivenUp(name);
        if (m_alerts.updateError(m_givenUpAlert, title, givenUpMessage(), &error, ErrorContext::FolderMonitoring)) {
            Q_EMIT fileGivenUp(url);
            return;
        }
    }
    m_givenUpNames.clear();
    m_firstGivenUp.clear();
    noteGivenUp(name);
    m_givenUpAlert = m_alerts.showError(title, givenUpMessage(), &error, ErrorContext::FolderMonitoring);
    Q_EMIT fileGivenUp(url);
}

void FolderMonitoringManager::noteGivenUp(const QString &name)
{
    // A name given up again (reported anew and failed) is still one file.
    if (m_givenUpNames.contains(name))
        return;
    m_givenUpNames.insert(name);
    if (m_firstGivenUp.size() < kNamedGivenUpFiles)
        m_firstGivenUp.append(name);
}

QString FolderMonitoringManager::givenUpMessage() const
{
    const QString attempts = QString::number(kMaxRetries);
    const qsizetype count = m_givenUpNames.size();
    if (count == 1) {
        return QStringLiteral("Failed to upload %1 from live folder after %2 attempts. The file will be skipped.")
            .arg(m_firstGivenUp.first(), attempts);
    }
    QString list = m_firstGivenUp.join(QStringLiteral(", "));
    if (count > m_firstGivenUp.size())
        list += QStringLiteral(" and %1 more").arg(count - m_firstGivenUp.size());
    return QStringLiteral("Failed to upload %1 files from live folder after %2 attempts: %3. The files will be skipped.")
        .arg(QString::number(count), attempts, list);
}

void FolderMonitoringManager::tellUnreadable(const QStringList &names)
{
    // Each name was put on the console by the monitor that found it.
    const GenericError error(QStringLiteral("FolderMonitoring"), -4,
                             QStringLiteral("A file name in the live folder is not valid text"));
    const auto note = [this](const QStringList &more) {
        m_unreadableCount += more.size();
        for (const QString &name : more) {
            if (m_firstUnreadable.size() < kNamedUnreadableFiles)
                m_firstUnreadable.append(name);
        }
    };
    // Files copied in together arrive over several batches: they join the
    // box of the first while it is pending, as given-up files do.
    if (m_alerts.isPending(m_unreadableAlert)) {
        note(names);
        if (m_alerts.updateError(m_unreadableAlert, unreadableTitle(), unreadableMessage(), &error,
                                 ErrorContext::FolderMonitoring))
            return;
    }
    m_unreadableFolder = selectedFolderName();
    m_unreadableCount = 0;
    m_firstUnreadable.clear();
    note(names);
    m_unreadableAlert =
        m_alerts.showError(unreadableTitle(), unreadableMessage(), &error, ErrorContext::FolderMonitoring);
}

QString FolderMonitoringManager::unreadableTitle() const
{
    return m_unreadableCount == 1 ? QStringLiteral("File Can't Be Read") : QStringLiteral("Files Can't Be Read");
}

QString FolderMonitoringManager::unreadableMessage() const
{
    // Each name on a line of its own, cut in the middle to what the box's
    // width shows (names and folder names have no spaces to wrap at); the
    // ends tell the files apart.
    QStringList lines;
    for (const QString &name : m_firstUnreadable)
        lines.append(QStringLiteral("\u201C") + ReadableText::lineCutInMiddle(name, kShownNameLength)
                     + QStringLiteral("\u201D"));
    if (m_unreadableCount > m_firstUnreadable.size())
        lines.append(QStringLiteral("and %1 more").arg(m_unreadableCount - m_firstUnreadable.size()));
    const QString folder = QStringLiteral("\u201C") + ReadableText::lineCutInMiddle(m_unreadableFolder, kShownNameLength)
        + QStringLiteral("\u201D");
    const bool one = m_unreadableCount == 1;
    const QString what = one
        ? QStringLiteral("A file in the live folder %1 could not be read and was not uploaded: its name contains "
                         "characters that are not valid text (shown as \uFFFD).")
              .arg(folder)
        : QStringLiteral("%1 files in the live folder %2 could not be read and were not uploaded: their names "
                         "contain characters that are not valid text (shown as \uFFFD).")
              .arg(QString::number(m_unreadableCount), folder);
    const QString advice = one
        ? QStringLiteral("Rename the file using only valid characters: the live folder then uploads it.")
        : QStringLiteral("Rename the files using only valid characters: the live folder then uploads them.");
    return what + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + advice;
}

void FolderMonitoringManager::updateStatus()
{
    // The live folder's own files the uploader has yet to end: the run may
    // carry dropped files too, which are the upload bar's to count.
    const qint64 left = m_filesAwaitingOutcome;
    if (left > 0) {
        setUploadState(UploadState::uploading);
        setStatusDescription(left == 1 ? QStringLiteral("Uploading 1 file")
                                       : QStringLiteral("Uploading %1 files").arg(left));
    } else {
        setUploadState(UploadState::idle);
        setStatusDescription(kWaiting);
    }
}

void FolderMonitoringManager::setSelectedFolder(const QUrl &folder)
{
    if (m_selectedFolder == folder)
        return;
    m_selectedFolder = folder;
    Q_EMIT selectedFolderChanged();
}

void FolderMonitoringManager::setIsWatching(bool watching)
{
    if (m_isWatching == watching)
        return;
    m_isWatching = watching;
    Q_EMIT isWatchingChanged();
}

void FolderMonitoringManager::setUploadState(UploadState state)
{
    if (m_uploadState == state)
        return;
    m_uploadState = state;
    Q_EMIT uploadStateChanged();
}

void FolderMonitoringManager::setStatusDescription(const QString &text)
{
    if (m_statusDescription == text)
        return;
    m_statusDescription = text;
    Q_EMIT statusDescriptionChanged();
}

void FolderMonitoringManager::setTotalUploaded(int total)
{
    if (m_totalUploaded == total)
        return;
    m_totalUploaded = total;
    Q_EMIT totalUploadedChanged();
}
