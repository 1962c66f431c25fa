#include "services/api/DeleteGalleryRequest.h"

#include "services/api/Json.h"

#include <QJsonObject>

namespace {
// A record without fields: the service wants a JSON body on the deletion.
struct EmptyBody
{
    static auto jsonFields() { return std::tuple{}; }
};
} // namespace

Endpoint DeleteGalleryRequest::endpoint() const
{
    const std::optional<QString> segment = Endpoint::pathSegment(galleryId);
    if (!segment)
        throw EndpointError::urlConstructionFailed();
    Endpoint endpoint(QStringLiteral("/v1/galleries/") + *segment, HTTPMethod::DELETE);
    endpoint.requestBody = Json::toJson(EmptyBody{});
    return endpoint;
}
