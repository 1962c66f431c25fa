#include "app/AppNavigation.h"

void AppNavigation::setState(AppNavigationState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void AppNavigation::setForceShowWorkspaceSelection(bool force)
{
    if (m_forceShowWorkspaceSelection == force)
        return;
    m_forceShowWorkspaceSelection = force;
    Q_EMIT forceShowWorkspaceSelectionChanged(force);
}

void AppNavigation::appear(bool hasTenant)
{
    if (hasTenant)
        setState(AppNavigationState::gallerySelection);
}

void AppNavigation::tenantSelected()
{
    setState(AppNavigationState::gallerySelection);
    setForceShowWorkspaceSelection(false);
}

void AppNavigation::gallerySelected()
{
    setState(AppNavigationState::gallery);
}

void AppNavigation::back()
{
    setState(AppNavigationState::gallerySelection);
}

void AppNavigation::selectedGalleryChanged(bool isSet)
{
    if (!isSet && m_state == AppNavigationState::gallery)
        setState(AppNavigationState::gallerySelection);
    else if (isSet && m_state != AppNavigationState::gallery)
        setState(AppNavigationState::gallery);
}

void AppNavigation::switchWorkspace()
{
    setForceShowWorkspaceSelection(true);
    setState(AppNavigationState::workspaceSelection);
}

QString AppNavigation::title(AppNavigationState state, const std::optional<GalleryDetails> &selectedGallery)
{
    if (state != AppNavigationState::gallery)
        return QStringLiteral("Brisvel (Beta)");
    if (!selectedGallery)
        return QStringLiteral("Gallery");
    return selectedGallery->displayTitle();
}

QString AppNavigation::subtitle(AppNavigationState state, const std::optional<Tenant> &tenant)
{
    if (state == AppNavigationState::workspaceSelection)
        return QStringLiteral("Workspaces");
    return tenant ? tenant->name : QStringLiteral("Workspace");
}
