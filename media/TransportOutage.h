#pragma once

#include <QtGlobal>

// When an outage of the network that playback rides out shows as a failure: once the player has
// used up the media it held and the outage has gone on for the grace after that. While the player
// still has media there is no deadline. A value owned and serialised by one caller, who passes
// every time on its own monotonic clock.
class TransportOutage
{
public:
    explicit TransportOutage(qint64 graceMs)
        : m_graceMs(graceMs)
    {
    }

    [[nodiscard]] bool active() const { return m_sinceMs >= 0; }
    // When the outage began; -1 without one.
    [[nodiscard]] qint64 sinceMs() const { return m_sinceMs; }
    [[nodiscard]] qint64 graceMs() const { return m_graceMs; }

    // The outage began; one already running goes on as it was.
    void begin(qint64 nowMs);
    void end();
    // The player stalled with nothing left to play. A stall never moves an earlier end of the
    // media later.
    void playerRanDry(qint64 nowMs);
    // The player plays again on media it was given: the grace waits until it runs dry once more.
    void playerHasMedia();
    // The stream was replaced during the outage (a quality switch, a rebuild), and what the player
    // held went with it: it would have lasted heldMs. Only the first replacement counts; a later
    // one throws nothing more away, and none undoes a stall already seen.
    void streamReplaced(qint64 nowMs, qint64 heldMs);

    // When the failure shows; -1 while the player has media or there is no outage.
    [[nodiscard]] qint64 deadlineMs() const;

private:
    qint64 m_graceMs;
    qint64 m_sinceMs = -1;
    // When the player ran, or will run, out of media; -1 while that is not known.
    qint64 m_dryAtMs = -1;
};
