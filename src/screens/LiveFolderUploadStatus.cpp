#include "screens/LiveFolderUploadStatus.h"

#include "upload/FolderMonitoringManager.h"
#include "upload/Uploader.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QVariantAnimation>

namespace {
constexpr qreal kTrackAlpha = 0.1;
constexpr qreal kFillAlpha = 0.4;

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}
} // namespace

LiveFolderUploadStatus::LiveFolderUploadStatus(FolderMonitoringManager &folderManager, Uploader &uploader,
                                               QWidget *parent)
    : UploadStatusBar(QStringLiteral("Stop Stream"), parent)
    , m_folderManager(folderManager)
    , m_uploader(uploader)
    , m_iconOpacity(new QGraphicsOpacityEffect(this))
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("LiveFolderUploadStatus"));
    iconLabel()->setGraphicsEffect(m_iconOpacity);
    // Full, faded, full again: one second each way, for as long as it waits.
    m_pulse->setDuration(int(2 * kPulseHalfPeriod.count()));
    m_pulse->setStartValue(1.0);
    m_pulse->setKeyValueAt(0.5, kPulseOpacity);
    m_pulse->setEndValue(1.0);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_iconOpacity->setOpacity(value.toReal()); });

    connect(button(), &QPushButton::clicked, &folderManager, &FolderMonitoringManager::stopWatching);
    connect(&folderManager, &FolderMonitoringManager::uploadStateChanged, this, &LiveFolderUploadStatus::refresh);
    connect(&folderManager, &FolderMonitoringManager::statusDescriptionChanged, this,
            &LiveFolderUploadStatus::refresh);
    refresh();
}

void LiveFolderUploadStatus::refresh()
{
    using namespace UploadStatusText;
    const UploadState state = m_folderManager.uploadState();
    const double progress = m_uploader.uploadProgress();
    setLook(liveIcon(state), red(), withAlpha(red(), kTrackAlpha));
    setTexts(QStringLiteral("Streaming Folder"), m_folderManager.statusDescription());
    setFill(state == UploadState::uploading ? std::optional<qreal>(progress) : std::nullopt,
            withAlpha(red(), kFillAlpha));
    setTrailing(liveTrailing(state, progress), percent(progress));
    setPulsing(state == UploadState::idle);
}

void LiveFolderUploadStatus::setPulsing(bool pulsing)
{
    if (pulsing == m_isPulsing)
        return;
    m_isPulsing = pulsing;
    if (pulsing) {
        m_pulse->start();
    } else {
        m_pulse->stop();
        m_iconOpacity->setOpacity(1.0);
    }
    Q_EMIT isPulsingChanged(pulsing);
}

void LiveFolderUploadStatus::hideEvent(QHideEvent *event)
{
    UploadStatusBar::hideEvent(event);
    // No animation behind a hidden bar; showing it again refreshes it.
    setPulsing(false);
}
