// The Uploader's queue, run, batch scheduling and per-file upload.
#include "upload/Uploader.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/SignalWaiter.h"
#include "services/AnalyticsManager.h"
#include "services/ErrorAlertManager.h"
#include "services/ErrorReportingManager.h"
#include "services/SettingsManager.h"
#include "services/api/CreateAssetRequest.h"
#include "services/api/Endpoint.h"
#include "services/api/Json.h"
#include "upload/CancellationError.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/SleepPreventionManager.h"
#include "upload/UploadError.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <deque>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcUploaderRun, "brisvel.upload.uploaderqueue")

using namespace std::chrono_literals;

namespace {
// Milliseconds that a finished run stays in the completed state before it is wrapped up. The value
// is read each time a run ends, so setRunTimings takes effect at the next pause.
std::atomic<qint64> g_completedPauseMs{2000};
// Milliseconds between checks of an empty queue while in known-total mode. The value is read at
// each wait, so setRunTimings changes the next wait.
std::atomic<qint64> g_knownTotalPollMs{500};

// Returns the file name part of the URL path. For example, a URL whose path is
// "/photos/a/IMG_1.jpg" gives "IMG_1.jpg". The result is used for the asset name, for logs and for
// the format statistics.
QString lastComponent(const QUrl &url)
{
    return QFileInfo(url.path()).fileName();
}

// Reports whether an error means the work was stopped rather than failed. The checks run in order:
// a CancellationError, then a NetworkError whose reply code is OperationCanceledError, and last
// the code from errorInfoOf compared with a fixed value. A NetworkError with any other code
// returns false without reaching that last check.
bool isCancellation(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return true;
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return network->code() == QNetworkReply::OperationCanceledError;
    return errorInfoOf(error).code == -999;
}

// Picks the title first, then the name, then "Untitled" when both are empty optionals.
QString galleryName(const GalleryDetails &gallery)
{
    return gallery.title ? *gallery.title : gallery.name ? *gallery.name : QStringLiteral("Untitled");
}

// Copies the counts into a QVariantMap so they can be nested inside the analytics properties. Keys
// keep QMap's sorted order.
QVariantMap countsMap(const QMap<QString, qint64> &counts)
{
    QVariantMap map;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}
} // namespace

// Where a batch's jobs leave their results; the scheduler takes them from the
// event loop, never inside a job's stack.
class Uploader::JobGroup : public QObject
{
    Q_OBJECT
public:
    // Results that have been pushed by ended jobs and not yet taken by runBatch. They are consumed
    // from the front, so they are taken in the order the jobs ended.
    std::deque<JobResult> finished;
    // Jobs started and not yet consumed by runBatch. runBatch increments it when it launches a job
    // and decrements it when it takes that job's result, and its loop ends when the count reaches
    // zero.
    int running = 0;

