#pragma once

#include "FakeService.h"
#include "StorageFake.h"

#include <QJsonDocument>
#include <QJsonObject>

// Asset creation on the fake API answered for single-part uploads: each asset's
// bytes go to a storage form named after the file, so a test reads what arrived
// with storage.form(name).

// The answer to one asset creation: its bytes go to a storage form named after
// the file.
inline FakeResponse assetGoingToStorage(StorageFake &storage, const RecordedRequest &request)
{
    const QString name = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("asset_name")).toString();
    const QJsonObject versionData{
        {QStringLiteral("id"), QStringLiteral("version-") + name},
        {QStringLiteral("status"), QStringLiteral("pending")},
        {QStringLiteral("tenant"), QStringLiteral("tenant-1")},
        {QStringLiteral("amz_fields"), QJsonObject{{QStringLiteral("key"), name}}},
        {QStringLiteral("upload_url"), storage.formUrl(name)},
    };
    const QJsonObject answer{{QStringLiteral("id"), QStringLiteral("asset-") + name},
                             {QStringLiteral("version"), QStringLiteral("1")},
                             {QStringLiteral("version_data"), versionData}};
    return FakeResponse::json(201, QJsonDocument(answer).toJson());
}

inline void routeAssetsToStorage(FakeService &api, StorageFake &storage)
{
    api.route("POST", QStringLiteral("/api/v1/assets"),
              [&storage](const RecordedRequest &request) { return assetGoingToStorage(storage, request); });
}

// How many assets of that name the API was asked to create.
inline int assetCreations(const FakeService &api, const QString &name)
{
    int count = 0;
    for (const RecordedRequest &request : api.requests("POST", QStringLiteral("/api/v1/assets"))) {
        if (QJsonDocument::fromJson(request.body).object().value(QStringLiteral("asset_name")).toString() == name)
            ++count;
    }
    return count;
}
