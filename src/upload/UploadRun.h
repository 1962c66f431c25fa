#pragma once

#include "services/api/CreateAssetResponse.h"
#include "services/api/GalleryDetails.h"
#include "upload/CancellationToken.h"
#include "upload/SmallFileQueue.h"
#include "upload/SmallFileUpload.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadProgressTracker.h"
#include "upload/UploadReporter.h"
#include "upload/UploadRunFiles.h"
#include "upload/UploadRunRecords.h"
#include "upload/UploadStatistics.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class ApiSession;
class Clock;
class SettingsManager;
class UploadRunHost;

// One upload run: its own counters, its batch loop with the scheduling of at
// most 8 small and 2 large files, and the upload of each file. A run lives from
// the start the Uploader asks for until its wrap-up, or until it has wound down
// after a cancel; each run has its own cancellation token, so a cancelled run
// never touches the state of a run started after it. It publishes through the
// Uploader only while it is the Uploader's current run. Main thread.
class UploadRun : public QObject
{
    Q_OBJECT
public:
    // Small files handed to the workers ahead of their turn, and how often the
    // news of those sent reaches the run.
    static constexpr qsizetype kQueuedAhead = 512;
    static constexpr std::chrono::milliseconds kSmallFileNewsInterval{25};

    // `number` names the run in the outcomes of its files.
    UploadRun(UploadRunHost &uploader, quint64 number, ApiSession &api, UploadReporter &reporter,
              SettingsManager &settings, Clock &clock);
    ~UploadRun() override;

    // Runs the queue until it is empty (and known-total mode is off), then
    // pauses in `completed` and hands back to the Uploader. The run deletes
    // itself once this has ended.
    void start();
    // Stops the run: nothing more starts, files in flight end without being
    // uploaded, and the run ends without touching the Uploader.
    void cancel();
    bool isCancelled() const { return m_token->isCancelled(); }

    // Whether the current batch has started the file at this place in the
    // queue, which then reports how it ended itself.
    bool hasStarted(qsizetype queuePosition) const;
    // How many files at the front of the queue the batch under way holds; 0
    // while none runs.
    qsizetype activeBatchSize() const;

    quint64 number() const { return m_number; }
    const QString &uploadId() const { return m_uploadId; }
    const std::optional<QDateTime> &uploadStartTime() const { return m_progress.uploadStartTime(); }
    bool uploadAccelerated() const { return m_uploadAccelerated; }
    // Files of the run that arrived, each counted once.
    qint64 completedFilesCount() const { return m_completedFilesCount; }
    // Queueings of the run that ended without being stored: failed, or cancelled.
    qint64 failedFilesCount() const { return m_failedFilesCount; }
    qint64 cancelledFilesCount() const { return m_cancelledFilesCount; }
    const UploadStatistics &uploadStats() const { return m_uploadStats; }
    qint64 timeSpentCreating() const { return m_timeSpentCreating; }
    qint64 timeSpentUploading() const { return m_timeSpentUploading; }
    const UploadProgressTracker &progress() const { return m_progress; }

    // The pause in `completed` and the known-total polling step.
    static void setTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll);

