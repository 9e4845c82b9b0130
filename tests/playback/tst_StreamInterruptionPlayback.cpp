#include "../hlsproxy/HlsProxySessionProbe.h"
#include "../hlsproxy/ProxyTestSession.h"
#include "../hlsproxy/RealPlayerRun.h"
#include "../net/ProcessWideSession.h"
#include "StreamTestRig.h"
#include "app/AppFailure.h"
#include "app/DiagnosticLogger.h"
#include "app/EventLoopStallMonitor.h"
#include "media/SeekSettleTracker.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/QtMessageRecorder.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ThreadHoldTimer.h"
#include "testsupport/ThrottledRelay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;
using quorin::test::ProcessWideSession;
using quorin::test::RealPlayer;
using quorin::test::ThrottledRelay;
using Response = FixtureServer::Response;

namespace {

const QString kRefresh = QStringLiteral("auth/refresh");

// Qt 6.4's stop asks GStreamer for the paused state and waits up to a second for it, on the GUI
// thread; when the pipeline has not got there by then, Qt says so in its player category's debug
// log. It says the same when GStreamer fails the state change before the second is out, which it
// does as soon as an element of the pipeline posts an error during the wait: the player's HTTP
// source, whose read of a stream that ended just before the stop is refused when it asks again. That
// refusal holds no one, and its error reaches no source the player plays nor the page (the empty
// source that follows takes the pipeline to its null state, which drops the error from its bus;
// should the error come during that change and fail it, the player reports it once it has no source,
// and playback control sets it aside). So the words are told apart by how long the GUI thread had
// been held when Qt said them, since its event loop last turned (ThreadHoldTimer: its waits for a
// processor do not count, whoever had it; the wait it sleeps through in the stop does): a second or
// more is a stop that waited out its second. While this lives, that category is on and those words
// are kept.
class PlayerStopWaits
{
public:
    // How long Qt 6.4's stop waits for the pipeline to pause.
    static constexpr qint64 StopWaitMs = 1000;

    PlayerStopWaits()
    {
        m_messages.setObserver([this](const quorin::test::QtMessageRecorder::Message &message) {
            if (!message.text.contains(QLatin1String("Unable to set the pipeline to the stopped state")) ||
                QThread::currentThread() != thread())
                return;
            const double heldMs = m_sinceTheLastTurn.elapsedMs();
            (heldMs >= StopWaitMs ? m_givenUp : m_refused)
                .append(message.text + QStringLiteral(" (the window held %1 ms)").arg(qRound64(heldMs)));
        });
        m_turns.setTimerType(Qt::PreciseTimer);
        m_turns.setInterval(10);
        QObject::connect(&m_turns, &QTimer::timeout, [this] { m_sinceTheLastTurn.start(); });
        m_sinceTheLastTurn.start();
        m_turns.start();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia.player.debug=true"));
    }
    ~PlayerStopWaits() { QLoggingCategory::setFilterRules(QString()); }
    PlayerStopWaits(const PlayerStopWaits &) = delete;
    PlayerStopWaits &operator=(const PlayerStopWaits &) = delete;

    // The stops that gave up waiting, in Qt's words.
    [[nodiscard]] QStringList givenUp() const { return m_givenUp; }
    // The stops GStreamer refused before Qt's second was out, in Qt's words.
    [[nodiscard]] QStringList refused() const { return m_refused; }

private:
    [[nodiscard]] QThread *thread() const { return m_turns.thread(); }

    QTimer m_turns;
    quorin::test::ThreadHoldTimer m_sinceTheLastTurn;
    QStringList m_givenUp;
    QStringList m_refused;
    // Last: made once what its observer uses is there, and gone before it.
    quorin::test::QtMessageRecorder m_messages;
};

} // namespace

