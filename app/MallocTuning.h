#pragma once

// How glibc's malloc keeps the memory the process frees, set once at start-up.
//
// glibc gives a thread that finds the arenas in use an arena of its own, up to eight per core,
// and keeps every arena, with what it holds, for the life of the process: the player's, the
// decoders' and the network's threads, which come and go with each lecture, left some forty of
// them, each keeping pages no other thread reused. Two arenas shared by every thread reuse one
// another's freed memory instead.
//
// glibc also raises the size from which it maps a block of its own (rather than carving it from
// an arena) to the largest block freed so far, up to 32 MiB: after the first large document or
// media buffer, every later one lands in an arena and leaves its pages there when freed. Kept at
// glibc's first value, a large block goes back to the system as soon as it is freed.
//
// Not applied by the client's start-up: with them, Mesa's software renderer (the virtual displays
// the screenshots and CI run on) crashed on Qt Quick's render thread in most cold starts, and not
// once without them. The long-session soak applies them by default, to measure them.
class MallocTuning
{
public:
    static constexpr int kArenaLimit = 2;
    static constexpr int kMmapThresholdBytes = 128 * 1024;

    // First thing in main, before any other thread is started: both hold from then on.
    static void applyAtStartup() { apply(kArenaLimit, kMmapThresholdBytes); }
    // Each value of 0 or less leaves glibc's own behaviour. Nothing on a C library without them.
    static void apply(int arenaLimit, int mmapThresholdBytes);
};
