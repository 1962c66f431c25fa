#include "upload/Uploader.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/SettingsManager.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/SleepPreventionManager.h"
#include "upload/UploadError.h"
#include "upload/UploadRun.h"

#include <QFileInfo>
#include <QTimer>

Uploader::Uploader(AnalyticsManager &analytics, ErrorReportingManager &errorReporting, ErrorAlertManager &alerts,
                   SettingsManager &settings, SleepInhibitor &sleepInhibitor, Clock &clock, QObject *parent)
    : Uploader(analytics, errorReporting, alerts, settings, new SleepPreventionManager(sleepInhibitor), clock, parent)
{
}

Uploader::Uploader(SleepInhibitor *sleepInhibitor, QObject *parent)
    : Uploader(AnalyticsManager::shared(), ErrorReportingManager::shared(), ErrorAlertManager::shared(),
               SettingsManager::shared(), new SleepPreventionManager(sleepInhibitor), Clock::shared(), parent)
{
}

Uploader::Uploader(AnalyticsManager &analytics, ErrorReportingManager &errorReporting, ErrorAlertManager &alerts,
                   SettingsManager &settings, SleepPreventionManager *sleepPreventionManager, Clock &clock,
                   QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_reporter(analytics, errorReporting, alerts)
    , m_sleepPreventionManager(sleepPreventionManager)
{
    m_sleepPreventionManager->setParent(this);
}

Uploader::~Uploader() = default;

#define BRISVEL_PUBLISH(member, value, signal)                                                                     \
    do {                                                                                                           \
        if (member == (value))                                                                                     \
            return;                                                                                                \
        Q_EMIT objectWillChange();                                                                                 \
        member = (value);                                                                                          \
        Q_EMIT signal();                                                                                           \
    } while (false)

void Uploader::setSelectedGallery(const std::optional<GalleryDetails> &gallery)
{
    BRISVEL_PUBLISH(m_selectedGallery, gallery, selectedGalleryChanged);
}
void Uploader::setUploadProgress(double value) { BRISVEL_PUBLISH(m_uploadProgress, value, uploadProgressChanged); }
void Uploader::setIsUploading(bool value) { BRISVEL_PUBLISH(m_isUploading, value, isUploadingChanged); }
void Uploader::setUploadState(UploadState value) { BRISVEL_PUBLISH(m_uploadState, value, uploadStateChanged); }
void Uploader::setCurrentFileIndex(qint64 value)
{
    BRISVEL_PUBLISH(m_currentFileIndex, value, currentFileIndexChanged);
}
void Uploader::setUploadSpeed(double value) { BRISVEL_PUBLISH(m_uploadSpeed, value, uploadSpeedChanged); }
void Uploader::setEstimatedTimeRemaining(double value)
{
    BRISVEL_PUBLISH(m_estimatedTimeRemaining, value, estimatedTimeRemainingChanged);
}
void Uploader::setIsCancelling(bool value) { BRISVEL_PUBLISH(m_isCancelling, value, isCancellingChanged); }
void Uploader::setTotalFilesInQueue(qint64 value)
{
    BRISVEL_PUBLISH(m_totalFilesInQueue, value, totalFilesInQueueChanged);
}

#undef BRISVEL_PUBLISH

// The queue changes only through these three, which keep its path set in step
// and never compare whole lists.
void Uploader::appendToQueue(const QList<QUrl> &fileURLs)
{
    Q_EMIT objectWillChange();
    m_uploadQueue.append(fileURLs);
    for (const QUrl &url : fileURLs)
        m_queuedPaths.insert(url.path());
    Q_EMIT uploadQueueChanged();
}

void Uploader::removeFromQueue(const QSet<QUrl> &fileURLs)
{
    if (fileURLs.isEmpty() || m_uploadQueue.isEmpty())
        return;
    Q_EMIT objectWillChange();
    m_uploadQueue.removeIf([&fileURLs](const QUrl &url) { return fileURLs.contains(url); });
    m_queuedPaths.clear();
    for (const QUrl &url : std::as_const(m_uploadQueue))
        m_queuedPaths.insert(url.path());
    Q_EMIT uploadQueueChanged();
}

void Uploader::clearQueue()
{
    if (m_uploadQueue.isEmpty())
        return;
    Q_EMIT objectWillChange();
    m_uploadQueue.clear();
    m_queuedPaths.clear();
    Q_EMIT uploadQueueChanged();
}

const UploadRun *Uploader::currentRun() const
{
    return m_run.data();
}

bool Uploader::isCurrentRun(const UploadRun *run) const
{
    return run && m_run.data() == run;
}

bool Uploader::isCaptureOneUploading() const
{
    return m_uploadMethod == UploadMethod::captureOne && m_uploadState != UploadState::idle;
}

void Uploader::selectGallery(const GalleryDetails &gallery)
{
    setSelectedGallery(gallery);
    const QString name = gallery.title ? *gallery.title : gallery.name ? *gallery.name : QStringLiteral("Untitled");
    Console::print(QStringLiteral("🎨 Gallery selected: ") + name);
}

void Uploader::updateOverallProgress()
{
    if (!m_run)
        return;
    if (m_isKnownTotalMode) {
        const qint64 expected = m_expectedTotalFiles.value_or(m_totalFilesInQueue);
        setUploadProgress(UploadProgressTracker::fileCountProgress(m_run->completedFilesCount(), expected));
        return;
    }
    setUploadProgress(m_run->progress().overallProgress());
}

void Uploader::updateSpeedAndETA()
{
    if (!m_run)
        return;
    const UploadProgressTracker &progress = m_run->progress();
    if (m_isKnownTotalMode) {
        const qint64 expected = m_expectedTotalFiles.value_or(m_totalFilesInQueue);
        const auto rate = UploadProgressTracker::fileCountRate(m_run->completedFilesCount(), expected,
                                                               progress.elapsedSeconds(m_clock));
        setUploadSpeed(rate.bytesPerSecond);
        setEstimatedTimeRemaining(rate.secondsRemaining);
        return;
    }
    setUploadSpeed(progress.speed(m_clock));
    setEstimatedTimeRemaining(progress.timeRemaining(m_clock));
}

bool Uploader::looksLikeCancellation(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return true;
    if (const auto *network = dynamic_cast<const NetworkError *>(&error);
        network && network->code() == QNetworkReply::OperationCanceledError)
        return true;
    return errorInfoOf(error).code == -999;
}

QString Uploader::errorCode(const std::exception &error, const QUrl &fileURL)
{
    if (looksLikeCancellation(error))
        return QStringLiteral("cancelled");
    return failureCode(error, fileURL);
}

QString Uploader::failureCode(const std::exception &error, const QUrl &fileURL)
{
    if (const auto *upload = dynamic_cast<const UploadError *>(&error)) {
        switch (upload->kind()) {
        case UploadError::Kind::noGallerySelected:
        case UploadError::Kind::noSectionSelected:
            return QStringLiteral("invalid-state");
        case UploadError::Kind::insufficientPermissions:
            return QStringLiteral("insufficient-permissions");
        case UploadError::Kind::fileNotFound:
        case UploadError::Kind::fileReadError:
            return QStringLiteral("cant-read-file");
        default:
            return QStringLiteral("upload-failed");
        }
    }
    static const QSet<QString> kImageExtensions = {
        "jpg", "jpeg", "png", "gif", "bmp", "tiff", "tif", "heic", "heif",
        "webp", "raw", "cr2", "nef", "orf", "sr2", "arw", "dng",
    };
    const QString extension = QFileInfo(fileURL.path()).suffix().toLower();
    if (!extension.isEmpty() && kImageExtensions.contains(extension))
        return QStringLiteral("upload-failed");
    return QStringLiteral("invalid-file-type");
}

QString Uploader::errorCode(const std::exception_ptr &error, const QUrl &fileURL)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorCode(e, fileURL);
    } catch (...) {
    }
    return errorCode(GenericError(QStringLiteral("unknown"), 0, QStringLiteral("Unknown error")), fileURL);
}

