#pragma once

#include <QAnimationDriver>

namespace quorin::test {

// Drives every animation of the GUI thread (Qt Quick's included) by a clock that moves only when
// a test says so: installed, the animations that start stand still in real time and move by
// exactly the milliseconds advance() is given, however loaded the machine is.
class ManualAnimationClock : public QAnimationDriver
{
    Q_OBJECT

public:
    using QAnimationDriver::QAnimationDriver;
    ~ManualAnimationClock() override;

    [[nodiscard]] qint64 elapsed() const override { return m_elapsed; }
    void advanceBy(qint64 milliseconds);

private:
    qint64 m_elapsed = 0;
};

} // namespace quorin::test
