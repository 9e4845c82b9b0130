/*
 * Registers a playback session with a running proxy and hands out the URLs, tokens and cache
 * entries that belong to it. The constructor fills a factory request, and the session id, record
 * and playlist token that come back are the source of everything built later. The vault has to be
 * started before the master IV is asked for, since segment and cache IVs derive from that value.
 * The vault helpers and the cache work on process-wide singletons, so what one test does to them
 * is seen by the next.
 */
#include "ProxyTestSession.h"

#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/LoopbackUrls.h"
#include "hlsproxy/ProxySessionFactory.h"
#include "hlsproxy/TokenInfo.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "testsupport/InMemoryKeychain.h"

#include <QFile>

ProxyTestSession::ProxyTestSession(HlsProxyServer *server, const QString &playlistUrl,
                                   const QString &lectureId, quint64 generation,
                                   const MediaAuthSnapshot &authentication, Vault vault)
    : m_server(server)
{
    // Leaving here keeps the token and the session id empty: isRegistered() is false and the
    // destructor has nothing to unregister.
    if (vault == Vault::Prepared && !prepareVault())
        return;

    quorin::ProxySessionFactory::Request request;
    request.playlistUrl = playlistUrl;
    request.lectureId = lectureId;
    request.generation = generation;
    request.masterIv = vault == Vault::Prepared ? CryptoManager::instance()->getOrCreateMasterIv(lectureId)
                                                : QByteArray(CryptoManager::IvBytes, '\0');
    request.authentication = authentication;
    const std::optional<quorin::ProxySessionFactory::Session> session =
        quorin::ProxySessionFactory::create(*m_server, request);
    if (!session)
        return;
    // The record is kept because registerSegment() copies its lecture, generation, key and
    // credentials, which keeps a segment's token in step with the session the server knows.
    m_sessionId = session->sessionId;
    m_info = session->info;
    m_playlistToken = session->playlistToken;
}

ProxyTestSession::~ProxyTestSession()
{
    unregister();
}

MediaAuthSnapshot ProxyTestSession::defaultAuthentication()
{
    MediaAuthSnapshot snapshot;
    snapshot.authorization = "Bearer proxy-test-access";
    snapshot.acceptLanguage = "en-US";
    // The snapshot's own generation, apart from the playback generation that the constructor takes
    // as an argument and loopbackUrl() sends.
    snapshot.generation = 1;
    return snapshot;
}

quorin::test::InMemoryKeychain *ProxyTestSession::keychain()
{
    // Installed for the rest of the process, since any later start of the vault reads through it,
    // and never destroyed: at exit it would uninstall itself from a registry already gone.
    static auto *const keychain = [] {
        auto *made = new quorin::test::InMemoryKeychain;
        made->installAsNative();
        return made;
    }();
    return keychain;
}

bool ProxyTestSession::prepareVault()
{
    // Runs once and keeps its first answer: a failed start is not retried, and the answer stays
    // true after failVault(), so a test that fails the vault has to call restoreVault() itself.
    static const bool ready = [] {
        (void)keychain();
        CryptoManager::instance()->init();
        return CryptoManager::instance()->hasSecureVault();
    }();
    return ready;
}

bool ProxyTestSession::failVault()
{
    // The fault covers just the one init() below and is cleared before returning, so later
    // keychain reads are answered while the vault is left as that init() made it.
    keychain()->fail(quorin::test::InMemoryKeychain::Operation::Copy,
                     QStringLiteral("The keyring is locked"));
    CryptoManager::instance()->init();
    keychain()->clearFaults();
    return CryptoManager::instance()->vaultState() == CryptoManager::Failed;
}

bool ProxyTestSession::restoreVault()
{
    keychain()->clearFaults();
    CryptoManager::instance()->init();
    return CryptoManager::instance()->hasSecureVault();
}

QUrl ProxyTestSession::loopbackUrl() const
{
    return QUrl(
        quorin::LoopbackUrls::playlist(m_server->port(), m_playlistToken, m_sessionId, m_info.generation));
}

QString ProxyTestSession::registerSegment(const QString &url, const QString &byteRange) const
{
    Segment segment;
    segment.byteRange = byteRange;
    return registerSegment(url, segment);
}

QString ProxyTestSession::registerSegment(const QString &url, const Segment &listed) const
{
    TokenInfo segment;
    segment.url = url;
    segment.lectureId = m_info.lectureId;
    segment.sessionId = m_sessionId;
    segment.generation = m_info.generation;
    segment.playbackKey = m_info.playbackKey;
    segment.playbackIv = m_info.playbackIv;
    // Derived from the master IV and the URL, as in cacheAsTheProxyWould(), so a copy placed there
    // decrypts under this token.
    segment.cacheIv = CryptoManager::itemIv(m_info.masterIv, url);
    segment.authorization = m_info.authorization;
    segment.acceptLanguage = m_info.acceptLanguage;
    segment.keyUrl = listed.keyUrl;
    // The key is an item with a URL of its own and so gets its own IV; a clear segment leaves the
    // field at its default.
    if (!listed.keyUrl.isEmpty())
        segment.keyCacheIv = CryptoManager::itemIv(m_info.masterIv, listed.keyUrl);
    segment.sourceIv = listed.sourceIv;
    segment.byteRange = listed.byteRange;
    segment.startMs = listed.startMs;
    segment.durationMs = listed.durationMs;
    segment.renditionId = QStringLiteral("rendition-1");
    segment.fragmentedMp4 = listed.fragmentedMp4;
    return m_server->registerToken(segment);
}

QString ProxyTestSession::target(const QString &path, const QString &token) const
{
    // Path "/chunk.ts", token "abc", session "s1" and generation 1 give
    // "/chunk.ts?token=abc&session=s1&generation=1". Nothing is percent-encoded here, and an empty
    // token leaves "token=" in place.
    return QStringLiteral("%1?token=%2&session=%3&generation=%4")
        .arg(path, token, m_sessionId, QString::number(m_info.generation));
}

bool ProxyTestSession::placeInCache(const QString &key, const QByteArray &bytes)
{
    ResourceCache *cache = ResourceCache::instance();
    // The extra suffix keeps this file apart from the cache's own temporary path for the key, and
    // out of the "*.part" files that SegmentTestSupport::stagingFiles() lists.
    const QString staging = cache->getTempPath(key) + QStringLiteral(".test");
    QFile file(staging);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // Closing flushes QFile's buffer; published earlier, the copy could still lack its last bytes.
    file.close();
    return cache->publishTempFile(key, staging);
}

bool ProxyTestSession::cacheAsTheProxyWould(const QString &url, const QByteArray &plaintext) const
{
    const QByteArray encrypted =
        CryptoManager::instance()->processChunk(plaintext, 0, CryptoManager::itemIv(m_info.masterIv, url));
    // A result of another length counts as a failed encryption, and nothing is placed in the
    // cache.
    return encrypted.size() == plaintext.size() &&
           placeInCache(ResourceCache::vaultKey(m_info.lectureId, url), encrypted);
}

void ProxyTestSession::unregister(const QString &reason)
{
    // Lets the destructor follow a test that has already unregistered with its own reason: the
    // server is told once, with the first reason.
    if (m_unregistered || m_sessionId.isEmpty())
        return;
    m_unregistered = true;
    m_server->unregisterSession(m_sessionId, reason);
}
