// The local HLS proxy as the player sees it, against the same media fetched straight from the
// origin: cache-hit throughput against the single-core limit of the ciphers a cache hit runs (the
// copy at rest decrypted, the source decrypted, the player's stream encrypted), each cipher timed
// on this machine by processor time, and against what the bench's own client reads from a
// responder that only copies memory, time to first byte of
// playlists and segments from the cache and from upstream, and time from play() to the first
// decoded frame, with the origin on loopback and with the origin 25 ms away. The origin is the
// test fixture server, in this process; the player side runs on other threads. Prints figures
// only; never a gate. Each anchor's rounds that failed are left out of its figure and counted in
// the output. Beside each figure timed on the clock, the machine's load while it was measured:
// on a busy machine those figures fall, the cipher limit (processor time) does not, so a ratio to
// it can only come out too low, never too high.
//
// Transports: the player always reaches the proxy over plain HTTP on loopback, and the proxy
// reaches the origin over HTTPS (it refuses anything else). The direct fetches of the
// time-to-first-byte part use HTTPS too. The player cannot trust the test authority, so its direct
// runs of the first-frame part use plain HTTP; that part also measures what an HTTPS connection
// to the origin costs over a plain one, to weigh that ratio by.
//
// Usage: hls_proxy_bench [throughput] [ttfb] [frames]; without arguments every part runs. One
// part alone is what a profiler should watch.
#include "ProxySignalLog.h"
#include "ProxyTestSession.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "bench/MachineLoad.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/TokenInfo.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;

namespace {

constexpr qint64 ThroughputSegmentBytes = 2000000;
constexpr int ThroughputRounds = 50;
constexpr int TtfbRounds = 200;
constexpr int FrameRuns = 5;
// A content network near the student: what the origin adds before each answer.
constexpr int NearbyOriginDelayMs = 25;

struct Fetch
{
    bool ok = false;
    double ttfbMs = 0;
    double totalMs = 0;
    qint64 bytes = 0;
};

// One GET with "Connection: close", blocking, on the calling thread; TLS when asked. The answer is
// counted as a player consumes it, piece by piece through one buffer: collecting it in a growing
// array made fresh pages for every answer, which cost this client more than the proxy's ciphers.
Fetch httpGet(quint16 port, const QByteArray &target, bool tls)
{
    std::unique_ptr<QTcpSocket> socket;
    QElapsedTimer timer;
    timer.start();
    if (tls) {
        auto *secure = new QSslSocket;
        socket.reset(secure);
        secure->setSslConfiguration(FixtureServer::clientConfiguration());
        secure->connectToHostEncrypted(QStringLiteral("localhost"), port);
        if (!secure->waitForEncrypted(30000))
            return {};
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        if (!socket->waitForConnected(30000))
            return {};
    }
    socket->write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    Fetch fetch;
    if (!socket->waitForReadyRead(30000))
        return {};
    fetch.ttfbMs = double(timer.nsecsElapsed()) / 1e6;
    static constexpr qsizetype PieceBytes = 65536;
    static thread_local QByteArray piece(PieceBytes, Qt::Uninitialized);
    const QByteArray success = "HTTP/1.1 200";
    QByteArray start;
    const auto consume = [&] {
        for (qint64 read = 0; (read = socket->read(piece.data(), PieceBytes)) > 0;) {
            if (start.size() < success.size())
                start += piece.left(qMin<qint64>(read, success.size() - start.size()));
            fetch.bytes += read;
        }
    };
    consume();
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(30000))
        consume();
    consume();
    fetch.totalMs = double(timer.nsecsElapsed()) / 1e6;
    fetch.ok = start == success;
    return fetch;
}

