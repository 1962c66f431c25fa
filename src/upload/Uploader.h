#pragma once

#include "services/api/GalleryDetails.h"
#include "upload/ConcurrencyCoordinator.h"
#include "upload/UploadMethod.h"
#include "upload/UploadOutcome.h"
#include "upload/UploadReporter.h"
#include "upload/UploadRunFiles.h"
#include "upload/UploadRunHost.h"
#include "upload/UploadRunTally.h"
#include "upload/UploadSource.h"
#include "upload/UploadState.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <optional>

class AnalyticsManager;
class ApiSession;
class Clock;
class ErrorAlertManager;
class ErrorReportingManager;
class SettingsManager;
class SleepInhibitor;
class SleepPreventionManager;
class UploadRun;
struct UploadStatistics;

// The upload engine's one object: the published upload state the screens show
// (selected gallery, queue, progress, speed, time remaining, state), the entry
// for files and the cancel. The work of a run, and its own counters, belong to
// the UploadRun it starts. Main thread only; every published property announces
// objectWillChange() before it changes and its own signal after.
class Uploader : public QObject, private UploadRunHost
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
    // Assets are created with `api`.
    Uploader(ApiSession &api, AnalyticsManager &analytics, ErrorReportingManager &errorReporting,
             ErrorAlertManager &alerts, SettingsManager &settings, SleepInhibitor &sleepInhibitor, Clock &clock,
             QObject *parent = nullptr);
    ~Uploader() override;

    // Published.
    const std::optional<GalleryDetails> &selectedGallery() const { return m_selectedGallery; }
    void setSelectedGallery(const std::optional<GalleryDetails> &gallery);
    double uploadProgress() const { return m_uploadProgress; }
    bool isUploading() const { return m_isUploading; }
    UploadState uploadState() const { return m_uploadState; }
    QList<QUrl> uploadQueue() const { return m_uploadQueue; }
    // Whether a file of this path is in the queue, without walking it. A file
    // that has ended in the batch under way is not: queued again, it joins the
    // run once more.
    bool isQueued(const QUrl &fileURL) const { return m_queued.contains(fileURL); }
    // Where a queued file goes; an empty target for a file not queued.
    UploadTarget targetOf(const QUrl &fileURL) const;
    // Where a file queued now would go: the selected gallery and the session's workspace.
    UploadTarget currentTarget() const;
    qint64 currentFileIndex() const { return m_currentFileIndex; }
    double uploadSpeed() const { return m_uploadSpeed; }
    double estimatedTimeRemaining() const { return m_estimatedTimeRemaining; }
    bool isCancelling() const override { return m_isCancelling; }
    void setIsCancelling(bool cancelling);
    qint64 totalFilesInQueue() const override { return m_totalFilesInQueue; }

    // The Capture One job's cancel: the job arms it when it starts and disarms
    // it when it cancels. A cancel during a Capture One upload disarms it first
    // (the job's own cancel may cancel again, and must find it disarmed), then
    // emits jobCancelRequested() once.
    void armJobCancel() { m_jobCancelArmed = true; }
    void disarmJobCancel() { m_jobCancelArmed = false; }
    bool isJobCancelArmed() const { return m_jobCancelArmed; }

    bool isKnownTotalMode() const override { return m_isKnownTotalMode; }
    void setIsKnownTotalMode(bool on) { m_isKnownTotalMode = on; }
    std::optional<qint64> expectedTotalFiles() const { return m_expectedTotalFiles; }
    // The run's method: its first queueing's (its events and the Capture One
    // job read it). Each file keeps its own in its target.
    std::optional<UploadMethod> uploadMethod() const { return m_uploadMethod; }
    std::optional<UploadSource> uploadSource() const { return m_uploadSource; }

    // The run under way (also while it pauses in `completed`); none while idle.
    const UploadRun *currentRun() const;
    // The files of the current run, or of the last one until the next begins,
    // each counted once. Not part of the published state: how a run ended is
    // told from it.
    const UploadRunTally &runTally() const override { return m_runFiles->tally(); }
    // The same run's files one by one; it goes on counting the files of that
    // run that still end (after a cancel) until the next run begins.
    std::shared_ptr<const UploadRunFiles> runFiles() const { return m_runFiles; }
    // Whether a run, current or cancelled, has not wound down yet: some of its
    // requests may still be waiting for their end.
    bool hasRunsWindingDown() const;
    ConcurrencyCoordinator &concurrencyCoordinator() override { return m_concurrencyCoordinator; }
    SleepPreventionManager &sleepPreventionManager() { return *m_sleepPreventionManager; }

    // True from the start of a Capture One run until it is back to idle.
    bool isCaptureOneUploading() const;
    // Makes the gallery the selected one and prints its name.
    void selectGallery(const GalleryDetails &gallery);

    // Publishes the current run's overall progress: by size-weighted file
    // progress, or by finished files in known-total mode.
    void updateOverallProgress() override;
    // Publishes the current run's speed and time remaining.
    void updateSpeedAndETA() override;

    // Queues the files that are not queued yet (a path given twice counts once)
    // and starts a run when none is active. With an expected total the run
    // counts files and waits for more until known-total mode is switched off.
    // Each file goes to the current target (currentTarget()), or to the one given.
    void queueFiles(const QList<QUrl> &fileURLs, std::optional<UploadMethod> method = std::nullopt,
                    UploadSource source = UploadSource::local, std::optional<qint64> expectedTotalFiles = std::nullopt);
    void queueFiles(const QList<QUrl> &fileURLs, const UploadTarget &target,
                    std::optional<UploadMethod> method = std::nullopt, UploadSource source = UploadSource::local,
                    std::optional<qint64> expectedTotalFiles = std::nullopt);
    // Stops the run at once: the state is idle when this returns; files in
    // flight end without being uploaded.
    void cancelAllUploads();
    // The user's cancel (the upload bar): during a Capture One upload the job
    // hears of it first, then whatever still runs ends (cancelAllUploads()).
    void cancelByUser();

    // Files of at most this size (25 MiB), or of unknown size, are small.
    static constexpr qint64 kLargeFileThreshold = 26'214'400;
    static constexpr int kMaxSmallFiles = 8;
    static constexpr int kMaxLargeFiles = 2;
    // The pause in `completed` and the known-total polling step; tests shorten them.
    static void setRunTimings(std::chrono::milliseconds completedPause, std::chrono::milliseconds knownTotalPoll);

    // The analytics error code of a failed file.
    static QString errorCode(const std::exception &error, const QUrl &fileURL);
    static QString errorCode(const std::exception_ptr &error, const QUrl &fileURL);
    // Whether the error is one a cancelled request ends with. Only the run that
    // cancelled itself takes it for a cancel; otherwise the request was stopped
    // by something else (a time-out) and the file failed.
    static bool looksLikeCancellation(const std::exception &error);
    // The code of a failure that is not a cancellation.
    static QString failureCode(const std::exception &error, const QUrl &fileURL);

    // The console report at the end of a run; numbers independent of the locale.
    static void printPerformanceReport(qint64 totalFiles, const UploadStatistics &stats, qint64 totalBytes,
                                       qint64 durationMs, qint64 createMs, qint64 uploadMs, double speedMbps);

