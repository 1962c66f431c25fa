/*
 * Builds the centred placeholder of an empty screen and paints its outline. The constructor gives
 * the parent a layout that centres this widget between two equal stretches, then stacks an image,
 * a bold title, a wrapped message and a column that addButton() later fills with buttons. The two
 * static painters draw on any widget: a faint dotted rounded border at rest, or an accent-tinted
 * fill under denser accent dots while a drag hovers. Both go through paintDots().
 */
#include "screens/EmptyStateContent.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kTextSpacing = 8;
constexpr int kSpaceBelowText = 16;
constexpr qreal kBorderWidth = 2;
constexpr qreal kDropTargetBorderWidth = 3;
constexpr int kCornerRadius = 16;

void paintDots(QPainter &painter, QWidget *widget, const QColor &color, qreal width, qreal gap)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // Dash lengths are in pen widths: dots of 0.5 plus the round caps, `gap` apart.
    pen.setDashPattern({0.5 / width, gap / width});
    painter.setPen(pen);
    // The stroke is centred on the path, so insetting by half the pen width keeps the whole line
    // inside rect(). At width 2 that is 1 px on each side.
    const QRectF inside = QRectF(widget->rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.drawRoundedRect(inside, kCornerRadius, kCornerRadius);
}
} // namespace

EmptyStateContent::EmptyStateContent(const QString &asset, const QString &title, const QString &message,
                                     QWidget *parent)
    : QWidget(parent)
    , m_buttons(new QVBoxLayout)
{
    // The layout is installed on the parent, not on this widget, so this widget is centred within
    // the parent's area.
    auto *outer = new QVBoxLayout(parent);
    outer->addStretch(1);
    outer->addWidget(this, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("emptyStateImage"));
    image->setPixmap(Artwork::assetPixmap(asset, QSize(kImageSize, kImageSize), devicePixelRatioF()));
    image->setFixedSize(kImageSize, kImageSize);
    column->addWidget(image, 0, Qt::AlignHCenter);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("emptyStateTitle"));
    QFont titleFont = titleLabel->font();
    // For example, an inherited 13 pt becomes 20.8 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    column->addSpacing(kTextSpacing);

    auto *messageLabel = new QLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("emptyStateMessage"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignCenter);
    // A fixed width gives the wrapped text a fixed height.
    messageLabel->setFixedWidth(kTextWidth);
    messageLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(messageLabel, 0, Qt::AlignHCenter);
    column->addSpacing(kSpaceBelowText);

    // m_buttons has no parent when it is created in the initializer; addLayout() below adopts it
    // into the column.
    m_buttons->setSpacing(kTextSpacing);
    column->addLayout(m_buttons);
}

QPushButton *EmptyStateContent::addButton(const QString &text, const QString &symbol)
{
    auto *button = new QPushButton(text, this);
    // With an empty symbol the button gets text only.
    if (!symbol.isEmpty())
        button->setIcon(Artwork::symbolIcon(symbol, palette().color(QPalette::ButtonText)));
    AdaptiveButtonStyle::apply(button, true);
    AdaptiveButtonStyle::makeLarge(button);
    m_buttons->addWidget(button, 0, Qt::AlignHCenter);
    return button;
}

void EmptyStateContent::paintDottedBorder(QWidget *widget, qreal opacity)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(opacity);
    // An 8 px gap at rest, against 5 px for the drop target, gives sparser dots.
    paintDots(painter, widget, color, kBorderWidth, 8.0);
}

void EmptyStateContent::paintDropTarget(QWidget *widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = widget->palette().color(QPalette::Highlight);
    QColor tint = accent;
    tint.setAlphaF(kDraggingTintOpacity);
    // The same half-width inset as paintDots() (1.5 px here), so the tinted fill ends on the
    // centre line of the dotted stroke.
    const QRectF inside = QRectF(widget->rect()).adjusted(kDropTargetBorderWidth / 2, kDropTargetBorderWidth / 2,
                                                          -kDropTargetBorderWidth / 2, -kDropTargetBorderWidth / 2);
    QPainterPath outline;
    outline.addRoundedRect(inside, kCornerRadius, kCornerRadius);
    painter.fillPath(outline, tint);
    // The dots are drawn after the fill so the tint does not cover them.
    paintDots(painter, widget, accent, kDropTargetBorderWidth, 5.0);
}
