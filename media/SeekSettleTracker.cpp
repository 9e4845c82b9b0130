#include "media/SeekSettleTracker.h"

#include <utility>

void SeekSettleTracker::sent(qint64 targetMs)
{
    m_sentMs = qMax<qint64>(0, targetMs);
    m_landed = false;
    m_keptMs = -1;
}

bool SeekSettleTracker::keep(qint64 targetMs, bool outage)
{
    if (m_keptMs < 0 && (!outage || m_sentMs < 0))
        return false;
    m_keptMs = qMax<qint64>(0, targetMs);
    return true;
}

qint64 SeekSettleTracker::observe(qint64 positionMs, bool ended)
{
    if (m_sentMs < 0)
        return -1;
    // A player that has not got there yet may still report where it stood before the seek, ahead of
    // the target as well as behind it: only a position at the target shows that it arrived.
    if (!m_landed)
        m_landed = qAbs(positionMs - m_sentMs) <= LandingToleranceMs;
    if (!ended && (!m_landed || positionMs < m_sentMs + SettledPastMs))
        return -1;
    m_sentMs = -1;
    m_landed = false;
    return std::exchange(m_keptMs, -1);
}

void SeekSettleTracker::clear()
{
    m_sentMs = -1;
    m_landed = false;
    m_keptMs = -1;
}
