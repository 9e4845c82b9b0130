#include "learning/NotificationListLoad.h"

namespace quorin {

quint64 NotificationListLoad::begin(Filter filter)
{
    m_lastFilter = filter;
    m_loading = true;
    m_failure = AppFailure();
    return ++m_lastTicket;
}

NotificationListLoad::Outcome NotificationListLoad::answer(quint64 ticket, const AppFailure &failure)
{
    if (ticket != m_lastTicket || !m_loading)
        return Outcome::Superseded;
    m_loading = false;
    if (failure.code.isEmpty()) {
        m_rowsFilter = m_lastFilter;
        return Outcome::Replaced;
    }
    m_failure = failure;
    if (m_rowsFilter && *m_rowsFilter != m_lastFilter) {
        m_rowsFilter.reset();
        return Outcome::FailedDroppingRows;
    }
    return Outcome::Failed;
}

void NotificationListLoad::reset()
{
    // A ticket no request holds, so that every answer still out is superseded.
    ++m_lastTicket;
    m_loading = false;
    m_failure = AppFailure();
    m_rowsFilter.reset();
}

} // namespace quorin
