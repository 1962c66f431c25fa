#pragma once

#include "app/AppView.h"
#include "screens/AccountMenu.h"
#include "screens/BrowseContext.h"
#include "screens/RemoteImageLoader.h"

#include <functional>

class AppServices;
class DialogHost;
class NavigationNotifications;

// Makes the workspace screen and the gallery grid over the services, with the
// account menu and the picture loader their views share. Outlives every screen
// it makes.
class BrowseScreens
{
public:
    // `showSettings` brings up the settings window (the account menu's "App Settings").
    BrowseScreens(AppServices &services, NavigationNotifications &notifications, DialogHost &dialogs,
                  std::function<void()> showSettings);

    // `screens` with its workspace and gallery-grid destinations made here.
    AppScreens install(AppScreens screens);

    BrowseContext context();
    AccountMenu &accountMenu() { return m_accountMenu; }

private:
    AppServices &m_services;
    DialogHost &m_dialogs;
    RemoteImageLoader m_images;
    AccountMenu m_accountMenu;
};
