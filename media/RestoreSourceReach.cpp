/*
 * Holds on to reported segments until one reaches the target, so a target that moves can be tested
 * against them again.
 */
#include "media/RestoreSourceReach.h"

void RestoreSourceReach::restart(bool reachedAlready)
{
    m_reached = reachedAlready;
    m_segments.clear();
}

void RestoreSourceReach::noteSegment(qint64 startMs, qint64 endMs, qint64 targetMs)
{
    if (m_reached)
        return;
    if (segmentReaches(startMs, endMs, targetMs)) {
        restart(true);
        return;
    }
    m_segments.append({startMs, endMs});
}

void RestoreSourceReach::retarget(qint64 targetMs)
{
    for (const auto &[startMs, endMs] : std::as_const(m_segments)) {
        if (segmentReaches(startMs, endMs, targetMs)) {
            // This empties the list being iterated, so the return has to follow at once.
            restart(true);
            return;
        }
    }
}

bool RestoreSourceReach::segmentReaches(qint64 startMs, qint64 endMs, qint64 targetMs)
{
    if (targetMs <= 0)
        return startMs <= ToleranceMs;
    // For a target of 60000, a segment starting at 62500 or ending at 57500 still counts.
    return startMs <= targetMs + ToleranceMs && endMs >= targetMs - ToleranceMs;
}
