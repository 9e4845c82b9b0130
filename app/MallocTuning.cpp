#include "app/MallocTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void MallocTuning::apply(int arenaLimit, int mmapThresholdBytes)
{
#if defined(__GLIBC__)
    if (arenaLimit > 0)
        mallopt(M_ARENA_MAX, arenaLimit);
    // A threshold set by hand is no longer raised by the blocks freed.
    if (mmapThresholdBytes > 0)
        mallopt(M_MMAP_THRESHOLD, mmapThresholdBytes);
#else
    (void)arenaLimit;
    (void)mmapThresholdBytes;
#endif
}
