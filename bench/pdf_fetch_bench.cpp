// The document download on loopback HTTPS, in MB/s: NetworkManager::fetchPdfData of the largest
// document it accepts (64 MiB) beside two anchors fetching the same URL with the same token: curl
// writing to /dev/null (the network and the server alone), and one TLS socket reading the body
// into one buffer sized by its length (the least a client that holds the document does). A bare
// Qt GET read once it has ended is context. The server is the test fixture on a thread of its
// own, so the client's thread does only the client's work; the body comes from memory and from a
// file of a served folder, and a last row puts the fixture on the client's own thread, as the
// functional tests have it. Rounds that fail are left out of a figure and counted beside it.
// Prints figures; never gates a build.
//
// Holding the document means touching 64 MiB of fresh memory once per fetch. Where a page fault
// is dear (some virtual machines take 30-60 us each), that alone caps every client that holds
// the document, the raw socket too; GLIBC_TUNABLES=glibc.malloc.hugetlb=1 lets the large buffers
// take transparent huge pages, which shows the rates without that cost.
//
// Usage: pdf_fetch_bench [rounds]   (5 by default)
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "net/NetworkManager.h"
#include "net/PdfTransfer.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/FixtureServerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;
using quorin::test::NetworkManagerHarness;

namespace {

constexpr qint64 DocumentBytes = NetworkManager::MaximumDocumentBytes;
const QString MemoryPath = QStringLiteral("/bench/memory.pdf");
const QString FilePath = QStringLiteral("/files/document.pdf");

QByteArray documentBytes()
{
    QByteArray body(DocumentBytes, 'x');
    body.replace(0, 8, "%PDF-1.4");
    return body;
}

struct Rates
{
    std::vector<double> megabytesPerSecond;
    int dropped = 0;

    void add(double seconds, qint64 bytes)
    {
        if (seconds > 0 && bytes == DocumentBytes)
            megabytesPerSecond.push_back(double(bytes) / seconds / 1e6);
        else
            ++dropped;
    }
    // 0 when either side has no round.
    [[nodiscard]] double ratioTo(const Rates &anchor) const
    {
        if (megabytesPerSecond.empty() || anchor.megabytesPerSecond.empty())
            return 0;
        return quorin::bench::median(megabytesPerSecond) / quorin::bench::median(anchor.megabytesPerSecond);
    }
    [[nodiscard]] QString figure() const
    {
        QString text = megabytesPerSecond.empty()
                           ? QStringLiteral("   no round")
                           : QString::asprintf("%8.1f MB/s", quorin::bench::median(megabytesPerSecond));
        if (dropped > 0)
            text += QStringLiteral("  (%1 rounds failed and left out)").arg(dropped);
        return text;
    }
};

} // namespace

class PdfFetchBench : public QObject
{
    Q_OBJECT

    NetworkManagerHarness m_harness;
    QByteArray m_access;
    QTemporaryDir m_folder;
    QByteArray m_document;
    int m_rounds = 5;

    // Seconds from fetchPdfData to the document in hand, and its size; -1 when it failed.
    static std::pair<double, qint64> clientFetch(NetworkManager &manager, const QString &url)
    {
        QElapsedTimer clock;
        clock.start();
        PdfTransfer *transfer = manager.fetchPdfData(url);
        qint64 size = -1;
        connect(transfer, &PdfTransfer::finished, transfer, [&size, transfer](const NetworkFailure &failure) {
            size = failure.failure.code.isEmpty() ? transfer->takeDocument().size() : -1;
        });
        QSignalSpy finished(transfer, &PdfTransfer::finished);
        if (!finished.wait(300000))
            return {-1, -1};
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        transfer->deleteLater();
        return {seconds, size};
    }

    // A bare GET of the same URL through a network access manager of its own, read once it has
    // ended: what Qt's HTTP stack takes by itself.
    [[nodiscard]] std::pair<double, qint64> bareFetch(const QString &url) const
    {
        QNetworkAccessManager access;
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer " + m_access);
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> reply(access.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(300000) || reply->error() != QNetworkReply::NoError)
            return {-1, -1};
        const qint64 size = reply->readAll().size();
        return {double(clock.nsecsElapsed()) / 1e9, size};
    }

