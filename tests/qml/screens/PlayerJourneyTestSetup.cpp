#include "tests/qml/screens/PlayerJourneyTestSetup.h"

namespace quorin::test {

bool PlayerJourneyTestSetup::signInAsSampleAccount()
{
    return SamplePlatformSession::signIn(SamplePlatformSession::kPassword);
}

void PlayerJourneyTestSetup::registerControllers()
{
    // The platform listens before the process-wide client is made, which reads its address once.
    m_platform.startForSetUp("PlayerJourneyTestSetup");
    PlayerTestSetup::registerControllers();
}

QUrl PlayerJourneyTestSetup::backendApiBase() const
{
    return m_platform.apiBase();
}

} // namespace quorin::test
