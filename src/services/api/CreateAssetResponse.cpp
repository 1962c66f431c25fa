#include "services/api/CreateAssetResponse.h"

QStringList CreateAssetResponse::VersionData::presignedUploadUrls() const
{
    if (uploadUrls) {
        QStringList urls;
        urls.reserve(uploadUrls->size());
        for (const UploadUrlObject &object : *uploadUrls)
            urls.append(object.uploadUrl);
        return urls;
    }
    if (uploadUrl)
        return {*uploadUrl};
    return {};
}
