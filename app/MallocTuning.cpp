#include "app/MallocTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void MallocTuning::apply(const Settings &settings)
{
#if defined(__GLIBC__)
    if (settings.arenaLimit > 0)
        mallopt(M_ARENA_MAX, settings.arenaLimit);
    // A threshold set by hand is no longer raised by the blocks freed.
    if (settings.mmapThresholdBytes > 0)
        mallopt(M_MMAP_THRESHOLD, settings.mmapThresholdBytes);
    if (settings.trimThresholdBytes > 0)
        mallopt(M_TRIM_THRESHOLD, settings.trimThresholdBytes);
#else
    (void)settings;
#endif
}
