#pragma once

#include "platform/SleepInhibitor.h"

#include <QDBusConnection>

// The freedesktop sleep lock: logind's Inhibit("sleep:idle", ..., "block") on
// the system bus, held as long as the descriptor it returns stays open; where
// logind cannot be reached (a sandbox, no system bus), the desktop portal's
// Inhibit on the session bus, held until its request is closed.
class FreedesktopSleepInhibitor : public SleepInhibitor
{
    Q_OBJECT
public:
    // The buses are parameters so tests can stand a fake logind in for the system.
    explicit FreedesktopSleepInhibitor(QObject *parent = nullptr);
    FreedesktopSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent = nullptr);
    ~FreedesktopSleepInhibitor() override;

    void inhibit(const QString &who, const QString &why) override;
    void release() override;
    bool isHeld() const override { return m_fd >= 0 || !m_portalHandle.isEmpty(); }

private:
    void askPortal(quint64 generation, const QString &why, const QString &logindError);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    quint64 m_generation = 0; // answers of superseded requests are let go at once
    int m_fd = -1;
    QString m_portalHandle;
};
