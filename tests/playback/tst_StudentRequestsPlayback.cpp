#include "../hlsproxy/ProxyTestSession.h"
#include "../hlsproxy/RealPlayerRun.h"
#include "../net/ProcessWideSession.h"
#include "StreamTestRig.h"
#include "app/AppFailure.h"
#include "app/UiPerformanceTracker.h"
#include "hlsproxy/HlsProxyServer.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/HandshakeGate.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ThrottledRelay.h"
#include "testsupport/WindowHoldMeter.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::HandshakeGate;
using quorin::test::MediaFixtures;
using quorin::test::PausedPicture;
using quorin::test::ProcessWideSession;
using quorin::test::RealPlayer;
using quorin::test::ThrottledRelay;
using Response = FixtureServer::Response;

namespace {

// How near its target a player that has landed there reads its position.
constexpr qint64 LandingToleranceMs = 1000;
// How near the student's target a restore that played on from there before it paused ends.
constexpr qint64 RestoredToleranceMs = 2500;
constexpr qint64 HlsSegmentMs = 2000;
// How much media past the student's target an MP4 answer that stalls gives before it stops.
constexpr qint64 StalledAfterMs = 8000;
// Where a case starts whose place must lie past the MP4 file's index and the HLS lecture's first
// segments.
constexpr qint64 FarEnoughInMs = 12000;

qint64 longMp4Bytes()
{
    static const qint64 bytes = MediaFixtures::readFile(StreamTestRig::longMp4()).size();
    return bytes;
}

qint64 longMp4DurationMs()
{
    return StreamTestRig::mp4Fixtures().value(QStringLiteral("longDurationSeconds")).toInteger() * 1000;
}

} // namespace