void Uploader::printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                      qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps)
{
    UploadReporter::printPerformanceReport(totalFiles, stats, totalBytes, durationMs, createMs, uploadMs, speedMbps);
}

void Uploader::setRunTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll)
{
    UploadRun::setTimings(completedPause, knownTotalPoll);
}

void Uploader::queueFiles(const QList<QUrl> &fileURLs, std::optional<UploadMethod> method, UploadSource source,
                          std::optional<qint64> expectedTotalFiles)
{
    QSet<QString> paths;
    QList<QUrl> newFiles;
    for (const QUrl &url : fileURLs) {
        // A path given twice in one call is queued once: it would be uploaded twice.
        const QString path = url.path();
        if (m_queuedPaths.contains(path) || paths.contains(path))
            continue;
        paths.insert(path);
        newFiles.append(url);
    }
    if (newFiles.isEmpty())
        return;

    if (expectedTotalFiles && *expectedTotalFiles > 0 && m_expectedTotalFiles.value_or(0) < *expectedTotalFiles)
        raiseExpectedTotal(*expectedTotalFiles);
    if (method && !m_uploadMethod)
        m_uploadMethod = method;
    if (!m_uploadSource)
        m_uploadSource = source;
    if (!m_isUploading)
        setIsCancelling(false);
    if (m_isCancelling) {
        Console::print(QStringLiteral("⏭️ Skipping queueFiles - cancellation in progress"));
        for (const QUrl &url : std::as_const(newFiles))
            Q_EMIT fileFinished(url, false);
        return;
    }
    appendToQueue(newFiles);
    if (!m_run)
        startRun();
}

