#pragma once

#include "services/api/Tenant.h"

#include <QList>

// Answer to GET "/v1/tenants": the workspaces the user owns and those shared
// with the user ("shared_tenants" is accepted too). Both lists are required.
struct TenantsResponse
{
    QList<Tenant> tenants;
    QList<Tenant> sharedTenants;

    static auto jsonFields()
    {
        return std::tuple{Json::field("tenants", &TenantsResponse::tenants),
                          Json::field("sharedTenants", &TenantsResponse::sharedTenants)};
    }
};
