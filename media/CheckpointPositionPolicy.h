#pragma once

#include <QtGlobal>

// Where a checkpoint of a lecture puts the student, and so where its next opening restores it:
// where they last asked to be, whether the player was given that seek or keeps it (while it
// settles on the seek before, or waits on an outage for that one's media); else where a restore
// under way takes the lecture (the place it opened at or was switched at, or a seek asked
// meanwhile); else the place a failed stream keeps for its retry; else where the player stands.
// While a seek is under way the player still reads where it stood, or the target of the seek
// before, and a restore plays from places nobody chose: a checkpoint of what the player reads
// then sends the student back to one of those. Pure logic, no state.
class CheckpointPositionPolicy
{
public:
    struct Stream
    {
        // Where the seeks under way take the lecture, kept or given (SeekSettleTracker::headingMs);
        // -1 with none.
        qint64 seekHeadingMs = -1;
        // A restore runs on the player, to its target.
        bool restoring = false;
        qint64 restoreTargetMs = 0;
        // Where the failed stream is to be retried from; -1 when the player's stream has not failed.
        qint64 failedAtMs = -1;
        // What the player reads now, and the last position above 0 it read (-1 for none): a player
        // reads 0 while it loads.
        qint64 playerPositionMs = 0;
        qint64 lastPositionMs = -1;
    };

    // Never below 0.
    [[nodiscard]] static qint64 position(const Stream &stream);
};
