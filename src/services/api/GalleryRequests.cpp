#include "services/api/GalleryRequests.h"

#include "services/api/CreateGalleryRequest.h"
#include "services/api/DeleteGalleryRequest.h"
#include "services/api/GalleryResponse.h"
#include "services/api/Json.h"

Endpoint GalleryRequests::listEndpoint(SortingOption sorting)
{
    Endpoint endpoint(QStringLiteral("/v1/galleries"), HTTPMethod::GET);
    endpoint.queryItems = QList<QPair<QString, QString>>{
        {QStringLiteral("limit"), QString::number(kListLimit)},
        {QStringLiteral("sort[]"), Sorting::sortParameter(sorting)},
    };
    endpoint.maxAnswerBytes = kMaxListAnswerBytes;
    return endpoint;
}

Endpoint GalleryRequests::detailsEndpoint(const QString &galleryId)
{
    const std::optional<QString> segment = Endpoint::pathSegment(galleryId);
    if (!segment)
        throw EndpointError::urlConstructionFailed();
    return Endpoint(QStringLiteral("/v1/galleries/") + *segment, HTTPMethod::GET);
}

Endpoint GalleryRequests::createEndpoint(const QString &title)
{
    Endpoint endpoint(QStringLiteral("/v1/galleries"), HTTPMethod::POST);
    endpoint.requestBody = Json::toJson(CreateGalleryRequest{title, kPreset});
    return endpoint;
}

QCoro::Task<QList<GalleryDetails>> GalleryRequests::list(ApiSession &api, SortingOption sorting)
{
    const EndpointResponse response = co_await listEndpoint(sorting).request(api);
    co_return Json::decode<GalleryResponse>(response.data).data;
}

QCoro::Task<GalleryDetails> GalleryRequests::details(ApiSession &api, QString galleryId)
{
    const Endpoint endpoint = detailsEndpoint(galleryId);
    const EndpointResponse response = co_await endpoint.request(api);
    co_return Json::decode<GalleryDetails>(response.data);
}

QCoro::Task<GalleryDetails> GalleryRequests::create(ApiSession &api, QString title)
{
    const EndpointResponse response = co_await createEndpoint(title).request(api);
    co_return Json::decode<GalleryDetails>(response.data);
}

QCoro::Task<> GalleryRequests::remove(ApiSession &api, QString galleryId)
{
    const Endpoint endpoint = DeleteGalleryRequest{galleryId}.endpoint();
    co_await endpoint.request(api);
}
