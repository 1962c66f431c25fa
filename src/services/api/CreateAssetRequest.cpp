#include "services/api/CreateAssetRequest.h"

QList<CreateAssetRequest::ConflictResolution> CreateAssetRequest::allConflictResolutions()
{
    return {ConflictResolution::newVersion, ConflictResolution::newAsset, ConflictResolution::replace,
            ConflictResolution::rename};
}

QString CreateAssetRequest::rawValue(ConflictResolution resolution)
{
    switch (resolution) {
    case ConflictResolution::newVersion: return QStringLiteral("new_version");
    case ConflictResolution::newAsset: return QStringLiteral("new_asset");
    case ConflictResolution::replace: return QStringLiteral("replace");
    case ConflictResolution::rename: return QStringLiteral("rename");
    }
    return QStringLiteral("new_version");
}

std::optional<CreateAssetRequest::ConflictResolution> CreateAssetRequest::conflictResolution(const QString &rawValue)
{
    for (const ConflictResolution resolution : allConflictResolutions()) {
        if (CreateAssetRequest::rawValue(resolution) == rawValue)
            return resolution;
    }
    return std::nullopt;
}

CreateAssetRequest CreateAssetRequest::forFile(const QString &galleryId, const QString &assetName,
                                               qint64 contentLength, ConflictResolution setting)
{
    CreateAssetRequest request;
    request.gallery = galleryId;
    request.assetName = assetName;
    request.contentLength = contentLength;
    request.uploadType = contentLength <= kMultipartThresholdBytes ? QStringLiteral("post")
                                                                   : QStringLiteral("multipart");
    request.onConflict = rawValue(setting == ConflictResolution::newAsset ? ConflictResolution::newAsset
                                                                          : ConflictResolution::newVersion);
    return request;
}
