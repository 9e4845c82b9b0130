/*
 * Turns a wanted position into one the player can be sent to, then judges from the reported
 * position, flags and frame counts whether it got there. A duration of 0 or less counts as unknown
 * throughout. seekLanding and headsForTheEnd both take their limit from endApproach, so they agree
 * on where the end begins.
 */
#include "media/PlaybackRestorePolicy.h"

#include <algorithm>

qint64 PlaybackRestorePolicy::preservePosition(qint64 pendingTargetMs, qint64 playerPositionMs,
                                               bool switchPending)
{
    // A player position above 0 wins even during a switch: pending 60000 with the player at 1200
    // keeps 1200.
    const qint64 position = switchPending && playerPositionMs <= 0 ? pendingTargetMs : playerPositionMs;
    return std::max<qint64>(position, 0);
}

qint64 PlaybackRestorePolicy::retryPosition(qint64 requestedMs, qint64 fallbackMs)
{
    if (requestedMs > 0)
        return requestedMs;
    return std::max<qint64>(fallbackMs, 0);
}

bool PlaybackRestorePolicy::ready(qint64 durationMs, bool seekable, qint64 targetMs)
{
    if (durationMs <= 0)
        return false;
    // Starting at 0 needs no seek, so a stream that cannot seek is still ready for it.
    return targetMs <= 0 || seekable;
}

qint64 PlaybackRestorePolicy::restoreTarget(qint64 targetMs, qint64 durationMs)
{
    const qint64 target = std::max<qint64>(targetMs, 0);
    if (durationMs <= 0)
        return target;
    // With a duration of 60000, a target of 58000 gives 0 and 57999 is kept.
    return target >= durationMs - EndMarginMs ? 0 : target;
}

qint64 PlaybackRestorePolicy::endApproach(qint64 durationMs)
{
    return std::max<qint64>(durationMs - EndApproachMs, 0);
}

qint64 PlaybackRestorePolicy::seekLanding(qint64 targetMs, qint64 durationMs)
{
    if (durationMs <= 0)
        return 0;
    // endApproach is never below 0, which keeps the clamp's bounds in order; at a duration of 800
    // every seek lands at 0.
    return std::clamp<qint64>(targetMs, 0, endApproach(durationMs));
}

bool PlaybackRestorePolicy::headsForTheEnd(qint64 targetMs, qint64 durationMs)
{
    return durationMs > 0 && targetMs > 0 && targetMs >= endApproach(durationMs);
}

bool PlaybackRestorePolicy::reachedByEnd(bool endOfMedia, qint64 positionMs, qint64 durationMs)
{
    return endOfMedia && durationMs > 0 && positionMs >= durationMs - EndWindowMs;
}

bool PlaybackRestorePolicy::seekConfirmed(qint64 targetMs, qint64 positionMs, qint64 toleranceMs)
{
    if (targetMs <= 0)
        return positionMs >= 0;
    const qint64 tolerance = std::max<qint64>(toleranceMs, 0);
    // Both ends count: target 10000 with tolerance 2500 accepts 7500 to 12500, while target 2000
    // accepts 1 to 4500.
    return positionMs >= 1 && positionMs >= targetMs - tolerance && positionMs - targetMs <= tolerance;
}

bool PlaybackRestorePolicy::restorationComplete(bool waitingForAdvance, qint64 confirmedAtMs,
                                                qint64 positionMs, quint64 framesThen, quint64 framesNow)
{
    if (!waitingForAdvance)
        return true;
    return positionMs - confirmedAtMs > RestoredAdvanceMs && framesNow != framesThen;
}

bool PlaybackRestorePolicy::landedPaused(bool endsPaused, bool playerPaused, bool countsPictures,
                                         bool pictureSinceSeek)
{
    return endsPaused && playerPaused && (pictureSinceSeek || !countsPictures);
}