// A real media player through the proxy meets what interrupts a lecture that plays: the origin
// cut off for a while, and the sign-in expiring, again and again, while the lecture goes on.
class tst_StreamInterruptionPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    ProcessWideSession account;

    [[nodiscard]] QString lectureUrl(quint16 port) const
    {
        return QStringLiteral("https://localhost:%1/media/%2").arg(port).arg(longLecture());
    }

    [[nodiscard]] static QString longMp4Url(quint16 port)
    {
        return QStringLiteral("https://localhost:%1/media/%2").arg(port).arg(longMp4());
    }

    // How far ahead of the player the online MP4 stream has fetched, in the file's time; -1 before
    // the player knows the duration.
    [[nodiscard]] qint64 mp4FetchedAheadMs(const RealPlayer &real) const
    {
        const SecureMediaStream *stream = controller->latestSecureStream();
        const qint64 duration = real.player.duration();
        if (!stream || stream->size() <= 0 || duration <= 0)
            return -1;
        return stream->fetchedEnd() * duration / stream->size() - real.player.position();
    }

    // Whether the proxy has held a request of the session for a new try, as it does during an
    // outage, putting the try off by at least the delay.
    [[nodiscard]] bool proxyHeldARequestOf(const QString &sessionId, int delayMs = 0) const
    {
        const QString fingerprint = DiagnosticLogger::fingerprint(sessionId);
        for (const auto &record : recorder->inCategory(QStringLiteral("hls"))) {
            if (record.event == QLatin1String("upstream_retry_scheduled") &&
                record.field(QStringLiteral("session_fp")) == fingerprint &&
                record.fields.value(QStringLiteral("delay_ms")).toInt() >= delayMs)
                return true;
        }
        return false;
    }

    // How many reads of the player wait on the network: requests of the HLS session waiting on their
    // origin or held for a new try, or the MP4 stream's read held through an outage.
    [[nodiscard]] int readsWaitingOnTheNetwork(const QString &sessionId,
                                               const QPointer<SecureMediaStream> &stream) const
    {
        if (sessionId.isEmpty())
            return stream && stream->ridesOutAnOutage() && !stream->readState().aborted ? 1 : 0;
        return HlsProxySessionProbe::awaitingTheirOrigin(server, sessionId, ProxyResourceType::Segment) +
               HlsProxySessionProbe::awaitingTheirOrigin(server, sessionId, ProxyResourceType::Playlist) +
               server->heldRequestCount(sessionId);
    }

    // What the origin answers every request of the long lectures with, once the test says so.
    enum class Refusal { None, Forbidden, Gone };
    struct Refusals
    {
        Refusal kind = Refusal::None;
        QElapsedTimer clock;
        qint64 firstAtMs = -1; // on the clock; -1 until one was sent
    };

    // Serves the long HLS and MP4 lectures from the origin (ranges included) until the refusal is
    // set: from then on every request of them is refused with it (a plain 403, with no structured
    // code, or a 404), and the first refusal's time is noted.
    void serveLecturesUntilRefused(const std::shared_ptr<Refusals> &refusals)
    {
        const auto answer = [refusals](const FixtureServer::Request &request, const QByteArray &type) {
            const QString path = QString::fromUtf8(request.path);
            if (refusals->kind != Refusal::None) {
                if (refusals->firstAtMs < 0)
                    refusals->firstAtMs = refusals->clock.elapsed();
                return refusals->kind == Refusal::Forbidden ? Response(403, "forbidden", "text/plain")
                                                            : Response(404, "gone", "text/plain");
            }
            const QString file = MediaFixtures::path(path.mid(7));
            if (!QFile::exists(file))
                return Response(404);
            return Response::file(file, type);
        };
        const QString folder = QStringLiteral("/media/") + longLecture().section(u'/', 0, -2) + u'/';
        origin->setPrefixHandler(folder, [answer](const FixtureServer::Request &request) {
            return answer(request, request.path.endsWith(".ts") ? "video/mp2t" : QByteArray());
        });
        origin->setHandler(
            QStringLiteral("/media/") + mp4Fixtures().value(QStringLiteral("long")).toString(),
            [answer](const FixtureServer::Request &request) { return answer(request, "video/mp4"); });
    }

    enum class StallOf { Nothing, Segments, Everything };
    enum class LeaveScene { OutagePastTheFetched, OutageWithinTheFetched, OutageRanDry, NoOutage, Offline };
    enum class Waiting { StalledSegment, StalledPlaylist, Held };
    enum class DuringTheOutage { Nothing, Back, Quality, SecondSeek };
    enum class KeptSeek { ThenPaused, AfterAnOutageNoted };

    // The player was given a seek to the target since it had been given the number of seeks, and
    // stands there; false on a failure shown or a player error first.
    bool reachesTheSeek(const RealPlayer &real, const QSignalSpy &failures, qsizetype seeksBefore,
                        qint64 targetMs) const
    {
        return QTest::qWaitFor(
                   [&] {
                       return (seeksGiven().mid(seeksBefore).contains(targetMs) &&
                               qAbs(real.player.position() - targetMs) <= 1000) ||
                              !failures.isEmpty() || real.errors > 0;
                   },
                   120000) &&
               failures.isEmpty() && real.errors == 0;
    }

    // Serves the long lecture's files from the origin, but what `stalled` names is never answered
    // once it is set: the connection stays open with nothing sent.
    void serveLectureUntilStalled(const std::shared_ptr<StallOf> &stalled)
    {
        const QString folder = QStringLiteral("/media/") + longLecture().section(u'/', 0, -2) + u'/';
        origin->setPrefixHandler(folder, [stalled](const FixtureServer::Request &request) {
            const QString path = QString::fromUtf8(request.path);
            const bool segment = path.endsWith(QLatin1String(".ts"));
            if (*stalled == StallOf::Everything || (segment && *stalled == StallOf::Segments))
                return Response::hung();
            QFile body(MediaFixtures::path(path.mid(7)));
            if (!body.open(QIODevice::ReadOnly))
                return Response(404);
            return segment ? Response(200, body.readAll(), "video/mp2t") : Response(200, body.readAll());
        });
    }

    // Where the last shown failure left the player, as the failure's record wrote it.
    [[nodiscard]] qint64 lastPlaybackPosition() const
    {
        const auto shownFailures = playbackRecords(QStringLiteral("failure_displayed"));
        return shownFailures.isEmpty()
                   ? -1
                   : shownFailures.last().fields.value(QStringLiteral("position_ms")).toLongLong();
    }

    // Where the last record of the event stands in the playback log, or -1.
    [[nodiscard]] qsizetype lastIndexOf(const QString &event) const
    {
        const auto records = recorder->inCategory(QStringLiteral("playback"));
        for (qsizetype at = records.size() - 1; at >= 0; --at) {
            if (records.at(at).event == event)
                return at;
        }
        return -1;
    }

    // Where the first record of the event after the given place stands in the playback log, or -1.
    [[nodiscard]] qsizetype indexAfter(const QString &event, qsizetype after = -1) const
    {
        const auto records = recorder->inCategory(QStringLiteral("playback"));
        for (qsizetype at = after + 1; at < records.size(); ++at) {
            if (records.at(at).event == event)
                return at;
        }
        return -1;
    }

    // What taking the player's stream down showed: whether the stream had ended (and let go of
    // the player's read) when the player stopped, Qt's words if its stop may have given up waiting
    // for the pipeline or GStreamer refused the pause at once, and how long the GUI thread was held.
    struct TakeDown
    {
        std::optional<bool> streamEndedAtTheStop;
        QStringList stopsGivenUp;
        QStringList stopsRefused;
        qint64 heldMs = 0;
    };

    TakeDown takeDown(RealPlayer &real, const QPointer<SecureMediaStream> &stream,
                      const std::function<void()> &action)
    {
        TakeDown seen;
        const QMetaObject::Connection stopWatch = connect(
            &real.player, &QMediaPlayer::playbackStateChanged, this, [&](QMediaPlayer::PlaybackState state) {
                if (state == QMediaPlayer::StoppedState && !seen.streamEndedAtTheStop)
                    seen.streamEndedAtTheStop = !stream || stream->readState().aborted;
            });
        {
            const PlayerStopWaits waits;
            QElapsedTimer held;
            held.start();
            action();
            seen.heldMs = held.elapsed();
            seen.stopsGivenUp = waits.givenUp();
            seen.stopsRefused = waits.refused();
        }
        disconnect(stopWatch);
        return seen;
    }

    // Where the player and its read of the stream stood as the student left: for the message of a
    // leave that held the GUI thread, whose pause waits on the read only when the player has no media
    // in hand.
    [[nodiscard]] static QByteArray whereTheLeaveFound(const RealPlayer &real,
                                                       const SecureMediaStream &stream)
    {
        const SecureMediaStream::ReadState read = stream.readState();
        return QStringLiteral("the player at %1 ms (media status %2, buffer %3), its read at byte %4 with %5 "
                              "bytes unread, fetched to %6 of %7, the outage %8")
            .arg(real.player.position())
            .arg(int(real.player.mediaStatus()))
            .arg(real.player.bufferProgress())
            .arg(read.position)
            .arg(read.unread)
            .arg(stream.fetchedEnd())
            .arg(stream.size())
            .arg(stream.ridesOutAnOutage() ? QStringLiteral("ridden out") : QStringLiteral("not ridden out"))
            .toUtf8();
    }

    // A line faster than the long MP4 plays, so that its stream fetches ahead of the player, and
    // never the whole file.
    [[nodiscard]] static qint64 aheadOfTheLongMp4()
    {
        const qint64 bytes = MediaFixtures::readFile(longMp4()).size();
        return 3 * bytes * 8 / mp4Fixtures().value(QStringLiteral("longDurationSeconds")).toInteger();
    }

    // The line is cut once the stream holds through an outage (the player has media in hand), and
    // the stream rides the outage out instead of failing. False on a failure shown meanwhile.
    static bool waitsOutACut(ThrottledRelay &line, const SecureMediaStream &stream,
                             const QSignalSpy &failures)
    {
        if (!QTest::qWaitFor([&] { return stream.holdsThroughOutage() || !failures.isEmpty(); }, 120000) ||
            !failures.isEmpty())
            return false;
        line.cut();
        return QTest::qWaitFor([&] { return stream.ridesOutAnOutage() || !failures.isEmpty(); }, 120000) &&
               failures.isEmpty();
    }

    // Where the student seeks past what an online MP4 stream has fetched: two thirds into the long
    // lecture, past the half that the origin sends (serveTheLongMp4UpTo).
    [[nodiscard]] static qint64 pastTheFetchedMs()
    {
        return mp4Fixtures().value(QStringLiteral("longDurationSeconds")).toInteger() * 1000 * 2 / 3;
    }

    // From now on the origin's answers of the long MP4 from before the share of the file stop
    // there, sending nothing more with their connection left open; one asked from there on is sent
    // whole. However long a case takes to reach its outage, its stream has then fetched nothing past
    // that share, and a seek past it asks the origin.
    void serveTheLongMp4UpTo(qint64 numerator, qint64 denominator)
    {
        const QString file = MediaFixtures::path(longMp4());
        const qint64 end = QFileInfo(file).size() * numerator / denominator;
        origin->setHandler(QStringLiteral("/media/") + longMp4(),
                           FixtureServer::fileServedUpTo(file, "video/mp4", end));
    }

    // Waits until a seek asked of the player now would be given at once, not kept (its pipeline has
    // made the change of state it was making, and it has landed on the seek before); false on a
    // failure shown or a player error first. Nothing else turns the event loop before the caller's
    // seek: what the controller saw holds for it.
    [[nodiscard]] bool givesASeek(const RealPlayer &real, const QSignalSpy &failures) const
    {
        return QTest::qWaitFor(
                   [&] { return !controller->wouldKeepASeek() || !failures.isEmpty() || real.errors > 0; },
                   120000) &&
               failures.isEmpty() && real.errors == 0;
    }

    // During an outage, the player seeks past what the stream has fetched and asks for the bytes
    // there: its read waits on the network. Empty when that came to pass, else what was seen.
    [[nodiscard]] QByteArray readsPastTheFetched(RealPlayer &real, const SecureMediaStream &stream,
                                                 const QSignalSpy &failures) const
    {
        const int generation = stream.readState().generation;
        const qint64 fetchedEnd = stream.fetchedEnd();
        const qint64 target = pastTheFetchedMs();
        controller->seek(&real.player, target);
        const bool asked = QTest::qWaitFor(
            [&] {
                const SecureMediaStream::ReadState state = stream.readState();
                return (state.generation > generation && state.position > fetchedEnd) ||
                       !failures.isEmpty() || real.errors > 0;
            },
            120000);
        const SecureMediaStream::ReadState state = stream.readState();
        const bool ridesOut = stream.ridesOutAnOutage();
        if (asked && failures.isEmpty() && real.errors == 0 && state.unread == 0 && ridesOut)
            return {};
        return QStringLiteral(
                   "a seek to %1 ms, with bytes fetched to %2 of %3: the player's read %5 (%6 before "
                   "the seek) from byte %4, %7 bytes unread, the outage %8; %9")
            .arg(target)
            .arg(fetchedEnd)
            .arg(stream.size())
            .arg(state.position)
            .arg(state.generation)
            .arg(generation)
            .arg(state.unread)
            .arg(ridesOut ? QStringLiteral("ridden out") : QStringLiteral("not ridden out"))
            .arg(QString::fromUtf8(whatWentWrong(real, failures)))
            .toUtf8();
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        QVERIFY(startProxy(Records::Detailed));
        QVERIFY(!longLecture().isEmpty());
    }

    void init()
    {
        account.init();
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        QVERIFY(openMediaOrigin());
    }

    void cleanup() { QVERIFY(closeMediaOrigin()); }

    // The origin, behind a line twice as fast as the lecture, is cut once the player holds 8 s of
    // it and a request of the player has met the cut: an HLS lecture through the proxy, and an
    // online MP4 lecture whose stream has fetched 8 s ahead of the player. A short outage is waited
    // out without a rebuild and without a failure (the proxy, or the MP4 stream's worker, asks
    // again until the origin answers); one that outlasts what the player held, and then its grace,
    // shows the retryable failure.
    void anOutageWithMediaInHand_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<int>("cutMs");
        QTest::addColumn<bool>("survives");
        QTest::newRow("HLS, 2 s") << false << 2000 << true;
        QTest::newRow("HLS, 8 s") << false << 8000 << true;
        QTest::newRow("HLS, 60 s") << false << 60000 << false;
        QTest::newRow("MP4, 2 s") << true << 2000 << true;
        QTest::newRow("MP4, 8 s") << true << 8000 << true;
        QTest::newRow("MP4, 60 s") << true << 60000 << false;
    }

    void anOutageWithMediaInHand()
    {
        QFETCH(bool, mp4);
        QFETCH(int, cutMs);
        QFETCH(bool, survives);
        if (!survives) {
            // Shown once the player has played all it held, and then the grace: a short one.
            StreamControllerSettings settings;
            settings.outageGraceMs = 2000;
            controller = std::make_unique<StreamController>(settings);
        }
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        const qint64 mp4Bytes =
            MediaFixtures::readFile(mp4Fixtures().value(QStringLiteral("long")).toString()).size();
        const qint64 mp4Seconds = mp4Fixtures().value(QStringLiteral("longDurationSeconds")).toInteger();
        QVERIFY(mp4Bytes > 0 && mp4Seconds > 0);
        line.setRate(mp4 ? 2 * mp4Bytes * 8 / mp4Seconds : 600000);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, mp4 ? longMp4Url(line.port()) : lectureUrl(line.port()),
                                 QStringLiteral("lec-long"));
        const auto heldAheadMs = [&] { return mp4 ? mp4FetchedAheadMs(real) : controller->bufferedAhead(); };
        QTRY_VERIFY2_WITH_TIMEOUT((!controller->restoring() && heldAheadMs() >= 8000) ||
                                      !failures.isEmpty() || real.errors > 0,
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        const int switchesBefore = int(playbackRecords(QStringLiteral("quality_switch")).size());

        line.cut();
        QTRY_VERIFY2_WITH_TIMEOUT(!playbackRecords(QStringLiteral("transport_outage")).isEmpty() ||
                                      !failures.isEmpty(),
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        if (!survives) {
            QVERIFY2(failures.wait(120000) || !failures.isEmpty(),
                     ("no failure shown: " + playbackStory()).constData());
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(),
                     mp4 ? QStringLiteral("upstream_retryable") : QStringLiteral("playback_retryable"));
            QCOMPARE(failures.first().at(4).toBool(), true);
            // Shown only once the player had played all it held.
            const qsizetype outage = indexAfter(QStringLiteral("transport_outage"));
            QVERIFY2(outage >= 0, playbackStory().constData());
            const qsizetype dry = indexAfter(QStringLiteral("buffering_started"), outage);
            QVERIFY2(dry > outage, playbackStory().constData());
            QVERIFY2(indexAfter(QStringLiteral("failure_displayed"), dry) > dry, playbackStory().constData());
            QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()), switchesBefore);

            // The line comes back and the student retries, as the failure offers: the lecture plays
            // on from where it stopped, as it did before the outage, without play being pressed.
            QVERIFY(!controller->intended());
            const qint64 stoppedAt = lastPlaybackPosition();
            QVERIFY2(stoppedAt > 0, playbackStory().constData());
            line.mend();
            QSignalSpy afterRetry(controller.get(), &StreamController::playbackFailure);
            QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
            controller->retryStream(&real.player);
            QVERIFY2(QTest::qWaitFor([&] { return !completed.isEmpty() || !afterRetry.isEmpty(); }, 120000),
                     "the retry never landed");
            QVERIFY2(afterRetry.isEmpty(), shownFailures(afterRetry).constData());
            QVERIFY2(qAbs(completed.first().at(0).toLongLong() - stoppedAt) <= 1000,
                     QByteArray::number(completed.first().at(0).toLongLong()) + " for " +
                         QByteArray::number(stoppedAt));
            QVERIFY(controller->intended());
            QVERIFY2(playsPast(real, afterRetry, stoppedAt + 2000), shownFailures(afterRetry).constData());
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PlayingState);
            QVERIFY2(qAbs(real.player.position() - stoppedAt) < 10000,
                     QByteArray::number(real.player.position()) + " ms, stopped at " +
                         QByteArray::number(stoppedAt));
            real.player.stop();
            return;
        }
        QTest::qWait(cutMs);
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        const qint64 mendedAt = real.player.position();
        line.mend();

        // The outage ends with the first bytes after the mend, which may come only after the player
        // has played on for a while from what it held: the next try waits longer the longer the
        // outage lasted.
        QTRY_VERIFY2_WITH_TIMEOUT(!playbackRecords(QStringLiteral("transport_outage_ended")).isEmpty() ||
                                      !failures.isEmpty() || real.errors > 0,
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        QVERIFY2(playsPast(real, failures, mendedAt + 4000), whatWentWrong(real, failures).constData());
        QVERIFY2(line.connectionsCut() > 0, playbackStory().constData());
        // Nothing the player held was thrown away by a rebuild.
        QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()), switchesBefore);
        QVERIFY2(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty(),
                 playbackStory().constData());
        real.player.stop();
    }

    // The origin takes the lecture away while it plays: access withdrawn (a plain 403, which asks
    // for a fresh sign-in; the sign-in is renewed, and the origin refuses the renewed one too), the
    // lecture gone (404), and access withdrawn while an outage is being ridden out (the line comes
    // back with the 403). For an online MP4 lecture and an HLS lecture alike, each is shown at once,
    // terminal and with its own words: no retry, no wait for the player's own time-out or for the
    // outage's grace. Through the vault unready, so that no request is answered from the cache.
    // The failure stops the player without holding the window: whatever read of the player still
    // waits on the origin (an MP4 stream's new try of the refused range, the renewed sign-in's
    // request, a request the proxy holds) ends before the stop, which Qt's second would otherwise
    // wait out.
    void withdrawnMediaIsSaidAtOnce_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<bool>("duringOutage");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("refreshes");

        const QString denied = QStringLiteral("The video provider denied access to this stream.");
        const QString gone = QStringLiteral("This video is no longer available from the provider.");
        for (const bool mp4 : {true, false}) {
            const QByteArray kind = mp4 ? "MP4" : "HLS";
            QTest::newRow(kind + ", 403 after a refresh")
                << mp4 << int(Refusal::Forbidden) << false << QStringLiteral("access_denied") << denied << 1;
            QTest::newRow(kind + ", 404")
                << mp4 << int(Refusal::Gone) << false << QStringLiteral("source_unavailable") << gone << 0;
            QTest::newRow(kind + ", 403 during a held outage")
                << mp4 << int(Refusal::Forbidden) << true << QStringLiteral("access_denied") << denied << 1;
        }
    }

    void withdrawnMediaIsSaidAtOnce()
    {
        QFETCH(bool, mp4);
        QFETCH(int, refusal);
        QFETCH(bool, duringOutage);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(int, refreshes);
        QVERIFY(ProxyTestSession::failVault());
        const auto vaultBack = qScopeGuard([] { (void)ProxyTestSession::restoreVault(); });
        const std::shared_ptr<int> issued = account.renewEveryRefresh(QStringLiteral("u-1"));
        const auto refusals = std::make_shared<Refusals>();
        refusals->clock.start();
        serveLecturesUntilRefused(refusals);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        const qint64 mp4Bytes =
            MediaFixtures::readFile(mp4Fixtures().value(QStringLiteral("long")).toString()).size();
        const qint64 mp4Seconds = mp4Fixtures().value(QStringLiteral("longDurationSeconds")).toInteger();
        line.setRate(mp4 ? 2 * mp4Bytes * 8 / mp4Seconds : 600000);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, mp4 ? longMp4Url(line.port()) : lectureUrl(line.port()),
                                 QStringLiteral("lec-withdrawn"));
        const QPointer<SecureMediaStream> stream = mp4 ? controller->latestSecureStream() : nullptr;
        QVERIFY(!mp4 || stream);
        const auto heldAheadMs = [&] { return mp4 ? mp4FetchedAheadMs(real) : controller->bufferedAhead(); };
        QTRY_VERIFY2_WITH_TIMEOUT((!controller->restoring() && heldAheadMs() >= 8000) ||
                                      !failures.isEmpty() || real.errors > 0,
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());

        if (duringOutage) {
            line.cut();
            QTRY_VERIFY2_WITH_TIMEOUT(!playbackRecords(QStringLiteral("transport_outage")).isEmpty() ||
                                          !failures.isEmpty(),
                                      playbackStory().constData(), 120000);
            QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
            refusals->kind = Refusal(refusal);
            line.mend();
        } else {
            refusals->kind = Refusal(refusal);
            // Far past what was fetched: the player asks the origin at once.
            controller->seek(&real.player, 45000);
        }

        // What the refusal itself shows is told from what a wait would have ended in by its words,
        // not by a clock: the player's own read time-out is a retryable player_error, an outage's
        // grace a retryable upstream failure. The time it took is printed for the record.
        const TakeDown failed =
            takeDown(real, stream, [&] { (void)(failures.wait(120000) || !failures.isEmpty()); });
        QVERIFY2(!failures.isEmpty(), "no failure shown");
        const qint64 shownAfterMs = refusals->clock.elapsed() - refusals->firstAtMs;
        qInfo("%s: shown %lld ms after the origin's first refusal%s", QTest::currentDataTag(), shownAfterMs,
              failed.stopsRefused.isEmpty() ? "" : ", GStreamer refused the stop's pause");
        QVERIFY2(failed.stopsGivenUp.isEmpty(),
                 (failed.stopsGivenUp.join(u"; ").toUtf8() + "; " + playbackStory()).constData());
        QVERIFY2(failed.streamEndedAtTheStop.has_value(), "the player never stopped");
        QVERIFY(*failed.streamEndedAtTheStop);
        QVERIFY(refusals->firstAtMs >= 0);
        QCOMPARE(failures.size(), 1);
        const QList<QVariant> failure = failures.first();
        QCOMPARE(failure.at(0).toString(), code);
        QCOMPARE(failure.at(1).toString(), QStringLiteral("upstream_backend"));
        QCOMPARE(failure.at(2).toString(), message);
        QCOMPARE(failure.at(3).toBool(), true);
        QCOMPARE(failure.at(4).toBool(), false);
        QCOMPARE(account.requestCount(kRefresh), refreshes);
        QCOMPARE(*issued, refreshes);
        QVERIFY(!controller->intended());
        real.player.stop();
    }

    // A quality chosen while the origin is cut, with the vault unready so that nothing of the
    // lecture is cached and the switch has only the network. The new stream's requests wait for
    // the network as the old one's did; once it answers, the switch lands where the student was
    // and plays on. An outage that outlasts what the player held and then the grace shows the
    // retryable failure, switch or not, and never falls back to the start.
    void aSwitchDuringAnOutage_data()
    {
        QTest::addColumn<int>("cutMs"); // 0: cut until the failure shows
        QTest::addColumn<int>("graceMs");
        QTest::newRow("a 10 s cut") << 10000 << 10000;
        QTest::newRow("a cut past the buffer and the grace") << 0 << 2000;
    }

    void aSwitchDuringAnOutage()
    {
        QFETCH(int, cutMs);
        QFETCH(int, graceMs);
        QVERIFY(ProxyTestSession::failVault());
        const auto vaultBack = qScopeGuard([] { (void)ProxyTestSession::restoreVault(); });
        StreamControllerSettings settings;
        settings.outageGraceMs = graceMs;
        controller = std::make_unique<StreamController>(settings);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(600000);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&real.player, lectureUrl(line.port()), QStringLiteral("lec-switch"));
        QTRY_VERIFY2_WITH_TIMEOUT((!controller->restoring() && controller->bufferedAhead() >= 8000) ||
                                      !failures.isEmpty() || real.errors > 0,
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());

        QElapsedTimer cut;
        line.cut();
        cut.start();
        QTRY_VERIFY2_WITH_TIMEOUT(!playbackRecords(QStringLiteral("transport_outage")).isEmpty() ||
                                      !failures.isEmpty(),
                                  playbackStory().constData(), 120000);
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        const QString oldSession = controller->proxySessionId();
        const qsizetype restores = completed.size();
        controller->selectQuality(&real.player, QStringLiteral("240p"), lectureUrl(line.port()),
                                  QStringLiteral("lec-switch"));
        const qint64 target = controller->restoreTarget();
        QVERIFY(target > 0);
        // The new stream asks, and its request waits for the network rather than failing.
        QTRY_VERIFY2_WITH_TIMEOUT((controller->proxySessionId() != oldSession &&
                                   proxyHeldARequestOf(controller->proxySessionId())) ||
                                      !failures.isEmpty(),
                                  playbackStory().constData(), 120000);

        if (cutMs == 0) {
            QVERIFY2(failures.wait(120000) || !failures.isEmpty(),
                     ("no failure shown: " + playbackStory()).constData());
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(), QStringLiteral("playback_retryable"));
            QCOMPARE(failures.first().at(4).toBool(), true);
            QVERIFY(fellBack.isEmpty());
            QCOMPARE(completed.size(), restores);
            const qsizetype switched = indexAfter(QStringLiteral("quality_switch"));
            QVERIFY2(switched >= 0, playbackStory().constData());
            QVERIFY2(indexAfter(QStringLiteral("failure_displayed"), switched) > switched,
                     playbackStory().constData());
            return;
        }
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        QTest::qWait(int(std::max<qint64>(0, cutMs - cut.elapsed())));
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        line.mend();

        QVERIFY2(
            QTest::qWaitFor(
                [&] { return completed.size() > restores || !failures.isEmpty() || !fellBack.isEmpty(); },
                120000),
            "the switch never ended");
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        QVERIFY(fellBack.isEmpty());
        QCOMPARE(completed.last().at(0).toLongLong(), target);
        QVERIFY2(playsPast(real, failures, target + 3000), whatWentWrong(real, failures).constData());
        QVERIFY2(!playbackRecords(QStringLiteral("transport_outage_ended")).isEmpty(),
                 playbackStory().constData());
        real.player.stop();
    }

    // The student leaves while the lecture plays and its player is fetching a segment: the player
    // stops before its session ends, so no request of it meets the ended session while it stops.
    // (Answered "Gone", GStreamer's HLS demuxer sleeps before it asks again, with the lock the stop
    // waits for.) A request the player sent just before may still be read by a busy proxy only
    // after the session has ended, when the player has gone: such a refusal reaches no one.
    void aLeaveWhileFetchingRefusesThePlayerNothing()
    {
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(600000);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, lectureUrl(line.port()), QStringLiteral("lec-leave"));
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        const QString session = controller->proxySessionId();
        QVERIFY(!session.isEmpty());
        QTRY_VERIFY2_WITH_TIMEOUT(server->activeRequestCount(session) > 0, playbackStory().constData(),
                                  120000);

        // Whether the session still stood when the player let go of its source: its pipeline is
        // then down, and a request it sent before may meet the ended session only on the proxy's
        // thread, after the player has gone, with no one waiting for the answer.
        std::optional<bool> sessionStoodAtTheStop;
        connect(&real.player, &QMediaPlayer::sourceChanged, this, [&] {
            SessionInfo info;
            if (real.player.source().isEmpty() && !sessionStoodAtTheStop)
                sessionStoodAtTheStop = server->getSession(session, info);
        });
        controller->abortStream(&real.player, QStringLiteral("navigation"));
        QVERIFY(sessionStoodAtTheStop.has_value());
        QVERIFY2(*sessionStoodAtTheStop, "the session ended before the player stopped");

        QTRY_VERIFY2_WITH_TIMEOUT(proxyLog->stoppedSessions.contains(session), playbackStory().constData(),
                                  60000);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
    }

    // A request of the player waits on the origin as the student leaves: a segment the origin
    // stalls on (no byte, no failure); the playlist the player asks for again once a segment broke
    // off, the origin stalling; a request the proxy holds for a new try through an outage. The leave
    // never waits on the player's read of such a request, which would end only with the player's
    // own time-out, seconds on (the leave itself takes a fraction of a second). Through the vault
    // unready, so that the player's second playlist goes to the origin as the first did.
    void aLeaveWhileARequestWaitsOnTheOrigin_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::newRow("a segment, the origin stalling") << int(Waiting::StalledSegment);
        QTest::newRow("a playlist asked again, the origin stalling") << int(Waiting::StalledPlaylist);
        QTest::newRow("a request held through an outage") << int(Waiting::Held);
    }

    void aLeaveWhileARequestWaitsOnTheOrigin()
    {
        QFETCH(int, waiting);
        QVERIFY(ProxyTestSession::failVault());
        const auto vaultBack = qScopeGuard([] { (void)ProxyTestSession::restoreVault(); });
        const auto stalled = std::make_shared<StallOf>(StallOf::Nothing);
        serveLectureUntilStalled(stalled);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        // Twice as fast as the lecture: a segment is under way most of the time.
        line.setRate(600000);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, lectureUrl(line.port()), QStringLiteral("lec-wait"));
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        const QString session = controller->proxySessionId();
        QVERIFY(!session.isEmpty());
        // Media in hand, so that the proxy holds the requests of an outage.
        QTRY_VERIFY2_WITH_TIMEOUT(controller->bufferedAhead() >= 8000 || !failures.isEmpty(),
                                  playbackStory().constData(), 120000);

        switch (Waiting(waiting)) {
        case Waiting::StalledSegment:
            *stalled = StallOf::Segments;
            QTRY_VERIFY2_WITH_TIMEOUT(
                HlsProxySessionProbe::awaitingTheirOrigin(server, session, ProxyResourceType::Segment) > 0 ||
                    !failures.isEmpty(),
                playbackStory().constData(), 120000);
            break;
        case Waiting::StalledPlaylist:
            *stalled = StallOf::Everything;
            // The segment under way breaks off; the player asks for its playlist again.
            QTRY_VERIFY2_WITH_TIMEOUT(server->activeRequestCount(session) > 0, playbackStory().constData(),
                                      120000);
            line.cut();
            line.mend();
            QTRY_VERIFY2_WITH_TIMEOUT(
                HlsProxySessionProbe::awaitingTheirOrigin(server, session, ProxyResourceType::Playlist) > 0 ||
                    !failures.isEmpty(),
                playbackStory().constData(), 120000);
            break;
        case Waiting::Held:
            line.cut();
            QTRY_VERIFY2_WITH_TIMEOUT(!playbackRecords(QStringLiteral("transport_outage")).isEmpty() ||
                                          !failures.isEmpty(),
                                      playbackStory().constData(), 120000);
            QTRY_VERIFY2_WITH_TIMEOUT(server->heldRequestCount(session) > 0 || !failures.isEmpty(),
                                      playbackStory().constData(), 120000);
            break;
        }
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        if (Waiting(waiting) != Waiting::Held)
            QCOMPARE(server->heldRequestCount(session), 0);

        QElapsedTimer leave;
        leave.start();
        controller->abortStream(&real.player, QStringLiteral("navigation"));
        const qint64 leaveMs = leave.elapsed();
        qInfo("the leave held the GUI thread %lld ms", leaveMs);

        QVERIFY2(leaveMs < 5000, QByteArray::number(leaveMs) + " ms to leave");
        QTRY_VERIFY2_WITH_TIMEOUT(proxyLog->stoppedSessions.contains(session), playbackStory().constData(),
                                  60000);
        QVERIFY(ProxySignalLog::waitUntilIdle(server));
        QCOMPARE(server->heldRequestCount(session), 0);
    }

    // The student leaves an MP4 lecture (Back), three times in a row on the one player of the
    // session, each time from a lecture opened afresh: online during an outage, the player having
    // sought past what the stream fetched (its read then waits for the network, and the outage
    // goes on through the leave), playing what the stream fetched before the cut, or having played
    // it all (the page shows the player buffering, its read waits for the network); online with
    // the line up; and offline from the vault.
    //
    // A stream that holds the player's read through the outage ends before the player stops, as
    // the proxy's held requests do for HLS: Qt 6.4's stop waits up to a second for the pipeline to
    // pause, which it cannot while its read waits on the network, and says so when it gives up.
    // Every other leave stops the player first, its stream ending after. A stream that ends first
    // ends the read of the player's HTTP source, which asks again, is refused and posts an error;
    // when that comes while the stop waits (a player run dry waits for it, a playing one as long as
    // Qt's video sink waits for this thread, up to 0.3 s), GStreamer fails the pause at once and Qt
    // says the words of a stop that gave up. Such a refusal is what the run-dry row mostly meets;
    // a stop that may have waited out Qt's second, or a leave that holds this thread for seconds,
    // fails every row. Either way the player reports no error of a source it plays and no end of
    // the lecture (which the page would save as completed), the page shows no failure, nothing of the lecture
    // is left (its stream, with the thread that fetched and served it and the endpoint the player read
    // there), and the next lecture plays on the same player. How many leaves met the refusal is printed, and
    // each leave's length beside the HLS leave's (aLeaveWhileARequestWaitsOnTheOrigin).
    void aLeaveOfAnMp4Lecture_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("streamEndsFirst");
        QTest::newRow("online, an outage, the read past what was fetched")
            << int(LeaveScene::OutagePastTheFetched) << true;
        QTest::newRow("online, an outage, playing what was fetched")
            << int(LeaveScene::OutageWithinTheFetched) << true;
        QTest::newRow("online, an outage, all that was fetched played")
            << int(LeaveScene::OutageRanDry) << true;
        QTest::newRow("online, no outage") << int(LeaveScene::NoOutage) << false;
        QTest::newRow("offline") << int(LeaveScene::Offline) << false;
    }

    void aLeaveOfAnMp4Lecture()
    {
        QFETCH(int, scene);
        QFETCH(bool, streamEndsFirst);
        constexpr int Leaves = 3;
        // As for the HLS leave: one that waited for the player's own time-out would take seconds.
        constexpr qint64 LeaveBoundMs = 5000;
        const LeaveScene leaveScene = LeaveScene(scene);
        const bool offline = leaveScene == LeaveScene::Offline;
        const bool outage = leaveScene == LeaveScene::OutagePastTheFetched ||
                            leaveScene == LeaveScene::OutageWithinTheFetched ||
                            leaveScene == LeaveScene::OutageRanDry;
        StreamControllerSettings settings;
        settings.downloads = [this](const QString &lectureId) { return downloads.value(lectureId); };
        // The student leaves before any outage here has lasted its grace.
        settings.outageGraceMs = 3600000;
        controller = std::make_unique<StreamController>(settings);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(aheadOfTheLongMp4());
        if (leaveScene == LeaveScene::OutagePastTheFetched)
            serveTheLongMp4UpTo(1, 2);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        int endsOfMedia = 0;
        connect(&real.player, &QMediaPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                ++endsOfMedia;
        });
        const int streamThreadsBefore = streamThreads();
        int refusals = 0;

        // One lecture more than the leaves: it plays after the last of them.
        for (int leave = 1; leave <= Leaves + 1; ++leave) {
            const QByteArray where = QByteArrayLiteral("leave ") + QByteArray::number(leave);
            const QString lecture = QStringLiteral("lec-mp4-leave-%1").arg(leave);
            const QString url = longMp4Url(line.port());
            if (offline)
                QVERIFY(storeInVault(lecture, url, MediaFixtures::readFile(longMp4())));
            line.mend();
            controller->attachStream(&real.player, url, lecture);
            QPointer<SecureMediaStream> stream = controller->latestSecureStream();
            QVERIFY(stream);
            QCOMPARE(stream->isOffline(), offline);
            QVERIFY2(playsUnderWay(real, failures),
                     (where + ": " + whatWentWrong(real, failures)).constData());
            if (leave > Leaves)
                break;
            if (outage) {
                QVERIFY2(waitsOutACut(line, *stream, failures),
                         (where + ": " + whatWentWrong(real, failures)).constData());
                if (leaveScene == LeaveScene::OutagePastTheFetched) {
                    const QByteArray seen = readsPastTheFetched(real, *stream, failures);
                    QVERIFY2(seen.isEmpty(), (where + ": " + seen).constData());
                } else if (leaveScene == LeaveScene::OutageRanDry) {
                    QVERIFY2(
                        QTest::qWaitFor(
                            [&] { return controller->buffering() || !failures.isEmpty() || real.errors > 0; },
                            120000),
                        (where + ": the player never ran dry").constData());
                }
            }
            QVERIFY2(failures.isEmpty() && real.errors == 0,
                     (where + ": " + whatWentWrong(real, failures)).constData());
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PlayingState);
            QVERIFY2(streamThreads() > streamThreadsBefore,
                     where + ": " + QByteArray::number(streamThreads()) + " stream threads, " +
                         QByteArray::number(streamThreadsBefore) + " before the first lecture");

            const QByteArray found = whereTheLeaveFound(real, *stream);
            const TakeDown left = takeDown(
                real, stream, [&] { controller->abortStream(&real.player, QStringLiteral("navigation")); });
            qInfo("%s: the leave held the GUI thread %lld ms%s", where.constData(), left.heldMs,
                  left.stopsRefused.isEmpty() ? "" : ", GStreamer refused the stop's pause");
            if (!left.stopsRefused.isEmpty())
                ++refusals;
            QVERIFY2(left.stopsGivenUp.isEmpty(), (where + ": " + left.stopsGivenUp.join(u"; ").toUtf8() +
                                                   "; the leave found " + found + "; " + playbackStory())
                                                      .constData());
            QVERIFY2(left.heldMs < LeaveBoundMs, (where + ": held " + QByteArray::number(left.heldMs) +
                                                  " ms; the leave found " + found + "; " + playbackStory())
                                                     .constData());
            QVERIFY2(left.streamEndedAtTheStop.has_value(), where.constData());
            QCOMPARE(*left.streamEndedAtTheStop, streamEndsFirst);
            QVERIFY(real.player.source().isEmpty());
            // Nothing of the lecture is left: its stream goes with the thread that fetched and
            // served it, and the endpoint the player read there.
            QTRY_VERIFY2_WITH_TIMEOUT(!stream, where + ": the stream was never deleted", 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(streamThreads() <= streamThreadsBefore,
                                      where + ": " + QByteArray::number(streamThreads()) +
                                          " stream threads, " + QByteArray::number(streamThreadsBefore) +
                                          " before the first lecture",
                                      60000);
            // What the ended read posted in the pipeline reaches neither a source the player plays
            // nor the page.
            QVERIFY2(failures.isEmpty() && real.errors == 0,
                     (where + ": " + whatWentWrong(real, failures)).constData());
            if (outage)
                QVERIFY(line.isCut());
        }
        qInfo("%d of %d leaves met GStreamer's refusal of the stop's pause; errors of a left source: %d",
              refusals, Leaves, real.leftSourceErrors);
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        QCOMPARE(real.errors, 0);
        QCOMPARE(endsOfMedia, 0);
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A quality chosen while the player's read of an online MP4 lecture waits on an outage (it
    // sought past what was fetched): the stream ends before the player stops, as on a leave, and
    // the failed read reaches neither the player nor the stream that follows. Once the line is
    // back, the switch lands where the student was and plays on.
    void anMp4QualitySwitchWhileTheReadWaitsOnAnOutage()
    {
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(aheadOfTheLongMp4());
        serveTheLongMp4UpTo(1, 2);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        const QString url = longMp4Url(line.port());
        const QString lecture = QStringLiteral("lec-mp4-switch");
        controller->attachStream(&real.player, url, lecture);
        const QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY(stream);
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        QVERIFY2(waitsOutACut(line, *stream, failures), whatWentWrong(real, failures).constData());
        const QByteArray seen = readsPastTheFetched(real, *stream, failures);
        QVERIFY2(seen.isEmpty(), seen.constData());
        const qint64 target = pastTheFetchedMs();

        const qsizetype restores = completed.size();
        const TakeDown switched = takeDown(real, stream, [&] {
            controller->selectQuality(&real.player, QStringLiteral("360p"), url, lecture, target);
        });
        qInfo("the switch held the GUI thread %lld ms", switched.heldMs);
        QVERIFY2(switched.stopsGivenUp.isEmpty(), switched.stopsGivenUp.join(u"; ").toUtf8().constData());
        QVERIFY(switched.streamEndedAtTheStop.has_value());
        QVERIFY(*switched.streamEndedAtTheStop);
        QVERIFY(line.isCut());

        line.mend();
        QVERIFY2(QTest::qWaitFor(
                     [&] { return completed.size() > restores || !failures.isEmpty() || real.errors > 0; },
                     120000),
                 "the switch never ended");
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        QCOMPARE(completed.last().at(0).toLongLong(), target);
        QVERIFY2(playsPast(real, failures, target + 3000), whatWentWrong(real, failures).constData());
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // The student seeks far past what was fetched (two thirds into the lecture) just as the line is
    // cut, as in "press 9" a moment into a lecture, for an HLS lecture through the proxy and an
    // online MP4 lecture through its stream: the player's read of the target is held through the
    // outage, with no rebuild of the stream (whose stop of the player would wait on that read, and
    // whose new stream would ask for its key and playlist mid-outage). An outage shorter than the
    // grace plays on from the target, never from the start; one longer than the grace shows its
    // failure once, with its words, no sooner than the grace after the player ran dry (on the
    // controller's clock), and nothing more once the line is back. Back and a quality chosen once
    // the player has run dry act at once: whenever the player stops, no read of it waits on the
    // network (the proxy has answered its waiting requests, the MP4 stream has ended its held read),
    // and no stop gives up waiting for its pipeline (Qt says so when one does); the quality lands at
    // the target once the line is back. A second seek while the player still waits for the first is
    // kept until the player has landed on the first target (given at once, Qt 6.4 would wait up to a
    // second for the first seek's pipeline), then played from, with nothing of the first played. No row meets
    // a rebuild, a player error or an end of the lecture. The stall monitor's longest stall is printed.
    void aSeekDuringAHeldOutage_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<bool>("pastTheGrace");
        QTest::addColumn<int>("during");
        for (const bool mp4 : {false, true}) {
            const QByteArray kind = mp4 ? "MP4" : "HLS";
            QTest::newRow(kind + ", an outage within the grace")
                << mp4 << false << int(DuringTheOutage::Nothing);
            QTest::newRow(kind + ", an outage past the grace")
                << mp4 << true << int(DuringTheOutage::Nothing);
            QTest::newRow(kind + ", Back during the outage") << mp4 << false << int(DuringTheOutage::Back);
            QTest::newRow(kind + ", a quality during the outage")
                << mp4 << false << int(DuringTheOutage::Quality);
            QTest::newRow(kind + ", a second seek during the outage")
                << mp4 << false << int(DuringTheOutage::SecondSeek);
        }
    }

    void aSeekDuringAHeldOutage()
    {
        QFETCH(bool, mp4);
        QFETCH(bool, pastTheGrace);
        QFETCH(int, during);
        const DuringTheOutage step = DuringTheOutage(during);
        // An outage within the grace is ended by the test, however long a loaded machine takes to
        // get there: the grace outlasts the row.
        const int graceMs = pastTheGrace ? 3000 : 600000;
        QElapsedTimer clock;
        clock.start();
        StreamControllerSettings settings;
        settings.outageGraceMs = graceMs;
        settings.clock = [&clock] { return clock.elapsed(); };
        controller = std::make_unique<StreamController>(settings);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(mp4 ? aheadOfTheLongMp4() : 600000);
        // However slow the machine, the stream has fetched nothing of the target when the line is cut.
        if (mp4)
            serveTheLongMp4UpTo(1, 2);
        else
            serveTheLongLectureUpTo(longLectureMs() / 2);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        qint64 failedAtMs = -1;
        connect(controller.get(), &StreamController::playbackFailure, this,
                [&] { failedAtMs = clock.elapsed(); });
        int endsOfMedia = 0;
        connect(&real.player, &QMediaPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                ++endsOfMedia;
        });
        QList<qint64> positions;
        connect(&real.player, &QMediaPlayer::positionChanged, this,
                [&](qint64 position) { positions.append(position); });
        qint64 longestStallMs = 0;
        EventLoopStallMonitor stalls(
            {}, [&](qint64 stallMs) { longestStallMs = std::max(longestStallMs, stallMs); });
        std::optional<PlayerStopWaits> stopWaits;
        stopWaits.emplace();

        const QString url = mp4 ? longMp4Url(line.port()) : lectureUrl(line.port());
        const QString lecture = QStringLiteral("lec-seek-outage");
        controller->attachStream(&real.player, url, lecture);
        const QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QCOMPARE(bool(stream), mp4);
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        const QString session = controller->proxySessionId();
        QCOMPARE(session.isEmpty(), mp4);
        const qint64 target = real.player.duration() * 2 / 3;
        const qint64 secondTarget = target + 10000;
        const qint64 heldAheadMs = mp4 ? mp4FetchedAheadMs(real) : controller->bufferedAhead();
        QVERIFY2(real.player.position() + heldAheadMs < target, QByteArray::number(heldAheadMs));
        const int switchesBefore = int(playbackRecords(QStringLiteral("quality_switch")).size());

        // The first seek is given (in the row of a second seek, that one is the seek kept), in the
        // same turn of the event loop as the player is seen to take one.
        QVERIFY2(givesASeek(real, failures), whatWentWrong(real, failures) + " / " + playbackStory());
        line.cut();
        if (!mp4)
            serveTheLongLectureWhole();
        stalls.start();
        controller->seek(&real.player, target);
        // The player's read of the target waits on the network, held through the outage, and the
        // player runs dry there.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !playbackRecords(QStringLiteral("transport_outage_grace")).isEmpty() ||
                                !failures.isEmpty() || real.errors > 0;
                     },
                     120000),
                 "the player never ran dry");
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        QVERIFY2(readsWaitingOnTheNetwork(session, stream) > 0, playbackStory().constData());
        // The proxy has put off its next try of the held request by two seconds: a stop of the
        // player that waited on that request would wait out Qt's whole second.
        if (!mp4)
            QTRY_VERIFY2_WITH_TIMEOUT(proxyHeldARequestOf(session, 2000), playbackStory().constData(),
                                      120000);

        switch (step) {
        case DuringTheOutage::Nothing:
            break;
        case DuringTheOutage::Back:
            controller->abortStream(&real.player, QStringLiteral("navigation"));
            QVERIFY(real.player.source().isEmpty());
            break;
        case DuringTheOutage::Quality:
            controller->selectQuality(&real.player, QStringLiteral("240p"), url, lecture, target);
            break;
        case DuringTheOutage::SecondSeek:
            controller->seek(&real.player, secondTarget);
            QCOMPARE(playbackRecords(QStringLiteral("seek_kept")).size(), 1);
            positions.clear();
            break;
        }

        if (pastTheGrace) {
            QVERIFY2(failures.wait(120000) || !failures.isEmpty(),
                     ("no failure shown: " + playbackStory()).constData());
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(),
                     mp4 ? QStringLiteral("upstream_retryable") : QStringLiteral("playback_retryable"));
            QCOMPARE(failures.first().at(2).toString(),
                     mp4 ? QStringLiteral("The video provider is temporarily unavailable.")
                         : QStringLiteral("Playback was interrupted. Check your connection and try again."));
            QCOMPARE(failures.first().at(4).toBool(), true);
            const auto graces = playbackRecords(QStringLiteral("transport_outage_grace"));
            const qint64 dryAtMs = graces.last().fields.value(QStringLiteral("dry_at_ms")).toLongLong();
            QVERIFY2(failedAtMs - dryAtMs >= graceMs,
                     QByteArray::number(failedAtMs - dryAtMs) + " ms after the player ran dry");
            // The line comes back: nothing of the failed stream shows a second failure.
            line.mend();
        } else if (step != DuringTheOutage::Back) {
            // A while within the grace, which counts from the time the player ran dry: the proxy
            // tries its held request again meanwhile.
            QTest::qWait(4000);
            QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
            const qsizetype restores = completed.size();
            line.mend();
            if (step == DuringTheOutage::Quality) {
                QVERIFY2(
                    QTest::qWaitFor(
                        [&] { return completed.size() > restores || !failures.isEmpty() || real.errors > 0; },
                        120000),
                    "the switch never ended");
                QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
                QCOMPARE(completed.last().at(0).toLongLong(), target);
            }
            const qint64 landing = step == DuringTheOutage::SecondSeek ? secondTarget : target;
            QVERIFY2(playsPast(real, failures, landing + 2000), whatWentWrong(real, failures).constData());
            QVERIFY2(real.player.position() < landing + 10000, QByteArray::number(real.player.position()));
            if (step == DuringTheOutage::SecondSeek) {
                // The player was given the second once it had landed on the first target, without
                // playing on from there first.
                const auto atTheSecond =
                    std::find_if(positions.cbegin(), positions.cend(),
                                 [&](qint64 position) { return position >= secondTarget; });
                QVERIFY(atTheSecond != positions.cend());
                QVERIFY(std::none_of(positions.cbegin(), atTheSecond, [&](qint64 position) {
                    return position >= target + SeekSettleTracker::SettledPastMs;
                }));
                QCOMPARE(playbackRecords(QStringLiteral("seek_kept_given")).size(), 1);
                QVERIFY2(keptSeeksNotGivenOnALanding().isEmpty(), keptSeeksNotGivenOnALanding().constData());
            }
        }
        // A barrier: whatever the proxy or the stream still had to report has reached the controller.
        if (!mp4 && step != DuringTheOutage::Quality && (pastTheGrace || step == DuringTheOutage::Back)) {
            QTRY_VERIFY2_WITH_TIMEOUT(proxyLog->stoppedSessions.contains(session),
                                      playbackStory().constData(), 60000);
            QVERIFY(ProxySignalLog::waitUntilIdle(server));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!stream || !stream->ridesOutAnOutage() || stream->readState().aborted,
                                  playbackStory().constData(), 60000);
        QTest::qWait(0);

        const QStringList stopsGivenUp = stopWaits->givenUp();
        stopWaits.reset();
        qInfo("%s: the stall monitor's longest stall %lld ms (0: none)", QTest::currentDataTag(),
              longestStallMs);
        QVERIFY2(stopsGivenUp.isEmpty(), stopsGivenUp.join(u"; ").toUtf8().constData());
        QVERIFY2(failures.size() == (pastTheGrace ? 1 : 0), whatWentWrong(real, failures).constData());
        QCOMPARE(real.errors, 0);
        QCOMPARE(endsOfMedia, 0);
        QVERIFY(fellBack.isEmpty());
        QVERIFY2(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty(),
                 playbackStory().constData());
        QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()),
                 switchesBefore + (step == DuringTheOutage::Quality ? 1 : 0));
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A seek asked for while the player waits on an outage for the media of the seek before is
    // kept (given at once, Qt 6.4 would wait up to a second for the first seek's pipeline), and
    // reaches the player once the network is back and the player has landed on the first target,
    // playing or paused: a paused player plays nothing past that target, and the picture it shows
    // there is its landing. Every seek asked afterwards reaches the player too, and the last one
    // asked is where it plays from. The kept seek comes during the outage (the student then pauses,
    // or plays on), or after an outage was noted on a seek already given, paused or playing (the
    // next seek, asked once the outage has ended, reaches the player as well). HLS through the
    // proxy and an online MP4 lecture alike; no row meets a failure, a rebuild or a player error.
    void aSeekKeptInAnOutageReachesThePlayer_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("scene");
        for (const bool mp4 : {false, true}) {
            for (const bool paused : {false, true}) {
                const QByteArray row = QByteArray(mp4 ? "MP4" : "HLS") + (paused ? ", paused" : ", playing");
                QTest::newRow(row + ", a seek kept in the outage")
                    << mp4 << paused << int(KeptSeek::ThenPaused);
                QTest::newRow(row + ", an outage noted after a seek")
                    << mp4 << paused << int(KeptSeek::AfterAnOutageNoted);
            }
        }
    }

    void aSeekKeptInAnOutageReachesThePlayer()
    {
        QFETCH(bool, mp4);
        QFETCH(bool, paused);
        QFETCH(int, scene);
        const KeptSeek kept = KeptSeek(scene);
        // Playing, the player runs dry at the first target: the grace outlasts the row.
        StreamControllerSettings settings;
        settings.outageGraceMs = 600000;
        controller = std::make_unique<StreamController>(settings);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(mp4 ? aheadOfTheLongMp4() : 600000);
        // However slow the machine, the stream has fetched nothing of the targets when the line is cut.
        if (mp4)
            serveTheLongMp4UpTo(1, 3);
        else
            serveTheLongLectureUpTo(longLectureMs() / 3);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QList<qint64> positions;
        connect(&real.player, &QMediaPlayer::positionChanged, this,
                [&](qint64 position) { positions.append(position); });

        const QString url = mp4 ? longMp4Url(line.port()) : lectureUrl(line.port());
        controller->attachStream(&real.player, url, QStringLiteral("lec-seek-kept"));
        const QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        const QString session = controller->proxySessionId();
        const qint64 duration = real.player.duration();
        const qint64 first = duration * 2 / 5;
        const qint64 second = duration * 3 / 5;
        const qint64 third = duration * 4 / 5;
        const qint64 heldAheadMs = mp4 ? mp4FetchedAheadMs(real) : controller->bufferedAhead();
        QVERIFY2(real.player.position() + heldAheadMs < first, QByteArray::number(heldAheadMs));
        QVERIFY(third + 10000 < duration);
        const int switchesBefore = int(playbackRecords(QStringLiteral("quality_switch")).size());
        const auto pauseThePlayer = [&] {
            controller->pause(&real.player);
            QTRY_COMPARE_WITH_TIMEOUT(real.player.playbackState(), QMediaPlayer::PausedState, 60000);
            QVERIFY(!controller->intended());
        };
        if (paused && kept == KeptSeek::AfterAnOutageNoted)
            pauseThePlayer();

        // The first seek is given, and its media waits on the cut line: the outage is noted there.
        // The player takes it once its pipeline has made the change of state a play, a pause or a
        // buffering began, which takes a busy machine a while (a seek asked before is kept, rightly):
        // the line is cut, and the seek asked, in the same turn of the event loop as that is seen.
        QVERIFY2(givesASeek(real, failures), whatWentWrong(real, failures) + " / " + playbackStory());
        line.cut();
        if (!mp4)
            serveTheLongLectureWhole();
        qsizetype seeksBefore = seeksGiven().size();
        const int readsBefore = stream ? stream->readState().generation : 0;
        controller->seek(&real.player, first);
        QCOMPARE(seeksGiven().mid(seeksBefore), QList<qint64>{first});
        const auto outageNoted = [&] {
            const qsizetype noted = lastIndexOf(QStringLiteral("transport_outage"));
            return noted >= 0 && noted > lastIndexOf(QStringLiteral("transport_outage_ended"));
        };
        const auto firstReadWaits = [&] {
            if (!stream)
                return readsWaitingOnTheNetwork(session, stream) > 0;
            return stream->readState().generation > readsBefore && stream->ridesOutAnOutage();
        };
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return (outageNoted() && firstReadWaits()) || !failures.isEmpty() || real.errors > 0; },
                120000),
            "the first seek's read never waited on a noted outage: " + playbackStory());
        QVERIFY2(failures.isEmpty() && real.errors == 0,
                 whatWentWrong(real, failures) + " / " + playbackStory());

        // The second is kept while the player waits for the first's media.
        seeksBefore = seeksGiven().size();
        controller->seek(&real.player, second);
        QVERIFY2(playbackRecords(QStringLiteral("seek_kept")).size() == 1, playbackStory().constData());
        QCOMPARE(seeksGiven().size(), seeksBefore);
        if (paused && kept == KeptSeek::ThenPaused)
            pauseThePlayer();

        positions.clear();
        line.mend();
        if (kept == KeptSeek::ThenPaused) {
            // The network is back: the kept seek reaches the player once it has landed on the first.
            QVERIFY2(reachesTheSeek(real, failures, seeksBefore, second),
                     whatWentWrong(real, failures) + " / " + playbackStory());
            QCOMPARE(seeksGiven().mid(seeksBefore), QList<qint64>{second});
            // On the landing at the first target the player showed, without playing on from there
            // for the kept seek's sake.
            const auto given = playbackRecords(QStringLiteral("seek_kept_given"));
            QCOMPARE(given.size(), 1);
            QCOMPARE(given.first().fields.value(QStringLiteral("position_ms")).toLongLong(), second);
            QVERIFY2(keptSeeksNotGivenOnALanding().isEmpty(), keptSeeksNotGivenOnALanding().constData());
            const auto atTheSecond = std::find_if(positions.cbegin(), positions.cend(),
                                                  [&](qint64 position) { return position >= second; });
            QVERIFY2(std::none_of(positions.cbegin(), atTheSecond,
                                  [&](qint64 position) {
                                      return position >= first + SeekSettleTracker::SettledPastMs;
                                  }),
                     "the player played on from the first target before it was given the kept seek");
        } else {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return !playbackRecords(QStringLiteral("transport_outage_ended")).isEmpty() ||
                                    !failures.isEmpty() || real.errors > 0;
                         },
                         120000),
                     "the outage never ended");
            QVERIFY2(failures.isEmpty() && real.errors == 0,
                     whatWentWrong(real, failures) + " / " + playbackStory());
        }

        // With no outage noted, the next seek reaches the player too, paused or playing, and stays
        // the last one given.
        QCOMPARE(real.player.playbackState(),
                 paused ? QMediaPlayer::PausedState : QMediaPlayer::PlayingState);
        seeksBefore = seeksGiven().size();
        controller->seek(&real.player, third);
        QVERIFY2(reachesTheSeek(real, failures, seeksBefore, third),
                 whatWentWrong(real, failures) + " / " + playbackStory());
        QCOMPARE(lastSeekGiven(), third);
        if (paused) {
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PausedState);
            controller->play(&real.player);
        }
        QVERIFY2(playsPast(real, failures, third + 2000), whatWentWrong(real, failures).constData());
        QVERIFY2(real.player.position() < third + 10000, QByteArray::number(real.player.position()));
        QCOMPARE(lastSeekGiven(), third);
        // Every kept seek given went on a landing the player showed, never on a wait for one.
        QVERIFY2(keptSeeksNotGivenOnALanding().isEmpty(), keptSeeksNotGivenOnALanding().constData());

        QCOMPARE(real.errors, 0);
        QVERIFY(fellBack.isEmpty());
        QVERIFY2(playbackRecords(QStringLiteral("automatic_transport_recovery")).isEmpty(),
                 playbackStory().constData());
        QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()), switchesBefore);
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // The origin takes each sign-in for a few segments only, then refuses it as expired. Each
    // expiry is renewed and the lecture plays on; a renewal the platform refuses ends it as an
    // expired session.
    void aSignInExpiringAgainAndAgain_data()
    {
        QTest::addColumn<bool>("renewed");
        QTest::newRow("renewed twice") << true;
        QTest::newRow("the renewal refused") << false;
    }

    void aSignInExpiringAgainAndAgain()
    {
        QFETCH(bool, renewed);
        constexpr int SegmentsPerSignIn = 6;
        std::shared_ptr<int> issued = std::make_shared<int>(0);
        if (renewed)
            issued = account.renewEveryRefresh(QStringLiteral("u-1"));
        else
            account.script(kRefresh, Response::json(R"({"message":"expired"})", 401));
        auto served = std::make_shared<QHash<QByteArray, int>>();
        const QString folder = QStringLiteral("/media/") + longLecture().section(u'/', 0, -2) + u'/';
        origin->setPrefixHandler(folder, [served](const FixtureServer::Request &request) {
            const QString path = QString::fromUtf8(request.path);
            const QString file = MediaFixtures::path(path.mid(7));
            QFile body(file);
            if (!body.open(QIODevice::ReadOnly))
                return Response(404);
            if (!path.endsWith(QLatin1String(".ts")))
                return Response(200, body.readAll());
            // Each sign-in expires once it has been given its segments.
            if (++(*served)[request.header("Authorization")] > SegmentsPerSignIn)
                return Response(401, "expired", "text/plain");
            return Response(200, body.readAll(), "video/mp2t");
        });
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, lectureUrl(origin->port()), QStringLiteral("lec-signed"));

        if (!renewed) {
            QVERIFY2(failures.wait(120000) || !failures.isEmpty(),
                     ("no failure shown: " + playbackStory()).constData());
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(0).toString(), QStringLiteral("session_expired"));
            QCOMPARE(account.requestCount(kRefresh), 1);
            // As every other case ends: no request of the player is under way as the origin closes.
            real.player.stop();
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(*issued >= 2 || !failures.isEmpty() || real.errors > 0,
                                  playbackStory().constData(), 180000);
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        // Past the second expiry, on the third sign-in.
        QVERIFY2(playsPast(real, failures, 2 * SegmentsPerSignIn * 2000 + 2000),
                 whatWentWrong(real, failures).constData());
        // One refresh for each expiry, and every one of them renewed.
        QCOMPARE(account.requestCount(kRefresh), *issued);
        real.player.stop();
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_StreamInterruptionPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StreamInterruptionPlayback.moc"
