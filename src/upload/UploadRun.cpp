#include "upload/UploadRun.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/SignalWaiter.h"
#include "services/SettingsManager.h"
#include "services/api/CreateAssetRequest.h"
#include "services/api/Endpoint.h"
#include "services/api/Json.h"
#include "upload/CancellationError.h"
#include "upload/MultipartTransfer.h"
#include "upload/SinglePartTransfer.h"
#include "upload/SleepPreventionManager.h"
#include "upload/UploadSession.h"
#include "upload/UploadError.h"
#include "upload/UploadReporter.h"
#include "upload/UploadRunHost.h"
#include "upload/WorkerApiClient.h"
#include "upload/Uploader.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cerrno>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<qint64> g_completedPauseMs{2000};
std::atomic<qint64> g_knownTotalPollMs{500};

QString lastComponent(const QUrl &url)
{
    return QFileInfo(url.path()).fileName();
}

bool isLarge(qint64 size)
{
    return size > Uploader::kLargeFileThreshold;
}

// The queue positions of the files, small before large, each kind in queue
// order (a file that could not be measured is small).
std::vector<qsizetype> smallFilesFirst(const std::vector<qint64> &sizes)
{
    std::vector<qsizetype> order;
    order.reserve(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (!isLarge(sizes[i]))
            order.push_back(qsizetype(i));
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (isLarge(sizes[i]))
            order.push_back(qsizetype(i));
    }
    return order;
}

// Frees `value` on a worker. A run of thousands of files keeps tables of
// them that take milliseconds to free, and it frees them as it ends, when the
// GUI thread is already busy with the run's last signals and report.
template<typename T>
void freeOnWorker(T *value)
{
    QThreadPool::globalInstance()->start([value] { delete value; });
}

} // namespace

// Where a batch's jobs leave their results; the scheduler takes them from the
// event loop, never inside a job's stack.
class UploadRun::JobGroup : public QObject
{
    Q_OBJECT
public:
    std::deque<JobResult> finished;
    int running = 0;

    void jobEnded(JobResult result)
    {
        finished.push_back(std::move(result));
        announce();
    }

    // Wakes the batch waiting for results: a run gone meanwhile then lets go of it.
    void announce()
    {
        // Jobs that end in the same turn of the event loop are taken together.
        if (m_announced)
            return;
        m_announced = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_announced = false;
                Q_EMIT resultReady();
            },
            Qt::QueuedConnection);
    }

Q_SIGNALS:
    void resultReady();

private:
    bool m_announced = false;
};

// One batch: the queue as it was when the batch began, each file's record,
// its jobs (small files first) and the scheduling counters.
struct UploadRun::Batch
{
    QList<QUrl> files;
    // By queue position: each file's record and measured size (-1: none).
    std::vector<Record *> records;
    std::vector<qint64> sizes;
    qint64 total = 0;
    qsizetype largeCount = 0;
    // How each started job is sent.
    enum class Via : quint8 { here, queue, handedBack };
    struct Job
    {
        Record *record = nullptr;
        // Where it was queued to; it goes there, whatever is selected now.
        QueueIndex::Target target;
        qint64 size = 0; // measured with the batch, the same when the file ends
        qsizetype position = 0; // in the queue
        Via via = Via::here;
        // A queued file whose transfer began in the news being read.
        bool beganUnseen = false;
    };
    // The files with a gallery, in the batch's order, each starting a job; the others.
    std::vector<Job> jobs;
    std::vector<Job> withoutGallery;
    // By queue position: the file's job (-1: none).
    std::vector<qint32> jobAt;
    // The records found and made for the files, until the run takes them.
    UploadRunRecords::Lookup lookup;
    int runningSmall = 0;
    int runningLarge = 0;
    qsizetype next = 0;
};

UploadRun::UploadRun(UploadRunHost &uploader, quint64 number, ApiSession &api, UploadReporter &reporter,
                     SettingsManager &settings, Clock &clock)
    : QObject(uploader.runParent())
    , m_uploader(uploader)
    , m_number(number)
    , m_reporter(reporter)
    , m_api(api)
    , m_settings(settings)
    , m_clock(clock)
{
    // Files sent from the workers end with the run's cancel as the others do.
    connect(m_token.get(), &CancellationToken::cancelled, this, [this] {
        if (m_smallFiles)
            m_smallFiles->cancel();
    });
}

UploadRun::~UploadRun()
{
    // The queue, a child, cancels what it still sends, and its news goes with
    // it: the batch waiting for them is woken to end instead.
    if (m_activeGroup)
        m_activeGroup->announce();
    freeOnWorker(m_records.release());
}

