#pragma once

#include "services/api/AppEnvironment.h"
#include "services/api/Tenant.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class Authenticator;

// The workspace screen's behaviour without its widgets: loads the workspaces
// when none are known, applies the selection rules (WorkspaceDecision) and
// reports a choice through its callback. Shared workspaces are never chosen.
// Made with the screen and gone with it; a fetch that ends after that changes
// nothing. Main thread only.
class WorkspaceSelectionModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    // Which of the screen's four contents shows, the first that applies.
    enum class Content { Loading, Error, List, Empty };

    WorkspaceSelectionModel(Authenticator &authenticator, bool forceShowSelection,
                            std::function<void()> onTenantSelected, QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage; }
    Content content() const;

    // Each showing and "Try Again": the rules at once when workspaces are
    // known, else a fetch first.
    void loadTenants();
    void evaluateTenantSelection();
    // A card: a shared workspace is refused with the alert, any other chosen.
    void selectTenant(const Tenant &tenant);

    // The web app's workspace creation page of the current back end: its API
    // address without "/api", then "/a/workspaces/create".
    static std::optional<QUrl> createWorkspaceUrl(AppEnvironment environment);
    // "<path>.<production web host>", whatever the back end in use.
    static QString domainText(const Tenant &tenant);

Q_SIGNALS:
    void isLoadingChanged(bool isLoading);
    void errorMessageChanged(const QString &message);
    // The "Beta Limitation" alert is due.
    void sharedTenantRefused();

private:
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);

    Authenticator &m_authenticator;
    const bool m_forceShowSelection;
    std::function<void()> m_onTenantSelected;
    bool m_isLoading = false;
    QString m_errorMessage;
};
