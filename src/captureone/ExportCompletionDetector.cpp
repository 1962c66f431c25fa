/*
 * Turns a Snapshot into a Verdict, comparing the Timings thresholds converted to seconds, and
 * paces progress lines from the last time one was due.
 */
#include "captureone/ExportCompletionDetector.h"

namespace {

double seconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

ExportCompletionDetector::Verdict ExportCompletionDetector::evaluate(const Snapshot &s) const
{
    // Partial arrival: with the default timings, the stall limit is 15 s while the uploader waits
    // on an empty queue and 30 s otherwise; 3 of 5 images, 20 s of silence and an empty queue give
    // stalledCancelledInCaptureOne.
    if (s.detected >= 1 && s.detected < s.expected) {
        // The uploader keeps its run open for the files still expected; an empty
        // queue then means it only waits for Capture One.
        if (s.uploaderUploading && s.uploadQueueEmpty) {
            if (s.secondsSinceLastFile > seconds(m_timings.stallWhileUploaderWaits))
                return Verdict::stalledCancelledInCaptureOne;
        } else if (s.secondsSinceLastFile > seconds(m_timings.stallOtherwise)) {
            return Verdict::stalledIncomplete;
        }
        return Verdict::keepWaiting;
    }
    // Reached only with at least one expected image; allDetected versus complete depends solely on
    // whether the uploader still runs.
    if (s.expected >= 1 && s.detected >= s.expected)
        return s.uploaderUploading ? Verdict::allDetected : Verdict::complete;
    if (s.detected == 0 && s.secondsSinceLastFile > seconds(m_timings.noFilesLimit))
        return Verdict::noFilesArrived;
    return Verdict::keepWaiting;
}

bool ExportCompletionDetector::progressLineDue(double nowSeconds)
{
    // The comparison is strict, so a line exactly one interval after the last is due.
    if (nowSeconds - m_lastProgressLine < seconds(m_timings.progressLogInterval))
        return false;
    m_lastProgressLine = nowSeconds;
    return true;
}