void UploadRun::setTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll)
{
    g_completedPauseMs.store(completedPause.count());
    g_knownTotalPollMs.store(knownTotalPoll.count());
}

void UploadRun::start()
{
    // From the event loop, never inside the caller's stack.
    QTimer::singleShot(0, this, [this] { process(); });
}

void UploadRun::cancel()
{
    m_token->cancel();
}

bool UploadRun::hasStarted(qsizetype queuePosition) const
{
    // The batch's jobs have started up to its next one.
    const Batch *batch = m_activeBatch.get();
    if (!batch || queuePosition < 0 || queuePosition >= qsizetype(batch->jobAt.size()))
        return false;
    const qint32 job = batch->jobAt[size_t(queuePosition)];
    return job >= 0 && job < batch->next;
}

qsizetype UploadRun::activeBatchSize() const
{
    return m_activeBatch ? m_activeBatch->files.size() : 0;
}

bool UploadRun::isCurrent() const
{
    return m_uploader.isCurrentRun(this);
}

QCoro::Task<> UploadRun::process()
{
    QPointer<UploadRun> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->deleteLater();
    });
    if (isCancelled())
        co_return;
    begin();
    for (;;) {
        // A cancelled run has already been reset to idle and may have a
        // successor: it ends without touching anything.
        if (isCancelled())
            co_return;
        if (!m_uploader.queue().isEmpty()) {
            auto batch = processBatch();
            const bool goOn = co_await std::move(batch);
            if (!self || !goOn)
                co_return;
            continue;
        }
        if (!m_uploader.isKnownTotalMode())
            break;
        Console::print(QStringLiteral("📊 Queue empty in known-total mode, waiting for more files..."));
        auto waiting = cancellableSleep(std::chrono::milliseconds(g_knownTotalPollMs.load()), m_token);
        co_await std::move(waiting);
        if (!self)
            co_return;
    }
    auto ending = end();
    co_await std::move(ending);
}

void UploadRun::begin()
{
    m_progress.setUploadStartTime(m_clock.now());
    UploadReporter::RunStart start = m_uploader.publishRunStart(m_number, m_settings.preventSleepDuringUpload());
    m_uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    start.uploadId = m_uploadId;
    m_reporter.runStarted(start);
}

std::pair<std::vector<qint64>, qint64> UploadRun::computeFileSizes(const QList<QUrl> &fileURLs)
{
    std::vector<qint64> sizes;
    sizes.reserve(size_t(fileURLs.size()));
    qint64 total = 0;
    for (const QUrl &url : fileURLs) {
        struct stat info;
        if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &info) == 0) {
            sizes.push_back(qint64(info.st_size));
            total += qint64(info.st_size);
        } else {
            sizes.push_back(-1);
        }
    }
    return {std::move(sizes), total};
}

QCoro::Task<bool> UploadRun::processBatch()
{
    QPointer<UploadRun> self(this);
    // Whoever lets go of the batch last (the worker that read it, a job, the
    // run), it is freed on a worker.
    auto batch = std::shared_ptr<Batch>(new Batch, [](Batch *ended) { freeOnWorker(ended); });
    batch->files = m_uploader.queue();
    Console::print(QStringLiteral("📊 Processing batch of %1 files (completed so far: %2)")
                       .arg(batch->files.size())
                       .arg(m_completedFilesCount));
    // Measured, ordered, sorted by target and given their records on a worker,
    // from a copy of the queue's targets and of the records' index (no record
    // is made meanwhile): with thousands of files even the look-ups of a sort
    // would hold the GUI thread.
    QFuture<std::shared_ptr<Batch>> reading =
        QtConcurrent::run([batch, queued = m_uploader.queuedTargets(), index = m_records->snapshot()]() mutable {
            const qsizetype count = batch->files.size();
            std::vector<QueueIndex::Target> targets;
            targets.reserve(size_t(count));
            std::vector<UploadRunRecords::File> keys;
            keys.reserve(size_t(count));
            for (const QUrl &url : std::as_const(batch->files)) {
                QueueIndex::Target target = queued.target(url);
                if (!target)
                    target = std::make_shared<const UploadTarget>();
                keys.emplace_back(url, target->gallery ? target->gallery->id : QString());
                targets.push_back(std::move(target));
            }
            // Let go of the queue's targets before reading the files: while
            // this copy is held, the next drop copies the whole index.
            queued = QueueIndex();
            std::tie(batch->sizes, batch->total) = computeFileSizes(batch->files);
            batch->lookup = UploadRunRecords::lookUp(index, keys);
            batch->records = std::move(batch->lookup.records);
            batch->jobAt.assign(size_t(count), -1);
            for (const qsizetype i : smallFilesFirst(batch->sizes)) {
                const qint64 size = qMax<qint64>(0, batch->sizes[size_t(i)]);
                batch->largeCount += isLarge(size) ? 1 : 0;
                Batch::Job job{batch->records[size_t(i)], std::move(targets[size_t(i)]), size, i};
                if (job.target->gallery) {
                    batch->jobAt[size_t(i)] = qint32(batch->jobs.size());
                    batch->jobs.push_back(std::move(job));
                } else {
                    batch->withoutGallery.push_back(std::move(job));
                }
            }
            return batch;
        });
    co_await reading;
    if (!self || endedByCancel())
        co_return false;
    prepareBatch(*batch);
    if (!batch->withoutGallery.empty())
        failBatchWithoutGallery(*batch);
    if (!batch->jobs.empty()) {
        auto running = runBatch(batch);
        co_await std::move(running);
        if (!self || endedByCancel())
            co_return false;
    }
    finishBatch(*batch);
    co_return true;
}

