#include "services/account/WorkspaceSelection.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/api/Endpoint.h"
#include "services/api/Json.h"

WorkspaceSelection::WorkspaceSelection(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
}

void WorkspaceSelection::setTenant(const std::optional<Tenant> &tenant)
{
    m_tenant = tenant;
    Q_EMIT tenantChanged();
}

void WorkspaceSelection::setAvailableTenants(const QList<Tenant> &tenants)
{
    m_availableTenants = tenants;
    Q_EMIT availableTenantsChanged();
}

QCoro::Task<TenantsResponse> WorkspaceSelection::load(ApiSession &api)
{
    Console::print(QStringLiteral("🔄 Fetching available tenants..."));
    const EndpointResponse response = co_await Endpoint(QStringLiteral("/v1/tenants"), HTTPMethod::GET).request(api);
    co_return Json::decode<TenantsResponse>(response.data);
}

void WorkspaceSelection::setAvailable(const TenantsResponse &response)
{
    QList<Tenant> tenants = response.tenants;
    for (Tenant shared : response.sharedTenants) {
        shared.isShared = true;
        tenants.append(shared);
    }
    setAvailableTenants(tenants);

    Console::print(QStringLiteral("✅ Found ") + QString::number(response.tenants.size())
                   + QStringLiteral(" owned tenant(s) and ") + QString::number(response.sharedTenants.size())
                   + QStringLiteral(" shared tenant(s):"));
    for (const Tenant &owned : response.tenants)
        Console::print(QStringLiteral("   - ") + owned.name + QStringLiteral(" (ID: ") + owned.id + QStringLiteral(")"));
    if (!response.sharedTenants.isEmpty()) {
        Console::print(QStringLiteral("   Shared:"));
        for (const Tenant &shared : response.sharedTenants)
            Console::print(QStringLiteral("   - ") + shared.name + QStringLiteral(" (ID: ") + shared.id
                           + QStringLiteral(") [Guest]"));
    }
}

std::optional<Tenant> WorkspaceSelection::restoreSaved()
{
    const QJsonValue saved = m_defaults.value(selectedTenantKey);
    if (!saved.isString()) {
        if (m_defaults.contains(selectedTenantKey)) {
            Console::print(QStringLiteral("⚠️ Found invalid tenant ID value in UserDefaults, cleaning up"));
            m_defaults.remove(selectedTenantKey);
        }
        return std::nullopt;
    }
    const QString savedId = saved.toString();
    Console::print(QStringLiteral("🔄 Restoring selected tenant: ") + savedId);
    for (const Tenant &candidate : std::as_const(m_availableTenants)) {
        if (candidate.id != savedId)
            continue;
        setTenant(candidate);
        Console::print(QStringLiteral("✅ Tenant restored: ") + candidate.name);
        return candidate;
    }
    // The saved id never becomes the workspace header before it was found, so a
    // workspace the user can no longer reach is not sent either.
    Console::print(QStringLiteral("⚠️ Saved tenant not found in available tenants"));
    m_defaults.remove(selectedTenantKey);
    return std::nullopt;
}

void WorkspaceSelection::select(const Tenant &tenant)
{
    setTenant(tenant);
    m_defaults.setValue(selectedTenantKey, tenant.id);
    Console::print(QStringLiteral("✅ Selected tenant: ") + tenant.name + QStringLiteral(" (ID: ") + tenant.id
                   + QStringLiteral(")"));
}

void WorkspaceSelection::clear()
{
    setTenant(std::nullopt);
    m_defaults.remove(selectedTenantKey);
    Console::print(QStringLiteral("🧹 Cleared selected tenant"));
}

void WorkspaceSelection::reset()
{
    setTenant(std::nullopt);
    setAvailableTenants({});
}

void WorkspaceSelection::forgetSaved()
{
    m_defaults.remove(selectedTenantKey);
}
