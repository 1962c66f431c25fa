#include "screens/CaptureOneExportingStatus.h"

#include "captureone/CaptureOneUploadManager.h"
#include "screens/AdaptiveButtonStyle.h"
#include "screens/CaptureOnePanelState.h"

#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kButtonMinimumWidth = 60;
constexpr qreal kSubtitlePointSize = 8.25; // 11 points at 96 dpi
} // namespace

CaptureOneExportingStatus::CaptureOneExportingStatus(CaptureOneUploadManager &uploadManager, QWidget *parent)
    : CaptureOneRow(kLogoCornerRadius, parent)
    , m_uploadManager(uploadManager)
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("CaptureOneExportingStatus"));
    titleLabel()->setText(QStringLiteral("Capture One"));
    QFont subtitleFont = statusLabel()->font();
    subtitleFont.setPointSizeF(kSubtitlePointSize);
    statusLabel()->setFont(subtitleFont);
    m_cancel->setObjectName(QStringLiteral("cancelExportButton"));
    AdaptiveButtonStyle::apply(m_cancel, true);
    AdaptiveButtonStyle::makeLarge(m_cancel);
    m_cancel->setMinimumWidth(kButtonMinimumWidth);
    addTrailing(m_cancel);
    connect(m_cancel, &QPushButton::clicked, &uploadManager, &CaptureOneUploadManager::cancel);
    connect(&uploadManager, &CaptureOneUploadManager::stateChanged, this, &CaptureOneExportingStatus::refresh);
    refresh();
}

QString CaptureOneExportingStatus::subtitle() const
{
    return statusLabel()->text();
}

void CaptureOneExportingStatus::refresh()
{
    statusLabel()->setText(CaptureOnePanelState::exportingSubtitle(m_uploadManager.state().kind()
                                                                   == ExportJobState::Kind::preparing));
}
