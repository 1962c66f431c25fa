#pragma once

#include "services/api/Endpoint.h"
#include "services/api/GalleryDetails.h"
#include "services/api/SortingOption.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class ApiSession;

// The gallery calls of the screens: the list of a workspace, one gallery afresh,
// a new gallery and a deletion. Each builds its Endpoint (the workspace travels in its
// header) and decodes the answer; request and decoding failures are thrown
// unchanged.
namespace GalleryRequests {

// The grid shows only the most recent galleries of the chosen order.
inline constexpr int kListLimit = 24;
// A page of kListLimit galleries is a few kilobytes.
inline constexpr qint64 kMaxListAnswerBytes = 256 * 1024;
// What a gallery made in this program is set up as on the service.
inline const QString kPreset = QStringLiteral("review");

// GET "/v1/galleries" with "limit" and "sort[]".
Endpoint listEndpoint(SortingOption sorting);
// GET "/v1/galleries/<id>", the id as one encoded path segment; an id that
// cannot be one throws EndpointError::urlConstructionFailed.
Endpoint detailsEndpoint(const QString &galleryId);
// POST "/v1/galleries" with {"title", "preset"}; the title is sent as typed.
Endpoint createEndpoint(const QString &title);

// Each sent with `api`, which must outlive the call (not the task).
// The galleries in the order the service sent them.
QCoro::Task<QList<GalleryDetails>> list(ApiSession &api, SortingOption sorting);
QCoro::Task<GalleryDetails> details(ApiSession &api, QString galleryId);
QCoro::Task<GalleryDetails> create(ApiSession &api, QString title);
// DELETE "/v1/galleries/<id>" (see DeleteGalleryRequest).
QCoro::Task<> remove(ApiSession &api, QString galleryId);

} // namespace GalleryRequests
