#pragma once

#include "app/AppFailure.h"

#include <QtGlobal>
#include <optional>

namespace quorin {

// What the notification list shows while it is asked for and once it is answered. Only the answer
// to the last list request sent counts: an earlier one (the tab the student has just left, or a
// question asked again since) would put back what the later answer replaces, or call a list
// failed that is being fetched afresh. While that request is out the list loads; a failed answer
// stays the list's failure until the next request goes out, so a failure never reads as an empty
// list. The rows held belong to the filter whose answer brought them: when the list of another
// filter fails, they are not left standing as if they were its rows. Pure state: no network.
class NotificationListLoad
{
public:
    enum class Filter { All, Unread };

    enum class Outcome {
        // An earlier request's answer, or one sent before the last reset: shown nowhere.
        Superseded,
        // The answer's rows replace the rows held.
        Replaced,
        // The answer failed; the rows held, if any, are this filter's and stay.
        Failed,
        // The answer failed; the rows held are another filter's and go.
        FailedDroppingRows,
    };

    // A list request for the filter goes out: the ticket its answer is handed in with.
    [[nodiscard]] quint64 begin(Filter filter);
    // The answer to the request of the ticket; an empty failure code is success.
    [[nodiscard]] Outcome answer(quint64 ticket, const AppFailure &failure);
    // Nothing held, nothing failed, nothing loading; answers to the requests out are superseded.
    void reset();

    // The last request sent is still out.
    [[nodiscard]] bool isLoading() const { return m_loading; }
    // The failure of the last answered request; empty while one is out or after a success.
    [[nodiscard]] const AppFailure &failure() const { return m_failure; }

private:
    quint64 m_lastTicket = 0;
    Filter m_lastFilter = Filter::All;
    bool m_loading = false;
    AppFailure m_failure;
    // The filter whose answer brought the rows held; none before the first answer and after a
    // reset or a drop.
    std::optional<Filter> m_rowsFilter;
};

} // namespace quorin