    void jobEnded(JobResult result)
    {
        finished.push_back(result);
        // The signal is queued, so runBatch wakes only after the ending job's stack has unwound.
        // Each result posts its own signal, but runBatch consumes one result per pass whether or
        // not a signal is pending.
        QMetaObject::invokeMethod(this, &JobGroup::resultReady, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void resultReady();
};

// Overrides both run timings for the whole process. Only the millisecond count is stored.
void Uploader::setRunTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll)
{
    g_completedPauseMs.store(completedPause.count());
    g_knownTotalPollMs.store(knownTotalPoll.count());
}

// Adds files to the queue and starts a run if none is running or scheduled. Paths already queued
// are skipped by comparing url.path(). If nothing new is left after that, the call changes no
// state at all, not even the expected total or the method.
void Uploader::queueFiles(const QList<QUrl> &fileURLs, std::optional<UploadMethod> method, UploadSource source,
                          std::optional<qint64> expectedTotalFiles)
{
    QSet<QString> queuedPaths;
    for (const QUrl &url : std::as_const(m_uploadQueue))
        queuedPaths.insert(url.path());
    QList<QUrl> newFiles;
    for (const QUrl &url : fileURLs) {
        // A path given twice in one call is queued once: it would be uploaded twice.
        if (queuedPaths.contains(url.path()))
            continue;
        queuedPaths.insert(url.path());
        newFiles.append(url);
    }
    if (newFiles.isEmpty())
        return;

    // The expected total only grows. With a current total of 20, a call with 15 changes nothing,
    // while a call with 30 raises it to 30 and switches on known-total mode. A zero or absent
    // value never touches the stored total.
    if (expectedTotalFiles && *expectedTotalFiles > 0
        && (!m_expectedTotalFiles || *m_expectedTotalFiles < *expectedTotalFiles)) {
        m_expectedTotalFiles = expectedTotalFiles;
        m_isKnownTotalMode = true;
        // During a run the shown total moves up at once. The progress refresh is deferred to the
        // event loop so it runs after this call returns.
        if (m_isUploading) {
            setTotalFilesInQueue(*expectedTotalFiles);
            QTimer::singleShot(0, this, [this] {
                updateOverallProgress();
                updateSpeedAndETA();
            });
        }
        Console::print(QStringLiteral("📊 Capture One: Expecting %1 total files (known-total mode)").arg(*expectedTotalFiles));
    }
    // The first method and source given to a run are kept; later calls cannot replace them until
    // wrapUp or cancelAllUploads clears them.
    if (method && !m_uploadMethod)
        m_uploadMethod = method;
    if (!m_uploadSource)
        m_uploadSource = source;
    // A leftover cancelling flag from an earlier cancel is cleared only when no run is active, so
    // files queued after a cancel are accepted.
    if (!m_isUploading)
        setIsCancelling(false);
    // While a running upload is being cancelled, the new files are reported as failed right away
    // and never enter the queue.
    if (m_isCancelling) {
        Console::print(QStringLiteral("⏭️ Skipping queueFiles - cancellation in progress"));
        for (const QUrl &url : std::as_const(newFiles))
            Q_EMIT fileFinished(url, false);
        return;
    }
    setUploadQueue(m_uploadQueue + newFiles);
    // A run already going takes the new files in its next batch. A run already scheduled takes
    // them in its first batch.
    if (m_isUploading || m_runStartPending)
        return;
    startRun();
}

// Schedules processQueue on the event loop. m_runStartPending keeps queueFiles from scheduling a
// second start before the first one fires.
void Uploader::startRun()
{
    // The run starts from the event loop, not inside the caller's stack.
    m_runStartPending = true;
    // A fresh token replaces the previous one. The lambda keeps its own copy, so cancelAllUploads
    // can cancel this start before the timer fires and processQueue is never entered.
    m_runToken = CancellationToken::create();
    CancellationToken::Ptr token = m_runToken;
    QTimer::singleShot(0, this, [this, token] {
        m_runStartPending = false;
        if (token->isCancelled())
            return;
        processQueue(token);
    });
}

// Runs on a worker thread and touches no Uploader state. A file that stat cannot read is left out
// of the map and adds nothing to the total. For example, files of 3 MB and 5 MB plus one missing
// file give two entries and a total of 8 MB.
std::pair<QHash<QUrl, qint64>, qint64> Uploader::computeFileSizes(const QList<QUrl> &fileURLs)
{
    QHash<QUrl, qint64> sizes;
    qint64 total = 0;
    for (const QUrl &url : fileURLs) {
        struct stat info;
        if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) == 0) {
            sizes.insert(url, qint64(info.st_size));
            total += qint64(info.st_size);
        }
    }
    return {sizes, total};
}

// Gives the size that decides whether a file counts as small or large. A missing size counts as 0,
// which makes the file small.
qint64 Uploader::schedulingSize(const QUrl &fileURL) const
{
    // m_fileSizes is not filled in known-total mode, so the file is checked on disk each time.
    if (m_isKnownTotalMode) {
        struct stat info;
        return ::stat(QFile::encodeName(fileURL.toLocalFile()).constData(), &info) == 0 ? qint64(info.st_size) : 0;
    }
    return m_fileSizes.value(fileURL, 0);
}

