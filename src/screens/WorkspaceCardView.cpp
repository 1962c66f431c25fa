/*
 * Shows one workspace as a clickable card. Labels hold the name, with a "Guest" badge when the
 * workspace is shared, over its domain. The card background, logo tile and chevron are painted in
 * paintEvent. The layout only reserves empty space for the tile and chevron, and logoRect() gives
 * the tile's place for painting. The tile shows the favicon once the image loader delivers it, and
 * the name's first letter until then or when there is none. Hover, tracked through enter and leave
 * events, and selection change only colours and the ring, each with a repaint.
 */
#include "screens/WorkspaceCardView.h"

#include "screens/Artwork.h"
#include "screens/Monogram.h"
#include "screens/RemoteImageLoader.h"
#include "screens/WorkspaceSelectionModel.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtMath>

namespace {

constexpr int kPadding = 16;
constexpr int kSpacing = 16;
constexpr qreal kHoverWash = 0.15;
constexpr qreal kIdleWash = 0.08;
constexpr qreal kTileWash = 0.2;
constexpr int kRingWidth = 2;
constexpr int kChevronSize = 16;
constexpr int kLetterPixelSize = 20;

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text, so names containing markup are shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// The small "Guest" capsule of a shared workspace.
QWidget *guestBadge(QWidget *parent)
{
    auto *badge = new QLabel(parent);
    badge->setObjectName(QStringLiteral("guestBadge"));
    badge->setTextFormat(Qt::PlainText);
    badge->setText(QStringLiteral("Guest"));
    QFont font = badge->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    badge->setFont(font);
    badge->setForegroundRole(QPalette::PlaceholderText);
    badge->setContentsMargins(4, 2, 4, 2);
    badge->setStyleSheet(QStringLiteral("QLabel#guestBadge { background: rgba(128,128,128,38); border-radius: 8px; }"));
    return badge;
}

} // namespace

WorkspaceCardView::WorkspaceCardView(const Tenant &tenant, bool isSelected, RemoteImageLoader &images,
                                     std::function<void()> onSelect, QWidget *parent)
    : QAbstractButton(parent)
    , m_tenant(tenant)
    , m_isSelected(isSelected)
    , m_letter(Monogram::firstLetter(tenant.name))
{
    setObjectName(QStringLiteral("WorkspaceCardView"));
    setAccessibleName(tenant.name);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    row->setSpacing(kSpacing);
    // Empty space where paintEvent draws the logo tile; it matches logoRect's left padding and
    // width.
    row->addSpacing(kLogoSize);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(4);
    QLabel *name = plainLabel(tenant.name, this);
    name->setObjectName(QStringLiteral("workspaceName"));
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.4);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    nameLine->addWidget(name);
    if (tenant.isShared)
        nameLine->addWidget(guestBadge(this));
    nameLine->addStretch(1);
    lines->addLayout(nameLine);
    QLabel *domain = plainLabel(WorkspaceSelectionModel::domainText(tenant), this);
    domain->setObjectName(QStringLiteral("workspaceDomain"));
    domain->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(domain);
    // The text column takes all spare width, which pushes the chevron's reserved space to the
    // right edge.
    row->addLayout(lines, 1);
    row->addSpacing(kChevronSize);

    // An empty onSelect is allowed; a click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [onSelect = std::move(onSelect)] {
        if (onSelect)
            onSelect();
    });

    if (tenant.faviconUrl) {
        // The parsed address is kept so the loader's callback can recognise its own image.
        m_logoAddress = QUrl(*tenant.faviconUrl, QUrl::StrictMode);
        // The request is sized in device pixels and rounded up, so the image is not upscaled on
        // high-density screens.
        const int side = qCeil(kLogoSize * devicePixelRatioF());
        images.load(m_logoAddress, QSize(side, side), this, [this](const QUrl &url, const QImage &image) {
            // Images for any other address are ignored.
            if (url != m_logoAddress)
                return;
            m_logo = image;
            update();
        });
    }
}

void WorkspaceCardView::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

QSize WorkspaceCardView::sizeHint() const
{
    const QSize content = layout() ? layout()->sizeHint() : QSize();
    // Tall enough for the logo tile plus padding above and below, even when the text lines are
    // shorter.
    return {content.width(), qMax(content.height(), kLogoSize + 2 * kPadding)};
}

QRect WorkspaceCardView::logoRect() const
{
    // Vertically centred; the integer division drops an odd pixel.
    return {kPadding, (height() - kLogoSize) / 2, kLogoSize, kLogoSize};
}

void WorkspaceCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = palette().color(QPalette::PlaceholderText);

    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    QColor wash = secondary;
    // The card background is the secondary text colour at low opacity, stronger under the pointer.
    wash.setAlphaF(m_isHovered ? kHoverWash : kIdleWash);
    painter.fillPath(card, wash);

    const QRectF logo = logoRect();
    QPainterPath tile;
    tile.addRoundedRect(logo, kLogoRadius, kLogoRadius);
    if (!m_logo.isNull()) {
        painter.save();
        painter.setClipPath(tile);
        // The image is scaled to cover the tile, centred, then clipped by the rounded tile path,
        // so a wide image loses its sides rather than leaving bars.
        const QSizeF scaled = QSizeF(m_logo.size()).scaled(logo.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(logo.center().x() - scaled.width() / 2, logo.center().y() - scaled.height() / 2,
                                 scaled.width(), scaled.height()),
                          m_logo);
        painter.restore();
    } else {
        // Without a loaded logo, a tinted tile with the name's first letter stands in.
        QColor tileWash = secondary;
        tileWash.setAlphaF(kTileWash);
        painter.fillPath(tile, tileWash);
        QFont font = this->font();
        font.setPixelSize(kLetterPixelSize);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(text);
        painter.drawText(logo, Qt::AlignCenter | Qt::TextSingleLine, m_letter);
    }
    if (m_isSelected) {
        // The selection ring traces the tile's outline with the highlight colour.
        painter.setPen(QPen(palette().color(QPalette::Highlight), kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tile);
    }

    // Right-aligned inside the padding and vertically centred.
    const QRect chevron(width() - kPadding - kChevronSize, (height() - kChevronSize) / 2, kChevronSize, kChevronSize);
    painter.drawPixmap(chevron, Artwork::symbolPixmap(QStringLiteral("chevron.right"), chevron.size(), secondary,
                                                      devicePixelRatioF()));
}

void WorkspaceCardView::setHovered(bool hovered)
{
    // Repeated enter or leave events change nothing and emit nothing.
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    update();
    Q_EMIT hoveredChanged(hovered);
}

void WorkspaceCardView::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void WorkspaceCardView::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}
