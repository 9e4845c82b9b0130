#include "tests/qml/screens/QuizJourneyTestSetup.h"

#include "net/NetworkManager.h"

#include <QNetworkAccessManager>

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
    // The platform and the link listen before the process-wide client is made, which reads its
    // address once.
    m_platform.startForSetUp("QuizJourneyTestSetup");
    m_link = std::make_unique<ThrottledRelay>(quint16(m_platform.apiBase().port()));
    if (!m_link->listen())
        qFatal("QuizJourneyTestSetup: the link to the sample platform cannot listen");
    QuizPageTestSetup::registerControllers();
}

void QuizJourneyTestSetup::cutConnection()
{
    m_link->cut();
    if (auto *connections = NetworkManager::instance()->findChild<QNetworkAccessManager *>())
        connections->clearConnectionCache();
}

QUrl QuizJourneyTestSetup::backendApiBase() const
{
    QUrl linked = m_platform.apiBase();
    linked.setPort(m_link->port());
    return linked;
}

QuizSubmissionOutbox::Configuration QuizJourneyTestSetup::submissionOutboxConfiguration()
{
    QuizSubmissionOutbox::Configuration configuration = QuizPageTestSetup::submissionOutboxConfiguration();
    // While the link is cut nothing answers: the outbox's own clock sends what is owed once it is
    // mended, soon enough for a journey to watch.
    configuration.retryMs = {500, 1000};
    return configuration;
}

} // namespace quorin::test
