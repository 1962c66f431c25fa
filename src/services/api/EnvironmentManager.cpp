#include "services/api/EnvironmentManager.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "services/api/Endpoint.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

EnvironmentManager::EnvironmentManager(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_current(AppEnvironments::fromRawValue(defaults.string(storageKey).value_or(QString()))
                    .value_or(AppEnvironment::Production))
{
    // Anything other than exactly "Development" means production.
    if (m_current.load() != AppEnvironment::Development)
        m_current.store(AppEnvironment::Production);
    Console::print(QStringLiteral("🌍 Environment initialized: ") + AppEnvironments::rawValue(current()));
}

const EnvironmentHosts &EnvironmentManager::hosts(AppEnvironment environment)
{
    const DeploymentConfig &config = DeploymentConfig::current();
    return environment == AppEnvironment::Development ? config.development : config.production;
}

void EnvironmentManager::setCurrent(AppEnvironment environment)
{
    m_current.store(environment);
    Q_EMIT currentChanged(environment);
    m_defaults.setValue(storageKey, AppEnvironments::rawValue(environment));

    // The switch lines show the value current when they run, not when assigned.
    QPointer<EnvironmentManager> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        const AppEnvironment now = self->current();
        const QUrl identity = hosts(now).identityUrl;
        Console::print(QStringLiteral("🌍 Environment switched to: ") + AppEnvironments::rawValue(now));
        Console::print(QStringLiteral("   API: ") + Endpoint::baseURL(now).toString());
        Console::print(QStringLiteral("   Identity: ") + identity.authority());
    });
}
