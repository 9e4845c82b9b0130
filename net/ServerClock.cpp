#include "net/ServerClock.h"

#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <time.h>

QDateTime ServerClock::parseHttpDate(const QByteArray &header)
{
    // The one form servers send today; the two older forms of HTTP/1.0 are not worth reading.
    // Date and time apart: read as one they are the computer's own time first, and an hour its
    // clock skips in spring does not exist there.
    const QString text = QString::fromLatin1(header.trimmed());
    constexpr qsizetype kDateLength = 16; // "Wed, 01 May 2024"
    if (text.size() != kDateLength + 13 || text.at(kDateLength) != u' ' ||
        !text.endsWith(QLatin1String(" GMT")))
        return {};
    const QDate date = QLocale::c().toDate(text.left(kDateLength), QStringLiteral("ddd, dd MMM yyyy"));
    const QTime time = QLocale::c().toTime(text.mid(kDateLength + 1, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

qint64 ServerClock::systemElapsedMs()
{
#ifdef CLOCK_BOOTTIME
    timespec reading{};
    if (clock_gettime(CLOCK_BOOTTIME, &reading) == 0)
        return qint64(reading.tv_sec) * 1000 + reading.tv_nsec / 1000000;
#endif
    QElapsedTimer reference;
    reference.start();
    return reference.msecsSinceReference();
}

bool ServerClock::agrees(const Reading &reading, const QDateTime &stamp, qint64 receivedMs,
                         qint64 roundTripMs)
{
    const qint64 ahead = stamp.msecsTo(reading.at(receivedMs));
    const qint64 leeway = std::max<qint64>(roundTripMs, 0) + MarginMs;
    return ahead >= -leeway && ahead <= 1000 + leeway;
}

ServerClock::Reading ServerClock::raised(const Reading &reading, const QDateTime &stamp, qint64 receivedMs)
{
    if (reading.at(receivedMs) >= stamp)
        return reading;
    return {stamp, receivedMs};
}

void ServerClock::observe(const QDateTime &serverDate, qint64 receivedMs, qint64 roundTripMs)
{
    if (!serverDate.isValid())
        return;
    const QDateTime stamp = serverDate.toUTC();
    if (!known()) {
        m_estimate = {stamp, receivedMs};
        return;
    }
    if (agrees(m_estimate, stamp, receivedMs, roundTripMs)) {
        m_estimate = raised(m_estimate, stamp, receivedMs);
        m_confirmed = true;
        m_held = {};
        return;
    }
    // Two answers that agree with each other outvote the estimate: the server's clock was set,
    // or the estimate came from the stray answer.
    if (holding() && agrees(m_held, stamp, receivedMs, roundTripMs)) {
        m_estimate = raised(m_held, stamp, receivedMs);
        m_confirmed = true;
        m_held = {};
        return;
    }
    m_held = {stamp, receivedMs};
}

QDateTime ServerClock::now(const QDateTime &localNow, qint64 elapsedMs) const
{
    if (!known())
        return localNow;
    return m_estimate.at(elapsedMs);
}

bool ServerClock::confirmedPast(const QDateTime &moment, qint64 elapsedMs) const
{
    return m_confirmed && moment.isValid() && m_estimate.at(elapsedMs) >= moment;
}
