#include "tests/qml/screens/PlayerJourneyTestSetup.h"

namespace quorin::test {

bool PlayerJourneyTestSetup::signInAsSampleAccount()
{
    return SamplePlatformSession::signIn(SamplePlatformSession::kPassword);
}

void PlayerJourneyTestSetup::registerControllers()
{
    // The platform listens before the process-wide client is made, which reads its address once.
    if (!m_platform.start())
        qFatal("PlayerJourneyTestSetup: the sample platform cannot start: %s",
               qPrintable(m_platform.errorString()));
    PlayerTestSetup::registerControllers();
}

QUrl PlayerJourneyTestSetup::backendApiBase() const
{
    return m_platform.apiBase();
}

} // namespace quorin::test