// What the student asks of a real player through the controller is done in every state the player
// is in: a seek to where it stands, a seek and a pause while the lecture opens, a quality chosen
// while it is paused or a pause while that choice is restored; for an HLS lecture through the proxy
// and an online MP4 lecture, with and without an outage of the network in between. The origin holds
// back the media at a place when a case needs the player to wait there, and lets it go when the
// case says so.
class tst_StudentRequestsPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    ProcessWideSession account;

    // Where an outage comes in a case.
    enum class Outage { None, BeforeTheMedia, OncePausedThere };
    // When the student pauses a quality's switch: before choosing it, once its restore has given
    // its seek, or with the key (or the control pill's button, which does the same) at once, or
    // once the new stream is the player's but before it has taken the restore's seek.
    enum class SwitchPause { BeforeTheChoice, OnceSought, KeyAtOnce, KeyBeforeTheSeek };
    // How long a transport recovery waits before it rebuilds the stream, in the case that pauses
    // inside that wait.
    static constexpr int RecoveryDelayMs = 2000;
    // How many requests the origin had had when it began to hold media back.
    qsizetype requestsBeforeTheHold = 0;

    [[nodiscard]] static QString hlsFolder()
    {
        return QStringLiteral("/media/") + longLecture().section(u'/', 0, -2) + u'/';
    }

    [[nodiscard]] static QString mp4Path() { return QStringLiteral("/media/") + longMp4(); }

    [[nodiscard]] static QString lectureUrl(bool mp4, quint16 port)
    {
        return QStringLiteral("https://localhost:%1/media/%2").arg(port).arg(mp4 ? longMp4() : longLecture());
    }

    // A line faster than the long MP4 plays, so that its stream fetches ahead of the player, and
    // never the whole file; twice as fast as the HLS lecture.
    [[nodiscard]] static qint64 lineRate(bool mp4)
    {
        return mp4 ? 3 * longMp4Bytes() * 8 * 1000 / longMp4DurationMs() : 600000;
    }

    // The MP4 file's byte that the media at the time lies near (the file's rate is even).
    [[nodiscard]] static qint64 mp4Offset(qint64 timeMs)
    {
        return longMp4Bytes() * std::max<qint64>(0, timeMs) / longMp4DurationMs();
    }

    [[nodiscard]] static QString segmentPath(qint64 timeMs)
    {
        return hlsFolder() +
               QStringLiteral("segment%1.ts").arg(timeMs / HlsSegmentMs, 3, 10, QLatin1Char('0'));
    }

    // From now on, the origin holds back its answers to the player's requests for the media at
    // each time given (the HLS segment there; for an MP4 lecture, the file's bytes from a key frame
    // before the first time on), until letGo(). The keys to let go.
    QStringList holdMediaAt(bool mp4, const QList<qint64> &timesMs)
    {
        requestsBeforeTheHold = origin->totalRequestCount();
        if (mp4)
            return holdMp4From(timesMs.first());
        QStringList keys;
        for (const qint64 timeMs : timesMs) {
            const QString path = segmentPath(timeMs);
            Response answer = Response::file(MediaFixtures::path(path.mid(7)), "video/mp2t");
            answer.held = true;
            origin->setResponse(path, answer);
            keys.append(path);
        }
        return keys;
    }

    // The MP4 file's bytes from a key frame before the time on are held back until letGo(); when a
    // stalling time is given, the first request from a key frame before that time on is answered
    // instead with the media up to StalledAfterMs past it, and then nothing more, the connection
    // left open. The key to let go.
    QStringList holdMp4From(qint64 heldFromMs, qint64 stallingFromMs = -1)
    {
        requestsBeforeTheHold = origin->totalRequestCount();
        const qint64 firstHeld = mp4Offset(heldFromMs - 4000);
        const qint64 firstStalling = stallingFromMs < 0 ? -1 : mp4Offset(stallingFromMs - 4000);
        const qint64 stallAfter = mp4Offset(StalledAfterMs);
        const QString file = MediaFixtures::path(longMp4());
        auto stalled = std::make_shared<bool>(false);
        origin->setHandler(mp4Path(), [=](const FixtureServer::Request &request) {
            Response answer = Response::file(file, "video/mp4");
            const qint64 start = rangeStart(request);
            if (firstStalling >= 0 && start >= firstStalling && !*stalled) {
                *stalled = true;
                answer.stallAfterBodyBytes = stallAfter;
                return answer;
            }
            answer.held = start >= firstHeld;
            return answer;
        });
        return {mp4Path()};
    }

    // From now on the origin holds back what a new stream of the lecture asks for first: the HLS
    // playlist, or any of the MP4 file's bytes. The key to let go.
    QStringList holdTheNewStream(bool mp4)
    {
        if (mp4)
            return holdMp4From(0);
        requestsBeforeTheHold = origin->totalRequestCount();
        Response answer = Response::file(MediaFixtures::path(longLecture()), "application/vnd.apple.mpegurl");
        answer.held = true;
        origin->setResponse(playlistPath(), answer);
        return {playlistPath()};
    }

    [[nodiscard]] static QString playlistPath() { return QStringLiteral("/media/") + longLecture(); }

    // Since the origin began to hold media back, it has been asked for the path.
    [[nodiscard]] bool askedTheOriginFor(const QString &path) const
    {
        const QList<FixtureServer::Request> requests = origin->requests().mid(requestsBeforeTheHold);
        return std::any_of(requests.cbegin(), requests.cend(), [&](const FixtureServer::Request &request) {
            return QString::fromUtf8(request.path) == path;
        });
    }

    void letGo(const QStringList &keys)
    {
        for (const QString &key : keys)
            origin->release(key);
    }

    // Since the origin began to hold media back, the player has asked it for the media at the time.
    [[nodiscard]] bool askedTheOriginFor(bool mp4, qint64 timeMs) const
    {
        const QString path = mp4 ? mp4Path() : segmentPath(timeMs);
        const qint64 near = mp4 ? mp4Offset(timeMs - 4000) : 0;
        const QList<FixtureServer::Request> requests = origin->requests().mid(requestsBeforeTheHold);
        return std::any_of(requests.cbegin(), requests.cend(), [&](const FixtureServer::Request &request) {
            return QString::fromUtf8(request.path) == path && rangeStart(request) >= near;
        });
    }

    // An outage was noted and has not ended.
    [[nodiscard]] bool outageNoted() const
    {
        return playbackRecords(QStringLiteral("transport_outage")).size() >
               playbackRecords(QStringLiteral("transport_outage_ended")).size();
    }

    // The player stands paused within the tolerance of the target, no restore running, and shows a
    // picture it drew after it had shown the given number of them; false on a failure, a fall back
    // to the start or a player error first.
    bool showsPausedAt(const RealPlayer &real, const QSignalSpy &failures, const QSignalSpy &fellBack,
                       qint64 targetMs, qint64 toleranceMs, PausedPicture &picture) const
    {
        return QTest::qWaitFor(
                   [&] {
                       return (!controller->restoring() && picture.shown() &&
                               real.player.playbackState() == QMediaPlayer::PausedState &&
                               qAbs(real.player.position() - targetMs) <= toleranceMs) ||
                              !failures.isEmpty() || !fellBack.isEmpty() || real.errors > 0;
                   },
                   120000) &&
               failures.isEmpty() && fellBack.isEmpty() && real.errors == 0;
    }

    using StreamTestRig::whatWentWrong;
    // What went wrong, if anything: a failure shown, a fall back to the start, a player error, a
    // restore that failed or a stream rebuilt. Empty when nothing did.
    [[nodiscard]] QByteArray whatWentWrong(const RealPlayer &real, const QSignalSpy &failures,
                                           const QSignalSpy &fellBack) const
    {
        QStringList wrong;
        if (const QByteArray shown = StreamTestRig::whatWentWrong(real, failures); !shown.isEmpty())
            wrong.append(QString::fromUtf8(shown));
        if (!fellBack.isEmpty())
            wrong.append(QStringLiteral("fell back to the start"));
        for (const QString &event :
             {QStringLiteral("restore_timeout"), QStringLiteral("restore_interrupted"),
              QStringLiteral("preparation_rebuild"), QStringLiteral("automatic_transport_recovery")}) {
            if (!playbackRecords(event).isEmpty())
                wrong.append(event);
        }
        return wrong.join(u", ").toUtf8();
    }

    // The paused player, asked to play, plays on from where it stands, past the target.
    bool playsFromThere(RealPlayer &real, const QSignalSpy &failures, qint64 targetMs)
    {
        controller->play(&real.player);
        return playsPast(real, failures, targetMs + 2000) &&
               real.player.playbackState() == QMediaPlayer::PlayingState;
    }

    // Cuts the line once the origin holds back the player's request for the media at the time, and
    // waits until the outage is noted.
    bool cutsOnTheHeldRequest(ThrottledRelay &line, bool mp4, qint64 timeMs, const QSignalSpy &failures) const
    {
        if (!QTest::qWaitFor([&] { return askedTheOriginFor(mp4, timeMs) || !failures.isEmpty(); }, 120000) ||
            !failures.isEmpty())
            return false;
        line.cut();
        return QTest::qWaitFor([&] { return outageNoted() || !failures.isEmpty(); }, 120000) &&
               failures.isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        QVERIFY(startProxy(Records::Detailed));
        QVERIFY(!longLecture().isEmpty());
        QVERIFY(longMp4Bytes() > 0);
    }

    void init()
    {
        account.init();
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        // Production timings on the real clock; playing, a player run dry in an outage waits for
        // as long as a case runs.
        StreamControllerSettings settings;
        settings.outageGraceMs = 600000;
        QVERIFY(openMediaOrigin(settings));
    }

    void cleanup() { QVERIFY(closeMediaOrigin()); }

    // A seek to where the player stands (pressed twice, or Home at the start) takes it nowhere:
    // Qt 6.4 does nothing for it and shows no picture, so it is not given and leaves no landing to
    // wait for. Paused where it stands, or playing, during an outage noted while it played: the
    // next seek, far past what was fetched, reaches the player at once, and the player lands there
    // once the network is back, paused or playing, with no seek kept waiting for a landing.
    void aSeekToWhereThePlayerStandsLeavesNothingToWaitFor_data() { addKindAndStateRows(); }

    void aSeekToWhereThePlayerStandsLeavesNothingToWaitFor()
    {
        QFETCH(bool, mp4);
        QFETCH(bool, paused);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(lineRate(mp4));
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        controller->attachStream(&real.player, lectureUrl(mp4, line.port()), QStringLiteral("lec-in-place"));
        const QPointer<SecureMediaStream> stream = controller->latestSecureStream();
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        const qint64 target = real.player.duration() * 3 / 4;
        const int switchesBefore = int(playbackRecords(QStringLiteral("quality_switch")).size());
        const qsizetype sourcesBefore = playbackRecords(QStringLiteral("stream_attached")).size();

        // The player plays on what it holds, and an outage is noted as it asks for more.
        if (mp4)
            QTRY_VERIFY2_WITH_TIMEOUT((stream && stream->holdsThroughOutage()) || !failures.isEmpty(),
                                      "the stream never held through an outage", 120000);
        else
            QTRY_VERIFY2_WITH_TIMEOUT(controller->bufferedAhead() >= 4000 || !failures.isEmpty(),
                                      QByteArray::number(controller->bufferedAhead()) + " ms held ahead",
                                      120000);
        line.cut();
        QTRY_VERIFY2_WITH_TIMEOUT(outageNoted() || !failures.isEmpty(), "no outage was noted", 120000);
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        if (paused) {
            controller->pause(&real.player);
            QTRY_COMPARE_WITH_TIMEOUT(real.player.playbackState(), QMediaPlayer::PausedState, 60000);
        }
        QVERIFY(real.player.position() + 10000 < target);

        const qsizetype seeksBefore = seeksGiven().size();
        controller->seek(&real.player, real.player.position());
        if (paused) {
            QCOMPARE(seeksGiven().size(), seeksBefore);
            QCOMPARE(playbackRecords(QStringLiteral("seek_in_place")).size(), 1);
        }
        PausedPicture picture(real);
        // Qt 6.4 sets whether a player takes seeks in two places only: it takes none from the moment
        // it is given a source, and then what its pipeline answers once that has first prerolled.
        // Paused or playing in the outage, on the source it prerolled and played, the player takes
        // seeks, and the seek given here lands once the network is back. Reading unseekable here,
        // it had its source set again, or its pipeline said it takes none: not the seek rule's doing.
        QVERIFY2(real.player.isSeekable() &&
                     playbackRecords(QStringLiteral("stream_attached")).size() == sourcesBefore,
                 "the player reads " + QByteArray(real.player.isSeekable() ? "seekable" : "unseekable") +
                     ": " + playbackStory());
        controller->seek(&real.player, target);
        QVERIFY2(lastSeekGiven() == target, "the seek given last went to " +
                                                QByteArray::number(lastSeekGiven()) + ": " + playbackStory());
        QVERIFY(playbackRecords(QStringLiteral("seek_kept")).isEmpty());
        QVERIFY(outageNoted());

        line.mend();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (picture.shown() &&
                                 qAbs(real.player.position() - target) <= LandingToleranceMs) ||
                                !failures.isEmpty() || real.errors > 0;
                     },
                     120000),
                 "the player never showed the seek's target: at " +
                     QByteArray::number(real.player.position()) + ", " + picture.describe());
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        QCOMPARE(real.player.playbackState(),
                 paused ? QMediaPlayer::PausedState : QMediaPlayer::PlayingState);
        if (paused)
            QVERIFY2(playsFromThere(real, failures, target), whatWentWrong(real, failures).constData());
        else
            QVERIFY2(playsPast(real, failures, target + 2000), whatWentWrong(real, failures).constData());
        QVERIFY2(real.player.position() < target + 10000, QByteArray::number(real.player.position()));
        QCOMPARE(lastSeekGiven(), target);
        QVERIFY(playbackRecords(QStringLiteral("seek_kept_given")).isEmpty());
        QVERIFY2(whatWentWrong(real, failures, fellBack).isEmpty(), whatWentWrong(real, failures, fellBack));
        QCOMPARE(int(playbackRecords(QStringLiteral("quality_switch")).size()), switchesBefore);
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A lecture opens at the place saved from an earlier visit, and the student seeks and pauses
    // while its restore still runs: before the player is ready, or once the restore has given it
    // its seek (the origin holds back the media at the saved place meanwhile). The student's place
    // wins: the player ends paused on the student's target, showing its picture, with no restore
    // failing, falling back to the start or rebuilt, and Play starts there. Once the restore had
    // given its seek, the student's seek ends it at once: no restoring state stays up while the
    // student is paused. So it is with an outage in between: once the player shows the target
    // paused, its read of what follows held back at the origin and the line cut under it; or, for
    // an MP4 lecture (which has media from its source once its size is known), before the media at
    // the target has come, its read held back and the line cut under it. A pause alone once the
    // restore has given its seek: the restore lands paused on the saved place, showing its picture.
    void aSeekAndAPauseWhileTheLectureOpens_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<bool>("playerReady");
        QTest::addColumn<bool>("sought");
        QTest::addColumn<int>("outage");
        for (const bool mp4 : {false, true}) {
            const QByteArray kind = mp4 ? "MP4" : "HLS";
            QTest::newRow(kind + ", before the player is ready") << mp4 << false << true << int(Outage::None);
            QTest::newRow(kind + ", after the restore's seek") << mp4 << true << true << int(Outage::None);
            QTest::newRow(kind + ", after the restore's seek, an outage once paused there")
                << mp4 << true << true << int(Outage::OncePausedThere);
            QTest::newRow(kind + ", a pause alone after the restore's seek")
                << mp4 << true << false << int(Outage::None);
        }
        QTest::newRow("MP4, after the restore's seek, an outage before the target's media")
            << true << true << true << int(Outage::BeforeTheMedia);
    }

    void aSeekAndAPauseWhileTheLectureOpens()
    {
        QFETCH(bool, mp4);
        QFETCH(bool, playerReady);
        QFETCH(bool, sought);
        QFETCH(int, outage);
        const Outage cut = Outage(outage);
        const qint64 saved = mp4 ? 30000 : 21000;
        const qint64 target = sought ? (mp4 ? 60000 : 41000) : saved;
        // What follows the target, which the player reads once it shows the target paused.
        const qint64 following = target + HlsSegmentMs;
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(lineRate(mp4));
        QStringList held;
        QStringList heldAfterTheTarget;
        if (playerReady && mp4)
            held = holdMp4From(saved, cut == Outage::OncePausedThere ? target : -1);
        else if (playerReady)
            held = holdMediaAt(false, {saved});
        if (cut == Outage::OncePausedThere && !mp4)
            heldAfterTheTarget = holdMediaAt(false, {following});
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);

        controller->attachStream(&real.player, lectureUrl(mp4, line.port()), QStringLiteral("lec-opening"),
                                 saved);
        if (playerReady) {
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return (controller->restoring() &&
                                     controller->currentRestoreStage() >= StreamController::SeekIssued &&
                                     askedTheOriginFor(mp4, saved)) ||
                                    !failures.isEmpty() || real.errors > 0;
                         },
                         120000),
                     "the restore never waited for the media at the saved place");
            QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
            QVERIFY(controller->restoring());
        } else {
            QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);
        }

        PausedPicture picture(real);
        if (sought)
            controller->seek(&real.player, target);
        controller->pause(&real.player);
        QVERIFY(!controller->intended());
        QVERIFY(!controller->buffering());
        QCOMPARE(controller->restoring(), !playerReady || !sought);
        const qint64 tolerance = playerReady ? LandingToleranceMs : RestoredToleranceMs;
        switch (cut) {
        case Outage::None:
            letGo(held);
            break;
        case Outage::BeforeTheMedia:
            QVERIFY2(cutsOnTheHeldRequest(line, mp4, target, failures),
                     whatWentWrong(real, failures).constData());
            break;
        case Outage::OncePausedThere:
            QVERIFY2(showsPausedAt(real, failures, fellBack, target, tolerance, picture),
                     whatWentWrong(real, failures).constData());
            QVERIFY2(cutsOnTheHeldRequest(line, mp4, mp4 ? target : following, failures),
                     whatWentWrong(real, failures).constData());
            break;
        }
        if (cut != Outage::None) {
            // Paused through the outage: nothing restores, nothing buffers.
            QTest::qWait(2000);
            QVERIFY(!controller->restoring());
            QVERIFY(!controller->buffering());
            QCOMPARE(real.player.playbackState(), QMediaPlayer::PausedState);
            letGo(held + heldAfterTheTarget);
            line.mend();
        }

        QVERIFY2(showsPausedAt(real, failures, fellBack, target, tolerance, picture),
                 whatWentWrong(real, failures).constData());
        QVERIFY(!controller->intended());
        QVERIFY(!controller->buffering());
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed.first().first().toLongLong(), target);
        QVERIFY2(playsFromThere(real, failures, target), whatWentWrong(real, failures).constData());
        QVERIFY2(real.player.position() < target + 10000, QByteArray::number(real.player.position()));
        QVERIFY2(whatWentWrong(real, failures, fellBack).isEmpty(), whatWentWrong(real, failures, fellBack));
        if (cut != Outage::None)
            QVERIFY(!playbackRecords(QStringLiteral("transport_outage_ended")).isEmpty());
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A rule that waits for the player to play past a point, met paused: the restore of a quality
    // chosen while the player is paused (the restore plays a moment under the restoring state, then
    // pauses), and a pause once that restore has given its seek, the origin holding back the media
    // there meanwhile (the paused player plays nothing past the place, and the picture it shows
    // there is its landing). And the key that pauses (or the control pill's button), pressed at once
    // after the choice, or once the new stream is the player's but has not taken the restore's seek
    // (the origin holds back what the new stream asks for first): the player stands stopped
    // meanwhile, the play control shows pause all along, and the key pauses. Either way the player
    // ends paused where the student was, showing its picture, no restore fails or falls back, and
    // Play starts there. Through the vault unready, so that the new stream asks the origin for its
    // media.
    void aQualityChosenMeetsAPause_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<int>("pause");
        for (const bool mp4 : {false, true}) {
            const QByteArray kind = mp4 ? "MP4" : "HLS";
            QTest::newRow(kind + ", chosen while paused") << mp4 << int(SwitchPause::BeforeTheChoice);
            QTest::newRow(kind + ", paused while the choice is restored")
                << mp4 << int(SwitchPause::OnceSought);
            QTest::newRow(kind + ", the key at once") << mp4 << int(SwitchPause::KeyAtOnce);
            QTest::newRow(kind + ", the key before the new stream's seek")
                << mp4 << int(SwitchPause::KeyBeforeTheSeek);
        }
    }

    void aQualityChosenMeetsAPause()
    {
        QFETCH(bool, mp4);
        QFETCH(int, pause);
        const SwitchPause when = SwitchPause(pause);
        QVERIFY(ProxyTestSession::failVault());
        const auto vaultBack = qScopeGuard([] { (void)ProxyTestSession::restoreVault(); });
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(lineRate(mp4));
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        const QString url = lectureUrl(mp4, line.port());
        const QString lecture = QStringLiteral("lec-quality-paused");
        controller->attachStream(&real.player, url, lecture);
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        // Far enough in that the MP4 file's index, at its front, is not held back with the place: the
        // student goes there at once rather than watching the lecture's first seconds.
        controller->seek(&real.player, FarEnoughInMs);
        QVERIFY2(playsPast(real, failures, FarEnoughInMs + 500), whatWentWrong(real, failures).constData());
        if (when == SwitchPause::BeforeTheChoice) {
            controller->pause(&real.player);
            QTRY_COMPARE_WITH_TIMEOUT(real.player.playbackState(), QMediaPlayer::PausedState, 60000);
        }
        const qint64 place = real.player.position();
        QStringList held =
            when == SwitchPause::OnceSought ? holdMediaAt(mp4, {place, place + HlsSegmentMs}) : QStringList();
        const qsizetype restores = completed.size();
        PausedPicture picture(real);
        const QString oldSession = controller->proxySessionId();
        const QPointer<SecureMediaStream> oldStream = controller->latestSecureStream();

        controller->selectQuality(&real.player, QStringLiteral("240p"), url, lecture, place);
        switch (when) {
        case SwitchPause::BeforeTheChoice:
            break;
        case SwitchPause::OnceSought:
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return (controller->restoring() &&
                                     controller->currentRestoreStage() >= StreamController::SeekIssued &&
                                     askedTheOriginFor(mp4, place)) ||
                                    !failures.isEmpty() || real.errors > 0;
                         },
                         120000),
                     "the switch never waited for the media at the place");
            QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
            controller->pause(&real.player);
            letGo(held);
            break;
        case SwitchPause::KeyAtOnce:
            QVERIFY2(controller->intended(), "the play control offered play under the switch");
            controller->togglePlayback(&real.player);
            QVERIFY2(!controller->intended(), "the key played on");
            break;
        case SwitchPause::KeyBeforeTheSeek:
            held = holdTheNewStream(mp4);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const bool newStream = mp4 ? controller->latestSecureStream() != oldStream
                                                        : controller->proxySessionId() != oldSession;
                             return (newStream && controller->attachedPlayer() == &real.player &&
                                     askedTheOriginFor(mp4 ? mp4Path() : playlistPath())) ||
                                    !failures.isEmpty();
                         },
                         120000),
                     "the new stream never asked the origin for its first answer");
            QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
            QVERIFY(controller->restoring());
            QCOMPARE(controller->currentRestoreStage(), StreamController::Readiness);
            QVERIFY2(controller->intended(), "the play control offered play under the switch");
            controller->togglePlayback(&real.player);
            QVERIFY2(!controller->intended(), "the key played on");
            letGo(held);
            break;
        }

        QVERIFY2(showsPausedAt(real, failures, fellBack, place, RestoredToleranceMs, picture),
                 whatWentWrong(real, failures).constData());
        QCOMPARE(completed.size(), restores + 1);
        QVERIFY(!controller->intended());
        QVERIFY(!controller->buffering());
        QVERIFY2(playsFromThere(real, failures, place), whatWentWrong(real, failures).constData());
        QVERIFY2(real.player.position() < place + 10000, QByteArray::number(real.player.position()));
        QVERIFY2(whatWentWrong(real, failures, fellBack).isEmpty(), whatWentWrong(real, failures, fellBack));
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A transport failure while an HLS lecture opens rebuilds its stream after a delay (the origin
    // fails the playlist until the stream is rebuilt; the proxy holds the player's request and asks
    // again meanwhile), and the student pauses inside that delay: the rebuilt stream lands paused on
    // the saved place, showing its picture, nothing fails or falls back to the start, and Play
    // starts there. An online MP4 lecture has no such delay: a failure of its source shows at once,
    // and an outage is waited out by the stream the player holds.
    void aPauseWhileARecoveryWaits()
    {
        const qint64 saved = 21000;
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        line.setRate(lineRate(false));
        origin->setResponse(playlistPath(), Response(503));
        RealPlayer real;
        bool pausedBeforeTheRebuild = false;
        StreamControllerSettings settings;
        settings.outageGraceMs = 600000;
        // The student's pause comes on the event loop once the first recovery has been set going,
        // as a press would, inside its delay.
        settings.transportRecoveryDelayMs = [this, &real, &pausedBeforeTheRebuild](int attempt) {
            if (attempt == 1) {
                QMetaObject::invokeMethod(
                    controller.get(),
                    [this, &real, &pausedBeforeTheRebuild] {
                        pausedBeforeTheRebuild =
                            recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty();
                        controller->pause(&real.player);
                    },
                    Qt::QueuedConnection);
            }
            return RecoveryDelayMs;
        };
        controller = std::make_unique<StreamController>(settings);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);

        controller->attachStream(&real.player, lectureUrl(false, line.port()), QStringLiteral("lec-recovery"),
                                 saved);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty() ||
                                !failures.isEmpty();
                     },
                     120000),
                 "the stream was never rebuilt");
        origin->setResponse(playlistPath(), Response::file(MediaFixtures::path(longLecture()),
                                                           "application/vnd.apple.mpegurl"));
        QVERIFY2(failures.isEmpty(), whatWentWrong(real, failures).constData());
        QVERIFY(pausedBeforeTheRebuild);
        // The rebuilt stream's first request may meet the failure too, and set a second recovery
        // going, which its media then calls off.
        const auto recoveries = playbackRecords(QStringLiteral("automatic_transport_recovery"));
        QVERIFY(!recoveries.isEmpty());
        QCOMPARE(recoveries.first().fields.value(QStringLiteral("attempt")).toInt(), 1);
        QVERIFY(!controller->intended());
        // The first stream's playlist, answered as its session ended, may reach the player as an
        // error: that stream is the one the rebuild replaced. The rebuilt stream shows none.
        real.errors = 0;

        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (!controller->restoring() && real.validFrames > 0 &&
                                 real.player.playbackState() == QMediaPlayer::PausedState &&
                                 qAbs(real.player.position() - saved) <= RestoredToleranceMs) ||
                                !failures.isEmpty() || !fellBack.isEmpty() || real.errors > 0;
                     },
                     120000),
                 "the rebuilt stream never showed the saved place paused");
        QVERIFY2(failures.isEmpty() && fellBack.isEmpty() && real.errors == 0,
                 whatWentWrong(real, failures).constData());
        QCOMPARE(completed.size(), 1);
        QVERIFY(!controller->intended());
        QVERIFY(!controller->buffering());
        QVERIFY2(playsFromThere(real, failures, saved), whatWentWrong(real, failures).constData());
        QVERIFY2(real.player.position() < saved + 10000, QByteArray::number(real.player.position()));
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A transport failure while an HLS lecture opens (the connection of its playlist's request is
    // cut), and the proxy's own new try of that request is in its TLS handshake when the recovery's
    // rebuild comes: the handshake ends just as the proxy clears its connections for the rebuild,
    // which it does while busy (a line that answers late). The window never waits for the proxy
    // meanwhile, with or without a pause inside the recovery's delay, and the lecture lands where the
    // student left it: the saved place, paused if they paused, playing if not, nothing failed.
    void aRebuildMeetsARetryInItsHandshake_data()
    {
        QTest::addColumn<bool>("pauseInTheDelay");
        QTest::newRow("no key") << false;
        QTest::newRow("a pause in the delay") << true;
    }

    void aRebuildMeetsARetryInItsHandshake()
    {
        QFETCH(bool, pauseInTheDelay);
        const qint64 saved = 21000;
        // The proxy's first new try comes a quarter of a second after the failure: well inside the
        // recovery's delay.
        constexpr int RebuildDelayMs = 3000;
        const auto gate = std::make_shared<HandshakeGate>(origin->port());
        QVERIFY(gate->port() > 0);
        // Every connection waits at the gate until the case says; the first, cut there, fails the
        // playlist's request.
        gate->setHolding(true);
        RealPlayer real;
        quorin::test::WindowHoldMeter window;
        int waitingAtTheRebuild = -1;
        StreamControllerSettings settings;
        settings.outageGraceMs = 600000;
        settings.transportRecoveryDelayMs = [&](int attempt) {
            if (attempt != 1)
                return RecoveryDelayMs;
            window.start();
            if (pauseInTheDelay) {
                QMetaObject::invokeMethod(
                    controller.get(), [this, &real] { controller->pause(&real.player); },
                    Qt::QueuedConnection);
            }
            // Made before the recovery's own timer, so it runs just before the rebuild.
            QTimer::singleShot(RebuildDelayMs, controller.get(), [&] {
                waitingAtTheRebuild = gate->connectionsWaiting();
                gate->setHolding(false);
                // The proxy thread is busy as the rebuild asks it to clear its connections, as on a
                // loaded machine, and the held handshake ends meanwhile.
                HandshakeGate::releaseWhileBusy(gate, server);
            });
            return RebuildDelayMs;
        };
        controller = std::make_unique<StreamController>(settings);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        qint64 landedAtMs = -1;
        connect(controller.get(), &StreamController::restorationCompleted, this,
                [&] { landedAtMs = real.player.position(); });

        controller->attachStream(&real.player, lectureUrl(false, gate->port()),
                                 QStringLiteral("lec-handshake"), saved);
        QTRY_COMPARE_WITH_TIMEOUT(gate->connectionsWaiting(), 1, 120000);
        gate->resetAll();
        QVERIFY2(QTest::qWaitFor([&] { return waitingAtTheRebuild >= 0 || !failures.isEmpty(); }, 120000),
                 "no recovery came");
        QVERIFY2(waitingAtTheRebuild == 1, ("the proxy's new try was not in its handshake at the rebuild: " +
                                            QByteArray::number(waitingAtTheRebuild) + " waiting")
                                               .constData());
        QVERIFY2(QTest::qWaitFor(
                     [&] { return landedAtMs >= 0 || !failures.isEmpty() || !fellBack.isEmpty(); }, 120000),
                 ("the lecture never landed: " + playbackStory()).constData());
        window.stop();
        QVERIFY2(failures.isEmpty() && fellBack.isEmpty(),
                 whatWentWrong(real, failures, fellBack).constData());
        QVERIFY2(qAbs(landedAtMs - saved) <= RestoredToleranceMs, QByteArray::number(landedAtMs));
        QCOMPARE(controller->intended(), !pauseInTheDelay);
        // The rebuild waits on no other thread: on the old code the proxy's clearing held the window
        // 5 s. What is left is Qt 6.4's own stop of the player it replaces, which waits up to a
        // second for GStreamer's paused state (see StreamController::endReadsThatMayWait); a loaded
        // machine's pipeline, paused while it opened, may take all of it.
        constexpr double LongestStopMs = 1000;
        QVERIFY2(window.longestMs() <= LongestStopMs + UiPerformanceTracker::kSlowMs,
                 window.describe().constData());
        if (pauseInTheDelay) {
            QVERIFY2(QTest::qWaitFor([&] { return real.player.playbackState() == QMediaPlayer::PausedState; },
                                     60000),
                     "the lecture played on: state " + QByteArray::number(real.player.playbackState()) +
                         ", at " + QByteArray::number(real.player.position()));
            QVERIFY2(playsFromThere(real, failures, saved),
                     StreamTestRig::whatWentWrong(real, failures).constData());
        } else {
            QVERIFY2(playsPast(real, failures, saved + 2000),
                     StreamTestRig::whatWentWrong(real, failures).constData());
        }
        QVERIFY2(real.player.position() < saved + 10000, QByteArray::number(real.player.position()));
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_StudentRequestsPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StudentRequestsPlayback.moc"
