#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/CreateAssetResponse.h"
#include "upload/CancellationToken.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/UploadMethod.h"
#include "upload/UploadProgressTracker.h"
#include "upload/UploadSource.h"
#include "upload/UploadState.h"
#include "upload/UploadStatistics.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QVariantMap>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>
#include <exception>
#include <functional>
#include <chrono>
#include <optional>

class SleepPreventionManager;
class SleepInhibitor;

// The upload engine's one object: the published upload state the screens show
// (selected gallery, queue, progress, speed, time remaining, state) and the
// bookkeeping of the current run. Main thread only; every published property
// announces objectWillChange() before it changes and its own signal after.
class Uploader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    Q_PROPERTY(bool isUploading READ isUploading NOTIFY isUploadingChanged)
    Q_PROPERTY(UploadState uploadState READ uploadState NOTIFY uploadStateChanged)
    Q_PROPERTY(QList<QUrl> uploadQueue READ uploadQueue NOTIFY uploadQueueChanged)
    Q_PROPERTY(qint64 currentFileIndex READ currentFileIndex NOTIFY currentFileIndexChanged)
    Q_PROPERTY(double uploadSpeed READ uploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(double estimatedTimeRemaining READ estimatedTimeRemaining NOTIFY estimatedTimeRemainingChanged)
    Q_PROPERTY(bool isCancelling READ isCancelling WRITE setIsCancelling NOTIFY isCancellingChanged)
    Q_PROPERTY(qint64 totalFilesInQueue READ totalFilesInQueue NOTIFY totalFilesInQueueChanged)

public:
    // Without an inhibitor, sleep prevention uses the freedesktop one.
    explicit Uploader(SleepInhibitor *sleepInhibitor = nullptr, QObject *parent = nullptr);
    ~Uploader() override;

    // Published.
    const std::optional<GalleryDetails> &selectedGallery() const { return m_selectedGallery; }
    void setSelectedGallery(const std::optional<GalleryDetails> &gallery);
    double uploadProgress() const { return m_uploadProgress; }
    bool isUploading() const { return m_isUploading; }
    UploadState uploadState() const { return m_uploadState; }
    QList<QUrl> uploadQueue() const { return m_uploadQueue; }
    qint64 currentFileIndex() const { return m_currentFileIndex; }
    double uploadSpeed() const { return m_uploadSpeed; }
    double estimatedTimeRemaining() const { return m_estimatedTimeRemaining; }
    bool isCancelling() const { return m_isCancelling; }
    void setIsCancelling(bool cancelling);
    qint64 totalFilesInQueue() const { return m_totalFilesInQueue; }

    // The Capture One upload manager's cancel hook.
    std::function<void()> onCancellationRequested;

    bool isKnownTotalMode() const { return m_isKnownTotalMode; }
    void setIsKnownTotalMode(bool on) { m_isKnownTotalMode = on; }
    std::optional<qint64> expectedTotalFiles() const { return m_expectedTotalFiles; }
    bool uploadAccelerated() const { return m_uploadAccelerated; }
    std::optional<QDateTime> uploadStartTime() const { return m_uploadStartTime; }
    qint64 totalBytesTransferred() const { return m_totalBytesTransferred; }
    qint64 totalBytesInQueue() const { return m_totalBytesInQueue; }
    qint64 completedFilesCount() const { return m_completedFilesCount; }
    std::optional<QString> uploadId() const { return m_uploadId; }
    std::optional<UploadMethod> uploadMethod() const { return m_uploadMethod; }
    std::optional<UploadSource> uploadSource() const { return m_uploadSource; }
    const UploadStatistics &uploadStats() const { return m_uploadStats; }
    qint64 timeSpentCreating() const { return m_timeSpentCreating; }
    qint64 timeSpentUploading() const { return m_timeSpentUploading; }
    const QHash<QUrl, double> &fileProgress() const { return m_fileProgress; }
    const QHash<QUrl, qint64> &fileSizes() const { return m_fileSizes; }

    UploadProgressTracker &progressTracker() { return m_progressTracker; }
    ConcurrencyCoordinator &concurrencyCoordinator() { return m_concurrencyCoordinator; }
    SleepPreventionManager &sleepPreventionManager() { return *m_sleepPreventionManager; }

    // True from the start of a Capture One run until it is back to idle.
    bool isCaptureOneUploading() const;
    // Makes the gallery the selected one and prints its name.
    void selectGallery(const GalleryDetails &gallery);

    // Publishes the overall progress: by size-weighted file progress, or by
    // finished files in known-total mode.
    void updateOverallProgress();
    // Publishes the speed and the time remaining.
    void updateSpeedAndETA();

    // Queues the files that are not queued yet (a path given twice counts once)
    // and starts a run when none is active. With an expected total the run
    // counts files and waits for more until known-total mode is switched off.
    void queueFiles(const QList<QUrl> &fileURLs, std::optional<UploadMethod> method = std::nullopt,
                    UploadSource source = UploadSource::local, std::optional<qint64> expectedTotalFiles = std::nullopt);
    // Stops the run at once: the state is idle when this returns; files in
    // flight end without being uploaded.
    void cancelAllUploads();

    // Files of at most this size (25 MiB), or of unknown size, are small.
    static constexpr qint64 kLargeFileThreshold = 26'214'400;
    static constexpr int kMaxSmallFiles = 8;
    static constexpr int kMaxLargeFiles = 2;
    // The pause in `completed` and the known-total polling step; tests shorten them.
    static void setRunTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll);

    // The analytics error code of a failed file.
    static QString errorCode(const std::exception &error, const QUrl &fileURL);
    static QString errorCode(const std::exception_ptr &error, const QUrl &fileURL);

    // The console report at the end of a run; numbers independent of the locale.
    static void printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                       qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps);

