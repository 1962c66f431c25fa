#pragma once

#include "services/api/Tenant.h"
#include "services/api/TenantsResponse.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class ApiSession;
class UserDefaults;

// The user's workspaces and the chosen one, kept across launches under
// "selectedTenantId". Owned by the session, which decides when the list is
// loaded and when the choice is restored. Main thread only.
class WorkspaceSelection : public QObject
{
    Q_OBJECT
public:
    static inline const QString selectedTenantKey = QStringLiteral("selectedTenantId");

    explicit WorkspaceSelection(UserDefaults &defaults, QObject *parent = nullptr);

    std::optional<Tenant> tenant() const { return m_tenant; }
    QList<Tenant> availableTenants() const { return m_availableTenants; }

    // GET "/v1/tenants", decoded; changes nothing. Passes request and decoding failures on.
    static QCoro::Task<TenantsResponse> load(ApiSession &api);
    // The owned workspaces in the order received, then the shared ones, marked shared.
    void setAvailable(const TenantsResponse &response);
    // The saved choice, when it is still among the available workspaces; a saved
    // value that is no text or no longer available is removed.
    std::optional<Tenant> restoreSaved();
    void select(const Tenant &tenant);
    void clear();
    // Sign-out: no choice and no workspaces. The saved choice stays until forgetSaved().
    void reset();
    void forgetSaved();

Q_SIGNALS:
    void tenantChanged();
    void availableTenantsChanged();

private:
    void setTenant(const std::optional<Tenant> &tenant);
    void setAvailableTenants(const QList<Tenant> &tenants);

    UserDefaults &m_defaults;
    std::optional<Tenant> m_tenant;
    QList<Tenant> m_availableTenants;
};