// Drives one run: it resets the run state, then takes the whole queue as a batch, uploads it,
// removes it from the queue and repeats. It ends when the queue is empty, or in known-total mode
// it keeps polling until the mode is left. Every await is followed by a check of self and, where
// it matters, of the token, because the Uploader may be destroyed or the run cancelled while
// suspended.
QCoro::Task<> Uploader::processQueue(CancellationToken::Ptr token)
{
    QPointer<Uploader> self(this);
    // A second entry while a run is active returns at once, leaving the first run in charge.
    if (m_isUploading)
        co_return;
    setIsCancelling(false);
    setIsUploading(true);
    setUploadState(UploadState::uploading);
    m_uploadStartTime = Clock::shared().now();
    if (SettingsManager::shared().preventSleepDuringUpload())
        m_sleepPreventionManager->startPreventingSleep();

    m_totalBytesTransferred = 0;
    m_completedFilesCount = 0;
    setCurrentFileIndex(0);
    setUploadProgress(0);
    m_fileProgress.clear();
    m_fileSizes.clear();
    m_progressTracker.reset();
    m_progressTracker.uploadStartTime = m_uploadStartTime;
    // In known-total mode the shown total is the announced count rather than the files queued so
    // far.
    setTotalFilesInQueue(m_expectedTotalFiles.value_or(m_uploadQueue.size()));
    // Each run gets its own lowercase UUID without braces. It ties the started and completed
    // analytics events together.
    m_uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    m_uploadStats = UploadStatistics();
    m_timeSpentCreating = 0;
    m_timeSpentUploading = 0;

    const QString method = m_uploadMethod ? rawValue(*m_uploadMethod) : QStringLiteral("file-picker");
    const QString source = m_uploadSource ? rawValue(*m_uploadSource) : QStringLiteral("local");
    // totalSize is sent as 0 because sizes are only read later, one batch at a time.
    AnalyticsManager::shared().track(QStringLiteral("upload_started"),
                                     {{"uploads", m_totalFilesInQueue},
                                      {"uploadId", *m_uploadId},
                                      {"totalSize", qint64(0)},
                                      {"method", method},
                                      {"source", source}});
    ErrorReportingManager::shared().addBreadcrumb(
        QStringLiteral("Upload started"), QStringLiteral("upload"), BreadcrumbLevel::Info,
        {{"expected_files", m_totalFilesInQueue},
         {"gallery_id", m_selectedGallery ? m_selectedGallery->id : QStringLiteral("unknown")}});
    Console::print(QStringLiteral("\n🚀 Starting just-in-time upload strategy..."));
    Console::print(QStringLiteral("   Expected files: %1").arg(m_totalFilesInQueue));
    Console::print(QStringLiteral("   Known-total mode: %1").arg(m_isKnownTotalMode ? "true" : "false"));

    QList<QUrl> processed;
    for (;;) {
        // A cancelled run has already been reset to idle and may have a successor:
        // it ends without touching anything.
        if (token->isCancelled())
            co_return;
        // Outside known-total mode an empty queue ends the run. Inside it the loop sleeps and
        // checks again, and the token cancels the sleep.
        if (m_uploadQueue.isEmpty()) {
            if (!m_isKnownTotalMode)
                break;
            Console::print(QStringLiteral("📊 Queue empty in known-total mode, waiting for more files..."));
            auto waiting = cancellableSleep(std::chrono::milliseconds(g_knownTotalPollMs.load()), token);
            co_await std::move(waiting);
            if (!self)
                co_return;
            continue;
        }

        // The batch is a snapshot of the whole queue. Files queued while it uploads stay in
        // m_uploadQueue for the next batch.
        QList<QUrl> batch = m_uploadQueue;
        Console::print(QStringLiteral("📊 Processing batch of %1 files (completed so far: %2)")
                           .arg(batch.size())
                           .arg(m_completedFilesCount));
        // Sizes are read off the main thread so that stat calls on many files do not block the
        // event loop.
        QFuture<std::pair<QHash<QUrl, qint64>, qint64>> reading =
            QtConcurrent::run([batch] { return computeFileSizes(batch); });
        const auto [sizes, total] = co_await reading;
        if (!self)
            co_return;
        if (token->isCancelled()) {
            Console::print(QStringLiteral("\n🛑 UPLOAD CANCELLED\n"));
            co_return;
        }
        // Files over kLargeFileThreshold count as large. A file that could not be read counts as
        // small.
        const auto isLarge = [&sizes](const QUrl &url) { return sizes.value(url, 0) > kLargeFileThreshold; };
        // The stable sort moves small files ahead of large ones and keeps the order within each
        // group. For example, [L1, S1, L2, S2] becomes [S1, S2, L1, L2].
        std::stable_sort(batch.begin(), batch.end(),
                         [&](const QUrl &a, const QUrl &b) { return !isLarge(a) && isLarge(b); });

        // Byte-based progress is tracked only outside known-total mode. Each batch replaces the
        // size map and total rather than adding to them.
        if (!m_isKnownTotalMode) {
            m_fileSizes = sizes;
            m_totalBytesInQueue = total;
            m_progressTracker.fileSizes = sizes;
            m_progressTracker.totalBytesInQueue = total;
            for (const QUrl &url : std::as_const(batch))
                m_fileProgress.insert(url, 0.0);
            if (batch.size() >= 2) {
                const qsizetype large = std::count_if(batch.cbegin(), batch.cend(), isLarge);
                Console::print(QStringLiteral("   📦 Batch: %1 files (%2 small, %3 large)")
                                   .arg(batch.size())
                                   .arg(batch.size() - large)
                                   .arg(large));
            }
        }

        // With no gallery selected, no request is made. Each file still leaves the queue below, so
        // the run goes on to its normal end.
        if (!m_selectedGallery) {
            failBatchWithoutGallery(batch);
        } else {
            auto running = runBatch(token, batch, sizes, *m_selectedGallery);
            co_await std::move(running);
            if (!self)
                co_return;
            if (token->isCancelled()) {
                Console::print(QStringLiteral("\n🛑 UPLOAD CANCELLED\n"));
                co_return;
            }
        }

        // Only this batch's files are removed. Files queued while it ran stay in the queue and
        // form the next batch.
        QList<QUrl> remaining;
        for (const QUrl &url : std::as_const(m_uploadQueue)) {
            if (!batch.contains(url))
                remaining.append(url);
        }
        // processed collects every file this run handled, so that wrapUp removes only those.
        processed += batch;
        setUploadQueue(remaining);
        Console::print(QStringLiteral("📊 Batch complete (%1 files uploaded total, %2 remaining in queue)")
                           .arg(m_completedFilesCount)
                           .arg(m_uploadQueue.size()));
    }

    // Leaving known-total mode here means a later queueFiles must announce its total again.
    m_expectedTotalFiles.reset();
    m_isKnownTotalMode = false;
    if (m_completedFilesCount >= 2)
        Console::print(QStringLiteral("\n✅ QUEUE COMPLETE: All %1 files processed\n").arg(m_completedFilesCount));
    if (m_uploadStartTime && m_uploadId) {
        // duration is in milliseconds from the run's start to now, across all batches and pauses.
        const qint64 duration = qint64(double(m_uploadStartTime->msecsTo(Clock::shared().now())));
        // The speed is in megabits per second over the time spent in transfers only. For example,
        // 50,000,000 bytes over 20,000 ms gives 50e6 / 20 × 8 / 1e6 = 20 Mbit/s. If either value
        // is zero the speed is reported as 0.
        const double speed = m_uploadStats.totalUploadedBytes > 0 && m_timeSpentUploading > 0
                                 ? double(m_uploadStats.totalUploadedBytes) / (double(m_timeSpentUploading) / 1000.0)
                                       * 8.0 / 1e6
                                 : 0.0;
        printPerformanceReport(m_totalFilesInQueue, m_uploadStats, m_totalBytesInQueue, duration,
                               m_timeSpentCreating, m_timeSpentUploading, speed);
        QVariantMap properties{
            {"cancelled", m_isCancelling},
            {"uploads", m_totalFilesInQueue},
            {"uploadId", *m_uploadId},
            {"duration", duration},
            {"accelerated", m_uploadAccelerated},
            {"errorsAndWarnings", countsMap(m_uploadStats.errorsAndWarnings)},
            {"errorCount", m_uploadStats.errorCount},
            {"warningCount", m_uploadStats.warningCount},
            {"successCount", m_uploadStats.successCount},
            {"formats", countsMap(m_uploadStats.formats)},
            {"errorFormats", countsMap(m_uploadStats.errorFormats)},
            {"warningFormats", countsMap(m_uploadStats.warningFormats)},
            {"totalFileSizeMB", double(m_totalBytesInQueue) / 1e6},
            {"totalFileSizeMBUploaded", double(m_uploadStats.totalUploadedBytes) / 1e6},
            {"timeSpentCreating", m_timeSpentCreating},
            {"timeSpentUploading", m_timeSpentUploading},
            {"uploadSpeedMbit", speed},
            {"method", m_uploadMethod ? rawValue(*m_uploadMethod) : QStringLiteral("file-picker")},
            {"source", m_uploadSource ? rawValue(*m_uploadSource) : QStringLiteral("local")},
        };
        if (const auto format = UploadStatistics::mostFrequentKey(m_uploadStats.formats))
            properties.insert("format", *format);
        if (const auto format = UploadStatistics::mostFrequentKey(m_uploadStats.errorFormats))
            properties.insert("errorFormat", *format);
        if (const auto format = UploadStatistics::mostFrequentKey(m_uploadStats.warningFormats))
            properties.insert("warningFormat", *format);
        AnalyticsManager::shared().track(QStringLiteral("upload_completed"), properties);
    }
    // The completed state is held for the pause before wrapUp. A cancel during the pause ends the
    // run here without wrapUp, because cancelAllUploads has already reset the state.
    setUploadState(UploadState::completed);
    auto pausing = cancellableSleep(std::chrono::milliseconds(g_completedPauseMs.load()), token);
    co_await std::move(pausing);
    if (!self || token->isCancelled())
        co_return;
    wrapUp(processed);
}

