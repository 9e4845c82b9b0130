// Measures the MP4 lecture stream as the player uses it.
//
// Offline: sequential 64 KiB reads on this (the GUI) thread over a warm 256 MiB vault file, set
// beside `openssl speed` for the same cipher at the stream's 512 KiB block size, measured in the
// same run. Targets: at least half of openssl's rate, and no read slower than 2 ms (a read on the
// GUI thread holds the interface for that long).
//
// Online: a 256 MiB file drained through the stream's loopback endpoint, from the stream's
// construction to the last byte, set beside a direct GET of the same file from the same origin.
// Target: at least 70% of the direct rate. Then the memory that a stalled reader leaves behind:
// the stream's own buffer and the process's resident growth, which bound what one stalled
// stream costs (10 MiB buffered, 5 MiB in the reply, at most 4 MiB in the socket). The read-wait
// figures are those the stream logs when it goes.
//
// The origin runs on a thread of its own, so that serving does not compete with the clients
// measured here for this thread.

#include "app/DiagnosticLogger.h"
#include "bench/BenchWatchdog.h"
#include "media/CryptoManager.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <memory>
#include <optional>

using quorin::test::FixtureServer;

namespace {

constexpr qint64 kFileBytes = qint64(256) * 1024 * 1024;
constexpr qint64 kReadBytes = 64 * 1024;
constexpr int kOpensslSeconds = 3;
const QString kPath = QStringLiteral("/lecture.mp4");

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString megabytes(double bytesPerSecond)
{
    return QString::number(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" MB/s");
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(61);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qint64(sizeof(quint32)));
    return bytes;
}

// Bytes per second of `openssl speed` for AES-256-CTR at one block size, or nothing when it
// cannot run.
std::optional<double> opensslBytesPerSecond(qint64 blockBytes)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-ctr"),
                   QStringLiteral("-elapsed"), QStringLiteral("-mr"), QStringLiteral("-seconds"),
                   QString::number(kOpensslSeconds), QStringLiteral("-bytes"), QString::number(blockBytes)});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return std::nullopt;
    // "+F:<index>:<cipher>:<bytes per second>".
    static const QRegularExpression line(QStringLiteral("^\\+F:\\d+:[^:]+:([0-9.]+)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(openssl.readAllStandardOutput()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression line(QStringLiteral("^VmRSS:\\s+(\\d+) kB"),
                                         QRegularExpression::MultilineOption);
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong() * 1024;
}

// Writes the plaintext into the vault format at path, block by block, then reads the file once so
// that the measured reads find it in the page cache.
bool writeVaultFile(const QString &path, const QByteArray &plain, const QByteArray &iv)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    constexpr qint64 block = 4 * 1024 * 1024;
    for (qint64 offset = 0; offset < plain.size(); offset += block) {
        const QByteArray encrypted =
            CryptoManager::instance()->processChunk(plain.mid(offset, block), offset, iv);
        if (file.write(encrypted) != encrypted.size())
            return false;
    }
    file.close();
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.read(block).isEmpty()) {
    }
    return true;
}

int offline(const QByteArray &plain, const QString &folder)
{
    const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const QString path = folder + QStringLiteral("/lecture.enc");
    if (!writeVaultFile(path, plain, iv)) {
        out() << "offline: the vault file could not be written" << Qt::endl;
        return 1;
    }
    SecureMediaStream stream(path, iv);
    QByteArray chunk(kReadBytes, Qt::Uninitialized);
    qint64 total = 0;
    qint64 slowestNs = 0;
    bool intact = true;
    QElapsedTimer all;
    all.start();
    for (;;) {
        QElapsedTimer one;
        one.start();
        const qint64 count = stream.read(chunk.data(), chunk.size());
        slowestNs = qMax(slowestNs, one.nsecsElapsed());
        if (count <= 0)
            break;
        // Spot checks only: comparing every byte would be measured with the reads.
        if ((total & 0xFFFFFF) == 0 &&
            memcmp(chunk.constData(), plain.constData() + total, size_t(count)) != 0)
            intact = false;
        total += count;
    }
    const double seconds = double(all.nsecsElapsed()) / 1e9;
    const double rate = total / seconds;
    const double slowestMs = double(slowestNs) / 1e6;
    const std::optional<double> openssl = opensslBytesPerSecond(SecureMediaStream::OfflineBlockBytes);
    out() << "offline, 64 KiB reads over " << total / (1024 * 1024) << " MiB: " << megabytes(rate)
          << ", slowest read " << QString::number(slowestMs, 'f', 2) << " ms";
    if (openssl) {
        out() << "; openssl speed at 512 KiB " << megabytes(*openssl) << ", ratio "
              << QString::number(rate / *openssl, 'f', 2) << "x";
    }
    out() << Qt::endl;
    if (openssl)
        out() << "  target at least 0.5x openssl: " << (rate >= 0.5 * *openssl ? "met" : "missed")
              << Qt::endl;
    out() << "  target slowest read at most 2 ms: " << (slowestMs <= 2.0 ? "met" : "missed") << Qt::endl;
    if (total != plain.size() || !intact) {
        out() << "offline: the reads did not give the file back (" << total << " bytes)" << Qt::endl;
        return 1;
    }
    return 0;
}

// The origin on a thread of its own; everything about it is done there.
class Origin
{
public:
    explicit Origin(const QByteArray &file)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, file] {
                m_server = std::make_unique<FixtureServer>();
                if (!m_server->listen())
                    return;
                FixtureServer::Response answer(200, file, "video/mp4");
                // The socket holds a bounded part of the body, as a real server's would.
                answer.writeWindowBytes = 1024 * 1024;
                m_server->setResponse(kPath, answer);
                m_url = m_server->url(kPath);
            },
            Qt::BlockingQueuedConnection);
    }
    ~Origin()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] QUrl url() const { return m_url; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<FixtureServer> m_server;
    QUrl m_url;
};

