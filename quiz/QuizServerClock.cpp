#include "quiz/QuizServerClock.h"

#include <QElapsedTimer>
#include <QLocale>
#include <time.h>

QDateTime QuizServerClock::parseHttpDate(const QByteArray &header)
{
    // The one form servers send today; the two older forms of HTTP/1.0 are not worth reading.
    const QString text = QString::fromLatin1(header.trimmed());
    const QDateTime parsed = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!parsed.isValid())
        return {};
    return QDateTime(parsed.date(), parsed.time(), Qt::UTC);
}

qint64 QuizServerClock::systemElapsedMs()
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

void QuizServerClock::observe(const QDateTime &serverDate, qint64 elapsedMs)
{
    if (!serverDate.isValid())
        return;
    const QDateTime stamp = serverDate.toUTC();
    if (known()) {
        // Both tell a time the server had already reached: the later one is nearer the truth.
        const qint64 estimateAhead = stamp.msecsTo(now(QDateTime(), elapsedMs));
        if (estimateAhead >= 0 && estimateAhead <= SetBackAfterMs)
            return;
    }
    m_anchor = stamp;
    m_anchorElapsedMs = elapsedMs;
}

QDateTime QuizServerClock::now(const QDateTime &localNow, qint64 elapsedMs) const
{
    if (!known())
        return localNow;
    return m_anchor.addMSecs(elapsedMs - m_anchorElapsedMs);
}
