#pragma once

#include "services/FeatureFlagClient.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class EnvironmentManager;

// The remote maintenance switch: while the flag "block-macos" is on, the
// application shows the maintenance screen instead of anything else. Loaded at
// launch, re-evaluated after every refresh the flag client reports and loaded
// again on every assignment of the back-end environment. Main thread only.
class FeatureFlagManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAppBlocked READ isAppBlocked NOTIFY isAppBlockedChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
public:
    static inline const QString appBlockedFlagKey = QStringLiteral("block-macos");

    // Where a features address "<host>/api/features/<client key>" points the client.
    struct FlagService
    {
        QUrl apiHost;
        QString clientKey;
    };
    // None when the address has no host or no client key after "features".
    static std::optional<FlagService> flagServiceOf(const QUrl &featuresUrl);

    explicit FeatureFlagManager(EnvironmentManager &environment, FeatureFlagTimings timings = {},
                                QObject *parent = nullptr);

    bool isAppBlocked() const { return m_isAppBlocked; }
    // True once the flag was evaluated or loading gave up; never false again.
    bool isLoaded() const { return m_isLoaded; }
    // The client of the last successful load.
    FeatureFlagClient *flagClient() const { return m_flagClient; }

    // Starts one load on the next turn of the event loop and returns at once.
    void loadFeatureFlags();
    void evaluateAppBlocked();
    // One subscription for the manager's life: every later environment
    // assignment, also of the value already held, starts a load.
    void observeEnvironment();
    // Ends the update stream and follows the environment no longer; the flag
    // keeps its last value. Loads asked for earlier are dropped.
    void stop();

Q_SIGNALS:
    // Emitted for every assignment, also when the value did not change.
    void isAppBlockedChanged(bool isAppBlocked);
    void isLoadedChanged(bool isLoaded);

private:
    void load();
    void setAppBlocked(bool blocked);
    void setLoaded(bool loaded);

    EnvironmentManager &m_environment;
    const FeatureFlagTimings m_timings;
    bool m_isAppBlocked = false;
    bool m_isLoaded = false;
    FeatureFlagClient *m_flagClient = nullptr;
    QMetaObject::Connection m_environmentSubscription;
    bool m_stopped = false;
};
