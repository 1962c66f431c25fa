#include "upload/Uploader.h"

#include "services/api/ApiSession.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/SettingsManager.h"
#include "services/api/Endpoint.h"
#include "services/api/EndpointError.h"
#include "upload/CancellationError.h"
#include "upload/SleepPreventionManager.h"
#include "upload/UploadError.h"
#include "upload/UploadRun.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

Uploader::Uploader(ApiSession &api, AnalyticsManager &analytics, ErrorReportingManager &errorReporting,
                   ErrorAlertManager &alerts, SettingsManager &settings, SleepInhibitor &sleepInhibitor, Clock &clock,
                   QObject *parent)
    : Uploader(api, analytics, errorReporting, alerts, settings, new SleepPreventionManager(sleepInhibitor), clock,
               parent)
{
}

Uploader::Uploader(ApiSession &api, AnalyticsManager &analytics, ErrorReportingManager &errorReporting,
                   ErrorAlertManager &alerts, SettingsManager &settings, SleepPreventionManager *sleepPreventionManager,
                   Clock &clock, QObject *parent)
    : QObject(parent)
    , m_api(api)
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

// The queue changes only through these three, which keep its index in step
// and never compare whole lists.
void Uploader::appendToQueue(QList<QUrl> fileURLs)
{
    Q_EMIT objectWillChange();
    if (m_uploadQueue.isEmpty())
        m_uploadQueue = std::move(fileURLs);
    else
        m_uploadQueue.append(fileURLs);
    Q_EMIT uploadQueueChanged();
}

void Uploader::removeFrontOfQueue(qsizetype count)
{
    count = qMin(count, m_uploadQueue.size());
    if (count <= 0)
        return;
    Q_EMIT objectWillChange();
    const qsizetype remainingCount = m_uploadQueue.size() - count;
    if (remainingCount < count) {
        // Usually nothing or little was queued meanwhile: keep that, drop the rest at once.
        // A path queued again after its file ended in the batch is among what is kept.
        QueueIndex remaining;
        remaining.reserve(remainingCount);
        for (qsizetype i = count; i < m_uploadQueue.size(); ++i) {
            const QUrl &url = m_uploadQueue[i];
            if (const QueueIndex::Target target = m_queued.target(url))
                remaining.insert(url, target);
        }
        m_queued = std::move(remaining);
    } else {
        // A file that ended left the index then; a path found there now was
        // queued again, and stays.
        for (qsizetype i = 0; i < count; ++i) {
            if (!endedInBatch(i))
                m_queued.remove(m_uploadQueue[i]);
        }
    }
    m_endedInBatch.clear();
    // Removing in place copies the whole list first where it is shared (with
    // the list a drop handed in): then, or when little remains, only what
    // remains is copied.
    if (remainingCount < count || !m_uploadQueue.isDetached())
        m_uploadQueue = m_uploadQueue.sliced(count);
    else
        m_uploadQueue.remove(0, count);
    Q_EMIT uploadQueueChanged();
}

UploadTarget Uploader::targetOf(const QUrl &fileURL) const
{
    const QueueIndex::Target target = m_queued.target(fileURL);
    return target ? *target : UploadTarget();
}

void Uploader::clearQueue()
{
    m_endedInBatch.clear();
    if (m_uploadQueue.isEmpty())
        return;
    Q_EMIT objectWillChange();
    m_uploadQueue.clear();
    m_queued.clear();
    Q_EMIT uploadQueueChanged();
}

const UploadRun *Uploader::currentRun() const
{
    return m_run.data();
}

bool Uploader::hasRunsWindingDown() const
{
    return !findChildren<UploadRun *>(Qt::FindDirectChildrenOnly).isEmpty();
}

bool Uploader::isCurrentRun(const UploadRun *run) const
{
    return run && m_run.data() == run;
}

bool Uploader::isCaptureOneUploading() const
{
    return m_uploadMethod == UploadMethod::captureOne && m_uploadState != UploadState::idle;
}

