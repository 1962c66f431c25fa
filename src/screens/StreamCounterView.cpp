/*
 * Paints the live folder's counter and lays out a folder button under it. setCount keeps the old
 * value and restarts a short animation that moves m_fade from 0 to 1, so paintEvent draws the old
 * number fading out and the new one fading in. paintEvent works out the bracket gap from the
 * current text's width, fits the four corner cells into the inset frame, and draws one bracket
 * path per cell in that cell's own coordinates. The number's height depends on whether the button
 * shows, which setFolderName decides.
 */
#include "screens/StreamCounterView.h"

#include "screens/AdaptiveButtonStyle.h"
#include "screens/Artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {
constexpr qreal kBracketAlpha = 0.35;
constexpr int kColumnSpacing = 16;

QFont counterFont(const QFont &base)
{
    QFont font = base;
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(StreamCounterView::kCounterPixelSize);
    font.setBold(true);
    return font;
}
} // namespace

StreamCounterView::StreamCounterView(QWidget *parent)
    : QWidget(parent)
    , m_folderButton(new QPushButton(this))
    , m_countAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("StreamCounterView"));
    // 2 × (36 + 24) + 48 + 2 × 8 = 184 px: two bracket rows, the middle band and the frame insets.
    setMinimumHeight(int(2 * (kCornerRadius + kTopBottomInset) + kMinimumMiddle + 2 * kFrameInset));

    // The counter is painted; the button sits under it.
    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    // Keeps the painted number's height plus spacing (96 + 16 = 112 px) empty above the button, so
    // the centred button sits below the text and not over it.
    column->addSpacing(kCounterPixelSize + kColumnSpacing);
    m_folderButton->setObjectName(QStringLiteral("folderButton"));
    m_folderButton->setIcon(Artwork::symbolIcon(QStringLiteral("arrow.up.folder.fill"),
                                                palette().color(QPalette::ButtonText)));
    AdaptiveButtonStyle::apply(m_folderButton, true);
    AdaptiveButtonStyle::makeLarge(m_folderButton);
    // Stays hidden until setFolderName gets a non-null name.
    m_folderButton->hide();
    column->addWidget(m_folderButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(m_folderButton, &QPushButton::clicked, this, &StreamCounterView::folderSelectRequested);

    m_countAnimation->setDuration(int(kCountAnimation.count()));
    m_countAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_countAnimation->setStartValue(0.0);
    m_countAnimation->setEndValue(1.0);
    connect(m_countAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_fade = value.toReal();
        update();
    });
}

void StreamCounterView::setCount(int count)
{
    // An unchanged count would otherwise restart the fade and blink the same number.
    if (count == m_count)
        return;
    // A change that comes in mid-fade takes the last target as the old number, so a half-faded
    // earlier value disappears at once.
    m_previousCount = m_count;
    m_count = count;
    m_fade = 0;
    m_countAnimation->stop();
    m_countAnimation->start();
    update();
}

void StreamCounterView::setFolderName(const QString &name)
{
    m_folderButton->setText(name);
    // Tests null, not empty: an empty but non-null name still shows the button, with no text.
    m_folderButton->setVisible(!name.isNull());
}

QString StreamCounterView::counterText(int count)
{
    // Negative values keep four characters: a minus sign and three zero-padded digits (-7 gives
    // "-007"). The value is negated as qint64 so that INT_MIN does not overflow.
    if (count < 0)
        return QLatin1Char('-') + QStringLiteral("%1").arg(-qint64(count), 3, 10, QLatin1Char('0'));
    // The width is a minimum only: 7 gives "0007" and 12345 stays "12345".
    return QStringLiteral("%1").arg(count, 4, 10, QLatin1Char('0'));
}

qreal StreamCounterView::gapWidth(const QString &counterText)
{
    // Based on character count, not measured glyphs: "0007" gives 4 × 57.6 + 48 = 278.4.
    return counterText.size() * kDigitAdvance + kGapPadding;
}

