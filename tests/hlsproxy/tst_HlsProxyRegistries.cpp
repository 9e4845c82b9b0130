/*
 * Exercises the shared tables of a running proxy: sessions, request permits, source keys, playback
 * state, remembered segments, retired ids and the windows that limit rejection logging. Each test
 * gets a fresh HlsProxyThread and calls its server from the test thread, while teardown and
 * snapshot updates run on the proxy thread. Ending a session therefore has two stages: its data is
 * gone when unregisterSession returns, and sessionStopped arrives later through the test's event
 * loop. Log output is captured by a LogRecorder that must exist before the action it observes. The
 * last test drives both threads against the same ids.
 */
#include "app/DiagnosticLogger.h"
#include "hlsproxy/HlsProxyServer.h"
#include "hlsproxy/HlsProxyThread.h"
#include "testsupport/LogRecorder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>

// Lets a TokenInfo travel in a QVariant, which is how the token column of
// rememberResourceSkips_data reaches its test.
Q_DECLARE_METATYPE(TokenInfo)

using quorin::test::LogRecorder;
using SessionState = HlsProxyServer::SessionState;

namespace {

// Wall-clock time on the same scale as registeredAtMs, so the two can be compared directly. The
// brackets built from it assume that the clock is not set back during a test.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Id128 gives 32 hexadecimal digits without braces or hyphens. A new id for each use keeps the
// fingerprints in the log distinct from one session to the next.
QString newSessionId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The registration time is left alone because registering stamps it. The authentication generation
// is a parameter because the snapshot tests depend on how it compares with the snapshot's.
SessionInfo sessionFor(const QString &lectureId, quint64 authGeneration = 1)
{
    SessionInfo info;
    info.lectureId = lectureId;
    info.playbackKey = QByteArray(16, 'k');
    info.playbackIv = QByteArray(16, 'i');
    info.masterIv = QByteArray(16, 'm');
    info.authorization = "Bearer first";
    info.acceptLanguage = "en";
    info.generation = 2;
    info.authGeneration = authGeneration;
    return info;
}

// Builds a clear segment of 6000 ms whose start follows from its sequence: sequence 4 starts at
// 24000 ms, and sequence 0 starts at 0, which still counts as timed.
TokenInfo segmentToken(const QString &sessionId, quint64 sequence,
                       const QString &renditionId = "0123456789ab")
{
    TokenInfo info;
    info.url = QStringLiteral("https://media.example/v/seg-%1.ts").arg(sequence);
    info.lectureId = QStringLiteral("lecture");
    info.sessionId = sessionId;
    info.generation = 2;
    info.authorization = "Bearer first";
    info.sourceIv = QByteArray(16, '\x01');
    info.sequence = sequence;
    info.startMs = qint64(sequence) * 6000;
    info.durationMs = 6000;
    info.renditionId = renditionId;
    return info;
}

// Leaves the start at -1, the duration at 0 and the rendition empty, which is how a playlist
// differs from a timed segment when rememberResource decides what to keep.
TokenInfo playlistToken(const QString &sessionId)
{
    TokenInfo info;
    info.url = QStringLiteral("https://media.example/v/master.m3u8");
    info.lectureId = QStringLiteral("lecture");
    info.sessionId = sessionId;
    info.generation = 2;
    return info;
}

// Counts the proxy's sessionStopped on the test thread, where the proxy's signal arrives queued.
class StoppedSessions : public QObject
{
public:
    explicit StoppedSessions(HlsProxyServer *server)
    {
        // The receiver is this object, so the lambda runs on the test thread and the list needs no
        // lock. It runs only while that thread handles events, which the QTRY macros do. An
        // observer must be built before the session is unregistered, or the signal can be missed.
        connect(server, &HlsProxyServer::sessionStopped, this, [this](const QString &id) { ids.append(id); });
    }

    // Ids are kept in order of arrival and duplicates are not removed, so a session reported twice
    // makes an exact comparison fail.
    QStringList ids;
};

// Narrows one event's records to those with a given field value, so that a test can pick out its
// own session by fingerprint. The result keeps the recorder's order.
QList<LogRecorder::Record> recordsOf(const LogRecorder &recorder, const QString &event, const QString &field,
                                     const QString &value)
{
    QList<LogRecorder::Record> matching;
    for (const LogRecorder::Record &record : recorder.withEvent(event)) {
        if (record.field(field) == value)
            matching.append(record);
    }
    return matching;
}

} // namespace

class tst_HlsProxyRegistries : public QObject
{
    Q_OBJECT

private:
    // Owns the thread and, through it, the server. The raw pointer below is borrowed and valid
    // only while this object lives.
    std::unique_ptr<HlsProxyThread> proxy;
    HlsProxyServer *server = nullptr;

    // Calls the slot by name on the proxy thread and waits, so the state can be read as soon as
    // this returns. A misspelt name or wrong argument type is not a compile error; it makes
    // invokeMethod return false. A failed check here leaves only the helper, and the calling test
    // goes on.
    void setPlaybackState(const QString &sessionId, bool active, double rate, bool recentStall)
    {
        QVERIFY(QMetaObject::invokeMethod(server, "updatePlaybackState", Qt::BlockingQueuedConnection,
                                          Q_ARG(QString, sessionId), Q_ARG(bool, active), Q_ARG(double, rate),
                                          Q_ARG(bool, recentStall)));
    }

