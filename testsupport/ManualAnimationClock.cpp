#include "testsupport/ManualAnimationClock.h"

#include <QCoreApplication>

namespace quorin::test {

ManualAnimationClock::ManualAnimationClock()
{
    install();
    // Animations that ran in real time take the time since their last frame now, before any
    // other joins the clock: an animation started under the hold, or started but not yet joined
    // when it began, gets none of it.
    advance();
    m_keepRunning.setStartValue(0.0);
    m_keepRunning.setEndValue(1.0);
    m_keepRunning.setDuration(1000);
    m_keepRunning.setLoopCount(-1);
    m_keepRunning.start();
    joinWaitingAnimations();
    // Where nothing ran before, Qt's animation timer started with the clock's own animation, at a
    // moment read from real time: that moment goes by here.
    advance();
}

ManualAnimationClock::~ManualAnimationClock()
{
    m_keepRunning.stop();
    uninstall();
}

void ManualAnimationClock::advanceBy(qint64 milliseconds)
{
    joinWaitingAnimations();
    m_elapsed += milliseconds;
    advance();
}

void ManualAnimationClock::joinWaitingAnimations()
{
    // A started animation joins the clock through queued calls, each queuing the next (the
    // animation's timer, then the timer's registration with the clock); each turn of the event
    // loop delivers one of them.
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
}

} // namespace quorin::test
