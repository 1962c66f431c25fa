#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstring>

// How far the process's resident memory rose above its level at construction
// (the kernel's peak, VmHWM, restarted then from the current use): what one
// step of a test held at most, whatever ran before it.
class PeakMemory
{
public:
    PeakMemory()
    {
        if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        m_start = field("VmRSS:");
    }

    // Bytes; negative when the kernel does not say.
    qint64 growth() const
    {
        const qint64 peak = field("VmHWM:");
        return peak < 0 || m_start < 0 ? -1 : peak - m_start;
    }

private:
    static qint64 field(const char *name)
    {
        FILE *status = std::fopen("/proc/self/status", "r");
        if (!status)
            return -1;
        char line[256];
        long long kib = -1;
        const size_t length = std::strlen(name);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, name, length) == 0) {
                std::sscanf(line + length, "%lld", &kib);
                break;
            }
        }
        std::fclose(status);
        return kib < 0 ? -1 : qint64(kib) * 1024;
    }

    qint64 m_start = -1;
};
