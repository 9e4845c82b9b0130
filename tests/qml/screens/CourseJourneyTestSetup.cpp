/*
 * Runs the quiz journey with real playback parts registered as the StreamController and
 * HeadphoneMonitor singletons. The quiz set-up's registration runs first, then the offline vault
 * is awaited; at the end the stream controller goes before the base clean-up.
 */
#include "tests/qml/screens/CourseJourneyTestSetup.h"

#include "media/CryptoManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QTest>

namespace quorin::test {

CourseJourneyTestSetup::CourseJourneyTestSetup()
{
    prepareRealPlayerEnvironment();
}

void CourseJourneyTestSetup::refuseLectureMedia(bool refused)
{
    platform().setLectureMediaRefused(refused);
}

void CourseJourneyTestSetup::setAudioRoute(const QString &description)
{
    m_parts.setAudioRoute(description);
}

void CourseJourneyTestSetup::registerControllers()
{
    QuizJourneyTestSetup::registerControllers();
    // qWaitFor keeps the event loop turning, so the vault can become ready meanwhile; after 30
    // seconds qFatal ends the program rather than let tests start without it.
    if (!QTest::qWaitFor([] { return CryptoManager::instance()->hasSecureVault(); }, 30000))
        qFatal("CourseJourneyTestSetup: the offline vault did not become ready");
}

void CourseJourneyTestSetup::registerStreamController()
{
    registerProgramSingleton("StreamController", m_parts.streamController(downloadManager()));
}

void CourseJourneyTestSetup::registerHeadphoneMonitor()
{
    registerProgramSingleton("HeadphoneMonitor", m_parts.headphoneMonitor());
}

void CourseJourneyTestSetup::cleanupTestCase()
{
    // Its proxy session and player go while the network layer and the application still stand.
    m_parts.releaseStreamController();
    QuizJourneyTestSetup::cleanupTestCase();
}

} // namespace quorin::test
