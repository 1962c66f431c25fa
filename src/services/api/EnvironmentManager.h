#pragma once

#include "services/api/DeploymentConfig.h"
#include "services/api/AppEnvironment.h"

#include <QObject>
#include <atomic>

class UserDefaults;

// Holds the back end in use for the whole process and keeps it across launches.
// Any thread may read current(); only the main thread assigns it. Every
// assignment, also of the value already held, persists and notifies.
class EnvironmentManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AppEnvironment current READ current WRITE setCurrent NOTIFY currentChanged)
public:
    static inline const QString storageKey = QStringLiteral("com.brisvel.macos.environment");

    explicit EnvironmentManager(UserDefaults &defaults, QObject *parent = nullptr);

    AppEnvironment current() const { return m_current.load(); }
    void setCurrent(AppEnvironment environment);

    // The hosts of the environment in use, read at the point of use.
    static const EnvironmentHosts &hosts(AppEnvironment environment);
    const EnvironmentHosts &currentHosts() const { return hosts(current()); }

Q_SIGNALS:
    // Emitted for every assignment, also when the value did not change.
    void currentChanged(AppEnvironment environment);

private:
    UserDefaults &m_defaults;
    std::atomic<AppEnvironment> m_current;
};
