#include "app/RootScreen.h"

RootScreen chooseRootScreen(bool isAppBlocked, bool isFlagLoaded, bool isAuthenticated)
{
    if (isAppBlocked)
        return RootScreen::maintenance;
    if (!isFlagLoaded)
        return RootScreen::loading;
    if (isAuthenticated)
        return RootScreen::signedIn;
    return RootScreen::login;
}
