/*
 * Builds a fixed-height horizontal row: a 32-point logo picture on the left, a column with a bold
 * title above a status line, and any controls appended at the right end. The constructor lays
 * everything out once. setStatusLead and addTrailing let an owner add widgets afterwards, and the
 * labels are reached through the header's accessors. The static logo function renders the logo
 * picture. The constructor calls it once, with the palette's Mid colour and the widget's pixel
 * ratio at that moment.
 */
#include "screens/CaptureOneRow.h"

#include "screens/Artwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// With 12 on each side of the 60-point row, 36 points of height remain for the 32-point logo and
// the text column.
constexpr int kPadding = 12;
constexpr int kSpacing = 8;
constexpr int kStatusSpacing = 4;
constexpr qreal kStatusPointSize = 9.75; // the subheadline size, 13 points at 96 dpi
} // namespace

CaptureOneRow::CaptureOneRow(int logoCornerRadius, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_status(new QLabel(this))
    , m_statusRow(new QHBoxLayout)
    , m_row(new QHBoxLayout(this))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_row->setSpacing(kSpacing);

    auto *logoLabel = new QLabel(this);
    logoLabel->setObjectName(QStringLiteral("captureOneLogo"));
    logoLabel->setFixedSize(kLogoSize, kLogoSize);
    logoLabel->setPixmap(logo(logoCornerRadius, palette().color(QPalette::Mid), devicePixelRatioF()));
    m_row->addWidget(logoLabel);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_title->setObjectName(QStringLiteral("captureOneTitle"));
    // Document names come from Capture One: never markup.
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    texts->addWidget(m_title);
    m_status->setObjectName(QStringLiteral("captureOneStatus"));
    m_status->setTextFormat(Qt::PlainText);
    QFont statusFont = m_status->font();
    statusFont.setPointSizeF(kStatusPointSize);
    m_status->setFont(statusFont);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_statusRow->setSpacing(kStatusSpacing);
    m_statusRow->addWidget(m_status);
    // The stretch after the status label keeps a lead widget and the text packed to the left of
    // the status line.
    m_statusRow->addStretch(1);
    texts->addLayout(m_statusRow);
    // Stretch factor 1 gives the text column all spare width, so controls added later through
    // addTrailing sit at the right end, in the order they were added.
    m_row->addLayout(texts, 1);
}

void CaptureOneRow::setStatusLead(QWidget *lead)
{
    // Index 0 puts the lead ahead of the status label.
    m_statusRow->insertWidget(0, lead, 0, Qt::AlignVCenter);
}

void CaptureOneRow::addTrailing(QWidget *control)
{
    m_row->addWidget(control);
}

QPixmap CaptureOneRow::logo(int cornerRadius, const QColor &outline, qreal devicePixelRatio)
{
    // Sized in device pixels and marked with the ratio, so the painting below uses 32-point
    // coordinates: at ratio 2 the pixmap is 64 by 64.
    QPixmap picture(QSize(kLogoSize, kLogoSize) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Inset by half a pixel and shrunk by one, so the 1-wide outline, drawn centred on this path,
    // stays inside the pixmap instead of being half cut off at the edges.
    frame.addRoundedRect(QRectF(0.5, 0.5, kLogoSize - 1, kLogoSize - 1), cornerRadius, cornerRadius);
    painter.setClipPath(frame);
    painter.drawPixmap(0, 0, Artwork::assetPixmap(QStringLiteral("Capture-One-Logo"), QSize(kLogoSize, kLogoSize),
                                                  devicePixelRatio));
    // Clipping is lifted so the outline stroke is drawn whole, not just its inner half.
    painter.setClipping(false);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(frame);
    return picture;
}
