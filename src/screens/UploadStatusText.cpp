#include "screens/UploadStatusText.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace UploadStatusText {

QString title(UploadState state, qint64 currentFileIndex, qint64 totalFiles)
{
    if (state == UploadState::completed)
        return QStringLiteral("Completed");
    if (totalFiles < 2)
        return QStringLiteral("Uploading");
    return QStringLiteral("Uploading %1 of %2").arg(currentFileIndex + 1).arg(totalFiles);
}

QString subtitle(UploadState state, bool isCaptureOneUploading, qint64 remainingBytes, double secondsRemaining,
                 double bytesPerSecond)
{
    if (state == UploadState::completed)
        return QStringLiteral("Uploaded successfully");
    if (isCaptureOneUploading)
        return QStringLiteral("Capture One");

    QStringList parts{QString::number(double(remainingBytes) / 1'000'000.0, 'f', 1) + QStringLiteral(" MB")};
    if (std::isfinite(secondsRemaining) && secondsRemaining > 0)
        parts.append(formatTime(secondsRemaining) + QStringLiteral(" remaining"));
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
    if (s < 3600)
        return QString::number((s % 3600) / 60) + QLatin1Char(':') + twoDigits(s % 60);
    return QString::number(s / 3600) + QLatin1Char(':') + twoDigits((s % 3600) / 60) + QLatin1Char(':')
        + twoDigits(s % 60);
}

QString percent(double progress)
{
    const double clamped = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    return QString::number(qint64(clamped * 100.0)) + QLatin1Char('%');
}

QString manualIcon(UploadState state)
{
    switch (state) {
    case UploadState::completed: return QStringLiteral("checkmark.circle.fill");
    case UploadState::failed: return QStringLiteral("exclamationmark.triangle.fill");
    case UploadState::idle:
    case UploadState::uploading: break;
    }
    return QStringLiteral("arrow.up.circle.fill");
}

QString liveIcon(UploadState state)
{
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
    if (state != UploadState::uploading)
        return Trailing::nothing;
    return isCancelling ? Trailing::percent : Trailing::cancelButton;
}

Trailing liveTrailing(UploadState liveState, double progress)
{
    return liveState == UploadState::uploading && progress > 0 ? Trailing::percent : Trailing::stopButton;
}

CancelRoute cancelRoute(std::optional<UploadMethod> method, UploadState state)
{
    return method == UploadMethod::captureOne && state != UploadState::idle ? CancelRoute::captureOneJob
                                                                             : CancelRoute::allUploads;
}

} // namespace UploadStatusText

qint64 QueuedFileSizes::remainingBytes(const QList<QUrl> &queue)
{
    QSet<QString> present;
    present.reserve(queue.size());
    qint64 total = 0;
    for (const QUrl &url : queue) {
        const QString path = url.toLocalFile();
        present.insert(path);
        auto it = m_sizes.constFind(path);
        if (it == m_sizes.constEnd()) {
            const QFileInfo info(path);
            it = m_sizes.insert(path, info.isFile() ? info.size() : 0);
        }
        total += it.value();
    }
    // Forget the files that left the queue, so a file queued again is read anew.
    for (auto it = m_sizes.begin(); it != m_sizes.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_sizes.erase(it);
    }
    return total;
}
