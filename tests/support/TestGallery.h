#pragma once

#include "services/api/GalleryDetails.h"

#include <QString>
#include <optional>

// A gallery "g1" at "/g1" with the given display fields, for tests of what is
// shown or reported about the selected gallery.
inline GalleryDetails gallery(std::optional<QString> title, std::optional<QString> name)
{
    GalleryDetails details;
    details.id = QStringLiteral("g1");
    details.path = QStringLiteral("/g1");
    details.title = std::move(title);
    details.name = std::move(name);
    return details;
}
