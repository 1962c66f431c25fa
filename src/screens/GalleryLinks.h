#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/Tenant.h"

#include <QString>
#include <QUrl>
#include <optional>

// The gallery's addresses on the web app of one back end (`webUrl`, the
// environment's web address; its host and port are used, always over https).
namespace GalleryLinks {

// The public link of a gallery: "https://<workspace>.<web host>/<gallery path>",
// the workspace's label being its path without "/t/". None when the workspace
// path does not make one host label (it could otherwise point the link at
// another host) or the web address has no host.
std::optional<QString> shareLink(const GalleryDetails &gallery, const Tenant &workspace, const QUrl &webUrl);

// The gallery's page in the web app: "https://<web host>/a/gallery/<id>/", the id
// as one path segment. None when no valid address can be formed.
std::optional<QUrl> webAddress(const GalleryDetails &gallery, const QUrl &webUrl);

} // namespace GalleryLinks