// Ends a run that finished normally. It resets the counters, progress, statistics and per-run
// metadata, then starts the next run if files are still queued.
void Uploader::wrapUp(const QList<QUrl> &processed)
{
    // Only what this run processed leaves the queue: files queued during the
    // pause start the next run.
    QList<QUrl> remaining;
    for (const QUrl &url : std::as_const(m_uploadQueue)) {
        if (!processed.contains(url))
            remaining.append(url);
    }
    setUploadQueue(remaining);
    // The uploading flag is cleared before startRun, so the processQueue it schedules passes its
    // own re-entry guard.
    setIsUploading(false);
    setUploadState(UploadState::idle);
    m_uploadStartTime.reset();
    m_sleepPreventionManager->stopPreventingSleep();
    setCurrentFileIndex(0);
    m_completedFilesCount = 0;
    m_totalBytesTransferred = 0;
    setTotalFilesInQueue(0);
    m_totalBytesInQueue = 0;
    m_fileProgress.clear();
    m_fileSizes.clear();
    setUploadSpeed(0);
    setEstimatedTimeRemaining(0);
    m_uploadId.reset();
    m_uploadMethod.reset();
    m_uploadSource.reset();
    m_uploadStats = UploadStatistics();
    m_timeSpentCreating = 0;
    m_timeSpentUploading = 0;
    m_uploadAccelerated = false;
    m_progressTracker.reset();
    if (!m_uploadQueue.isEmpty())
        startRun();
}