    // The observer is created before the session ends, so the signal cannot slip past. On return
    // the teardown on the proxy thread is done and the session has reached its final state. The
    // session must be registered, otherwise no signal comes and the wait runs out.
    void unregisterAndWait(HlsProxyServer *target, const QString &sessionId)
    {
        StoppedSessions stopped(target);
        target->unregisterSession(sessionId, QStringLiteral("test_end"));
        QTRY_VERIFY_WITH_TIMEOUT(stopped.ids.contains(sessionId), 60000);
    }

private Q_SLOTS:
    // The logger is started once for the whole run and outlives the individual proxies, which init
    // and cleanup create and destroy around every test and data row.
    void initTestCase() { DiagnosticLogger::initialize(); }

    void cleanupTestCase() { DiagnosticLogger::shutdown(); }

    void init()
    {
        // A fresh proxy means empty tables. The test that counts retired ids and the one that uses
        // a fixed session id both depend on that.
        proxy = std::make_unique<HlsProxyThread>();
        server = proxy->server();
    }

    void cleanup()
    {
        // Runs after a failed test as well, so a proxy is never carried over. Any work that still
        // blocks the proxy thread has to be released before this point.
        proxy.reset();
        server = nullptr;
    }

    void registrationTimeAndReplacement()
    {
        const LogRecorder recorder;
        const QString sessionId = newSessionId();
        SessionInfo info = sessionFor(QStringLiteral("lecture-1"));
        // An obviously old time, which registration has to overwrite instead of keeping.
        info.registeredAtMs = 12345;

        const qint64 before = nowMs();
        server->registerSession(sessionId, info);
        const qint64 after = nowMs();

        SessionInfo stored;
        QVERIFY(server->getSession(sessionId, stored));
        // The two readings bracket the call, so the stamp must lie between them, both ends
        // included, as all three can fall in the same millisecond.
        QVERIFY(stored.registeredAtMs >= before && stored.registeredAtMs <= after);
        SessionInfo expected = info;
        expected.registeredAtMs = stored.registeredAtMs;
        QCOMPARE(stored, expected);

        // Takes some permits so that the second registration has something to drop; the count goes
        // from 3 to 0.
        for (int permit = 0; permit < 3; ++permit)
            QVERIFY(server->acquireRequest(sessionId));
        QCOMPARE(server->activeRequestCount(sessionId), 3);

        // Registering the id again replaces the record, renews the time and drops the permits.
        QTRY_VERIFY_WITH_TIMEOUT(nowMs() > stored.registeredAtMs, 60000);
        const SessionInfo replacement = sessionFor(QStringLiteral("lecture-2"), 7);
        server->registerSession(sessionId, replacement);
        SessionInfo renewed;
        QVERIFY(server->getSession(sessionId, renewed));
        // The strict comparison holds because the test first waited for the clock to move past the
        // old stamp. Without that wait both registrations could share one millisecond.
        QVERIFY(renewed.registeredAtMs > stored.registeredAtMs);
        QCOMPARE(renewed.lectureId, QStringLiteral("lecture-2"));
        QCOMPARE(renewed.authGeneration, 7u);
        QCOMPARE(server->activeRequestCount(sessionId), 0);

        // A replacement is logged as a start of its own, hence two records for one id.
        const auto started = recorder.withEvent(QStringLiteral("session_started"));
        QCOMPARE(started.size(), 2);
        for (int index = 0; index < 2; ++index) {
            QCOMPARE(started[index].category, QStringLiteral("hls"));
            QCOMPARE(started[index].level, QStringLiteral("info"));
            // With exactly two fields, and both of them fingerprints, the record has no room for
            // the plain id, the lecture name or the authorization.
            QCOMPARE(started[index].fields.size(), 2);
            QCOMPARE(started[index].field(QStringLiteral("session_fp")),
                     DiagnosticLogger::fingerprint(sessionId));
        }
        QCOMPARE(started[0].field(QStringLiteral("lecture_fp")), DiagnosticLogger::fingerprint("lecture-1"));
        QCOMPARE(started[1].field(QStringLiteral("lecture_fp")), DiagnosticLogger::fingerprint("lecture-2"));
    }

