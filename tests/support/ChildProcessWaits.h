#pragma once

#include <QTest>

#include <cerrno>
#include <cstdio>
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

// The process's peak resident memory so far (VmHWM), in bytes; -1 unknown.
inline qint64 peakResidentBytes()
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 kib = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

// Runs the event loop until the condition holds; generous, since child
// processes start slowly on a loaded machine.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30'000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}
