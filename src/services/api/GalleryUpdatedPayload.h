#pragma once

#include "services/api/GalleryDetails.h"
#include "services/api/Json.h"

#include <QList>
#include <QString>
#include <optional>

// The payload of a realtime gallery event: one gallery in the socket's own,
// shorter shape. Private to the socket; decoded only.
struct GalleryUpdatedPayload
{
    struct GalleryData
    {
        struct TeaserData
        {
            std::optional<QString> uuid;
            std::optional<QString> position;
            std::optional<qint64> width;
            std::optional<qint64> height;
            std::optional<QString> format;
            std::optional<QString> ext;

            static auto jsonFields()
            {
                return std::tuple{Json::field("uuid", &TeaserData::uuid),
                                  Json::field("position", &TeaserData::position),
                                  Json::field("width", &TeaserData::width),
                                  Json::field("height", &TeaserData::height),
                                  Json::field("format", &TeaserData::format),
                                  Json::field("ext", &TeaserData::ext)};
            }
        };

        struct CoverData
        {
            std::optional<QList<double>> contentPosition;

            static auto jsonFields() { return std::tuple{Json::field("contentPosition", &CoverData::contentPosition)}; }
        };

        QString id;
        std::optional<QString> title;
        std::optional<QString> name;
        QString path;
        std::optional<qint64> assetsCount;
        std::optional<qint64> totalAssetsCount;
        std::optional<TeaserData> teaser;
        std::optional<CoverData> cover;

        // A gallery from the socket is always editable, always carries a cover
        // record (possibly empty) and a count.
        GalleryDetails toGalleryDetails() const;

        static auto jsonFields()
        {
            return std::tuple{Json::field("id", &GalleryData::id),
                              Json::field("title", &GalleryData::title),
                              Json::field("name", &GalleryData::name),
                              Json::field("path", &GalleryData::path),
                              Json::field("assetsCount", &GalleryData::assetsCount),
                              Json::field("totalAssetsCount", &GalleryData::totalAssetsCount),
                              Json::field("teaser", &GalleryData::teaser),
                              Json::field("cover", &GalleryData::cover)};
        }
    };

    GalleryData gallery;

    static auto jsonFields() { return std::tuple{Json::field("gallery", &GalleryUpdatedPayload::gallery)}; }
};
