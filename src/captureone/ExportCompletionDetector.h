#pragma once

#include <chrono>

// The rules that decide, pass by pass, how an export job ends once Capture One
// has accepted the export command. Capture One gives no word when it has
// written its last file, and the user may stop the export inside Capture One at
// any time; the job only sees files arrive and the uploader work. Pure: the
// caller hands in what it sees and the time, and acts on the verdict.
class ExportCompletionDetector
{
public:
    struct Timings
    {
        // No new file for longer than this while the uploader waits with an
        // empty queue: the export was stopped in Capture One.
        std::chrono::milliseconds stallWhileUploaderWaits{15'000};
        // No new file for longer than this otherwise (the uploader still busy,
        // or not running at all): the export is stuck.
        std::chrono::milliseconds stallOtherwise{30'000};
        // Not a single image this long after the start: the export goes
        // somewhere else (the recipe's location is wrong). Long enough for the
        // first image of a large selection to be rendered.
        std::chrono::milliseconds noFilesLimit{60'000};
        // Between two progress lines.
        std::chrono::milliseconds progressLogInterval{10'000};
    };

    // What the job sees at one moment.
    struct Snapshot
    {
        int detected = 0;       // exported images taken
        int expected = 0;       // images the job waits for
        bool uploaderUploading = false;
        bool uploadQueueEmpty = true;
        double secondsSinceLastFile = 0; // since the last image or temporary file, or the start
    };

    enum class Verdict {
        keepWaiting,
        // Every expected image is here; the uploads are still running.
        allDetected,
        // Every expected image is here and the uploader has stopped.
        complete,
        stalledCancelledInCaptureOne,
        stalledIncomplete,
        noFilesArrived,
    };

    ExportCompletionDetector() = default;
    explicit ExportCompletionDetector(Timings timings)
        : m_timings(timings)
    {
    }

    const Timings &timings() const { return m_timings; }

    Verdict evaluate(const Snapshot &snapshot) const;

    // Whether a progress line is due at `nowSeconds`; when it is, the next one
    // is due an interval later. The first is due an interval after restart().
    bool progressLineDue(double nowSeconds);
    void restart(double nowSeconds) { m_lastProgressLine = nowSeconds; }

private:
    Timings m_timings;
    double m_lastProgressLine = 0;
};
