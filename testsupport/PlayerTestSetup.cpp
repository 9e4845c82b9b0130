#include "testsupport/PlayerTestSetup.h"

#include "app/DiagnosticLogger.h"
#include "app/ProgramOwnership.h"
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "playback/HeadphoneMonitor.h"
#include "playback/StreamController.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ScriptedAudioOutputSource.h"
#include "testsupport/VideoFrameCounter.h"

#include <QAudioDevice>
#include <QPointer>
#include <QQmlEngine>
#include <QTest>
#include <QVideoSink>

namespace quorin::test {

namespace {

template<typename Object>
void registerSingleton(const char *name, Object *object)
{
    qmlRegisterSingletonType<Object>(
        "Quorin.Controllers", 1, 0, name,
        [object](QQmlEngine *, QJSEngine *) -> QObject * { return ownedByProgram(object); });
}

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
    StreamControllerSettings settings;
    settings.sampleIntervalMs = 50;
    settings.bufferingIndicatorMs = 100;
    settings.seekRetryMs = 200;
    settings.playerErrorDelayMs = 200;
    settings.transportRecoveryDelayMs = [](int attempt) { return attempt * 100; };
    // The downloads the interface sees are the shell's download manager's.
    settings.downloads = [downloads =
                              QPointer<DownloadManager>(downloadManager())](const QString &lectureId) {
        StreamSourceChoice::DownloadFacts facts;
        if (!downloads || !downloads->isDownloaded(lectureId))
            return facts;
        facts.downloaded = true;
        facts.hlsDownload = downloads->isHlsDownload(lectureId);
        facts.playbackUrl = downloads->playbackUrl(lectureId);
        return facts;
    };
    m_streamController = std::make_unique<StreamController>(settings);
    registerSingleton("StreamController", m_streamController.get());
}

void PlayerTestSetup::registerHeadphoneMonitor()
{
    auto source = std::make_unique<ScriptedAudioOutputSource>(QStringLiteral("Speakers"));
    m_audioSource = source.get();
    m_headphoneMonitor = HeadphoneMonitor::createWithSource(std::move(source));
    registerSingleton("HeadphoneMonitor", m_headphoneMonitor.get());
}

void PlayerTestSetup::setAudioRoute(const QString &description)
{
    m_audioSource->changeDefault(description);
}

QObject *PlayerTestSetup::countFrames(QObject *videoOutput) const
{
    auto *sink = videoOutput ? videoOutput->property("videoSink").value<QVideoSink *>() : nullptr;
    if (!sink)
        return nullptr;
    return new VideoFrameCounter(sink, videoOutput);
}

void PlayerTestSetup::cleanupTestCase()
{
    // Its proxy session and player go while the network layer and the application still stand.
    m_streamController.reset();
    ShellTestSetup::cleanupTestCase();
}

} // namespace quorin::test
