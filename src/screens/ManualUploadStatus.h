#pragma once

#include "screens/UploadStatusBar.h"
#include "screens/UploadStatusText.h"

#include <QTimer>
#include <chrono>
#include <optional>

class Uploader;

// The bar of the uploader's current run (files dropped or picked, and the
// uploads of a Capture One job): progress, "Uploading 3 of 12", the remaining
// size, time and speed, and "Cancel". The total is every file the run was
// given, those queued while it ran too, each file once however often it was
// queued; it reads "Completed" only when all of them arrived. A run that was
// cancelled or ended with files not uploaded keeps its outcome on the bar for a
// few seconds after the uploader is idle again, its count following the files
// that were still under way at the cancel as they end.
class ManualUploadStatus : public UploadStatusBar
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kOutcomeDuration{5000};

    explicit ManualUploadStatus(Uploader &uploader, QWidget *parent = nullptr);

    void refresh() override;
    // "Cancel": a Capture One run is cancelled through its job, any other run
    // through the uploader. Either way the run is over when this returns.
    void cancelUpload();

    UploadStatusText::RunCount runCount() const { return m_count; }
    // The last run's outcome is still on show after it ended.
    bool isShowingOutcome() const { return m_heldOutcome.has_value(); }

Q_SIGNALS:
    void showingOutcomeChanged();

private:
    void followState();
    void holdOutcome(UploadStatusText::RunOutcome outcome);
    void releaseOutcome();

    Uploader &m_uploader;
    UploadStatusText::RunCount m_count;
    UploadState m_lastState = UploadState::idle;
    std::optional<UploadStatusText::RunOutcome> m_heldOutcome;
    QTimer *m_outcomeTimer;
};
