// Leaves the process-wide proxy busy when the application object goes: player connections still
// open, one of them holding a request permit of a registered session, and work queued on the
// global thread pool. With "prefetch-in-flight" a prefetch request also waits for an origin that
// never answers, with "prefetch-in-flight-encrypted" over HTTPS; with "prefetch-storing" a prefetch
// worker is still busy with its body. Once the application object is gone, neither the proxy's
// thread nor its network thread may be left: the exit handlers tear down OpenSSL and Qt under a
// thread that still runs. Exits 7 when one is left. tst_HlsProxyShutdown runs it and reads what Qt
// printed on the way out.

#include "HlsProxySessionProbe.h"
#include "app/Endpoints.h"
#include "hlsproxy/HlsProxyServer.h"
#include "media/CryptoManager.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <QThreadPool>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnections = 3;

// A plain descriptor, so the player's side stays open until the process is gone.
bool openPlayerConnection(quint16 port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    if (descriptor < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// The name of every thread of the process, as the system keeps it (at most 15 characters).
QStringList threadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly))
            names.append(QString::fromUtf8(name.readAll().trimmed()));
    }
    return names;
}

// Qt waits for a thread to finish, not for the system thread to end after it.
bool proxyThreadsEnd()
{
    const auto proxyThreadLeft = [] {
        const QStringList names = threadNames();
        return !names.filter(QStringLiteral("QNetworkAccess")).isEmpty() ||
               !names.filter(QStringLiteral("Quorin HLS")).isEmpty();
    };
    QElapsedTimer waiting;
    waiting.start();
    while (proxyThreadLeft()) {
        if (waiting.elapsed() > 60000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer waiting;
    waiting.start();
    while (!condition()) {
        if (waiting.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Starts a prefetch of a segment whose origin either never answers or answers at once while the
// worker that stores it is held up. Returns once the request is in flight or the worker runs.
bool leavePrefetchBusy(HlsProxyServer *server, quorin::test::FixtureServer &origin, bool storing)
{
    // Never destroyed: at exit it would uninstall itself from a registry already gone. Held by a
    // static all the same, so that the leak checker finds it still reachable.
    static auto *const keychain = new quorin::test::InMemoryKeychain;
    keychain->installAsNative();
    CryptoManager::instance()->init();
    if (!CryptoManager::instance()->hasSecureVault() || !origin.listen())
        return false;
    static std::atomic<bool> workerStarted{false};
    if (storing) {
        origin.setResponse(QStringLiteral("/1.ts"),
                           quorin::test::FixtureServer::Response(200, QByteArray(4096, 's')));
        HlsProxyServer::PrefetchSeams seams;
        seams.beforeStore = [](const TokenInfo &) {
            workerStarted = true;
            QThread::msleep(300);
        };
        server->setPrefetchSeams(seams);
    } else {
        origin.setResponse(QStringLiteral("/1.ts"), quorin::test::FixtureServer::Response::hung());
    }

    const QString sessionId = QStringLiteral("prefetch-session");
    SessionInfo session;
    session.lectureId = QStringLiteral("exit-lecture");
    session.masterIv = CryptoManager::instance()->getOrCreateMasterIv(session.lectureId);
    server->registerSession(sessionId, session);
    TokenInfo segments[2];
    for (int index = 0; index < 2; ++index) {
        TokenInfo &segment = segments[index];
        segment.url = origin.url(QStringLiteral("/%1.ts").arg(index)).toString();
        segment.lectureId = session.lectureId;
        segment.sessionId = sessionId;
        segment.cacheIv = CryptoManager::itemIv(session.masterIv, segment.url);
        segment.sequence = quint64(index);
        segment.startMs = index * 6000;
        segment.durationMs = 6000;
        segment.renditionId = QStringLiteral("exit-rendition");
        server->rememberResource(segment);
    }
    QMetaObject::invokeMethod(
        server,
        [server, sessionId, first = segments[0]] {
            server->updatePlaybackState(sessionId, true, 1.0, false);
            server->prefetchFollowing(first, false);
        },
        Qt::BlockingQueuedConnection);
    if (storing)
        return waitFor([] { return workerStarted.load(); });
    return waitFor([&origin] { return origin.requestsInFlight() == 1; });
}

} // namespace

int leaveProxyBusy(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    HlsProxyServer *server = HlsProxyServer::instance();
    if (server->port() == 0)
        return 2;
    for (int connection = 0; connection < kConnections; ++connection) {
        if (!openPlayerConnection(server->port()))
            return 3;
    }

    QElapsedTimer waiting;
    waiting.start();
    QList<HlsProxySession *> connections;
    while ((connections = HlsProxySessionProbe::connections(server)).size() < kConnections) {
        if (waiting.elapsed() > 60000)
            return 4;
        QThread::msleep(5);
    }

    const QString sessionId = QStringLiteral("exit-session");
    server->registerSession(sessionId, SessionInfo());
    if (!HlsProxySessionProbe::routeTo(server, connections.constFirst(), sessionId))
        return 5;

    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const bool encrypted = mode == QLatin1String("prefetch-in-flight-encrypted");
    if (encrypted) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORIN_CA_FILE"),
                           quorin::test::FixtureServer::certificateAuthorityFile());
        quorin::Endpoints::resolve(environment, quorin::Endpoints::buildDefaults())
            .installCertificateAuthority();
    }
    // Lives until the application object goes, like the origin of a process that is going away.
    quorin::test::FixtureServer origin(encrypted ? quorin::test::FixtureServer::Transport::Https
                                                 : quorin::test::FixtureServer::Transport::PlainHttp);
    if (!mode.isEmpty() && !leavePrefetchBusy(server, origin, mode == QLatin1String("prefetch-storing")))
        return 6;

    QThreadPool *pool = QThreadPool::globalInstance();
    for (int job = 0; job < pool->maxThreadCount() + 4; ++job)
        pool->start([] { QThread::msleep(20); });
    return 0;
}

int main(int argc, char *argv[])
{
    const int result = leaveProxyBusy(argc, argv);
    if (result != 0)
        return result;
    if (!proxyThreadsEnd()) {
        fprintf(stderr, "A thread of the proxy outlived the application object: %s\n",
                qPrintable(threadNames().join(QStringLiteral(", "))));
        return 7;
    }
    return 0;
}
