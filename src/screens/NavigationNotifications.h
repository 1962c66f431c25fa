#pragma once

#include <QObject>
#include <QString>

// Announcements between screens that do not know each other. One object is
// made by the shell and handed to every screen that posts or observes; each
// announcement carries nothing and reaches every observer.
class NavigationNotifications : public QObject
{
    Q_OBJECT
public:
    // The name the switch-workspace announcement is known by.
    static inline const QString switchWorkspaceName = QStringLiteral("com.brisvel.switchWorkspace");

    using QObject::QObject;

    void postSwitchWorkspace() { Q_EMIT switchWorkspace(); }

Q_SIGNALS:
    // The user asked to choose another workspace (the account menu).
    void switchWorkspace();
};
