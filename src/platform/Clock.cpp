#include "platform/Clock.h"

#include <atomic>

namespace {
std::atomic<Clock *> g_override{nullptr};
}

SystemClock::SystemClock()
{
    m_timer.start();
}

double SystemClock::monotonicSeconds() const
{
    return double(m_timer.nsecsElapsed()) / 1e9;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock &Clock::shared()
{
    static SystemClock systemClock;
    Clock *clock = g_override.load();
    return clock ? *clock : systemClock;
}

void Clock::setShared(Clock *clock)
{
    g_override.store(clock);
}
