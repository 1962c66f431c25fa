#include "upload/UploadProgressTracker.h"

#include "platform/Clock.h"

void UploadProgressTracker::startBatch(qint64 totalBytesInQueue)
{
    // Every file of the batch joins it at zero, so the sum starts at zero too,
    // which also clears any rounding the updates gathered.
    ++m_batch;
    m_totalBytesInQueue = totalBytesInQueue;
    m_weightedBytes = 0;
}

void UploadProgressTracker::joinBatch(File &file, std::optional<qint64> size)
{
    file.progress = 0;
    file.batch = size ? m_batch : 0;
    file.batchSize = size.value_or(0);
}

void UploadProgressTracker::setFileProgress(File &file, double progress)
{
    if (weighs(file))
        m_weightedBytes += (progress - file.progress) * double(file.batchSize);
    file.progress = progress;
}

void UploadProgressTracker::beginFile(File &file, qint64 size)
{
    // A file queued again later in the run starts over; what it sent before stays counted.
    file.size = qMax(qint64(0), size);
    file.reported = 0;
    file.begun = true;
    file.ended = false;
}

void UploadProgressTracker::reportBytes(File &file, qint64 bytes)
{
    if (!file.begun || file.ended)
        return;
    const qint64 before = file.counted();
    file.reported += bytes;
    m_totalBytesTransferred += file.counted() - before;
}

void UploadProgressTracker::reportProgress(File &file, double progress)
{
    if (!file.begun || file.ended)
        return;
    setFileProgress(file, progress);
}

void UploadProgressTracker::endFile(File &file, bool uploaded)
{
    if (!file.begun || file.ended)
        return;
    if (uploaded) {
        m_totalBytesTransferred += file.size - file.counted();
        file.reported = file.size;
    }
    file.ended = true;
}

void UploadProgressTracker::countUploaded(qint64 size)
{
    // No report of the file can come, so its record needs no transfer of its
    // own; one an earlier queueing of it left has ended and stays as it is.
    m_totalBytesTransferred += qMax(qint64(0), size);
}

void UploadProgressTracker::reset()
{
    // Batches go on counting: a record left from before weighs nothing.
    const quint64 batch = m_batch;
    *this = UploadProgressTracker();
    m_batch = batch;
}

double UploadProgressTracker::overallProgress() const
{
    if (m_totalBytesInQueue < 1)
        return 0;
    return m_weightedBytes / double(m_totalBytesInQueue);
}

double UploadProgressTracker::elapsedSeconds(const Clock &clock) const
{
    if (!m_uploadStartTime)
        return 0;
    return double(m_uploadStartTime->msecsTo(clock.now())) / 1000.0;
}

double UploadProgressTracker::speed(const Clock &clock) const
{
    const double elapsed = elapsedSeconds(clock);
    return m_uploadStartTime && elapsed > 0 ? double(m_totalBytesTransferred) / elapsed : 0.0;
}

double UploadProgressTracker::timeRemaining(const Clock &clock) const
{
    const double bytesPerSecond = speed(clock);
    if (bytesPerSecond <= 0)
        return 0;
    const qint64 remaining = m_totalBytesInQueue - m_totalBytesTransferred;
    if (remaining < 1)
        return 0;
    return double(remaining) / bytesPerSecond;
}

double UploadProgressTracker::fileCountProgress(qint64 completedFiles, qint64 expectedFiles)
{
    return expectedFiles > 0 ? double(completedFiles) / double(expectedFiles) : 0.0;
}

UploadProgressTracker::Rate UploadProgressTracker::fileCountRate(qint64 completedFiles, qint64 expectedFiles,
                                                                 double elapsedSeconds)
{
    if (elapsedSeconds <= 0)
        return {};
    const double filesPerSecond = double(completedFiles) / elapsedSeconds;
    const qint64 remaining = expectedFiles - completedFiles;
    return {filesPerSecond * kAssumedBytesPerFile,
            remaining > 0 && filesPerSecond > 0 ? double(remaining) / filesPerSecond : 0.0};
}
