#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

// The longest delay, beyond its interval, of a 10 ms timer of the thread that makes the probe:
// how long that thread's event loop could not answer while the probe lived.
namespace quorin::bench {

class EventLoopGapProbe
{
public:
    EventLoopGapProbe()
    {
        m_timer.setInterval(IntervalMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
        m_clock.start();
        m_timer.start();
    }

    EventLoopGapProbe(const EventLoopGapProbe &) = delete;
    EventLoopGapProbe &operator=(const EventLoopGapProbe &) = delete;

    // Counts the time since the last tick too: a block that has just ended shows before its tick.
    [[nodiscard]] double longestDelayMs()
    {
        note();
        return std::max(0.0, m_longestMs);
    }

private:
    static constexpr int IntervalMs = 10;

    void note()
    {
        const double gap = double(m_clock.nsecsElapsed()) / 1e6;
        m_clock.restart();
        m_longestMs = std::max(m_longestMs, gap - IntervalMs);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_longestMs = 0;
};

} // namespace quorin::bench
