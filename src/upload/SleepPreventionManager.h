#pragma once

#include <QObject>
#include <memory>

class SleepInhibitor;

// Keeps the computer awake while an upload run is active. "Enabled" is printed
// only once the system holds the lock; where it cannot be had, a warning line is
// printed and the upload goes on. Main thread only.
class SleepPreventionManager : public QObject
{
    Q_OBJECT
public:
    // Without an inhibitor, the freedesktop one (logind, else the portal).
    explicit SleepPreventionManager(SleepInhibitor *inhibitor = nullptr, QObject *parent = nullptr);
    // With an inhibitor that its owner keeps.
    explicit SleepPreventionManager(SleepInhibitor &inhibitor, QObject *parent = nullptr);
    ~SleepPreventionManager() override;

    void startPreventingSleep();
    void stopPreventingSleep();

    bool isPreventingSleep() const;

private:
    SleepInhibitor *m_inhibitor;
    bool m_requested = false;
};
