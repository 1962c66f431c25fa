#pragma once

#include "services/api/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// Answer to POST "/v1/assets": the new asset and where its bytes go.
struct CreateAssetResponse
{
    struct VersionData
    {
        struct UploadUrlObject
        {
            QString uploadUrl;

            static auto jsonFields() { return std::tuple{Json::field("uploadUrl", &UploadUrlObject::uploadUrl)}; }
        };

        QString id;
        std::optional<QString> uuid;
        QString status;
        QString tenant;
        std::optional<QString> originalKey;
        // Form fields of a single-part upload, keys exactly as the storage sent them.
        std::optional<QMap<QString, QString>> amzFields;
        std::optional<QString> uploadUrl;
        std::optional<QList<UploadUrlObject>> uploadUrls;
        std::optional<QString> uploadId;

        // The part addresses when the answer lists them (an empty list means no
        // parts, whatever "upload_url" says), else the single address, else none.
        QStringList presignedUploadUrls() const;

        static auto jsonFields()
        {
            return std::tuple{Json::field("id", &VersionData::id),
                              Json::field("uuid", &VersionData::uuid),
                              Json::field("status", &VersionData::status),
                              Json::field("tenant", &VersionData::tenant),
                              Json::field("originalKey", &VersionData::originalKey),
                              Json::field("amzFields", &VersionData::amzFields),
                              Json::field("uploadUrl", &VersionData::uploadUrl),
                              Json::field("uploadUrls", &VersionData::uploadUrls),
                              Json::field("uploadId", &VersionData::uploadId)};
        }
    };

    QString id;
    QString version;
    VersionData versionData;

    static auto jsonFields()
    {
        return std::tuple{Json::field("id", &CreateAssetResponse::id),
                          Json::field("version", &CreateAssetResponse::version),
                          Json::field("versionData", &CreateAssetResponse::versionData)};
    }
};
