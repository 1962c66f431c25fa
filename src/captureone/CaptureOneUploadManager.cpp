/*
 * Runs jobs that bring a Capture One selection into an Uploader, either by exporting it to a
 * folder and uploading each image as it lands there, or by uploading the selection's original
 * files directly. An export goes through exportAndUpload, which asks the script bridge for the
 * count and file names, empties the folder and starts a FolderMonitor before giving the export
 * command; handleFileEvent then queues each matching image, and the timer-driven checkCompletion
 * lets the ExportCompletionDetector decide whether to keep waiting, finish, call the export stuck
 * or offer to recreate the recipe. Every state change goes through transition, and m_job numbers
 * the jobs. Each coroutine step after a wait rechecks the manager, the uploader and its job
 * number, so a cancelled or superseded job ends without touching the new one. Failures reach the
 * user through tellUser or an alert, and none of them raises an alert when the job was cancelled
 * by the user.
 */
#include "captureone/CaptureOneUploadManager.h"

#include "platform/AppError.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/InterruptibleSleep.h"
#include "platform/ReadableText.h"
#include "services/ErrorAlertManager.h"
#include "upload/UploadMethod.h"
#include "upload/Uploader.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <limits>

// Category for the job's warnings (selection files unknown, a file outside the export folder),
// kept apart from the Console lines.
Q_LOGGING_CATEGORY(lcCaptureOneJob, "brisvel.captureone.job")

namespace {

// Title of the manager's error boxes; the recipe offer in offerRecipeRecreation carries its own
// title instead.
const QString kAlertTitle = QStringLiteral("Capture One Error");
// Printed in place of an alert whenever m_wasCancelled is set, so a user's own cancel never ends
// in an error box.
const QString kSkippingAlert = QStringLiteral("⏭️ Skipping alert - export was cancelled by user");

// The extensions Capture One writes that the job uploads.
const QSet<QString> kImageExtensions{
    QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("tiff"),
    QStringLiteral("heic"), QStringLiteral("dng"),  QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("arw"),
};

// Shared by uploadOriginals and reportFailedUploads when selected originals cannot be used.
const QString kCheckOriginalsAdvice = QStringLiteral(
    "Check that the selected variants' image files are still where Capture One expects them.");

// Paths Capture One named that are no file here (missing, a folder, not a
// whole path), for the user: the first few, each cut to a readable length.
QString notFilesHere(const QStringList &paths)
{
    // At most this many paths are named; the rest are only counted.
    constexpr qsizetype kNamedAtMost = 5;
    constexpr qsizetype kPathLength = 120;
    QStringList named;
    // QList::first(n) needs n no larger than the list, hence the qMin; with 7 paths the first 5
    // are named, each cut to 120 characters.
    for (const QString &path : paths.first(qMin(paths.size(), kNamedAtMost)))
        named.append(ReadableText::line(path, kPathLength));
    QString text = QStringLiteral("not a file here: ") + named.join(QStringLiteral(", "));
    // With 7 paths this appends " and 2 more"; with 5 or fewer nothing is added.
    if (paths.size() > kNamedAtMost)
        text += QStringLiteral(" and %1 more").arg(paths.size() - kNamedAtMost);
    return text;
}

// Exported images whose names are not valid text, for the user: the first
// few, quoted, each cut in its middle to what a box's width shows (a name
// has no spaces to wrap at; its end tells it from the others).
QString unreadableNamed(const QStringList &names)
{
    // Names shown at most, and the width each is cut to, shorter than notFilesHere's paths.
    constexpr qsizetype kNamedAtMost = 5;
    constexpr qsizetype kNameLength = 60;
    QStringList named;
    for (const QString &name : names.first(qMin(names.size(), kNamedAtMost)))
        named.append(QStringLiteral("\u201C") + ReadableText::lineCutInMiddle(name, kNameLength)
                     + QStringLiteral("\u201D"));
    // The count covers every unreadable name, not just the shown ones: 8 names give "8 exported
    // file(s)…" with 5 quoted and " and 3 more".
    QString text = QStringLiteral("%1 exported file(s) whose names are not valid text (shown as \uFFFD): ")
                       .arg(names.size())
        + named.join(QStringLiteral(", "));
    if (names.size() > kNamedAtMost)
        text += QStringLiteral(" and %1 more").arg(names.size() - kNamedAtMost);
    return text;
}

// Follows any mention of unreadable names, both in the stuck alert and in reportFailedUploads.
const QString kRenameAdvice = QStringLiteral(
    "Rename those images in Capture One using only valid characters, then export them again.");

// Floors rather than rounds for the console lines: 12.9 seconds prints as "12".
QString wholeSeconds(double seconds)
{
    return QString::number(qint64(std::floor(seconds)));
}

// Rethrows to pick the description by the failure's type: CaptureOneError's own, errorInfoOf's for
// any other std::exception, and "Unknown error" for the rest. It must be given a non-null pointer,
// which each caller checks first.
QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CaptureOneError &error) {
        return error.errorDescription();
    } catch (const std::exception &error) {
        return errorInfoOf(error).description;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Shows an alert for a failure that carries an exception.
void showFailure(ErrorAlertManager &alerts, const QString &message, const std::exception_ptr &failure)
{
    // Rethrown so that a std::exception reaches the alert manager with the message; anything else
    // goes without one.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        alerts.showError(kAlertTitle, message, &error, ErrorContext::CaptureOne);
    } catch (...) {
        alerts.showError(kAlertTitle, message, nullptr, ErrorContext::CaptureOne);
    }
}