    void requestPermits()
    {
        const QString sessionId = newSessionId();
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        // Takes permits up to the limit, which the count below shows to be 8. The ninth request is
        // refused, and a refusal must not raise the count.
        for (int permit = 0; permit < HlsProxyServer::MaximumRequestsPerSession; ++permit)
            QVERIFY(server->acquireRequest(sessionId));
        QVERIFY(!server->acquireRequest(sessionId));
        QCOMPARE(server->activeRequestCount(sessionId), 8);

        server->releaseRequest(sessionId);
        QCOMPARE(server->activeRequestCount(sessionId), 7);
        QVERIFY(server->acquireRequest(sessionId));
        QVERIFY(!server->acquireRequest(sessionId));

        // Releases 12 times with 8 permits held. The count has to stop at 0; if it went down to
        // -4, the session could later acquire 12 permits before being refused.
        for (int release = 0; release < 12; ++release)
            server->releaseRequest(sessionId);
        QCOMPARE(server->activeRequestCount(sessionId), 0);
        // Releases beyond the permits held leave nothing to spend.
        for (int permit = 0; permit < HlsProxyServer::MaximumRequestsPerSession; ++permit)
            QVERIFY(server->acquireRequest(sessionId));
        QVERIFY(!server->acquireRequest(sessionId));

        // An id that was never registered holds no permits, and neither a release nor a refused
        // acquire may create an entry for it.
        const QString stranger = newSessionId();
        server->releaseRequest(stranger);
        QCOMPARE(server->activeRequestCount(stranger), 0);
        QVERIFY(!server->acquireRequest(stranger));
        QCOMPARE(server->activeRequestCount(stranger), 0);

        // A late release from a connection of a session that ended creates nothing.
        unregisterAndWait(server, sessionId);
        server->releaseRequest(sessionId);
        QCOMPARE(server->activeRequestCount(sessionId), 0);
        QVERIFY(!server->acquireRequest(sessionId));
        // Registering the id again starts from zero, which also shows that the late release left
        // no negative balance behind.
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        QCOMPARE(server->activeRequestCount(sessionId), 0);
    }

    // A key is kept only if it is exactly 16 bytes long and its session is registered. The lengths
    // 15 and 17 test both sides of that limit, and a rejected key is dropped without an error.
    void sourceKeys_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("stored");