// Fails every file in the batch without making any network request. Statistics get one
// "invalid-state" error per file, and listeners get fileFinished(false) for each one.
void Uploader::failBatchWithoutGallery(const QList<QUrl> &batch)
{
    // A run without a gallery does not hang: each file fails, the user sees one
    // alert, and the run ends normally.
    const UploadError error = UploadError::noGallerySelected();
    for (const QUrl &url : batch) {
        m_uploadStats.recordError(UploadStatistics::formatOf(lastComponent(url)), QStringLiteral("invalid-state"));
        Q_EMIT fileFinished(url, false);
    }
    // One capture and one alert are made for the whole batch, however many files it holds.
    ErrorReportingManager::shared().captureError(error, {{"total_files", qint64(batch.size())}},
                                                 {{"operation", "upload"}});
    ErrorAlertManager::shared().showError(QStringLiteral("Upload Failed"), error.description(), &error,
                                          ErrorContext::Upload);
}

// Runs the files of one batch with at most kMaxSmallFiles small and kMaxLargeFiles large uploads
// at once. It waits for each result through the JobGroup and starts more work as slots free up. It
// returns only after every started job has reported, even after a cancel.
QCoro::Task<> Uploader::runBatch(CancellationToken::Ptr token, QList<QUrl> batch, QHash<QUrl, qint64> sizes,
                                 GalleryDetails gallery)
{
    QPointer<Uploader> self(this);
    auto group = std::make_shared<JobGroup>();
    int runningSmall = 0;
    int runningLarge = 0;
    qsizetype next = 0;

    // Starts jobs in batch order until the next file's size class is full. It does not skip ahead
    // to a file of the other class. At most one large file is started per call.
    const auto fill = [&] {
        while (next < batch.size() && !token->isCancelled()) {
            const QUrl url = batch[next];
            const qint64 size = schedulingSize(url);
            const bool large = size > kLargeFileThreshold;
            // A full class stops the whole pass. If small slots are full, a large file behind the
            // next small one still waits.
            if (large ? runningLarge >= kMaxLargeFiles : runningSmall >= kMaxSmallFiles)
                break;
            // The counter is raised before the job starts, because the job may run up to its first
            // suspension before fill continues.
            ++(large ? runningLarge : runningSmall);
            ++group->running;
            m_inFlight.insert(url);
            // The job is not awaited. Its outcome reaches this loop only through group->jobEnded,
            // and the shared_ptr it holds keeps the group alive as long as the job needs it.
            uploadFileJob(group, token, next, url, gallery, size, Clock::shared().now());
            ++next;
            if (large)
                break; // one large file per pass
        }
    };

    // The first fill starts the opening set of jobs. Each later result that frees a slot calls
    // fill again below.
    fill();
    while (group->running > 0) {
        // With no result waiting, the loop suspends until the group's queued resultReady arrives,
        // then checks again.
        if (group->finished.empty()) {
            SignalWaiter ready(group.get(), &JobGroup::resultReady);
            co_await ready;
            if (!self)
                co_return;
            continue;
        }
        const JobResult result = group->finished.front();
        group->finished.pop_front();
        --group->running;
        // An index outside the batch still counts as one ended job, so the loop cannot wait
        // forever for it.
        if (result.index < 0 || result.index >= batch.size()) {
            Console::print(QStringLiteral("⚠️ Invalid completedIndex %1 for batch size %2, skipping")
                               .arg(result.index)
                               .arg(batch.size()));
            continue;
        }
        const QUrl url = batch[result.index];
        m_inFlight.remove(url);
        Q_EMIT fileFinished(url, result.success);
        // After a cancel, results are still drained until running reaches zero, so every in-flight
        // file gets its fileFinished. The slot counters are left as they are and fill is not
        // called.
        if (token->isCancelled())
            continue; // the rest end with the cancellation; nothing more starts
        // The size class is worked out again with the same function used at launch, so the
        // matching counter is lowered. It never goes below zero.
        const bool large = schedulingSize(url) > kLargeFileThreshold;
        int &counter = large ? runningLarge : runningSmall;
        counter = qMax(0, counter - 1);
        if (result.success) {
            ++m_completedFilesCount;
            // Progress is logged at every 50th completed file and at the last one. For example,
            // with 120 files, lines appear at 50, 100 and 120.
            if (m_completedFilesCount % 50 == 0 || m_completedFilesCount == m_totalFilesInQueue) {
                Console::print(QStringLiteral("   ✅ %1/%2 files completed").arg(m_completedFilesCount).arg(m_totalFilesInQueue));
            }
        }
        setCurrentFileIndex(m_completedFilesCount);
        updateOverallProgress();
        updateSpeedAndETA();
        fill();
    }
}

