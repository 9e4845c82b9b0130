#pragma once

#include <QDeadlineTimer>

class SecureMediaStream;

// The streams let go (SecureMediaStream::release) whose worker's thread has not ended yet. Each is
// deleted by a deferred delete once that thread ends, which its owner's event loop runs; after the
// last event loop nothing runs it, and a worker still ending its network manager then goes on as
// the process ends, under Qt's network code as that is torn down. A quit ends them itself.
//
// Used on the streams' owners' thread (the GUI thread); the list is locked all the same.
class ReleasedStreams
{
public:
    // The stream as it is let go, its worker's end queued on the worker's thread.
    static void add(SecureMediaStream *stream);
    // At a quit: waits for each stream's worker thread, all of them until the one deadline, and
    // deletes the streams whose thread has ended. Returns how many still ran at the deadline: those
    // stay as they are, since their workers may still call into them.
    static int endAll(QDeadlineTimer deadline);
    // Let go and not deleted yet.
    [[nodiscard]] static int pending();
};