// Runs the work on a thread of its own while this thread's event loop serves the origin. The loop
// sleeps until it has something to do: a polling loop would take a core from what is measured.
void offThread(const std::function<void()> &work)
{
    QEventLoop loop;
    std::thread runner([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    runner.join();
}

// The least a server can do: one blocking thread that answers every connection with the same
// bytes from memory and closes it. What the bench's client reads from it is the client's ceiling.
class MemoryResponder
{
public:
    explicit MemoryResponder(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~MemoryResponder()
    {
        m_stopping = true;
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    MemoryResponder(const MemoryResponder &) = delete;
    MemoryResponder &operator=(const MemoryResponder &) = delete;

    [[nodiscard]] quint16 port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stopping) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            readHead(connection);
            for (qsizetype sent = 0; sent < m_answer.size();) {
                const ssize_t written = ::send(connection, m_answer.constData() + sent,
                                               size_t(m_answer.size() - sent), MSG_NOSIGNAL);
                if (written <= 0)
                    break;
                sent += written;
            }
            ::close(connection);
        }
    }

    static void readHead(int connection)
    {
        QByteArray head;
        char buffer[4096];
        while (!head.contains("\r\n\r\n")) {
            const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
            if (received <= 0)
                return;
            head.append(buffer, received);
        }
    }

    QByteArray m_answer;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    const auto index = std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())));
    return samples[index];
}

QByteArray aes128CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(out.data());
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                       reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(iv.constData()));
    EVP_EncryptUpdate(context, bytes, &written, reinterpret_cast<const unsigned char *>(plain.constData()),
                      int(plain.size()));
    EVP_EncryptFinal_ex(context, bytes + written, &tail);
    EVP_CIPHER_CTX_free(context);
    out.resize(written + tail);
    return out;
}

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Bytes one cipher turns per second of this thread's processor time, in pieces of the proxy's
// size, over at least a second of it: what a core does when it gets to run, however busy the
// machine is (a clock would count the time other work held the core).
double cipherBytesPerCpuSecond(const EVP_CIPHER *cipher, bool decrypt)
{
    constexpr int PieceBytes = 65536;
    const QByteArray key(EVP_CIPHER_key_length(cipher), '\x2b');
    const QByteArray iv(16, '\x01');
    QByteArray input(PieceBytes, 'p');
    QByteArray output(PieceBytes + 32, Qt::Uninitialized);
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (!context || EVP_CipherInit_ex(context, cipher, nullptr, keyBytes, ivBytes, decrypt ? 0 : 1) != 1) {
        EVP_CIPHER_CTX_free(context);
        return 0;
    }
    EVP_CIPHER_CTX_set_padding(context, 0);
    qint64 bytes = 0;
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    double spent = 0;
    while (spent < 1.0) {
        for (int piece = 0; piece < 64; ++piece) {
            int written = 0;
            EVP_CipherUpdate(context, reinterpret_cast<unsigned char *>(output.data()), &written,
                             reinterpret_cast<const unsigned char *>(input.constData()), PieceBytes);
            bytes += PieceBytes;
        }
        spent = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }
    EVP_CIPHER_CTX_free(context);
    return double(bytes) / spent;
}

// The processor-time clock of the thread an object lives on.
clockid_t threadClockOf(QObject *object)
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    QMetaObject::invokeMethod(
        object, [&clock] { pthread_getcpuclockid(pthread_self(), &clock); }, Qt::BlockingQueuedConnection);
    return clock;
}

TokenInfo segmentToken(const ProxyTestSession &session, const QString &url, const QString &keyUrl,
                       const QByteArray &sourceIv, quint64 sequence)
{
    TokenInfo segment;
    segment.url = url;
    segment.lectureId = session.info().lectureId;
    segment.sessionId = session.sessionId();
    segment.generation = session.info().generation;
    segment.playbackKey = session.info().playbackKey;
    segment.playbackIv = session.info().playbackIv;
    segment.cacheIv = CryptoManager::itemIv(session.info().masterIv, url);
    segment.authorization = session.info().authorization;
    segment.acceptLanguage = session.info().acceptLanguage;
    segment.keyUrl = keyUrl;
    segment.keyCacheIv = CryptoManager::itemIv(session.info().masterIv, keyUrl);
    segment.sourceIv = sourceIv;
    segment.sequence = sequence;
    segment.startMs = qint64(sequence) * 2000;
    segment.durationMs = 2000;
    segment.renditionId = QStringLiteral("bench");
    return segment;
}

QString playlistToken(HlsProxyServer *server, const ProxyTestSession &session, const QString &url)
{
    TokenInfo playlist;
    playlist.url = url;
    playlist.lectureId = session.info().lectureId;
    playlist.sessionId = session.sessionId();
    playlist.generation = session.info().generation;
    playlist.authorization = session.info().authorization;
    playlist.acceptLanguage = session.info().acceptLanguage;
    return server->registerToken(playlist);
}

