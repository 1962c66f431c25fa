#include "services/api/GalleryUpdatedPayload.h"

GalleryDetails GalleryUpdatedPayload::GalleryData::toGalleryDetails() const
{
    GalleryDetails details;
    details.id = id;
    details.title = title;
    details.name = name;
    details.path = path;
    if (teaser) {
        GalleryDetails::Teaser converted;
        converted.uuid = teaser->uuid;
        converted.position = teaser->position;
        converted.width = teaser->width;
        converted.height = teaser->height;
        converted.format = teaser->format;
        converted.ext = teaser->ext;
        details.teaser = converted;
    }
    GalleryDetails::Cover converted;
    if (cover)
        converted.contentPosition = cover->contentPosition;
    details.cover = converted;
    details.totalAssetsCount = totalAssetsCount ? *totalAssetsCount : assetsCount.value_or(0);
    details.permissions = GalleryDetails::Permissions{true};
    return details;
}
