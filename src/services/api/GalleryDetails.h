#pragma once

#include "services/api/Json.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// One gallery as the API and the realtime socket send it. Also the upload
// engine's selected gallery, so equality is member-wise over every field: any
// change of a selected gallery (another title, count or teaser) is noticed.
struct GalleryDetails
{
    struct Teaser
    {
        std::optional<QString> uuid;
        std::optional<QString> position;
        std::optional<qint64> width;
        std::optional<qint64> height;
        std::optional<QString> format;
        std::optional<QString> ext;

        bool operator==(const Teaser &) const = default;

        static auto jsonFields()
        {
            return std::tuple{Json::field("uuid", &Teaser::uuid),     Json::field("position", &Teaser::position),
                              Json::field("width", &Teaser::width),   Json::field("height", &Teaser::height),
                              Json::field("format", &Teaser::format), Json::field("ext", &Teaser::ext)};
        }
    };

    struct Cover
    {
        std::optional<QString> size;
        std::optional<QString> uuid;
        std::optional<QString> position;
        std::optional<QString> overlayColor;
        std::optional<QList<double>> contentPosition;

        bool operator==(const Cover &) const = default;

        static auto jsonFields()
        {
            return std::tuple{Json::field("size", &Cover::size), Json::field("uuid", &Cover::uuid),
                              Json::field("position", &Cover::position),
                              Json::field("overlayColor", &Cover::overlayColor),
                              Json::field("contentPosition", &Cover::contentPosition)};
        }
    };

    struct Permissions
    {
        // Three-valued: absent is not the same as false, though both refuse uploads.
        std::optional<bool> canEdit;

        bool operator==(const Permissions &) const = default;

        static auto jsonFields() { return std::tuple{Json::field("canEdit", &Permissions::canEdit)}; }
    };

    QString id;
    std::optional<QString> title;
    std::optional<QString> name;
    QString path;
    std::optional<QString> description;
    std::optional<QString> folder;
    std::optional<Teaser> teaser;
    std::optional<Cover> cover;
    std::optional<qint64> totalAssetsCount;
    std::optional<Permissions> permissions;

    bool operator==(const GalleryDetails &) const = default;

    // Uploads are allowed without a permissions record, or when it says canEdit
    // true; canEdit false or absent refuses.
    bool allowsUploads() const;

    // The title, else the name, else "Untitled"; an empty title is still a title.
    QString displayTitle() const;

    // "<mediaUrl>/images/resized/l640/<uuid>.jpg" (the media host of the
    // environment in use); absent without a usable teaser uuid or media host.
    std::optional<QUrl> teaserImageURL(const QUrl &mediaUrl) const;

    static auto jsonFields()
    {
        return std::tuple{Json::field("id", &GalleryDetails::id),
                          Json::field("title", &GalleryDetails::title),
                          Json::field("name", &GalleryDetails::name),
                          Json::field("path", &GalleryDetails::path),
                          Json::field("description", &GalleryDetails::description),
                          Json::field("folder", &GalleryDetails::folder),
                          Json::field("teaser", &GalleryDetails::teaser),
                          Json::field("cover", &GalleryDetails::cover),
                          Json::field("totalAssetsCount", &GalleryDetails::totalAssetsCount),
                          Json::field("permissions", &GalleryDetails::permissions)};
    }
};
