#include "screens/ManualUploadStatus.h"

#include "upload/Uploader.h"

#include <QPushButton>
#include <utility>

namespace {
constexpr qreal kWashAlpha = 0.1;

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}
} // namespace

ManualUploadStatus::ManualUploadStatus(Uploader &uploader, QWidget *parent)
    : UploadStatusBar(QStringLiteral("Cancel"), parent)
    , m_uploader(uploader)
{
    setObjectName(QStringLiteral("ManualUploadStatus"));
    connect(button(), &QPushButton::clicked, this, &ManualUploadStatus::cancelUpload);
    // A change of state or of the run's size shows at once; progress, speed
    // and time at the next refresh.
    connect(&uploader, &Uploader::uploadStateChanged, this, &ManualUploadStatus::refresh);
    connect(&uploader, &Uploader::isCancellingChanged, this, &ManualUploadStatus::refresh);
    connect(&uploader, &Uploader::totalFilesInQueueChanged, this, &ManualUploadStatus::refresh);
    refresh();
}

void ManualUploadStatus::refresh()
{
    using namespace UploadStatusText;
    const UploadState state = m_uploader.uploadState();
    const QColor iconColor = state == UploadState::failed ? red() : state == UploadState::completed ? green() : accent();
    setLook(manualIcon(state), iconColor, withAlpha(state == UploadState::completed ? green() : accent(), kWashAlpha));
    const bool captureOne = m_uploader.isCaptureOneUploading();
    const qint64 bytes = state == UploadState::completed || captureOne ? 0 : m_sizes.remainingBytes(m_uploader.uploadQueue());
    setTexts(UploadStatusText::title(state, m_uploader.currentFileIndex(), m_uploader.totalFilesInQueue()),
             UploadStatusText::subtitle(state, captureOne, bytes, m_uploader.estimatedTimeRemaining(), m_uploader.uploadSpeed()));
    setFill(state == UploadState::uploading ? std::optional<qreal>(m_uploader.uploadProgress()) : std::nullopt,
            withAlpha(accent(), kWashAlpha));
    setTrailing(manualTrailing(state, m_uploader.isCancelling()), percent(m_uploader.uploadProgress()));
}

void ManualUploadStatus::cancelUpload()
{
    using namespace UploadStatusText;
    if (cancelRoute(m_uploader.uploadMethod(), m_uploader.uploadState()) == CancelRoute::captureOneJob) {
        // Taken out before it runs: the job installs it again for its next run.
        const std::function<void()> jobCancel = std::exchange(m_uploader.onCancellationRequested, {});
        if (jobCancel)
            jobCancel();
    }
    // A job that already ended (in an error, say) no longer stops its run, and
    // any other run is the uploader's: the user asked for the run to end.
    if (m_uploader.isUploading() || m_uploader.uploadState() != UploadState::idle)
        m_uploader.cancelAllUploads();
    refresh();
}
