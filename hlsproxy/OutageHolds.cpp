/*
 * Keeps a hold setting, a leaving flag and a count of held requests per session id. A successful
 * admit must be matched by one release, and beginLeave freezes the setting and stops the count
 * from rising until forget removes the entry.
 */
#include "hlsproxy/OutageHolds.h"

namespace quorin {

void OutageHolds::setHold(const QString &sessionId, bool hold)
{
    Entry &entry = m_entries[sessionId];
    if (!entry.leaving)
        entry.hold = hold;
}

std::optional<bool> OutageHolds::holdSetting(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found == m_entries.constEnd() ? std::nullopt : found->hold;
}

bool OutageHolds::holds(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found != m_entries.constEnd() && !found->leaving && found->hold.value_or(false);
}

bool OutageHolds::admit(const QString &sessionId)
{
    // The check also proves that the entry exists, so the lookup below inserts nothing.
    if (!holds(sessionId))
        return false;
    ++m_entries[sessionId].held;
    return true;
}

void OutageHolds::release(const QString &sessionId)
{
    const auto found = m_entries.find(sessionId);
    // A release without a counted hold, as after forget, is ignored rather than taking the count
    // below 0.
    if (found != m_entries.end() && found->held > 0)
        --found->held;
}

int OutageHolds::held(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found == m_entries.constEnd() ? 0 : found->held;
}

int OutageHolds::beginLeave(const QString &sessionId)
{
    Entry &entry = m_entries[sessionId];
    entry.leaving = true;
    return entry.held;
}

bool OutageHolds::isLeaving(const QString &sessionId) const
{
    const auto found = m_entries.constFind(sessionId);
    return found != m_entries.constEnd() && found->leaving;
}

void OutageHolds::forget(const QString &sessionId)
{
    m_entries.remove(sessionId);
}

} // namespace quorin
