/*
 * Drives a running HLS proxy over loopback HTTP and checks how it delivers media segments:
 * lengths, re-encryption, caching, retries, back-pressure, permits and failures. The proxy is
 * started once and shared, while an origin server is opened and closed around each case; a case
 * scripts the origin's answers, registers a session and a segment with the proxy, plays the
 * player's part and decrypts what came back. The proxy works on its own thread, so a case waits
 * for it to be idle before it reads the signal log, the log records, the cache or the staging
 * folder. The transfer permits and the resource cache belong to the whole process, so what one
 * case leaves held or broken would reach the next.
 */
#include "HlsProxySessionProbe.h"
#include "ProxySignalLog.h"
#include "ProxyTestRig.h"
#include "ProxyTestSession.h"
#include "SegmentTestSupport.h"
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/SegmentTransferRules.h"
#include "media/MediaTransferCoordinator.h"
#include "media/ProxyRecoveryPolicy.h"
#include "media/ResourceCache.h"
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/LoopbackHttpClient.h"
#include "testsupport/MediaFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>

using quorin::test::Aes128Cbc;
using quorin::test::FileSizeLimit;
using quorin::test::FixtureServer;
using quorin::test::LogRecorder;
using quorin::test::LoopbackHttpClient;
using quorin::test::MediaFixtures;
using Support = SegmentTestSupport;
using Priority = MediaTransferCoordinator::Priority;

namespace {

// Key and IV with which the origin's keyed segments are encrypted. The origin serves this key at
// /source.key and the IV travels in the registered segment, so both sides of a keyed case have to
// use this pair. Each is 16 bytes long, as AES-128-CBC requires.
const QByteArray SourceKey = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray SourceIv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");

// A random lecture id for each session. Cached copies are found by lecture and URL together, so a
// fresh id keeps a case from hitting a copy that another case stored under the same path. A case
// that wants a hit across sessions has to reuse one id, as garbledCachedSegmentIsRecoverable does.
QString newLecture()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Fills in just the key address and the IV; the other fields keep the defaults of a clear segment,
// so a caller can still set a byte range afterwards.
ProxyTestSession::Segment keyedSegment(const QString &keyUrl)
{
    ProxyTestSession::Segment segment;
    segment.keyUrl = keyUrl;
    segment.sourceIv = SourceIv;
    return segment;
}

// Holds Playback permits of the process-wide coordinator and gives back whatever it still holds.
class HeldPermits
{
public:
    // Stops at the first refusal instead of waiting, so fewer permits than asked for may be held.
    // A caller that relies on having taken them all has to compare held() with its count.
    explicit HeldPermits(int count)
    {
        while (m_held < count && MediaTransferCoordinator::instance()->tryAcquire(Priority::Playback))
            ++m_held;
    }
    ~HeldPermits() { releaseAll(); }
    HeldPermits(const HeldPermits &) = delete;
    HeldPermits &operator=(const HeldPermits &) = delete;

    [[nodiscard]] int held() const { return m_held; }
    void releaseOne()
    {
        // With nothing held this does nothing. Giving back a permit that was not taken here would
        // upset the coordinator's count for the whole process.
        if (m_held > 0) {
            --m_held;
            MediaTransferCoordinator::instance()->release(Priority::Playback);
        }
    }
    // May be called repeatedly: the count reaches 0 the first time, so the destructor's call after
    // an explicit one releases nothing more.
    void releaseAll()
    {
        while (m_held > 0)
            releaseOne();
    }

private:
    int m_held = 0;
};

// The largest buffer the system gives a TCP connection for reading or writing ("tcp_rmem" or
// "tcp_wmem"), or the fallback when it cannot be read.
qint64 systemBufferMaximum(const char *name, qint64 fallback)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    // The file holds three numbers, the minimum, the default and the maximum, separated by tabs;
    // simplified() turns these into single spaces for the split. From "4096 131072 6291456" the
    // third value, 6291456, is taken.
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    bool ok = false;
    // With other than three values nothing is converted and ok stays false, so the fallback is
    // returned, as it is for a value that does not parse or is not positive.
    const qint64 maximum = values.size() == 3 ? values.at(2).toLongLong(&ok) : 0;
    return ok && maximum > 0 ? maximum : fallback;
}

// What happens to a segment request while the case holds the transfer permits: nothing, one permit
// coming free, or the segment turning up in the cache. The last two are set off by a timer in
// transferPermitWait.
enum class PermitRelief { Never, OnePermitAfterASecond, SegmentCachedMeanwhile };
// How the writing of the staging file is made to fail. The first fault is brought about by failing
// the vault during the transfer; the other two are set up by a StagingObstacle before the request
// goes out.
enum class StagingFault { VaultFailsMidSegment, CannotOpen, ShortWrite };

// A keyed segment body whose padding does not check out: its plaintext's last block ends in 0x00,
// which no PKCS#7 padding does, and the encrypted padding block is cut off.
QByteArray garbledKeyedBody()
{
    // 1008 bytes are 63 whole blocks, so PKCS#7 adds a 64th made of padding alone and the
    // ciphertext is 1024 bytes long. Keeping 1008 drops exactly that block and leaves the one
    // ending in 0x00 as the last. The length stays a multiple of 16, so the damage shows in the
    // padding check and not in the size.
    QByteArray plaintext = SegmentTestSupport::sourceBytes(1008);
    plaintext[plaintext.size() - 1] = '\0';
    return Aes128Cbc::encrypt(plaintext, SourceKey, SourceIv).left(1008);
}

// What keeps the proxy's staging file from being written, for as long as it lives: the cache
// folder replaced by a plain file, so that nothing can be opened in it (root is not held back by
// permissions); or a limit on the size of files this process writes, so that a write beyond it
// comes back short.
class StagingObstacle
{
public:
    // Expects CannotOpen or ShortWrite. Whatever is not CannotOpen gets the file size limit, so a
    // vault fault must not be passed here; the caller creates no obstacle for it.
    StagingObstacle(StagingFault fault, QString root)
        : m_fault(fault)
        , m_root(std::move(root))
    {
        // The real folder is moved aside before a file takes its name, since the name has to be
        // free first. The blocker object closes at the end of this branch, but the empty file
        // stays on disk and goes on blocking the path.
        if (m_fault == StagingFault::CannotOpen) {
            QDir().rename(m_root, aside());
            QFile blocker(m_root);
            (void)blocker.open(QIODevice::WriteOnly);
        } else {
            m_sizeLimit.emplace(ShortWriteLimitBytes);
        }
    }
    // The plain file has to go before the folder can take its name back, as the rename fails while
    // that name is taken. In the other case the limit ends with m_sizeLimit.
    ~StagingObstacle()
    {
        if (m_fault == StagingFault::CannotOpen) {
            QFile::remove(m_root);
            QDir().rename(aside(), m_root);
        }
    }
    StagingObstacle(const StagingObstacle &) = delete;
    StagingObstacle &operator=(const StagingObstacle &) = delete;

private:
    // Past the first pieces of the segment, so that the file exists and then stops growing.
    static constexpr rlim_t ShortWriteLimitBytes = 300000;

    // A sibling of the cache folder, so moving it there and back is a rename within one parent
    // directory and no file is copied.
    [[nodiscard]] QString aside() const { return m_root + QStringLiteral(".aside"); }

    StagingFault m_fault;
    QString m_root;
    // Empty for CannotOpen, where writes elsewhere in the process have to keep working; set for
    // ShortWrite.
    std::optional<FileSizeLimit> m_sizeLimit;
};

} // namespace

// Lets the data rows carry the two enums through addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace that declares the
// enums.
Q_DECLARE_METATYPE(PermitRelief)
Q_DECLARE_METATYPE(StagingFault)

class tst_HlsSegmentDelivery : public QObject, protected ProxyTestRig
{
    Q_OBJECT

private:
    [[nodiscard]] QString originUrl(const QString &path) const { return origin->url(path).toString(); }

