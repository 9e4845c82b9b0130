/*
 * Feeds the Date of each answer into a ServerClock and judges moments by the estimate it keeps.
 * Each question takes a fresh elapsed-time reading and moves the estimate on to it. With
 * calendarIsServers set, the calendar clock replaces the estimate throughout.
 */
#include "net/ServerTime.h"

#include "app/ProgramOwnership.h"

#include <QCoreApplication>
#include <QPointer>

ServerTime::Clocks ServerTime::Clocks::system()
{
    return {[] { return QDateTime::currentDateTimeUtc(); }, [] { return ServerClock::systemElapsedMs(); },
            false};
}

ServerTime::ServerTime(Clocks clocks, QObject *parent)
    : QObject(parent)
    , m_clocks(std::move(clocks))
{
}

ServerTime *ServerTime::instance()
{
    static QPointer<ServerTime> time;
    // The QPointer turns null when the application object deletes its child, so a later call makes
    // a new one instead of returning a dangling pointer.
    if (!time)
        time = new ServerTime(Clocks::system(), QCoreApplication::instance());
    return time.data();
}

ServerTime *ServerTime::create(QQmlEngine *, QJSEngine *)
{
    return quorin::ownedByProgram(instance());
}

QDateTime ServerTime::localNow() const
{
    // Calling an empty std::function throws, so a clock left unset falls back to the system's.
    return m_clocks.currentUtc ? m_clocks.currentUtc().toUTC() : QDateTime::currentDateTimeUtc();
}

qint64 ServerTime::elapsedMs() const
{
    return m_clocks.elapsedMs ? m_clocks.elapsedMs() : ServerClock::systemElapsedMs();
}

void ServerTime::answerReceived(const QByteArray &dateHeader, qint64 roundTripMs)
{
    const qint64 received = elapsedMs();
    const bool wasKnown = known();
    const bool wasConfirmed = confirmed();
    // Taken at the same reading as the comparison below, so only the answer can make a difference,
    // not time passing. The invalid fallback makes a first stamp count as a change.
    const QDateTime before = m_clock.now(QDateTime(), received);
    if (!m_clocks.calendarIsServers)
        m_clock.observe(ServerClock::parseHttpDate(dateHeader), received, roundTripMs);
    // The time first: whoever hears that the server is back reads it afresh.
    if (known() != wasKnown)
        Q_EMIT knownChanged();
    if (confirmed() != wasConfirmed)
        Q_EMIT confirmedChanged();
    if (m_clock.now(QDateTime(), received) != before)
        Q_EMIT estimateChanged();
    Q_EMIT serverReached();
}

QDateTime ServerTime::now() const
{
    if (m_clocks.calendarIsServers)
        return localNow();
    return m_clock.now(localNow(), elapsedMs()).toUTC();
}

bool ServerTime::confirmedPast(const QDateTime &moment) const
{
    if (m_clocks.calendarIsServers)
        return moment.isValid() && localNow() >= moment.toUTC();
    return m_clock.confirmedPast(moment.toUTC(), elapsedMs());
}

// Not the opposite of confirmedPast: without a confirmed estimate both are false. At the exact
// moment, confirmedPast is already true and this is false.
bool ServerTime::confirmedBefore(const QDateTime &moment) const
{
    return confirmed() && moment.isValid() && now() < moment.toUTC();
}

bool ServerTime::before(const QDateTime &moment) const
{
    return moment.isValid() && now() < moment.toUTC();
}

void ServerTime::restartForTests(Clocks clocks)
{
    m_clocks = std::move(clocks);
    // The old anchor belongs to the previous elapsed-time clock and means nothing on the new one.
    m_clock = {};
    Q_EMIT knownChanged();
    Q_EMIT confirmedChanged();
    Q_EMIT estimateChanged();
}
