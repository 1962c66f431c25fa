#pragma once

#include <QList>
#include <QString>

// The two tabs of the gallery screen, in the order the tab picker shows them.
enum class GalleryTab { upload, stream };

namespace GalleryTabs {

inline QList<GalleryTab> all()
{
    return {GalleryTab::upload, GalleryTab::stream};
}

// The tab's label.
inline QString rawValue(GalleryTab tab)
{
    return tab == GalleryTab::upload ? QStringLiteral("Upload") : QStringLiteral("Stream");
}

} // namespace GalleryTabs
