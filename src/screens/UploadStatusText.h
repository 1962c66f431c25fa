#pragma once

#include "upload/UploadMethod.h"
#include "upload/UploadState.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The words and choices of the upload status bars, apart from any widget.
// Numbers are written the same in every locale.
namespace UploadStatusText {

// "Completed"; "Uploading" for a run of one file; "Uploading 3 of 12".
QString title(UploadState state, qint64 currentFileIndex, qint64 totalFiles);
// "Uploaded successfully"; "Capture One" for a Capture One run; otherwise the
// remaining size, then the time left and the speed when known, joined by " · ".
QString subtitle(UploadState state, bool isCaptureOneUploading, qint64 remainingBytes, double secondsRemaining,
                 double bytesPerSecond);
// "1:15" below an hour, "1:02:05" from an hour on; fractions of a second dropped.
QString formatTime(double seconds);
// "42%": the progress (0 to 1) in whole percent, the fraction dropped.
QString percent(double progress);

// The symbols of the two bars' state icons.
QString manualIcon(UploadState state);
QString liveIcon(UploadState state);

// What the right end of a bar holds.
enum class Trailing { nothing, cancelButton, stopButton, percent };
Trailing manualTrailing(UploadState state, bool isCancelling);
Trailing liveTrailing(UploadState liveState, double progress);

// Who ends a run when the user cancels it: a run started by the Capture One
// job goes through the job's own cancel, so its export stops as well.
enum class CancelRoute { captureOneJob, allUploads };
CancelRoute cancelRoute(std::optional<UploadMethod> method, UploadState state);

} // namespace UploadStatusText

// The summed size of the queued files. Each file's size is read once, when it
// first shows in the queue (a file that cannot be read counts 0), so a refresh
// does not stat the whole queue again.
class QueuedFileSizes
{
public:
    qint64 remainingBytes(const QList<QUrl> &queue);

private:
    QHash<QString, qint64> m_sizes;
};
