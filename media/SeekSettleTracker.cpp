#include "media/SeekSettleTracker.h"

#include <utility>

quint64 SeekSettleTracker::sent(qint64 targetMs)
{
    m_sentMs = qMax<qint64>(0, targetMs);
    m_picturesFollow = false;
    m_pictureShown = false;
    m_atTarget = false;
    m_keptMs = -1;
    m_landingWaitFromMs = -1;
    return ++m_seekNumber;
}

void SeekSettleTracker::picturesFollow(quint64 seekNumber)
{
    if (seekNumber == m_seekNumber && m_sentMs >= 0)
        m_picturesFollow = true;
}

void SeekSettleTracker::pictureShown()
{
    if (m_picturesFollow)
        m_pictureShown = true;
}

bool SeekSettleTracker::keep(qint64 targetMs, bool outage, bool showsPictures, bool takesSeeks)
{
    // Landed, the player has no state change left that a seek would wait for. A landing that can
    // be neither seen nor waited for would leave the seek kept for nothing.
    if (takesSeeks && m_keptMs < 0 && (m_sentMs < 0 || m_pictureShown || !(outage || showsPictures)))
        return false;
    m_keptMs = qMax<qint64>(0, targetMs);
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
    return true;
}

SeekSettleTracker::Given SeekSettleTracker::observe(const Sample &sample)
{
    if (m_sentMs < 0) {
        // Nothing to land on: a seek kept waits only for the player to take seeks.
        if (m_keptMs < 0 || !sample.takesSeeks)
            return {};
        return {std::exchange(m_keptMs, -1), Release::TakesSeeks};
    }
    // A player that has not got there yet may still report where it stood before the seek, ahead of
    // the target as well as behind it, or the target itself, which Qt reports as soon as it is
    // given: only a position at the target and then past it shows that it arrived.
    if (!m_atTarget)
        m_atTarget = qAbs(sample.positionMs - m_sentMs) <= LandingToleranceMs;
    const bool playedOn = m_atTarget && sample.positionMs >= m_sentMs + SettledPastMs;
    Release release = Release::Landed;
    bool give = m_pictureShown || playedOn || sample.ended;
    if (!give && m_keptMs >= 0) {
        if (sample.outage) {
            m_landingWaitFromMs = -1;
        } else if (!sample.showsPictures) {
            give = true;
            release = Release::NetworkBack;
        } else {
            if (m_landingWaitFromMs < 0)
                m_landingWaitFromMs = sample.nowMs;
            give = sample.nowMs - m_landingWaitFromMs >= LandingWaitMs;
            release = Release::LandingWait;
        }
    }
    if (!give)
        return {};
    m_sentMs = -1;
    m_picturesFollow = false;
    m_pictureShown = false;
    m_atTarget = false;
    m_landingWaitFromMs = -1;
    // Landed on a player that reads unseekable: the seek kept goes once it takes seeks.
    if (!sample.takesSeeks)
        return {};
    return {std::exchange(m_keptMs, -1), release};
}

void SeekSettleTracker::clear()
{
    m_sentMs = -1;
    m_picturesFollow = false;
    m_pictureShown = false;
    m_atTarget = false;
    m_keptMs = -1;
    m_landingWaitFromMs = -1;
}