    // Keeps the four signals that mark a segment's way through the proxy, in the order in which
    // they were logged, and drops the others. A case can then compare the exact sequence without
    // being upset by unrelated events.
    [[nodiscard]] QStringList transferEvents() const
    {
        static const QStringList kept{QStringLiteral("sourceReached"), QStringLiteral("segmentReached"),
                                      QStringLiteral("segmentTransfer"), QStringLiteral("segmentDelivered")};
        QStringList events;
        for (const QString &event : proxyLog->events)
            if (kept.contains(event))
                events.append(event);
        return events;
    }

    // The record of each transfer the proxy finished: a busy machine can make any transfer a slow
    // one, which is recorded as such with the same fields.
    [[nodiscard]] QList<LogRecorder::Record> transferRecords() const
    {
        // The two lists are joined one after the other and not merged by time. The callers expect
        // a single record in total, so its kind does not matter to them; a case with several
        // transfers could not read their order from this list.
        return recorder->withEvent(QStringLiteral("segment_complete")) +
               recorder->withEvent(QStringLiteral("segment_slow"));
    }

private Q_SLOTS:
    // One proxy serves the whole class, which is why init() and cleanup() put back what a case may
    // have changed and check that nothing is left over.
    void initTestCase() { QVERIFY(startProxy(Records::Detailed)); }

    void init()
    {
        // Set again before each case because slowTransferIsReported moves this time into the past.
        // Without it, later cases would run with detailed records switched off and miss those they
        // look up.
        DiagnosticLogger::setDetailedUntil(QDateTime::currentDateTimeUtc().addSecs(3600));
        QVERIFY(openOrigin());
    }

    // Runs after the case's local objects are gone, so permits held by a HeldPermits are already
    // back even when the case failed halfway and returned early.
    void cleanup()
    {
        QVERIFY(closeOrigin());
        // Whatever the case, no staging file outlives its connection.
        QCOMPARE(Support::stagingFiles(), QStringList());
        // The coordinator outlives the case: a permit still missing here would leave later cases
        // with less room for transfers and make them fail far from the cause.
        QCOMPARE(Support::freePlaybackPermits(), MediaTransferCoordinator::MaximumTransfers);
    }

    // The answer's length can be told before the body is read. PKCS#7 adds 1 to 16 bytes up to the
    // next multiple of 16, so a clear 1000 becomes 1008, 1008 becomes 1024 and an empty body still
    // becomes 16. A keyed source is counted in its encrypted form, padding included, so 1008 stays
    // 1008.
    void lengthRule_data()
    {
        QTest::addColumn<qint64>("sourceBytes");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<qint64>("answerBytes");

        QTest::newRow("clear 1000") << qint64(1000) << false << qint64(1008);
        QTest::newRow("clear 1008, a whole padding block") << qint64(1008) << false << qint64(1024);
        QTest::newRow("clear 100 from a range") << qint64(100) << false << qint64(112);
        QTest::newRow("clear empty") << qint64(0) << false << qint64(16);
        QTest::newRow("keyed 1008") << qint64(1008) << true << qint64(1008);
    }

    void lengthRule()
    {
        QFETCH(qint64, sourceBytes);
        QFETCH(bool, keyed);
        QTEST(quorin::reencryptedLength(sourceBytes, keyed), "answerBytes");
    }

    // Throughput is MiB per second of counted time, and both time and rate bear on the verdict. In
    // 1000 ms, 2 MiB give 2.0 and are slow while 3 MiB give 3.0 and are not; 2 MiB in 700 ms give
    // 2000 / 700, about 2.86, and pass. The rows fix the verdict on both sides of the limits
    // without stating the limits themselves.
    void transferClassification_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("countedMs");
        QTest::addColumn<double>("throughput");
        QTest::addColumn<bool>("healthy");

