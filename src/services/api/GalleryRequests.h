#pragma once

#include "services/api/Endpoint.h"
#include "services/api/GalleryDetails.h"
#include "services/api/SortingOption.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

// The gallery calls of the screens: the list of a workspace, one gallery afresh
// and a new gallery. Each builds its Endpoint (the workspace travels in its
// header) and decodes the answer; request and decoding failures are thrown
// unchanged.
namespace GalleryRequests {

// The grid shows only the most recent galleries of the chosen order.
inline constexpr int kListLimit = 24;
// What a gallery made in this program is set up as on the service.
inline const QString kPreset = QStringLiteral("review");

// GET "/v1/galleries" with "limit" and "sort[]".
Endpoint listEndpoint(SortingOption sorting);
// GET "/v1/galleries/<id>", the id as one encoded path segment; an id that
// cannot be one throws EndpointError::urlConstructionFailed.
Endpoint detailsEndpoint(const QString &galleryId);
// POST "/v1/galleries" with {"title", "preset"}; the title is sent as typed.
Endpoint createEndpoint(const QString &title);

// The galleries in the order the service sent them.
QCoro::Task<QList<GalleryDetails>> list(SortingOption sorting);
QCoro::Task<GalleryDetails> details(QString galleryId);
QCoro::Task<GalleryDetails> create(QString title);

} // namespace GalleryRequests
