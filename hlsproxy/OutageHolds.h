#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace quorin {

// Which playback sessions may have their player's requests held through an outage, and how many
// such requests are held now. Once a session starts leaving it admits no new hold, whatever
// playback control asks afterwards: the count read as it starts leaving then stays an upper bound
// until its player has stopped. Not locked: the proxy server guards it with its own lock.
class OutageHolds
{
public:
    // Ignored once the session is leaving.
    void setHold(const QString &sessionId, bool hold);
    // What setHold last stored; empty while nothing was stored.
    [[nodiscard]] std::optional<bool> holdSetting(const QString &sessionId) const;
    [[nodiscard]] bool holds(const QString &sessionId) const;

    // Counts one more held request when the session holds and is not leaving; false otherwise.
    [[nodiscard]] bool admit(const QString &sessionId);
    // A held request was asked again, or its connection went.
    void release(const QString &sessionId);
    [[nodiscard]] int held(const QString &sessionId) const;

    // From now on the session holds nothing new. Returns how many of its requests are held now.
    [[nodiscard]] int beginLeave(const QString &sessionId);
    [[nodiscard]] bool isLeaving(const QString &sessionId) const;

    void forget(const QString &sessionId);

private:
    struct Entry
    {
        std::optional<bool> hold;
        bool leaving = false;
        int held = 0;
    };

    QHash<QString, Entry> m_entries;
};

} // namespace quorin
