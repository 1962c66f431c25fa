#pragma once

#include <QObject>

// Tells when the computer's network comes back, where the system reports it
// (NetworkManager through Qt's network information). Where no backend can be
// loaded it never signals, and the callers' own timers do the work.
class NetworkReachability : public QObject
{
    Q_OBJECT
public:
    explicit NetworkReachability(QObject *parent = nullptr);

    // Whether the system reports reachability at all.
    bool isAvailable() const { return m_available; }

Q_SIGNALS:
    // The network went from unreachable to reachable.
    void becameReachable();

private:
    bool m_available = false;
};
