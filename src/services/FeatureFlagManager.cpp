#include "services/FeatureFlagManager.h"

#include "services/api/DeploymentConfig.h"
#include "services/api/EnvironmentManager.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <memory>

Q_LOGGING_CATEGORY(lcFlags, "brisvel.services.featureflagmanager")

std::optional<FeatureFlagManager::FlagService> FeatureFlagManager::flagServiceOf(const QUrl &featuresUrl)
{
    if (!featuresUrl.isValid() || featuresUrl.host().isEmpty())
        return std::nullopt;
    const QStringList components = featuresUrl.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype features = components.indexOf(QStringLiteral("features"));
    if (features < 0 || features + 1 >= components.size())
        return std::nullopt;

    // Only the host (with its port, which test servers on loopback need) counts;
    // the deployment configuration admits plain http on loopback only.
    QUrl apiHost;
    apiHost.setScheme(featuresUrl.scheme() == QLatin1String("http") ? QStringLiteral("http")
                                                                     : QStringLiteral("https"));
    apiHost.setHost(featuresUrl.host());
    apiHost.setPort(featuresUrl.port());
    return FlagService{apiHost, components.at(features + 1)};
}

FeatureFlagManager::FeatureFlagManager(EnvironmentManager &environment, FeatureFlagTimings timings,
                                       QObject *parent)
    : QObject(parent)
    , m_environment(environment)
    , m_timings(timings)
{
}

void FeatureFlagManager::loadFeatureFlags()
{
    QPointer<FeatureFlagManager> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->load();
    });
}

void FeatureFlagManager::stop()
{
    m_stopped = true;
    QObject::disconnect(m_environmentSubscription);
    // Releasing the client aborts its fetch and its stream.
    delete m_flagClient;
    m_flagClient = nullptr;
}

void FeatureFlagManager::load()
{
    if (m_stopped)
        return;
    const QUrl featuresUrl = EnvironmentManager::hosts(m_environment.current()).featuresUrl;
    const std::optional<FlagService> service = flagServiceOf(featuresUrl);
    if (!service) {
        qCWarning(lcFlags, "The features address has no flag host or client key; flags stay off");
        setLoaded(true);
        // Still follow the environment, so that the next assignment tries again.
        observeEnvironment();
        return;
    }

    // A refresh only schedules an evaluation; one that comes from a client
    // replaced in the meantime is ignored.
    QPointer<FeatureFlagManager> self(this);
    auto origin = std::make_shared<QPointer<FeatureFlagClient>>();
    auto onRefresh = [self, origin](bool) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, origin] {
                if (self && *origin && origin->data() == self->m_flagClient)
                    self->evaluateAppBlocked();
            },
            Qt::QueuedConnection);
    };
    auto *client = new FeatureFlagClient(service->apiHost, service->clientKey, onRefresh, m_timings, this);
    *origin = client;

    // The old client is released: its requests end and it never calls back.
    delete m_flagClient;
    m_flagClient = client;
    client->start();

    observeEnvironment();
}

void FeatureFlagManager::evaluateAppBlocked()
{
    setAppBlocked(m_flagClient ? m_flagClient->isOn(appBlockedFlagKey) : false);
    setLoaded(true);
}

void FeatureFlagManager::observeEnvironment()
{
    if (m_environmentSubscription)
        return;
    m_environmentSubscription = connect(&m_environment, &EnvironmentManager::currentChanged, this,
                                        [this](AppEnvironment) { loadFeatureFlags(); });
}

void FeatureFlagManager::setAppBlocked(bool blocked)
{
    m_isAppBlocked = blocked;
    Q_EMIT isAppBlockedChanged(blocked);
}

void FeatureFlagManager::setLoaded(bool loaded)
{
    m_isLoaded = loaded;
    Q_EMIT isLoadedChanged(loaded);
}
