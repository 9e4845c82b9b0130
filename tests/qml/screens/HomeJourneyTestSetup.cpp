#include "tests/qml/screens/HomeJourneyTestSetup.h"

namespace quorin::test {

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
    // After the log has started, as the client's start-up has it.
    m_stallMonitor = std::make_unique<EventLoopStallMonitor>();
    m_stallMonitor->start();
}

QUrl HomeJourneyTestSetup::backendApiBase() const
{
    return m_platform.apiBase();
}

} // namespace quorin::test
