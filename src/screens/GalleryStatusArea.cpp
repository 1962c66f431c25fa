/*
 * Decides the status area from one snapshot of inputs, in a fixed order. The live-folder bar comes
 * first, then the upload status, then the Capture One panel, and each later one is held back by
 * the earlier ones.
 */
#include "screens/GalleryStatusArea.h"

GalleryStatusArea GalleryStatusArea::choose(const Inputs &in)
{
    GalleryStatusArea area;
    area.isStreamingFolder = in.tab == GalleryTab::stream && in.hasLiveFolder;
    area.showsUploadStatus = !area.isStreamingFolder
        && ((in.isUploading && (in.isCaptureOneUploading || !in.queueIsEmpty))
            || in.uploadState == UploadState::completed || (in.captureOneJobActive && !in.isUploading)
            || in.uploadOutcomeShown);
    area.showsCaptureOnePanel = in.tab == GalleryTab::upload && in.captureOneRunning && !area.showsUploadStatus;

    if (area.showsUploadStatus) {
        // An exporting job wins over a manual run. If neither applies, for example an active job
        // while the uploader is idle, the upload status shows but uploadBar stays none.
        if (in.captureOneJobExporting)
            area.uploadBar = UploadBar::captureOneExporting;
        else if (in.isUploading || in.uploadState == UploadState::completed || in.uploadOutcomeShown)
            area.uploadBar = UploadBar::manual;
    }
    return area;
}
