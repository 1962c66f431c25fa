#include "platform/Clock.h"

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
