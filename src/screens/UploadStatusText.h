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

// The files of a run that arrived so far, of how many.
struct RunCount
{
    qint64 uploaded = 0;
    qint64 total = 0;
};

// Where a run stands for its bar: under way, over with every file uploaded,
// over with files missing (failures, an export that ended early), or cancelled.
enum class RunOutcome { running, complete, endedShort, cancelled };
// `cancelled`: the run was cancelled before it ended.
RunOutcome outcome(UploadState state, const RunCount &count, bool cancelled);

// "Uploading" for a run of one file; "Uploading 3 of 12" with 2 files arrived;
// "Completed" only when every file arrived; "11 of 12 uploaded" for a run that
// ended short; "Upload cancelled".
QString title(RunOutcome outcome, const RunCount &count);
// "Uploaded successfully" only when every file arrived; "2 not uploaded" for a
// run that ended short; "3 of 12 uploaded before the cancel"; "Capture One"
// for a Capture One run under way; otherwise the remaining size, then the time
// left and the speed when known, joined by " · ".
QString subtitle(RunOutcome outcome, bool isCaptureOneUploading, const RunCount &count, qint64 remainingBytes,
                 double secondsRemaining, double bytesPerSecond);
// "1:15" below an hour, "1:02:05" from an hour on; fractions of a second dropped.
QString formatTime(double seconds);
// "42%": the progress (0 to 1) in whole percent, the fraction dropped.
QString percent(double progress);

// The symbols of the two bars' state icons.
QString manualIcon(UploadState state);
QString manualIcon(RunOutcome outcome);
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