// Takes a QPointer because the alert's button may be pressed after the manager is gone, and then
// nothing runs.
QCoro::Task<> recreateRecipeIfAlive(QPointer<CaptureOneUploadManager> manager)
{
    if (manager)
        co_await manager->recreateRecipe();
}

} // namespace

// Uses default Options; the full constructor below does the work.
CaptureOneUploadManager::CaptureOneUploadManager(ErrorAlertManager &alerts, Clock &clock, UserDefaults &defaults,
                                                 QObject *parent)
    : CaptureOneUploadManager(alerts, clock, defaults, Options{}, parent)
{
}

// The script bridge is a child of the manager, and the detector takes its timings from the
// options.
CaptureOneUploadManager::CaptureOneUploadManager(ErrorAlertManager &alerts, Clock &clock, UserDefaults &defaults,
                                                 Options options, QObject *parent)
    : QObject(parent)
    , m_alerts(alerts)
    , m_clock(clock)
    , m_defaults(defaults)
    , m_options(std::move(options))
    , m_scriptBridge(new CaptureOneScriptBridge(m_options.bridge, this))
    , m_detector(m_options.timings.detector)
{
    // Both times start at now, so elapsed and sinceLast measure from construction until a job
    // resets them.
    m_lastFileDetectedTime = m_exportStartTime = m_clock.monotonicSeconds();
    // The timer only gets its interval and handler here; startCompletionChecker starts it once an
    // export command has gone through.
    m_completionCheck.setInterval(m_options.timings.checkInterval);
    connect(&m_completionCheck, &QTimer::timeout, this, &CaptureOneUploadManager::checkCompletion);
}

CaptureOneUploadManager::~CaptureOneUploadManager()
{
    // Jobs waiting on Capture One or the uploader end at their next step.
    ++m_job;
    // Deleted at once rather than later, since the manager it reports to is going away; deleting
    // null does nothing.
    delete m_exportMonitor;
}

