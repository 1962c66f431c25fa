#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <optional>

// What the desktop's Secret Service (org.freedesktop.secrets on the session
// bus) says about the keyring when the keyring library only reports a vague
// failure: whether a service is there at all, and whether what we need is
// locked. It only asks: it never prompts the user and never starts the service.
class SecretServiceStatus
{
public:
    explicit SecretServiceStatus(QDBusConnection bus = QDBusConnection::sessionBus());

    // A session bus with a Secret Service running on it, or one the bus can start.
    QCoro::Task<bool> isReachable() const;
    struct Items
    {
        int unlocked = 0;
        int locked = 0;
    };
    // The items with these attributes; none when no service is running or it
    // did not answer: nothing is known then.
    QCoro::Task<std::optional<Items>> findItems(QMap<QString, QString> attributes) const;
    // The collection that new items go to (the "default" alias) exists and is locked.
    QCoro::Task<bool> isDefaultCollectionLocked() const;

private:
    QDBusConnection m_bus;
};
