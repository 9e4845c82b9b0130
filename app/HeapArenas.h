#pragma once

// How many malloc arenas glibc may keep. It gives a thread that finds the arenas in use one of its
// own, up to eight per core, and keeps every arena with what it holds for the life of the process:
// the player's and the network's threads, which come and go with each lecture, left dozens of
// them, each keeping pages that no other thread reused. A few arenas shared by every thread reuse
// one another's freed memory instead.
class HeapArenas
{
public:
    static constexpr int kLimit = 2;

    // First thing in main, before any other thread is started; the limit holds from then on.
    // Nothing on a C library without such arenas.
    static void bound(int limit = kLimit);
};
