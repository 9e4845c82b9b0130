/*
 * Caps glibc's malloc arenas through mallopt; a limit of zero or less changes nothing.
 */
#include "app/HeapArenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapArenas::bound(int limit)
{
#if defined(__GLIBC__)
    if (limit > 0)
        mallopt(M_ARENA_MAX, limit);
#else
    (void)limit;
#endif
}