QPainterPath StreamCounterView::bracketPath(Corner corner, const QSizeF &cell, qreal r)
{
    const qreal w = cell.width();
    const qreal h = cell.height();
    QPainterPath path;
    // Angles as Qt counts them: counter-clockwise with y pointing up.
    switch (corner) {
    // Each case starts at the free end of one arm, runs to the arc, turns through the arc and ends
    // at the free end of the other arm. Here it runs from (w,0) left to (r,0), arcs from 90° to
    // 180° and ends at (0,r), then runs down to (0,h).
    case Corner::topLeading:
        path.moveTo(w, 0);
        path.lineTo(r, 0);
        path.arcTo(QRectF(0, 0, 2 * r, 2 * r), 90, 90);
        path.lineTo(0, h);
        break;
    case Corner::topTrailing:
        path.moveTo(0, 0);
        path.lineTo(w - r, 0);
        path.arcTo(QRectF(w - 2 * r, 0, 2 * r, 2 * r), 90, -90);
        path.lineTo(w, h);
        break;
    case Corner::bottomLeading:
        path.moveTo(0, 0);
        path.lineTo(0, h - r);
        path.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 180, 90);
        path.lineTo(w, h);
        break;
    case Corner::bottomTrailing:
        path.moveTo(w, 0);
        path.lineTo(w, h - r);
        path.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
        path.lineTo(0, h);
        break;
    }
    return path;
}

void StreamCounterView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QString text = counterText(m_count);
    const QRectF frame = QRectF(rect()).adjusted(kFrameInset, kFrameInset, -kFrameInset, -kFrameInset);
    const qreal rowHeight = kCornerRadius + kTopBottomInset;
    // Limited to the frame width so that cellWidth never goes negative on a narrow widget.
    const qreal gap = std::min(gapWidth(text), frame.width());
    // Example: 600 px wide gives a 584 px frame; (584 − 278.4) / 2 = 152.8 px per cell.
    const qreal cellWidth = (frame.width() - gap) / 2;

    QColor bracketColor = palette().color(QPalette::PlaceholderText);
    bracketColor.setAlphaF(kBracketAlpha);
    QPen pen(bracketColor, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QSizeF cell(cellWidth, rowHeight);
    // The radius shrinks when a cell is narrower or shorter than 36 px, so the arc stays inside
    // its cell.
    const qreal radius = std::min({kCornerRadius, cellWidth, rowHeight});
    const auto draw = [&](Corner corner, qreal x, qreal y) {
        // The path is built at the cell's origin, so each draw is translated into place and then
        // restored for the next corner.
        painter.save();
        painter.translate(x, y);
        painter.drawPath(bracketPath(corner, cell, radius));
        painter.restore();
    };
    const qreal bottomRow = frame.bottom() - rowHeight;
    draw(Corner::topLeading, frame.left(), frame.top());
    draw(Corner::topTrailing, frame.right() - cellWidth, frame.top());
    draw(Corner::bottomLeading, frame.left(), bottomRow);
    draw(Corner::bottomTrailing, frame.right() - cellWidth, bottomRow);

    // The number, centred above the folder button (or alone in the middle).
    painter.setFont(counterFont(font()));
    const qreal buttonSpace = m_folderButton->isVisible() ? m_folderButton->sizeHint().height() + kColumnSpacing : 0;
    // Centres the number in the height that the button leaves free. The extra 0.1 × size offset
    // centres the 1.2 × size text rectangle on a 1.0 × size block. Example: 300 px high with no
    // button gives (300 − 96) / 2 − 9.6 = 92.4.
    const qreal textTop = (height() - buttonSpace - kCounterPixelSize) / 2 - kCounterPixelSize * 0.1;
    const QRectF textRect(0, textTop, width(), kCounterPixelSize * 1.2);
    QColor color = palette().color(QPalette::WindowText);
    // While fading, both numbers are drawn in the same rectangle at alphas that sum to one; once
    // m_fade reaches 1, only the current number is drawn.
    if (m_fade < 1) {
        QColor old = color;
        old.setAlphaF(1 - m_fade);
        painter.setPen(old);
        painter.drawText(textRect, Qt::AlignCenter, counterText(m_previousCount));
        color.setAlphaF(m_fade);
    }
    painter.setPen(color);
    painter.drawText(textRect, Qt::AlignCenter, text);
}