void CaptureOneUploadManager::setError(const QString &error)
{
    // The null check matters because QString() equals an empty string in Qt: without it, going
    // from no error to an empty one, or back, would emit nothing.
    if (m_error == error && m_error.isNull() == error.isNull())
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void CaptureOneUploadManager::setExportProgress(const QString &text)
{
    // Null and empty count as equal here, so clearing an already empty progress emits nothing.
    if (m_exportProgress == text)
        return;
    m_exportProgress = text;
    Q_EMIT exportProgressChanged();
}

// The single place m_state changes; every change is printed, ends the job when the new state is
// not active, and emits stateChanged once.
void CaptureOneUploadManager::transition(const ExportJobState &newState)
{
    using Kind = ExportJobState::Kind;
    // m_state is cancelling only while the cancelling case below runs, so this catches a second
    // cancel raised from within it.
    if (newState.kind() == Kind::cancelling && m_state.kind() == Kind::cancelling) {
        Console::print(QStringLiteral("⏭️ Already cancelling, skipping transition"));
        return;
    }
    // Kept only for the printed transition line.
    const ExportJobState old = m_state;
    m_state = newState;
    Console::print(QStringLiteral("🔄 State transition: %1 → %2").arg(old.toString(), newState.toString()));
    // A job that is over is no longer the current one: whatever of it still
    // waits (a script, a wait, the uploader) ends without touching anything.
    if (!newState.isActive())
        ++m_job;
    switch (newState.kind()) {
    // A job ends here: the cancel mark is cleared, the per-job state reset and the uploader let
    // go.
    case Kind::idle:
        m_wasCancelled = false;
        resetJob();
        m_currentUploader = nullptr;
        break;
    case Kind::cancelling: {
        m_wasCancelled = true;
        // Copied first and checked for null, since the uploader may already be destroyed.
        const QPointer<Uploader> uploader = m_currentUploader;
        // Order: the uploader's job cancel is disarmed, the monitor and timer stopped, and only
        // then are its uploads cancelled.
        if (uploader)
            uploader->disarmJobCancel();
        resetJob();
        if (uploader)
            uploader->cancelAllUploads();
        // Straight to idle: the cancel mark and the uploader stay for the
        // failures still to come in, which then raise no alert.
        m_state = ExportJobState::idle();
        break;
    }
    case Kind::error:
        // An error leaves the uploader to finish the files it already queued rather than wait for
        // the rest of a known total.
        releaseKnownTotal();
        break;
    default:
        break;
    }
    // Emitted even when the state did not really change, such as idle to idle.
    Q_EMIT stateChanged();
}

// Clears everything one job collected; m_expectedExportFolder and m_target are kept, so
// recreateRecipe can still use the folder after a job ends.
void CaptureOneUploadManager::resetJob()
{
    if (m_exportMonitor) {
        m_exportMonitor->stop();
        // Later: this may run inside the monitor's own callback.
        m_exportMonitor->deleteLater();
        // Nulled at once so the next job's startExportMonitor and the destructor never touch the
        // monitor that is being deleted.
        m_exportMonitor = nullptr;
    }
    m_completionCheck.stop();
    m_checkedUploader = nullptr;
    m_detectedFiles.clear();
    m_detectedTempFiles.clear();
    m_unreadableExports.clear();
    // A zero expected count makes isOwnExport and handleUnreadableExports turn every later file
    // away.
    m_expectedFileCount = 0;
    m_expectedNames.clear();
    m_hasSignaledCompletion = false;
    setExportProgress(QString());
}

void CaptureOneUploadManager::cancel()
{
    // Also reached through the uploader's jobCancelRequested signal, which installCancellationHook
    // connects.
    if (!m_state.isActive()) {
        Console::print(QStringLiteral("⏭️ Already cancelling or idle, skipping"));
        return;
    }
    transition(ExportJobState::cancelling());
}

quint64 CaptureOneUploadManager::beginJob(Uploader &uploader)
{
    // The new number comes first, so anything of an earlier job still waiting sees itself as no
    // longer current.
    const quint64 job = ++m_job;
    m_wasCancelled = false;
    m_currentUploader = &uploader;
    // The job's files go where the user was when it started, whichever
    // gallery is open when they land.
    m_target = uploader.currentTarget();
    // Cleared because handleFileEvent drops every file event while the uploader says it is
    // cancelling.
    uploader.setIsCancelling(false);
    installCancellationHook(uploader);
    return job;
}

void CaptureOneUploadManager::installCancellationHook(Uploader &uploader)
{
    // One job's cancel at a time on the uploader: the latest job's manager hears it.
    disconnect(m_cancelRequests);
    m_cancelRequests = connect(&uploader, &Uploader::jobCancelRequested, this, &CaptureOneUploadManager::cancel);
    uploader.armJobCancel();
}

CaptureOneUploads &CaptureOneUploadManager::uploadsFor(Uploader &uploader)
{
    // One CaptureOneUploads per uploader: another uploader replaces it, and failures tracked by
    // the old one are then no longer reported.
    if (!m_uploads || &m_uploads->uploader() != &uploader)
        m_uploads = std::make_unique<CaptureOneUploads>(uploader, &m_defaults);
    return *m_uploads;
}

QCoro::Task<> CaptureOneUploadManager::exportAndUpload(Uploader &uploader)
{
    // Only one job at a time; a second call while one runs returns at once.
    if (m_state.isActive()) {
        Console::print(QStringLiteral("⚠️ Export already in progress"));
        co_return;
    }
    // The coroutine resumes after each co_await, by which time the manager or uploader may have
    // been destroyed; these pointers tell.
    QPointer<CaptureOneUploadManager> self(this);
    QPointer<Uploader> uploaderAlive(&uploader);
    // beginJob before resetJob: the job number moves on before any leftover monitor or timer of an
    // earlier job is stopped.
    const quint64 job = beginJob(uploader);
    resetJob();
    transition(ExportJobState::preparing());
    setExportProgress(QStringLiteral("Preparing export..."));
    setError(QString());
    m_detectedFiles.clear();
    m_detectedTempFiles.clear();
    m_unreadableExports.clear();
    m_expectedFileCount = 0;
    // Both times restart so the first wait and the elapsed time count from this job's start.
    m_lastFileDetectedTime = m_exportStartTime = m_clock.monotonicSeconds();
    m_hasSignaledCompletion = false;

    std::exception_ptr failure;
    try {
        // A failure here, as at any step below, lands in the outer catch and is reported by
        // failExport.
        const QUrl folderURL = CaptureOneScriptBridge::exportFolder();
        const ExportFolder folder(folderURL.toLocalFile());
        // Kept for handleFileEvent's folder check and for recreateRecipe once the job is over.
        m_expectedExportFolder = folderURL;
        Console::print(QStringLiteral("📁 Export folder: %1").arg(folder.path()));

        setExportProgress(QStringLiteral("Getting variant count..."));
        const CaptureOneSelection selection = co_await m_scriptBridge->getSelection();
        // After each wait: stop quietly if the manager or uploader is gone or a newer job or a
        // cancel has taken over.
        if (!self || !isCurrent(job) || !uploaderAlive)
            co_return;
        // The reply's count is qint64; clamped into int so that a negative count becomes 0 and one
        // beyond int's range becomes its maximum.
        m_expectedFileCount = int(std::clamp<qint64>(selection.count, 0, std::numeric_limits<int>::max()));
        Console::print(QStringLiteral("📊 Found %1 selected variants").arg(selection.count));
        if (selection.count <= 0)
            throw CaptureOneError::scriptExecutionFailed(QStringLiteral("No variants selected"));

        // The images this export asks for, so that what an earlier, cancelled
        // export still writes into the folder is never taken for this job's.
        try {
            const QList<QUrl> originals = co_await m_scriptBridge->getSelectedFilePaths();
            if (!self || !isCurrent(job) || !uploaderAlive)
                co_return;
            // Each original adds its lower-cased name without the last extension:
            // "/shots/IMG_01.CR3" adds "img_01".
            for (const QUrl &original : originals)
                m_expectedNames.insert(QFileInfo(original.toLocalFile()).completeBaseName().toLower());
        } catch (...) {
            // A failed name lookup is no reason to stop: with no names, isOwnExport accepts images
            // by count alone.
            if (!self || !isCurrent(job) || !uploaderAlive)
                co_return;
            qCWarning(lcCaptureOneJob) << "The selection's files are unknown; the export's images are taken by count";
        }

        // The folder is emptied before the monitor starts and the monitor starts before the export
        // command, so no image of this job is missed or taken for an old one.
        cleanOldExports(folder, uploader);
        startExportMonitor(folder, uploader, job);

        transition(ExportJobState::exporting());
        setExportProgress(QStringLiteral("Exporting variants..."));
        Console::print(QStringLiteral("🎬 Starting export of %1 variants...").arg(m_expectedFileCount));

        std::optional<qint64> exported;
        std::exception_ptr commandFailure;
        // Caught here rather than by the outer catch, so a job cancelled during the command only
        // prints its failure and never raises an alert.
        try {
            exported = co_await m_scriptBridge->exportSelected(kRecipeName, folderURL);
        } catch (...) {
            commandFailure = std::current_exception();
        }
        if (!self || !isCurrent(job) || !uploaderAlive) {
            if (self && commandFailure) {
                Console::print(QStringLiteral("❌ Export error: %1").arg(describe(commandFailure)));
                if (m_wasCancelled)
                    Console::print(kSkippingAlert);
            }
            co_return;
        }
        if (commandFailure)
            throw CaptureOneError::scriptExecutionFailed(QStringLiteral("Export command failed: ")
                                                         + describe(commandFailure));

        // The command's count is only printed when it differs; the selection's count stays the
        // number waited for.
        if (*exported != m_expectedFileCount)
            Console::print(QStringLiteral("⚠️ Export count mismatch: expected %1, got %2")
                               .arg(m_expectedFileCount)
                               .arg(*exported));
        Console::print(QStringLiteral("✅ Export command completed, expecting %1 files...").arg(m_expectedFileCount));
        setExportProgress(QString());
        // The wait for the files begins only now that Capture One has taken the command.
        startCompletionChecker(uploader);
    } catch (...) {
        failure = std::current_exception();
    }
    // Past the catch nothing may run on a destroyed manager.
    if (!self)
        co_return;
    if (failure) {
        failExport(job, failure);
        co_return;
    }

    // Ends early if the manager is destroyed, which the check below then sees.
    auto firstCheck = interruptibleSleep(m_options.timings.firstCheckDelay, this, &QObject::destroyed);
    co_await std::move(firstCheck);
    if (!self)
        co_return;
    // Runs whatever the job's state; tenSecondCheck tells a stale job by its number.
    tenSecondCheck(job);
}

// A job no longer current only has its failure printed; the current one sets the error, alerts
// unless cancelled and moves to the error state.
void CaptureOneUploadManager::failExport(quint64 job, const std::exception_ptr &failure)
{
    const QString desc = describe(failure);
    if (!isCurrent(job)) {
        Console::print(QStringLiteral("❌ Export error: %1").arg(desc));
        if (m_wasCancelled)
            Console::print(kSkippingAlert);
        return;
    }
    setError(QStringLiteral("Export failed: ") + desc);
    Console::print(QStringLiteral("❌ Export error: %1").arg(desc));
    if (m_wasCancelled)
        Console::print(kSkippingAlert);
    else
        showFailure(m_alerts, QStringLiteral("Export from Capture One failed. ") + desc, failure);
    transition(ExportJobState::error(desc));
}

void CaptureOneUploadManager::cleanOldExports(const ExportFolder &folder, Uploader &uploader)
{
    // Files of an earlier job still on their way up stay until they are stored,
    // and so do those whose upload failed (the panel said they were kept), also
    // those of an earlier start of the program.
    const CaptureOneUploads &uploads = uploadsFor(uploader);
    // The predicate names the files to keep: those still pending upload or kept after a failed
    // one.
    folder.cleanOldExports([&uploads](const QString &path) {
        return uploads.isPending(path) || uploads.isKeptAfterFailure(path);
    });
}

void CaptureOneUploadManager::startExportMonitor(const ExportFolder &folder, Uploader &uploader, quint64 job)
{
    // Normally null here, since resetJob ran when the job began; any leftover monitor is stopped
    // and deleted later.
    if (m_exportMonitor) {
        m_exportMonitor->stop();
        m_exportMonitor->deleteLater();
    }
    QPointer<CaptureOneUploadManager> self(this);
    QPointer<Uploader> uploaderAlive(&uploader);
    // Each report is taken on its own turn of the event loop, never inside the
    // watcher's call, and only while its job is the current one.
    auto callback = [self, uploaderAlive, job](const QUrl &url, FileEvent event) {
        if (!self)
            return;
        // The manager is the timer's context, so nothing runs once it is destroyed; the job is
        // checked again when the call comes round.
        QTimer::singleShot(0, self, [self, uploaderAlive, job, url, event] {
            if (self && uploaderAlive && self->isCurrent(job))
                self->handleFileEvent(url, event, *uploaderAlive);
        });
    };
    // From now on only: the folder was just emptied, and anything it still
    // holds belongs to an earlier job's uploads.
    m_exportMonitor = new FolderMonitor(m_defaults, m_alerts.reporting(), folder.url(), callback, true,
                                        m_options.timings.monitor, {});
    // Tied to the job number like the file events, so names from an earlier job's monitor are
    // ignored.
    connect(m_exportMonitor, &FolderMonitor::unreadableFilesFound, this, [this, job](const QStringList &names) {
        if (isCurrent(job))
            handleUnreadableExports(names);
    });
    // Started last, once the unreadable-names handler is connected.
    m_exportMonitor->start();
}

void CaptureOneUploadManager::handleFileEvent(const QUrl &fileURL, FileEvent event, Uploader &uploader)
{
    // Events arriving after the job ended or while the uploader cancels its uploads are dropped,
    // with the reason printed.
    if (!m_state.isActive() || uploader.isCancelling()) {
        Console::print(QStringLiteral("⏭️ Skipping file event - state: %1, uploader cancelling: %2")
                           .arg(m_state.toString(), uploader.isCancelling() ? QStringLiteral("true")
                                                                           : QStringLiteral("false")));
        return;
    }
    // Only additions count: a change or removal of a file already seen neither adds nor removes an
    // image.
    if (event != FileEvent::added)
        return;
    const QString name = fileURL.fileName();
    // Hidden files and names already queued are skipped, so each image is queued once per job.
    if (name.startsWith(QLatin1Char('.')) || m_detectedFiles.contains(name))
        return;
    // Without a stored folder this checks against an empty path.
    const ExportFolder folder(m_expectedExportFolder.value_or(QUrl()).toLocalFile());
    if (!folder.holds(fileURL)) {
        qCWarning(lcCaptureOneJob) << "Ignoring a file outside the export folder:" << fileURL.toLocalFile();
        return;
    }
    // A temp file proves the export is under way: it refreshes the last-activity time once per
    // name and is never uploaded.
    if (name.endsWith(QLatin1String(".tmp"))) {
        if (m_detectedTempFiles.contains(name))
            return;
        m_detectedTempFiles.insert(name);
        m_lastFileDetectedTime = m_clock.monotonicSeconds();
        Console::print(QStringLiteral("📝 Temp file detected (export in progress): %1").arg(name));
        return;
    }
    // The suffix is lower-cased first: "A.JPG" counts as "jpg".
    if (!kImageExtensions.contains(QFileInfo(name).suffix().toLower())) {
        Console::print(QStringLiteral("⏭️ Skipping non-image file: %1").arg(name));
        return;
    }
    if (!isOwnExport(name)) {
        Console::print(QStringLiteral("⏭️ Skipping file not part of this export: %1").arg(name));
        return;
    }
    Console::print(QStringLiteral("📸 File detected: %1").arg(name));
    // Recorded before queueing, so a repeated event for the same name is dropped above.
    m_detectedFiles.insert(name);
    m_lastFileDetectedTime = m_clock.monotonicSeconds();
    // The first accepted image moves the job from exporting to uploading; later ones leave the
    // state as is.
    if (m_state.kind() == ExportJobState::Kind::exporting)
        transition(ExportJobState::uploading());
    // Queued with the job's number and the target saved when it began, plus the expected count and
    // folder.
    uploadsFor(uploader).queue({fileURL}, m_job, m_target, m_expectedFileCount, folder);
}

void CaptureOneUploadManager::handleUnreadableExports(const QStringList &names)
{
    // Reported names arriving after the job ended are ignored.
    if (!m_state.isActive())
        return;
    for (const QString &name : names) {
        if (!kImageExtensions.contains(QFileInfo(name).suffix().toLower())) {
            Console::print(QStringLiteral("⏭️ Skipping non-image file: %1").arg(name));
            continue;
        }
        // Its name cannot be matched against the selection: it stands for one
        // of the images still expected, while any are.
        if (arrivedCount() >= m_expectedFileCount) {
            Console::print(QStringLiteral("⏭️ Skipping file not part of this export: %1").arg(name));
            continue;
        }
        Console::print(QStringLiteral("⚠️ Exported file's name is not valid text, not uploaded: %1").arg(name));
        // Not uploaded; kept for the stuck alert or the final report.
        m_unreadableExports.append(name);
        // Counts as activity, so a run of unreadable names does not look like a stalled export.
        m_lastFileDetectedTime = m_clock.monotonicSeconds();
    }
}

bool CaptureOneUploadManager::isOwnExport(const QString &name) const
{
    // No more images than the export asked for.
    if (arrivedCount() >= m_expectedFileCount)
        return false;
    // No names known (their lookup failed): any image is taken while fewer than the expected count
    // have arrived.
    if (m_expectedNames.isEmpty())
        return true;
    // Named after one of the selection's images, maybe with a suffix that
    // tells apart two variants of one image ("A_1", "A 2").
    const QString stem = QFileInfo(name).completeBaseName().toLower();
    for (const QString &expected : m_expectedNames) {
        if (stem == expected)
            return true;
        // With expected "img_01": "img_01_1" and "img_01 2" match, as the next character is not a
        // letter or digit, while "img_012" does not.
        if (stem.size() > expected.size() && stem.startsWith(expected) && !stem.at(expected.size()).isLetterOrNumber())
            return true;
    }
    return false;
}

// Never raises an alert itself: every path either returns or prints why it skipped, leaving the
// no-files verdict to checkCompletion.
void CaptureOneUploadManager::tenSecondCheck(quint64 job)
{
    if (!isCurrent(job)) {
        Console::print(QStringLiteral("⏭️ Skipping 'No Files Detected' alert - state: %1").arg(m_state.toString()));
        return;
    }
    // Any arrived image means the export is working.
    if (arrivedCount() > 0)
        return;
    if (!m_detectedTempFiles.isEmpty()) {
        Console::print(QStringLiteral("📝 Temp files detected (%1) - export in progress, continuing to wait...")
                           .arg(m_detectedTempFiles.size()));
        return;
    }
    // A first image may take longer than this to render: the checker raises
    // the offer once nothing has come for its longer limit.
    Console::print(QStringLiteral("⏭️ Skipping 'No Files Detected' alert - state: %1").arg(m_state.toString()));
}

void CaptureOneUploadManager::startCompletionChecker(Uploader &uploader)
{
    // Stopped first, so start below restarts the interval from now.
    m_completionCheck.stop();
    m_checkedUploader = &uploader;
    // The wait for the first image starts once Capture One has taken the
    // export command, however long setting up its recipe took.
    if (arrivedCount() == 0 && m_detectedTempFiles.isEmpty())
        m_lastFileDetectedTime = m_clock.monotonicSeconds();
    // The detector's own timing, such as when the next progress line is due, also restarts with
    // this job.
    m_detector.restart(m_clock.monotonicSeconds());
    m_completionCheck.start();
}

void CaptureOneUploadManager::checkCompletion()
{
    // The timer stops itself once the job is over, whether it ended by cancel, error or
    // completion.
    if (!m_state.isActive()) {
        Console::print(
            QStringLiteral("🛑 Completion checker: state is not active (%1), stopping").arg(m_state.toString()));
        m_completionCheck.stop();
        return;
    }
    const QPointer<Uploader> uploader = m_checkedUploader;
    // The uploader was destroyed: nothing left to judge.
    if (!uploader) {
        m_completionCheck.stop();
        return;
    }
    const double now = m_clock.monotonicSeconds();
    const int detected = arrivedCount();
    const int expected = m_expectedFileCount;
    const double sinceLast = now - m_lastFileDetectedTime;
    const double elapsed = now - m_exportStartTime;
    // The detector spaces the progress lines out so that not every tick prints one.
    if (m_detector.progressLineDue(now)) {
        Console::print(QStringLiteral("📊 Export progress: detected %1/%2, temp files: %3, uploads active: %4, elapsed: %5s")
                           .arg(detected)
                           .arg(expected)
                           .arg(m_detectedTempFiles.size())
                           .arg(uploader->isUploading() ? QStringLiteral("true") : QStringLiteral("false"))
                           .arg(wholeSeconds(elapsed)));
    }

    using Verdict = ExportCompletionDetector::Verdict;
    // The verdict rests on arrived against expected images, whether the uploader is busy or its
    // queue empty, and the seconds since the last activity.
    const Verdict verdict =
        m_detector.evaluate({detected, expected, uploader->isUploading(), uploader->uploadQueue().isEmpty(), sinceLast});
    switch (verdict) {
    case Verdict::keepWaiting:
        return;
    case Verdict::stalledCancelledInCaptureOne:
        endStalled(Stall::cancelledInCaptureOne, elapsed, sinceLast);
        return;
    case Verdict::stalledIncomplete:
        endStalled(Stall::incomplete, elapsed, sinceLast);
        return;
    case Verdict::noFilesArrived:
        // Stopped before the offer, which ends the job in the error state.
        m_completionCheck.stop();
        offerRecipeRecreation();
        return;
    // Both signal that all images are in; only complete also ends the job, while allDetected keeps
    // the checker running until the queue drains.
    case Verdict::allDetected:
    case Verdict::complete:
        break;
    }

    // Only uploading moves to completing, so a later tick does not repeat the transition.
    if (m_state.kind() == ExportJobState::Kind::uploading)
        transition(ExportJobState::completing());
    signalAllDetected(*uploader);
    if (verdict == Verdict::complete) {
        m_completionCheck.stop();
        // Taken before the transition to idle, which can move m_job on; the report needs this
        // job's number.
        const quint64 job = m_job;
        Console::print(QStringLiteral("✅ Export and upload complete!"));
        Console::print(QStringLiteral("📊 Expected: %1, Detected: %2, Time: %3s")
                           .arg(expected)
                           .arg(detected)
                           .arg(wholeSeconds(elapsed)));
        // Kept before the job's state is reset with its end.
        const QStringList unreadable = m_unreadableExports;
        transition(ExportJobState::idle());
        // Reported after the job ended, so the uploader's failures for this job are all in.
        reportFailedUploads(job, true, {}, unreadable);
    }
}

void CaptureOneUploadManager::signalAllDetected(Uploader &uploader)
{
    // Once per job; resetJob clears the flag.
    if (m_hasSignaledCompletion)
        return;
    Console::print(QStringLiteral("✅ All %1/%2 files detected - signaling to finish")
                       .arg(arrivedCount())
                       .arg(m_expectedFileCount));
    m_hasSignaledCompletion = true;
    if (uploader.isKnownTotalMode()) {
        Console::print(QStringLiteral("🏁 All expected files detected - allowing completion when queue empty"));
        // Per its log line, the uploader may then finish as soon as its queue is empty instead of
        // waiting for the full known total.
        uploader.setIsKnownTotalMode(false);
    }
}

void CaptureOneUploadManager::endStalled(Stall stall, double elapsed, double sinceLast)
{
    // Stopped first, so no later tick reports the same stall twice.
    m_completionCheck.stop();
    if (m_wasCancelled) {
        Console::print(QStringLiteral("⏭️ Skipping 'Export Stuck' alert - export was cancelled by user"));
        return;
    }
    const int detected = arrivedCount();
    const int expected = m_expectedFileCount;
    Console::print(QStringLiteral("⚠️ Export appears stuck after %1s:").arg(wholeSeconds(elapsed)));
    Console::print(QStringLiteral("   - Expected: %1 files").arg(expected));
    Console::print(QStringLiteral("   - Detected: %1 files").arg(detected));
    Console::print(QStringLiteral("   - Last file seen: %1s ago").arg(wholeSeconds(sinceLast)));
    if (stall == Stall::cancelledInCaptureOne)
        Console::print(QStringLiteral("   - Likely cancelled in Capture One (uploader waiting, no files arriving)"));

    // The short message becomes the state's and the panel's error; the longer alert text below
    // adds advice.
    const QString message = stall == Stall::cancelledInCaptureOne
        ? QStringLiteral("Export cancelled in Capture One: detected %1/%2 files").arg(detected).arg(expected)
        : QStringLiteral("Export incomplete: detected %1/%2 files").arg(detected).arg(expected);
    // The two texts take their numbers in opposite order: "3 of 5 files were uploaded" against "5
    // files expected, 3 detected".
    QString alertText = stall == Stall::cancelledInCaptureOne
        ? QStringLiteral("The export appears to have been cancelled in Capture One.\n\n%1 of %2 files were uploaded "
                         "before cancellation.")
              .arg(detected)
              .arg(expected)
        : QStringLiteral("The export appears incomplete and may have been cancelled.\n\n%1 files expected, %2 "
                         "detected.\n\nCheck Capture One for export status or errors.")
              .arg(expected)
              .arg(detected);
    if (!m_unreadableExports.isEmpty()) {
        alertText += QStringLiteral("\n\nNot uploaded: ") + unreadableNamed(m_unreadableExports)
            + QStringLiteral(".\n\n") + kRenameAdvice;
    }
    // The error state also lets the uploader finish what it already queued.
    transition(ExportJobState::error(message));
    setError(message);
    m_alerts.showError(kAlertTitle, alertText, nullptr, ErrorContext::CaptureOne);
}

void CaptureOneUploadManager::offerRecipeRecreation()
{
    Console::print(QStringLiteral("⚠️ No files or temp files appeared in expected folder after %1 seconds")
                       .arg(wholeSeconds(std::chrono::duration<double>(m_options.timings.detector.noFilesLimit).count())));
    Console::print(QStringLiteral("📁 Expected folder: %1")
                       .arg(m_expectedExportFolder.value_or(QUrl()).toLocalFile()));
    // Read before the transition so the choice below uses the job's own cancel mark.
    const bool cancelled = m_wasCancelled;
    transition(ExportJobState::error(QStringLiteral("No files detected")));
    // The offer speaks for the job, so the panel shows no error text.
    setError(QString());
    if (cancelled) {
        Console::print(kSkippingAlert);
        return;
    }
    QPointer<CaptureOneUploadManager> self(this);
    // The button runs recreateRecipeIfAlive, and its task does nothing if the manager is gone by
    // then.
    m_alerts.showActionAlert(ActionAlert(
        QStringLiteral("No Files Detected"),
        QStringLiteral("Your exports did not appear in the expected folder. This usually means the location is "
                       "wrong.\n\nClick \"Recreate Recipe\", or check manually in Capture One."),
        QStringLiteral("Recreate Recipe"), QStringLiteral("Cancel"), [self] { return recreateRecipeIfAlive(self); }));
}

void CaptureOneUploadManager::releaseKnownTotal()
{
    Uploader *uploader = m_currentUploader.data();
    // Only an alive uploader in known-total mode that uploads for Capture One is changed; other
    // upload methods keep their mode.
    if (!uploader || !uploader->isKnownTotalMode() || uploader->uploadMethod() != UploadMethod::captureOne)
        return;
    Console::print(QStringLiteral("🏁 Export ended - the upload finishes with the files already queued"));
    uploader->setIsKnownTotalMode(false);
}

void CaptureOneUploadManager::reportFailedUploads(quint64 job, bool exported, const QStringList &unusable,
                                                  const QStringList &unreadable)
{
    // Without a CaptureOneUploads nothing failed, and with nothing unusable or unreadable nothing
    // is said.
    const int failed = m_uploads ? m_uploads->failedCount(job) : 0;
    if (failed == 0 && unusable.isEmpty() && unreadable.isEmpty())
        return;
    // The job's words say what the Uploader's alerts for its files said: they
    // take their place rather than follow them as a second box.
    const QList<QUuid> replaced = m_uploads ? m_uploads->failureAlerts(job) : QList<QUuid>();
    // With 2 failed and one unreadable name this says "2 exported file(s), kept in the export
    // folder;" followed by the named unreadable file.
    if (exported && !unreadable.isEmpty()) {
        if (failed == 0) {
            tellUser(QStringLiteral("Not uploaded: ") + unreadableNamed(unreadable), kRenameAdvice, replaced);
        } else {
            tellUser(QStringLiteral("Not uploaded: %1 exported file(s), kept in the export folder; ").arg(failed)
                         + unreadableNamed(unreadable),
                     QStringLiteral("Export the selection again to upload the kept ones. ") + kRenameAdvice,
                     replaced);
        }
    } else if (exported) {
        tellUser(QStringLiteral("Not uploaded: %1 exported file(s), kept in the export folder").arg(failed),
                 QStringLiteral("Export the selection again to upload them."), replaced);
    } else if (unusable.isEmpty()) {
        tellUser(QStringLiteral("Not uploaded: %1 original file(s)").arg(failed),
                 QStringLiteral("Upload the selection again."), replaced);
    } else {
        // The count adds both kinds: 1 failed upload and 2 unusable paths give "3 original
        // file(s)".
        tellUser(QStringLiteral("Not uploaded: %1 original file(s); %2")
                     .arg(failed + unusable.size())
                     .arg(notFilesHere(unusable)),
                 kCheckOriginalsAdvice, replaced);
    }
}

void CaptureOneUploadManager::setPanelShowing(QObject *panel, bool showing)
{
    // Removes destroyed panels and any entry for this one, so re-adding leaves each panel listed
    // once.
    m_panels.removeIf([panel](const QPointer<QObject> &known) { return !known || known == panel; });
    if (showing)
        m_panels.append(panel);
}

bool CaptureOneUploadManager::isPanelShowing() const
{
    // A panel destroyed since it was added does not count.
    return std::any_of(m_panels.cbegin(), m_panels.cend(), [](const QPointer<QObject> &panel) { return !panel.isNull(); });
}

void CaptureOneUploadManager::tellUser(const QString &words, const QString &advice, const QList<QUuid> &replaced)
{
    // Always set, so an open panel shows the words in place of the alert.
    setError(words);
    if (isPanelShowing())
        return;
    // The box replaces the given alerts rather than showing after them; the advice follows the
    // words after a blank line.
    m_alerts.showErrorInPlaceOf(replaced, kAlertTitle,
                                advice.isEmpty() ? words : words + QStringLiteral(".\n\n") + advice, nullptr,
                                ErrorContext::CaptureOne);
}

QCoro::Task<> CaptureOneUploadManager::uploadOriginals(Uploader &uploader)
{
    // Shares m_state with exports, so neither kind of job starts while the other runs.
    if (m_state.isActive()) {
        Console::print(QStringLiteral("⚠️ Upload already in progress"));
        co_return;
    }
    QPointer<CaptureOneUploadManager> self(this);
    QPointer<Uploader> uploaderAlive(&uploader);
    const quint64 job = beginJob(uploader);
    transition(ExportJobState::preparing());
    setExportProgress(QStringLiteral("Getting file paths..."));
    setError(QString());

    std::exception_ptr failure;
    try {
        const QList<QUrl> paths = co_await m_scriptBridge->getSelectedFilePaths();
        if (!self || !isCurrent(job) || !uploaderAlive)
            co_return;
        // Two variants of one image name its file twice; what is not an
        // existing file by its full path is not uploaded.
        QList<QUrl> files;
        // Named to the user at the end of the job, never dropped unseen.
        QStringList unusable;
        // Compared by cleaned path, so "a/./b.tif" and "a/b.tif" count as one file.
        QSet<QString> seen;
        for (const QUrl &url : paths) {
            const QString path = QDir::cleanPath(url.toLocalFile());
            if (seen.contains(path))
                continue;
            seen.insert(path);
            const QFileInfo info(path);
            // Rejected: a URL that is not local, one with a host, a relative path, or anything
            // that is not an existing regular file.
            if (!url.isLocalFile() || !url.host().isEmpty() || !info.isAbsolute() || !info.isFile()) {
                Console::print(QStringLiteral("⏭️ Skipping missing or non-file path: %1")
                                   .arg(ReadableText::consoleField(path)));
                unusable.append(path);
                continue;
            }
            // Rebuilt from the cleaned path, so the uploaded URL matches the one deduplicated.
            files.append(QUrl::fromLocalFile(path));
        }
        // Nothing usable: the user is told which paths failed and the job ends here.
        if (files.isEmpty()) {
            tellUser(unusable.isEmpty() ? QStringLiteral("No files found for selected variants")
                                        : QStringLiteral("No files found for selected variants; %1")
                                              .arg(notFilesHere(unusable)),
                     kCheckOriginalsAdvice);
            transition(ExportJobState::idle());
            co_return;
        }
        Console::print(QStringLiteral("📸 Uploading %1 original files").arg(files.size()));
        setExportProgress(QString());
        CaptureOneUploads &uploads = uploadsFor(uploader);
        // Unlike exported images, originals are queued with no expected count and no export
        // folder.
        uploads.queue(files, job, m_target, std::nullopt, std::nullopt);
        // Polled until each of the job's files is done; a cancel or a newer job makes isCurrent
        // fail and ends the loop quietly.
        while (uploads.pendingCount(job) > 0) {
            auto polling = interruptibleSleep(m_options.timings.pollInterval, this, &QObject::destroyed);
            co_await std::move(polling);
            if (!self || !isCurrent(job))
                co_return;
        }
        // Idle first, then the report, which uses the number saved in job.
        transition(ExportJobState::idle());
        reportFailedUploads(job, false, unusable);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing failed, or the manager is gone and cannot report it.
    if (!failure || !self)
        co_return;
    const QString desc = describe(failure);
    Console::print(QStringLiteral("❌ Get file paths error: %1").arg(desc));
    // A job already replaced or cancelled only prints its failure.
    if (!isCurrent(job)) {
        if (m_wasCancelled)
            Console::print(kSkippingAlert);
        co_return;
    }
    setError(QStringLiteral("Failed to get file paths: ") + desc);
    if (m_wasCancelled)
        Console::print(kSkippingAlert);
    else
        showFailure(m_alerts, QStringLiteral("Failed to get file paths from Capture One. Make sure variants are selected."),
                    failure);
    // Ends in the error state, which lets the uploader finish what it queued.
    transition(ExportJobState::error(desc));
}

QCoro::Task<> CaptureOneUploadManager::recreateRecipe()
{
    // The folder comes from an earlier export; without one there is nothing to point the recipe
    // at.
    if (!m_expectedExportFolder) {
        tellUser(QStringLiteral("Export folder not set"), QStringLiteral("Start an export from Capture One first."));
        co_return;
    }
    QPointer<CaptureOneUploadManager> self(this);
    setError(QString());
    // Kept to tell later whether the progress still shows this notice.
    const QString recreating = QStringLiteral("Recipe recreated! Try uploading again.");
    setExportProgress(QStringLiteral("Recreating recipe..."));
    std::exception_ptr failure;
    // Not a job: no job number and no state change, only progress and error text.
    try {
        co_await m_scriptBridge->forceRecreateRecipe(kRecipeName, *m_expectedExportFolder);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        setExportProgress(recreating);
        // Cleared after the notice's duration, and only if nothing else replaced it meanwhile.
        QTimer::singleShot(m_options.timings.recreatedNoticeDuration, this, [this, recreating] {
            // A job started meanwhile shows its own progress.
            if (m_exportProgress == recreating)
                setExportProgress(QString());
        });
        co_return;
    }
    const QString desc = describe(failure);
    setExportProgress(QString());
    setError(QStringLiteral("Failed to recreate recipe: ") + desc);
    Console::print(QStringLiteral("❌ Recipe recreation failed: %1").arg(desc));
    // Reads the cancel mark of the last job, since this call has none of its own.
    if (m_wasCancelled)
        Console::print(kSkippingAlert);
    else
        showFailure(m_alerts, QStringLiteral("Failed to recreate Capture One recipe. Please check Capture One settings."),
                    failure);
}
