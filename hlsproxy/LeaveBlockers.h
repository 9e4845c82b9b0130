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
// until its player has stopped. Not locked: the proxy server guards it with its own lock.
class LeaveBlockers
{
public:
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

    void forget(const QString &sessionId);

private:
    struct Entry
    {
        std::optional<bool> hold;
        bool leaving = false;
        int held = 0;
        int playlistFetches = 0;
    };

    QHash<QString, Entry> m_entries;
};

} // namespace quorin
