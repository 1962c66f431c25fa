#pragma once

#include "app/AppNavigation.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class Authenticator;
class NavigationNotifications;
class QVBoxLayout;
class Uploader;

// Makes the screen of one signed-in destination. The callback given to a
// screen moves the router on; a screen may call it from its own handlers.
struct AppScreens
{
    using Callback = std::function<void()>;
    std::function<QWidget *(bool forceShowSelection, Callback onTenantSelected)> workspaceSelection;
    std::function<QWidget *(Callback onGallerySelected)> gallerySelection;
    std::function<QWidget *(Callback onBack)> gallery;

    // Plain stand-ins: the destination's name and a button that moves on.
    static AppScreens placeholders();
};

// The signed-in router: shows the screen of its navigation state (made anew,
// without animation, each time the state changes), follows the selected
// gallery and the switch-workspace announcement, and names the window.
class AppView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
public:
    AppView(Uploader &uploader, Authenticator &authenticator, NavigationNotifications &notifications,
            AppScreens screens, QWidget *parent = nullptr);

    AppNavigation &navigation() { return m_navigation; }
    QWidget *currentScreen() const { return m_screen; }
    QString title() const { return m_title; }
    // Kept for desktops that show a subtitle; this one shows the title only.
    QString subtitle() const;

Q_SIGNALS:
    void titleChanged(const QString &title);

private:
    void showScreen();
    void updateTitle();

    Uploader &m_uploader;
    Authenticator &m_authenticator;
    const AppScreens m_screens;
    AppNavigation m_navigation;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_screen;
    // The destination the current screen was made for.
    std::optional<std::pair<AppNavigationState, bool>> m_shownKey;
    QString m_title;
};
