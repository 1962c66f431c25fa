#include "app/BrowseScreens.h"

#include "screens/GallerySelectionView.h"
#include "screens/WorkspaceSelectionView.h"
#include "root/AppServices.h"

BrowseScreens::BrowseScreens(AppServices &services, NavigationNotifications &notifications, DialogHost &dialogs,
                             std::function<void()> showSettings)
    : m_services(services)
    , m_dialogs(dialogs)
    , m_accountMenu(services.authenticator(), notifications, services.browser(), std::move(showSettings))
{
}

BrowseContext BrowseScreens::context()
{
    return {m_services.authenticator(), m_services.uploader(), m_services.galleries(), m_services.galleryActions(),
            m_services.analytics(),     m_services.environment(), m_services.browser(), m_accountMenu, m_images,
            m_dialogs};
}

AppScreens BrowseScreens::install(AppScreens screens)
{
    screens.workspaceSelection = [this](bool forceShowSelection, AppScreens::Callback onTenantSelected) {
        return new WorkspaceSelectionView(context(), forceShowSelection, std::move(onTenantSelected));
    };
    screens.gallerySelection = [this](AppScreens::Callback onGallerySelected) {
        return new GallerySelectionView(context(), std::move(onGallerySelected));
    };
    return screens;
}