Q_SIGNALS:
    // How each queued file ended, with its target and, for a failure, why
    // (see UploadOutcome). Emitted once per queueing, as the file ends.
    void fileOutcome(const UploadOutcome &outcome);
    // The same end told shortly: uploaded, or not (failed, refused while
    // cancelling, or dropped by a cancellation). Emitted right after fileOutcome.
    void fileFinished(const QUrl &fileURL, bool uploaded);
    // Files were added to the queue (not those a call found queued already).
    void filesQueued(qsizetype count);
    // runTally() changed: a run began, was given more files, or one of its files ended.
    void runTallyChanged();
    // A cancel reached the armed Capture One job: it cancels its export.
    void jobCancelRequested();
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
    Uploader(ApiSession &api, AnalyticsManager &analytics, ErrorReportingManager &errorReporting,
             ErrorAlertManager &alerts, SettingsManager &settings, SleepPreventionManager *sleepPreventionManager,
             Clock &clock, QObject *parent);

    // Published setters, each announcing the change first.
    void setUploadProgress(double value);
    void setIsUploading(bool value);
    void setUploadState(UploadState value);
    void setCurrentFileIndex(qint64 value) override;
    void setUploadSpeed(double value);
    void setEstimatedTimeRemaining(double value);
    void setTotalFilesInQueue(qint64 value);
    // Adds files already entered in m_queued.
    void appendToQueue(QList<QUrl> fileURLs);
    // Counts how a file ended and announces it (fileOutcome, then fileFinished);
    // a file of the batch under way names its place in the queue.
    void finishFile(const UploadOutcome &outcome, qsizetype queuePosition = -1) override;
    // Takes the first `count` files off the queue: a batch is the queue as it
    // was when the batch began, and the queue only grows meanwhile.
    void removeFrontOfQueue(qsizetype count) override;
    void clearQueue();

    bool isCurrentRun(const UploadRun *run) const override;
    const QList<QUrl> &queue() const override { return m_uploadQueue; }
    QueueIndex queuedTargets() const override { return m_queued; }
    QObject *runParent() override { return this; }
    UploadReporter::RunStart publishRunStart(quint64 run, bool preventSleep) override;
    RunEnd publishRunReachedEnd() override;
    void publishRunCompleted() override;
    void raiseExpectedTotal(qint64 expectedTotalFiles);
    void startRun();
    // The end of a run that was not cancelled, after its pause.
    void runEnded(UploadRun *run) override;
    // What the end of a run and a cancel both leave behind.
    void returnToIdle();

    ApiSession &m_api;
    SettingsManager &m_settings;
    Clock &m_clock;
    UploadReporter m_reporter;

    // Takes the job's cancel out and announces it, when armed.
    bool takeJobCancel();

    bool m_jobCancelArmed = false;
    std::optional<GalleryDetails> m_selectedGallery;
    double m_uploadProgress = 0;
    bool m_isUploading = false;
    UploadState m_uploadState = UploadState::idle;
    QList<QUrl> m_uploadQueue;
    // The queue's paths, for constant-time lookups, with each file's target
    // (shared by the files of one queueing).
    QueueIndex m_queued;
    qint64 m_currentFileIndex = 0;
    double m_uploadSpeed = 0;
    double m_estimatedTimeRemaining = 0;
    bool m_isCancelling = false;
    qint64 m_totalFilesInQueue = 0;

    std::optional<qint64> m_expectedTotalFiles;
    bool m_isKnownTotalMode = false;
    std::optional<UploadMethod> m_uploadMethod;
    std::optional<UploadSource> m_uploadSource;

    // By place in the queue, the files of the batch under way that have ended:
    // they keep their place at the front of the queue until the batch ends,
    // but no longer its index, so the same path may be queued again meanwhile.
    // Sized for the batch at its first end.
    std::vector<char> m_endedInBatch;
    bool endedInBatch(qsizetype queuePosition) const
    {
        return queuePosition < qsizetype(m_endedInBatch.size()) && m_endedInBatch[size_t(queuePosition)];
    }

    QPointer<UploadRun> m_run;
    quint64 m_runsStarted = 0;
    std::shared_ptr<UploadRunFiles> m_runFiles = std::make_shared<UploadRunFiles>();
    ConcurrencyCoordinator m_concurrencyCoordinator{ConcurrencyCoordinator::kMaxConcurrentParts};
    SleepPreventionManager *m_sleepPreventionManager;
};
