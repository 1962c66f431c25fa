#pragma once

#include <cstddef>

// Called once at start-up, before any thread: large blocks (a held answer's
// room, a picture) are mapped on their own and given back when freed. Left to
// itself glibc raises its mapping threshold after the first such block is
// freed, and later ones then come from the heap, which keeps them resident
// for the rest of the run once written (about 100 MB after a burst of
// parallel compressed answers). The few megabytes of smaller blocks a run
// frees and takes again for each file stay in the heap between files.
void keepLargeBlocksReturnable();

// Makes the pages of a freshly allocated large block resident in one call,
// before it is filled: a block of hundreds of kilobytes written page by page
// takes one page fault per 4 KiB, which on a virtual machine costs ten to
// twenty microseconds each (a few milliseconds for the block, on the GUI
// thread where a drop is queued). Small blocks are left alone; the contents
// are never changed, and a kernel that cannot do it leaves the pages to fault
// as before.
void populateLargeBlock(void *start, std::size_t size);