// Seconds until a GET of the URL has delivered every byte, and the byte count; -1 on a failure.
double drain(const QUrl &url, qint64 &bytes)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(FixtureServer::clientConfiguration());
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bytes = 0;
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(),
                     [&bytes, &reply] { bytes += reply->skip(reply->bytesAvailable()); });
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 600000) ||
        reply->error() != QNetworkReply::NoError)
        return -1;
    bytes += reply->skip(reply->bytesAvailable());
    return double(timer.nsecsElapsed()) / 1e9;
}

void showReadWaits(const quorin::test::LogRecorder &recorder)
{
    const QList<quorin::test::LogRecorder::Record> summaries =
        recorder.withEvent(QStringLiteral("read_wait_summary"));
    if (summaries.isEmpty()) {
        out() << "  read waits: no summary was logged" << Qt::endl;
        return;
    }
    const quorin::test::LogRecorder::Record &summary = summaries.last();
    out() << "  read waits of the endpoint: " << summary.field(QStringLiteral("wait_count")) << " waits, "
          << summary.field(QStringLiteral("slow_wait_count")) << " of 250 ms or more, "
          << summary.field(QStringLiteral("total_wait_ms")) << " ms in all, longest "
          << summary.field(QStringLiteral("max_wait_ms")) << " ms" << Qt::endl;
}

int online(const QByteArray &plain)
{
    const Origin origin(plain);
    if (origin.url().isEmpty()) {
        out() << "online: the origin did not start" << Qt::endl;
        return 1;
    }
    qint64 directBytes = 0;
    const double directSeconds = drain(origin.url(), directBytes);

    quorin::test::LogRecorder recorder;
    qint64 streamBytes = 0;
    double streamSeconds = -1;
    {
        QElapsedTimer timer;
        timer.start();
        SecureMediaStream stream(origin.url(), MediaAuthSnapshot{});
        if (!QTest::qWaitFor([&stream] { return stream.size() > 0; }, 60000)) {
            out() << "online: the stream never learned its size" << Qt::endl;
            return 1;
        }
        const double waitedForSize = double(timer.nsecsElapsed()) / 1e9;
        const double seconds = drain(stream.loopbackUrl(), streamBytes);
        if (seconds >= 0)
            streamSeconds = waitedForSize + seconds;
    }
    if (directSeconds <= 0 || streamSeconds <= 0 || directBytes != plain.size() ||
        streamBytes != plain.size()) {
        out() << "online: a transfer failed (direct " << directBytes << " bytes, endpoint " << streamBytes
              << " bytes)" << Qt::endl;
        return 1;
    }
    const double directRate = directBytes / directSeconds;
    const double streamRate = streamBytes / streamSeconds;
    out() << "online, " << plain.size() / (1024 * 1024) << " MiB: through the endpoint "
          << megabytes(streamRate) << ", direct GET " << megabytes(directRate) << ", ratio "
          << QString::number(streamRate / directRate, 'f', 2) << "x" << Qt::endl;
    out() << "  target at least 0.7x the direct GET: " << (streamRate >= 0.7 * directRate ? "met" : "missed")
          << Qt::endl;
    showReadWaits(recorder);

    // A reader that asks and then reads nothing: the stream fills to its pause mark and stops.
    const qint64 before = residentBytes();
    SecureMediaStream stalled(origin.url(), MediaAuthSnapshot{});
    QTcpSocket reader;
    reader.setReadBufferSize(64 * 1024);
    if (!QTest::qWaitFor([&stalled] { return stalled.size() > 0; }, 60000)) {
        out() << "online: the stalled stream never learned its size" << Qt::endl;
        return 1;
    }
    reader.connectToHost(QHostAddress::LocalHost, quint16(stalled.loopbackUrl().port()));
    if (!reader.waitForConnected(10000))
        return 1;
    const QUrl target = stalled.loopbackUrl();
    reader.write("GET " + target.path().toLatin1() + '?' + target.query(QUrl::FullyEncoded).toLatin1() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Settled once bytes have come and the stream's buffer has not changed for two seconds.
    if (!QTest::qWaitFor([&stalled] { return stalled.readState().unread > 0; }, 60000)) {
        out() << "online: nothing reached the stalled stream" << Qt::endl;
        return 1;
    }
    qint64 unread = -1;
    QElapsedTimer still;
    still.start();
    (void)QTest::qWaitFor(
        [&] {
            const qint64 now = stalled.readState().unread;
            if (now != unread) {
                unread = now;
                still.restart();
            }
            return still.elapsed() >= 2000;
        },
        120000);
    const qint64 growth = residentBytes() - before;
    out() << "  stalled reader: " << QString::number(double(unread) / (1024 * 1024), 'f', 1)
          << " MiB held by the stream, resident growth "
          << QString::number(double(growth) / (1024 * 1024), 'f', 1)
          << " MiB (the origin's answer in this process included)" << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("secure_stream_bench", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    DiagnosticLogger::initialize();
    quorin::test::InMemoryKeychain keychain;
    keychain.installAsNative();
    CryptoManager::instance()->init();
    if (!CryptoManager::instance()->hasSecureVault()) {
        out() << "secure_stream_bench: the vault did not start" << Qt::endl;
        return 1;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(FixtureServer::certificateAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);

    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QByteArray plain = randomBytes(kFileBytes);
    const int offlineResult = offline(plain, folder.path());
    const int onlineResult = online(plain);
    DiagnosticLogger::shutdown();
    return offlineResult != 0 || onlineResult != 0 ? 1 : 0;
}