bool UploadRun::endedByCancel() const
{
    if (!isCancelled())
        return false;
    Console::print(QStringLiteral("\n🛑 UPLOAD CANCELLED\n"));
    return true;
}

void UploadRun::prepareBatch(Batch &batch)
{
    m_records->take(batch.lookup);
    if (m_uploader.isKnownTotalMode())
        return;
    addToRunSizes(batch);
    // Every file of the batch at no progress, weighed by its size.
    m_progress.startBatch(batch.total);
    for (size_t i = 0; i < batch.records.size(); ++i) {
        const qint64 size = batch.sizes[i];
        m_progress.joinBatch(batch.records[i]->progress, size >= 0 ? std::optional<qint64>(size) : std::nullopt);
    }
    if (batch.files.size() >= 2) {
        const qsizetype largeCount = batch.largeCount;
        Console::print(QStringLiteral("   📦 Batch: %1 files (%2 small, %3 large)")
                           .arg(batch.files.size())
                           .arg(batch.files.size() - largeCount)
                           .arg(largeCount));
    }
}

void UploadRun::addToRunSizes(const Batch &batch)
{
    // Each file once, at its latest size.
    for (size_t i = 0; i < batch.records.size(); ++i) {
        const qint64 size = batch.sizes[i];
        if (size < 0)
            continue;
        Record &record = *batch.records[i];
        m_runBytes += size - qMax<qint64>(0, record.runSize);
        record.runSize = size;
    }
}

void UploadRun::failBatchWithoutGallery(const Batch &batch)
{
    // Files queued without a gallery do not hang the run: each fails, the user
    // sees one alert, and the run goes on.
    const UploadError error = UploadError::noGallerySelected();
    const QUuid alert = m_reporter.batchWithoutGallery(error, qsizetype(batch.withoutGallery.size()));
    for (const Batch::Job &job : batch.withoutGallery) {
        const QUrl &url = job.record->fileURL;
        countInStats(*job.record, UploadStatistics::formatOf(lastComponent(url)), QStringLiteral("invalid-state"), 0,
                     false);
        ++m_failedFilesCount;
        m_uploader.finishFile({url, UploadOutcome::Result::failed, *job.target, errorInfoOf(error).description,
                               QStringLiteral("invalid-state"), m_number, alert, {}, false, {}},
                              job.position);
    }
}

void UploadRun::finishBatch(const Batch &batch)
{
    m_uploader.removeFrontOfQueue(batch.files.size());
    Console::print(QStringLiteral("📊 Batch complete (%1 files uploaded total, %2 remaining in queue)")
                       .arg(m_completedFilesCount)
                       .arg(m_uploader.queue().size()));
}

QCoro::Task<> UploadRun::end()
{
    QPointer<UploadRun> self(this);
    const UploadRunHost::RunEnd ending = m_uploader.publishRunReachedEnd();
    if (m_completedFilesCount >= 2)
        Console::print(QStringLiteral("\n✅ QUEUE COMPLETE: All %1 files processed\n").arg(m_completedFilesCount));
    UploadReporter::RunSummary summary;
    summary.cancelled = ending.cancelling;
    // Every file the run took has ended, each counted once however often it was queued.
    const UploadRunTally &tally = m_uploader.runTally();
    summary.files = tally.arrived + tally.notArrived;
    summary.uploadId = m_uploadId;
    summary.durationMs = m_progress.uploadStartTime()->msecsTo(m_clock.now());
    summary.accelerated = m_uploadAccelerated;
    summary.stats = m_uploadStats;
    summary.totalBytes = m_runBytes;
    summary.createMs = m_timeSpentCreating;
    summary.uploadMs = m_timeSpentUploading;
    summary.method = ending.method;
    summary.source = ending.source;
    m_reporter.runCompleted(summary);
    m_uploader.publishRunCompleted();
    auto pausing = cancellableSleep(std::chrono::milliseconds(g_completedPauseMs.load()), m_token);
    co_await std::move(pausing);
    if (!self || isCancelled())
        co_return;
    m_uploader.runEnded(this);
}

