#include "testsupport/PlayerTestSetup.h"

#include "app/DiagnosticLogger.h"
#include "media/CryptoManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QMediaPlayer>
#include <QTest>

namespace quorin::test {

namespace {

// Any fixed 32 bytes: what matters is that the vault has a key from the first test on.
QByteArray testVaultKey()
{
    return QByteArray::fromHex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

} // namespace

PlayerTestSetup::PlayerTestSetup()
{
    prepareRealPlayerEnvironment();
}

PlayerTestSetup::~PlayerTestSetup() = default;

void PlayerTestSetup::registerControllers()
{
    // The stream controller's and the proxy's records, for a failure to be read afterwards.
    DiagnosticLogger::initialize();
    // In the keychain before the backend client starts the vault, which reads it on the pool.
    keychain().setValue(CryptoManager::masterKeyItem(), QString::fromLatin1(testVaultKey().toBase64()));
    ShellTestSetup::registerControllers();
    if (!QTest::qWaitFor([] { return CryptoManager::instance()->hasSecureVault(); }, 30000))
        qFatal("PlayerTestSetup: the offline vault did not become ready with the test key");
}

void PlayerTestSetup::registerStreamController()
{
    registerProgramSingleton("StreamController", m_parts.streamController(downloadManager()));
}

void PlayerTestSetup::registerHeadphoneMonitor()
{
    registerProgramSingleton("HeadphoneMonitor", m_parts.headphoneMonitor());
}

void PlayerTestSetup::setAudioRoute(const QString &description)
{
    m_parts.setAudioRoute(description);
}

QObject *PlayerTestSetup::countFrames(QObject *videoOutput) const
{
    return RealPlaybackParts::countFrames(videoOutput);
}

QString PlayerTestSetup::mediaSource(QObject *player) const
{
    const auto *media = qobject_cast<QMediaPlayer *>(player);
    return media ? media->source().toString() : QString();
}

void PlayerTestSetup::cleanupTestCase()
{
    // Its proxy session and player go while the network layer and the application still stand.
    m_parts.releaseStreamController();
    ShellTestSetup::cleanupTestCase();
}

} // namespace quorin::test
