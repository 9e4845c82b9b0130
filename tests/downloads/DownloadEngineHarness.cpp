/*
 * Sets up a download manager against a local server for each test and writes the signals it emits
 * into one list of strings. The test calls initTestCase() once, then init() and cleanup() around
 * each test; init() clears the stored records and makes the signed-in network manager that
 * configuration() hands on. The manager itself is made on the first call of manager(), so a test
 * can prepare records and responses before it. The path and decrypt helpers use the same
 * process-wide cache and vault as that manager, which lets a test read what a download left on
 * disk.
 */
#include "tests/downloads/DownloadEngineHarness.h"

#include "media/CryptoManager.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

namespace quorin::test {

void DownloadEngineHarness::initTestCase()
{
    m_net.initTestCase();
    CryptoManager::instance()->init();
    QVERIFY(CryptoManager::instance()->hasSecureVault());
}

void DownloadEngineHarness::init()
{
    m_net.init();
    m_events.clear();
    // The coordinator is shared by the whole process, so a buffering state left by one test would
    // reach the next.
    MediaTransferCoordinator::instance()->setPlaybackBuffering(false);
    // A test that broke the vault leaves it failed; the next one starts with a working one.
    if (!CryptoManager::instance()->hasSecureVault())
        CryptoManager::instance()->init();
    // QVERIFY returns from this function alone: when it fails, the records stay as they were and
    // no network manager is made.
    QVERIFY(CryptoManager::instance()->hasSecureVault());
    DownloadRecordsFixture::clear();
    // Only the folder of fixtures.json is wanted: absolutePath() drops the file name, and the
    // whole folder is then served below "/media/".
    const QString media = QFileInfo(MediaFixtures::path(QStringLiteral("fixtures.json"))).absolutePath();
    server().serveDirectory(QStringLiteral("/media/"), media);
    m_accessToken = m_net.tokenExpiringIn(3600);
    m_network = m_net.makeSignedInManager(m_accessToken, QStringLiteral("refresh-1"));
}

void DownloadEngineHarness::cleanup()
{
    // The manager goes first because its configuration holds a plain pointer to the network
    // manager.
    m_manager.reset();
    m_network.reset();
    m_net.cleanup();
}

DownloadManager::Configuration DownloadEngineHarness::configuration(int retryIntervalMs) const
{
    // The cache, the transfer coordinator and the save interval come from the records fixture; the
    // sign-in and the retry interval are added here.
    DownloadManager::Configuration configuration = DownloadRecordsFixture::configuration();
    // Not owned by the configuration, and null until init() has run.
    configuration.networkManager = m_network.get();
    configuration.retryIntervalMs = retryIntervalMs;
    return configuration;
}

DownloadManager &DownloadEngineHarness::manager(int retryIntervalMs)
{
    // The interval counts only for the call that makes the manager: after manager(20),
    // manager(500) returns the same one, still at 20, until destroyManager() or cleanup().
    if (m_manager)
        return *m_manager;
    m_manager = std::make_unique<DownloadManager>(configuration(retryIntervalMs));
    DownloadManager *manager = m_manager.get();
    // The manager is also the context object of these connections, so they end with it and a new
    // manager starts with its own set.
    QObject::connect(manager, &DownloadManager::downloadsChanged, manager,
                     [this] { m_events.append(QStringLiteral("changed")); });
    QObject::connect(manager, &DownloadManager::progressChanged, manager,
                     [this](const QString &, double progress) {
                         // The lecture id is dropped and the value is as emitted, so a progress of
                         // 0.5 becomes "progress:0.5".
                         m_events.append(QStringLiteral("progress:") + QString::number(progress));
                     });
    QObject::connect(manager, &DownloadManager::downloadCompleted, manager, [this](const QString &lectureId) {
        m_events.append(QStringLiteral("completed:") + lectureId);
    });
    QObject::connect(manager, &DownloadManager::downloadFailed, manager,
                     [this](const QString &lectureId, const AppFailure &failure) {
                         // The three texts go into one arg() call, which fills the places in a
                         // single pass; a "%1" inside the user message is therefore left as it is.
                         m_events.append(QStringLiteral("failed:%1:%2:%3")
                                             .arg(lectureId, failure.userMessage,
                                                  failure.retryable ? QStringLiteral("retryable")
                                                                    : QStringLiteral("final")));
                     });
    return *manager;
}

QString DownloadEngineHarness::mediaUrl(const QString &relativePath)
{
    return m_net.server().url(QStringLiteral("/media/") + relativePath).toString();
}

void DownloadEngineHarness::serveBytes(const QString &path, const QByteArray &bytes)
{
    server().setResponse(path, FixtureServer::Response(200, bytes, "application/octet-stream"));
}

QString DownloadEngineHarness::permanentPath(const QString &lectureId, const QString &url)
{
    return ResourceCache::instance()->getPermanentPath(ResourceCache::vaultKey(lectureId, url));
}

QString DownloadEngineHarness::partialPath(const QString &lectureId, const QString &url)
{
    return ResourceCache::instance()->getPartialPath(ResourceCache::vaultKey(lectureId, url));
}

QString DownloadEngineHarness::temporaryPath(const QString &lectureId, const QString &url)
{
    return ResourceCache::instance()->getTempPath(ResourceCache::vaultKey(lectureId, url));
}

namespace {

// Gives empty bytes when the file can't be opened, so a comparison with the expected content fails
// without a crash.
QByteArray decryptFile(const QString &path, const QString &lectureId, const QString &url)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The IV depends on both the lecture and the URL, so the pair must be the one the file was
    // stored under.
    const QByteArray iv =
        CryptoManager::itemIv(CryptoManager::instance()->getOrCreateMasterIv(lectureId), url);
    // The whole file is read at once, hence the offset 0.
    return CryptoManager::instance()->processChunk(file.readAll(), 0, iv);
}

} // namespace

