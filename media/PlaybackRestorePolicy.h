#pragma once

#include <QtGlobal>

// The position rules for rebuilding, retrying or switching a stream, and the tests that tell
// when a restored position has really been reached. Pure functions on milliseconds.
class PlaybackRestorePolicy
{
public:
    static constexpr qint64 SeekToleranceMs = 2500;
    // How far past the confirmed seek playback must move before the restore counts as done.
    static constexpr qint64 RestoredAdvanceMs = 20;
    // A restore aimed this close to the end of the media, or past it, opens at the start: the
    // lecture was watched to its end, and a seek there leaves the player nothing to play.
    static constexpr qint64 EndMarginMs = 2000;
    // A player that reports the end of its media within this of the duration stands at its end. An
    // HLS stream may end past its playlist's duration, an MP4 file a frame before its own.
    static constexpr qint64 EndWindowMs = 1000;
    // A restore to the end seeks this far before it and plays on, and no seek the student asks for
    // goes further: a seek to the end itself stops GStreamer's MP4 pipeline with an internal data
    // flow error, or, its demuxer starting no segment for a track that a seek starts at or past the
    // end of, leaves the player reading position 0 and running on from there.
    static constexpr qint64 EndApproachMs = 1000;

    PlaybackRestorePolicy() = delete;

    // During a switch the new player reports no position yet; the pending target is then the truth.
    [[nodiscard]] static qint64 preservePosition(qint64 pendingTargetMs, qint64 playerPositionMs,
                                                 bool switchPending);
    [[nodiscard]] static qint64 retryPosition(qint64 requestedMs, qint64 fallbackMs);
    [[nodiscard]] static bool ready(qint64 durationMs, bool seekable, qint64 targetMs);
    // Where a restore aimed at targetMs lands once the duration is known: within EndMarginMs of
    // the end, or past it, at 0; otherwise the target, never below 0. With the duration unknown
    // (0 or less) the target is kept as it is, never below 0.
    [[nodiscard]] static qint64 restoreTarget(qint64 targetMs, qint64 durationMs);
    // Where a restore that is to leave the lecture at its end seeks once the duration is known:
    // EndApproachMs before the end, never below 0. The end of the media then ends the restore.
    [[nodiscard]] static qint64 endApproach(qint64 durationMs);
    // Where a seek the student asks for takes the player: the target within the media, never past
    // endApproach(); 0 while the duration is unknown (0 or less), when the player takes no seek. A
    // lecture played on from there ends as one played to its end; paused, it stands in its last
    // second on the picture there.
    [[nodiscard]] static qint64 seekLanding(qint64 targetMs, qint64 durationMs);
    // Whether a seek asked for targetMs heads for the end: it lands at endApproach() (see
    // seekLanding) however far past that it was asked, so a player that stands there or past it,
    // or has ended, is where the seek goes. A seek to 0 starts a lecture of a second or less over.
    [[nodiscard]] static bool headsForTheEnd(qint64 targetMs, qint64 durationMs);
    // Whether the end of the media has completed a restore: the player reports the end of its
    // media and stands at its end (see EndWindowMs). Every target lies within the media once its
    // duration is known, so the lecture has played through where the restore was heading, and
    // playing on would only start it over. An end reported away from the duration came from
    // before a later seek, and completes nothing.
    [[nodiscard]] static bool reachedByEnd(bool endOfMedia, qint64 positionMs, qint64 durationMs);
    // Position 0 never confirms a target above 0: a player that has not loaded yet reports 0.
    [[nodiscard]] static bool seekConfirmed(qint64 targetMs, qint64 positionMs, qint64 toleranceMs);
    [[nodiscard]] static bool restorationComplete(bool waitingForAdvance, qint64 confirmedAtMs,
                                                  qint64 positionMs, quint64 framesThen, quint64 framesNow);
    // Whether a restore that is to end paused has landed at its confirmed target with the player
    // paused there: a paused player plays nothing past the target, and the picture it shows there,
    // taken after the restore's seek, is what tells. A player whose pictures cannot be counted has
    // nothing to show but its position.
    [[nodiscard]] static bool landedPaused(bool endsPaused, bool playerPaused, bool countsPictures,
                                           bool pictureSinceSeek);
};
