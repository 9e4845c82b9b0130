#include "media/CheckpointPositionPolicy.h"

#include <algorithm>

qint64 CheckpointPositionPolicy::position(const Stream &stream)
{
    if (stream.seekHeadingMs >= 0)
        return stream.seekHeadingMs;
    if (stream.restoring)
        return std::max<qint64>(0, stream.restoreTargetMs);
    if (stream.failedAtMs >= 0)
        return stream.failedAtMs;
    if (stream.playerPositionMs > 0)
        return stream.playerPositionMs;
    return std::max<qint64>(0, stream.lastPositionMs);
}
