#include "screens/AvatarView.h"

#include "screens/Artwork.h"
#include "screens/RemoteImageLoader.h"

#include <QPainter>
#include <QtMath>
#include <QPainterPath>

namespace {
constexpr qreal kDiscAlpha = 0.2;
// The initials take this share of the disc's height.
constexpr qreal kInitialsScale = 0.375;
} // namespace

AvatarView::AvatarView(RemoteImageLoader &images, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_images(images)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
}

void AvatarView::setInitials(const QString &initials)
{
    m_initials = initials;
    m_symbol.clear();
    update();
}

void AvatarView::setSymbol(const QString &symbol, const QColor &color)
{
    m_symbol = symbol;
    m_symbolColor = color;
    update();
}

void AvatarView::setAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (url == m_address && (!m_picture.isNull() || address.isEmpty()))
        return;
    m_address = url;
    m_picture = QImage();
    update();
    if (address.isEmpty() || !url.isValid())
        return;
    const int side = qCeil(m_diameter * devicePixelRatioF());
    m_images.load(url, QSize(side, side), this, [this](const QUrl &loaded, const QImage &image) {
        if (loaded != m_address)
            return;
        m_picture = image;
        update();
    });
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF disc(0, 0, m_diameter, m_diameter);
    QPainterPath circle;
    circle.addEllipse(disc);

    if (!m_picture.isNull()) {
        painter.setClipPath(circle);
        // Fill the square, keep the proportions, crop what overflows.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(disc.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((disc.width() - scaled.width()) / 2, (disc.height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_picture);
        return;
    }
    if (!m_symbol.isEmpty()) {
        painter.drawPixmap(disc.toRect(), Artwork::symbolPixmap(m_symbol, disc.size().toSize(), m_symbolColor,
                                                                devicePixelRatioF()));
        return;
    }
    const QColor accent = palette().color(QPalette::Highlight);
    QColor wash = accent;
    wash.setAlphaF(kDiscAlpha);
    painter.fillPath(circle, wash);
    QFont font = this->font();
    font.setPixelSize(qMax(1, int(m_diameter * kInitialsScale)));
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(accent);
    painter.drawText(disc, Qt::AlignCenter | Qt::TextSingleLine, m_initials);
}