UploadTarget Uploader::currentTarget() const
{
    // No method: the caller names how the files came.
    return {m_selectedGallery, m_api.tenantId(), std::nullopt};
}

UploadReporter::RunStart Uploader::publishRunStart(quint64 run, bool preventSleep)
{
    // Counted afresh before the state says a run began, so whoever follows the
    // state finds the new run's count.
    // Whoever lets go of a run's files last (the uploader, the run's account),
    // they are freed on a worker: thousands of entries are no work for the GUI thread.
    auto files = std::shared_ptr<UploadRunFiles>(new UploadRunFiles(run, m_expectedTotalFiles.value_or(0)),
                                                 [](UploadRunFiles *ended) {
                                                     QThreadPool::globalInstance()->start([ended] { delete ended; });
                                                 });
    files->giveQueued(m_uploadQueue, m_queued);
    m_runFiles = std::move(files);
    Q_EMIT runTallyChanged();
    setIsCancelling(false);
    setIsUploading(true);
    setUploadState(UploadState::uploading);
    if (preventSleep)
        m_sleepPreventionManager->startPreventingSleep();
    setCurrentFileIndex(0);
    setUploadProgress(0);
    setTotalFilesInQueue(m_expectedTotalFiles.value_or(m_uploadQueue.size()));
    return {m_totalFilesInQueue, {}, m_uploadMethod, m_uploadSource, m_selectedGallery, m_isKnownTotalMode};
}

UploadRunHost::RunEnd Uploader::publishRunReachedEnd()
{
    m_expectedTotalFiles.reset();
    m_isKnownTotalMode = false;
    return {m_isCancelling, m_uploadMethod, m_uploadSource};
}

void Uploader::publishRunCompleted()
{
    setUploadState(UploadState::completed);
}

void Uploader::finishFile(const UploadOutcome &outcome, qsizetype queuePosition)
{
    // A cancelled run's files may still end after the next run began: they
    // count for their own run only.
    if (m_runFiles->end(outcome)) {
        // A file of the batch under way that ended is no longer queued: the
        // same file dropped again, or tried again by a live folder, joins the
        // run once more instead of being taken for the one that ended. Told
        // before the outcome, so a listener may queue it again at once.
        if (m_run && outcome.run == m_run->number() && !m_isCancelling && queuePosition >= 0
            && queuePosition < m_uploadQueue.size() && m_queued.contains(outcome.fileURL)) {
            m_queued.remove(outcome.fileURL);
            if (qsizetype(m_endedInBatch.size()) <= queuePosition)
                m_endedInBatch.resize(size_t(qMax(m_run->activeBatchSize(), queuePosition + 1)), 0);
            m_endedInBatch[size_t(queuePosition)] = 1;
        }
        Q_EMIT runTallyChanged();
    }
    Q_EMIT fileOutcome(outcome);
    Q_EMIT fileFinished(outcome.fileURL, outcome.uploaded());
}

void Uploader::selectGallery(const GalleryDetails &gallery)
{
    setSelectedGallery(gallery);
    Console::print(QStringLiteral("🎨 Gallery selected: ") + gallery.displayTitle());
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
    queueFiles(fileURLs, currentTarget(), method, source, expectedTotalFiles);
}

