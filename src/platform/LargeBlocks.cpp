#include "platform/LargeBlocks.h"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void keepLargeBlocksReturnable()
{
    // Setting it fixes the threshold (glibc no longer moves it). Above the
    // few hundred kilobytes each upload's buffers take, which mapped and
    // unmapped per file cost a page fault per 4 KiB; below the megabytes an
    // answer's room can take.
    constexpr int kMappedFrom = 4 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    // Fixing it leaves the trim threshold at 128 KiB, and each thread's heap
    // then gave back the few megabytes of a run's buffers after nearly every
    // file and faulted them in again for the next. Twice the mapping
    // threshold, as glibc's own rule makes it; blocks of that size are
    // mapped and given back whatever this says.
    mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
}

void populateLargeBlock(void *start, std::size_t size)
{
    // Below this a block has few pages to fault, and the call costs more than it saves.
    constexpr std::size_t kSmallestWorthIt = 64 * 1024;
    if (!start || size < kSmallestWorthIt)
        return;
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // Only the whole pages inside the block: the pages at its edges may hold
    // other blocks, and those are resident already where they were written.
    const std::uintptr_t first = (std::uintptr_t(start) + page - 1) / page * page;
    const std::uintptr_t end = (std::uintptr_t(start) + size) / page * page;
    if (end <= first)
        return;
    // Failing (an older kernel, a mapping that cannot take it) leaves the
    // pages to fault in as they are written.
    ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}