    // The least a client can do that also holds the document: one TLS socket, the request written
    // by hand, the body read into one buffer sized by its length. Same thread, same event loop.
    [[nodiscard]] std::pair<double, qint64> rawFetch(const QString &url) const
    {
        const QUrl target(url);
        QElapsedTimer clock;
        clock.start();
        QSslSocket socket;
        socket.setSslConfiguration(FixtureServer::clientConfiguration());
        socket.connectToHostEncrypted(target.host(), quint16(target.port()));
        socket.write("GET " + target.path().toUtf8() + " HTTP/1.1\r\nHost: " + target.host().toUtf8() +
                     "\r\nAuthorization: Bearer " + m_access + "\r\nConnection: close\r\n\r\n");
        QByteArray head;
        QByteArray body;
        qint64 length = -1;
        QEventLoop loop;
        const auto consume = [&] {
            while (length < 0 && socket.canReadLine()) {
                const QByteArray line = socket.readLine();
                if (line == "\r\n") {
                    const qsizetype at = head.toLower().indexOf("content-length:");
                    length = at < 0
                                 ? 0
                                 : head.mid(at + 15, head.indexOf('\n', at) - at - 15).trimmed().toLongLong();
                    body.reserve(length);
                } else {
                    head += line;
                }
            }
            if (length < 0)
                return;
            const qint64 available = socket.bytesAvailable();
            const qsizetype end = body.size();
            body.resize(end + available);
            body.resize(end + qMax<qint64>(0, socket.read(body.data() + end, available)));
            if (body.size() >= length)
                loop.quit();
        };
        connect(&socket, &QSslSocket::readyRead, &loop, consume);
        connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!head.startsWith("HTTP/1.1 200") || body.size() != length)
            return {-1, -1};
        return {double(clock.nsecsElapsed()) / 1e9, body.size()};
    }

    // curl's own timing of the same GET, with the same token, from start to the last byte.
    [[nodiscard]] std::pair<double, qint64> curlFetch(const QString &url) const
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("--silent"), QStringLiteral("--output"), QStringLiteral("/dev/null"),
                    QStringLiteral("--cacert"), FixtureServer::certificateAuthorityFile(),
                    QStringLiteral("--header"),
                    QStringLiteral("Authorization: Bearer ") + QString::fromUtf8(m_access),
                    QStringLiteral("--header"), QStringLiteral("Accept: application/pdf"),
                    QStringLiteral("--write-out"),
                    QStringLiteral("%{time_total} %{size_download} %{http_code}"), url});
        // The event loop runs meanwhile: the fixture may be on this thread.
        QSignalSpy finished(&curl, &QProcess::finished);
        if (!finished.wait(300000) || curl.exitCode() != 0)
            return {-1, -1};
        const QList<QByteArray> figures = curl.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3 || figures.at(2) != "200")
            return {-1, -1};
        return {figures.at(0).toDouble(), figures.at(1).toLongLong()};
    }

    void compare(const char *name, const QString &url)
    {
        const auto manager = m_harness.makeSignedInManager(m_access, QStringLiteral("refresh-1"));
        Rates client;
        Rates bare;
        Rates raw;
        Rates curl;
        (void)clientFetch(*manager, url); // warm-up: connection and TLS session
        for (int round = 0; round < m_rounds; ++round) {
            const auto [clientSeconds, clientBytes] = clientFetch(*manager, url);
            client.add(clientSeconds, clientBytes);
            const auto [bareSeconds, bareBytes] = bareFetch(url);
            bare.add(bareSeconds, bareBytes);
            const auto [rawSeconds, rawBytes] = rawFetch(url);
            raw.add(rawSeconds, rawBytes);
            const auto [curlSeconds, curlBytes] = curlFetch(url);
            curl.add(curlSeconds, curlBytes);
        }
        std::printf("%s\n", name);
        std::printf("  fetchPdfData                              %s\n", qPrintable(client.figure()));
        std::printf("  curl to /dev/null (anchor)                %s\n", qPrintable(curl.figure()));
        std::printf("  TLS socket into one buffer (anchor)       %s\n", qPrintable(raw.figure()));
        std::printf("  bare Qt GET, read at its end (context)    %s\n", qPrintable(bare.figure()));
        std::printf("  fetchPdfData / curl                       %8.2f\n", client.ratioTo(curl));
        std::printf("  fetchPdfData / TLS socket                 %8.2f\n", client.ratioTo(raw));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness.initTestCase();
        const int rounds = QCoreApplication::arguments().value(1).toInt();
        m_rounds = rounds > 0 ? rounds : 5;
        QVERIFY(m_folder.isValid());
        m_document = documentBytes();
        QFile file(m_folder.filePath(QStringLiteral("document.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(m_document) == m_document.size());
        file.close();
        std::printf("%lld-byte document over loopback HTTPS, median of %d rounds after one warm-up\n",
                    static_cast<long long>(DocumentBytes), m_rounds);
    }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void fixtureOnItsOwnThread()
    {
        m_access = m_harness.tokenExpiringIn(3600);
        const QByteArray document = m_document;
        const QString folder = m_folder.path();
        const FixtureServerThread fixture([&document, &folder](FixtureServer &server) {
            server.setKeepLog(false);
            server.setResponse(MemoryPath, FixtureServer::Response(200, document, "application/pdf"));
            server.serveDirectory(QStringLiteral("/files/"), folder);
        });
        QVERIFY(fixture.isListening());
        compare("body from memory", fixture.url(MemoryPath));
        compare("body from a served file", fixture.url(FilePath));
    }

    void fixtureOnTheClientsThread()
    {
        m_access = m_harness.tokenExpiringIn(3600);
        m_harness.server().setResponse(MemoryPath,
                                       FixtureServer::Response(200, m_document, "application/pdf"));
        compare("fixture on the client's thread", m_harness.server().url(MemoryPath).toString());
    }
};

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("pdf_fetch_bench", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    PdfFetchBench bench;
    // Only the program's name reaches Qt Test: the rounds are this bench's own argument.
    char *programOnly[] = {argv[0]};
    return QTest::qExec(&bench, 1, programOnly);
}

#include "pdf_fetch_bench.moc"
