#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

// The backend's time, as the client can know it: the time an answer of the server carried in its
// Date header, moved on by the local elapsed-time clock since that answer came. The computer's own
// calendar clock may be set minutes off, or be changed while the client runs; neither moves this
// one. Until an answer has carried a time, the local calendar clock is all there is.
//
// One answer alone never moves an estimate far: a stamp that disagrees with it by more than its
// request's round trip and a small margin is held until a second answer agrees with it (a proxy's
// cached answer or a stray server must not end a timed attempt). Only an estimate two answers agree
// on is confirmed; deadlines are judged on a confirmed estimate alone.
//
// A value owned by one caller, who passes every reading of its elapsed-time clock (milliseconds that
// go on counting while the computer sleeps, so a deadline passed during a sleep has passed here too).
class ServerClock
{
public:
    // A Date header's text (the form HTTP servers write, "Sun, 06 Nov 1994 08:49:37 GMT"); an
    // invalid time for anything else, two values joined by a comma included.
    [[nodiscard]] static QDateTime parseHttpDate(const QByteArray &header);
    // The system's elapsed-time clock in milliseconds, sleep included (CLOCK_BOOTTIME): Qt's own
    // elapsed timers stop while the computer sleeps.
    [[nodiscard]] static qint64 systemElapsedMs();

    // An answer of the server came at receivedMs, roundTripMs after its request left, stamped
    // with serverDate. Invalid stamps change nothing.
    void observe(const QDateTime &serverDate, qint64 receivedMs, qint64 roundTripMs);

    // Some answer carried a time.
    [[nodiscard]] bool known() const { return m_estimate.valid(); }
    // Two answers agree with the estimate.
    [[nodiscard]] bool confirmed() const { return m_confirmed; }
    // A stamp that disagreed with the estimate waits for a second answer.
    [[nodiscard]] bool holding() const { return m_held.valid(); }
    // The server's time at elapsedMs; localNow while no stamp has been seen.
    [[nodiscard]] QDateTime now(const QDateTime &localNow, qint64 elapsedMs) const;
    // The moment has passed on the server by a confirmed estimate. False while unconfirmed, however
    // far past it the estimate lies.
    [[nodiscard]] bool confirmedPast(const QDateTime &moment, qint64 elapsedMs) const;

    // What a stamp may stray from the estimate beyond its round trip and its cut-off second before
    // it is held.
    static constexpr qint64 MarginMs = 2000;

private:
    // The server's time anchor at a reading of the elapsed-time clock.
    struct Reading
    {
        QDateTime anchor;
        qint64 anchorElapsedMs = 0;

        [[nodiscard]] bool valid() const { return anchor.isValid(); }
        [[nodiscard]] QDateTime at(qint64 elapsedMs) const
        {
            return anchor.addMSecs(elapsedMs - anchorElapsedMs);
        }
    };

    // Whether an answer's stamp fits the reading: the stamp was written between the request's
    // departure and the answer's arrival and is cut toward the past to whole seconds, so at
    // arrival the server's time lay between the stamp and the stamp plus the round trip and one
    // second.
    [[nodiscard]] static bool agrees(const Reading &reading, const QDateTime &stamp, qint64 receivedMs,
                                     qint64 roundTripMs);
    // The reading moved up to the stamp when the stamp is later: both tell a time the server had
    // already reached, and the later is nearer the truth.
    [[nodiscard]] static Reading raised(const Reading &reading, const QDateTime &stamp, qint64 receivedMs);

    Reading m_estimate;
    bool m_confirmed = false;
    Reading m_held;
};
