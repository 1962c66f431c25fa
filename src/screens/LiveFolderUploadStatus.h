#pragma once

#include "screens/UploadStatusBar.h"

class FolderMonitoringManager;
class QGraphicsOpacityEffect;
class QVariantAnimation;
class Uploader;

// The bar of a live folder: red, "Streaming Folder" over the folder's status,
// a dot that pulses while the folder waits for files, and "Stop Stream" (the
// percentage while a file is on its way).
class LiveFolderUploadStatus : public UploadStatusBar
{
    Q_OBJECT
    Q_PROPERTY(bool isPulsing READ isPulsing NOTIFY isPulsingChanged)
public:
    static constexpr qreal kPulseOpacity = 0.4;
    static constexpr std::chrono::milliseconds kPulseHalfPeriod{1000};

    // `uploader` is the one the manager hands its files to.
    LiveFolderUploadStatus(FolderMonitoringManager &folderManager, Uploader &uploader, QWidget *parent = nullptr);

    void refresh() override;
    bool isPulsing() const { return m_isPulsing; }

Q_SIGNALS:
    void isPulsingChanged(bool pulsing);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void setPulsing(bool pulsing);

    FolderMonitoringManager &m_folderManager;
    Uploader &m_uploader;
    bool m_isPulsing = false;
    QGraphicsOpacityEffect *m_iconOpacity;
    QVariantAnimation *m_pulse;
};
