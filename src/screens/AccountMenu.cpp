#include "screens/AccountMenu.h"

#include "platform/UrlOpener.h"
#include "screens/NavigationNotifications.h"
#include "services/account/Authenticator.h"
#include "services/api/EnvironmentManager.h"
#include "platform/HttpClient.h"

#include <QPointer>
#include <QTimer>

namespace {
QUrl productionPage(const QString &path)
{
    return HttpClient::joinPath(EnvironmentManager::hosts(AppEnvironment::Production).webUrl, path);
}
} // namespace

AccountMenu::AccountMenu(Authenticator &authenticator, NavigationNotifications &notifications, UrlOpener &browser,
                         std::function<void()> showSettings, QObject *parent)
    : QObject(parent)
    , m_authenticator(authenticator)
    , m_notifications(notifications)
    , m_browser(browser)
    , m_showSettings(std::move(showSettings))
{
}

QList<AccountMenu::Entry> AccountMenu::entries()
{
    QPointer<AccountMenu> self(this);
    return {
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open Brisvel"), false, false,
         [self] { if (self) self->open(webAppUrl()); }},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("Profile Settings"), false, false,
         [self] { if (self) self->open(profileSettingsUrl()); }},
        {QStringLiteral("gear"), QStringLiteral("App Settings"), false, true,
         [self] {
             // After the menu has closed.
             QTimer::singleShot(0, self, [self] {
                 if (self && self->m_showSettings)
                     self->m_showSettings();
             });
         }},
        {QStringLiteral("repeat"), QStringLiteral("Switch Workspace"), false, true,
         [self] { if (self) self->m_notifications.postSwitchWorkspace(); }},
        // Signing out replaces the whole signed-in window, menu included.
        {QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("Logout"), true, false,
         [self] { if (self) self->m_authenticator.logout(); }},
    };
}

QUrl AccountMenu::webAppUrl()
{
    return productionPage(QStringLiteral("/a/home"));
}

QUrl AccountMenu::profileSettingsUrl()
{
    return productionPage(QStringLiteral("/a/settings/profile"));
}

QString AccountMenu::nameLine(const Profile &profile)
{
    return profile.firstName + QLatin1Char(' ') + profile.lastName;
}

void AccountMenu::open(const QUrl &url)
{
    if (url.isValid() && !url.host().isEmpty())
        m_browser.openUrl(url);
}