QCoro::Task<> UploadRun::runBatch(std::shared_ptr<Batch> batch)
{
    QPointer<UploadRun> self(this);
    auto group = std::make_shared<JobGroup>();
    m_activeBatch = batch;
    m_activeGroup = group;
    const auto inactive = qScopeGuard([self] {
        if (self) {
            self->m_activeBatch.reset();
            self->m_activeGroup.reset();
        }
    });
    fillBatch(*batch, group);
    while (group->running > 0) {
        if (group->finished.empty()) {
            SignalWaiter ready(group.get(), &JobGroup::resultReady);
            co_await ready;
            if (!self)
                co_return;
            continue;
        }
        // Every result that came in this turn, then the progress once.
        while (!group->finished.empty()) {
            JobResult result = std::move(group->finished.front());
            group->finished.pop_front();
            --group->running;
            // A file sent from here frees a place of its kind: the next may start
            // (one large file per place freed). Queued files only need topping up,
            // once for all of them below.
            const bool sentHere = result.index >= 0 && result.index < qsizetype(batch->jobs.size())
                                  && batch->jobs[size_t(result.index)].via != Batch::Via::queue;
            takeResult(*batch, std::move(result));
            if (sentHere)
                fillBatch(*batch, group);
        }
        fillBatch(*batch, group);
        if (!isCancelled())
            publishProgress();
    }
}

void UploadRun::fillBatch(Batch &batch, const std::shared_ptr<JobGroup> &group)
{
    std::vector<SmallFileQueue::Item> toQueue;
    const qsizetype alreadyWaiting = m_smallFiles ? m_smallFiles->waiting() : 0;
    while (batch.next < qsizetype(batch.jobs.size()) && !isCancelled()) {
        Batch::Job &job = batch.jobs[size_t(batch.next)];
        const QUrl &url = job.record->fileURL;
        const bool large = isLarge(job.size);
        const UploadTarget *target = job.target.get();
        if (!large && target->gallery && target->gallery->allowsUploads()) {
            // Sent whole from the workers, which keep to the limit of small files
            // themselves; a few hundred wait there so they never run dry.
            if (alreadyWaiting + qsizetype(toQueue.size()) >= kQueuedAhead)
                break;
            toQueue.push_back({batch.next, url, target->gallery->id, target->workspaceId});
            job.via = Batch::Via::queue;
            ++group->running;
            ++batch.next;
            continue;
        }
        // Large files begin once every small one before them has.
        if (large && (!toQueue.empty() || alreadyWaiting > 0))
            break;
        if (large ? batch.runningLarge >= Uploader::kMaxLargeFiles : batch.runningSmall >= Uploader::kMaxSmallFiles)
            break;
        ++(large ? batch.runningLarge : batch.runningSmall);
        ++group->running;
        uploadFileJob(group, batch.next, job.record, *target, m_clock.now());
        ++batch.next;
        if (large)
            break; // one large file per pass
    }
    if (toQueue.empty())
        return;
    m_uploadAccelerated = true;
    SmallFileQueue &queue = smallFiles();
    // Read as each file's creation would read them, once for the files added now.
    queue.setCommon({m_settings.onConflict(), m_api.snapshot(), WorkerApiClient::timeoutOf(m_api)});
    queue.add(std::move(toQueue));
    // All of them begun at once: what follows them may begin now too.
    if (queue.waiting() == 0)
        fillBatch(batch, group);
}

SmallFileQueue &UploadRun::smallFiles()
{
    if (!m_smallFiles) {
        m_smallFiles = new SmallFileQueue(uploadSession(), Uploader::kMaxSmallFiles, kSmallFileNewsInterval, this);
        connect(m_smallFiles, &SmallFileQueue::newsArrived, this, &UploadRun::takeSmallFileNews);
    }
    return *m_smallFiles;
}

