#include "app/AppDelegate.h"

#include "BuildInfo.h"
#include "app/Application.h"
#include "app/ApplicationInfo.h"
#include "app/BrowseScreens.h"
#include "app/CheckForUpdatesViewModel.h"
#include "app/ContentView.h"
#include "app/ErrorAlertPresenter.h"
#include "app/LoginView.h"
#include "app/MainWindow.h"
#include "app/MaintenanceView.h"
#include "app/SettingsWindowManager.h"
#include "app/UpdateDialogs.h"
#include "app/UpdaterDelegate.h"
#include "screens/Artwork.h"
#include "screens/GalleryView.h"
#include "screens/NavigationNotifications.h"
#include "screens/WidgetDialogs.h"
#include "root/AppServices.h"
#include "services/ErrorAlertManager.h"
#include "services/SettingsManager.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

namespace {
// The desktop entry the installer writes; desktops match the window to it.
const QString kDesktopFileName = QStringLiteral("com.brisvel.macos");
} // namespace

AppDelegate::AppDelegate(AppServices &services, Application &application, Options options, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_application(application)
    , m_captureOneMonitor(options.captureOneMonitor)
    , m_menuBar(options.iconResetDelay)
    , m_updaterDelegate(std::make_unique<UpdaterDelegate>(services.errorReporting()))
    , m_updateDialogs(std::make_unique<UpdateDialogs>(QString::fromLatin1(BuildInfo::kVersion), m_dialogHost))
{
    // The updater runs from the start; "Auto-Update" decides whether it also
    // checks by itself (soon after start-up, then daily).
    if (options.statusAreaAvailable)
        m_menuBar.setStatusAreaCheck(options.statusAreaAvailable);
    m_updater = std::make_unique<SoftwareUpdater>(
        options.updater ? *options.updater : UpdaterConfiguration::forThisBuild(ApplicationInfo::load()),
        *m_updateDialogs);
    m_updaterDelegate->observe(*m_updater);
    connect(m_updateDialogs.get(), &UpdateDialogs::downloadCancelRequested, m_updater.get(),
            &SoftwareUpdater::cancelDownload);
    m_updater->start();
    m_updater->setAutomaticChecks(services.settings().autoUpdate());
    connect(&services.settings(), &SettingsManager::autoUpdateChanged, m_updater.get(),
            &SoftwareUpdater::setAutomaticChecks);
    m_updateCommand = std::make_unique<CheckForUpdatesViewModel>(*m_updater);

    m_notifications = std::make_unique<NavigationNotifications>();
    m_settingsWindows = std::make_unique<SettingsWindowManager>(services.settings(), m_dialogHost, m_updater->isConfigured());
    m_dialogs = std::make_unique<WidgetDialogs>(m_dialogHost);
    m_browseScreens = std::make_unique<BrowseScreens>(services, *m_notifications, m_dialogHost,
                                                      [this] { m_settingsWindows->showSettings(); });
    m_screens = options.makeScreens ? options.makeScreens(*this) : signedInScreens();

    QGuiApplication::setDesktopFileName(kDesktopFileName);
    QGuiApplication::setWindowIcon(Artwork::assetIcon(QStringLiteral("Brisvel-Logo")));
    // Closing the last window decides for itself whether the program ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    m_window = std::make_unique<MainWindow>(services.settings(), *m_updateCommand, m_dialogHost);
    // An alert raised while the window is hidden brings it back, in its place.
    m_dialogHost.setMainWindow(m_window.get(), [this] { m_window->bringToFront(); });
    m_updateDialogs->setParentWindow(m_window.get());
    RootScreens pages{
        [this] { return new MaintenanceView(m_services.browser()); },
        [this] {
            return new LoginView(m_services.authenticator(), m_services.environment(), m_services.developerMode());
        },
        [this] { return new AppView(m_services.uploader(), m_services.authenticator(), *m_notifications, m_screens); },
    };
    m_content = new ContentView(services.featureFlags(), services.authenticator(), std::move(pages));
    m_window->setContent(m_content);
    // Hidden on close only while the status item can bring it back.
    m_window->setCanReopen([this] { return m_menuBar.isShown(); });
    new ErrorAlertPresenter(services.alerts(), m_dialogHost, m_window.get());
    connect(m_window.get(), &MainWindow::settingsRequested, this, [this] { m_settingsWindows->showSettings(); });
    connect(m_window.get(), &MainWindow::quitRequested, this, &AppDelegate::quitRequested);

    // Where a status area opens menus, the window's commands that matter
    // while it is hidden are here too.
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->setObjectName(QStringLiteral("StatusItemMenu"));
    connect(m_statusMenu->addAction(QStringLiteral("Show Brisvel")), &QAction::triggered, m_window.get(),
            &MainWindow::bringToFront);
    connect(m_statusMenu->addAction(QStringLiteral("Settings...")), &QAction::triggered, this,
            [this] { m_settingsWindows->showSettings(); });
    m_statusMenu->addSeparator();
    connect(m_statusMenu->addAction(QStringLiteral("Quit Brisvel")), &QAction::triggered, this,
            &AppDelegate::quitRequested);

    // The user learns when the session will not start the program as the switch says.
    ErrorAlertManager &alerts = services.alerts();
    connect(&services.settings(), &SettingsManager::launchAtLoginFailed, this, [&alerts](const QString &message) {
        alerts.showError(QStringLiteral("Launch at Startup"), message, nullptr, ErrorContext::General);
    });

    connect(&application, &Application::launchStarted, this, [this] {
        validateUpdaterConfiguration();
        setupStatusItem();
        setupMenuBarIconVisibility();
        m_services.settings().applyLaunchAtLoginAtStart();
    });
    // A later start of the program shows the window.
    connect(&application, &Application::activationRequested, this, [this] { m_window->bringToFront(); });
}

AppDelegate::~AppDelegate()
{
    m_services.settings().setMenuBarIconChangeHandler({});
}

AppScreens AppDelegate::signedInScreens()
{
    AppScreens screens = m_browseScreens->install(AppScreens::placeholders());
    screens.gallery = [this](AppScreens::Callback onBack) -> QWidget * {
        auto *view = new GalleryView(m_services.uploader(), m_services.authenticator(),
                                     {m_services.galleryActions(), m_services.environment(), m_services.alerts(),
                                      m_services.browser(), *m_dialogs, m_application.captureOne(),
                                      m_services.defaults(), m_captureOneMonitor},
                                     std::move(onBack));
        // The live folder lives in the screen; the tray hears of what it gives up.
        m_menuBar.followLiveFolder(view->folderMonitoringManager());
        return view;
    };
    return screens;
}

void AppDelegate::showMainWindow()
{
    m_window->show();
}

void AppDelegate::toggleWindow()
{
    m_window->toggle();
}

void AppDelegate::quit()
{
    // Qt's quit first closes every window and gives up if one refuses; the
    // main window refuses while the status item could bring it back.
    m_window->setQuitting();
    QCoreApplication::quit();
}

void AppDelegate::validateUpdaterConfiguration()
{
    SoftwareUpdater::validateConfiguration(ApplicationInfo::load());
}

void AppDelegate::setupStatusItem()
{
    m_menuBar.setupStatusItem([this] { toggleWindow(); }, m_statusMenu.get());
    m_menuBar.observe(m_services.uploader(), &m_services.alerts());
}

void AppDelegate::setupMenuBarIconVisibility()
{
    QPointer<AppDelegate> self(this);
    m_services.settings().setMenuBarIconChangeHandler([self](bool visible) {
        if (self)
            self->m_menuBar.setVisible(visible);
    });
    m_menuBar.setVisible(m_services.settings().showMenuBarIcon());
}