QByteArray DownloadEngineHarness::decryptedPermanent(const QString &lectureId, const QString &url)
{
    return decryptFile(permanentPath(lectureId, url), lectureId, url);
}

QByteArray DownloadEngineHarness::decryptedPermanent(ResourceCache &cache, const QString &lectureId,
                                                     const QString &url)
{
    // Only the path comes from the given cache; the keys and the IV are still those of the
    // process-wide vault.
    return decryptFile(cache.getPermanentPath(ResourceCache::vaultKey(lectureId, url)), lectureId, url);
}

QByteArray DownloadEngineHarness::decryptedPartial(const QString &lectureId, const QString &url)
{
    return decryptFile(partialPath(lectureId, url), lectureId, url);
}

QStringList DownloadEngineHarness::stagingFiles()
{
    // QDir leaves hidden files out unless asked for them. The result holds bare names, from this
    // folder and not from those below it.
    return QDir(ResourceCache::instance()->root())
        .entryList({QStringLiteral("*.download-*")}, QDir::Files | QDir::Hidden);
}

QByteArray DownloadEngineHarness::randomBytes(qsizetype size, quint32 seed)
{
    // The same size and seed give the same bytes on each run, so a test can make its expected
    // content again instead of keeping it.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char(generator.bounded(256));
    return bytes;
}

QStringList DownloadEngineHarness::failures() const
{
    QStringList failed;
    for (const QString &event : m_events) {
        if (event.startsWith(QLatin1String("failed:")))
            failed.append(event);
    }
    return failed;
}

bool DownloadEngineHarness::warned(const QString &message) const
{
    // Level and text must match in one record, and the text only at its start, so a varying end
    // doesn't matter.
    const auto records = m_net.logRecords(QStringLiteral("message"));
    return std::any_of(records.cbegin(), records.cend(), [&message](const LogLineParser::Record &record) {
        return record.value(QStringLiteral("level")) == QLatin1String("warning") &&
               record.value(QStringLiteral("message")).startsWith(message);
    });
}

bool DownloadEngineHarness::offlinePermitsAllFree()
{
    MediaTransferCoordinator *coordinator = MediaTransferCoordinator::instance();
    int taken = 0;
    // Stops at the first refusal and gives back just what it took, so the count is unchanged
    // afterwards. With one of four permits held by a download, three are taken and released and
    // the answer is false.
    while (taken < MediaTransferCoordinator::MaximumTransfersForOfflineStart &&
           coordinator->tryAcquire(MediaTransferCoordinator::Priority::OfflineDownload))
        ++taken;
    for (int index = 0; index < taken; ++index)
        coordinator->release(MediaTransferCoordinator::Priority::OfflineDownload);
    return taken == MediaTransferCoordinator::MaximumTransfersForOfflineStart;
}

} // namespace quorin::test
