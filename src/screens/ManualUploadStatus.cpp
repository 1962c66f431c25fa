#include "screens/ManualUploadStatus.h"

#include "upload/UploadRun.h"
#include "upload/Uploader.h"

#include <QPushButton>
#include <utility>

namespace {
constexpr qreal kWashAlpha = 0.1;
// The progress fill over the wash: clearly apart from it in light and dark palettes.
constexpr qreal kFillAlpha = 0.4;

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}
} // namespace

ManualUploadStatus::ManualUploadStatus(Uploader &uploader, QWidget *parent)
    : UploadStatusBar(QStringLiteral("Cancel"), parent)
    , m_uploader(uploader)
    , m_outcomeTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("ManualUploadStatus"));
    connect(button(), &QPushButton::clicked, this, &ManualUploadStatus::cancelUpload);
    m_outcomeTimer->setSingleShot(true);
    m_outcomeTimer->setInterval(kOutcomeDuration);
    // A cancelled run's files may still end after it (a post waits for the
    // storage's answer): the outcome stays while they do, and is counted from
    // the last one's end.
    connect(m_outcomeTimer, &QTimer::timeout, this, [this] {
        if (m_uploader.runTally().allEnded())
            releaseOutcome();
    });
    connect(&uploader, &Uploader::runTallyChanged, this, [this] {
        if (m_heldOutcome && !m_outcomeTimer->isActive() && m_uploader.runTally().allEnded())
            m_outcomeTimer->start();
    });
    m_lastState = uploader.uploadState();
    connect(&uploader, &Uploader::uploadStateChanged, this, &ManualUploadStatus::followState);
    // A change of state or of the run's files shows at once; progress, speed
    // and time at the next refresh.
    connect(&uploader, &Uploader::uploadStateChanged, this, &ManualUploadStatus::refresh);
    connect(&uploader, &Uploader::isCancellingChanged, this, &ManualUploadStatus::refresh);
    connect(&uploader, &Uploader::totalFilesInQueueChanged, this, &ManualUploadStatus::refresh);
    connect(&uploader, &Uploader::runTallyChanged, this, &ManualUploadStatus::refresh);
    refresh();
}

void ManualUploadStatus::followState()
{
    const UploadState state = m_uploader.uploadState();
    const UploadState before = std::exchange(m_lastState, state);
    if (state == before)
        return;
    if (state == UploadState::uploading && before == UploadState::idle) {
        // A new run: the last one's outcome gives way.
        releaseOutcome();
    }
    if (state == UploadState::idle && before != UploadState::idle) {
        // Straight from uploading to idle is a cancel; a run that ended passed
        // through "completed" first.
        using UploadStatusText::RunOutcome;
        const RunOutcome ended = before == UploadState::completed
                                     ? UploadStatusText::outcome(before, m_count, false)
                                     : RunOutcome::cancelled;
        if (ended == RunOutcome::cancelled || ended == RunOutcome::endedShort)
            holdOutcome(ended);
    }
}

void ManualUploadStatus::holdOutcome(UploadStatusText::RunOutcome outcome)
{
    m_heldOutcome = outcome;
    m_outcomeTimer->start();
    refresh();
    Q_EMIT showingOutcomeChanged();
}

void ManualUploadStatus::releaseOutcome()
{
    m_outcomeTimer->stop();
    if (!m_heldOutcome)
        return;
    m_heldOutcome.reset();
    refresh();
    Q_EMIT showingOutcomeChanged();
}

void ManualUploadStatus::refresh()
{
    using namespace UploadStatusText;
    const UploadState state = m_uploader.uploadState();
    // Every file the run was given, those that joined it on the way too, each
    // once. The run's files stay counted until the next run begins: an outcome
    // on show follows files that still end after a cancel.
    const UploadRunTally &tally = m_uploader.runTally();
    m_count = {tally.arrived, tally.total()};
    const RunOutcome shown = m_heldOutcome && state == UploadState::idle ? *m_heldOutcome
                                                                         : outcome(state, m_count, false);
    const bool fine = shown == RunOutcome::complete;
    const bool bad = shown == RunOutcome::endedShort || shown == RunOutcome::cancelled || state == UploadState::failed;
    const QColor iconColor = bad ? red() : fine ? green() : accent();
    setLook(manualIcon(shown), iconColor, withAlpha(fine ? green() : accent(), kWashAlpha));
    const bool captureOne = m_uploader.isCaptureOneUploading();
    // The sizes the run measured on a worker for its batch: the bar reads no file.
    const UploadRun *run = m_uploader.currentRun();
    const qint64 bytes =
        shown != RunOutcome::running || captureOne || !run ? 0 : run->progress().totalBytesInQueue();
    setTexts(UploadStatusText::title(shown, m_count),
             UploadStatusText::subtitle(shown, captureOne, m_count, bytes, m_uploader.estimatedTimeRemaining(), m_uploader.uploadSpeed()));
    setFill(state == UploadState::uploading ? std::optional<qreal>(m_uploader.uploadProgress()) : std::nullopt,
            withAlpha(accent(), kFillAlpha));
    setTrailing(manualTrailing(state, m_uploader.isCancelling()), percent(m_uploader.uploadProgress()));
}

void ManualUploadStatus::cancelUpload()
{
    m_uploader.cancelByUser();
    refresh();
}
