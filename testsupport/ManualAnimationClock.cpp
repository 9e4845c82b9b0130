#include "testsupport/ManualAnimationClock.h"

namespace quorin::test {

ManualAnimationClock::~ManualAnimationClock()
{
    uninstall();
}

void ManualAnimationClock::advanceBy(qint64 milliseconds)
{
    m_elapsed += milliseconds;
    advance();
}

} // namespace quorin::test