void UploadRun::takeSmallFileNews()
{
    SmallFileQueue::News news = m_smallFiles->takeNews();
    const std::shared_ptr<Batch> batch = m_activeBatch;
    const std::shared_ptr<JobGroup> group = m_activeGroup;
    if (!batch || !group)
        return;
    const bool knownTotal = m_uploader.isKnownTotalMode();
    // Most small files begin and end between two news: they count whole at
    // once, without the start nobody would have seen.
    for (const SmallFileQueue::Began &began : news.began)
        batch->jobs.at(size_t(began.index)).beganUnseen = true;
    for (SmallFileQueue::Ended &ended : news.ended)
        queuedFileEnded(*batch, group, ended.index, std::move(ended.outcome));
    for (const SmallFileQueue::Began &began : news.began) {
        Batch::Job &job = batch->jobs.at(size_t(began.index));
        if (!std::exchange(job.beganUnseen, false) || knownTotal)
            continue;
        m_progress.beginFile(job.record->progress, began.size);
        m_progress.setFileProgress(job.record->progress, 0.1);
    }
    if (!news.began.empty() && isCurrent())
        m_uploader.updateOverallProgress();
}

void UploadRun::queuedFileEnded(Batch &batch, const std::shared_ptr<JobGroup> &group, qsizetype index,
                                SmallFileUpload::Outcome outcome)
{
    using End = SmallFileUpload::Outcome::End;
    Batch::Job &job = batch.jobs.at(size_t(index));
    Record &record = *job.record;
    const UploadTarget &target = *job.target;
    // Only files with a gallery are queued.
    const auto checked = [&target, &outcome] { return CheckedFile{*target.gallery, outcome.size, target.method}; };
    if (outcome.end == End::handedBack) {
        std::optional<Created> created;
        if (outcome.created) {
            m_timeSpentCreating += qint64(outcome.createSeconds * 1000.0);
            created = Created{*outcome.created, checked()};
        }
        job.via = Batch::Via::handedBack;
        uploadFileJob(group, index, &record, target, m_clock.now(), std::move(created));
        return;
    }
    if (outcome.createSeconds > 0)
        m_timeSpentCreating += qint64(outcome.createSeconds * 1000.0);
    JobResult result{index, {}};
    const bool unseen = std::exchange(job.beganUnseen, false);
    const bool knownTotal = m_uploader.isKnownTotalMode();
    if (unseen && !knownTotal && outcome.end == End::failed && outcome.failedInTransfer)
        m_progress.beginFile(record.progress, outcome.size);
    if (outcome.end == End::uploaded) {
        if (!knownTotal) {
            if (unseen)
                m_progress.countUploaded(outcome.size);
            else
                m_progress.endFile(record.progress, true);
            m_progress.setFileProgress(record.progress, 1.0);
        }
        // Its worker has said so on the console.
        recordSuccess(record, outcome.fileName, outcome.format, target.gallery->id, outcome.size, false,
                      outcome.uploadSeconds);
        result.outcome.result = UploadOutcome::Result::uploaded;
        noteFileTimes(index, outcome.createSeconds, outcome.uploadSeconds, outcome.totalSeconds);
    } else {
        if (outcome.failedInTransfer) {
            if (unseen && !knownTotal)
                m_progress.setFileProgress(record.progress, 0.1);
            m_progress.endFile(record.progress, false);
            recordCountedFailure(outcome.failure, record, checked());
        }
        result.outcome = jobFailed(outcome.failure, record, target, index, outcome.failedInTransfer);
    }
    group->jobEnded(std::move(result));
}

void UploadRun::takeResult(Batch &batch, JobResult result)
{
    if (result.index < 0 || result.index >= qsizetype(batch.jobs.size())) {
        Console::print(QStringLiteral("⚠️ Invalid completedIndex %1 for batch size %2, skipping")
                           .arg(result.index)
                           .arg(batch.jobs.size()));
        return;
    }
    const Batch::Job &job = batch.jobs[size_t(result.index)];
    UploadOutcome outcome = std::move(result.outcome);
    outcome.fileURL = job.record->fileURL;
    outcome.target = *job.target;
    outcome.run = m_number;
    if (outcome.result == UploadOutcome::Result::failed)
        ++m_failedFilesCount;
    else if (outcome.result == UploadOutcome::Result::cancelled)
        ++m_cancelledFilesCount;
    m_uploader.finishFile(outcome, job.position);
    const Batch::Via via = job.via;
    if (via == Batch::Via::handedBack)
        m_smallFiles->handedBackEnded();
    if (isCancelled())
        return; // the rest end with the cancellation; nothing more starts
    if (via == Batch::Via::here) {
        int &running = isLarge(job.size) ? batch.runningLarge : batch.runningSmall;
        running = qMax(0, running - 1);
    }
    // The files that arrived, each once: a file sent again in the run is not
    // one more.
    const qint64 before = std::exchange(m_completedFilesCount, m_uploader.runTally().arrived);
    if (outcome.uploaded() && m_completedFilesCount > before) {
        const qint64 total = m_uploader.totalFilesInQueue();
        if (m_completedFilesCount % 50 == 0 || m_completedFilesCount == total)
            Console::print(QStringLiteral("   ✅ %1/%2 files completed").arg(m_completedFilesCount).arg(total));
    }
    m_uploader.setCurrentFileIndex(m_completedFilesCount);
}