// Uploads one file by creating the asset and then transferring its bytes, and times both steps. It
// always calls group->jobEnded exactly once, whether the upload succeeds or fails in any way, so
// runBatch's running count reaches zero.
QCoro::Task<> Uploader::uploadFileJob(std::shared_ptr<JobGroup> group, CancellationToken::Ptr token, qsizetype index,
                                      QUrl fileURL, GalleryDetails gallery, qint64 size, QDateTime scheduledAt)
{
    QPointer<Uploader> self(this);
    std::exception_ptr failure;
    double createSeconds = 0, uploadSeconds = 0;
    // Any exception is captured instead of being allowed to escape. This keeps the jobEnded call
    // below on every path.
    try {
        const double createStart = Clock::shared().monotonicSeconds();
        auto creating = createAsset(fileURL, gallery, size);
        CreateAssetResponse response = co_await std::move(creating);
        // A destroyed Uploader is turned into a cancellation, so it is never reported as an upload
        // failure.
        if (!self)
            throw CancellationError();
        createSeconds = Clock::shared().monotonicSeconds() - createStart;
        const double uploadStart = Clock::shared().monotonicSeconds();
        auto uploading = performUpload(fileURL, response, token);
        co_await std::move(uploading);
        if (!self)
            throw CancellationError();
        uploadSeconds = Clock::shared().monotonicSeconds() - uploadStart;
    } catch (...) {
        failure = std::current_exception();
    }
    // Once the Uploader is gone, only the group is touched, because the group is kept alive by
    // this job's shared_ptr.
    if (!self) {
        group->jobEnded({index, false});
        co_return;
    }
    if (!failure) {
        // The total is measured from when runBatch scheduled the job, so it includes the create
        // step and the upload step.
        const double totalSeconds = double(scheduledAt.msecsTo(Clock::shared().now())) / 1000.0;
        // Timing is logged for indexes 0, 10, 20 and so on, and for any file that took more than 2
        // seconds. The printed file number is 1-based.
        if (index % 10 == 0 || totalSeconds > 2.0) {
            Console::print(QStringLiteral("   📊 File %1: Create=%2s, Upload=%3s, Total=%4s")
                               .arg(index + 1)
                               .arg(QString::number(createSeconds, 'f', 2), QString::number(uploadSeconds, 'f', 2),
                                    QString::number(totalSeconds, 'f', 2)));
        }
        group->jobEnded({index, true});
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        // Stops and cancelled runs produce no alert or report. Exceptions not derived from
        // std::exception are caught below and only mark the file as failed.
        if (!isCancellation(error) && !m_isCancelling && !token->isCancelled())
            reportUploadFailure(fileURL, index, error);
    } catch (...) {
    }
    group->jobEnded({index, false});
}

// Registers the file as an asset in the gallery by POSTing its name, size and the conflict
// setting, then decodes the response. A failure in the request or in decoding reaches
// uploadFileJob, and in that case no creation time is added.
QCoro::Task<CreateAssetResponse> Uploader::createAsset(QUrl fileURL, GalleryDetails gallery, qint64 size)
{
    QPointer<Uploader> self(this);
    const double started = Clock::shared().monotonicSeconds();
    const auto setting = SettingsManager::shared().onConflict();
    // The accelerated flag is set as soon as any asset is created. wrapUp clears it at the end of
    // the run.
    m_uploadAccelerated = true;
    Endpoint endpoint(QStringLiteral("/v1/assets"), HTTPMethod::POST);
    endpoint.requestBody = Json::toJson(CreateAssetRequest::forFile(gallery.id, lastComponent(fileURL), size, setting));
    auto request = endpoint.request();
    const EndpointResponse answer = co_await std::move(request);
    CreateAssetResponse response = Json::decode<CreateAssetResponse>(answer.data);
    // The creation time in milliseconds is added only while the Uploader still exists.
    if (self)
        m_timeSpentCreating += qint64((Clock::shared().monotonicSeconds() - started) * 1000.0);
    co_return response;
}

