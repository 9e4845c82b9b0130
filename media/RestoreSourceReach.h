#pragma once

#include <QList>
#include <QtGlobal>
#include <utility>

// Whether the media a position restore is heading for has come from the source. The proxy reports
// each segment the player asks for; a segment that starts near the start of a restore to 0, or
// covers the target, reaches it. The target may still move once the duration is known (a target
// at the end lands at the start, a restore to the end at the last second): the segments reported
// before it moved count for where it lands, as the player asks for the first ones while it reads
// the playlist that tells the duration. A stream without a proxy session reads its source
// directly and counts as reached from the start.
class RestoreSourceReach
{
public:
    static constexpr qint64 ToleranceMs = 2500;

    // A new stream, or a new target for the one playing: what was reported before no longer counts.
    void restart(bool reachedAlready);
    void noteSegment(qint64 startMs, qint64 endMs, qint64 targetMs);
    // The target settled where the player can land.
    void retarget(qint64 targetMs);
    [[nodiscard]] bool reached() const { return m_reached; }

    [[nodiscard]] static bool segmentReaches(qint64 startMs, qint64 endMs, qint64 targetMs);

private:
    bool m_reached = false;
    // Held only until the source is reached.
    QList<std::pair<qint64, qint64>> m_segments;
};
