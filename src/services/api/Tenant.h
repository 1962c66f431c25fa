#pragma once

#include "services/api/Json.h"

#include <QDateTime>
#include <QString>
#include <optional>

// One workspace as GET "/v1/tenants" sends it.
struct Tenant
{
    QString id;
    QString name;
    QString path;
    std::optional<QString> faviconUrl;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;
    // Carried as the API writes it; never computed with.
    std::optional<QString> storageSize;
    // Not on the wire: false after decoding, set by the session for workspaces
    // that came from the shared list.
    bool isShared = false;

    static auto jsonFields()
    {
        return std::tuple{Json::field("id", &Tenant::id),
                          Json::field("name", &Tenant::name),
                          Json::field("path", &Tenant::path),
                          Json::field("faviconUrl", &Tenant::faviconUrl),
                          Json::field("createdAt", &Tenant::createdAt),
                          Json::field("updatedAt", &Tenant::updatedAt),
                          Json::field("deletedAt", &Tenant::deletedAt),
                          Json::field("storageSize", &Tenant::storageSize)};
    }
};
