#include "testsupport/ManualAnimationClock.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <memory>

using quorin::test::ManualAnimationClock;

namespace {

std::unique_ptr<QVariantAnimation> startedAnimation(int duration)
{
    auto animation = std::make_unique<QVariantAnimation>();
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(duration);
    animation->start();
    return animation;
}

void workFor(int milliseconds)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < milliseconds) {
    }
}

} // namespace

// The Qt Quick tests read exact values at exact moments of an animation from this clock, and
// count on a Timer firing only when they move it: these hold it to both.
class tst_ManualAnimationClock : public QObject
{
    Q_OBJECT

private:
    // Real time passes with the event loop turning, as it does while a test waits for something.
    static void letRealTimePass(int milliseconds)
    {
        QElapsedTimer passed;
        passed.start();
        QTest::qWait(milliseconds);
        QVERIFY(passed.elapsed() >= milliseconds);
    }

private Q_SLOTS:
    void animationsMoveOnlyWithTheClock()
    {
        ManualAnimationClock clock;
        const auto animation = startedAnimation(100);
        letRealTimePass(150);
        QCOMPARE(animation->currentTime(), 0);
        clock.advanceBy(40);
        QCOMPARE(animation->currentTime(), 40);
        clock.advanceBy(59);
        QCOMPARE(animation->currentTime(), 99);
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        clock.advanceBy(1);
        QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
    }

    // Between the two no animation runs, which is when Qt stops the clock and starts it again.
    void aLaterAnimationStartsFromItsOwnBeginning()
    {
        ManualAnimationClock clock;
        const auto first = startedAnimation(100);
        clock.advanceBy(100);
        QCOMPARE(first->state(), QAbstractAnimation::Stopped);
        clock.advanceBy(500);

        const auto second = startedAnimation(100);
        clock.advanceBy(30);
        QCOMPARE(second->currentTime(), 30);
    }

    // What ran in real time before the hold keeps the time since its last frame to itself.
    void anAnimationFromBeforeTheHoldLeavesNoTimeToTheNewOnes()
    {
        const auto earlier = startedAnimation(60000);
        QTRY_VERIFY_WITH_TIMEOUT(earlier->currentTime() > 0, 60000);
        // Time goes by since its last frame, with no event to give it another.
        workFor(20);

        ManualAnimationClock clock;
        const int heldAt = earlier->currentTime();
        const auto later = startedAnimation(100);
        clock.advanceBy(10);
        QCOMPARE(later->currentTime(), 10);
        QCOMPARE(earlier->currentTime(), heldAt + 10);
    }

    // One started in the same turn as the hold, before it, has not yet joined Qt's animation
    // timer: it joins the held clock at its start, and the time since the last frame goes to what
    // ran before.
    void anAnimationStartedJustBeforeTheHoldStaysAtItsStart()
    {
        const auto earlier = startedAnimation(60000);
        QTRY_VERIFY_WITH_TIMEOUT(earlier->currentTime() > 0, 60000);
        workFor(20);
        const auto justStarted = startedAnimation(1000);

        ManualAnimationClock clock;
        QCOMPARE(justStarted->currentTime(), 0);
        clock.advanceBy(10);
        QCOMPARE(justStarted->currentTime(), 10);
    }

    // A QML Timer counts its interval as an animation does; with no other animation running Qt
    // would count it in real time.
    void timersFireOnlyByTheClock()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nTimer { interval: 200; running: true }", QUrl());
        std::unique_ptr<QObject> timer;
        {
            ManualAnimationClock clock;
            timer.reset(component.create());
            QVERIFY2(timer, qPrintable(component.errorString()));
            QSignalSpy triggered(timer.get(), SIGNAL(triggered()));
            letRealTimePass(400);
            QCOMPARE(triggered.count(), 0);
            clock.advanceBy(199);
            // One turn delivers what a single-shot timer posts when its interval runs out.
            QCoreApplication::processEvents();
            QCOMPARE(triggered.count(), 0);
            clock.advanceBy(1);
            QCoreApplication::processEvents();
            QCOMPARE(triggered.count(), 1);

            timer->setProperty("running", true);
            clock.advanceBy(150);
            letRealTimePass(100);
            QCOMPARE(triggered.count(), 1);
        }
        // Released, the timer finishes its interval in real time.
        QSignalSpy triggered(timer.get(), SIGNAL(triggered()));
        QVERIFY(triggered.wait(60000));
    }
};

QTEST_GUILESS_MAIN(tst_ManualAnimationClock)
#include "tst_ManualAnimationClock.moc"
