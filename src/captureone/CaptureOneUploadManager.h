#pragma once

#include "captureone/CaptureOneScriptBridge.h"
#include "captureone/CaptureOneUploads.h"
#include "captureone/ExportCompletionDetector.h"
#include "captureone/ExportFolder.h"
#include "captureone/ExportJobState.h"
#include "upload/FileEvent.h"
#include "upload/FolderMonitor.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <exception>
#include <optional>

class Clock;
class ErrorAlertManager;
class Uploader;
class UserDefaults;

// Runs the Capture One jobs: the export job, in which Capture One exports the
// selected variants through the program's own recipe into the private export
// folder and every exported image is uploaded as it lands and deleted once
// stored; and the originals job, which uploads the image files behind the
// selected variants as they are. One job at a time; the panel starts and
// cancels them, the upload bar reaches the cancel through the uploader's hook.
//
// A job waits on Capture One (child processes) and on the uploader; a cancel
// may come in any of those waits. Each job has a number, and a job whose number
// is no longer the current one after a wait touches nothing any more: a
// cancelled job never empties the folder, watches or queues afterwards.
// Main thread only.
class CaptureOneUploadManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ExportJobState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
public:
    static inline const QString kRecipeName = QStringLiteral("Brisvel Upload");

    struct Timings
    {
        // Between two looks of the completion checker.
        std::chrono::milliseconds checkInterval{1000};
        // After the export command, before the one look whether anything arrived.
        std::chrono::milliseconds firstCheckDelay{10'000};
        // Between two looks whether the originals are uploaded.
        std::chrono::milliseconds pollInterval{500};
        // How long "Recipe recreated! Try uploading again." stays.
        std::chrono::milliseconds recreatedNoticeDuration{3000};
        ExportCompletionDetector::Timings detector;
        FolderMonitor::Timings monitor;
    };

    struct Options
    {
        Timings timings;
        CaptureOneScriptBridge::Options bridge;
    };

    // `defaults` keeps what the export folder's monitor remembers.
    CaptureOneUploadManager(ErrorAlertManager &alerts, Clock &clock, UserDefaults &defaults, QObject *parent = nullptr);
    CaptureOneUploadManager(ErrorAlertManager &alerts, Clock &clock, UserDefaults &defaults, Options options,
                            QObject *parent = nullptr);
    ~CaptureOneUploadManager() override;

    ExportJobState state() const { return m_state; }
    QString exportProgress() const { return m_exportProgress; }
    // The last failure for the panel; null when there is none.
    QString error() const { return m_error; }
    void setError(const QString &error);

    // Exports the selection and uploads what arrives. Returns once the job has
    // had its first look at the export folder, or has failed.
    QCoro::Task<> exportAndUpload(Uploader &uploader);
    // Uploads the selected variants' own image files; returns once they are uploaded.
    QCoro::Task<> uploadOriginals(Uploader &uploader);
    // Stops the running job and its uploads; nothing when no job runs.
    void cancel();
    // The export recipe made anew, for exports that never arrive.
    QCoro::Task<> recreateRecipe();

    // A panel that shows the job's words says so while it is on screen; words
    // no panel on screen would show come as an alert instead.
    void setPanelShowing(QObject *panel, bool showing);
    bool isPanelShowing() const;

    CaptureOneScriptBridge &scriptBridge() { return *m_scriptBridge; }
    std::optional<QUrl> expectedExportFolder() const { return m_expectedExportFolder; }
    int expectedFileCount() const { return m_expectedFileCount; }
    QSet<QString> detectedFiles() const { return m_detectedFiles; }
    // Files handed to the uploader, followed until stored.
    const CaptureOneUploads *uploads() const { return m_uploads.get(); }

Q_SIGNALS:
    void stateChanged();
    void exportProgressChanged();
    void errorChanged();

private:
    enum class Stall { cancelledInCaptureOne, incomplete };

    void transition(const ExportJobState &newState);
    void resetJob();
    void setExportProgress(const QString &text);
    // Starts a job: its number, the uploader and the cancellation hook.
    quint64 beginJob(Uploader &uploader);
    bool isCurrent(quint64 job) const { return job == m_job; }
    void installCancellationHook(Uploader &uploader);
    CaptureOneUploads &uploadsFor(Uploader &uploader);

    void cleanOldExports(const ExportFolder &folder, Uploader &uploader);
    void startExportMonitor(const ExportFolder &folder, Uploader &uploader, quint64 job);
    void handleFileEvent(const QUrl &fileURL, FileEvent event, Uploader &uploader);
    // Images of the export that landed under names that are not valid text.
    void handleUnreadableExports(const QStringList &names);
    // The images of the export seen so far, uploadable or not.
    int arrivedCount() const { return int(m_detectedFiles.size() + m_unreadableExports.size()); }
    // Whether an image that landed is one this job's export asked for.
    bool isOwnExport(const QString &name) const;
    void failExport(quint64 job, const std::exception_ptr &failure);
    void tenSecondCheck(quint64 job);

    void startCompletionChecker(Uploader &uploader);
    void checkCompletion();
    void signalAllDetected(Uploader &uploader);
    void endStalled(Stall stall, double elapsed, double sinceLast);
    void offerRecipeRecreation();
    // The uploader's run ends once its queue is empty instead of waiting for
    // files this job no longer expects.
    void releaseKnownTotal();
    // The files of the job the uploader did not store, for the panel; with
    // the originals Capture One named that are no file here (`unusable`), by
    // their paths, and the exported images whose names are not valid text
    // (`unreadable`), as they show.
    void reportFailedUploads(quint64 job, bool exported, const QStringList &unusable = {},
                             const QStringList &unreadable = {});
    // The job's words for the panel, and for an alert when no panel shows them.
    void tellUser(const QString &words, const QString &advice, const QList<QUuid> &replaced = {});

    ErrorAlertManager &m_alerts;
    Clock &m_clock;
    UserDefaults &m_defaults;
    const Options m_options;

    ExportJobState m_state;
    QString m_exportProgress;
    QString m_error;
    QList<QPointer<QObject>> m_panels;

    CaptureOneScriptBridge *m_scriptBridge; // a child: destroyed after our QPointers are cleared
    FolderMonitor *m_exportMonitor = nullptr;
    std::unique_ptr<CaptureOneUploads> m_uploads;
    QSet<QString> m_detectedFiles;
    QSet<QString> m_detectedTempFiles;
    // The job's images that landed under names that are not valid text, as
    // they show: never uploaded (the name would read back as another file),
    // but arrived, so the job does not wait for them.
    QStringList m_unreadableExports;
    std::optional<QUrl> m_expectedExportFolder;
    int m_expectedFileCount = 0;
    // The names (without extension, lower case) of the images behind the
    // selection the job exports; empty when Capture One did not say.
    QSet<QString> m_expectedNames;
    // Where the job's files go: the gallery and workspace when it started.
    UploadTarget m_target;
    double m_lastFileDetectedTime = 0;
    double m_exportStartTime = 0;
    QTimer m_completionCheck;
    ExportCompletionDetector m_detector;
    bool m_hasSignaledCompletion = false;
    QPointer<Uploader> m_currentUploader;
    // Only the current job's uploads are followed by the checker.
    QPointer<Uploader> m_checkedUploader;
    bool m_wasCancelled = false;
    quint64 m_job = 0;
    QMetaObject::Connection m_cancelRequests;
};