void UploadRun::noteFileTimes(qsizetype index, double createSeconds, double uploadSeconds, double totalSeconds)
{
    if (index % 10 == 0 || totalSeconds > 2.0) {
        Console::print(QStringLiteral("   📊 File %1: Create=%2s, Upload=%3s, Total=%4s")
                           .arg(index + 1)
                           .arg(QString::number(createSeconds, 'f', 2), QString::number(uploadSeconds, 'f', 2),
                                QString::number(totalSeconds, 'f', 2)));
    }
}

QCoro::Task<> UploadRun::uploadFileJob(std::shared_ptr<JobGroup> group, qsizetype index, Record *record,
                                       UploadTarget target, QDateTime scheduledAt, std::optional<Created> created)
{
    QPointer<UploadRun> self(this);
    // The record lives as long as the run: read only while the run does.
    const QUrl fileURL = record->fileURL;
    std::exception_ptr failure;
    bool counted = false;
    double createSeconds = 0, uploadSeconds = 0;
    try {
        m_token->throwIfCancelled();
        CheckedFile file;
        CreateAssetResponse response;
        if (created) {
            file = created->file;
            response = created->response;
        } else {
            // The file and the gallery are checked before anything is asked of the
            // service: a file that is gone or refused leaves no asset behind.
            file = checkBeforeUpload(fileURL, target);
            const double createStart = m_clock.monotonicSeconds();
            auto creating = createAsset(fileURL, target, file.size);
            response = co_await std::move(creating);
            if (!self)
                throw CancellationError();
            createSeconds = m_clock.monotonicSeconds() - createStart;
        }
        const double uploadStart = m_clock.monotonicSeconds();
        auto uploading = performUpload(record, response, file, &counted);
        co_await std::move(uploading);
        if (!self)
            throw CancellationError();
        uploadSeconds = m_clock.monotonicSeconds() - uploadStart;
    } catch (...) {
        failure = std::current_exception();
    }
    JobResult result{index, {}};
    if (!self) {
        result.outcome.result = UploadOutcome::Result::cancelled;
    } else if (failure) {
        result.outcome = jobFailed(failure, *record, target, index, counted);
    } else {
        result.outcome.result = UploadOutcome::Result::uploaded;
        noteFileTimes(index, createSeconds, uploadSeconds, double(scheduledAt.msecsTo(m_clock.now())) / 1000.0);
    }
    group->jobEnded(result);
}

UploadOutcome UploadRun::jobFailed(const std::exception_ptr &failure, Record &record, const UploadTarget &target,
                                   qsizetype index, bool counted)
{
    const QUrl &fileURL = record.fileURL;
    UploadOutcome outcome;
    outcome.result = UploadOutcome::Result::failed;
    // Whether this is a cancel is the run's own word: a request that a
    // time-out stopped ends like a cancelled one, and is a failure. A file
    // that went out whole before the cancel and was never confirmed is no
    // cancelled file: the storage may hold it.
    const bool cancel = isUserCancel() || m_uploader.isCancelling();
    outcome.mayBeStored = mayBeStoredFailure(failure);
    if (cancel && !outcome.mayBeStored) {
        outcome.result = UploadOutcome::Result::cancelled;
        outcome.errorCode = QStringLiteral("cancelled");
        return outcome;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        outcome.error = errorInfoOf(error).description;
        outcome.errorCode = failureCode(error, fileURL);
        outcome.unreadable = unreadableReason(error);
        outcome.commonCause = commonCause(error);
        // A failure before the transfer (a check, the asset's creation) is
        // counted here; one of the transfer was counted where it happened.
        if (!counted)
            countInStats(record, UploadStatistics::formatOf(lastComponent(fileURL)), outcome.errorCode, 0, false);
        // After a cancel the run's account names it; the user asked for the
        // end, which is no error to report.
        if (!cancel)
            outcome.alert = m_reporter.fileFailed(error, failedFile(fileURL, target), index);
    } catch (...) {
        outcome.error = QStringLiteral("Unknown error");
        outcome.errorCode = QStringLiteral("upload-failed");
        if (!counted)
            countInStats(record, UploadStatistics::formatOf(lastComponent(fileURL)), outcome.errorCode, 0, false);
    }
    return outcome;
}

