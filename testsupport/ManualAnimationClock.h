#pragma once

#include <QAnimationDriver>
#include <QVariantAnimation>

namespace quorin::test {

// Drives every animation of the GUI thread (Qt Quick's included) by a clock that moves only when
// a test says so: from construction to destruction, the animations that start stand still in real
// time and move by exactly the milliseconds advanceBy() is given, however loaded the machine is.
//
// A QML Timer counts its interval as an animation of its own (a pause), so it is held too: it
// fires once the clock has been advanced by its interval, never by real time alone. Qt runs its
// animation timer on the driver only while some animation moves: in between it stops the driver,
// counts a lone Timer in real time, and on the next start hands the driver's whole elapsed time to
// the first step. The clock keeps an endless animation of its own running, so that the driver runs
// from construction to destruction and none of that happens.
class ManualAnimationClock : public QAnimationDriver
{
    Q_OBJECT

public:
    ManualAnimationClock();
    ~ManualAnimationClock() override;

    [[nodiscard]] qint64 elapsed() const override { return m_elapsed; }
    // Lets the animations and timers started since the last step join the clock first. A
    // single-shot Timer whose interval runs out in the step fires on the next turn of the event
    // loop, as it does in real time.
    void advanceBy(qint64 milliseconds);

private:
    static void joinWaitingAnimations();

    qint64 m_elapsed = 0;
    QVariantAnimation m_keepRunning;
};

} // namespace quorin::test