private:
    using Record = UploadRunRecords::Record;
    struct JobResult
    {
        qsizetype index = 0;
        UploadOutcome outcome; // the file and its target are the batch's to fill in
    };
    class JobGroup;
    struct Batch;
    // What the checks before a transfer found.
    struct CheckedFile
    {
        GalleryDetails gallery;
        qint64 size = 0;
        std::optional<UploadMethod> method;
    };
    // A file whose asset a worker made, handed back to be sent in parts here.
    struct Created
    {
        CreateAssetResponse response;
        CheckedFile file;
    };

    QCoro::Task<> process();
    void begin();
    QCoro::Task<bool> processBatch();
    // A batch that waited and finds the run cancelled ends it, with a line.
    bool endedByCancel() const;
    void prepareBatch(Batch &batch);
    void addToRunSizes(const Batch &batch);
    void failBatchWithoutGallery(const Batch &batch);
    void finishBatch(const Batch &batch);
    QCoro::Task<> end();
    QCoro::Task<> runBatch(std::shared_ptr<Batch> batch);
    void fillBatch(Batch &batch, const std::shared_ptr<JobGroup> &group);
    void takeResult(Batch &batch, JobResult result);
    SmallFileQueue &smallFiles();
    void takeSmallFileNews();
    void queuedFileEnded(Batch &batch, const std::shared_ptr<JobGroup> &group, qsizetype index,
                         SmallFileUpload::Outcome outcome);
    // The whole job on this thread, or the rest of it once a worker made the asset.
    QCoro::Task<> uploadFileJob(std::shared_ptr<JobGroup> group, qsizetype index, Record *record,
                                UploadTarget target, QDateTime scheduledAt,
                                std::optional<Created> created = std::nullopt);
    void noteFileTimes(qsizetype index, double createSeconds, double uploadSeconds, double totalSeconds);
    // Reports a file that did not upload (unless the run was cancelled), counts
    // it unless its transfer already did, and says how it ended.
    UploadOutcome jobFailed(const std::exception_ptr &failure, Record &record, const UploadTarget &target,
                            qsizetype index, bool counted);
    UploadReporter::FailedFile failedFile(const QUrl &fileURL, const UploadTarget &target) const;
    QCoro::Task<CreateAssetResponse> createAsset(QUrl fileURL, UploadTarget target, qint64 size);
    // Sets `*counted` once a failure of the transfer was counted.
    QCoro::Task<> performUpload(Record *record, CreateAssetResponse response, CheckedFile file, bool *counted);
    static CheckedFile checkBeforeUpload(const QUrl &fileURL, const UploadTarget &target);
    QCoro::Task<> transfer(Record *record, CreateAssetResponse::VersionData versionData, qint64 size,
                           bool knownTotal);
    void recordSuccess(Record &record, const QString &fileName, const QString &format, const QString &galleryId,
                       qint64 size, bool multipart, double uploadSeconds);
    // Counts a file's end in the statistics, in place of what an earlier end of
    // the same file in this run counted.
    void countInStats(Record &record, const QString &format, const QString &errorCode, qint64 bytes, bool success);
    quint32 numberOf(const QString &name);
    void recordCountedFailure(const std::exception_ptr &failure, Record &record, const CheckedFile &file);

    bool isCurrent() const;
    void publishProgress();
    void reportBytes(Record &record, qint64 bytes);
    void reportProgress(Record &record, double progress);
    bool isUserCancel() const { return m_token->isCancelled(); }
    QString failureCode(const std::exception &error, const QUrl &fileURL) const;
    // Each file's size (-1: it could not be measured) and their sum.
    static std::pair<std::vector<qint64>, qint64> computeFileSizes(const QList<QUrl> &fileURLs);

    UploadRunHost &m_uploader;
    const quint64 m_number;
    UploadReporter &m_reporter;
    ApiSession &m_api;
    SettingsManager &m_settings;
    Clock &m_clock;
    CancellationToken::Ptr m_token = CancellationToken::create();

    QString m_uploadId;
    bool m_uploadAccelerated = false;
    qint64 m_completedFilesCount = 0;
    qint64 m_failedFilesCount = 0;
    qint64 m_cancelledFilesCount = 0;
    UploadStatistics m_uploadStats;
    // The formats and error codes the records count by number.
    QStringList m_names;
    QHash<QString, quint32> m_nameNumbers;
    qint64 m_timeSpentCreating = 0;
    qint64 m_timeSpentUploading = 0;
    UploadProgressTracker m_progress;
    // Each file's record: its progress, statistics and latest size.
    std::unique_ptr<UploadRunRecords> m_records = std::make_unique<UploadRunRecords>();
    // The sum of the latest sizes of the files the run measured: a batch's
    // own total knows only that batch.
    qint64 m_runBytes = 0;
    // Small files sent whole from the workers (made on first use), and the
    // batch their news belongs to while it runs.
    SmallFileQueue *m_smallFiles = nullptr;
    std::shared_ptr<Batch> m_activeBatch;
    std::shared_ptr<JobGroup> m_activeGroup;
};
