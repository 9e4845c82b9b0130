// What verifying an installer costs the window. The controller verifies a file on disk (the
// remembered installer when an offer is applied, and the installer before it is installed) on a
// worker, so the GUI thread's event loop must keep turning meanwhile. Prints the longest stall of
// the event loop while the controller verifies a 256 MiB installer, beside the longest stall of the
// same loop left idle for as long, in the same run (goal: under one 16 ms frame); the verifier's
// own time for that file, which is what the window would freeze for were it run on the GUI
// thread; its throughput beside `openssl speed -evp sha256` at 64 KiB blocks (target: at least
// 70 % of it); and loopback download throughput from the fixture server, written to a file as the
// download does, with and without hashing the bytes.
#include "app/PreferencesStore.h"
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "net/MediaFetch.h"
#include "testsupport/Ed25519Signer.h"
#include "testsupport/FixtureServer.h"
#include "update/InstallerVerifier.h"
#include "update/Sha256Hasher.h"
#include "update/UpdateController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using quorin::test::Ed25519Signer;
using quorin::test::FixtureServer;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int Rounds = 7;
const QString kLatest = QStringLiteral("/v2/releases/latest");

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(37);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qint64(sizeof(quint32)));
    return bytes;
}

struct Installer
{
    QString path;
    UpdateCandidate candidate;
};

std::optional<Installer> writeInstaller(const QString &folder, const QByteArray &bytes,
                                        const Ed25519Signer &signer)
{
    Installer installer;
    installer.path = folder + QStringLiteral("/installer-%1.deb").arg(bytes.size());
    QFile file(installer.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return std::nullopt;
    UpdateCandidate &candidate = installer.candidate;
    candidate.updateAvailable = true;
    candidate.actionType = QStringLiteral("download");
    candidate.version = QStringLiteral("1.0.9");
    candidate.buildNumber = 23;
    candidate.filename = QStringLiteral("installer.deb");
    candidate.size = bytes.size();
    candidate.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    candidate.signatureType = QStringLiteral("ed25519-sha256");
    candidate.signingKeyID = signer.keyId();
    candidate.signature = signer.sign(candidate.sha256);
    return installer;
}

// The release answer that offers the installer, as the service sends it.
QByteArray offerOf(const Installer &installer, const QUrl &url)
{
    const UpdateCandidate &candidate = installer.candidate;
    const QJsonObject action{
        {QStringLiteral("type"), QStringLiteral("download")},
        {QStringLiteral("url"), url.toString()},
        {QStringLiteral("filename"), candidate.filename},
        {QStringLiteral("size"), candidate.size},
        {QStringLiteral("sha256"), QString::fromLatin1(candidate.sha256.toHex())},
        {QStringLiteral("signatureType"), candidate.signatureType},
        {QStringLiteral("signingKeyID"), candidate.signingKeyID},
        {QStringLiteral("detachedSignature"), QString::fromLatin1(candidate.signature.toBase64())}};
    const QJsonObject offer{{QStringLiteral("updateAvailable"), true},
                            {QStringLiteral("id"), 7},
                            {QStringLiteral("version"), candidate.version},
                            {QStringLiteral("buildNumber"), candidate.buildNumber},
                            {QStringLiteral("updateRequired"), false},
                            {QStringLiteral("action"), action}};
    return QJsonDocument(offer).toJson(QJsonDocument::Compact);
}

// The longest gap, in milliseconds, between two turns of the event loop while it runs until done
// returns true or the limit passes: a precise 1 ms timer notes each turn.
double longestStallMs(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 lastNs = clock.nsecsElapsed();
    qint64 longestNs = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestNs = qMax(longestNs, now - lastNs);
        lastNs = now;
        if (done() || clock.elapsed() > limitMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    return double(longestNs) / 1e6;
}

// Bytes per second of `openssl speed -evp sha256` at 64 KiB blocks; -1 when it cannot run.
double opensslBytesPerSecond()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("sha256"),
                   QStringLiteral("-bytes"), QStringLiteral("65536"), QStringLiteral("-seconds"),
                   QStringLiteral("3"), QStringLiteral("-mr")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return -1;
    const QList<QByteArray> lines = openssl.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("+F:"))
            return line.split(':').last().trimmed().toDouble();
    }
    return -1;
}

// Milliseconds to fetch the body from the fixture server and write it to a file, hashing it or not.
double fetchMs(QNetworkAccessManager &network, const QUrl &url, const QString &path, bool hash)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    quorin::Sha256Hasher hasher;
    quorin::MediaFetch fetch(&network, QNetworkRequest(url));
    QObject::connect(&fetch, &quorin::MediaFetch::readyRead, &fetch, [&] {
        const QByteArray chunk = fetch.readAll();
        file.write(chunk);
        if (hash)
            hasher.addData(chunk);
    });
    QSignalSpy finished(&fetch, &quorin::MediaFetch::finished);
    QElapsedTimer timer;
    timer.start();
    fetch.start();
    if (!finished.wait(120000) || fetch.ending() != quorin::MediaFetch::Ending::Completed)
        return -1;
    (void)hasher.result();
    return double(timer.nsecsElapsed()) / 1e6;
}

