#include "testsupport/QuizPageTestSetup.h"

#include "net/NetworkManager.h"
#include "net/ServerTime.h"
#include "quiz/QuizSessionStore.h"
#include "testsupport/RequestTimeOut.h"

#include <QStandardPaths>
#include <QTest>
#include <memory>

namespace quorin::test {

void QuizPageTestSetup::setQuizClock(const QDateTime &utc)
{
    if (!utc.isValid()) {
        ServerTime::instance()->restartForTests(ServerTime::Clocks::system());
        return;
    }
    // A clock held still is the only time: the server's Date would move it on.
    ServerTime::instance()->restartForTests({[utc] { return utc; }, [] { return qint64(0); }, true});
}

void QuizPageTestSetup::stampServerDates(bool stamped, int serverAheadBy)
{
    FixtureServer::DateStamp stamp;
    if (stamped)
        stamp = [serverAheadBy] { return QDateTime::currentDateTimeUtc().addSecs(serverAheadBy); };
    fixtureServer().setDateStamp(stamp);
    ServerTime::instance()->restartForTests(ServerTime::Clocks::system());
}

bool QuizPageTestSetup::talkToServer(int answers)
{
    fixtureServer().setResponse(QStringLiteral("/api/v1/institutions"), FixtureServer::Response::json("[]"));
    for (int answer = 0; answer < answers; ++answer) {
        auto answered = std::make_shared<bool>(false);
        NetworkManager::instance()->sendRequestDetailed(
            NetworkManager::HttpMethod::Get, QStringLiteral("institutions"), QJsonObject(),
            [answered](const QJsonDocument &, const NetworkFailure &) { *answered = true; });
        if (!QTest::qWaitFor([answered] { return *answered; }, 10000))
            return false;
    }
    return true;
}

bool QuizPageTestSetup::timeOutRequest(const QString &path)
{
    return RequestTimeOut::endNow(*NetworkManager::instance(), path);
}

QuizController::Configuration QuizPageTestSetup::quizControllerConfiguration()
{
    QuizController::Configuration configuration = QmlTestSetup::quizControllerConfiguration();
    configuration.network = NetworkManager::instance();
    configuration.userId = [] { return QStringLiteral("u1"); };
    configuration.intervals.syncMs = 20;
    configuration.intervals.countdownMs = 1000;
    configuration.intervals.reconnectMs = 600000;
    // Short enough for a page test to watch the countdown to the chat page; nothing opens for real.
    configuration.intervals.aiRedirectMs = 250;
    // A failed submission after the deadline is tried again soon enough for a test to watch.
    configuration.intervals.timeUpRetryMs = {1000, 2000};
    configuration.openUrl = [](const QUrl &) { return true; };
    return configuration;
}

QuizSubmissionOutbox::Configuration QuizPageTestSetup::submissionOutboxConfiguration()
{
    QuizSubmissionOutbox::Configuration configuration = QmlTestSetup::submissionOutboxConfiguration();
    configuration.network = NetworkManager::instance();
    configuration.sessionStore = QuizSessionStore::instance();
    configuration.dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An owed submission goes again only when an answer of the server shows it can be reached
    // (talkToServer, a page's own request): no clock the test does not hold sends one between two
    // of its checks.
    configuration.retryMs = {};
    return configuration;
}

} // namespace quorin::test
