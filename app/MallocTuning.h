#pragma once

// How glibc's malloc keeps the memory the process frees, set once at start-up.
//
// glibc raises the size from which it maps a block of its own (rather than carving it from an
// arena) to the largest block freed so far, up to 32 MiB: after the first large document or media
// buffer, every later one lands in an arena and leaves its pages there when freed. A threshold set
// here holds instead. At glibc's first value (128 KiB) every media and page buffer was mapped,
// faulted in and unmapped afresh: the session spent half as much processor time again as without
// it. The buffers the lectures and documents take again and again are images of the window's size
// (1280 x 800 x 4 bytes, just under 4 MiB) and the network's pieces: below the threshold they come
// from an arena and are taken again from there; a larger block (a whole document's bytes, a
// stream's read-ahead room, which LargeBufferPool keeps for the next lecture) goes back as soon as
// it is freed. A free that leaves more than the trim threshold at the top of a thread's arena hands
// back all of it but a sliver, which the next lecture faults in again: at twice the threshold, two
// such images stay. In 20-minute soaks beside glibc's own, with the trims five minutes apart
// (MemoryReturn), 9 MiB (18 MiB to trim) spent 1.05 times its processor time per round where
// 4.5 MiB (9) spent 1.07, and the memory still held level from ten minutes in.
//
// The number of arenas is left to glibc. Bounded (two, shared by every thread), they kept far less
// memory over a long session, but Mesa's software renderer (the virtual displays the screenshots
// and CI run on) then crashed on Qt Quick's render thread in most cold starts: it reads memory it
// has freed, which a thread of its own arena never handed to another thread. The free pages the
// arenas keep are given back after each leave instead (see MemoryReturn). The long-session soak
// can still set a bound, to measure it.
class MallocTuning
{
public:
    static constexpr int kMmapThresholdBytes = 9 * 1024 * 1024;
    static constexpr int kTrimThresholdBytes = 2 * kMmapThresholdBytes;

    // Each value of 0 or less leaves glibc's own behaviour.
    struct Settings
    {
        int arenaLimit = 0;
        int mmapThresholdBytes = 0;
        // The free memory at an arena's top above which a free gives it back at once.
        int trimThresholdBytes = 0;
    };

    // What the client's start-up sets.
    [[nodiscard]] static constexpr Settings clientSettings()
    {
        return {0, kMmapThresholdBytes, kTrimThresholdBytes};
    }

    // First thing in main, before any other thread is started: it holds from then on.
    static void applyAtStartup() { apply(clientSettings()); }
    // Nothing on a C library without these settings.
    static void apply(const Settings &settings);
};
