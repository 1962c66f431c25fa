#pragma once

#include <QTest>

#include <cerrno>
#include <functional>
#include <signal.h>

// Whether a process of ours still exists (a zombie counts until it is reaped).
inline bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Whether any process of the group still exists.
inline bool processGroupExists(qint64 groupId)
{
    return ::kill(-pid_t(groupId), 0) == 0 || errno != ESRCH;
}

// Runs the event loop until the condition holds; generous, since child
// processes start slowly on a loaded machine.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}
