#pragma once

#include "net/ServerClock.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <functional>

class QJSEngine;
class QQmlEngine;

// The client's one estimate of the backend's time, fed by the Date of every answer the REST client
// receives: whatever page is open judges a quiz's window and an attempt's deadline by it, never by
// the computer's calendar clock, which may be set minutes off. Where no estimate that two answers
// agree on exists yet, nothing is refused on the client's judgement: the server decides.
//
// Every answer of the server, whatever its status, also says that the server can be reached again.
// One per process (instance()); tests may make their own. GUI thread only.
class ServerTime : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "ServerTime")
    Q_CLASSINFO("QML.Singleton", "true")
    // Some answer carried a time.
    Q_PROPERTY(bool known READ known NOTIFY knownChanged)
    // Two answers agree on the estimate: deadlines and windows are judged by it.
    Q_PROPERTY(bool confirmed READ confirmed NOTIFY confirmedChanged)

public:
    // The computer's calendar clock and its elapsed-time clock (milliseconds that go on counting
    // while the computer sleeps).
    struct Clocks
    {
        std::function<QDateTime()> currentUtc;
        std::function<qint64()> elapsedMs;
        // For tests that keep one clock for the computer and the server alike: the calendar clock
        // is the server's, confirmed, and the answers' Date changes nothing.
        bool calendarIsServers = false;

        [[nodiscard]] static Clocks system();
    };

    explicit ServerTime(Clocks clocks, QObject *parent = nullptr);

    // The process's estimate, on the system's clocks; fed by NetworkManager::instance().
    [[nodiscard]] static ServerTime *instance();
    // The QML singleton factory: the process-wide object, never owned by the engine.
    [[nodiscard]] static ServerTime *create(QQmlEngine *, QJSEngine *);

    // An answer of the server arrived roundTripMs after its request left, with this Date header
    // (empty when it carried none).
    void answerReceived(const QByteArray &dateHeader, qint64 roundTripMs);

    [[nodiscard]] bool known() const { return m_clocks.calendarIsServers || m_clock.known(); }
    [[nodiscard]] bool confirmed() const { return m_clocks.calendarIsServers || m_clock.confirmed(); }
    // The server's time by the estimate; the computer's while no answer has told it.
    [[nodiscard]] QDateTime now() const;
    // The moment has passed on the server by a confirmed estimate.
    [[nodiscard]] bool confirmedPast(const QDateTime &moment) const;
    // The moment still lies ahead on the server by a confirmed estimate. False without one: the
    // client then lets the server say whether it has come.
    [[nodiscard]] Q_INVOKABLE bool confirmedBefore(const QDateTime &moment) const;
    // The moment lies ahead by the best reading there is: the estimate, confirmed or not, else the
    // computer's clock. For what is shown, never for what is refused.
    [[nodiscard]] Q_INVOKABLE bool before(const QDateTime &moment) const;

    // For tests: reads these clocks from now on, and forgets what the answers told.
    void restartForTests(Clocks clocks);

Q_SIGNALS:
    void knownChanged();
    void confirmedChanged();
    // The estimate moved: what now() gives at one moment differs from before.
    void estimateChanged();
    // An answer of the server arrived: the server can be reached.
    void serverReached();

private:
    [[nodiscard]] QDateTime localNow() const;
    [[nodiscard]] qint64 elapsedMs() const;

    Clocks m_clocks;
    ServerClock m_clock;
};
