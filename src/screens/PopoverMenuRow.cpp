#include "screens/PopoverMenuRow.h"

#include "screens/Artwork.h"

#include <QEnterEvent>
#include <QPainter>

PopoverMenuRow::PopoverMenuRow(const QString &icon, const QString &title, bool isDestructive,
                               std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
    , m_isDestructive(isDestructive)
{
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QColor PopoverMenuRow::destructiveColor()
{
    return QColor(0xe0, 0x2f, 0x2f);
}

QSize PopoverMenuRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = qMax(kSymbolSize, metrics.height()) + 2 * kVerticalPadding;
    const int width = 2 * kHorizontalPadding + kSymbolSize + kSpacing + metrics.horizontalAdvance(text());
    return {width, height};
}

QRect PopoverMenuRow::symbolRect() const
{
    return {kHorizontalPadding, (height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize};
}

QRect PopoverMenuRow::titleRect() const
{
    const int left = kHorizontalPadding + kSymbolSize + kSpacing;
    return {left, 0, qMax(0, width() - left - kHorizontalPadding), height()};
}

void PopoverMenuRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_isHovered) {
        QColor wash = palette().color(QPalette::Highlight);
        wash.setAlphaF(kHoverAlpha);
        painter.fillRect(rect(), wash);
    }
    const QColor ink = m_isDestructive ? destructiveColor() : palette().color(QPalette::WindowText);
    // An empty name draws nothing and keeps its place.
    const QPixmap symbol = Artwork::symbolPixmap(m_icon, QSize(kSymbolSize, kSymbolSize), ink, devicePixelRatioF());
    if (!symbol.isNull())
        painter.drawPixmap(symbolRect(), symbol);
    painter.setPen(ink);
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, titleRect().width()));
}

void PopoverMenuRow::setHovered(bool hovered)
{
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    update();
    Q_EMIT hoveredChanged(hovered);
}

void PopoverMenuRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void PopoverMenuRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}
