#pragma once

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <optional>

// Turns per-file progress and sizes into a size-weighted overall progress, and
// transferred bytes into a time remaining. Owned by the Uploader for its life;
// the Uploader copies its own maps in before each computation. Main thread.
class UploadProgressTracker
{
public:
    QHash<QUrl, double> fileProgress;
    QHash<QUrl, qint64> fileSizes;
    qint64 totalBytesInQueue = 0;
    qint64 totalBytesTransferred = 0;
    std::optional<QDateTime> uploadStartTime;

    // 0..1 (not clamped); 0 while the byte total is below 1.
    double overallProgress() const;
    // Seconds, from the average speed since the start (Clock::shared()).
    double timeRemaining() const;
    // Seconds since the start; 0 without one.
    double elapsedSeconds() const;
    void reset();
};
