/*
 * Measures a stretch of the calling thread's time as wall clock less scheduler wait, both taken as
 * differences from start().
 */
#include "ThreadHoldTimer.h"

#include <QByteArrayList>
#include <QFile>
#include <algorithm>

namespace quorin::test {

void ThreadHoldTimer::start()
{
    m_waitAtStartNs = processorWaitNs();
    m_passed.start();
}

double ThreadHoldTimer::elapsedMs() const
{
    const qint64 passedNs = m_passed.nsecsElapsed();
    // With 50 ms passed and 30 ms of them waited, 20.0 is returned. The clocks are read one after
    // the other, so the difference is kept from going below zero.
    const qint64 waitedNs = std::max<qint64>(0, processorWaitNs() - m_waitAtStartNs);
    return double(std::max<qint64>(0, passedNs - waitedNs)) / 1e6;
}

qint64 ThreadHoldTimer::processorWaitNs()
{
    // "<time on a processor> <time waiting for one> <time slices>", in nanoseconds.
    QFile stats(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stats.open(QIODevice::ReadOnly))
        return 0;
    const QByteArrayList fields = stats.readAll().trimmed().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

} // namespace quorin::test
