/*
 * Keeps when the outage began and when the media runs out, and derives the deadline from both;
 * stalls and replacements outside an outage are ignored.
 */
#include "media/TransportOutage.h"

#include <algorithm>

void TransportOutage::begin(qint64 nowMs)
{
    if (active())
        return;
    m_sinceMs = std::max<qint64>(0, nowMs);
    m_dryAtMs = -1;
}

void TransportOutage::end()
{
    m_sinceMs = -1;
    m_dryAtMs = -1;
}

void TransportOutage::playerRanDry(qint64 nowMs)
{
    if (!active())
        return;
    // An end set at 9000 by streamReplaced() moves to 7000 on a stall then, but stays at 9000 on
    // one at 12000.
    m_dryAtMs = m_dryAtMs < 0 ? nowMs : std::min(m_dryAtMs, nowMs);
}

void TransportOutage::playerHasMedia()
{
    m_dryAtMs = -1;
}

void TransportOutage::streamReplaced(qint64 nowMs, qint64 heldMs)
{
    if (!active() || m_dryAtMs >= 0)
        return;
    m_dryAtMs = nowMs + std::max<qint64>(0, heldMs);
}

qint64 TransportOutage::deadlineMs() const
{
    if (!active() || m_dryAtMs < 0)
        return -1;
    return m_dryAtMs + std::max<qint64>(0, m_graceMs);
}
