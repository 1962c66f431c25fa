#pragma once

#include "app/AppView.h"
#include "app/MenuBarManager.h"
#include "app/SoftwareUpdater.h"
#include "captureone/CaptureOneMonitor.h"
#include "screens/DialogHost.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppServices;
class Application;
class BrowseScreens;
class CheckForUpdatesViewModel;
class ContentView;
class ErrorAlertPresenter;
class MainWindow;
class NavigationNotifications;
class QMenu;
class SettingsWindowManager;
class UpdateDialogs;
class UpdaterDelegate;
class WidgetDialogs;

// What the shell is made with besides the services; tests point it at fakes.
struct AppDelegateOptions
{
    // None: this build's own (information resource, download folder).
    std::optional<UpdaterConfiguration> updater;
    std::chrono::milliseconds iconResetDelay = MenuBarManager::kIconResetDelay;
    // Whether the desktop has a status area; none: ask the system.
    std::function<bool()> statusAreaAvailable;
    // Makes the signed-in screens; none: the program's own.
    std::function<AppScreens(class AppDelegate &)> makeScreens;
    // How the gallery screen's Capture One monitor looks for Capture One.
    CaptureOneMonitor::Options captureOneMonitor;
};

// The desktop side of the program over its services: the status item, the
// software updater, the main window with its content and commands, the settings
// window and the alert presenter. It joins the launch where the application
// announces it (status item and update check before analytics and the session)
// and answers later starts and the status item's click with the window.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    using Options = AppDelegateOptions;

    AppDelegate(AppServices &services, Application &application, Options options = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The status item's click: hides the window when it is in front, else brings it there.
    void toggleWindow();
    void showMainWindow();
    // Ends the program whatever its windows and status item show: the windows
    // close without being kept, and the event loop ends, which stops the
    // services as a quit from the menu does. Answers quitRequested and the
    // session's termination signals.
    void quit();

    MenuBarManager &menuBar() { return m_menuBar; }
    // The status item's menu: show the window, the settings, quit.
    QMenu &statusMenu() { return *m_statusMenu; }
    SoftwareUpdater &updater() { return *m_updater; }
    CheckForUpdatesViewModel &updateCommand() { return *m_updateCommand; }
    NavigationNotifications &notifications() { return *m_notifications; }
    SettingsWindowManager &settingsWindows() { return *m_settingsWindows; }
    DialogHost &dialogs() { return m_dialogHost; }
    MainWindow &window() { return *m_window; }
    ContentView &content() { return *m_content; }

Q_SIGNALS:
    // The window was closed with nothing left to reopen it, or "Quit" was chosen.
    void quitRequested();

private:
    // The launch steps of the shell, in order.
    void validateUpdaterConfiguration();
    void setupStatusItem();
    void setupMenuBarIconVisibility();
    // The screens of the signed-in router.
    AppScreens signedInScreens();

    AppServices &m_services;
    Application &m_application;
    const CaptureOneMonitor::Options m_captureOneMonitor;
    // First made, last gone: every dialog below opens through it.
    DialogHost m_dialogHost;
    MenuBarManager m_menuBar;
    std::unique_ptr<UpdaterDelegate> m_updaterDelegate;
    std::unique_ptr<UpdateDialogs> m_updateDialogs;
    std::unique_ptr<SoftwareUpdater> m_updater;
    std::unique_ptr<CheckForUpdatesViewModel> m_updateCommand;
    std::unique_ptr<NavigationNotifications> m_notifications;
    std::unique_ptr<SettingsWindowManager> m_settingsWindows;
    // The questions and file choosers of the screens.
    std::unique_ptr<WidgetDialogs> m_dialogs;
    // Before the window: the screens it shows use what this holds.
    std::unique_ptr<BrowseScreens> m_browseScreens;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QMenu> m_statusMenu;
    ContentView *m_content = nullptr; // owned by the window
    AppScreens m_screens;
};
