#pragma once

#include "services/api/Endpoint.h"

#include <QString>

// Deletion of one gallery: DELETE "/v1/galleries/<id>" with the body "{}".
struct DeleteGalleryRequest
{
    QString galleryId;

    // A new Endpoint on every call. The id goes in as one encoded path segment;
    // an id that cannot be one ("", ".", "..") throws
    // EndpointError::urlConstructionFailed, so nothing is sent.
    Endpoint endpoint() const;
};
