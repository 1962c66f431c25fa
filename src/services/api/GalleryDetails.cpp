#include "services/api/GalleryDetails.h"

#include "services/api/Endpoint.h"

bool GalleryDetails::allowsUploads() const
{
    return !permissions || permissions->canEdit == true;
}

std::optional<QUrl> GalleryDetails::teaserImageURL(const QUrl &mediaUrl) const
{
    if (!teaser || !teaser->uuid || teaser->uuid->isEmpty())
        return std::nullopt;
    // The uuid comes from the server: one encoded segment, never a path of its own.
    const std::optional<QString> segment = Endpoint::pathSegment(*teaser->uuid);
    if (!segment)
        return std::nullopt;

    QUrl url = mediaUrl;
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/images/resized/l640/") + *segment + QStringLiteral(".jpg"),
                QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString GalleryDetails::displayTitle() const
{
    if (title)
        return *title;
    if (name)
        return *name;
    return QStringLiteral("Untitled");
}