UploadReporter::FailedFile UploadRun::failedFile(const QUrl &fileURL, const UploadTarget &target) const
{
    return {fileURL, target.gallery, qint64(m_uploader.queue().size()), target.method};
}

QCoro::Task<CreateAssetResponse> UploadRun::createAsset(QUrl fileURL, UploadTarget target, qint64 size)
{
    QPointer<UploadRun> self(this);
    const double started = m_clock.monotonicSeconds();
    const SettingsManager::ConflictResolution setting = m_settings.onConflict();
    m_uploadAccelerated = true;
    Endpoint endpoint(QStringLiteral("/v1/assets"), HTTPMethod::POST);
    endpoint.workspaceId = target.workspaceId;
    endpoint.maxAnswerBytes = Endpoint::kMaxPartAddressesAnswerBytes;
    endpoint.requestBody =
        Json::toJson(CreateAssetRequest::forFile(target.gallery->id, lastComponent(fileURL), size, setting));
    // Sent and decoded on the storage transport's workers: thousands of small
    // files must not cost the main thread a request each.
    auto request = WorkerApiClient::requestDecoded<CreateAssetResponse>(
        m_api, std::move(endpoint), [](const QByteArray &body) { return Json::decode<CreateAssetResponse>(body); },
        m_token);
    CreateAssetResponse response = co_await std::move(request);
    if (self)
        m_timeSpentCreating += qint64((m_clock.monotonicSeconds() - started) * 1000.0);
    co_return response;
}

UploadRun::CheckedFile UploadRun::checkBeforeUpload(const QUrl &fileURL, const UploadTarget &target)
{
    if (!target.gallery)
        throw UploadError::noGallerySelected();
    const GalleryDetails &gallery = *target.gallery;
    if (!gallery.allowsUploads())
        throw UploadError::insufficientPermissions();
    return {gallery, SmallFileUpload::sizeToUpload(fileURL), target.method};
}

