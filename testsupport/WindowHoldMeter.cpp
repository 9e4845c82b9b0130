/*
 * Times the gaps between timer ticks and keeps the longest; start() does not clear earlier
 * results, so repeated stretches add up.
 */
#include "testsupport/WindowHoldMeter.h"

#include <algorithm>

namespace quorin::test {

WindowHoldMeter::WindowHoldMeter(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(TickMs);
    connect(&m_timer, &QTimer::timeout, this, &WindowHoldMeter::tick);
}

void WindowHoldMeter::start()
{
    m_sinceTheLastTick.start();
    m_timer.start();
}

void WindowHoldMeter::stop()
{
    // A last tick counts the hold still open now; a repeated stop() adds none.
    if (m_timer.isActive())
        tick();
    m_timer.stop();
}

QByteArray WindowHoldMeter::describe() const
{
    return "longest hold " + QByteArray::number(m_longestMs, 'f', 1) + " ms over " +
           QByteArray::number(m_ticks) + " ticks";
}

void WindowHoldMeter::tick()
{
    m_longestMs = std::max(m_longestMs, m_sinceTheLastTick.elapsedMs());
    ++m_ticks;
    m_sinceTheLastTick.start();
}

} // namespace quorin::test