class Bench
{
public:
    Bench()
        : m_server(ProxySignalLog::trustingServer())
    {
    }

    bool start()
    {
        if (!m_server || m_server->port() == 0 || !ProxyTestSession::prepareVault() || !m_origin.listen() ||
            !m_plainOrigin.listen() || !m_nearbyOrigin.listen() || !m_nearbyPlainOrigin.listen())
            return false;
        const QString media = MediaFixtures::path(QString());
        m_origin.serveDirectory(QStringLiteral("/media/"), media);
        m_plainOrigin.serveDirectory(QStringLiteral("/media/"), media);
        FixtureServer::Response nearby;
        nearby.delayMs = NearbyOriginDelayMs;
        m_nearbyOrigin.serveDirectory(QStringLiteral("/media/"), media, nearby);
        m_nearbyPlainOrigin.serveDirectory(QStringLiteral("/media/"), media, nearby);
        const QByteArray playlist = MediaFixtures::readFile(QStringLiteral("aes/index.m3u8"));
        m_origin.setPrefixHandler(QStringLiteral("/pl/"), [playlist](const FixtureServer::Request &) {
            return FixtureServer::Response(200, playlist, "application/vnd.apple.mpegurl");
        });
        const QByteArray segment = MediaFixtures::readFile(QStringLiteral("aes/segment000.ts"));
        m_origin.setPrefixHandler(QStringLiteral("/sg/"), [segment](const FixtureServer::Request &) {
            return FixtureServer::Response(200, segment, "video/mp2t");
        });
        return true;
    }

