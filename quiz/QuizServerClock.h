#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// The quiz server's time, as the client can know it: the time an answer of the server carried in
// its Date header, moved on by the local elapsed-time clock since that answer came. The computer's
// own calendar clock may be set minutes off, or be changed while an attempt runs; neither moves this
// one. Until an answer has carried a time, the local calendar clock is all there is.
//
// A value owned by one caller, who passes every reading of its elapsed-time clock (milliseconds that
// go on counting while the computer sleeps, so a deadline passed during a sleep has passed here too).
class QuizServerClock
{
public:
    // A Date header's text (the form HTTP servers write, "Sun, 06 Nov 1994 08:49:37 GMT"); an
    // invalid time for anything else.
    [[nodiscard]] static QDateTime parseHttpDate(const QByteArray &header);
    // The system's elapsed-time clock in milliseconds, sleep included (CLOCK_BOOTTIME): Qt's own
    // elapsed timers stop while the computer sleeps.
    [[nodiscard]] static qint64 systemElapsedMs();

    // An answer of the server came at elapsedMs, stamped with serverDate. A stamp is whole seconds
    // cut toward the past and was written before the answer travelled, so it is never ahead of the
    // server: a stamp that tells of a later time than the estimate improves it, an earlier one only
    // says its answer was slow, unless it is earlier by more than any answer can take to arrive,
    // when the server's clock was set back. Invalid stamps change nothing.
    void observe(const QDateTime &serverDate, qint64 elapsedMs);

    [[nodiscard]] bool known() const { return m_anchor.isValid(); }
    // The server's time at elapsedMs; localNow while no stamp has been seen.
    [[nodiscard]] QDateTime now(const QDateTime &localNow, qint64 elapsedMs) const;

    // Longer than any answer may take to arrive (the REST client ends a request after a minute).
    static constexpr qint64 SetBackAfterMs = 120000;

private:
    QDateTime m_anchor;
    qint64 m_anchorElapsedMs = 0;
};