Q_SIGNALS:
    // How each queued file ended: uploaded, or not (failed, refused while
    // cancelling, or dropped by a cancellation). Emitted once per queueing.
    void fileFinished(const QUrl &fileURL, bool uploaded);
    // Before any published property changes.
    void objectWillChange();
    void selectedGalleryChanged();
    void uploadProgressChanged();
    void isUploadingChanged();
    void uploadStateChanged();
    void uploadQueueChanged();
    void currentFileIndexChanged();
    void uploadSpeedChanged();
    void estimatedTimeRemainingChanged();
    void isCancellingChanged();
    void totalFilesInQueueChanged();

private:
    struct JobResult
    {
        qsizetype index = 0;
        bool success = false;
    };
    class JobGroup;

    void startRun();
    QCoro::Task<> processQueue(CancellationToken::Ptr token);
    QCoro::Task<> runBatch(CancellationToken::Ptr token, QList<QUrl> batch, QHash<QUrl, qint64> sizes,
                           GalleryDetails gallery);
    QCoro::Task<> uploadFileJob(std::shared_ptr<JobGroup> group, CancellationToken::Ptr token, qsizetype index,
                                QUrl fileURL, GalleryDetails gallery, qint64 size, QDateTime scheduledAt);
    QCoro::Task<CreateAssetResponse> createAsset(QUrl fileURL, GalleryDetails gallery, qint64 size);
    QCoro::Task<> performUpload(QUrl fileURL, CreateAssetResponse response, CancellationToken::Ptr token);
    void reportUploadFailure(const QUrl &fileURL, qsizetype index, const std::exception &error);
    void failBatchWithoutGallery(const QList<QUrl> &batch);
    void wrapUp(const QList<QUrl> &processed);
    qint64 schedulingSize(const QUrl &fileURL) const;
    QVariantMap galleryContext() const;
    static std::pair<QHash<QUrl, qint64>, qint64> computeFileSizes(const QList<QUrl> &fileURLs);

    CancellationToken::Ptr m_runToken;
    bool m_runStartPending = false;
    QSet<QUrl> m_inFlight;

protected:
    // Published setters, each announcing the change first.
    void setUploadProgress(double value);
    void setIsUploading(bool value);
    void setUploadState(UploadState value);
    void setUploadQueue(const QList<QUrl> &value);
    void setCurrentFileIndex(qint64 value);
    void setUploadSpeed(double value);
    void setEstimatedTimeRemaining(double value);
    void setTotalFilesInQueue(qint64 value);

    std::optional<GalleryDetails> m_selectedGallery;
    double m_uploadProgress = 0;
    bool m_isUploading = false;
    UploadState m_uploadState = UploadState::idle;
    QList<QUrl> m_uploadQueue;
    qint64 m_currentFileIndex = 0;
    double m_uploadSpeed = 0;
    double m_estimatedTimeRemaining = 0;
    bool m_isCancelling = false;
    qint64 m_totalFilesInQueue = 0;

    bool m_uploadAccelerated = false;
    std::optional<QDateTime> m_uploadStartTime;
    qint64 m_totalBytesTransferred = 0;
    qint64 m_totalBytesInQueue = 0;
    qint64 m_completedFilesCount = 0;
    std::optional<qint64> m_expectedTotalFiles;
    bool m_isKnownTotalMode = false;
    std::optional<QString> m_uploadId;
    std::optional<UploadMethod> m_uploadMethod;
    std::optional<UploadSource> m_uploadSource;
    UploadStatistics m_uploadStats;
    qint64 m_timeSpentCreating = 0;
    qint64 m_timeSpentUploading = 0;
    UploadProgressTracker m_progressTracker;
    ConcurrencyCoordinator m_concurrencyCoordinator{ConcurrencyCoordinator::kMaxConcurrentParts};
    SleepPreventionManager *m_sleepPreventionManager;
    QHash<QUrl, double> m_fileProgress;
    QHash<QUrl, qint64> m_fileSizes;
};
