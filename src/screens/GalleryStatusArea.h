#pragma once

#include "screens/GalleryTab.h"
#include "upload/UploadState.h"

// What the gallery screen shows under its tab content, decided from the state it
// observes. The three tests exclude one another: the live-folder bar needs the
// Stream tab with a folder, the upload bar needs no live-folder bar, and the
// Capture One panel needs the Upload tab and no upload bar.
struct GalleryStatusArea
{
    // Everything the choice depends on.
    struct Inputs
    {
        GalleryTab tab = GalleryTab::upload;
        bool hasLiveFolder = false;
        bool isUploading = false;
        bool isCaptureOneUploading = false;
        bool queueIsEmpty = true;
        UploadState uploadState = UploadState::idle;
        bool captureOneRunning = false;
        // The Capture One job is preparing, exporting, uploading or completing.
        bool captureOneJobActive = false;
        // The job is preparing or still waiting for Capture One's files.
        bool captureOneJobExporting = false;
        // The upload bar still shows how the last run ended (cancelled, files missing).
        bool uploadOutcomeShown = false;
    };

    // The bar shown while an upload is followed.
    enum class UploadBar { none, captureOneExporting, manual };

    bool isStreamingFolder = false;
    bool showsUploadStatus = false;
    bool showsCaptureOnePanel = false;
    UploadBar uploadBar = UploadBar::none;

    // The area is there while any of the three shows; it may still be empty
    // (a Capture One job uploading while the uploader is between runs).
    bool isVisible() const { return isStreamingFolder || showsUploadStatus || showsCaptureOnePanel; }

    static GalleryStatusArea choose(const Inputs &inputs);

    bool operator==(const GalleryStatusArea &) const = default;
};