QCoro::Task<> UploadRun::performUpload(Record *record, CreateAssetResponse response, CheckedFile file, bool *counted)
{
    QPointer<UploadRun> self(this);
    m_token->throwIfCancelled();
    const QUrl fileURL = record->fileURL;
    const bool knownTotal = m_uploader.isKnownTotalMode();
    if (!knownTotal) {
        m_progress.beginFile(record->progress, file.size);
        m_progress.setFileProgress(record->progress, 0.1);
    }
    if (isCurrent())
        m_uploader.updateOverallProgress();

    // From here on every failure is counted.
    std::exception_ptr failure;
    const bool multipart = response.versionData.uploadUrls && response.versionData.uploadUrls->size() >= 2;
    const double started = m_clock.monotonicSeconds();
    try {
        m_token->throwIfCancelled();
        auto sending = transfer(record, response.versionData, file.size, knownTotal);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw CancellationError();
    if (!failure) {
        m_progress.endFile(record->progress, true);
        if (!m_uploader.isKnownTotalMode())
            m_progress.setFileProgress(record->progress, 1.0);
        const QString fileName = lastComponent(fileURL);
        recordSuccess(*record, fileName, UploadStatistics::formatOf(fileName), file.gallery.id, file.size, multipart,
                      m_clock.monotonicSeconds() - started);
        Console::print(QStringLiteral("✅ UPLOAD COMPLETE: ") + fileName + QLatin1Char('\n'));
        publishProgress();
        co_return;
    }
    m_progress.endFile(record->progress, false);
    recordCountedFailure(failure, *record, file);
    *counted = true;
    std::rethrow_exception(failure);
}

QCoro::Task<> UploadRun::transfer(Record *record, CreateAssetResponse::VersionData versionData, qint64 size,
                                  bool knownTotal)
{
    const QUrl fileURL = record->fileURL;
    // The transfers report on the main thread; the reports reach the run as
    // posted events, in the order they were made, and only while it exists.
    QPointer<UploadRun> self(this);
    SinglePartTransfer::ByteCallback byteCallback;
    if (!knownTotal) {
        byteCallback = [self, record](qint64 bytes) {
            if (self)
                QMetaObject::invokeMethod(self.data(), [self, record, bytes] {
                    if (self)
                        self->reportBytes(*record, bytes);
                }, Qt::QueuedConnection);
        };
    }
    if (versionData.uploadUrls && versionData.uploadUrls->size() >= 2) {
        Console::print(QStringLiteral("   📦 Starting multipart upload..."));
        MultipartTransfer::ProgressCallback progressCallback;
        if (!knownTotal) {
            progressCallback = [self, record](double progress) {
                if (self)
                    QMetaObject::invokeMethod(self.data(), [self, record, progress] {
                        if (self)
                            self->reportProgress(*record, progress);
                    }, Qt::QueuedConnection);
            };
        }
        auto sending = MultipartTransfer::uploadMultipart(m_api, fileURL, versionData, size,
                                                          &m_uploader.concurrencyCoordinator(), progressCallback,
                                                          byteCallback, m_token);
        co_await std::move(sending);
        co_return;
    }
    Console::print(QStringLiteral("   📦 Starting single-part upload..."));
    auto sending = SinglePartTransfer::uploadSinglePartFromFile(fileURL, versionData.uploadUrl.value_or(QString()),
                                                                versionData.amzFields.value_or(QMap<QString, QString>()),
                                                                byteCallback, m_token);
    co_await std::move(sending);
}

void UploadRun::recordSuccess(Record &record, const QString &fileName, const QString &format,
                              const QString &galleryId, qint64 size, bool multipart, double uploadSeconds)
{
    m_timeSpentUploading += qint64(uploadSeconds * 1000.0);
    countInStats(record, format, {}, size, true);
    m_reporter.fileUploaded(fileName, size, galleryId, multipart);
}

void UploadRun::countInStats(Record &record, const QString &format, const QString &errorCode, qint64 bytes,
                             bool success)
{
    if (record.counted) {
        if (record.success)
            m_uploadStats.forgetSuccess(m_names.at(record.format), record.bytes);
        else
            m_uploadStats.forgetError(m_names.at(record.format), m_names.at(record.errorCode));
    }
    if (success)
        m_uploadStats.recordSuccess(format, bytes);
    else
        m_uploadStats.recordError(format, errorCode);
    record.counted = true;
    record.success = success;
    record.bytes = bytes;
    record.format = numberOf(format);
    record.errorCode = numberOf(errorCode);
}

quint32 UploadRun::numberOf(const QString &name)
{
    // A run meets a handful of formats and codes: each file keeps their numbers.
    const auto known = m_nameNumbers.constFind(name);
    if (known != m_nameNumbers.cend())
        return *known;
    const auto number = quint32(m_names.size());
    m_names.append(name);
    m_nameNumbers.insert(name, number);
    return number;
}

void UploadRun::recordCountedFailure(const std::exception_ptr &failure, Record &record, const CheckedFile &file)
{
    const QUrl &fileURL = record.fileURL;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        Console::print(QStringLiteral("❌ UPLOAD FAILED: ") + lastComponent(fileURL));
        Console::print(QStringLiteral("   Error: ") + errorInfoOf(error).description + QLatin1Char('\n'));
        // A transfer the user cancelled counts under "cancelled", whatever
        // the request ended with when it was let go.
        // One sent whole and never confirmed may be stored: it counts as
        // what it is, though the cancel makes it no error to report.
        const bool byCancel = isUserCancel() || m_uploader.isCancelling();
        const bool cancelled = byCancel && !mayBeStoredFailure(error);
        const QString code = cancelled ? QStringLiteral("cancelled") : failureCode(error, fileURL);
        countInStats(record, UploadStatistics::formatOf(lastComponent(fileURL)), code, 0, false);
        m_reporter.countedFailure(
            error, {fileURL, file.gallery, qint64(m_uploader.queue().size()), file.method, byCancel}, file.size);
    } catch (...) {
    }
}

QString UploadRun::failureCode(const std::exception &error, const QUrl &fileURL) const
{
    if (Uploader::looksLikeCancellation(error) && !isUserCancel())
        return Uploader::failureCode(error, fileURL);
    return Uploader::errorCode(error, fileURL);
}

void UploadRun::publishProgress()
{
    if (!isCurrent())
        return;
    m_uploader.updateOverallProgress();
    m_uploader.updateSpeedAndETA();
}

void UploadRun::reportBytes(Record &record, qint64 bytes)
{
    m_progress.reportBytes(record.progress, bytes);
    if (isCurrent())
        m_uploader.updateSpeedAndETA();
}

void UploadRun::reportProgress(Record &record, double progress)
{
    m_progress.reportProgress(record.progress, progress);
    if (isCurrent())
        m_uploader.updateOverallProgress();
}

#include "UploadRun.moc"
