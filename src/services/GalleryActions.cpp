/*
 * Forwards each gallery call to the matching GalleryRequests function with the stored ApiSession,
 * moving string arguments in and returning that task unchanged, so awaiting the result awaits the
 * request itself.
 */
#include "services/GalleryActions.h"

#include "services/api/GalleryRequests.h"

GalleryActions::GalleryActions(ApiSession &api)
    : m_api(api)
{
}

QCoro::Task<QList<GalleryDetails>> GalleryActions::list(SortingOption sorting)
{
    return GalleryRequests::list(m_api, sorting);
}

QCoro::Task<GalleryDetails> GalleryActions::details(QString galleryId)
{
    return GalleryRequests::details(m_api, std::move(galleryId));
}

QCoro::Task<GalleryDetails> GalleryActions::create(QString title)
{
    return GalleryRequests::create(m_api, std::move(title));
}

QCoro::Task<> GalleryActions::remove(QString galleryId)
{
    return GalleryRequests::remove(m_api, std::move(galleryId));
}
