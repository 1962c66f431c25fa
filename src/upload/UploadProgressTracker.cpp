#include "upload/UploadProgressTracker.h"

#include "platform/Clock.h"

double UploadProgressTracker::overallProgress() const
{
    if (totalBytesInQueue < 1)
        return 0;
    double sum = 0;
    for (auto it = fileProgress.cbegin(); it != fileProgress.cend(); ++it) {
        const auto size = fileSizes.constFind(it.key());
        if (size == fileSizes.cend())
            continue;
        sum += it.value() * (double(*size) / double(totalBytesInQueue));
    }
    return sum;
}

double UploadProgressTracker::elapsedSeconds() const
{
    if (!uploadStartTime)
        return 0;
    return double(uploadStartTime->msecsTo(Clock::shared().now())) / 1000.0;
}

double UploadProgressTracker::timeRemaining() const
{
    if (!uploadStartTime)
        return 0;
    const double elapsed = elapsedSeconds();
    if (elapsed <= 0)
        return 0;
    const double speed = double(totalBytesTransferred) / elapsed;
    if (speed <= 0)
        return 0;
    const qint64 remaining = totalBytesInQueue - totalBytesTransferred;
    if (remaining < 1)
        return 0;
    return double(remaining) / speed;
}

void UploadProgressTracker::reset()
{
    fileProgress.clear();
    fileSizes.clear();
    totalBytesInQueue = 0;
    totalBytesTransferred = 0;
    uploadStartTime.reset();
}
