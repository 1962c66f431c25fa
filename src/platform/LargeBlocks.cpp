#include "platform/LargeBlocks.h"

#include <malloc.h>

void keepLargeBlocksReturnable()
{
    // Setting it fixes the threshold (glibc no longer moves it); its
    // default starting value.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}
