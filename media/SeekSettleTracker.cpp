#include "media/SeekSettleTracker.h"

#include <utility>

quint64 SeekSettleTracker::sent(qint64 targetMs)
{
    // Qt makes the pipeline finish the change of state asked before it takes the seek.
    endPlay();
    m_sentMs = qMax<qint64>(0, targetMs);
    m_atTarget = false;
    m_seekChangeSeen = false;
    m_keptMs = -1;
    m_landingWaitFromMs = -1;
    m_waitedForStateChange = false;
    m_changeUnderWay = true;
    return m_seekPictures.start();
}

void SeekSettleTracker::seekTaken(bool changing)
{
    if (m_sentMs >= 0)
        m_seekChangeSeen = m_seekChangeSeen || changing;
}

void SeekSettleTracker::picturesFollow(quint64 seekNumber)
{
    if (seekNumber == m_seekPictures.number && m_sentMs >= 0)
        m_seekPictures.follow = true;
}

void SeekSettleTracker::pictureShown()
{
    for (PicturesAfter *pictures : {&m_seekPictures, &m_playPictures}) {
        if (pictures->follow)
            pictures->shown = true;
    }
}

quint64 SeekSettleTracker::playGiven(qint64 positionMs)
{
    m_playFromMs = qMax<qint64>(0, positionMs);
    m_changeUnderWay = true;
    return m_playPictures.start();
}

void SeekSettleTracker::picturesFollowPlay(quint64 playNumber)
{
    if (playNumber == m_playPictures.number && m_playFromMs >= 0)
        m_playPictures.follow = true;
}

// A pause asked before the play was made calls off the play's change too: the pipeline now makes
// the pause, which is not waited for.
void SeekSettleTracker::pauseGiven()
{
    if (m_playFromMs >= 0)
        m_changeUnderWay = false;
    endPlay();
}

// A play asked at the end starts the lecture over: the position moves back, then on.
bool SeekSettleTracker::playMade(qint64 positionMs) const
{
    return m_playPictures.shown || qAbs(positionMs - m_playFromMs) >= PlayMovedMs;
}

void SeekSettleTracker::endPlay()
{
    m_playFromMs = -1;
    m_playPictures.reset();
}

bool SeekSettleTracker::keep(qint64 targetMs, const Sample &player)
{
    seekTaken(player.changingState);
    if (m_playFromMs >= 0 && playMade(player.positionMs))
        endPlay();
    // A landing that can be neither seen nor waited for would leave the seek kept for nothing.
    const bool seekLanded = m_sentMs < 0 || m_seekPictures.shown || !(player.outage || player.showsPictures);
    const bool changeWaitedFor = waitsForTheChange(player);
    if (player.takesSeeks && !changeWaitedFor && m_keptMs < 0 && seekLanded && m_playFromMs < 0)
        return false;
    m_keptMs = qMax<qint64>(0, targetMs);
    m_waitedForStateChange = m_waitedForStateChange || changeWaitedFor;
    return true;
}

bool SeekSettleTracker::inPlace(qint64 targetMs, qint64 positionMs, bool toTheEnd)
{
    // Under way, the player may still read where it stood before: where it goes is the seek's target.
    const qint64 heldMs = m_sentMs >= 0 ? m_sentMs : positionMs;
    const qint64 ahead = qMax<qint64>(0, targetMs) - heldMs;
    if (ahead > InPlaceMs || (!toTheEnd && ahead < -InPlaceMs))
        return false;
    m_keptMs = -1;
    m_landingWaitFromMs = -1;
    m_waitedForStateChange = false;
    return true;
}

SeekSettleTracker::Given SeekSettleTracker::observe(const Sample &sample)
{
    if (!sample.changingState)
        m_changeUnderWay = false;
    seekTaken(sample.changingState);
    // With nothing under way, a seek kept waits only for the player to take seeks.
    Release release = Release::TakesSeeks;
    if (m_sentMs >= 0) {
        if (!seekLands(sample, release))
            return {};
        m_sentMs = -1;
        m_seekPictures.reset();
        m_atTarget = false;
        m_seekChangeSeen = false;
        m_landingWaitFromMs = -1;
        m_waitedForStateChange = false;
    }
    if (m_playFromMs >= 0) {
        if (!playStarts(sample, release))
            return {};
        endPlay();
        m_waitedForStateChange = false;
    }
    // Landed on a player that reads unseekable: the seek kept goes once it takes seeks.
    if (m_keptMs < 0 || !sample.takesSeeks || !stateChangeMade(sample, release))
        return {};
    return {std::exchange(m_keptMs, -1), release};
}

// The pipeline finishes the change a landing or a play began after the picture that shows it: the
// sound is prerolled after it. Waited for at most as a landing is, and not again after a landing
// waited out: that change is the one that does not end.
bool SeekSettleTracker::stateChangeMade(const Sample &sample, Release &release)
{
    if (release == Release::LandingWait)
        return true;
    if (!waitsForTheChange(sample)) {
        if (std::exchange(m_waitedForStateChange, false))
            release = Release::StateMade;
        return true;
    }
    m_waitedForStateChange = true;
    if (!landingWaitedOut(sample, release))
        return false;
    m_waitedForStateChange = false;
    return true;
}

bool SeekSettleTracker::waitsForTheChange(const Sample &player) const
{
    return player.changingState && m_changeUnderWay;
}

bool SeekSettleTracker::seekLands(const Sample &sample, Release &release)
{
    // A player that has not got there yet may still report where it stood before the seek, ahead of
    // the target as well as behind it, or the target itself, which Qt reports as soon as it is
    // given: only a position at the target and then past it shows that it arrived.
    if (!m_atTarget)
        m_atTarget = qAbs(sample.positionMs - m_sentMs) <= LandingToleranceMs;
    const bool playedOn = m_atTarget && sample.positionMs >= m_sentMs + SettledPastMs;
    // The media at the target prerolled, whatever became of its picture.
    const bool prerolled = m_seekChangeSeen && !sample.changingState && m_atTarget;
    release = Release::Landed;
    if (m_seekPictures.shown || playedOn || prerolled || sample.ended)
        return true;
    if (m_keptMs < 0)
        return false;
    if (!sample.outage && !sample.showsPictures) {
        release = Release::NetworkBack;
        return true;
    }
    return landingWaitedOut(sample, release);
}

bool SeekSettleTracker::playStarts(const Sample &sample, Release &release)
{
    if (playMade(sample.positionMs)) {
        release = Release::Playing;
        return true;
    }
    return m_keptMs >= 0 && landingWaitedOut(sample, release);
}

// Only while no outage is noted: through one, the landing is waited for however long it takes.
bool SeekSettleTracker::landingWaitedOut(const Sample &sample, Release &release)
{
    if (sample.outage) {
        m_landingWaitFromMs = -1;
        return false;
    }
    if (m_landingWaitFromMs < 0)
        m_landingWaitFromMs = sample.nowMs;
    if (sample.nowMs - m_landingWaitFromMs < LandingWaitMs)
        return false;
    m_landingWaitFromMs = -1;
    release = Release::LandingWait;
    return true;
}

void SeekSettleTracker::clear()
{
    endPlay();
    m_sentMs = -1;
    m_seekPictures.reset();
    m_atTarget = false;
    m_seekChangeSeen = false;
    m_keptMs = -1;
    m_landingWaitFromMs = -1;
    m_waitedForStateChange = false;
    m_changeUnderWay = false;
}
