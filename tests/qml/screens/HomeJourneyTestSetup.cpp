#include "tests/qml/screens/HomeJourneyTestSetup.h"

#include <ctime>

namespace quorin::test {

namespace {

#ifndef QUORIN_TEST_TIMEOUT_SCALE
#define QUORIN_TEST_TIMEOUT_SCALE 1
#endif

// Milliseconds of processor time the calling thread has used, at the pace of an uninstrumented
// build: a sanitized one does the same work several times slower.
qint64 threadProcessorMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000) / QUORIN_TEST_TIMEOUT_SCALE;
}

} // namespace

HomeJourneyTestSetup::HomeJourneyTestSetup() = default;

HomeJourneyTestSetup::~HomeJourneyTestSetup() = default;

bool HomeJourneyTestSetup::signInAsSampleAccount()
{
    return SamplePlatformSession::signIn(SamplePlatformSession::kPassword);
}

void HomeJourneyTestSetup::checkEventLoopStalls()
{
    if (m_stallMonitor)
        m_stallMonitor->tick();
}

void HomeJourneyTestSetup::cleanupTestCase()
{
    // Before the log shuts down: no tick may write to it afterwards.
    m_stallMonitor.reset();
    HomeTestSetup::cleanupTestCase();
}

void HomeJourneyTestSetup::registerControllers()
{
    // The platform listens before the process-wide client is made, which reads its address once.
    m_platform.startForSetUp("HomeJourneyTestSetup");
    HomeTestSetup::registerControllers();
    // After the log has started, as the client's start-up has it. The watch reads the GUI thread's
    // processor time rather than the wall clock: a stall is then work the thread did without
    // going back to its loop, and a machine busy with other programs, where the thread waits its
    // turn for a core, records none.
    m_stallMonitor = std::make_unique<EventLoopStallMonitor>(threadProcessorMs);
    m_stallMonitor->start();
}

QUrl HomeJourneyTestSetup::backendApiBase() const
{
    return m_platform.apiBase();
}

} // namespace quorin::test
