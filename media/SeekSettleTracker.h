#pragma once

#include <QtGlobal>

// Follows the seek the player was given last until the player has settled on it, and keeps a
// newer seek asked for during an outage meanwhile. Qt 6.4 takes a seek only once the pipeline has
// finished the state change of the one before, and waits for that, on the caller's thread, up to
// a second: while the media at the first target waits on an outage, a second seek would hold the
// window that long. The player has settled once it has been seen at the target and has played a
// little past it, or has reached the end of its media; the newest kept seek is given then. A value
// owned and serialised by one caller.
class SeekSettleTracker
{
public:
    // How near the target a position counts as the player being there.
    static constexpr qint64 LandingToleranceMs = 1000;
    // How far past the target the player plays before it takes the next seek at once.
    static constexpr qint64 SettledPastMs = 1500;

    // The player was given a seek to the target: nothing is kept any longer.
    void sent(qint64 targetMs);
    // A seek to the target is asked for. True when it is kept instead of given to the player:
    // during an outage, while the player has not settled on the seek it was given last; a seek
    // already kept is replaced by the newer one, outage or not.
    [[nodiscard]] bool keep(qint64 targetMs, bool outage);
    // The player stands at the position (ended: at the end of its media). The kept seek's target
    // when the player has settled and that seek is to be given now; -1 otherwise.
    [[nodiscard]] qint64 observe(qint64 positionMs, bool ended);
    // The target of the seek kept; -1 without one.
    [[nodiscard]] qint64 keptTarget() const { return m_keptMs; }
    // The player has not settled on the seek it was given last.
    [[nodiscard]] bool settling() const { return m_sentMs >= 0; }
    // The player's stream was replaced or let go: nothing settles and nothing is kept.
    void clear();

private:
    qint64 m_sentMs = -1;
    bool m_landed = false;
    qint64 m_keptMs = -1;
};
