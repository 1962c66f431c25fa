#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstring>

// How far the process's resident memory rose above its level at construction
// (the kernel's peak, VmHWM, restarted then from the current use): what one
// step of a test held at most, whatever ran before it.
//
// Both ends read the same figure, the peak. The kernel keeps its resident
// counts per CPU and folds them into the peak only now and then, so two reads
// of "current use" taken at different moments may differ either way while
// nothing was held; a peak read below the level the step began at only means
// that the step held nothing more.
class PeakMemory
{
public:
    PeakMemory()
    {
        if (FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", refs);
            std::fclose(refs);
        }
        m_start = peak();
    }

    // Bytes; negative when the kernel does not say.
    qint64 growth() const
    {
        const qint64 now = peak();
        if (now < 0 || m_start < 0)
            return -1;
        return std::max(now, m_start) - m_start;
    }

private:
    static qint64 peak()
    {
        FILE *status = std::fopen("/proc/self/status", "r");
        if (!status)
            return -1;
        char line[256];
        long long kib = -1;
        static constexpr char kName[] = "VmHWM:";
        const size_t length = std::strlen(kName);
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, kName, length) == 0) {
                std::sscanf(line + length, "%lld", &kib);
                break;
            }
        }
        std::fclose(status);
        return kib < 0 ? -1 : qint64(kib) * 1024;
    }

    qint64 m_start = -1;
};
