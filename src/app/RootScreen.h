#pragma once

// What the main window shows, the first that applies: the maintenance notice
// while the service blocks the application, a progress indicator until the
// maintenance flag has loaded (so a restored session never flashes by), the
// signed-in screens, else the login screen.
enum class RootScreen { maintenance, loading, signedIn, login };

RootScreen chooseRootScreen(bool isAppBlocked, bool isFlagLoaded, bool isAuthenticated);