        QTest::newRow("2 MiB in 1000 ms is slow")
            << qint64(2097152) << qint64(1000) << qint64(1000) << 2.0 << false;
        QTest::newRow("2 MiB in 700 ms is short enough")
            << qint64(2097152) << qint64(700) << qint64(700) << 2097152.0 * 1000 / (700 * 1048576.0) << true;
        QTest::newRow("1 MiB in 800 ms is slow")
            << qint64(1048576) << qint64(800) << qint64(800) << 1.25 << false;
        QTest::newRow("3 MiB in 1000 ms is not slow")
            << qint64(3145728) << qint64(1000) << qint64(1000) << 3.0 << true;
        // A transfer that ends within the same millisecond is counted as 1 ms, which keeps the
        // division defined: 1 MiB * 1000 / 1 gives 1000 MiB/s.
        QTest::newRow("elapsed 0 counts as 1") << qint64(1048576) << qint64(0) << qint64(1) << 1000.0 << true;
    }

    void transferClassification()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, elapsedMs);
        QFETCH(double, throughput);
        const quorin::TransferClassification result = quorin::classifyTransfer(bytes, elapsedMs);
        QTEST(result.elapsedMs, "countedMs");
        // The rate is a quotient that binary floating point often cannot hold exactly, such as
        // 2000 / 700, so it is compared within a tolerance.
        QVERIFY(qAbs(result.throughputMibS - throughput) < 1e-9);
        QTEST(result.healthy, "healthy");
    }

    // Each row pairs what is asked with what the player and the origin must see. byteRange is the
    // playlist's "length@offset" form, so "1000@0" must reach the origin as bytes=0-999. plainFrom
    // and plainBytes name the slice of the source that the player must be able to decrypt, and
    // staged says whether a cached copy must exist afterwards.
    void answers_data()
    {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("sourceSize");
        QTest::addColumn<QString>("byteRange");
        QTest::addColumn<QList<QByteArray>>("playerLines");
        QTest::addColumn<bool>("omitContentLength");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<QByteArray>("upstreamRange");
        QTest::addColumn<int>("plainFrom");
        QTest::addColumn<int>("plainBytes");
        QTest::addColumn<bool>("staged");

        // 1000 source bytes take 8 bytes of padding, hence 1008. An empty contentLength or
        // upstreamRange means that the header is expected to be absent.
        QTest::newRow("clear segment")
            << false << 1000 << QString() << QList<QByteArray>() << false << QByteArray("HTTP/1.1 200 OK")
            << QByteArray("1008") << QByteArray() << 0 << 1000 << true;
        QTest::newRow("keyed segment")
            << true << 1000 << QString() << QList<QByteArray>() << false << QByteArray("HTTP/1.1 200 OK")
            << QByteArray("1008") << QByteArray() << 0 << 1000 << true;
        QTest::newRow("upstream without a length")
            << false << 1000 << QString() << QList<QByteArray>() << true << QByteArray("HTTP/1.1 200 OK")
            << QByteArray() << QByteArray() << 0 << 1000 << true;
        // The origin's 206 of a playlist byte range is the whole segment for the player.
        QTest::newRow("playlist byte range")
            << false << 2000 << QStringLiteral("1000@0") << QList<QByteArray>() << false
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("1008") << QByteArray("bytes=0-999") << 0 << 1000
            << false;
        // No part of the player's stream is a part of the source: its Range lines are not read.
        QTest::newRow("player's Range lines")
            << false << 2000 << QString() << QList<QByteArray>{"Range: bytes=100-199", "Range: bytes=300-399"}
            << false << QByteArray("HTTP/1.1 200 OK") << QByteArray("2016") << QByteArray() << 0 << 2000
            << true;
        // This and the next row differ in where the player's range starts, yet both expect a full
        // 200 answer of 1008 bytes and a request to the origin without a Range header.
        QTest::newRow("open range from 0")
            << false << 1000 << QString() << QList<QByteArray>{"Range: bytes=0-"} << false
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("1008") << QByteArray() << 0 << 1000 << true;
        QTest::newRow("keyed segment asked from byte 16")
            << true << 1000 << QString() << QList<QByteArray>{"Range: bytes=16-"} << false
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("1008") << QByteArray() << 0 << 1000 << true;
    }

    // Runs one request from player to origin and checks both ends: the head and the decrypted body
    // on the player's side, the number and Range of the requests on the origin's side, and lastly
    // what was left in the cache.
    void answers()
    {
        QFETCH(bool, keyed);
        QFETCH(int, sourceSize);
        QFETCH(QString, byteRange);
        QFETCH(QList<QByteArray>, playerLines);
        QFETCH(bool, omitContentLength);
        QFETCH(int, plainFrom);
        QFETCH(int, plainBytes);
        QFETCH(bool, staged);

        // Keyed: 1000 plaintext bytes that the origin serves encrypted (1008 bytes).
        const QByteArray source = Support::sourceBytes(sourceSize);
        // The origin serves either the source as it is or its ciphertext. What the player decrypts
        // is compared with source in both cases, so a keyed body must have been decrypted with the
        // source key and encrypted again with the session's.
        const QByteArray upstreamBody = keyed ? Aes128Cbc::encrypt(source, SourceKey, SourceIv) : source;
        FixtureServer::Response response(200, upstreamBody, "video/MP2T");
        response.omitContentLength = omitContentLength;
        origin->setResponse(QStringLiteral("/segment.ts"), response);
        // Served in the clear rows as well, where the listed segment names no key address.
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));

        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        // The default segment is a clear one without a byte range; the row's range is set on
        // either kind afterwards.
        ProxyTestSession::Segment listed =
            keyed ? keyedSegment(originUrl(QStringLiteral("/source.key"))) : ProxyTestSession::Segment();
        listed.byteRange = byteRange;
        const LoopbackHttpClient::Answer answer =
            Support::fetchSegment(server, session, session.registerSegment(url, listed), playerLines);

        QVERIFY(answer.closed);
        QTEST(answer.statusLine, "statusLine");
        QTEST(answer.header("Content-Length"), "contentLength");
        // An empty expected value would also match a header sent without content, so the raw head
        // is searched for the name itself. Without a length, the close of the connection is what
        // tells the player that the body has ended.
        if (omitContentLength)
            QVERIFY(!answer.raw.left(answer.raw.indexOf("\r\n\r\n")).toLower().contains("content-length"));
        QCOMPARE(Support::playerPlaintext(server, session, answer.body), source.mid(plainFrom, plainBytes));
        const QList<FixtureServer::Request> requests = origin->requests(QStringLiteral("/segment.ts"));
        // One request from the player may cost the origin one request, even when the player sent
        // two Range lines.
        QCOMPARE(requests.size(), 1);
        QTEST(requests.constFirst().header("Range"), "upstreamRange");

        // The player can see its answer complete before the proxy has finished with the
        // connection, so the cache is looked at after the proxy has come to rest.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(Support::isCached(session, url), staged);
        if (staged) {
            const QByteArray stored = Support::storedCopy(session, url);
            // The stored copy is as long as the body the origin sent, 1000 bytes for a clear
            // segment and 1008 for a keyed one, but its bytes differ: what lies on disk is neither
            // the clear source nor the origin's own ciphertext.
            QCOMPARE(stored.size(), upstreamBody.size());
            QVERIFY(stored != upstreamBody);
        }
    }

    // A session playback control holds through an outage: an upstream failure that may pass, before
    // anything of the answer went out, keeps the player waiting and is asked again after a pause,
    // its sign-in and key as before, until the segment comes; it is reported once. A refusal stays
    // final, and without the hold a failure that may pass is answered at once. No hold is counted
    // once the answer is out. (A session that has started leaving holds nothing: see
    // aLeaveAnswersWhatWaits.)
    void aHeldSessionWaitsOutAFailureThatMayPass_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("keyed");
        // The origin's answers in turn. (A connection the origin drops before its answer is asked
        // again by Qt itself, once, before the proxy sees it fail: the real player's tests cut one.)
        QTest::addColumn<QList<int>>("upstream");
        // status is what the player finally gets, asked is how many requests for the segment the
        // origin must have seen by then.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("asked");
        // The two failures are waited out and the third try succeeds, so the origin is asked 3
        // times and 2 new tries are scheduled.
        QTest::newRow("503, 503, then the segment") << true << false << QList<int>{503, 503, 200} << 200 << 3;
        QTest::newRow("keyed: 502, then the segment") << true << true << QList<int>{502, 200} << 200 << 2;
        QTest::newRow("404 stays final") << true << false << QList<int>{404, 200} << 404 << 1;
        QTest::newRow("403 stays final") << true << false << QList<int>{403, 200} << 403 << 1;
        // The 200 that follows is there to be missed: asking again would turn the answer into 200
        // and the count into 2.
        QTest::newRow("not held: 503 at once") << false << false << QList<int>{503, 200} << 503 << 1;
    }

    void aHeldSessionWaitsOutAFailureThatMayPass()
    {
        QFETCH(bool, held);
        QFETCH(bool, keyed);
        QFETCH(QList<int>, upstream);
        QFETCH(int, status);
        QFETCH(int, asked);
        const QByteArray source = Support::sourceBytes(3000);
        QList<FixtureServer::Response> answers;
        // Builds the origin's script in order. A body goes with a 200 alone, encrypted when the
        // row is keyed; the failures are empty.
        for (const int upstreamStatus : std::as_const(upstream)) {
            const bool served = upstreamStatus == 200;
            answers.append(FixtureServer::Response(
                upstreamStatus, served && keyed ? Aes128Cbc::encrypt(source, SourceKey, SourceIv)
                                : served        ? source
                                                : QByteArray()));
        }
        origin->setResponses(QStringLiteral("/segment.ts"), answers);
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        // Set before the request goes out, so that the first failure already meets the hold or its
        // absence.
        server->setHoldThroughOutage(session.sessionId(), held);
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        const ProxyTestSession::Segment listed =
            keyed ? keyedSegment(originUrl(QStringLiteral("/source.key"))) : ProxyTestSession::Segment();

        const LoopbackHttpClient::Answer answer =
            Support::fetchSegment(server, session, session.registerSegment(url, listed));

        QCOMPARE(answer.status(), status);
        if (status == 200)
            QCOMPARE(Support::playerPlaintext(server, session, answer.body), source);
        const QList<FixtureServer::Request> requests = origin->requests(QStringLiteral("/segment.ts"));
        QCOMPARE(requests.size(), asked);
        // A new try has to carry the same sign-in as the first one, so each logged request is
        // checked and not just the last.
        for (const FixtureServer::Request &request : requests)
            QCOMPARE(request.header("Authorization"), session.info().authorization);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // Exactly one report in each row: two failures in a row are not reported twice, a later
        // success does not take the report back, and a final refusal is reported as well.
        QCOMPARE(proxyLog->failures.size(), 1);
        // The first request is not a new try, hence one less than asked: 3 requests give 2
        // records, a single request gives none.
        QCOMPARE(recorder->withEvent(QStringLiteral("upstream_retry_scheduled")).size(), asked - 1);
        QCOMPARE(Support::isCached(session, url), status == 200);
        // The hold count has to return to 0 after a success as well as after a refusal, or the
        // session would go on looking as if it were waiting.
        QCOMPARE(server->heldRequestCount(session.sessionId()), 0);
    }

    // A stream ends (a leave, a quality chosen, a failure): once its session starts leaving, the
    // player's requests that wait on the origin (nothing of their answer out) or for a new try are
    // answered at once, before its player stops, a segment empty ("200", no body) and a playlist
    // "Gone", and a segment it asks for afterwards is answered empty without the origin: its demuxer
    // runs to the end of its playlist and its pipeline pauses at once. Nothing is reported,
    // delivered or cached for such an answer, no hold is left counted, and a hold asked for after
    // the leave started (as playback control's posted state may land) changes nothing.
    void aLeaveAnswersWhatWaits_data()
    {
        QTest::addColumn<bool>("playlist");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<int>("upstream"); // 0: the origin never answers
        // Tells whether the player's request is under way when the leave starts or is sent
        // afterwards.
        QTest::addColumn<bool>("beforeTheLeave");
        // The origin fails the request once the leave has started, before its answers go out (the
        // proxy thread busy meanwhile): it is answered as they are, never with the failure.
        QTest::addColumn<bool>("failsAsTheLeaveStarts");
        QTest::addColumn<int>("status");
        // Failures reported by the end. It is 1 where the origin's 503 was met and held before the
        // leave, and 0 where the origin had not answered, was not asked, or failed once the leave
        // had begun.
        QTest::addColumn<int>("reported");
        QTest::newRow("a segment waiting on its origin") << false << false << 0 << true << false << 200 << 0;
        QTest::newRow("a segment held for a new try") << false << false << 503 << true << false << 200 << 1;
        QTest::newRow("a segment whose key is held for a new try")
            << false << true << 503 << true << false << 200 << 1;
        QTest::newRow("a playlist waiting on its origin") << true << false << 0 << true << false << 410 << 0;
        QTest::newRow("a playlist held for a new try") << true << false << 503 << true << false << 410 << 1;
        QTest::newRow("a segment asked during the leave")
            << false << false << 503 << false << false << 200 << 0;
        QTest::newRow("a keyed segment asked during the leave")
            << false << true << 503 << false << false << 200 << 0;
        QTest::newRow("a segment failing as the leave starts")
            << false << false << 503 << true << true << 200 << 0;
        QTest::newRow("a playlist failing as the leave starts")
            << true << false << 503 << true << true << 410 << 0;
    }

    // Brings the request into the state the row names, starts the leave, and then checks both the
    // answer and that the leave left no trace. The waits before the leave matter: without them the
    // request could still be on its way and the row would test another state.
    void aLeaveAnswersWhatWaits()
    {
        QFETCH(bool, playlist);
        QFETCH(bool, keyed);
        QFETCH(int, upstream);
        QFETCH(bool, beforeTheLeave);
        QFETCH(bool, failsAsTheLeaveStarts);
        QFETCH(int, status);
        QFETCH(int, reported);
        // Only a keyed segment's key fails; its segment would come.
        const QString failing = playlist ? QStringLiteral("/index.m3u8")
                                : keyed  ? QStringLiteral("/source.key")
                                         : QStringLiteral("/segment.ts");
        FixtureServer::Response failure =
            upstream == 0 ? FixtureServer::Response::hung() : FixtureServer::Response(upstream);
        // Makes the origin keep its failure back until release() is called, so that it arrives
        // after startLeaving() and not at a moment left to chance.
        failure.held = failsAsTheLeaveStarts;
        origin->setResponse(failing, failure);
        if (keyed)
            origin->setResponse(QStringLiteral("/segment.ts"),
                                FixtureServer::Response(200, Aes128Cbc::encrypt(Support::sourceBytes(3000),
                                                                                SourceKey, SourceIv)));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString sessionId = session.sessionId();
        server->setHoldThroughOutage(sessionId, true);
        const QString target =
            playlist ? session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken())
                     : session.target(QStringLiteral("/chunk.ts"),
                                      session.registerSegment(
                                          originUrl(QStringLiteral("/segment.ts")),
                                          keyed ? keyedSegment(originUrl(QStringLiteral("/source.key")))
                                                : ProxyTestSession::Segment()));
        // The probe counts requests by kind. A segment waiting for its key still counts as a
        // segment here.
        const ProxyResourceType type = playlist ? ProxyResourceType::Playlist : ProxyResourceType::Segment;
        LoopbackHttpClient player(server->port());
        if (beforeTheLeave) {
            QVERIFY(player.connectToServer());
            player.send(LoopbackHttpClient::getHead(target));
            // Shows that the request has left the proxy. The wait below then shows that the proxy
            // itself counts it as waiting on the origin or as held for a new try.
            QTRY_VERIFY_WITH_TIMEOUT(origin->requestCount(failing) > 0, 20000);
            if (upstream == 0 || failsAsTheLeaveStarts)
                QTRY_VERIFY(HlsProxySessionProbe::awaitingTheirOrigin(server, sessionId, type) == 1);
            else
                QTRY_VERIFY(server->heldRequestCount(sessionId) == 1);
        }
        // Taken before the leave and compared at the end, so that a new try started after the
        // leave shows up as a difference.
        const int asked = origin->requestCount(failing);

        (void)server->startLeaving(sessionId);
        server->setHoldThroughOutage(sessionId, true);
        // answerWaitingRequests() is not called in this branch: the arrival of the released
        // failure has to bring out the leave's answer by itself.
        if (failsAsTheLeaveStarts) {
            origin->release(failing);
        } else {
            // Starts at -1 so that a call that did not run differs from one that found nothing to
            // answer.
            int answered = -1;
            // Runs on the server's thread, and the blocking connection holds this thread until it
            // is done, so the captured locals can be read right after. Such a call would deadlock
            // if the server lived in the calling thread.
            QMetaObject::invokeMethod(
                server, [&] { answered = server->answerWaitingRequests(sessionId); },
                Qt::BlockingQueuedConnection);
            // One request was waiting if it was sent before the leave; otherwise there is nothing
            // to answer yet and the count is 0.
            QCOMPARE(answered, beforeTheLeave ? 1 : 0);
        }
        if (!beforeTheLeave) {
            QVERIFY(player.connectToServer());
            player.send(LoopbackHttpClient::getHead(target));
        }
        const LoopbackHttpClient::Answer answer = player.waitForClose();

        QVERIFY(answer.closed);
        QCOMPARE(answer.status(), status);
        // The body is truly empty. An empty segment encrypted in the usual way would be 16 bytes
        // of padding, so this answer does not go through the encryption.
        QCOMPARE(answer.header("Content-Length"), QByteArray("0"));
        QVERIFY(answer.body.isEmpty());
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // Nothing more reached the origin once the leave had started.
        QCOMPARE(origin->requestCount(failing), asked);
        // The key comes first: as long as it has not been fetched, the segment it belongs to must
        // not be requested either.
        if (keyed)
            QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 0);
        QCOMPARE(proxyLog->failures.size(), reported);
        QVERIFY(proxyLog->deliveries.isEmpty());
        QVERIFY(proxyLog->transfers.isEmpty());
        QCOMPARE(server->heldRequestCount(sessionId), 0);
        QCOMPARE(HlsProxySessionProbe::awaitingTheirOrigin(server, sessionId, type), 0);
        QVERIFY(!Support::isCached(session, originUrl(QStringLiteral("/segment.ts"))));
    }

    // Fetches the same chunk address twice, first from the origin and then from the cache, and
    // requires the same answer byte for byte.
    void secondRequestIsServedFromTheCache()
    {
        // Through a real playlist: the chunk URL and the IV come from its rewritten text.
        const QByteArray source = Support::sourceBytes(5000);
        origin->setResponse(QStringLiteral("/index.m3u8"),
                            FixtureServer::Response(200,
                                                    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n"
                                                    "segment.ts\n#EXT-X-ENDLIST\n",
                                                    "application/vnd.apple.mpegurl"));
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, source, "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer playlist = LoopbackHttpClient::get(
            server->port(), session.target(QStringLiteral("/playlist.m3u8"), session.playlistToken()));
        QCOMPARE(playlist.status(), 200);
        // Read from the playlist's key line and not from the session, so the decryption below
        // proves that the playlist announces the IV with which the chunk is really encrypted. An
        // AES block, and so the IV, is 16 bytes.
        const QByteArray iv = LoopbackHttpClient::keyLineIv(playlist.body);
        QCOMPARE(iv.size(), 16);
        QByteArray chunkUrl;
        // The rewritten segment address stands on a line of its own, while tag lines start with
        // '#'. The loop keeps the last match, which is enough because this playlist lists one
        // segment.
        for (const QByteArray &line : playlist.body.split('\n'))
            if (line.startsWith("http://127.0.0.1"))
                chunkUrl = line;
        QVERIFY(!chunkUrl.isEmpty());
        // The client is given the port separately, so scheme and host are cut off and path and
        // query remain as the request target.
        const QString target =
            QUrl(QString::fromLatin1(chunkUrl)).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        const QByteArray key = LoopbackHttpClient::fetchPlaybackKey(
            server->port(), session.target(QStringLiteral("/key.bin"), QString()));

        const LoopbackHttpClient::Answer first = LoopbackHttpClient::get(server->port(), target);
        QCOMPARE(LoopbackHttpClient::decryptBody(first.body, key, iv), source);
        // The second request must find a finished copy, so the proxy has to be idle before the
        // cache is checked and used.
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        QVERIFY(Support::isCached(session, url));
        QVERIFY(Support::storedCopy(session, url) != source);
        QCOMPARE(Support::storedCopy(session, url).size(), source.size());

        // Drops the events and records of the first transfer, so the counts and the order checked
        // below belong to the second alone.
        proxyLog->clear();
        recorder->clear();
        const LoopbackHttpClient::Answer second = LoopbackHttpClient::get(server->port(), target);
        // The whole answer is compared, head included. Equal ciphertext for equal plaintext means
        // that the cached copy was sent under the same key and IV as the first answer.
        QCOMPARE(second.raw, first.raw);
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 1);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));

        // A cache hit is delivered before its first byte and never reaches the source.
        QCOMPARE(transferEvents(),
                 (QStringList{QStringLiteral("segmentDelivered"), QStringLiteral("segmentReached"),
                              QStringLiteral("segmentTransfer")}));
        QCOMPARE(proxyLog->transfers.size(), 1);
        // The size reported is that of the encrypted body, 5008 bytes for a source of 5000. The
        // flag in field 3 is true for a transfer from the cache and false for one from the origin.
        QCOMPARE(std::get<1>(proxyLog->transfers.constFirst()), qlonglong(second.body.size()));
        QCOMPARE(std::get<3>(proxyLog->transfers.constFirst()), true);
        const QList<LogRecorder::Record> records = transferRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().field(QStringLiteral("source")), QStringLiteral("cache"));
        // No origin was asked, so there is no time to a first byte, and -1 stands for that.
        QCOMPARE(records.constFirst().field(QStringLiteral("ttfb_ms")), QStringLiteral("-1"));
    }

    // An initialisation section holds no playing time, so it is neither "reached" nor "delivered"
    // and leaves two events where a media segment leaves four. With an upstream source the
    // delivery comes last, whereas for a cache hit it comes first.
    void upstreamAnnouncementsInOrder_data()
    {
        QTest::addColumn<bool>("initialisationSection");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("media segment")
            << false
            << QStringList{QStringLiteral("sourceReached"), QStringLiteral("segmentReached"),
                           QStringLiteral("segmentTransfer"), QStringLiteral("segmentDelivered")};
        QTest::newRow("initialisation section")
            << true << QStringList{QStringLiteral("sourceReached"), QStringLiteral("segmentTransfer")};
    }

    void upstreamAnnouncementsInOrder()
    {
        QFETCH(bool, initialisationSection);
        const QByteArray source = initialisationSection
                                      ? MediaFixtures::readFile(MediaFixtures::entry(QStringLiteral("fmp4"))
                                                                    .value(QStringLiteral("initSegment"))
                                                                    .toString())
                                      : Support::sourceBytes(300000);
        QVERIFY(!source.isEmpty());
        origin->setResponse(QStringLiteral("/part"), FixtureServer::Response(200, source, "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        ProxyTestSession::Segment listed;
        // A start of -1 with no duration is how this case lists an initialisation section; the
        // other row keeps the segment's default times.
        if (initialisationSection) {
            listed.startMs = -1;
            listed.durationMs = 0;
        }
        const LoopbackHttpClient::Answer answer = Support::fetchSegment(
            server, session, session.registerSegment(originUrl(QStringLiteral("/part")), listed));
        QCOMPARE(Support::playerPlaintext(server, session, answer.body), source);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));

        QTEST(transferEvents(), "events");
        // Counts what went to the player and not what came from the origin: the 300000 source
        // bytes fill their blocks exactly, so another 16 bytes of padding make it 300016.
        QCOMPARE(std::get<1>(proxyLog->transfers.constFirst()), qlonglong(answer.body.size()));
        QCOMPARE(std::get<3>(proxyLog->transfers.constFirst()), false);
        QCOMPARE(std::get<2>(proxyLog->sources.constFirst()), ProxyResourceType::Segment);
        if (!initialisationSection) {
            // Start 0 and length 2000 are the default times of the listed segment, passed through
            // unchanged to both signals.
            QCOMPARE(proxyLog->reached.constFirst(),
                     ProxySignalLog::Reach(session.sessionId(), 1, QStringLiteral("rendition-1"), 0, 2000));
            QCOMPARE(proxyLog->deliveries.constFirst(),
                     ProxySignalLog::Delivery(session.sessionId(), QStringLiteral("rendition-1"), 0, 2000));
        }
        const QList<LogRecorder::Record> records = transferRecords();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.constFirst().field(QStringLiteral("source")), QStringLiteral("cdn"));
        QVERIFY(records.constFirst().fields.value(QStringLiteral("ttfb_ms")).toLongLong() >= 0);
    }

    void slowTransferIsReported()
    {
        // Detailed records end one second in the past, so they are off. A slow transfer has to be
        // recorded all the same, as a warning that is not marked as detailed.
        DiagnosticLogger::setDetailedUntil(QDateTime::currentDateTimeUtc().addSecs(-1));
        const QByteArray source = Support::sourceBytes(2097152);
        FixtureServer::Response response(200, source, "video/MP2T");
        // 2 MiB at 1 MiB per second take about 2 seconds, a rate near 1.0, which is below the 2.0
        // that transferClassification already counts as slow.
        response.bytesPerSecond = 1048576;
        origin->setResponse(QStringLiteral("/slow.ts"), response);
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        const LoopbackHttpClient::Answer answer = Support::fetchSegment(
            server, session, session.registerSegment(originUrl(QStringLiteral("/slow.ts"))));
        // 2097152 is a multiple of 16, so the padding is a whole block.
        QCOMPARE(answer.body.size(), 2097152 + 16);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));

        QVERIFY(recorder->withEvent(QStringLiteral("segment_complete")).isEmpty());
        const QList<LogRecorder::Record> slow = recorder->withEvent(QStringLiteral("segment_slow"));
        QCOMPARE(slow.size(), 1);
        const LogRecorder::Record &record = slow.constFirst();
        QCOMPARE(record.level, QStringLiteral("warning"));
        QCOMPARE(record.category, QStringLiteral("hls"));
        QVERIFY(!record.detailedOnly);
        const QStringList fields{QStringLiteral("session_fp"),
                                 QStringLiteral("source"),
                                 QStringLiteral("bytes"),
                                 QStringLiteral("elapsed_ms"),
                                 QStringLiteral("ttfb_ms"),
                                 QStringLiteral("disk_ms"),
                                 QStringLiteral("crypto_ms"),
                                 QStringLiteral("throughput_mib_s"),
                                 QStringLiteral("backpressure_events"),
                                 QStringLiteral("backpressure_ms"),
                                 QStringLiteral("active_requests")};
        // Both lists are sorted because the order of the fields does not matter. The comparison is
        // exact, so a field added to the record or removed from it has to be changed here too.
        QStringList present = record.fields.keys();
        present.sort();
        QStringList expected = fields;
        expected.sort();
        QCOMPARE(present, expected);
        // The record names the session by its fingerprint, not by the id itself.
        QCOMPARE(record.field(QStringLiteral("session_fp")),
                 DiagnosticLogger::fingerprint(session.sessionId()));
        QCOMPARE(record.field(QStringLiteral("source")), QStringLiteral("cdn"));
        QCOMPARE(record.fields.value(QStringLiteral("bytes")).toLongLong(), qint64(2097152 + 16));
        // The origin's pace makes it about 2000 ms; the lower bound leaves wide room for the burst
        // at the start and for timing.
        QVERIFY(record.fields.value(QStringLiteral("elapsed_ms")).toLongLong() >= 1000);
        QVERIFY(record.field(QStringLiteral("throughput_mib_s"))
                    .contains(QRegularExpression(QStringLiteral("^\\d+\\.\\d\\d$"))));
        // The transfer being recorded counts itself, so a lone transfer gives 1 and not 0.
        QCOMPARE(record.fields.value(QStringLiteral("active_requests")).toInt(), 1);
    }

    void transferPermitWait_data()
    {
        QTest::addColumn<PermitRelief>("relief");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<int>("upstreamRequests");

        QTest::newRow("no permit comes")
            << PermitRelief::Never << QByteArray("HTTP/1.1 503 Playback transfer capacity unavailable") << 0;
        QTest::newRow("a permit after a second")
            << PermitRelief::OnePermitAfterASecond << QByteArray("HTTP/1.1 200 OK") << 1;
        QTest::newRow("cached during the wait")
            << PermitRelief::SegmentCachedMeanwhile << QByteArray("HTTP/1.1 200 OK") << 0;
    }

    // Takes the playback permits away before the request, lets a timer change the situation after
    // a second, and checks how the waiting request ends. In the last row the origin is not asked
    // although the wait ended well, so the proxy looks into the cache again while it waits.
    void transferPermitWait()
    {
        QFETCH(PermitRelief, relief);
        const QByteArray source = Support::sourceBytes(4000);
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, source, "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        const QString token = session.registerSegment(url);

        // Declared before the timer and therefore destroyed after it, so the timer's callback
        // cannot run on permits that are already gone.
        HeldPermits permits(MediaTransferCoordinator::MaximumTransfers);
        QCOMPARE(permits.held(), MediaTransferCoordinator::MaximumTransfers);
        QTimer relieve;
        relieve.setSingleShot(true);
        // Fires on the test's own thread, so it needs the event loop to run while fetchSegment()
        // waits. In the row without relief it fires and changes nothing.
        connect(&relieve, &QTimer::timeout, this, [&] {
            if (relief == PermitRelief::OnePermitAfterASecond)
                permits.releaseOne();
            else if (relief == PermitRelief::SegmentCachedMeanwhile)
                QVERIFY(session.cacheAsTheProxyWould(url, source));
        });
        // Falls in the middle of the proxy's wait of about 80 * 25 = 2000 ms: late enough for the
        // request to be waiting, early enough to be answered.
        relieve.start(1000);

        QElapsedTimer waited;
        waited.start();
        const LoopbackHttpClient::Answer answer = Support::fetchSegment(server, session, token);
        QTEST(answer.statusLine, "statusLine");
        QTEST(origin->requestCount(QStringLiteral("/segment.ts")), "upstreamRequests");
        if (relief == PermitRelief::Never) {
            // 80 retries 25 ms apart come before the refusal.
            QVERIFY2(waited.elapsed() >= 1900, qPrintable(QString::number(waited.elapsed())));
            QCOMPARE(proxyLog->failures.size(), 1);
            // The proxy's own refusal is reported like a failure, with the status that the player
            // saw.
            QCOMPARE(proxyLog->failures.constFirst().httpStatus, 503);
        } else {
            // Shows that the answer did come from the wait and not before the relief. 900 instead
            // of 1000 allows for a coarse timer that fires a little early.
            QVERIFY(waited.elapsed() >= 900);
            QCOMPARE(Support::playerPlaintext(server, session, answer.body), source);
        }
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        permits.releaseAll();
    }

    // Lets the player stop reading and measures how much the origin can still send. If the proxy
    // read on regardless, the origin would send the whole 64 MiB; with back-pressure the amount
    // levels off at what the buffers in between can hold.
    void slowReaderHoldsBackTheUpstream()
    {
        constexpr qint64 SegmentBytes = 64 * 1048576;
        constexpr qint64 WriteWindowBytes = 1048576;
        constexpr int PlayerReceiveBufferBytes = 262144;
        const QByteArray source = Support::sourceBytes(SegmentBytes);
        FixtureServer::Response response(200, source, "video/MP2T");
        response.writeWindowBytes = WriteWindowBytes;
        origin->setResponse(QStringLiteral("/large.ts"), response);
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString token = session.registerSegment(originUrl(QStringLiteral("/large.ts")));

        QTcpSocket player;
        // Qt's own buffer stops taking data from the system at this size, so bytes the player has
        // not read stay in the connection and press back on the proxy.
        player.setReadBufferSize(65536);
        // A fixed receive buffer: the system's automatic sizing could otherwise take in megabytes
        // that the player never read.
        player.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, PlayerReceiveBufferBytes);
        player.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(player.waitForConnected(10000));
        player.write(LoopbackHttpClient::getHead(session.target(QStringLiteral("/chunk.ts"), token)));

        // The player reads nothing more: the origin's sent bytes must level off.
        QTRY_VERIFY_WITH_TIMEOUT(origin->bytesSent() > 4 * 1048576, 60000);
        qint64 before = -1;
        QElapsedTimer levelled;
        levelled.start();
        // The flow counts as level once two samples 750 ms apart are equal. If that has not
        // happened after 30 seconds the loop ends, and the comparison below fails should the
        // number still be moving.
        while (levelled.elapsed() < 30000) {
            before = origin->bytesSent();
            QTest::qWait(750);
            if (origin->bytesSent() == before)
                break;
        }
        QCOMPARE(origin->bytesSent(), before);
        // What may wait between the origin and the player: the proxy's 4 MiB in its socket and 4 MiB
        // in the reply, the origin's window, and the system's buffers of the two connections at
        // their largest (the receiving side of a connection sizes itself up to the read maximum).
        const qint64 held = 2 * 4194304 + WriteWindowBytes + 2 * systemBufferMaximum("tcp_wmem", 4194304) +
                            systemBufferMaximum("tcp_rmem", 6291456) + 2 * PlayerReceiveBufferBytes;
        // Guards the meaning of the case: if the buffers could hold the whole segment, a proxy
        // without back-pressure would pass too. With the fallback sizes the bound is 8 + 1 + 8 + 6
        // + 0.5 = 23.5 MiB, well below 64.
        QVERIFY2(held < SegmentBytes, "the system's buffers could hold the whole segment");
        QVERIFY2(before <= held,
                 qPrintable(QStringLiteral("%1 sent, at most %2 expected").arg(before).arg(held)));

        // Size 0 lifts the limit, and from here on the player reads as fast as it can.
        player.setReadBufferSize(0);
        QByteArray received;
        connect(&player, &QTcpSocket::readyRead, this, [&] { received += player.readAll(); });
        // The signal announces new data, so what was already buffered before the connection was
        // made has to be fetched by hand. The read after the close picks up what came last.
        received += player.readAll();
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QAbstractSocket::UnconnectedState, 60000);
        received += player.readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        const QByteArray body = received.mid(headEnd + 4);
        // The length is checked after the stall to show that holding back lost and repeated
        // nothing. 64 MiB fill their blocks exactly, hence the 16 bytes of padding.
        QCOMPARE(body.size(), SegmentBytes + 16);
        QVERIFY(Support::playerPlaintext(server, session, body) == source);

        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        const QList<LogRecorder::Record> records = transferRecords();
        QCOMPARE(records.size(), 1);
        QVERIFY(records.constFirst().fields.value(QStringLiteral("backpressure_events")).toLongLong() >= 1);
    }

    // Checks the moment at which capacity comes free: a prefetch permit has to be obtainable
    // inside the delivery signal itself, not just once the connection has ended.
    void prefetchPermitIsFreeOnDelivery()
    {
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, Support::sourceBytes(3000), "video/MP2T"));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());

        // Written on the proxy's thread and read on the test's, hence atomic.
        std::atomic<int> deliveries{0};
        std::atomic<bool> granted{false};
        // Runs inside the delivery, on the proxy thread, as a prefetch decision would.
        const QMetaObject::Connection connection = connect(
            server, &HlsProxyServer::segmentDelivered, server,
            [&](const QString &, const QString &, qlonglong, qlonglong) {
                MediaTransferCoordinator *coordinator = MediaTransferCoordinator::instance();
                if (coordinator->tryAcquire(Priority::Prefetch)) {
                    granted = true;
                    // The permit was taken to see whether it could be had. Keeping it would leave
                    // the coordinator one short after the case.
                    coordinator->release(Priority::Prefetch);
                }
                ++deliveries;
            },
            Qt::DirectConnection);
        const LoopbackHttpClient::Answer answer = Support::fetchSegment(
            server, session, session.registerSegment(originUrl(QStringLiteral("/segment.ts"))));
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // The callback refers to this function's locals while the server lives on, so the
        // connection must be gone before the function returns.
        disconnect(connection);
        QCOMPARE(answer.status(), 200);
        QCOMPARE(deliveries.load(), 1);
        QVERIFY(granted.load());
    }

    // The player drops its connection in the middle of a segment. The half-written staging file
    // has to disappear, and the transfer must count neither as delivered nor as finished, nor
    // leave a permit taken.
    void playerLeavesMidTransfer()
    {
        FixtureServer::Response response(200, Support::sourceBytes(4 * 1048576), "video/MP2T");
        // 4 MiB at 1 MiB per second last about 4 seconds, which leaves time to break off while
        // most of the segment is still to come.
        response.bytesPerSecond = 1048576;
        origin->setResponse(QStringLiteral("/segment.ts"), response);
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));

        LoopbackHttpClient player(server->port());
        QVERIFY(player.connectToServer());
        player.send(LoopbackHttpClient::getHead(
            session.target(QStringLiteral("/chunk.ts"), session.registerSegment(url))));
        QTRY_VERIFY_WITH_TIMEOUT(player.received().size() > 100000, 60000);
        // Makes sure that there is a staging file to lose; without this, the empty list checked
        // after the abort would prove nothing.
        QVERIFY(!Support::stagingFiles().isEmpty());
        player.abort();

        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(Support::stagingFiles(), QStringList());
        QVERIFY(!Support::isCached(session, url));
        QVERIFY(proxyLog->transfers.isEmpty());
        QVERIFY(!proxyLog->events.contains(QStringLiteral("segmentDelivered")));
        QVERIFY(recorder->withEvent(QStringLiteral("segment_complete")).isEmpty());
        QVERIFY(recorder->withEvent(QStringLiteral("segment_slow")).isEmpty());
        QCOMPARE(server->activeRequestCount(session.sessionId()), 0);
        QCOMPARE(Support::freePlaybackPermits(), MediaTransferCoordinator::MaximumTransfers);
    }

    // The padding stands at the end of the stream, so the proxy has already announced 1008 bytes
    // by the time it finds the damage. It cannot take the status back, so it cuts the body short,
    // which the player can tell from the announced length.
    void garbledKeyedSegment()
    {
        // The plaintext's last block ends in 0x00, which no PKCS#7 padding does: the encrypted
        // padding block is cut off, so the last block left fails the padding check.
        QByteArray plaintext = Support::sourceBytes(1008);
        plaintext[plaintext.size() - 1] = '\0';
        const QByteArray garbled = Aes128Cbc::encrypt(plaintext, SourceKey, SourceIv).left(1008);
        origin->setResponse(QStringLiteral("/segment.ts"),
                            FixtureServer::Response(200, garbled, "video/MP2T"));
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        const QString token =
            session.registerSegment(url, keyedSegment(originUrl(QStringLiteral("/source.key"))));

        const LoopbackHttpClient::Answer answer = Support::fetchSegment(server, session, token);
        QCOMPARE(answer.header("Content-Length"), QByteArray("1008"));
        QVERIFY(answer.body.size() < 1008);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(!Support::isCached(session, url));
        QCOMPARE(proxyLog->failures.size(), 1);
        QCOMPARE(proxyLog->failures.constFirst().upstreamCode, QStringLiteral("DECRYPTION_FAILED"));
        // The exchange with the origin went well, so the report carries its 200 and no network
        // error; the code alone names the failed decryption.
        QCOMPARE(proxyLog->failures.constFirst().httpStatus, 200);
        QCOMPARE(proxyLog->failures.constFirst().networkError, 0);
        QVERIFY(Support::warned(
            *recorder,
            QStringLiteral("HlsProxyServer: source AES-128 segment failed authentication/padding")));
        QVERIFY(proxyLog->transfers.isEmpty());

        (void)Support::fetchSegment(server, session, token);
        // The damaged segment was not cached, so asking again goes to the origin a second time.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 2);
    }

    // A cached copy that no longer decrypts costs one rebuild, not the lecture: the proxy drops
    // the copy and reports a cache fault, which the recovery policy answers with a rebuild; the
    // rebuilt stream fetches the segment upstream and plays on. The same copy failing again in the
    // same stream is terminal.
    void garbledCachedSegmentIsRecoverable()
    {
        const QByteArray plaintext = Support::sourceBytes(1000);
        origin->setResponse(
            QStringLiteral("/segment.ts"),
            FixtureServer::Response(200, Aes128Cbc::encrypt(plaintext, SourceKey, SourceIv), "video/MP2T"));
        origin->setResponse(QStringLiteral("/source.key"), FixtureServer::Response(200, SourceKey));
        // Shared by both sessions of this case, because the cached copy is looked up by lecture
        // and address and the second session has to meet what the first one left.
        const QString lecture = newLecture();
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        const ProxyTestSession::Segment listed = keyedSegment(originUrl(QStringLiteral("/source.key")));
        // Held by pointer so that the session can be ended midway, before the rebuilt one is
        // registered.
        auto first =
            std::make_unique<ProxyTestSession>(server, originUrl(QStringLiteral("/index.m3u8")), lecture);
        QVERIFY(first->isRegistered());
        QVERIFY(first->cacheAsTheProxyWould(url, garbledKeyedBody()));

        const LoopbackHttpClient::Answer garbled =
            Support::fetchSegment(server, *first, first->registerSegment(url, listed));
        // Cut short: nothing of the answer, or less than its head announced.
        QVERIFY(garbled.statusLine.isEmpty() ||
                garbled.body.size() < garbled.header("Content-Length").toInt());
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // The damaged copy was really tried: the proxy did not turn to the origin within the same
        // request.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 0);
        QCOMPARE(proxyLog->failures.size(), 1);
        const ProxyFailureRecord fault = proxyLog->failures.constFirst();
        QCOMPARE(fault.origin, ProxyFailureOrigin::LocalProxy);
        QCOMPARE(fault.reason, ProxyFailureReason::CacheFault);
        QCOMPARE(fault.resourceType, ProxyResourceType::Segment);
        // The fault names the segment by its address and not by the session, so it can be
        // recognised again after a rebuild has created another session.
        QCOMPARE(fault.resourceFp, DiagnosticLogger::fingerprint(url));
        QVERIFY(!Support::isCached(*first, url));
        QCOMPARE(recorder->withEvent(QStringLiteral("cached_copy_damaged")).size(), 1);

        // Playback control's answer, and its rebuild: a new session of the same lecture.
        QSet<QString> faulted;
        QCOMPARE(ProxyRecoveryPolicy::decide(fault, first->sessionId(), 1, false, faulted),
                 ProxyRecoveryPolicy::Action::Rebuild);
        faulted.insert(fault.resourceFp);
        first.reset();
        proxyLog->clear();
        const ProxyTestSession rebuilt(server, originUrl(QStringLiteral("/index.m3u8")), lecture);
        QVERIFY(rebuilt.isRegistered());
        const QString token = rebuilt.registerSegment(url, listed);
        const LoopbackHttpClient::Answer played = Support::fetchSegment(server, rebuilt, token);
        QCOMPARE(Support::playerPlaintext(server, rebuilt, played.body), plaintext);
        // One request shows that the copy was dropped by the fault: had it stayed, the rebuilt
        // session would have met it again instead of asking the origin.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 1);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY(proxyLog->failures.isEmpty());
        QVERIFY(Support::isCached(rebuilt, url));

        // The copy comes back damaged: no rebuild mends that.
        ResourceCache::instance()->deleteResources({ResourceCache::vaultKey(lecture, url)});
        // The good copy stored a moment ago is deleted first, so that the damaged one takes its
        // place under the same key.
        QVERIFY(rebuilt.cacheAsTheProxyWould(url, garbledKeyedBody()));
        (void)Support::fetchSegment(server, rebuilt, token);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(proxyLog->failures.size(), 1);
        QCOMPARE(ProxyRecoveryPolicy::decide(proxyLog->failures.constFirst(), rebuilt.sessionId(), 1, true,
                                             faulted),
                 ProxyRecoveryPolicy::Action::SetupFailed);
        // Still the one request from before, so the second failure came from the cached copy and
        // not from the origin.
        QCOMPARE(origin->requestCount(QStringLiteral("/segment.ts")), 1);
    }

    // A vault that fails while a cached copy is served says nothing about the file: the answer
    // fails as a cache fault, and the copy stays for when the vault is back.
    void vaultFailingDuringCacheHitKeepsTheCopy()
    {
        // 16 MiB are far more than the small buffers set below can take in, so most of the copy is
        // still to be read when the vault fails.
        const QByteArray source = Support::sourceBytes(16 * 1048576);
        const ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        QVERIFY(session.cacheAsTheProxyWould(url, source));
        // Puts the vault back when a check below fails and returns early, as the cases that follow
        // share it. The normal path restores it sooner, because the cache has to be readable for
        // the last checks.
        const auto restore = qScopeGuard([] { QVERIFY(ProxyTestSession::restoreVault()); });

        // A player that takes the head and then stops reading holds the pump back at its
        // high-water mark, far from the end of the copy, while the vault fails.
        QTcpSocket player;
        player.setReadBufferSize(65536);
        player.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65536);
        player.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(player.waitForConnected(10000));
        player.write(LoopbackHttpClient::getHead(
            session.target(QStringLiteral("/chunk.ts"), session.registerSegment(url))));
        // The first bytes have arrived, so the answer has begun and the failure hits a copy that
        // is being served, not one about to be opened.
        QVERIFY(player.waitForReadyRead(10000));
        QVERIFY(ProxyTestSession::failVault());

        player.setReadBufferSize(0);
        qint64 received = player.readAll().size();
        // Reads until the proxy closes the connection, or gives up after 10 seconds of silence.
        // The read behind the loop takes what was still buffered at the close.
        while (player.state() == QAbstractSocket::ConnectedState && player.waitForReadyRead(10000))
            received += player.readAll().size();
        received += player.readAll().size();
        // The count includes the head and still falls short of the source, so the answer was cut
        // off.
        QVERIFY(received < source.size());
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(proxyLog->failures.size(), 1);
        QCOMPARE(proxyLog->failures.constFirst().reason, ProxyFailureReason::CacheFault);
        QVERIFY(ProxyTestSession::restoreVault());
        // Here lies the difference from a damaged copy: the reason reported is the same cache
        // fault, but the copy is kept and no damage is recorded.
        QVERIFY(Support::isCached(session, url));
        QVERIFY(recorder->withEvent(QStringLiteral("cached_copy_damaged")).isEmpty());
    }

    // No plaintext reaches the disk, whatever goes wrong with the staging of an upstream segment:
    // the staging file goes, nothing is cached, and the player's answer is whole.
    void stagingFailuresLeaveNothing_data()
    {
        QTest::addColumn<StagingFault>("fault");
        QTest::addColumn<QString>("warning");

        QTest::newRow("vault fails mid-segment")
            << StagingFault::VaultFailsMidSegment
            << QStringLiteral("HlsProxyServer: cache write failed; continuing playback without caching");
        QTest::newRow("staging file cannot be opened")
            << StagingFault::CannotOpen
            << QStringLiteral("HlsProxyServer: Failed to open temp cache file for writing!");
        QTest::newRow("short write")
            << StagingFault::ShortWrite
            << QStringLiteral("HlsProxyServer: cache write failed; continuing playback without caching");
    }

    // Breaks the staging in one of three ways and requires the player to notice nothing: a 200
    // with the whole segment and no reported failure, just a warning in the log. The cache folder
    // must afterwards hold the same files as before.
    void stagingFailuresLeaveNothing()
    {
        QFETCH(StagingFault, fault);
        QFETCH(QString, warning);
        constexpr qint64 SegmentBytes = 2 * 1048576;
        const QByteArray source = Support::sourceBytes(SegmentBytes);
        FixtureServer::Response response(200, source, "video/MP2T");
        // Paces the origin at one segment per second so that the vault can be failed while the
        // segment is coming in. The other faults are in place before the request and need no
        // pacing.
        if (fault == StagingFault::VaultFailsMidSegment)
            response.bytesPerSecond = SegmentBytes;
        origin->setResponse(QStringLiteral("/segment.ts"), response);
        const ProxyTestSession session(server, originUrl(QStringLiteral("/index.m3u8")), newLecture());
        QVERIFY(session.isRegistered());
        const QString url = originUrl(QStringLiteral("/segment.ts"));
        const QString root = ResourceCache::instance()->root();
        // Listed before the obstacle is set up, since CannotOpen puts a plain file where the
        // folder was.
        QStringList before = Support::filesBelow(root);
        before.sort();

        // Held by pointer so that it can be lifted at a chosen point; it stays empty for the vault
        // fault.
        std::unique_ptr<StagingObstacle> obstacle;
        if (fault != StagingFault::VaultFailsMidSegment)
            obstacle = std::make_unique<StagingObstacle>(fault, root);
        const auto restore = qScopeGuard([] { QVERIFY(ProxyTestSession::restoreVault()); });
        LoopbackHttpClient player(server->port());
        QVERIFY(player.connectToServer());
        player.send(LoopbackHttpClient::getHead(
            session.target(QStringLiteral("/chunk.ts"), session.registerSegment(url))));
        if (fault == StagingFault::VaultFailsMidSegment) {
            // About a tenth of the segment has reached the player and a staging file exists, so
            // the vault fails with pieces already written and others still to come.
            QTRY_VERIFY_WITH_TIMEOUT(player.received().size() > 200000, 60000);
            QVERIFY(!Support::stagingFiles().isEmpty());
            QVERIFY(ProxyTestSession::failVault());
        }
        const LoopbackHttpClient::Answer answer = player.waitForClose(30000);
        QVERIFY(answer.closed);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        // The folder has to be back in its place before its files are listed, and the vault before
        // the cache is asked. The proxy is idle by now, so it cannot meet the change halfway.
        obstacle.reset();
        QVERIFY(ProxyTestSession::restoreVault());

        QCOMPARE(answer.status(), 200);
        QCOMPARE(Support::playerPlaintext(server, session, answer.body), source);
        // A failure to cache is not a failure to play, so it stays out of the failure reports and
        // shows up as a warning alone.
        QVERIFY(proxyLog->failures.isEmpty());
        QVERIFY(Support::warned(*recorder, warning));
        // Sorted on both sides because the order of a directory listing is not fixed. Comparing
        // whole lists also catches a leftover under an unexpected name, which a search for staging
        // files could miss.
        QStringList after = Support::filesBelow(root);
        after.sort();
        QCOMPARE(after, before);
        QVERIFY(!Support::isCached(session, url));
    }
};

// Runs the cases under a QCoreApplication: sockets, timers and queued calls need its event loop,
// but no display. The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_HlsSegmentDelivery)
#include "tst_HlsSegmentDelivery.moc"