void Uploader::raiseExpectedTotal(qint64 expectedTotalFiles)
{
    m_expectedTotalFiles = expectedTotalFiles;
    m_isKnownTotalMode = true;
    if (m_isUploading) {
        setTotalFilesInQueue(expectedTotalFiles);
        QTimer::singleShot(0, this, [this] {
            updateOverallProgress();
            updateSpeedAndETA();
        });
    }
    Console::print(QStringLiteral("📊 Capture One: Expecting %1 total files (known-total mode)").arg(expectedTotalFiles));
}

void Uploader::startRun()
{
    m_run = new UploadRun(*this, m_reporter, m_settings, m_clock);
    m_run->start();
}

void Uploader::runEnded(UploadRun *run)
{
    if (!isCurrentRun(run))
        return;
    // Files queued during the pause stay and start the next run.
    returnToIdle();
    if (!m_uploadQueue.isEmpty())
        startRun();
}

void Uploader::returnToIdle()
{
    m_run = nullptr;
    setIsUploading(false);
    setUploadState(UploadState::idle);
    m_sleepPreventionManager->stopPreventingSleep();
    setCurrentFileIndex(0);
    setTotalFilesInQueue(0);
    setUploadSpeed(0);
    setEstimatedTimeRemaining(0);
    m_uploadMethod.reset();
    m_uploadSource.reset();
}

void Uploader::cancelAllUploads()
{
    Console::print(QStringLiteral("🛑 Cancelling all uploads..."));
    if (isCaptureOneUploading() && onCancellationRequested) {
        // Taken out first: the hook may cancel again, and must find none.
        auto hook = std::exchange(onCancellationRequested, nullptr);
        hook();
    }
    setIsCancelling(true);
    const QPointer<UploadRun> run = m_run;
    if (run)
        run->cancel();
    // Files that never started end here; files in flight report when they end.
    QList<QUrl> dropped;
    for (const QUrl &url : std::as_const(m_uploadQueue)) {
        if (!run || !run->hasStarted(url))
            dropped.append(url);
    }
    clearQueue();
    returnToIdle();
    setUploadProgress(0);
    m_expectedTotalFiles.reset();
    m_isKnownTotalMode = false;
    Console::print(QStringLiteral("✅ All uploads cancelled"));
    for (const QUrl &url : std::as_const(dropped))
        Q_EMIT fileFinished(url, false);
}
