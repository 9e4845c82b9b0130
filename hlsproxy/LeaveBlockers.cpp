/*
 * Tracks, per session id in one hash, the requests a player's stop could wait on and the flag that
 * shuts off new ones. The held and playlist counts rise through an admit call and fall through its
 * matching release call, so callers must pair them. Queries look up without inserting, so asking
 * about an unknown session leaves the table unchanged.
 */
#include "hlsproxy/LeaveBlockers.h"

namespace quorin {

void LeaveBlockers::setHold(const QString &sessionId, bool hold)
{
    Entry &entry = m_entries[sessionId];
    if (!entry.leaving)
        entry.hold = hold;
}

std::optional<bool> LeaveBlockers::holdSetting(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    // An entry made by a playlist fetch or a leave has no stored hold, so this can be empty for a
    // known session too.
    return found == m_entries.constEnd() ? std::nullopt : found->hold;
}

bool LeaveBlockers::holds(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found != m_entries.constEnd() && !found->leaving && found->hold.value_or(false);
}

bool LeaveBlockers::admitHold(const QString &sessionId)
{
    if (!holds(sessionId))
        return false;
    ++m_entries[sessionId].held;
    return true;
}

void LeaveBlockers::releaseHold(const QString &sessionId)
{
    const auto found = m_entries.find(sessionId);
    // A release that comes after forget finds no entry or a fresh count of 0; the check keeps it
    // from going negative.
    if (found != m_entries.end() && found->held > 0)
        --found->held;
}

int LeaveBlockers::held(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found == m_entries.constEnd() ? 0 : found->held;
}

bool LeaveBlockers::admitPlaylistFetch(const QString &sessionId)
{
    Entry &entry = m_entries[sessionId];
    if (entry.leaving)
        return false;
    ++entry.playlistFetches;
    return true;
}

void LeaveBlockers::releasePlaylistFetch(const QString &sessionId)
{
    const auto found = m_entries.find(sessionId);
    if (found != m_entries.end() && found->playlistFetches > 0)
        --found->playlistFetches;
}

int LeaveBlockers::blocking(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found == m_entries.constEnd() ? 0 : found->held + found->playlistFetches;
}

int LeaveBlockers::beginLeave(const QString &sessionId)
{
    // Creates the entry of an unknown session, so later admissions are refused for it as well.
    m_entries[sessionId].leaving = true;
    return blocking(sessionId);
}

bool LeaveBlockers::isLeaving(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found != m_entries.constEnd() && found->leaving;
}

bool LeaveBlockers::admitLeaveAnswer(const QString &sessionId)
{
    const auto found = m_entries.find(sessionId);
    if (found == m_entries.end() || !found->leaving || found->leaveAnswers >= MaximumLeaveAnswers)
        return false;
    ++found->leaveAnswers;
    return true;
}

void LeaveBlockers::forget(const QString &sessionId)
{
    // Drops the leaving flag with the counts: the same id used again starts as a new session.
    m_entries.remove(sessionId);
}

} // namespace quorin