    void cacheHitThroughput()
    {
        ProxyTestSession session(m_server, url("/media/aes/index.m3u8"), newLecture());
        const QByteArray key = MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("keyHex"));
        const QByteArray iv = MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("ivHex"));
        const QString keyUrl = url("/media/aes/key.bin");
        m_server->storeSourceKey(session.sessionId(), keyUrl, key);
        // PKCS#7 pads 1,999,999 bytes to exactly 2,000,000.
        const QByteArray body = aes128CbcEncrypt(QByteArray(ThroughputSegmentBytes - 1, 's'), key, iv);
        const QString segmentUrl = url("/throughput/segment.ts");
        if (body.size() != ThroughputSegmentBytes) {
            std::printf("cache-hit throughput: the segment is %lld bytes\n",
                        static_cast<long long>(body.size()));
            return;
        }
        if (!session.cacheAsTheProxyWould(segmentUrl, body)) {
            std::printf(
                "cache-hit throughput: the cache refused the segment (free space below its floor?)\n");
            return;
        }
        const QByteArray target =
            session
                .target(QStringLiteral("/chunk.ts"),
                        m_server->registerToken(segmentToken(session, segmentUrl, keyUrl, iv, 0)))
                .toUtf8();
        // Each request's rate; the first is the warm-up, which the median leaves out.
        std::vector<double> rates;
        double firstMBps = 0;
        qint64 bytes = 0;
        double ms = 0;
        bool ok = true;
        const clockid_t proxyClock = threadClockOf(m_server);
        quorin::bench::MachineLoad load;
        double proxyCpuSeconds = 0;
        offThread([&] {
            const Fetch warmUp = httpGet(m_server->port(), target, false);
            ok = warmUp.ok;
            firstMBps = warmUp.totalMs > 0 ? double(warmUp.bytes) / (warmUp.totalMs / 1000.0) / 1e6 : 0;
            const double proxyStart = cpuSeconds(proxyClock);
            for (int round = 0; round < ThroughputRounds && ok; ++round) {
                const Fetch fetch = httpGet(m_server->port(), target, false);
                ok = fetch.ok;
                bytes += fetch.bytes;
                ms += fetch.totalMs;
                if (fetch.totalMs > 0)
                    rates.push_back(double(fetch.bytes) / (fetch.totalMs / 1000.0) / 1e6);
            }
            proxyCpuSeconds = cpuSeconds(proxyClock) - proxyStart;
        });
        const QString proxyLoad = load.text();
        if (!ok || rates.empty()) {
            std::printf("cache-hit throughput: a request failed\n");
            return;
        }
        const double proxyMBps = double(bytes) / (ms / 1000.0) / 1e6;
        const double proxyCpuMBps = proxyCpuSeconds > 0 ? double(bytes) / proxyCpuSeconds / 1e6 : 0;
        load.restart();
        const Ceiling ceiling = clientCeiling();
        const QString ceilingLoad = load.text();
        const double ceilingMBps = ceiling.megabytesPerSecond;
        const double atRest = cipherBytesPerCpuSecond(EVP_aes_256_ctr(), true);
        const double decrypt = cipherBytesPerCpuSecond(EVP_aes_128_cbc(), true);
        const double encrypt = cipherBytesPerCpuSecond(EVP_aes_128_cbc(), false);
        const double limit = encrypt > 0 && decrypt > 0 && atRest > 0
                                 ? 1.0 / (1.0 / atRest + 1.0 / decrypt + 1.0 / encrypt)
                                 : 0;
        const double share = limit > 0 ? proxyMBps * 1e6 / limit : 0.0;
        std::printf("cache-hit throughput (2,000,000-byte keyed segment, %d requests after one warm-up)\n",
                    ThroughputRounds);
        std::printf("  proxy                                      %9.1f MB/s   (%s)\n", proxyMBps,
                    qPrintable(proxyLoad));
        std::printf("    first request (the warm-up)              %9.1f MB/s\n", firstMBps);
        std::printf("    slowest request                          %9.1f MB/s\n",
                    *std::min_element(rates.begin(), rates.end()));
        std::printf("    per second of its thread's processor time %8.1f MB/s\n", proxyCpuMBps);
        std::printf("  ciphers by processor time, one core, 64 KiB pieces:\n");
        std::printf("    aes-256-ctr decrypt (copy at rest) R     %9.1f MB/s\n", atRest / 1e6);
        std::printf("    aes-128-cbc decrypt (source) D           %9.1f MB/s\n", decrypt / 1e6);
        std::printf("    aes-128-cbc encrypt (player) E           %9.1f MB/s\n", encrypt / 1e6);
        std::printf("  single-core limit L = 1/(1/R+1/D+1/E)     %9.1f MB/s\n", limit / 1e6);
        std::printf("  proxy / L                                  %9.2f   (target: at least 0.50: %s)\n",
                    share, share >= 0.5 ? "met" : "missed");
        std::printf("  proxy by its processor time / L           %9.2f\n",
                    limit > 0 ? proxyCpuMBps * 1e6 / limit : 0.0);
        std::printf("  client ceiling C (memory)                  %9.1f MB/s   (%s)%s\n", ceilingMBps,
                    qPrintable(ceilingLoad), qPrintable(droppedNote(ceiling.dropped)));
        std::printf("  proxy / C                                  %9.2f\n",
                    ceilingMBps > 0 ? proxyMBps / ceilingMBps : 0.0);
    }

    struct Ceiling
    {
        double megabytesPerSecond = 0;
        int dropped = 0;
    };

    // The same answer as the proxy's, with the same length, served from memory and read by the
    // same client.
    static Ceiling clientCeiling()
    {
        const QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: video/MP2T\r\n"
                                "Content-Length: " +
                                QByteArray::number(ThroughputSegmentBytes) + "\r\n\r\n";
        MemoryResponder responder(head + QByteArray(ThroughputSegmentBytes, 'c'));
        if (responder.port() == 0)
            return {0, ThroughputRounds};
        qint64 bytes = 0;
        double ms = 0;
        Ceiling ceiling;
        (void)httpGet(responder.port(), "/ceiling", false); // warm-up
        for (int round = 0; round < ThroughputRounds; ++round) {
            const Fetch fetch = httpGet(responder.port(), "/ceiling", false);
            if (!fetch.ok) {
                ++ceiling.dropped;
                continue;
            }
            bytes += fetch.bytes;
            ms += fetch.totalMs;
        }
        ceiling.megabytesPerSecond = ms > 0 ? double(bytes) / (ms / 1000.0) / 1e6 : 0;
        return ceiling;
    }

    void timeToFirstByte()
    {
        ProxyTestSession session(m_server, url("/media/aes/index.m3u8"), newLecture());
        const QByteArray key = MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("keyHex"));
        const QByteArray iv = MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("ivHex"));
        const QString keyUrl = url("/media/aes/key.bin");
        m_server->storeSourceKey(session.sessionId(), keyUrl, key);
        const QString cachedSegmentUrl = url("/media/aes/segment000.ts");
        (void)session.cacheAsTheProxyWould(cachedSegmentUrl,
                                           MediaFixtures::readFile(QStringLiteral("aes/segment000.ts")));

        QList<QByteArray> playlistCached, playlistUpstream, segmentCached, segmentUpstream;
        QList<QByteArray> directPlaylists, directSegments;
        const QByteArray cachedPlaylistTarget =
            session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken()).toUtf8();
        const QByteArray cachedSegmentTarget =
            session
                .target(QStringLiteral("/chunk.ts"),
                        m_server->registerToken(segmentToken(session, cachedSegmentUrl, keyUrl, iv, 0)))
                .toUtf8();
        for (int round = 0; round < TtfbRounds; ++round) {
            const QString playlistPath = QStringLiteral("/pl/%1/index.m3u8").arg(round);
            playlistUpstream.append(session
                                        .target(QStringLiteral("/playlist.m3u8"),
                                                playlistToken(m_server, session, url(playlistPath)))
                                        .toUtf8());
            directPlaylists.append(playlistPath.toUtf8());
            const QString segmentPath = QStringLiteral("/sg/%1.ts").arg(round);
            segmentUpstream.append(session
                                       .target(QStringLiteral("/chunk.ts"),
                                               m_server->registerToken(segmentToken(
                                                   session, url(segmentPath), keyUrl, iv, quint64(round))))
                                       .toUtf8());
            directSegments.append(segmentPath.toUtf8());
        }
        std::printf(
            "time to first byte (%d requests each; median / p99 / worst ms; proxy: plain HTTP from the "
            "player, HTTPS to the origin; direct: HTTPS)\n",
            TtfbRounds);
        const quint16 proxy = m_server->port();
        const quint16 origin = m_origin.port();
        offThread([&] { (void)httpGet(proxy, cachedPlaylistTarget, false); }); // fills the cache
        report(
            "playlist from the cache", [&](int) { return httpGet(proxy, cachedPlaylistTarget, false); },
            [&](int) { return httpGet(origin, "/media/aes/index.m3u8", true); });
        report(
            "playlist from upstream",
            [&](int round) { return httpGet(proxy, playlistUpstream.at(round), false); },
            [&](int round) { return httpGet(origin, directPlaylists.at(round), true); });
        report(
            "segment from the cache", [&](int) { return httpGet(proxy, cachedSegmentTarget, false); },
            [&](int) { return httpGet(origin, "/media/aes/segment000.ts", true); });
        report(
            "segment from upstream",
            [&](int round) { return httpGet(proxy, segmentUpstream.at(round), false); },
            [&](int round) { return httpGet(origin, directSegments.at(round), true); });
    }

    void timeToFirstFrame()
    {
        std::printf("time to first decoded frame (%d runs each, GStreamer, median ms)\n", FrameRuns);
        const double tlsSetUpMs = tlsSetUpCostMs();
        std::printf(
            "  the proxy reaches the origin over HTTPS; the player, which cannot trust the test\n"
            "  authority, reaches it directly over plain HTTP. One HTTPS connection to this origin\n"
            "  costs %.2f ms more than a plain one (median of %d each); the proxy opens at least one.\n",
            tlsSetUpMs, TtfbRounds);
        const FrameFigures loopback = firstFrames(m_origin, m_plainOrigin);
        printFrames("origin on loopback", loopback, tlsSetUpMs);
        const FrameFigures nearby = firstFrames(m_nearbyOrigin, m_nearbyPlainOrigin);
        printFrames("origin 25 ms away", nearby, tlsSetUpMs);
    }

