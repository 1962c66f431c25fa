/*
 * Draws a capsule status bar for an upload and lays out its icon, title, subtitle, percentage and
 * button on top of it. Subclasses feed it from refresh() through setLook, setTexts, setFill and
 * setTrailing. showEvent calls refresh() once, and the timer then calls it every kRefreshInterval
 * while the bar is shown. setFill does not move the fill at once: it retargets a linear animation
 * whose values land in m_shownProgress, and paintEvent draws that value. The setters compare with
 * the state they hold before touching labels or repainting, so a refresh that finds nothing new
 * costs little.
 */
#include "screens/UploadStatusBar.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {
constexpr int kPadding = 12;
constexpr int kSpacing = 8;
constexpr int kIconSize = 32;
constexpr int kIconGlyphSize = 24;
constexpr int kButtonMinimumWidth = 60;
constexpr int kButtonTrailingPadding = 8;
constexpr qreal kSubtitlePointSize = 8.25; // 11 points at 96 dpi
constexpr qreal kPercentPointSize = 10.5;  // 14 points at 96 dpi

// The radius is half the height, so a rect at least as wide as it is tall gets round ends, and a
// square becomes a circle.
void fillCapsule(QPainter &painter, const QRectF &rect, const QColor &color)
{
    QPainterPath path;
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}
} // namespace

UploadStatusBar::UploadStatusBar(const QString &buttonText, QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new QLabel(this))
    , m_subtitle(new QLabel(this))
    , m_button(new QPushButton(buttonText, this))
    , m_percent(new QLabel(this))
    , m_refresh(new QTimer(this))
    , m_progressAnimation(new QVariantAnimation(this))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kSpacing);

    m_icon->setObjectName(QStringLiteral("statusIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    row->addWidget(m_icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_title->setObjectName(QStringLiteral("statusTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_subtitle->setObjectName(QStringLiteral("statusSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    QFont subtitleFont = m_subtitle->font();
    subtitleFont.setPointSizeF(kSubtitlePointSize);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts);
    // The stretch pushes the percentage and the button to the right end, whatever the text width.
    row->addStretch(1);

    m_percent->setObjectName(QStringLiteral("statusPercent"));
    QFont percentFont = m_percent->font();
    percentFont.setPointSizeF(kPercentPointSize);
    percentFont.setWeight(QFont::DemiBold);
    m_percent->setFont(percentFont);
    m_percent->setForegroundRole(QPalette::PlaceholderText);
    // Both trailing widgets start hidden; setTrailing shows at most one of them.
    m_percent->hide();
    row->addWidget(m_percent);

    m_button->setObjectName(QStringLiteral("statusButton"));
    AdaptiveButtonStyle::apply(m_button, true);
    AdaptiveButtonStyle::makeLarge(m_button);
    m_button->setMinimumWidth(kButtonMinimumWidth);
    m_button->hide();
    row->addWidget(m_button);
    row->addSpacing(kButtonTrailingPadding);

    m_refresh->setInterval(kRefreshInterval);
    // The timer is started only in showEvent, so refresh(), which is pure virtual here, is first
    // called after the subclass is fully built.
    connect(m_refresh, &QTimer::timeout, this, [this] { refresh(); });

    m_progressAnimation->setDuration(int(kProgressAnimation.count()));
    m_progressAnimation->setEasingCurve(QEasingCurve::Linear);
    connect(m_progressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownProgress = value.toReal();
        update();
        Q_EMIT shownProgressChanged();
    });
}

QString UploadStatusBar::title() const
{
    return m_title->text();
}

QString UploadStatusBar::subtitle() const
{
    return m_subtitle->text();
}

QColor UploadStatusBar::green()
{
    return QColor(52, 199, 89);
}

QColor UploadStatusBar::red()
{
    return QColor(255, 59, 48);
}

QColor UploadStatusBar::accent() const
{
    return palette().color(QPalette::Highlight);
}

void UploadStatusBar::setLook(const QString &icon, const QColor &iconColor, const QColor &trackColor)
{
    // The symbol pixmap is rendered again only when its name or colour changes, at the device
    // pixel ratio of that moment.
    if (icon != m_iconName || iconColor != m_iconColor) {
        m_iconName = icon;
        m_iconColor = iconColor;
        m_icon->setPixmap(
            Artwork::symbolPixmap(icon, QSize(kIconGlyphSize, kIconGlyphSize), iconColor, devicePixelRatioF()));
    }
    if (trackColor != m_trackColor) {
        m_trackColor = trackColor;
        update();
    }
}

void UploadStatusBar::setTexts(const QString &title, const QString &subtitle)
{
    // Unchanged texts are not set again: no relayout at each refresh.
    if (m_title->text() != title)
        m_title->setText(title);
    if (m_subtitle->text() != subtitle)
        m_subtitle->setText(subtitle);
}

void UploadStatusBar::setFill(std::optional<qreal> progress, const QColor &color)
{
    // The value is clamped before the comparison below, so 1.4 and 1.0 are the same target and
    // start no new animation.
    if (progress)
        progress = std::clamp(*progress, 0.0, 1.0);
    if (color != m_fillColor) {
        m_fillColor = color;
        update();
    }
    // When the target is unchanged, including both being empty, a running animation is left to
    // finish.
    if (progress == m_fillProgress)
        return;
    const bool wasShown = m_fillProgress.has_value();
    m_fillProgress = progress;
    // Hiding stops the animation where it is; m_shownProgress keeps that value, but paintEvent no
    // longer draws it.
    if (!progress) {
        m_progressAnimation->stop();
        update();
        return;
    }
    m_progressAnimation->stop();
    // A fill that was hidden appears at its target at once, because start equals end. A visible
    // fill slides from where it is drawn now, for example from 0.4 to 0.7, or from a mid-animation
    // 0.55 if the last target was not yet reached.
    m_progressAnimation->setStartValue(wasShown ? m_shownProgress : *progress);
    m_progressAnimation->setEndValue(*progress);
    m_progressAnimation->start();
}

void UploadStatusBar::setTrailing(UploadStatusText::Trailing trailing, const QString &percent)
{
    using UploadStatusText::Trailing;
    m_trailing = trailing;
    m_button->setVisible(trailing == Trailing::cancelButton || trailing == Trailing::stopButton);
    m_percent->setVisible(trailing == Trailing::percent);
    // The percentage text is kept current even while its label is hidden.
    if (m_percent->text() != percent)
        m_percent->setText(percent);
}

void UploadStatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    fillCapsule(painter, area, m_trackColor);
    if (m_fillProgress) {
        // The fill is never narrower than the bar's height, so a small progress shows a circle. On
        // a bar 400 wide and 60 high, 0.05 gives 20 and is drawn as 60; 0.5 gives 200.
        const qreal width = std::max(area.height(), area.width() * m_shownProgress);
        fillCapsule(painter, QRectF(area.topLeft(), QSizeF(width, area.height())), m_fillColor);
    }
}

void UploadStatusBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The bar refreshes right away so it does not show stale content until the first tick.
    refresh();
    m_refresh->start();
}

void UploadStatusBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_refresh->stop();
}
