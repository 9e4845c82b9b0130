#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace quorin {

// The requests of each playback session that a stop of its player could wait on: playlists asked
// of the origin and not yet answered (GStreamer's HLS demuxer reads a playlist with the lock its
// stop takes, so a stop lasts until the player's own read of it times out), and, whatever they ask
// for, requests held through an outage. Also whether the session may hold requests at all.
//
// Once a session starts leaving it admits neither a new hold nor a new playlist fetch, whatever
// playback control asks afterwards: the count read as it starts leaving then stays an upper bound
// until its player has stopped. A segment its player asks for meanwhile is answered empty, up to a
// limit, rather than asked of the origin. Not locked: the proxy server guards it with its own lock.
class LeaveBlockers
{
public:
    // Empty segment answers a leaving session gives at most: more than a lecture's remaining
    // segments, so that its player's HLS demuxer runs to the end of its playlist, but never an
    // endless stream of them to a player that keeps asking.
    static constexpr int MaximumLeaveAnswers = 256;

    // Whether a request may be held through an outage. Ignored once the session is leaving.
    void setHold(const QString &sessionId, bool hold);
    // What setHold last stored; empty while nothing was stored.
    [[nodiscard]] std::optional<bool> holdSetting(const QString &sessionId) const;
    [[nodiscard]] bool holds(const QString &sessionId) const;

    // Counts one more held request when the session holds and is not leaving; false otherwise.
    [[nodiscard]] bool admitHold(const QString &sessionId);
    // A held request was asked again, or its connection went.
    void releaseHold(const QString &sessionId);
    [[nodiscard]] int held(const QString &sessionId) const;

    // Counts one more playlist asked of the origin, unless the session is leaving.
    [[nodiscard]] bool admitPlaylistFetch(const QString &sessionId);
    // Its connection went.
    void releasePlaylistFetch(const QString &sessionId);

    // Held requests and playlist fetches together.
    [[nodiscard]] int blocking(const QString &sessionId) const;
    // From now on the session admits nothing new. Returns how many requests block a stop now.
    [[nodiscard]] int beginLeave(const QString &sessionId);
    [[nodiscard]] bool isLeaving(const QString &sessionId) const;
    // Counts one more request of the session answered empty as it leaves; false when the session is
    // not leaving or has given MaximumLeaveAnswers such answers.
    [[nodiscard]] bool admitLeaveAnswer(const QString &sessionId);

    void forget(const QString &sessionId);

private:
    struct Entry
    {
        std::optional<bool> hold;
        bool leaving = false;
        int held = 0;
        int playlistFetches = 0;
        int leaveAnswers = 0;
    };

    QHash<QString, Entry> m_entries;
};

} // namespace quorin
