#pragma once

#include "services/api/Profile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class Authenticator;
class NavigationNotifications;
class UrlOpener;

// The account menu's entries and what each does, shared by the account
// buttons of the workspace screen and the gallery grid. Main thread only.
class AccountMenu : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QString icon;
        QString title;
        bool isDestructive = false;
        // Whether choosing it closes the menu.
        bool dismisses = false;
        std::function<void()> action;
    };

    // `showSettings` brings up the settings window.
    AccountMenu(Authenticator &authenticator, NavigationNotifications &notifications, UrlOpener &browser,
                std::function<void()> showSettings, QObject *parent = nullptr);

    Authenticator &authenticator() const { return m_authenticator; }

    // In menu order; a divider follows the entries at kDividerAfter.
    QList<Entry> entries();
    static inline const QList<int> kDividerAfter{1, 3};

    // Always the production web app, whatever back end is in use.
    static QUrl webAppUrl();
    static QUrl profileSettingsUrl();
    // "<first name> <last name>".
    static QString nameLine(const Profile &profile);

private:
    void open(const QUrl &url);

    Authenticator &m_authenticator;
    NavigationNotifications &m_notifications;
    UrlOpener &m_browser;
    std::function<void()> m_showSettings;
};