void Uploader::queueFiles(const QList<QUrl> &fileURLs, const UploadTarget &target, std::optional<UploadMethod> method,
                          UploadSource source, std::optional<qint64> expectedTotalFiles)
{
    // While a cancel is under way new files are refused: they are checked
    // against the queue, and against each other, but not entered in it.
    const bool refusing = m_isCancelling && m_isUploading;
    QueueIndex refused;
    QueueIndex &index = refusing ? refused : m_queued;
    UploadTarget fileTarget = target;
    fileTarget.method = method;
    const auto sharedTarget = std::make_shared<const UploadTarget>(fileTarget);
    const std::vector<qsizetype> leftOut = index.insert(fileURLs, sharedTarget, refusing ? &m_queued : nullptr);
    // The list given is queued as it is, without a copy, unless it holds a
    // file already queued or a path twice (it would be uploaded twice).
    QList<QUrl> newFiles;
    if (leftOut.empty()) {
        newFiles = fileURLs;
    } else {
        newFiles.reserve(fileURLs.size() - qsizetype(leftOut.size()));
        qsizetype from = 0;
        for (const qsizetype skipped : leftOut) {
            newFiles.append(fileURLs.sliced(from, skipped - from));
            from = skipped + 1;
        }
        newFiles.append(fileURLs.sliced(from));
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
    if (refusing) {
        Console::print(QStringLiteral("⏭️ Skipping queueFiles - cancellation in progress"));
        for (const QUrl &url : std::as_const(newFiles))
            finishFile({url, UploadOutcome::Result::cancelled, fileTarget, {}, QStringLiteral("cancelled"), 0, {}, {}, false,
                        {}});
        return;
    }
    const qsizetype added = newFiles.size();
    if (m_run && m_uploadState == UploadState::uploading) {
        if (m_runFiles->give(newFiles, sharedTarget))
            Q_EMIT runTallyChanged();
    }
    appendToQueue(std::move(newFiles));
    // Files queued while a run uploads join it; those queued while it pauses
    // in `completed` wait for the next one, which counts them as it begins.
    Q_EMIT filesQueued(added);
    if (!m_run)
        startRun();
}

void Uploader::raiseExpectedTotal(qint64 expectedTotalFiles)
{
    m_expectedTotalFiles = expectedTotalFiles;
    m_isKnownTotalMode = true;
    if (m_isUploading) {
        if (m_run && m_uploadState == UploadState::uploading && m_runFiles->expect(expectedTotalFiles))
            Q_EMIT runTallyChanged();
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
    m_run = new UploadRun(*this, ++m_runsStarted, m_api, m_reporter, m_settings, m_clock);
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

bool Uploader::takeJobCancel()
{
    if (!m_jobCancelArmed)
        return false;
    // Taken out first: the job's cancel may cancel again, and must find none.
    m_jobCancelArmed = false;
    Q_EMIT jobCancelRequested();
    return true;
}

void Uploader::cancelByUser()
{
    if (m_uploadMethod == UploadMethod::captureOne && m_uploadState != UploadState::idle)
        takeJobCancel();
    // A job that already ended (in an error, say) no longer stops its run, and
    // any other run is the uploader's: the user asked for the run to end.
    if (m_isUploading || m_uploadState != UploadState::idle)
        cancelAllUploads();
}

void Uploader::cancelAllUploads()
{
    Console::print(QStringLiteral("🛑 Cancelling all uploads..."));
    if (isCaptureOneUploading())
        takeJobCancel();
    setIsCancelling(true);
    const QPointer<UploadRun> run = m_run;
    if (run)
        run->cancel();
    // Files that never started end here; files in flight report when they end,
    // and files that ended have told so. The batch under way is the front of
    // the queue; a path further on is a later queueing, which never started.
    // Files queued during the pause after a run completed were given to none.
    const quint64 droppedRun = run && m_uploadState == UploadState::uploading ? m_runFiles->run() : 0;
    const qsizetype inBatch = run ? run->activeBatchSize() : 0;
    QList<UploadOutcome> dropped;
    for (qsizetype i = 0; i < m_uploadQueue.size(); ++i) {
        const QUrl &url = m_uploadQueue[i];
        if (i < inBatch && (endedInBatch(i) || run->hasStarted(i)))
            continue;
        dropped.append({url, UploadOutcome::Result::cancelled, targetOf(url), {}, QStringLiteral("cancelled"),
                        droppedRun, {}, {}, false, {}});
    }
    clearQueue();
    returnToIdle();
    setUploadProgress(0);
    m_expectedTotalFiles.reset();
    m_isKnownTotalMode = false;
    Console::print(QStringLiteral("✅ All uploads cancelled"));
    for (const UploadOutcome &outcome : std::as_const(dropped))
        finishFile(outcome);
}
