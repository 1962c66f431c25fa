#include "screens/GalleryLinks.h"

#include "services/api/Endpoint.h"

#include <QRegularExpression>

namespace {

QUrl webRoot(const QUrl &webUrl)
{
    QUrl root;
    if (webUrl.host().isEmpty())
        return root;
    root.setScheme(QStringLiteral("https"));
    root.setHost(webUrl.host());
    root.setPort(webUrl.port());
    return root;
}

} // namespace

std::optional<QString> GalleryLinks::shareLink(const GalleryDetails &gallery, const Tenant &workspace,
                                               const QUrl &webUrl)
{
    QUrl link = webRoot(webUrl);
    if (link.isEmpty())
        return std::nullopt;
    QString label = workspace.path;
    label.replace(QStringLiteral("/t/"), QString());
    // One DNS label: anything else (a dot, a slash, an "@") would move the link
    // off the web app's domain.
    static const QRegularExpression hostLabel(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$"));
    if (!hostLabel.match(label).hasMatch())
        return std::nullopt;
    link.setHost(label + QLatin1Char('.') + link.host());
    const QString path = gallery.path.startsWith(QLatin1Char('/')) ? gallery.path : QLatin1Char('/') + gallery.path;
    link.setPath(path, QUrl::DecodedMode);
    if (!link.isValid())
        return std::nullopt;
    return link.toString(QUrl::FullyEncoded);
}

std::optional<QUrl> GalleryLinks::webAddress(const GalleryDetails &gallery, const QUrl &webUrl)
{
    QUrl address = webRoot(webUrl);
    const std::optional<QString> id = Endpoint::pathSegment(gallery.id);
    if (address.isEmpty() || !id)
        return std::nullopt;
    address.setPath(QStringLiteral("/a/gallery/") + *id + QLatin1Char('/'), QUrl::TolerantMode);
    if (!address.isValid())
        return std::nullopt;
    return address;
}