        QTest::newRow("16 bytes") << QByteArray(16, '\x11') << true << true;
        QTest::newRow("15 bytes") << QByteArray(15, '\x11') << true << false;
        QTest::newRow("17 bytes") << QByteArray(17, '\x11') << true << false;
        QTest::newRow("empty") << QByteArray() << true << false;
        QTest::newRow("unregistered session") << QByteArray(16, '\x11') << false << false;
    }

    void sourceKeys()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, registered);
        QFETCH(bool, stored);
        const QString sessionId = newSessionId();
        const QString keyUrl = QStringLiteral("https://media.example/v/key.bin");
        if (registered)
            server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        server->storeSourceKey(sessionId, keyUrl, key);
        // A marker value instead of an empty array shows that a failed lookup leaves the caller's
        // variable as it was.
        QByteArray out = "untouched";
        QCOMPARE(server->sourceKey(sessionId, keyUrl, out), stored);
        QCOMPARE(out, stored ? key : QByteArray("untouched"));
        // The key is found by its exact URL, so one extra character misses even when a key is
        // stored.
        QVERIFY(!server->sourceKey(sessionId, keyUrl + QLatin1Char('2'), out));
    }

    void sourceKeyReplacedThenDropped()
    {
        const QString sessionId = newSessionId();
        const QString keyUrl = QStringLiteral("https://media.example/v/key.bin");
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        server->storeSourceKey(sessionId, keyUrl, QByteArray(16, '\x01'));
        // A second store for the same session and URL replaces the first, so the 0x02 key is the
        // one that comes back.
        server->storeSourceKey(sessionId, keyUrl, QByteArray(16, '\x02'));
        QByteArray out;
        QVERIFY(server->sourceKey(sessionId, keyUrl, out));
        QCOMPARE(out, QByteArray(16, '\x02'));

        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        // Cleared first, so that finding it still empty proves that the failed lookup wrote
        // nothing. There is no wait for sessionStopped before the lookup: the keys are gone as
        // soon as unregisterSession returns.
        out.clear();
        QVERIFY(!server->sourceKey(sessionId, keyUrl, out));
        QVERIFY(out.isEmpty());

        // Registered afresh, the session starts without the keys of its earlier life.
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        QVERIFY(!server->sourceKey(sessionId, keyUrl, out));
    }

    // Rates are held within 0.25 to 4.0. The two flags vary from row to row without following the
    // rate, so a flag that was mixed up or derived from the rate would fail.
    void playbackState_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("storedRate");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("recentStall");

        QTest::newRow("zero") << 0.0 << 0.25 << true << false;
        QTest::newRow("below the minimum") << 0.1 << 0.25 << false << true;
        // Ordered comparisons with NaN are false, so a plain clamp would let it through unchanged.
        // It has to be caught separately and is stored as the minimum.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.25 << true << true;
        QTest::newRow("negative") << -1.0 << 0.25 << false << false;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 0.25 << true << false;
        QTest::newRow("within") << 1.5 << 1.5 << true << false;
        // 8.0 is cut to the upper limit of 4.0, and infinity in the last row ends at the same
        // value.
        QTest::newRow("above the maximum") << 8.0 << 4.0 << false << true;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 4.0 << true << true;
    }

    void playbackState()
    {
        QFETCH(double, rate);
        QFETCH(double, storedRate);
        QFETCH(bool, playing);
        QFETCH(bool, recentStall);
        const QString sessionId = newSessionId();
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        setPlaybackState(sessionId, playing, rate, recentStall);

        // The fields are optionals, so "nothing reported" differs from a reported false. That is
        // why the comparisons name the optional type and why the checks further down look for
        // empty ones.
        const HlsProxyServer::PlaybackState state = server->playbackState(sessionId);
        QCOMPARE(state.playing, std::optional<bool>(playing));
        QCOMPARE(state.playbackRate, std::optional<double>(storedRate));
        QCOMPARE(state.recentStall, std::optional<bool>(recentStall));

        // A report for an id without a session is discarded, and asking about that id returns a
        // state with no values.
        const QString stranger = newSessionId();
        setPlaybackState(stranger, playing, rate, recentStall);
        const HlsProxyServer::PlaybackState nothing = server->playbackState(stranger);
        QVERIFY(!nothing.playing && !nothing.playbackRate && !nothing.recentStall);

        // An unregistered session loses what it reported.
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        const HlsProxyServer::PlaybackState forgotten = server->playbackState(sessionId);
        QVERIFY(!forgotten.playing && !forgotten.playbackRate && !forgotten.recentStall);
    }

    // A snapshot is applied when its generation is at least the session's. Equal generations count
    // as current, so only a strictly older snapshot is ignored.
    void authenticationSnapshot_data()
    {
        QTest::addColumn<quint64>("sessionGeneration");
        QTest::addColumn<quint64>("snapshotGeneration");
        QTest::addColumn<bool>("rewritten");

        QTest::newRow("older") << quint64(5) << quint64(4) << false;
        QTest::newRow("equal") << quint64(5) << quint64(5) << true;
        QTest::newRow("newer") << quint64(5) << quint64(9) << true;
        // Compared unsigned: a session past the signed range is newer than any small generation.
        QTest::newRow("older than a generation past the signed range")
            << (quint64(1) << 63) << quint64(1) << false;
        // Read as signed, this generation would be the most negative number and would seem older
        // than 1. The unsigned comparison lets it through.
        QTest::newRow("past the signed range") << quint64(1) << (quint64(1) << 63) << true;
    }

    void authenticationSnapshot()
    {
        QFETCH(quint64, sessionGeneration);
        QFETCH(quint64, snapshotGeneration);
        QFETCH(bool, rewritten);
        const QString sessionId = newSessionId();
        const SessionInfo original = sessionFor(QStringLiteral("lecture"), sessionGeneration);
        server->registerSession(sessionId, original);
        TokenInfo playlist = playlistToken(sessionId);
        // playlistToken leaves the credentials empty, so they are copied from the session.
        // Otherwise the final comparison could not show whether the token kept them.
        playlist.authorization = original.authorization;
        playlist.acceptLanguage = original.acceptLanguage;
        const QString token = server->registerToken(playlist);
        QVERIFY(!token.isEmpty());

        MediaAuthSnapshot snapshot;
        snapshot.authorization = "Bearer second";
        snapshot.acceptLanguage = "ar";
        snapshot.generation = snapshotGeneration;
        // Runs on the proxy thread and waits, so the captured snapshot outlives the call and the
        // stored session can be read straight afterwards.
        QMetaObject::invokeMethod(
            server, [&] { server->updateAuthenticationSnapshot(snapshot); }, Qt::BlockingQueuedConnection);

        SessionInfo stored;
        QVERIFY(server->getSession(sessionId, stored));
        QCOMPARE(stored.authorization, rewritten ? snapshot.authorization : original.authorization);
        QCOMPARE(stored.acceptLanguage, rewritten ? snapshot.acceptLanguage : original.acceptLanguage);
        // In the equal row this number is 5 either way, so there the authorization and language
        // are what show that the snapshot was applied.
        QCOMPARE(stored.authGeneration, rewritten ? snapshotGeneration : sessionGeneration);
        QCOMPARE(stored.lectureId, original.lectureId);
        QCOMPARE(stored.registeredAtMs > 0, true);

        TokenInfo resolved;
        QCOMPARE(server->resolveToken(token, resolved), HlsTokenRegistry::Resolution::Resolved);
        // A token keeps the credentials it was registered with. In the rewritten rows the session
        // already holds "Bearer second" while this token still resolves with "Bearer first".
        QCOMPARE(resolved.authorization, original.authorization);
        QCOMPARE(resolved.acceptLanguage, original.acceptLanguage);
    }

    // The rejected tokens and the unregistered case each fall short of the accepted timed segment,
    // so a failing row points to the condition that was not respected.
    void rememberResourceSkips_data()
    {
        QTest::addColumn<TokenInfo>("token");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("remembered");

        // The rows are built apart from the test that uses them, so the id is a fixed text
        // repeated in both functions instead of a new one.
        const QString sessionId = QStringLiteral("remembering-session");
        TokenInfo timed = segmentToken(sessionId, 4);
        TokenInfo initialisation = segmentToken(sessionId, 0);
        // Sequence 0 would normally start at 0 and be kept. It is the start of -1 with no duration
        // that marks a section without a place on the timeline.
        initialisation.startMs = -1;
        initialisation.durationMs = 0;
        TokenInfo noRendition = timed;
        noRendition.renditionId.clear();
        TokenInfo noSession = timed;
        noSession.sessionId.clear();

        QTest::newRow("timed segment") << timed << true << true;
        QTest::newRow("playlist") << playlistToken(sessionId) << true << false;
        QTest::newRow("initialisation section") << initialisation << true << false;
        QTest::newRow("empty rendition") << noRendition << true << false;
        QTest::newRow("empty session") << noSession << true << false;
        QTest::newRow("unregistered session") << timed << false << false;
    }

    void rememberResourceSkips()
    {
        QFETCH(TokenInfo, token);
        QFETCH(bool, registered);
        QFETCH(bool, remembered);
        const QString sessionId = QStringLiteral("remembering-session");
        if (registered)
            server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        server->rememberResource(token);

        // rememberResource returns nothing, so its effect is read back from the map. The lookup
        // uses the token's own session and rendition, which means that the rows with an empty one
        // ask for that empty name.
        const auto kept = server->rememberedResources(token.sessionId, token.renditionId);
        QCOMPARE(kept.size(), remembered ? 1 : 0);
        if (remembered)
            QCOMPARE(kept.value(token.sequence), token);
    }

    void rememberResourceKeepsTheLaterRecordInSequenceOrder()
    {
        const QString sessionId = newSessionId();
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));

        // The order 7, 5, 6 is deliberate: keys() must return 5, 6, 7, so the result is sorted by
        // sequence and not by arrival.
        for (const quint64 sequence : {7u, 5u, 6u})
            server->rememberResource(segmentToken(sessionId, sequence));
        // The same sequence with another URL, so it can be seen which of the two records is kept
        // for sequence 6.
        TokenInfo later = segmentToken(sessionId, 6);
        later.url = QStringLiteral("https://media.example/v/seg-6-again.ts");
        server->rememberResource(later);
        // Also sequence 6 but in a different rendition. It must neither replace the record above
        // nor add to the first rendition's map.
        server->rememberResource(segmentToken(sessionId, 6, QStringLiteral("ba9876543210")));

        const auto kept = server->rememberedResources(sessionId, QStringLiteral("0123456789ab"));
        QCOMPARE(kept.keys(), QList<quint64>({5, 6, 7}));
        QCOMPARE(kept.value(6), later);
        QCOMPARE(server->rememberedResources(sessionId, QStringLiteral("ba9876543210")).size(), 1);

        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        QVERIFY(server->rememberedResources(sessionId, QStringLiteral("0123456789ab")).isEmpty());
    }

    void unregisteringWhatIsNotRegisteredDoesNothing()
    {
        const QString ended = newSessionId();
        server->registerSession(ended, sessionFor(QStringLiteral("lecture")));
        // Waiting for the teardown puts this id in the Retired state before the recorder and
        // observer exist, so its own log record and signal are not counted below.
        unregisterAndWait(server, ended);

        const LogRecorder recorder;
        StoppedSessions stopped(server);
        // The three cases are an empty id, an id never seen and an id already retired. None of
        // them may log, emit a signal or change the state.
        server->unregisterSession(QString(), QStringLiteral("empty"));
        server->unregisterSession(newSessionId(), QStringLiteral("never_registered"));
        server->unregisterSession(ended, QStringLiteral("already_unregistered"));
        QCOMPARE(server->sessionState(ended), SessionState::Retired);

        // The sentinel's teardown is queued behind any the calls above could have posted.
        const QString sentinel = newSessionId();
        server->registerSession(sentinel, sessionFor(QStringLiteral("lecture")));
        server->unregisterSession(sentinel, QStringLiteral("sentinel"));
        QTRY_VERIFY_WITH_TIMEOUT(!stopped.ids.isEmpty(), 60000);
        // The list holds the sentinel and nothing else. Queued calls run in order, so a teardown
        // posted by the earlier calls would have appeared in front of it.
        QCOMPARE(stopped.ids, QStringList({sentinel}));

        const auto stoppedRecords = recorder.withEvent(QStringLiteral("session_stopped"));
        QCOMPARE(stoppedRecords.size(), 1);
        QCOMPARE(stoppedRecords.constFirst().field(QStringLiteral("reason")), QStringLiteral("sentinel"));
    }

    void unregisterRetiresTheSession()
    {
        const LogRecorder recorder;
        StoppedSessions stopped(server);
        const QString sessionId = newSessionId();

        // Registration and unregistration are both bracketed by clock readings, from which the
        // limits for the logged lifetime are calculated further down.
        const qint64 beforeRegistering = nowMs();
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        const qint64 afterRegistering = nowMs();
        const QString playlist = server->registerToken(playlistToken(sessionId));
        const QString segment = server->registerToken(segmentToken(sessionId, 1));
        QVERIFY(!playlist.isEmpty() && !segment.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(nowMs() > afterRegistering, 60000);

        const qint64 beforeUnregistering = nowMs();
        server->unregisterSession(sessionId, QStringLiteral("quality_switch"));
        const qint64 afterUnregistering = nowMs();
        // The teardown runs on another thread and may already be finished here, so either state is
        // correct. The sessionStates test blocks that thread in order to see Retiring for certain.
        const SessionState atOnce = server->sessionState(sessionId);
        QVERIFY2(atOnce == SessionState::Retiring || atOnce == SessionState::Retired,
                 QByteArray::number(int(atOnce)));

        // The record is read without waiting, so it has to be written before unregisterSession
        // returns and not during the later teardown.
        const auto records =
            recordsOf(recorder, QStringLiteral("session_stopped"), QStringLiteral("session_fp"),
                      DiagnosticLogger::fingerprint(sessionId));
        QCOMPARE(records.size(), 1);
        const LogRecorder::Record &record = records.constFirst();
        QCOMPARE(record.category, QStringLiteral("hls"));
        QCOMPARE(record.level, QStringLiteral("info"));
        QCOMPARE(record.field(QStringLiteral("reason")), QStringLiteral("quality_switch"));
        const qint64 lifetimeMs = record.fields.value(QStringLiteral("lifetime_ms")).toLongLong();
        // The shortest possible lifetime runs between the inner readings and the longest between
        // the outer ones. If registration fell between 100 and 102 and unregistration between 110
        // and 113, the logged value could be 8 to 13. The earlier wait for the clock to advance
        // keeps it above zero.
        QVERIFY2(lifetimeMs >= beforeUnregistering - afterRegistering &&
                     lifetimeMs <= afterUnregistering - beforeRegistering,
                 QByteArray::number(lifetimeMs));
        QVERIFY(lifetimeMs > 0);

        QTRY_COMPARE_WITH_TIMEOUT(stopped.ids, QStringList({sessionId}), 60000);
        QCOMPARE(server->sessionState(sessionId), SessionState::Retired);
        SessionInfo out;
        QVERIFY(!server->getSession(sessionId, out));
        TokenInfo resolved;
        // Tokens of an ended session resolve as RetiredSession and not as unknown, and the session
        // id is filled in all the same, so a caller can tell which session was meant.
        QCOMPARE(server->resolveToken(playlist, resolved), HlsTokenRegistry::Resolution::RetiredSession);
        QCOMPARE(server->resolveToken(segment, resolved), HlsTokenRegistry::Resolution::RetiredSession);
        QCOMPARE(resolved.sessionId, sessionId);
        QVERIFY(!server->acquireRequest(sessionId));

        // Retirement is not final: registering the same id makes it Active again, and it accepts
        // tokens and permits like a new one.
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        QCOMPARE(server->sessionState(sessionId), SessionState::Active);
        QVERIFY(!server->registerToken(playlistToken(sessionId)).isEmpty());
        QVERIFY(server->acquireRequest(sessionId));
    }

    void sessionStates()
    {
        const QString sessionId = newSessionId();
        QCOMPARE(server->sessionState(sessionId), SessionState::Unknown);
        server->registerSession(sessionId, sessionFor(QStringLiteral("lecture")));
        QCOMPARE(server->sessionState(sessionId), SessionState::Active);

        // While the proxy thread is busy the teardown waits in its queue: the id reads Retiring.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool releaseSent = false;
        // If a check fails and the test returns early, the proxy thread would stay blocked and
        // destroying the proxy could not finish. The flag is needed because setting a promise
        // twice throws.
        const auto releaseProxyThread = qScopeGuard([&] {
            if (!releaseSent)
                release.set_value();
        });
        std::promise<void> busy;
        QMetaObject::invokeMethod(
            server,
            [&busy, released] {
                busy.set_value();
                released.wait();
            },
            Qt::QueuedConnection);
        // Waits until the proxy thread is really inside the blocking call, so the teardown posted
        // next has to queue behind it.
        busy.get_future().wait();
        StoppedSessions stopped(server);
        server->unregisterSession(sessionId, QStringLiteral("test_end"));
        QCOMPARE(server->sessionState(sessionId), SessionState::Retiring);
        release.set_value();
        releaseSent = true;
        // Once released, the proxy thread runs the queued teardown. The signal marks its end,
        // after which the state must read Retired.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.ids, QStringList({sessionId}), 60000);
        QCOMPARE(server->sessionState(sessionId), SessionState::Retired);
    }

    void onlyTheLastRetiredIdsAreKept()
    {
        StoppedSessions stopped(server);
        QStringList ids;
        // 300 sessions exceed the 256 ids that are remembered, so the remaining 44 should be
        // forgotten and read as Unknown.
        for (int index = 0; index < 300; ++index) {
            ids.append(newSessionId());
            server->registerSession(ids.constLast(), sessionFor(QStringLiteral("lecture")));
            server->unregisterSession(ids.constLast(), QStringLiteral("test_end"));
        }
        // Waits for every teardown before counting, because an id that still read Retiring would
        // be missing from both totals.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.ids.size(), 300, 60000);

        int retired = 0;
        int unknown = 0;
        for (const QString &id : std::as_const(ids)) {
            const SessionState state = server->sessionState(id);
            // The comparison yields 0 or 1, so adding it counts the matches.
            retired += state == SessionState::Retired;
            unknown += state == SessionState::Unknown;
        }
        QCOMPARE(retired, 256);
        QCOMPARE(unknown, 44);
    }

    // Several rejections of one kind inside a window give one warning at once and one summary
    // at the window's end, carrying the first rejection's sample.
    void rejectionWindows_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("samples");
        QTest::addColumn<qulonglong>("suppressed");

        // The suppressed count is one less than the number of samples, since the first rejection
        // is logged at once: 5 samples leave 4.
        QTest::newRow("request limit of one session")
            << QStringLiteral("request_limit") << QStringList(5, QStringLiteral("aaaaaaaaaaaa")) << 4ull;
        // Three different samples still share one window, so unknown tokens are grouped without
        // regard to the sample. A stream of random tokens therefore cannot cause one warning each.
        QTest::newRow("unknown tokens of one resource type")
            << QStringLiteral("unknown_token")
            << QStringList({"bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd"}) << 2ull;
        QTest::newRow("retired session")
            << QStringLiteral("retired_session") << QStringList(2, QStringLiteral("eeeeeeeeeeee")) << 1ull;
    }

    void rejectionWindows()
    {
        QFETCH(QString, reason);
        QFETCH(QStringList, samples);
        QFETCH(qulonglong, suppressed);
        const LogRecorder recorder;

        QElapsedTimer window;
        // Started before the first rejection, so the elapsed time read at the summary cannot be
        // shorter than the window.
        window.start();
        for (const QString &sample : std::as_const(samples))
            server->recordRejected(reason, sample, QStringLiteral("segment"));

        const auto atOnce = recorder.withEvent(QStringLiteral("request_rejected"));
        QCOMPARE(atOnce.size(), 1);
        QCOMPARE(atOnce.constFirst().category, QStringLiteral("hls"));
        QCOMPARE(atOnce.constFirst().level, QStringLiteral("warning"));
        // The whole map is compared, so an extra field, such as a suppressed count in this first
        // warning, would fail.
        QCOMPARE(atOnce.constFirst().fields,
                 QVariantMap({{QStringLiteral("reason"), reason},
                              {QStringLiteral("resource_type"), QStringLiteral("segment")},
                              {QStringLiteral("sample_fp"), samples.constFirst()}}));
        // The summary belongs to the end of the window and must not be there yet.
        QVERIFY(recorder.withEvent(QStringLiteral("request_rejected_summary")).isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(recorder.withEvent(QStringLiteral("request_rejected_summary")).size(), 1,
                                  60000);
        QVERIFY2(window.elapsed() >= 950, QByteArray::number(window.elapsed()));
        const LogRecorder::Record summary =
            recorder.withEvent(QStringLiteral("request_rejected_summary")).constFirst();
        QCOMPARE(summary.level, QStringLiteral("warning"));
        // The type is checked on its own because comparing variants converts between number types,
        // so the map comparison below would also accept a plain int of equal value.
        QCOMPARE(summary.fields.value(QStringLiteral("suppressed")).metaType(),
                 QMetaType::fromType<quint64>());
        QCOMPARE(summary.fields,
                 QVariantMap({{QStringLiteral("reason"), reason},
                              {QStringLiteral("resource_type"), QStringLiteral("segment")},
                              {QStringLiteral("sample_fp"), samples.constFirst()},
                              {QStringLiteral("suppressed"), QVariant::fromValue<quint64>(suppressed)}}));
        // Checked again after the window has closed: the later rejections appear in the summary
        // only and never as warnings of their own.
        QCOMPARE(recorder.withEvent(QStringLiteral("request_rejected")).size(), 1);
    }

    // Six rejections must open six windows, each with its own immediate warning. Request limits
    // are kept apart by sample, and here also by resource type and reason; the two unknown tokens
    // share a sample and differ in resource type.
    void separateKindsHaveSeparateWindows()
    {
        const LogRecorder recorder;
        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("bbbbbbbbbbbb"), "segment");
        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("aaaaaaaaaaaa"), "playlist");
        server->recordRejected(QStringLiteral("unknown_session"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        server->recordRejected(QStringLiteral("unknown_token"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        server->recordRejected(QStringLiteral("unknown_token"), QStringLiteral("aaaaaaaaaaaa"), "key");
        QCOMPARE(recorder.withEvent(QStringLiteral("request_rejected")).size(), 6);
    }

    // A window that saw one rejection closes without a summary. A second window opened just after
    // it closes later, so once its summary is there the first one has closed too.
    void singleRejectionHasNoSummary()
    {
        const LogRecorder recorder;
        server->recordRejected(QStringLiteral("unknown_session"), QStringLiteral("aaaaaaaaaaaa"), "key");
        // Another sample opens a separate window for unknown_session, and the repeat gives that
        // window one suppressed rejection to summarise.
        server->recordRejected(QStringLiteral("unknown_session"), QStringLiteral("ffffffffffff"), "key");
        server->recordRejected(QStringLiteral("unknown_session"), QStringLiteral("ffffffffffff"), "key");

        QTRY_COMPARE_WITH_TIMEOUT(recorder.withEvent(QStringLiteral("request_rejected_summary")).size(), 1,
                                  60000);
        // One summary in total, carrying the second sample, shows that the single rejection
        // produced none.
        const auto summaries = recorder.withEvent(QStringLiteral("request_rejected_summary"));
        QCOMPARE(summaries.constFirst().field(QStringLiteral("sample_fp")), QStringLiteral("ffffffffffff"));
    }

    void rejectionAfterTheWindowIsLoggedAtOnce()
    {
        const LogRecorder recorder;
        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        // The summary is the sign that the window has closed. Without this wait the third
        // rejection would merely be counted as suppressed.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.withEvent(QStringLiteral("request_rejected_summary")).size(), 1,
                                  60000);

        server->recordRejected(QStringLiteral("request_limit"), QStringLiteral("aaaaaaaaaaaa"), "segment");
        // The count of 2 consists of the warning that opened the first window and the one that
        // opened the second.
        QCOMPARE(recorder.withEvent(QStringLiteral("request_rejected")).size(), 2);
    }

    // The stream controller registers from the GUI thread while connections use the same tables
    // on the proxy thread. Also built under ThreadSanitizer (scripts/test-tsan).
    void concurrentRegistrationAndRequests()
    {
        // Six ids shared by both threads are few enough for registrations, permits and teardowns
        // to meet on the same session often.
        QStringList ids;
        for (int index = 0; index < 6; ++index)
            ids.append(newSessionId());

        std::atomic<bool> stop{false};
        std::atomic<int> proxyRounds{0};
        std::atomic<int> countsOutOfRange{0};
        std::promise<void> proxyLoopDone;
        std::future<void> proxyFinished = proxyLoopDone.get_future();
        HlsProxyServer *const target = server;
        QMetaObject::invokeMethod(
            target,
            [&, ids] {
                // The loop occupies the proxy thread until it is told to stop. Teardowns posted in
                // the meantime wait in that thread's queue, so sessionStopped is expected only
                // after the loop has ended.
                for (int round = 0; !stop.load(); ++round) {
                    for (const QString &id : ids) {
                        int held = 0;
                        // The test thread may register the id again during this loop, which sets
                        // its permits back to zero and lets more than 8 calls succeed. The bound
                        // ends the loop after at most 9 so that it cannot run on.
                        while (held <= HlsProxyServer::MaximumRequestsPerSession &&
                               target->acquireRequest(id))
                            ++held;
                        // Compared with the allowed range and not with held, because a
                        // registration on the other thread can reset the count at any moment.
                        const int count = target->activeRequestCount(id);
                        if (count < 0 || count > HlsProxyServer::MaximumRequestsPerSession)
                            ++countsOutOfRange;
                        // The rate cycles through 0.5, 1.5, 2.5 and 3.5, all inside the accepted
                        // limits, while the two flags change at different intervals.
                        target->updatePlaybackState(id, round % 2 == 0, 0.5 + round % 4, round % 3 == 0);
                        target->rememberResource(segmentToken(id, quint64(round % 50)));
                        // Gives back as many permits as were taken. If the session was replaced or
                        // ended in between, these become surplus releases, which must not push the
                        // count below zero.
                        for (; held > 0; --held)
                            target->releaseRequest(id);
                    }
                    proxyRounds.store(round + 1);
                }
                proxyLoopDone.set_value();
            },
            Qt::QueuedConnection);

        // Whatever fails below, the proxy thread must be free again before the server goes.
        const auto stopProxyLoop = qScopeGuard([&] {
            stop.store(true);
            proxyFinished.wait_for(std::chrono::seconds(60));
        });
        StoppedSessions stopped(target);
        int unregistered = 0;
        int refusedTokens = 0;
        QElapsedTimer running;
        running.start();
        // Runs for at least 3000 steps and until the proxy thread has completed 100 rounds, so
        // that both sides do real work on slow machines too. The time limit stops a run that makes
        // no progress.
        for (int step = 0; step < 3000 || proxyRounds.load() < 100; ++step) {
            if (running.elapsed() > 60000)
                break;
            const QString &id = ids.at(step % ids.size());
            target->registerSession(id, sessionFor(QStringLiteral("lecture")));
            // The session was registered just above, and this is the only thread that unregisters,
            // so an empty token here counts as a refusal that should not occur.
            for (quint64 sequence = 0; sequence < 3; ++sequence)
                refusedTokens += target->registerToken(segmentToken(id, sequence)).isEmpty();
            const int count = target->activeRequestCount(id);
            if (count < 0 || count > HlsProxyServer::MaximumRequestsPerSession)
                ++countsOutOfRange;
            // Six ids and a step of three line up, so the ids at positions 0 and 3 are only ever
            // registered again, while the other four end on every visit. A run of 3000 steps
            // unregisters 2000 times.
            if (step % 3 != 0) {
                target->unregisterSession(id, QStringLiteral("stress"));
                ++unregistered;
            }
        }
        stop.store(true);

        // The loop must have ended before its counters are judged and before the proxy thread can
        // get to the queued teardowns.
        QCOMPARE(proxyFinished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Fails if the time limit ended the run too early for the threads to have overlapped
        // enough.
        QVERIFY(proxyRounds.load() >= 100);
        QCOMPARE(countsOutOfRange.load(), 0);
        QCOMPARE(refusedTokens, 0);
        // Each unregistration ended an active session and so owes exactly one signal. They are
        // delivered here, as the test thread handled no events during its loop.
        QTRY_COMPARE_WITH_TIMEOUT(int(stopped.ids.size()), unregistered, 60000);
        // A last look once both threads are quiet: whatever order the calls took, no id may be
        // left with a count outside the limits.
        for (const QString &id : std::as_const(ids)) {
            const int count = target->activeRequestCount(id);
            QVERIFY(count >= 0 && count <= HlsProxyServer::MaximumRequestsPerSession);
        }
    }
};

// The event loop provided by this main is what delivers the queued sessionStopped signals to the
// test thread.
QTEST_GUILESS_MAIN(tst_HlsProxyRegistries)
#include "tst_HlsProxyRegistries.moc"
