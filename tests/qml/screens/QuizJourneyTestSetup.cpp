#include "tests/qml/screens/QuizJourneyTestSetup.h"

namespace quorin::test {

bool QuizJourneyTestSetup::signInAsSampleAccount()
{
    return SamplePlatformSession::signIn(SamplePlatformSession::kPassword);
}

void QuizJourneyTestSetup::setLectureMediaRate(qint64 bytesPerSecond)
{
    m_platform.setLectureMediaRate(bytesPerSecond);
}

void QuizJourneyTestSetup::registerControllers()
{
    // The platform listens before the process-wide client is made, which reads its address once.
    m_platform.startForSetUp("QuizJourneyTestSetup");
    QuizPageTestSetup::registerControllers();
}

QUrl QuizJourneyTestSetup::backendApiBase() const
{
    return m_platform.apiBase();
}

} // namespace quorin::test
