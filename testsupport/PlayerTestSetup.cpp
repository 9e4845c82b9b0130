#include "testsupport/PlayerTestSetup.h"

#include "app/DiagnosticLogger.h"
#include "media/CryptoManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ThrottledRelay.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QTest>
#include <algorithm>

namespace quorin::test {

namespace {

// Any fixed 32 bytes: what matters is that the vault has a key from the first test on.
QByteArray testVaultKey()
{
    return QByteArray::fromHex("00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0");
}

} // namespace

PlayerTestSetup::PlayerTestSetup(int outageGraceMs)
    : m_parts(outageGraceMs)
{
    prepareRealPlayerEnvironment();
}

PlayerTestSetup::~PlayerTestSetup() = default;

void PlayerTestSetup::registerControllers()
{
    // The stream controller's and the proxy's records, for a failure to be read afterwards.
    DiagnosticLogger::initialize();
    m_log = std::make_unique<LogRecorder>();
    // In the keychain before the backend client starts the vault, which reads it on the pool.
    keychain().setValue(CryptoManager::masterKeyItem(), QString::fromLatin1(testVaultKey().toBase64()));
    ShellTestSetup::registerControllers();
    if (!QTest::qWaitFor([] { return CryptoManager::instance()->hasSecureVault(); }, 30000))
        qFatal("PlayerTestSetup: the offline vault did not become ready with the test key");
}

void PlayerTestSetup::registerStreamController()
{
    m_streamController = m_parts.streamController(downloadManager());
    registerProgramSingleton("StreamController", m_streamController);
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

ThrottledRelay &PlayerTestSetup::line()
{
    if (!m_line) {
        m_line = std::make_unique<ThrottledRelay>(fixtureServer().port());
        if (!m_line->listen())
            qFatal("PlayerTestSetup: the line to the fixture server could not listen");
    }
    return *m_line;
}

QString PlayerTestSetup::lineUrl(const QString &path)
{
    QUrl url = fixtureServer().url(path);
    url.setPort(line().port());
    return url.toString();
}

void PlayerTestSetup::setLineRate(qint64 bitsPerSecond)
{
    line().setRate(bitsPerSecond);
}

void PlayerTestSetup::cutLine()
{
    line().cut();
}

void PlayerTestSetup::mendLine()
{
    line().mend();
}

void PlayerTestSetup::cleanupPlayerLine()
{
    if (!m_line)
        return;
    m_line->mend();
    m_line->setRate(0);
}

void PlayerTestSetup::serveMediaUpTo(const QString &relativePath, int numerator, int denominator)
{
    const QString file = FixturePaths::mediaFile(relativePath);
    const qint64 end = QFileInfo(file).size() * numerator / std::max(1, denominator);
    fixtureServer().setHandler(QStringLiteral("/media/") + relativePath,
                               FixtureServer::fileServedUpTo(file, "video/mp4", end));
}

QVariantList PlayerTestSetup::playbackRecords(const QString &event) const
{
    return m_log->fieldsOf(QStringLiteral("playback"), event);
}

void PlayerTestSetup::clearPlaybackRecords()
{
    m_log->clear();
}

bool PlayerTestSetup::wouldKeepASeek() const
{
    return m_streamController && m_streamController->wouldKeepASeek();
}

void PlayerTestSetup::cleanupTestCase()
{
    // Its sockets go while the application still stands.
    m_line.reset();
    // Its proxy session and player go while the network layer and the application still stand.
    m_parts.releaseStreamController();
    ShellTestSetup::cleanupTestCase();
}

} // namespace quorin::test
