#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The program's own artwork, drawn from SVG in its resources, so that every
// picture shows on any desktop, with or without an icon theme.
//   Assets (":/icons/<name>.svg"): full-colour images by name ("MenuBarIcon",
//   "Brisvel-Logo").
//   Symbols (":/symbols/<name>.svg"): one-colour glyphs named like the design's
//   symbols ("gear", "arrow.down.circle"), drawn in the colour asked for.
namespace Artwork {

bool hasAsset(const QString &name);
bool hasSymbol(const QString &name);

// Empty when there is no such picture. `size` is in device-independent pixels.
QPixmap assetPixmap(const QString &name, const QSize &size, qreal devicePixelRatio = 1.0);
QPixmap symbolPixmap(const QString &name, const QSize &size, const QColor &color, qreal devicePixelRatio = 1.0);

// Sharp at the usual small sizes (16 to 64 pixels, single and double density).
QIcon assetIcon(const QString &name);
QIcon symbolIcon(const QString &name, const QColor &color);

} // namespace Artwork
