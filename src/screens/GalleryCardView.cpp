#include "screens/GalleryCardView.h"

#include "screens/Artwork.h"
#include "screens/GalleryGridView.h"
#include "screens/RemoteImageLoader.h"
#include "services/GalleryListModel.h"
#include "services/api/EnvironmentManager.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kTextInset = 12;
constexpr int kPlaceholderSymbolSize = 40;
constexpr qreal kHoverBorderAlpha = 0.3;
constexpr int kBorderWidth = 2;
constexpr int kFocusRingWidth = 3;
// The gradient's middle and bottom darkness, with and without a teaser address.
constexpr qreal kTeaserGradient[] = {0.3, 0.6};
constexpr qreal kPlainGradient[] = {0.1, 0.2};

} // namespace

GalleryCardView::Shadow GalleryCardView::shadowFor(bool hovered, bool pressed)
{
    if (pressed)
        return {0.3, 32, 4};
    if (hovered)
        return {0.2, 16, 3};
    return {0.1, 8, 2};
}

GalleryCardView::GalleryCardView(const GalleryDetails &gallery, RemoteImageLoader &images,
                                 const EnvironmentManager &environment, std::function<void()> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_gallery(gallery)
    , m_images(images)
    , m_environment(environment)
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("GalleryCardView"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(titleText());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    loadTeaser();
}

void GalleryCardView::setGallery(const GalleryDetails &gallery)
{
    if (gallery == m_gallery)
        return;
    m_gallery = gallery;
    setAccessibleName(titleText());
    loadTeaser();
    update();
}

QString GalleryCardView::titleText() const
{
    return m_gallery.displayTitle();
}

QString GalleryCardView::countText() const
{
    return GalleryListModel::assetCountText(m_gallery.totalAssetsCount);
}

void GalleryCardView::loadTeaser()
{
    const std::optional<QUrl> address = m_gallery.teaserImageURL(m_environment.currentHosts().mediaUrl);
    if (address == m_teaserAddress)
        return;
    m_teaserAddress = address;
    m_teaser = QImage();
    if (!address)
        return;
    // Decoded for the widest card the grid makes, so a wider window needs no
    // second decode.
    const qreal scale = devicePixelRatioF();
    const QSize largest(GalleryGridView::kMaxColumnWidth, heightForWidth(GalleryGridView::kMaxColumnWidth));
    m_images.load(*address, largest * scale, this, [this](const QUrl &url, const QImage &image) {
        // Answers for an address this card has moved on from are dropped.
        if (!m_teaserAddress || url != *m_teaserAddress)
            return;
        m_teaser = image;
        update();
    });
}

void GalleryCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Room around the card for its shadow and for the press to shrink into.
    const Shadow shadow = shadowFor(m_isHovered, m_isPressed);
    QRectF card = QRectF(rect()).adjusted(4, 2, -4, -6);
    if (m_isPressed) {
        const QPointF centre = card.center();
        card.setSize(card.size() * kPressedScale);
        card.moveCenter(centre);
    }
    QPainterPath outline;
    outline.addRoundedRect(card, kCornerRadius, kCornerRadius);

    // A soft shadow: a few widening, fading outlines below the card.
    const int steps = 4;
    for (int i = steps; i >= 1; --i) {
        QPainterPath ring;
        const qreal spread = shadow.radius * i / qreal(steps) / 4.0;
        ring.addRoundedRect(card.translated(0, shadow.offsetY).adjusted(-spread, -spread, spread, spread),
                            kCornerRadius + spread, kCornerRadius + spread);
        painter.fillPath(ring, QColor::fromRgbF(0, 0, 0, shadow.opacity / steps));
    }

    painter.save();
    painter.setClipPath(outline);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    if (!m_teaser.isNull()) {
        const QSizeF scaled = QSizeF(m_teaser.size()).scaled(card.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(card.center().x() - scaled.width() / 2, card.center().y() - scaled.height() / 2,
                                 scaled.width(), scaled.height()),
                          m_teaser);
    } else {
        QLinearGradient wash(card.topLeft(), card.bottomRight());
        QColor from = secondary, to = secondary;
        from.setAlphaF(0.3);
        to.setAlphaF(0.5);
        wash.setColorAt(0, from);
        wash.setColorAt(1, to);
        painter.fillRect(card, wash);
        QColor symbolColor = palette().color(QPalette::WindowText);
        symbolColor.setAlphaF(0.3);
        const QSize symbolSize(kPlaceholderSymbolSize, kPlaceholderSymbolSize);
        const QRectF symbol(card.center() - QPointF(symbolSize.width() / 2.0, symbolSize.height() / 2.0), symbolSize);
        painter.drawPixmap(symbol.toRect(), Artwork::symbolPixmap(QStringLiteral("photo"), symbolSize, symbolColor,
                                                                  devicePixelRatioF()));
    }
    const qreal *stops = m_teaserAddress ? kTeaserGradient : kPlainGradient;
    QLinearGradient shade(card.topLeft(), card.bottomLeft());
    shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0));
    shade.setColorAt(0.5, QColor::fromRgbF(0, 0, 0, stops[0]));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, stops[1]));
    painter.fillRect(card, shade);

    // Title and count at the bottom-leading corner, white, one line each.
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    QFont countFont = font();
    const QFontMetricsF titleMetrics(titleFont), countMetrics(countFont);
    const qreal textWidth = card.width() - 2 * kTextInset;
    const QRectF countRect(card.left() + kTextInset, card.bottom() - kTextInset - countMetrics.height(), textWidth,
                           countMetrics.height());
    const QRectF titleRect(countRect.left(), countRect.top() - titleMetrics.height(), textWidth, titleMetrics.height());
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     titleMetrics.elidedText(titleText(), Qt::ElideRight, textWidth));
    painter.setFont(countFont);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.6));
    painter.drawText(countRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, countText());
    painter.restore();

    if (hasFocus()) {
        // The keyboard's place, in the desktop's selection colour, around the card.
        painter.setPen(QPen(palette().color(QPalette::Highlight), kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal outset = kFocusRingWidth / 2.0 + 1;
        painter.drawRoundedRect(card.adjusted(-outset + 2, -outset + 1, outset - 2, outset - 1), kCornerRadius + outset,
                                kCornerRadius + outset);
    } else if (m_isHovered) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, kHoverBorderAlpha), kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal inset = kBorderWidth / 2.0;
        painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset,
                                kCornerRadius - inset);
    }
}

void GalleryCardView::enterEvent(QEnterEvent *event)
{
    m_isHovered = true;
    update();
    Q_EMIT stateChanged();
    QWidget::enterEvent(event);
}

void GalleryCardView::leaveEvent(QEvent *event)
{
    m_isHovered = false;
    update();
    Q_EMIT stateChanged();
    QWidget::leaveEvent(event);
}

void GalleryCardView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_isPressed = true;
    update();
    Q_EMIT stateChanged();
}

void GalleryCardView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_isPressed)
        return QWidget::mouseReleaseEvent(event);
    m_isPressed = false;
    update();
    Q_EMIT stateChanged();
    // Chosen on release, wherever the pointer is by then.
    if (m_onSelect)
        m_onSelect();
}

void GalleryCardView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->isAutoRepeat())
            break;
        event->accept();
        if (m_onSelect)
            m_onSelect();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void GalleryCardView::focusInEvent(QFocusEvent *event)
{
    // A card reached with the keyboard comes into view.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(ancestor)) {
            scroll->ensureWidgetVisible(this, 0, GalleryCardView::kCornerRadius);
            break;
        }
    }
    update();
    QWidget::focusInEvent(event);
}

void GalleryCardView::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}