double megabytesPerSecond(qint64 bytes, double ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (ms / 1e3) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("update_verify_bench", std::chrono::minutes(30));
    // The controller opens the settings store; this run keeps its own, never the user's.
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, folder.filePath(QString::fromLatin1(variable)).toLocal8Bit());
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    QCoreApplication::setApplicationName(QStringLiteral("update-verify-bench"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));

    const Ed25519Signer signer = Ed25519Signer::generate();
    const QString keyringPath = folder.filePath(QStringLiteral("keyring.json"));
    QFile keyring(keyringPath);
    if (!keyring.open(QIODevice::WriteOnly) || keyring.write(Ed25519Signer::keyring({signer})) < 0)
        return 1;
    keyring.close();
    FixtureServer server;
    if (!server.listen())
        return 1;
    QSslConfiguration::setDefaultConfiguration(FixtureServer::clientConfiguration());
    quorin::PreferencesStore::open()->setValue(QStringLiteral("installationUuid"),
                                               QStringLiteral("3f2b8c1e-5d4a-4e6f-9b7c-0a1d2e3f4a5b"));

    const std::optional<Installer> large = writeInstaller(folder.path(), randomBytes(256 * MiB), signer);
    if (!large)
        return 1;
    // The first verification reads the file into the page cache.
    if (quorin::InstallerVerifier::verify(large->path, large->candidate, keyringPath) !=
        quorin::InstallerVerifier::Verdict::Verified)
        return 1;
    const double verifierMs = quorin::bench::medianMs(
        Rounds, [&] { (void)quorin::InstallerVerifier::verify(large->path, large->candidate, keyringPath); });

    // The controller applies an offer whose remembered installer is the large file, and verifies it
    // again; each round ends when the verdict is in. An idle round of the same length follows.
    server.setResponse(kLatest,
                       FixtureServer::Response::json(offerOf(*large, server.url(QStringLiteral("/i.deb")))));
    std::vector<double> verifyingStalls;
    std::vector<double> idleStalls;
    std::vector<double> roundMs;
    for (int round = 0; round < Rounds; ++round) {
        quorin::PreferencesStore::open()->setValue(QStringLiteral("updates/verifiedPath"), large->path);
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = server.url();
        configuration.keyringPath = keyringPath;
        UpdateController controller(std::move(configuration));
        // The check itself (the TLS handshake of both ends runs on this thread) is not measured:
        // the verification starts when the offer is applied, as the state becomes Available.
        controller.checkForUpdates();
        (void)longestStallMs([&] { return controller.state() != UpdateController::Checking; }, 60000);
        if (controller.state() != UpdateController::Available)
            return 1;
        QElapsedTimer elapsed;
        elapsed.start();
        verifyingStalls.push_back(
            longestStallMs([&] { return !controller.verifiedPath().isEmpty(); }, 60000));
        const qint64 lengthMs = elapsed.elapsed();
        if (controller.verifiedPath().isEmpty())
            return 1;
        roundMs.push_back(double(lengthMs));
        idleStalls.push_back(longestStallMs([] { return false; }, int(lengthMs)));
    }
    const auto longest = [](const std::vector<double> &samples) {
        return *std::max_element(samples.begin(), samples.end());
    };
    std::printf("event-loop stall while the controller verifies a 256 MiB installer: longest %.1f ms, "
                "median of rounds %.1f ms (goal: under 16 ms)\n",
                longest(verifyingStalls), quorin::bench::median(verifyingStalls));
    std::printf(
        "event-loop stall of the idle loop, same lengths: longest %.1f ms, median of rounds %.1f ms\n",
        longest(idleStalls), quorin::bench::median(idleStalls));
    std::printf(
        "offer applied to verdict: %.0f ms (median of %d); the verifier alone: %.0f ms, which the GUI "
        "thread would freeze for\n",
        quorin::bench::median(roundMs), Rounds, verifierMs);

    const double verifyRate = megabytesPerSecond(large->candidate.size, verifierMs);
    const double opensslRate = opensslBytesPerSecond() / 1e6;
    std::printf("verification, 256 MiB in the page cache: %.0f MB/s (median of %d)\n", verifyRate, Rounds);
    std::printf("openssl speed -evp sha256 -bytes 65536: %.0f MB/s\n", opensslRate);
    if (opensslRate > 0 && verifyRate > 0)
        std::printf("ratio: %.0f %% of openssl (target: at least 70 %%)\n", 100 * verifyRate / opensslRate);

    const QByteArray body = randomBytes(100 * MiB);
    server.setResponse(QStringLiteral("/installer.deb"),
                       FixtureServer::Response(200, body, "application/vnd.debian.binary-package"));
    QNetworkAccessManager network;
    const QUrl url = server.url(QStringLiteral("/installer.deb"));
    const QString copy = folder.filePath(QStringLiteral("copy.deb"));
    (void)fetchMs(network, url, copy, false); // warms the connection and the allocator
    const double plainMs = fetchMs(network, url, copy, false);
    const double hashedMs = fetchMs(network, url, copy, true);
    std::printf(
        "loopback download of 100 MiB, written to a file: %.0f MB/s without hashing, %.0f MB/s hashing\n",
        megabytesPerSecond(body.size(), plainMs), megabytesPerSecond(body.size(), hashedMs));
    return 0;
}