// Checks that the file can be uploaded, then sends it as a multipart or single-part transfer. On
// success it updates progress and statistics. On failure it logs, counts and captures the error,
// then rethrows it to uploadFileJob.
QCoro::Task<> Uploader::performUpload(QUrl fileURL, CreateAssetResponse response, CancellationToken::Ptr token)
{
    QPointer<Uploader> self(this);
    token->throwIfCancelled();
    // These checks use the gallery selected now, not the one the batch started with. Failures here
    // are thrown before the error counting further down.
    if (!m_selectedGallery)
        throw UploadError::noGallerySelected();
    const GalleryDetails gallery = *m_selectedGallery;
    if (!gallery.allowsUploads())
        throw UploadError::insufficientPermissions();
    const QByteArray path = QFile::encodeName(fileURL.toLocalFile());
    struct stat info;
    // A missing file is reported as not found. Any other stat failure becomes a read error that
    // carries the errno.
    if (::access(path.constData(), F_OK) != 0)
        throw UploadError::fileNotFound();
    if (::stat(path.constData(), &info) != 0)
        throw UploadError::fileReadError(posixErrorInfo(errno));
    const qint64 size = info.st_size;
    const bool knownTotal = m_isKnownTotalMode;
    // A value of 0.1 marks the file as started before any bytes have moved, so overall progress
    // does not hold still during the transfer setup.
    if (!knownTotal)
        m_fileProgress.insert(fileURL, 0.1);
    updateOverallProgress();
    const QString format = UploadStatistics::formatOf(lastComponent(fileURL));

    // From here on every failure is counted.
    std::exception_ptr failure;
    // Multipart is used only when the response gives at least two upload URLs. One URL, or none,
    // falls back to a single POST.
    const bool multipart = response.versionData.uploadUrls && response.versionData.uploadUrls->size() >= 2;
    const double started = Clock::shared().monotonicSeconds();
    try {
        token->throwIfCancelled();
        // The callbacks only hand the report to the main thread's event loop.
        const auto byteCallback = [self](qint64 bytes) {
            QTimer::singleShot(0, self.data(), [self, bytes] {
                if (!self)
                    return;
                self->m_totalBytesTransferred += bytes;
                self->m_progressTracker.totalBytesTransferred += bytes;
                self->updateSpeedAndETA();
            });
        };
        if (multipart) {
            Console::print(QStringLiteral("   📦 Starting multipart upload..."));
            MultipartTransfer::ProgressCallback progressCallback;
            // In known-total mode no per-file progress or byte callbacks are passed, so progress
            // there comes only from completed files.
            if (!knownTotal) {
                progressCallback = [self, fileURL](double progress) {
                    QTimer::singleShot(0, self.data(), [self, fileURL, progress] {
                        if (!self)
                            return;
                        self->m_fileProgress.insert(fileURL, progress);
                        self->updateOverallProgress();
                    });
                };
            }
            auto sending = MultipartTransfer::uploadMultipart(fileURL, response.versionData, size,
                                                              &m_concurrencyCoordinator, progressCallback,
                                                              knownTotal ? MultipartTransfer::ByteCallback() : byteCallback,
                                                              token);
            co_await std::move(sending);
        } else {
            Console::print(QStringLiteral("   📦 Starting single-part upload..."));
            auto sending = SinglePartTransfer::uploadSinglePartFromFile(
                fileURL, response.versionData.uploadUrl.value_or(QString()),
                response.versionData.amzFields.value_or(QMap<QString, QString>()),
                knownTotal ? SinglePartTransfer::ByteCallback() : byteCallback, token);
            co_await std::move(sending);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A destroyed Uploader ends the upload as a cancellation, before any member is touched.
    if (!self)
        throw CancellationError();

    if (!failure) {
        m_timeSpentUploading += qint64((Clock::shared().monotonicSeconds() - started) * 1000.0);
        // Setting 1.0 here makes the file count fully in overall progress even if the last
        // progress callback has not run yet.
        if (!m_isKnownTotalMode)
            m_fileProgress.insert(fileURL, 1.0);
        updateOverallProgress();
        updateSpeedAndETA();
        m_uploadStats.recordSuccess(format, size);
        ErrorReportingManager::shared().addBreadcrumb(QStringLiteral("File uploaded successfully"),
                                                      QStringLiteral("upload"), BreadcrumbLevel::Info,
                                                      {{"file_name", lastComponent(fileURL)},
                                                       {"file_size", size},
                                                       {"gallery_id", gallery.id},
                                                       {"upload_type", multipart ? "multipart" : "post"}});
        Console::print(QStringLiteral("✅ UPLOAD COMPLETE: ") + lastComponent(fileURL) + QLatin1Char('\n'));
        co_return;
    }

    // The exception is rethrown only to read it as std::exception. Other exception types skip the
    // logging and still reach the final rethrow.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ UPLOAD FAILED: ") + lastComponent(fileURL));
        Console::print(QStringLiteral("   Error: ") + errorInfoOf(error).description + QLatin1Char('\n'));
        // errorCode maps the error to the code that is counted against this file's format in the
        // statistics.
        m_uploadStats.recordError(format, errorCode(error, fileURL));
        QVariantMap context = galleryContext();
        context.insert("file_path", fileURL.path());
        context.insert("total_files", qint64(m_uploadQueue.size()));
        context.insert("file_name", lastComponent(fileURL));
        context.insert("file_size", size);
        QMap<QString, QString> tags{{"operation", "upload"}};
        if (m_selectedGallery)
            tags.insert("gallery_id", m_selectedGallery->id);
        ErrorReportingManager::shared().captureError(error, context, tags);
    } catch (...) {
    }
    // The original exception goes on to uploadFileJob, which decides whether the user sees an
    // alert.
    std::rethrow_exception(failure);
}

// Returns an empty map when no gallery is selected. Callers then add their file fields on top of
// it.
QVariantMap Uploader::galleryContext() const
{
    if (!m_selectedGallery)
        return {};
    return {{"gallery_id", m_selectedGallery->id}, {"gallery_name", galleryName(*m_selectedGallery)}};
}

// Captures the error with the file, gallery and index context, then shows the user an alert that
// names the file.
void Uploader::reportUploadFailure(const QUrl &fileURL, qsizetype index, const std::exception &error)
{
    QVariantMap context = galleryContext();
    context.insert("file_path", fileURL.path());
    context.insert("total_files", qint64(m_uploadQueue.size()));
    context.insert("file_name", lastComponent(fileURL));
    context.insert("file_index", qint64(index));
    QMap<QString, QString> tags{{"operation", "upload"}};
    if (m_selectedGallery)
        tags.insert("gallery_id", m_selectedGallery->id);
    ErrorReportingManager::shared().captureError(error, context, tags);
    ErrorAlertManager::shared().showUploadError(lastComponent(fileURL), error);
}

// Stops the run and every upload at once. The token is cancelled, the queue is emptied and all run
// state is reset right away. Files that were only waiting get fileFinished(false) here, while
// files in flight get theirs from runBatch as each job ends.
void Uploader::cancelAllUploads()
{
    Console::print(QStringLiteral("🛑 Cancelling all uploads..."));
    // The hook is moved out and cleared before it is called. It therefore runs at most once per
    // setting, even if it calls cancelAllUploads again.
    if (isCaptureOneUploading() && onCancellationRequested) {
        auto hook = std::move(onCancellationRequested);
        onCancellationRequested = nullptr;
        hook();
    }
    setIsCancelling(true);
    // Cancelling the token makes processQueue, runBatch and the jobs stop at their next check.
    // Dropping the pointer lets the next startRun create a new token.
    if (m_runToken)
        m_runToken->cancel();
    m_runToken.reset();
    // Clearing this flag lets a later queueFiles start a new run even if a cancelled start is
    // still waiting on the event loop.
    m_runStartPending = false;
    // Files waiting in the queue are dropped; files in flight report when they end.
    const QList<QUrl> dropped = m_uploadQueue;
    setUploadQueue({});
    setIsUploading(false);
    setUploadState(UploadState::idle);
    setUploadProgress(0);
    m_uploadStartTime.reset();
    setCurrentFileIndex(0);
    m_completedFilesCount = 0;
    m_totalBytesTransferred = 0;
    setTotalFilesInQueue(0);
    m_totalBytesInQueue = 0;
    m_expectedTotalFiles.reset();
    m_isKnownTotalMode = false;
    m_fileProgress.clear();
    m_fileSizes.clear();
    setUploadSpeed(0);
    setEstimatedTimeRemaining(0);
    m_uploadMethod.reset();
    m_uploadSource.reset();
    m_sleepPreventionManager->stopPreventingSleep();
    m_progressTracker.reset();
    Console::print(QStringLiteral("✅ All uploads cancelled"));
    // Waiting files are reported here. Files still in m_inFlight are skipped, because runBatch
    // reports them as their jobs end, and each file is reported once.
    for (const QUrl &url : dropped) {
        if (!m_inFlight.contains(url))
            Q_EMIT fileFinished(url, false);
    }
}

#include "UploaderQueue.moc"
