// Measures the vault cipher's throughput as its callers use it: processChunk on chunks at random,
// unaligned offsets of a 1 GiB virtual file, 64 KiB chunks (downloads, cached segments) and
// 188-byte chunks (one transport stream packet), against `openssl speed` for the same cipher and
// block sizes. Every chunk resets and re-keys the thread's context, so the 188-byte figure is
// dominated by that and has no target; at 64 KiB the aim is at least 70% of openssl. The 64 KiB
// case also runs on four threads at once, to show that the lock does not serialise transforms.

#include "bench/BenchWatchdog.h"
#include "media/CryptoManager.h"
#include "testsupport/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr qint64 kVirtualFileBytes = qint64(1) << 30;
constexpr qint64 kMeasureMs = 3000;
constexpr int kParallelThreads = 4;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

struct Run
{
    qint64 bytes = 0;
    qint64 elapsedMs = 0;
    bool failed = false;

    [[nodiscard]] double bytesPerSecond() const { return elapsedMs > 0 ? bytes * 1000.0 / elapsedMs : 0; }
};

// Transforms chunks of one size at random byte offsets for about kMeasureMs.
Run transformFor(qsizetype chunkBytes, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    for (char &byte : chunk)
        byte = char(random.bounded(256));
    const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const CryptoManager *vault = CryptoManager::instance();

    Run run;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kMeasureMs) {
        // Checking the clock every 64 chunks keeps it out of the 188-byte figure.
        for (int repeat = 0; repeat < 64; ++repeat) {
            const qint64 offset = qint64(random.bounded(quint64(kVirtualFileBytes - chunkBytes)));
            const QByteArray result = vault->processChunk(chunk, offset, iv);
            if (result.size() != chunkBytes)
                run.failed = true;
            run.bytes += result.size();
        }
    }
    run.elapsedMs = timer.elapsed();
    return run;
}

// The summed rate of several threads transforming at once.
Run transformInParallel(qsizetype chunkBytes, int threads)
{
    std::vector<Run> runs(threads);
    std::vector<std::unique_ptr<QThread>> workers;
    for (int index = 0; index < threads; ++index) {
        workers.emplace_back(QThread::create(
            [&runs, index, chunkBytes] { runs[index] = transformFor(chunkBytes, quint32(100 + index)); }));
        workers.back()->start();
    }
    Run total;
    for (int index = 0; index < threads; ++index) {
        workers[index]->wait();
        total.bytes += runs[index].bytes;
        total.elapsedMs = qMax(total.elapsedMs, runs[index].elapsedMs);
        total.failed = total.failed || runs[index].failed;
    }
    return total;
}

// Bytes per second from `openssl speed` for one block size, summed over its processes, or
// nothing when it cannot run.
std::optional<double> opensslBytesPerSecond(qsizetype blockBytes, int processes = 1)
{
    QStringList arguments{QStringLiteral("speed"),
                          QStringLiteral("-evp"),
                          QStringLiteral("aes-256-ctr"),
                          QStringLiteral("-elapsed"),
                          QStringLiteral("-mr"),
                          QStringLiteral("-seconds"),
                          QString::number(kMeasureMs / 1000),
                          QStringLiteral("-bytes"),
                          QString::number(blockBytes)};
    if (processes > 1)
        arguments << QStringLiteral("-multi") << QString::number(processes);
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return std::nullopt;
    // "+F:<index>:<cipher>:<bytes per second for each block size>"; with -multi, the one such
    // line at the start of a line is the sum of the processes' figures.
    static const QRegularExpression line(QStringLiteral("^\\+F:\\d+:[^:]+:([0-9.]+)"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(openssl.readAllStandardOutput()));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

QString megabytes(double bytesPerSecond)
{
    return QString::number(bytesPerSecond / 1e6, 'f', 1) + QStringLiteral(" MB/s");
}

void report(const QString &label, const Run &ours, std::optional<double> openssl, qsizetype chunkBytes)
{
    out() << label << ": processChunk " << megabytes(ours.bytesPerSecond());
    if (ours.failed)
        out() << " (SOME CHUNKS FAILED)";
    if (openssl) {
        out() << ", openssl speed " << megabytes(*openssl) << ", ratio "
              << QString::number(100.0 * ours.bytesPerSecond() / *openssl, 'f', 1) << "%";
    } else {
        out() << ", openssl speed unavailable";
    }
    out() << " (" << QString::number(ours.bytesPerSecond() / chunkBytes / 1e6, 'f', 2) << "M chunks/s)"
          << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("vault_cipher_bench", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    quorin::test::InMemoryKeychain keychain;
    keychain.installAsNative();
    CryptoManager::instance()->init();
    if (!CryptoManager::instance()->hasSecureVault()) {
        out() << "vault_cipher_bench: the vault did not start" << Qt::endl;
        return 1;
    }

    const qsizetype large = 64 * 1024;
    const qsizetype packet = 188;
    const Run largeRun = transformFor(large, 1);
    const std::optional<double> largeOpenssl = opensslBytesPerSecond(large);
    report(QStringLiteral("64 KiB chunks, 1 thread"), largeRun, largeOpenssl, large);
    const Run packetRun = transformFor(packet, 2);
    const std::optional<double> packetOpenssl = opensslBytesPerSecond(packet);
    report(QStringLiteral("188-byte chunks, 1 thread"), packetRun, packetOpenssl, packet);

    // The machine is shared, so the parallel figure is set beside openssl's own on as many
    // processes, measured right after it.
    const Run parallelRun = transformInParallel(large, kParallelThreads);
    report(QStringLiteral("64 KiB chunks, %1 threads").arg(kParallelThreads), parallelRun,
           opensslBytesPerSecond(large, kParallelThreads), large);
    out() << "  " << kParallelThreads << " threads give "
          << QString::number(parallelRun.bytesPerSecond() / largeRun.bytesPerSecond(), 'f', 2)
          << "x one thread" << Qt::endl;

    if (largeOpenssl) {
        const double share = largeRun.bytesPerSecond() / *largeOpenssl;
        out() << "target at 64 KiB: at least 70% of openssl: " << (share >= 0.7 ? "met" : "missed")
              << Qt::endl;
    }
    return largeRun.failed || packetRun.failed || parallelRun.failed ? 1 : 0;
}
