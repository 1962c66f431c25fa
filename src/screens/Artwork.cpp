#include "screens/Artwork.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace {

const QList<int> kIconSizes{16, 22, 24, 32, 44, 48, 64};

QString assetPath(const QString &name)
{
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

QString symbolPath(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// Names become resource paths: keep them to plain file names.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

QImage render(const QString &path, const QSize &size, qreal devicePixelRatio)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size.isEmpty())
        return {};
    QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keep the drawing's proportions inside the requested box.
        QSizeF drawn = renderer.defaultSize();
        drawn.scale(QSizeF(image.size()), Qt::KeepAspectRatio);
        const QRectF box((image.width() - drawn.width()) / 2.0, (image.height() - drawn.height()) / 2.0,
                         drawn.width(), drawn.height());
        renderer.render(&painter, box);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

} // namespace

bool Artwork::hasAsset(const QString &name)
{
    return isPlainName(name) && QFile::exists(assetPath(name));
}

bool Artwork::hasSymbol(const QString &name)
{
    return isPlainName(name) && QFile::exists(symbolPath(name));
}

QPixmap Artwork::assetPixmap(const QString &name, const QSize &size, qreal devicePixelRatio)
{
    if (!hasAsset(name))
        return {};
    return QPixmap::fromImage(render(assetPath(name), size, devicePixelRatio));
}

QPixmap Artwork::symbolPixmap(const QString &name, const QSize &size, const QColor &color, qreal devicePixelRatio)
{
    if (!hasSymbol(name))
        return {};
    QImage image = render(symbolPath(name), size, devicePixelRatio);
    if (image.isNull())
        return {};
    // Symbols are drawn in black; their coverage takes the requested colour.
    // Parts drawn white (a check inside a filled circle) stay see-through.
    QImage tinted(image.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        const auto *source = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        auto *target = reinterpret_cast<QRgb *>(tinted.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(qUnpremultiply(source[x]));
            // Dark, opaque pixels are the glyph; light ones are its cut-outs.
            const qreal coverage = pixel.alphaF() * (1.0 - pixel.lightnessF());
            QColor out = color;
            out.setAlphaF(color.alphaF() * coverage);
            target[x] = qPremultiply(out.rgba());
        }
    }
    tinted.setDevicePixelRatio(devicePixelRatio);
    return QPixmap::fromImage(tinted);
}

QIcon Artwork::assetIcon(const QString &name)
{
    QIcon icon;
    if (!hasAsset(name))
        return icon;
    for (const int size : kIconSizes)
        icon.addPixmap(assetPixmap(name, QSize(size, size)));
    return icon;
}

QIcon Artwork::symbolIcon(const QString &name, const QColor &color)
{
    QIcon icon;
    if (!hasSymbol(name))
        return icon;
    for (const int size : kIconSizes)
        icon.addPixmap(symbolPixmap(name, QSize(size, size), color));
    return icon;
}
