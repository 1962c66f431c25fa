#pragma once

#include <QDateTime>
#include <QtGlobal>
#include <optional>

class Clock;

// The progress arithmetic of one run. Byte mode weighs each file's progress by
// its size; the weighted sum is kept up to date as progress arrives, so an
// update costs the same however many files the run has. Known-total mode counts
// finished files instead. Main thread.
//
// Each file's share lives in the run's record of the file (File), which the
// caller hands in: the tracker keeps only the sums, and no table of its own.
//
// The transfers' reports come a few times a second and may still be on their
// way when their file has ended: a file counts at most its own size in sent
// bytes, an uploaded file counts all of it, and reports for a file that has
// ended change nothing.
class UploadProgressTracker
{
public:
    struct File
    {
        double progress = 0;
        // Its size as measured when its latest batch began, and that batch
        // (0: measured in none, so its progress weighs nothing).
        qint64 batchSize = 0;
        quint64 batch = 0;
        // The transfer under way or last ended: its size, what its reports said.
        qint64 size = 0;
        qint64 reported = 0;
        bool begun = false;
        bool ended = false;
        qint64 counted() const { return qBound(qint64(0), reported, size); }
    };

    // A batch begins with this byte total; its files then join it, each at no progress.
    void startBatch(qint64 totalBytesInQueue);
    // A file of the batch just started, with its measured size (none: it
    // could not be measured, and weighs nothing).
    void joinBatch(File &file, std::optional<qint64> size);
    void setFileProgress(File &file, double progress);
    // A file's transfer begins: its reports count from here, up to `size` bytes.
    void beginFile(File &file, qint64 size);
    // The transfer's reports: bytes sent since the last report, the fraction done.
    void reportBytes(File &file, qint64 bytes);
    void reportProgress(File &file, double progress);
    // The file's transfer has ended; an uploaded one counts whole.
    void endFile(File &file, bool uploaded);
    // What beginFile() then endFile(uploaded) make of a transfer whose start
    // nobody saw and whose reports never came: its bytes count whole.
    void countUploaded(qint64 size);
    void setUploadStartTime(std::optional<QDateTime> start) { m_uploadStartTime = std::move(start); }
    void reset();

    qint64 totalBytesInQueue() const { return m_totalBytesInQueue; }
    qint64 totalBytesTransferred() const { return m_totalBytesTransferred; }
    const std::optional<QDateTime> &uploadStartTime() const { return m_uploadStartTime; }

    // 0..1 (not clamped): the size-weighted progress of the batch's files with a
    // size; 0 while the byte total is below 1.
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
    bool weighs(const File &file) const { return m_batch != 0 && file.batch == m_batch; }

    quint64 m_batch = 0;
    qint64 m_totalBytesInQueue = 0;
    qint64 m_totalBytesTransferred = 0;
    std::optional<QDateTime> m_uploadStartTime;
    // Sum of progress × size over the batch's files that have a size.
    double m_weightedBytes = 0;
};
