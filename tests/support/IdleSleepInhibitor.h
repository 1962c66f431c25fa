#pragma once

#include "platform/SleepInhibitor.h"

// A sleep lock that is never held: for tests whose uploads must not ask the
// system (test machines have no system bus) and that do not look at the lock.
class IdleSleepInhibitor : public SleepInhibitor
{
public:
    using SleepInhibitor::SleepInhibitor;
    void inhibit(const QString &, const QString &) override {}
    void release() override {}
    bool isHeld() const override { return false; }
};
