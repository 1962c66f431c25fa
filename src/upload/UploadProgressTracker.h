#pragma once

#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <optional>

class Clock;

// The progress arithmetic of one run. Byte mode weighs each file's progress by
// its size; the weighted sum is kept up to date as progress arrives, so an
// update costs the same however many files the run has. Known-total mode counts
// finished files instead. Main thread.
//
// The transfers' reports come a few times a second and may still be on their
// way when their file has ended: a file counts at most its own size in sent
// bytes, an uploaded file counts all of it, and reports for a file that has
// ended change nothing.
class UploadProgressTracker
{
public:
    // A new batch's sizes and byte total replace the previous batch's.
    void setBatch(QHash<QUrl, qint64> sizes, qint64 totalBytesInQueue);
    // A batch begins: its files at no progress (`atZero`: each of them at 0,
    // made where it costs the GUI thread nothing), then setBatch().
    void startBatch(QHash<QUrl, double> atZero, QHash<QUrl, qint64> sizes, qint64 totalBytesInQueue);
    void setFileProgress(const QUrl &fileURL, double progress);
    // A file's transfer begins: its reports count from here, up to `size` bytes.
    void beginFile(const QUrl &fileURL, qint64 size);
    // The transfer's reports: bytes sent since the last report, the fraction done.
    void reportBytes(const QUrl &fileURL, qint64 bytes);
    void reportProgress(const QUrl &fileURL, double progress);
    // The file's transfer has ended; an uploaded one counts whole.
    void endFile(const QUrl &fileURL, bool uploaded);
    // What beginFile() then endFile(uploaded) make of a transfer whose start
    // nobody saw and whose reports never came: its bytes count whole.
    void countUploaded(const QUrl &fileURL, qint64 size);
    void setUploadStartTime(std::optional<QDateTime> start) { m_uploadStartTime = std::move(start); }
    void reset();

    const QHash<QUrl, double> &fileProgress() const { return m_fileProgress; }
    const QHash<QUrl, qint64> &fileSizes() const { return m_fileSizes; }
    qint64 totalBytesInQueue() const { return m_totalBytesInQueue; }
    qint64 totalBytesTransferred() const { return m_totalBytesTransferred; }
    const std::optional<QDateTime> &uploadStartTime() const { return m_uploadStartTime; }

    // 0..1 (not clamped): the size-weighted progress of the files with a size;
    // 0 while the byte total is below 1.
    double overallProgress() const;
    // Seconds since the start; 0 without one.
    double elapsedSeconds(const Clock &clock) const;
    // Bytes per second since the start; 0 without a start or elapsed time.
    double speed(const Clock &clock) const;
    // Seconds, from the average speed since the start.
    double timeRemaining(const Clock &clock) const;

    // Known-total mode: finished files of the expected total, and the speed and
    // time remaining estimated from them at an assumed size per file.
    static constexpr double kAssumedBytesPerFile = 5'000'000;
    static double fileCountProgress(qint64 completedFiles, qint64 expectedFiles);
    struct Rate
    {
        double bytesPerSecond = 0;
        double secondsRemaining = 0;
    };
    static Rate fileCountRate(qint64 completedFiles, qint64 expectedFiles, double elapsedSeconds);

private:
    struct FileBytes
    {
        qint64 size = 0;
        qint64 reported = 0;
        bool ended = false;
        qint64 counted() const { return qBound(qint64(0), reported, size); }
    };

    QHash<QUrl, FileBytes> m_fileBytes;
    QHash<QUrl, double> m_fileProgress;
    QHash<QUrl, qint64> m_fileSizes;
    qint64 m_totalBytesInQueue = 0;
    qint64 m_totalBytesTransferred = 0;
    std::optional<QDateTime> m_uploadStartTime;
    // Sum of progress × size over the files that have both.
    double m_weightedBytes = 0;
};
