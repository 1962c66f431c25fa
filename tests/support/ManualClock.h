#pragma once

#include "platform/Clock.h"

#include <atomic>

// A clock that moves only when the test says so; handed to what it times.
class ManualClock : public Clock
{
public:

    double monotonicSeconds() const override { return m_seconds.load(); }
    QDateTime now() const override { return m_epoch.addMSecs(qint64(m_seconds.load() * 1000.0)); }

    void advance(double seconds) { m_seconds.store(m_seconds.load() + seconds); }

private:
    std::atomic<double> m_seconds{1000.0};
    QDateTime m_epoch = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
};
