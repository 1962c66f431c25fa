/*
 * Drives the workspace screen's state. loadTenants either applies the selection rules to the
 * workspaces the Authenticator already holds, or fetches them first and sets isLoading and
 * errorMessage around the fetch. content() reads those two fields and the Authenticator's list to
 * tell the view which page to show. A decision is carried out through the Authenticator and the
 * onTenantSelected callback, or as the sharedTenantRefused signal.
 */
#include "screens/WorkspaceSelectionModel.h"

#include "platform/AppError.h"
#include "platform/Console.h"
#include "screens/WorkspaceDecision.h"
#include "services/account/Authenticator.h"
#include "services/api/Endpoint.h"
#include "services/api/EnvironmentManager.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace {

// Turns any exception from the fetch into an exception_ptr, so onEnd sees success as null. onEnd
// is skipped when the model is gone by then.
QCoro::Task<> fetchThenEvaluate(QPointer<WorkspaceSelectionModel> model, Authenticator &authenticator,
                                std::function<void(std::exception_ptr)> onEnd)
{
    std::exception_ptr failure;
    try {
        co_await authenticator.fetchTenants();
    } catch (...) {
        failure = std::current_exception();
    }
    if (model)
        onEnd(failure);
}

} // namespace

WorkspaceSelectionModel::WorkspaceSelectionModel(Authenticator &authenticator, bool forceShowSelection,
                                                 std::function<void()> onTenantSelected, QObject *parent)
    : QObject(parent)
    , m_authenticator(authenticator)
    , m_forceShowSelection(forceShowSelection)
    , m_onTenantSelected(std::move(onTenantSelected))
{
}

WorkspaceSelectionModel::Content WorkspaceSelectionModel::content() const
{
    // Loading outranks an error, and an error outranks the list, so a retry that has just set
    // loading already shows the loading page.
    if (m_isLoading)
        return Content::Loading;
    if (!m_errorMessage.isEmpty())
        return Content::Error;
    return m_authenticator.availableTenants().isEmpty() ? Content::Empty : Content::List;
}

void WorkspaceSelectionModel::loadTenants()
{
    if (!m_authenticator.availableTenants().isEmpty()) {
        evaluateTenantSelection();
        return;
    }
    // Loading is set first, so clearing the error never briefly shows the list or empty page.
    setLoading(true);
    setErrorMessage(QString());
    QPointer<WorkspaceSelectionModel> self(this);
    // The screen may go (a sign-out, a new switch request) before the answer:
    // its choice then belongs to nobody and is dropped.
    fetchThenEvaluate(self, m_authenticator, [self](std::exception_ptr failure) {
        if (!failure) {
            // Rules first: a workspace they choose is reported while the
            // loading view still shows.
            self->evaluateTenantSelection();
            // The rules may have chosen a workspace, and its callback may have torn down the
            // screen and this model, so self is checked again.
            if (self)
                self->setLoading(false);
            return;
        }
        const ErrorInfo info = errorInfoOf(failure);
        // An empty message would make content() skip the error page, so a placeholder is put in.
        self->setErrorMessage(info.description.isEmpty() ? QStringLiteral("Unknown error") : info.description);
        Console::print(QStringLiteral("❌ Failed to fetch tenants: ") + info.description);
        // Loading ends after the message is set, so content() lands on Error.
        self->setLoading(false);
    });
}

void WorkspaceSelectionModel::evaluateTenantSelection()
{
    const WorkspaceDecision decision = WorkspaceDecision::evaluate(
        m_forceShowSelection, m_authenticator.tenant(), m_authenticator.availableTenants());
    Console::print(decision.logLine);
    switch (decision.kind) {
    case WorkspaceDecision::Kind::ShowList:
        break;
    case WorkspaceDecision::Kind::RefuseChosenShared:
        Q_EMIT sharedTenantRefused();
        m_authenticator.clearTenant();
        break;
    case WorkspaceDecision::Kind::ProceedWithChosen:
        if (m_onTenantSelected)
            m_onTenantSelected();
        break;
    case WorkspaceDecision::Kind::AutoSelect:
        selectTenant(*decision.tenant);
        break;
    }
}

void WorkspaceSelectionModel::selectTenant(const Tenant &tenant)
{
    if (tenant.isShared) {
        Q_EMIT sharedTenantRefused();
        return;
    }
    m_authenticator.selectTenant(tenant);
    if (m_onTenantSelected)
        m_onTenantSelected();
}

std::optional<QUrl> WorkspaceSelectionModel::createWorkspaceUrl(AppEnvironment environment)
{
    QString address = Endpoint::baseURL(environment).toString();
    address.remove(QStringLiteral("/api"));
    address += QStringLiteral("/a/workspaces/create");
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString WorkspaceSelectionModel::domainText(const Tenant &tenant)
{
    // Example: path "team" with production web host "example.com" gives "team.example.com".
    return tenant.path + QLatin1Char('.') + EnvironmentManager::hosts(AppEnvironment::Production).webUrl.host();
}

void WorkspaceSelectionModel::setLoading(bool loading)
{
    // Signals only on a real change, so showContent is not rerun for nothing.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void WorkspaceSelectionModel::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged(message);
}
