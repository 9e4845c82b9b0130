#pragma once

#include "downloads/DownloadManager.h"
#include "net/NetworkManager.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/FixtureServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class ResourceCache;

namespace quorin::test {

// What the download engine's tests share: the NetworkManager harness's fixture server with the
// generated media served below "/media/", a signed-in NetworkManager over it, the vault ready in
// this process, and download managers that follow that sign-in. Every test starts with an empty
// settings store and cache.
class DownloadEngineHarness
{
public:
    static constexpr int FastRetryMs = 20;

    void initTestCase();
    void init();
    void cleanup();

    [[nodiscard]] NetworkManagerHarness &net() { return m_net; }
    [[nodiscard]] FixtureServer &server() { return m_net.server(); }
    [[nodiscard]] NetworkManager &network() { return *m_network; }
    [[nodiscard]] QByteArray accessToken() const { return m_accessToken; }

    // The configuration of a manager that follows this harness's sign-in; retries and polls come
    // at the given intervals.
    [[nodiscard]] DownloadManager::Configuration configuration(int retryIntervalMs = FastRetryMs) const;
    // Made once per test and destroyed before the server.
    DownloadManager &manager(int retryIntervalMs = FastRetryMs);
    [[nodiscard]] bool hasManager() const { return m_manager != nullptr; }
    void destroyManager() { m_manager.reset(); }

    // The URL of a file below the served media folder.
    [[nodiscard]] QString mediaUrl(const QString &relativePath);
    // Serves these bytes at the path, with ranges.
    void serveBytes(const QString &path, const QByteArray &bytes);

    // The plain bytes of a lecture's copy of the URL: permanent, or the file a single-file
    // download grows until it is whole.
    [[nodiscard]] static QByteArray decryptedPermanent(const QString &lectureId, const QString &url);
    // The same from a cache of the test's own.
    [[nodiscard]] static QByteArray decryptedPermanent(ResourceCache &cache, const QString &lectureId,
                                                       const QString &url);
    [[nodiscard]] static QByteArray decryptedPartial(const QString &lectureId, const QString &url);
    [[nodiscard]] static QString permanentPath(const QString &lectureId, const QString &url);
    [[nodiscard]] static QString partialPath(const QString &lectureId, const QString &url);
    [[nodiscard]] static QString temporaryPath(const QString &lectureId, const QString &url);
    // Files of the cache folder whose names hold ".download-".
    [[nodiscard]] static QStringList stagingFiles();
    // Bytes that no codec would shorten or mistake for text.
    [[nodiscard]] static QByteArray randomBytes(qsizetype size, quint32 seed = 7);

    // The manager's signals as they come: "changed", "progress:<value>", "completed:<id>",
    // "failed:<id>:<message>:<retryable>".
    [[nodiscard]] QStringList events() const { return m_events; }
    void clearEvents() { m_events.clear(); }
    [[nodiscard]] QStringList failures() const;

    // Whether the diagnostics log holds a Qt warning that starts with this text since the test
    // began (the log hides paths).
    [[nodiscard]] bool warned(const QString &message) const;

    // Whether all four offline-download permits can be taken (and gives them back).
    [[nodiscard]] static bool offlinePermitsAllFree();

private:
    NetworkManagerHarness m_net;
    std::unique_ptr<NetworkManager> m_network;
    std::unique_ptr<DownloadManager> m_manager;
    QByteArray m_accessToken;
    QStringList m_events;
};

} // namespace quorin::test
