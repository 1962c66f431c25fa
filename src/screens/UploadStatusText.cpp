/*
 * Turns the state, file counts and rates of an upload run into the words, icon names and right-end
 * choice that the status bars show, with no widget involved. outcome() comes first: title(),
 * subtitle() and manualIcon(RunOutcome) branch on its result, while formatTime() and percent()
 * format the numbers.
 */
#include "screens/UploadStatusText.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace UploadStatusText {

RunOutcome outcome(UploadState state, const RunCount &count, bool cancelled)
{
    // A cancel outranks everything, even a run whose state already reads completed.
    if (cancelled)
        return RunOutcome::cancelled;
    // Idle and failed states also count as running here; only completed ends a run.
    if (state != UploadState::completed)
        return RunOutcome::running;
    // A run with 12 of 12 files uploaded is complete, and so is one with 0 of 0; 11 of 12 is
    // endedShort.
    return count.uploaded >= count.total ? RunOutcome::complete : RunOutcome::endedShort;
}

QString title(RunOutcome outcome, const RunCount &count)
{
    switch (outcome) {
    case RunOutcome::complete:
        return QStringLiteral("Completed");
    case RunOutcome::cancelled:
        return QStringLiteral("Upload cancelled");
    case RunOutcome::endedShort:
        return QStringLiteral("%1 of %2 uploaded").arg(count.uploaded).arg(count.total);
    case RunOutcome::running:
        break;
    }
    // Runs of zero or one file get no count.
    if (count.total < 2)
        return QStringLiteral("Uploading");
    // The file after those that arrived; the last one while it ends.
    return QStringLiteral("Uploading %1 of %2").arg(std::min(count.uploaded + 1, count.total)).arg(count.total);
}

QString subtitle(RunOutcome outcome, bool isCaptureOneUploading, const RunCount &count, qint64 remainingBytes,
                 double secondsRemaining, double bytesPerSecond)
{
    if (outcome == RunOutcome::complete)
        return QStringLiteral("Uploaded successfully");
    // The missing count never goes below zero, even when more files arrived than the total.
    if (outcome == RunOutcome::endedShort)
        return QStringLiteral("%1 not uploaded").arg(std::max<qint64>(count.total - count.uploaded, 0));
    if (outcome == RunOutcome::cancelled)
        return QStringLiteral("%1 of %2 uploaded before the cancel").arg(count.uploaded).arg(count.total);
    if (isCaptureOneUploading)
        return QStringLiteral("Capture One");

    // For example, 12,345,678 remaining bytes read "12.3 MB" in decimal megabytes; QString::number
    // ignores the locale, so the point is always a period.
    QStringList parts{QString::number(double(remainingBytes) / 1'000'000.0, 'f', 1) + QStringLiteral(" MB")};
    // Infinite, NaN or zero estimates are left out; 75 seconds adds "1:15 remaining".
    if (std::isfinite(secondsRemaining) && secondsRemaining > 0)
        parts.append(formatTime(secondsRemaining) + QStringLiteral(" remaining"));
    // 2,500,000 bytes per second give "(20.0 Mbit/s)".
    const double megabits = bytesPerSecond * 8.0 / 1'000'000.0;
    if (std::isfinite(megabits) && megabits > 0)
        parts.append(QStringLiteral("(") + QString::number(megabits, 'f', 1) + QStringLiteral(" Mbit/s)"));
    return parts.join(QStringLiteral(" · "));
}

QString formatTime(double seconds)
{
    // Estimates can be anything while a run starts; show nothing odd for them.
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 1e12)) : 0;
    const auto twoDigits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    // The seconds were truncated and capped at 1e12 before the cast, so 75.9 reads "1:15" and NaN
    // or negative input reads "0:00".
    if (s < 3600)
        return QString::number((s % 3600) / 60) + QLatin1Char(':') + twoDigits(s % 60);
    // 3725 seconds read "1:02:05"; hours are not padded, so 36000 reads "10:00:00".
    return QString::number(s / 3600) + QLatin1Char(':') + twoDigits((s % 3600) / 60) + QLatin1Char(':')
        + twoDigits(s % 60);
}

QString percent(double progress)
{
    // NaN gives "0%" and values above 1 give "100%"; the cast truncates, so 0.427 reads "42%" and
    // 0.999 reads "99%".
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return QString::number(qint64(clamped * 100.0)) + QLatin1Char('%');
}

QString manualIcon(UploadState state)
{
    // Idle and uploading share the upload arrow.
    switch (state) {
    case UploadState::completed: return QStringLiteral("checkmark.circle.fill");
    case UploadState::failed: return QStringLiteral("exclamationmark.triangle.fill");
    case UploadState::idle:
    case UploadState::uploading: break;
    }
    return QStringLiteral("arrow.up.circle.fill");
}

QString manualIcon(RunOutcome outcome)
{
    // An outcome reuses the state icons: cancelled and ended-short runs both show the failed
    // warning.
    switch (outcome) {
    case RunOutcome::complete: return manualIcon(UploadState::completed);
    case RunOutcome::endedShort:
    case RunOutcome::cancelled: return manualIcon(UploadState::failed);
    case RunOutcome::running: break;
    }
    return manualIcon(UploadState::uploading);
}

QString liveIcon(UploadState state)
{
    // Idle and completed share the plain circle.
    switch (state) {
    case UploadState::uploading: return QStringLiteral("arrow.up.circle.fill");
    case UploadState::failed: return QStringLiteral("exclamationmark.triangle.fill");
    case UploadState::idle:
    case UploadState::completed: break;
    }
    return QStringLiteral("circle.fill");
}

Trailing manualTrailing(UploadState state, bool isCancelling)
{
    // Only an upload under way has anything at the right end; while a cancel is pending, the
    // percentage takes the cancel button's place.
    if (state != UploadState::uploading)
        return Trailing::nothing;
    return isCancelling ? Trailing::percent : Trailing::cancelButton;
}

Trailing liveTrailing(UploadState liveState, double progress)
{
    // The percentage shows only once an upload has progress above zero; idle, completed, failed,
    // and uploading at zero all get the stop button.
    return liveState == UploadState::uploading && progress > 0 ? Trailing::percent : Trailing::stopButton;
}

CancelRoute cancelRoute(std::optional<UploadMethod> method, UploadState state)
{
    // An unset method compares unequal to captureOne and goes to allUploads, as does a Capture One
    // method while the state is idle.
    return method == UploadMethod::captureOne && state != UploadState::idle ? CancelRoute::captureOneJob
                                                                             : CancelRoute::allUploads;
}

} // namespace UploadStatusText
