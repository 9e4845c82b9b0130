#pragma once

#include "testsupport/ThreadHoldTimer.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace quorin::test {

// How long the thread that makes it (the window's, in a test) was held at a time, over a stretch
// the test chooses: a timer of that thread ticks every 10 ms, and each tick notes how long it came
// after the one before, less the time the thread waited for a processor meanwhile (ThreadHoldTimer:
// a machine busy with other work does not count, a wait the thread sleeps through does).
class WindowHoldMeter : public QObject
{
public:
    static constexpr int TickMs = 10;

    explicit WindowHoldMeter(QObject *parent = nullptr);

    void start();
    void stop();
    // The longest gap between two ticks so far, in milliseconds (at least TickMs once it ticked).
    [[nodiscard]] double longestMs() const { return m_longestMs; }
    // "longest hold N ms, M ticks", for the message of a check.
    [[nodiscard]] QByteArray describe() const;

private:
    void tick();

    QTimer m_timer;
    ThreadHoldTimer m_sinceTheLastTick;
    double m_longestMs = 0;
    int m_ticks = 0;
};

} // namespace quorin::test
