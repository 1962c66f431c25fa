#pragma once

#include "screens/UploadStatusBar.h"

class Uploader;

// The bar of the uploader's current run (files dropped or picked, and the
// uploads of a Capture One job): progress, "Uploading 3 of 12", the remaining
// size, time and speed, and "Cancel".
class ManualUploadStatus : public UploadStatusBar
{
    Q_OBJECT
public:
    explicit ManualUploadStatus(Uploader &uploader, QWidget *parent = nullptr);

    void refresh() override;
    // "Cancel": a Capture One run is cancelled through its job, any other run
    // through the uploader. Either way the run is over when this returns.
    void cancelUpload();

private:
    Uploader &m_uploader;
    QueuedFileSizes m_sizes;
};
