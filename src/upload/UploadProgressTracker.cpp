#include "upload/UploadProgressTracker.h"

#include "platform/Clock.h"

void UploadProgressTracker::setBatch(QHash<QUrl, qint64> sizes, qint64 totalBytesInQueue)
{
    m_fileSizes = std::move(sizes);
    m_totalBytesInQueue = totalBytesInQueue;
    // Once per batch, which also clears any rounding the updates gathered.
    m_weightedBytes = 0;
    for (auto it = m_fileSizes.cbegin(); it != m_fileSizes.cend(); ++it) {
        const auto progress = m_fileProgress.constFind(it.key());
        if (progress != m_fileProgress.cend())
            m_weightedBytes += *progress * double(it.value());
    }
}

void UploadProgressTracker::startBatch(QHash<QUrl, double> atZero, QHash<QUrl, qint64> sizes, qint64 totalBytesInQueue)
{
    if (m_fileProgress.isEmpty()) {
        // The first batch, often the only one: all of it at zero, and so is
        // the weighted sum, without a look-up per file.
        m_fileProgress = std::move(atZero);
        m_fileSizes = std::move(sizes);
        m_totalBytesInQueue = totalBytesInQueue;
        m_weightedBytes = 0;
        return;
    }
    for (auto it = atZero.cbegin(); it != atZero.cend(); ++it)
        setFileProgress(it.key(), 0.0);
    setBatch(std::move(sizes), totalBytesInQueue);
}

void UploadProgressTracker::setFileProgress(const QUrl &fileURL, double progress)
{
    double &stored = m_fileProgress[fileURL];
    const auto size = m_fileSizes.constFind(fileURL);
    if (size != m_fileSizes.cend())
        m_weightedBytes += (progress - stored) * double(*size);
    stored = progress;
}

void UploadProgressTracker::beginFile(const QUrl &fileURL, qint64 size)
{
    FileBytes &file = m_fileBytes[fileURL];
    // A file queued again later in the run starts over; what it sent before stays counted.
    file = FileBytes{qMax(qint64(0), size), 0, false};
}

void UploadProgressTracker::reportBytes(const QUrl &fileURL, qint64 bytes)
{
    const auto file = m_fileBytes.find(fileURL);
    if (file == m_fileBytes.end() || file->ended)
        return;
    const qint64 before = file->counted();
    file->reported += bytes;
    m_totalBytesTransferred += file->counted() - before;
}

void UploadProgressTracker::reportProgress(const QUrl &fileURL, double progress)
{
    const auto file = m_fileBytes.constFind(fileURL);
    if (file == m_fileBytes.cend() || file->ended)
        return;
    setFileProgress(fileURL, progress);
}

void UploadProgressTracker::endFile(const QUrl &fileURL, bool uploaded)
{
    const auto file = m_fileBytes.find(fileURL);
    if (file == m_fileBytes.end() || file->ended)
        return;
    if (uploaded) {
        m_totalBytesTransferred += file->size - file->counted();
        file->reported = file->size;
    }
    file->ended = true;
}

void UploadProgressTracker::countUploaded(const QUrl &, qint64 size)
{
    // No report of the file can come, so it needs no entry of its own; an
    // entry an earlier queueing of it left has ended and stays as it is.
    m_totalBytesTransferred += qMax(qint64(0), size);
}

void UploadProgressTracker::reset()
{
    *this = UploadProgressTracker();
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
