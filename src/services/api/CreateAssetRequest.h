#pragma once

#include "services/api/Json.h"

#include <QList>
#include <QString>
#include <optional>

// Body of POST "/v1/assets": creates one asset just before its bytes are sent.
struct CreateAssetRequest
{
    // What the service does when the gallery already holds a file of that name;
    // also the persisted setting "onConflict".
    enum class ConflictResolution { newVersion, newAsset, replace, rename };

    static QList<ConflictResolution> allConflictResolutions();
    static QString rawValue(ConflictResolution resolution);
    // Exactly one of the four raw values (letter case counts), else nothing.
    static std::optional<ConflictResolution> conflictResolution(const QString &rawValue);

    // Files up to this size (25 MiB) are sent in one POST, larger ones in parts.
    static constexpr qint64 kMultipartThresholdBytes = 26'214'400;

    // The request the upload engine sends for one file: "post" or "multipart" by
    // size, and only newAsset asks for a new asset (the other rules are not
    // offered by the service yet and fall back to a new version).
    static CreateAssetRequest forFile(const QString &galleryId, const QString &assetName, qint64 contentLength,
                                      ConflictResolution setting);

    QString gallery;
    std::optional<QString> section;
    QString assetName;
    qint64 contentLength = 0;
    QString visibility = QStringLiteral("public");
    qint64 position = 0;
    QString uploadType;
    bool accelerated = true;
    QString onConflict;

    static auto jsonFields()
    {
        return std::tuple{Json::field("gallery", &CreateAssetRequest::gallery),
                          Json::field("section", &CreateAssetRequest::section),
                          Json::field("visibility", &CreateAssetRequest::visibility),
                          Json::field("position", &CreateAssetRequest::position),
                          Json::field("accelerated", &CreateAssetRequest::accelerated),
                          Json::field("assetName", &CreateAssetRequest::assetName),
                          Json::field("contentLength", &CreateAssetRequest::contentLength),
                          Json::field("uploadType", &CreateAssetRequest::uploadType),
                          Json::field("onConflict", &CreateAssetRequest::onConflict)};
    }
};

template<>
struct Json::EnumTraits<CreateAssetRequest::ConflictResolution>
{
    static QString rawValue(CreateAssetRequest::ConflictResolution value) { return CreateAssetRequest::rawValue(value); }
    static std::optional<CreateAssetRequest::ConflictResolution> fromRawValue(const QString &raw)
    {
        return CreateAssetRequest::conflictResolution(raw);
    }
};
