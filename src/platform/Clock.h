#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

// Time source for the timings the program measures or waits on (slow-request
// line, retry back-off, speed and time remaining). Tests swap in a ManualClock so
// they neither sleep nor depend on the machine's speed.
class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic seconds since an arbitrary origin.
    virtual double monotonicSeconds() const = 0;
    // Wall-clock time, for timestamps that leave the process.
    virtual QDateTime now() const = 0;

};

class SystemClock : public Clock
{
public:
    SystemClock();
    double monotonicSeconds() const override;
    QDateTime now() const override;

private:
    QElapsedTimer m_timer;
};