private:
    // First-frame times of one kind of run; a run that showed no frame within its minute is left
    // out and counted.
    struct FrameSeries
    {
        std::vector<double> ms;
        int dropped = 0;

        void add(double value)
        {
            if (value < 0)
                ++dropped;
            else
                ms.push_back(value);
        }
        [[nodiscard]] double median() const { return ms.empty() ? -1 : quorin::bench::median(ms); }
        // The first run that showed a frame, and the slowest.
        [[nodiscard]] QString firstAndWorst() const
        {
            if (ms.empty())
                return QString();
            return QStringLiteral("first %1, worst %2 ms")
                .arg(ms.front(), 0, 'f', 1)
                .arg(*std::max_element(ms.begin(), ms.end()), 0, 'f', 1);
        }
    };

    struct FrameFigures
    {
        FrameSeries cold;
        FrameSeries direct;
        FrameSeries warm;
        QString load;
    };

    // What TLS adds to a fresh connection to the origin: the median time to the first byte of the
    // same playlist over HTTPS less the median over plain HTTP, one new connection a request.
    [[nodiscard]] double tlsSetUpCostMs() const
    {
        std::vector<double> secure, plain;
        const quint16 securePort = m_origin.port();
        const quint16 plainPort = m_plainOrigin.port();
        offThread([&] {
            for (int round = 0; round < TtfbRounds; ++round) {
                const Fetch one = httpGet(securePort, "/media/aes/index.m3u8", true);
                const Fetch two = httpGet(plainPort, "/media/aes/index.m3u8", false);
                if (one.ok)
                    secure.push_back(one.ttfbMs);
                if (two.ok)
                    plain.push_back(two.ttfbMs);
            }
        });
        if (secure.empty() || plain.empty())
            return 0;
        return quorin::bench::median(secure) - quorin::bench::median(plain);
    }

    // The proxy with an empty cache and with a warm one (TLS upstream), and the player straight at
    // the plain-HTTP origin.
    FrameFigures firstFrames(const FixtureServer &origin, const FixtureServer &plainOrigin)
    {
        FrameFigures figures;
        const quorin::bench::MachineLoad load;
        const QString playlist = origin.url(QStringLiteral("/media/aes/index.m3u8")).toString();
        QString warmLecture;
        for (int run = 0; run < FrameRuns; ++run) {
            const QString lecture = newLecture();
            ProxyTestSession session(m_server, playlist, lecture);
            figures.cold.add(firstFrameMs(session.loopbackUrl(), m_server, session.sessionId()));
            session.unregister();
            warmLecture = lecture;
        }
        for (int run = 0; run < FrameRuns; ++run)
            figures.direct.add(firstFrameMs(plainOrigin.url(QStringLiteral("/media/aes/index.m3u8"))));
        for (int run = 0; run < FrameRuns; ++run) {
            // The same lecture again: every playlist, key and segment is in the cache.
            ProxyTestSession session(m_server, playlist, warmLecture);
            figures.warm.add(firstFrameMs(session.loopbackUrl(), m_server, session.sessionId()));
        }
        figures.load = load.text();
        return figures;
    }

    static void printFrames(const char *origin, const FrameFigures &figures, double tlsSetUpMs)
    {
        const double cold = figures.cold.median();
        const double direct = figures.direct.median();
        std::printf("  %s (%s)\n", origin, qPrintable(figures.load));
        std::printf("    proxy, empty cache (HTTPS to the origin)  %8.1f ms   (%s)%s\n", cold,
                    qPrintable(figures.cold.firstAndWorst()), qPrintable(droppedNote(figures.cold.dropped)));
        std::printf("    direct from the origin (plain HTTP)       %8.1f ms   (%s)%s\n", direct,
                    qPrintable(figures.direct.firstAndWorst()),
                    qPrintable(droppedNote(figures.direct.dropped)));
        std::printf("    proxy / direct                            %8.2f   (target: at most 1.2)\n",
                    direct > 0 ? cold / direct : 0.0);
        std::printf("    proxy / (direct + one HTTPS set-up)       %8.2f\n",
                    direct > 0 ? cold / (direct + tlsSetUpMs) : 0.0);
        std::printf("    proxy, warm cache                         %8.1f ms   (%s)%s\n",
                    figures.warm.median(), qPrintable(figures.warm.firstAndWorst()),
                    qPrintable(droppedNote(figures.warm.dropped)));
    }

    // Said after an anchor's figure when some of its rounds failed and were left out of it.
    static QString droppedNote(int dropped)
    {
        return dropped > 0 ? QStringLiteral("   (%1 rounds failed and left out)").arg(dropped) : QString();
    }

    [[nodiscard]] QString url(const char *path) const
    {
        return m_origin.url(QString::fromLatin1(path)).toString();
    }
    [[nodiscard]] QString url(const QString &path) const { return m_origin.url(path).toString(); }
    [[nodiscard]] static QString newLecture() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

    static void report(const char *name, const std::function<Fetch(int)> &viaProxy,
                       const std::function<Fetch(int)> &directly)
    {
        std::vector<double> proxied, straight;
        int proxyFailed = 0;
        int directFailed = 0;
        const quorin::bench::MachineLoad load;
        offThread([&] {
            for (int round = 0; round < TtfbRounds; ++round) {
                const Fetch one = viaProxy(round);
                const Fetch two = directly(round);
                if (one.ok)
                    proxied.push_back(one.ttfbMs);
                else
                    ++proxyFailed;
                if (two.ok)
                    straight.push_back(two.ttfbMs);
                else
                    ++directFailed;
            }
        });
        if (proxied.empty() || straight.empty()) {
            std::printf("  %-24s every request of one side failed\n", name);
            return;
        }
        // Median / p99 / worst, the first request first.
        std::printf("  %-24s proxy %7.2f / %7.2f / %7.2f ms (first %.2f)   direct %7.2f / %7.2f / %7.2f ms "
                    "(first %.2f)   (%s)",
                    name, quorin::bench::median(proxied), percentile(proxied, 0.99),
                    *std::max_element(proxied.begin(), proxied.end()), proxied.front(),
                    quorin::bench::median(straight), percentile(straight, 0.99),
                    *std::max_element(straight.begin(), straight.end()), straight.front(),
                    qPrintable(load.text()));
        if (proxyFailed > 0)
            std::printf("   proxy: %d failed", proxyFailed);
        std::printf("%s\n", qPrintable(droppedNote(directFailed)));
    }

    // Milliseconds from setSource() and play() to the first valid frame; -1 when none came within a
    // minute. With a proxy session, the player's playing state reaches the proxy as playback
    // control reports it, which is what lets the proxy prefetch.
    static double firstFrameMs(const QUrl &source, HlsProxyServer *proxy = nullptr,
                               const QString &sessionId = QString())
    {
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        QElapsedTimer timer;
        double firstMs = -1;
        QEventLoop loop;
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame &frame) {
            if (frame.isValid() && firstMs < 0) {
                firstMs = double(timer.nsecsElapsed()) / 1e6;
                loop.quit();
            }
        });
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        if (proxy) {
            QObject::connect(&player, &QMediaPlayer::playbackStateChanged, proxy,
                             [proxy, sessionId](QMediaPlayer::PlaybackState state) {
                                 proxy->updatePlaybackState(sessionId, state == QMediaPlayer::PlayingState,
                                                            1.0);
                             });
        }
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // The GStreamer backend starts fetching and decoding at setSource, so the clock starts there,
        // with play() right after it.
        timer.start();
        player.setSource(source);
        player.play();
        if (firstMs < 0)
            loop.exec();
        player.stop();
        player.setSource(QUrl());
        return firstMs;
    }

    HlsProxyServer *m_server;
    FixtureServer m_origin;
    FixtureServer m_plainOrigin{FixtureServer::Transport::PlainHttp};
    FixtureServer m_nearbyOrigin;
    FixtureServer m_nearbyPlainOrigin{FixtureServer::Transport::PlainHttp};
};

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("hls_proxy_bench", std::chrono::minutes(30));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // GStreamer's own debug output would print the loopback URLs, which carry session ids.
    qunsetenv("GST_DEBUG");
    QGuiApplication application(argc, argv);
    Bench bench;
    if (!bench.start()) {
        std::printf("hls_proxy_bench: the proxy, the vault or the origin did not start\n");
        return 1;
    }
    const QStringList parts = application.arguments().mid(1);
    const auto runs = [&parts](const char *part) {
        return parts.isEmpty() || parts.contains(QLatin1String(part));
    };
    if (runs("throughput"))
        bench.cacheHitThroughput();
    if (runs("ttfb"))
        bench.timeToFirstByte();
    if (runs("frames"))
        bench.timeToFirstFrame();
    return 0;
}
