#include "../hlsproxy/RealPlayerRun.h"
#include "../net/ProcessWideSession.h"
#include "StreamTestRig.h"
#include "app/AppFailure.h"
#include "app/UiPerformanceTracker.h"
#include "media/SeekSettleTracker.h"
#include "playback/MediaPlayerPort.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/FixtureServerThread.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"
#include "testsupport/ThreadHoldTimer.h"
#include "testsupport/ThrottledRelay.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::FixtureServerThread;
using quorin::test::MediaFixtures;
using quorin::test::PausedPicture;
using quorin::test::ProcessWideSession;
using quorin::test::RealPlayer;
using quorin::test::ThreadHoldTimer;
using quorin::test::ThrottledRelay;

namespace {

// A key held for 1.5 s while the keyboard repeats it 25 times a second.
constexpr int HeldKeyEvents = 37;
// How near its target a player that has landed there reads its position.
constexpr qint64 LandingToleranceMs = 1000;
// A player sent to the end stands at least this near it, and one that reads a place further from
// it afterwards has started the lecture over.
constexpr qint64 StandsAtTheEndMs = 1100;
constexpr qint64 NearTheEndMs = 2500;
// A stop that waits for its pipeline to pause holds the thread up to Qt 6.4's second; one that
// does not still waits for the video sink on a loaded machine, up to some 0.35 s.
constexpr double RebuildStopBoundMs = 600;

// The port the controller finds on the player, made before the controller's own: it hands every
// seek to the real player, and notes its target and how long the player held the thread with it,
// and how long each stop and change of source held it.
class SeekTimingPort : public MediaPlayerPort
{
public:
    struct Seek
    {
        qint64 targetMs = 0;
        double heldMs = 0;
        // The player read seekable when it was asked: Qt 6.4 drops a seek asked otherwise.
        bool seekable = true;
    };

    explicit SeekTimingPort(QMediaPlayer *player)
        : MediaPlayerPort(player)
    {
        // Qt 6.4 reads a player unseekable from each new source until its pipeline has prerolled;
        // the seek rule rests on its never reading so again for that source.
        connect(player, &QMediaPlayer::seekableChanged, this, [this, player](bool seekable) {
            if (seekable)
                seekableSource = player->source();
            else if (!player->source().isEmpty() && player->source() == seekableSource)
                ++unseekableAgain;
        });
    }

    void setPosition(qint64 positionMs) override
    {
        const bool seekable = isSeekable();
        ThreadHoldTimer held;
        held.start();
        MediaPlayerPort::setPosition(positionMs);
        seeks.append({positionMs, held.elapsedMs(), seekable});
    }

    // What took a stream down (a stop, or a change of source, which Qt 6.4 starts with a stop):
    // held the thread longer than the budget, as text; empty when nothing did.
    [[nodiscard]] QByteArray takeDownsHeldPast(double budgetMs) const
    {
        QByteArray held;
        for (const auto &[call, heldMs] : takeDowns) {
            if (heldMs > budgetMs)
                held += call + " held " + QByteArray::number(heldMs, 'f', 1) + " ms; ";
        }
        return held;
    }

    void stop() override
    {
        timeTakeDown("stop", [this] { MediaPlayerPort::stop(); });
    }

    void setSource(const QUrl &source) override
    {
        timeTakeDown("setSource", [this, &source] { MediaPlayerPort::setSource(source); });
    }

    void setSourceDevice(QIODevice *device, const QUrl &name) override
    {
        timeTakeDown("setSourceDevice",
                     [this, device, &name] { MediaPlayerPort::setSourceDevice(device, name); });
    }

    [[nodiscard]] QList<qint64> targets() const
    {
        QList<qint64> all;
        for (const Seek &seek : seeks)
            all.append(seek.targetMs);
        return all;
    }

    // The seeks that held the thread longer than the budget, as text; empty when none did.
    [[nodiscard]] QByteArray heldPast(double budgetMs) const
    {
        QByteArray held;
        for (const Seek &seek : seeks) {
            if (seek.heldMs > budgetMs)
                held += QByteArray::number(seek.targetMs) + " held " +
                        QByteArray::number(seek.heldMs, 'f', 1) + " ms; ";
        }
        return held;
    }

    // The seeks asked of the player while it read unseekable, as text; empty when none was.
    [[nodiscard]] QByteArray askedUnseekable() const
    {
        QByteArray dropped;
        for (const Seek &seek : seeks) {
            if (!seek.seekable)
                dropped += QByteArray::number(seek.targetMs) + " ";
        }
        return dropped;
    }

    QList<Seek> seeks;
    QList<std::pair<QByteArray, double>> takeDowns;
    // How often the player read unseekable again from a source it had read seekable from.
    int unseekableAgain = 0;

private:
    QUrl seekableSource;

    template<typename Call>
    void timeTakeDown(const QByteArray &name, const Call &call)
    {
        ThreadHoldTimer held;
        held.start();
        call();
        takeDowns.append({name, held.elapsedMs()});
    }
};

QByteArray joined(const QList<qint64> &values)
{
    QByteArrayList texts;
    for (const qint64 value : values)
        texts.append(QByteArray::number(value));
    return texts.join(", ");
}

} // namespace

// A held key's seeks, one step, and seeks while the player still settles on the restore's own,
// reach a real player through the controller and land there soon, without the GUI thread ever
// waiting for the player: Qt 6.4 takes a seek only once its pipeline has finished the one before,
// and waits for that on the caller's thread (up to a second each), and drops one asked of a player
// that reads unseekable. HLS through the proxy, online and offline MP4; the player's every seek,
// and every stop and change of source, is timed where the controller hands it over. A stream
// rebuilt after the line is cut is taken down without the thread waiting either.
class tst_HeldSeekPlayback : public QObject, protected StreamTestRig
{
    Q_OBJECT

private:
    ProcessWideSession account;

    [[nodiscard]] static QString lectureUrl(bool mp4, quint16 port)
    {
        return QStringLiteral("https://localhost:%1/media/%2").arg(port).arg(mp4 ? longMp4() : longLecture());
    }

    // Opens the long lecture: "HLS" through the proxy, "MP4" online, or "offline MP4" from its copy
    // in the vault.
    [[nodiscard]] bool open(RealPlayer &real, const QString &kind, const QString &lecture)
    {
        QString url = lectureUrl(kind != QLatin1String("HLS"), origin->port());
        if (kind == QLatin1String("offline MP4")) {
            url = origin->url(QStringLiteral("/stored/") + lecture + QStringLiteral(".mp4")).toString();
            if (!storeInVault(lecture, url, MediaFixtures::readFile(longMp4())))
                return false;
        }
        controller->attachStream(&real.player, url, lecture);
        return true;
    }

    // Every kind of lecture "open" opens, paused and playing: columns "kind" and "paused".
    static void addEveryKindAndState()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("paused");
        for (const QString &kind :
             {QStringLiteral("HLS"), QStringLiteral("MP4"), QStringLiteral("offline MP4")}) {
            for (const bool paused : {true, false}) {
                const QByteArray row = kind.toUtf8() + (paused ? ", paused" : ", playing");
                QTest::newRow(row.constData()) << kind << paused;
            }
        }
    }

    [[nodiscard]] static qint64 frameBudgetMs()
    {
        return UiPerformanceTracker::frameBudgetMs(QGuiApplication::primaryScreen()->refreshRate());
    }

    // Asks the seek as a key does, and checks how long that held the thread, a turn the scheduler
    // gave another process apart: a seek kept for later never touches the player and must stay
    // within a frame's budget. One the player takes costs
    // its pipeline's own work (a flush and the demuxer's seek: a few milliseconds, which a loaded
    // machine stretches several times over), and must stay below what the responsiveness tracker
    // calls slow; waiting for the landing of an earlier seek costs 300 to 1000 ms.
    void seekAsAKey(RealPlayer &real, const SeekTimingPort &port, qint64 targetMs, int event)
    {
        const qsizetype given = port.seeks.size();
        ThreadHoldTimer held;
        held.start();
        controller->seek(&real.player, targetMs);
        const double heldMs = held.elapsedMs();
        const bool reachedThePlayer = port.seeks.size() > given;
        const qint64 bound = reachedThePlayer ? UiPerformanceTracker::kSlowMs : frameBudgetMs();
        QVERIFY2(heldMs <= bound, "seek " + QByteArray::number(event) +
                                      (reachedThePlayer ? ", given," : ", kept,") + " held the thread " +
                                      QByteArray::number(heldMs, 'f', 1) + " ms");
        QCOMPARE(controller->soughtPosition(), targetMs);
    }

    // Where the lecture stands for the student: where the seek under way takes it, else where the
    // player is. A key's step goes on from there, as the page's does.
    [[nodiscard]] qint64 standing(const RealPlayer &real) const
    {
        const qint64 sought = controller->soughtPosition();
        return sought >= 0 ? sought : real.player.position();
    }

    // Paused, once the paused player shows its picture: its pipeline has finished pausing.
    bool pausedWithItsPicture(RealPlayer &real, const QSignalSpy &failures) const
    {
        controller->pause(&real.player);
        PausedPicture picture(real);
        return QTest::qWaitFor(
                   [&] {
                       return (real.player.playbackState() == QMediaPlayer::PausedState && picture.shown()) ||
                              !failures.isEmpty() || real.errors > 0;
                   },
                   120000) &&
               failures.isEmpty() && real.errors == 0;
    }

    // The player has landed on the target: nothing is under way, and it shows a picture there,
    // paused, or plays on from there.
    bool landsOn(const RealPlayer &real, const QSignalSpy &failures, qint64 targetMs, bool paused) const
    {
        const int frames = real.validFrames;
        return QTest::qWaitFor(
                   [&] {
                       const qint64 position = real.player.position();
                       const bool there = paused
                                              ? qAbs(position - targetMs) <= LandingToleranceMs &&
                                                    real.player.playbackState() == QMediaPlayer::PausedState
                                              : position > targetMs + 500 && real.validFrames > frames + 10;
                       return (controller->soughtPosition() < 0 && there) || !failures.isEmpty() ||
                              real.errors > 0;
                   },
                   120000) &&
               failures.isEmpty() && real.errors == 0;
    }

    // The kept seeks the controller gave once its own wait for a landing it never saw had run out
    // (SeekSettleTracker::LandingWaitMs), as text; empty when each went on a landing, or once the
    // player took seeks.
    [[nodiscard]] QByteArray keptSeeksWaitedOut() const
    {
        QByteArray waited;
        for (const auto &record : playbackRecords(QStringLiteral("seek_kept_given"))) {
            if (record.field(QStringLiteral("after")) == QLatin1String("landing_wait"))
                waited += record.field(QStringLiteral("position_ms")).toUtf8() + " ";
        }
        return waited;
    }

    // The keys' steps have brought the lecture where the last one sends it, on the player's own
    // landing: the player was given the last step (after at most the first, given while the keys
    // came), never a seek it would drop, never one that held the thread, and never one the
    // controller gave after waiting out a landing it did not see (which would have come seconds
    // late). How long the landing took after the last key is printed: on a loaded machine the
    // media at the target comes and is decoded as late as the machine lets it.
    void landsSoonOnTheLastStep(const RealPlayer &real, const SeekTimingPort &port,
                                const QSignalSpy &failures, const QList<qint64> &asked,
                                const QList<qint64> &givenDuringKeys, bool paused)
    {
        QElapsedTimer sinceLastKey;
        sinceLastKey.start();
        const int framesBefore = real.validFrames;
        QVERIFY2(landsOn(real, failures, asked.last(), paused),
                 "never landed on " + QByteArray::number(asked.last()) + ": at " +
                     QByteArray::number(real.player.position()) + ", state " +
                     QByteArray::number(real.player.playbackState()) + ", the controller's seek under way " +
                     QByteArray::number(controller->soughtPosition()) + ", " +
                     QByteArray::number(real.validFrames - framesBefore) +
                     " pictures since the last key, given " + joined(port.targets()) + "; " +
                     whatWentWrong(real, failures) + "; " + playbackStory());
        const qint64 landedAfterMs = sinceLastKey.elapsed();
        QVERIFY2(keptSeeksWaitedOut().isEmpty(), "given after the wait: " + keptSeeksWaitedOut());
        qInfo("%s: landed %lld ms after the last key", QTest::currentDataTag(), landedAfterMs);
        QVERIFY2(port.askedUnseekable().isEmpty(),
                 "asked of an unseekable player: " + port.askedUnseekable());
        QCOMPARE(port.unseekableAgain, 0);
        QVERIFY2(port.heldPast(UiPerformanceTracker::kSlowMs).isEmpty(),
                 port.heldPast(UiPerformanceTracker::kSlowMs).constData());
        QList<qint64> expected = givenDuringKeys;
        if (expected.isEmpty() || expected.last() != asked.last())
            expected.append(asked.last());
        QVERIFY2(port.targets() == expected, "given " + joined(port.targets()) + ", asked " + joined(asked));
    }

    // Steps asked as a key asks them of a landed lecture, playing or paused at the instant its
    // paused picture arrives: each a step on from where the one before sent it, spread over the
    // lecture. No step waits for the player (seekAsAKey), and the controller follows every step at
    // once. While the keys come the player is given at most the first step, and none while it
    // reads unseekable (an HLS lecture in its first seconds, whose pipeline has not prerolled yet,
    // where Qt 6.4 would drop it); the lecture then lands soon on the last step.
    void stepsLandOnTheLast(const QString &kind, bool paused, int keys)
    {
        RealPlayer real;
        auto *port = new SeekTimingPort(&real.player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QVERIFY(open(real, kind, QStringLiteral("lec-held")));
        QVERIFY2(playsUnderWay(real, failures), shownFailures(failures).constData());
        if (paused)
            QVERIFY2(pausedWithItsPicture(real, failures), shownFailures(failures).constData());
        const qint64 step = (real.player.duration() - real.player.position() - 4000) / HeldKeyEvents;
        QVERIFY2(step > 0, QByteArray::number(real.player.duration()));
        port->seeks.clear();
        recorder->clear();

        QList<qint64> asked;
        for (int event = 0; event < keys; ++event) {
            asked.append(standing(real) + step);
            seekAsAKey(real, *port, asked.last(), event);
            if (QTest::currentTestFailed())
                return;
        }
        const QList<qint64> givenDuringKeys = port->targets();
        QVERIFY2(givenDuringKeys.isEmpty() || givenDuringKeys == QList<qint64>{asked.first()},
                 joined(givenDuringKeys));
        landsSoonOnTheLastStep(real, *port, failures, asked, givenDuringKeys, paused);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(real.errors, 0);
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        QVERIFY(startProxy(Records::Detailed));
        QVERIFY(!longLecture().isEmpty());
        QVERIFY(!longMp4().isEmpty());
        QVERIFY(frameBudgetMs() > 0);
    }

    void init()
    {
        account.init();
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        downloads.clear();
        // Production timings on the real clock, and the vault this test sets.
        StreamControllerSettings settings;
        settings.downloads = [this](const QString &lectureId) { return downloads.value(lectureId); };
        QVERIFY(openMediaOrigin(settings));
    }

    void cleanup() { QVERIFY(closeMediaOrigin()); }

    // What the keys' rows rest on, proved on the real player: Qt 6.4 drops a seek asked of a player
    // that reads unseekable, without a word (QMediaPlayer::setPosition returns at once): the player
    // reads where it stood, and never goes there, also once it reads seekable and has played on a
    // second; the same seek asked then reads its target at once, as every seek the pipeline takes
    // does. A player whose source was just set reads unseekable until its media is known, an HLS
    // one until its pipeline has first prerolled, a second or more into playback.
    void qtDropsASeekAskedOfAnUnseekablePlayer_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::newRow("HLS") << false;
        QTest::newRow("MP4") << true;
    }

    void qtDropsASeekAskedOfAnUnseekablePlayer()
    {
        QFETCH(bool, mp4);
        RealPlayer real;
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QObject watch;
        qint64 furthest = 0;
        connect(&real.player, &QMediaPlayer::positionChanged, &watch,
                [&furthest](qint64 position) { furthest = qMax(furthest, position); });
        controller->attachStream(&real.player, lectureUrl(mp4, origin->port()), QStringLiteral("lec-drop"));
        const qint64 target = 30000;
        QVERIFY(!real.player.isSeekable());
        real.player.setPosition(target);
        QCOMPARE(real.player.position(), qint64(0));

        QVERIFY2(playsUnderWay(real, failures), shownFailures(failures).constData());
        QVERIFY2(QTest::qWaitFor([&] { return real.player.isSeekable() || real.errors > 0; }, 120000),
                 "never read seekable");
        const qint64 seekableAt = real.player.position();
        const int frames = real.validFrames;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (real.player.position() > seekableAt + 1000 &&
                                 real.validFrames > frames + 10) ||
                                !failures.isEmpty() || real.errors > 0;
                     },
                     120000),
                 "never played on");
        QVERIFY2(failures.isEmpty() && real.errors == 0, shownFailures(failures).constData());
        QVERIFY2(furthest < target - LandingToleranceMs, "went to " + QByteArray::number(furthest));

        real.player.setPosition(target);
        QVERIFY2(qAbs(real.player.position() - target) <= LandingToleranceMs,
                 "read " + QByteArray::number(real.player.position()));
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // The seeks of a key held on a landed player, HLS and MP4, online and offline, paused or
    // playing: 1.5 s of repeats come to the controller together (the window meets them so behind
    // anything that kept it busy). It lands on the last step soon after the keys, and nothing
    // moves it on.
    void aHeldKeysSeeksNeverHoldTheThread_data() { addEveryKindAndState(); }

    void aHeldKeysSeeksNeverHoldTheThread()
    {
        QFETCH(QString, kind);
        QFETCH(bool, paused);
        stepsLandOnTheLast(kind, paused, HeldKeyEvents);
    }

    // One step, asked at the instant the lecture is under way or shows its paused picture: an HLS
    // player reads unseekable then, for a second or more, and Qt 6.4 drops a seek asked of it
    // without a word; the step is given once the player takes seeks, and lands.
    void aStepAskedAtTheFirstPictureLands_data() { addEveryKindAndState(); }

    void aStepAskedAtTheFirstPictureLands()
    {
        QFETCH(QString, kind);
        QFETCH(bool, paused);
        stepsLandOnTheLast(kind, paused, 1);
    }

    // A paused seek's one picture lost: Qt 6.4 hands each picture to the window through the GUI
    // thread and drops it when that thread has not answered within 0.3 s, as a loaded machine
    // leaves it. The test holds the thread so, from the seek until the player's pipeline has
    // prerolled the target (which it does only after Qt's renderer has given up on the picture).
    // The seek has landed all the same: the controller holds it as under way no longer, and the
    // next seek reaches the player at once rather than being kept for a landing that never shows.
    // HLS through the proxy, online and offline MP4.
    void aPausedSeekWhosePictureIsLostLands_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind :
             {QStringLiteral("HLS"), QStringLiteral("MP4"), QStringLiteral("offline MP4")})
            QTest::newRow(kind.toUtf8().constData()) << kind;
    }

    void aPausedSeekWhosePictureIsLostLands()
    {
        QFETCH(QString, kind);
        // The media comes from an origin on a thread of its own: the held window holds only Qt's
        // renderer, not what the player reads.
        const FixtureServerThread apart([](FixtureServer &server) {
            server.serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));
        });
        QVERIFY(apart.isListening());
        RealPlayer real;
        auto *port = new SeekTimingPort(&real.player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        const QString lecture = QStringLiteral("lec-lost-picture");
        if (kind == QLatin1String("offline MP4"))
            QVERIFY(open(real, kind, lecture));
        else
            controller->attachStream(&real.player,
                                     apart.url(QStringLiteral("/media/") +
                                               (kind == QLatin1String("MP4") ? longMp4() : longLecture())),
                                     lecture);
        QVERIFY2(playsUnderWay(real, failures), whatWentWrong(real, failures).constData());
        QVERIFY2(pausedWithItsPicture(real, failures), whatWentWrong(real, failures).constData());
        QVERIFY2(QTest::qWaitFor(
                     [&] { return !controller->wouldKeepASeek() || !failures.isEmpty() || real.errors > 0; },
                     120000),
                 "the player never took a seek: " + whatWentWrong(real, failures));
        port->seeks.clear();
        const qint64 target = real.player.position() + 5000;
        const int frames = real.validFrames;

        controller->seek(&real.player, target);
        QVERIFY2(port->targets() == QList<qint64>{target}, "given " + joined(port->targets()));
        PlayerPort *player = PlayerPort::of(&real.player);
        QElapsedTimer held;
        held.start();
        while (player->changingState() && held.elapsed() < 60000)
            QThread::msleep(10);
        QVERIFY2(!player->changingState(), "the seek's media never prerolled");
        // The row's premise: the picture is lost.
        QTest::qWait(0);
        QVERIFY2(real.validFrames == frames,
                 QByteArray::number(real.validFrames - frames) + " pictures came after the seek");

        QVERIFY2(
            QTest::qWaitFor(
                [&] { return controller->soughtPosition() < 0 || !failures.isEmpty() || real.errors > 0; },
                60000),
            "the seek to " + QByteArray::number(target) + " stayed under way: at " +
                QByteArray::number(real.player.position()) + ", state " +
                QByteArray::number(real.player.playbackState()) + "; " + playbackStory());
        QVERIFY2(failures.isEmpty() && real.errors == 0, whatWentWrong(real, failures).constData());
        QCOMPARE(real.player.playbackState(), QMediaPlayer::PausedState);
        QVERIFY2(qAbs(real.player.position() - target) <= LandingToleranceMs,
                 QByteArray::number(real.player.position()));
        controller->seek(&real.player, target + 2000);
        QVERIFY2(port->targets() == (QList<qint64>{target, target + 2000}),
                 "the next seek was kept: given " + joined(port->targets()));
        QVERIFY2(landsOn(real, failures, target + 2000, true),
                 whatWentWrong(real, failures) + "; " + playbackStory());
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A lecture opens at its saved place over a modest line, and the student seeks while the
    // restore's own seek settles: a number key, or a key held, as the restore gives the player its
    // seek or once the player shows its first picture. No seek waits for the player (given at
    // once, a seek waited for the restore's seek, up to a second): each is kept until the player
    // has landed on the restore's seek, as a held key's steps are. The restore ends, and the
    // lecture lands on the last seek soon after the key and plays on from it; it never restarts
    // the lecture nor shows a failure.
    void aSeekWhileTheOpeningRestoreSettles_data()
    {
        QTest::addColumn<bool>("mp4");
        QTest::addColumn<int>("keys");
        QTest::addColumn<bool>("atFirstPicture");
        for (const bool mp4 : {false, true}) {
            const QByteArray kind = mp4 ? "MP4" : "HLS";
            QTest::newRow(kind + ", a number key as the restore's seek is given") << mp4 << 1 << false;
            QTest::newRow(kind + ", a key held as the restore's seek is given")
                << mp4 << HeldKeyEvents << false;
            QTest::newRow(kind + ", a key held at the restore's first picture")
                << mp4 << HeldKeyEvents << true;
        }
    }

    void aSeekWhileTheOpeningRestoreSettles()
    {
        QFETCH(bool, mp4);
        QFETCH(int, keys);
        QFETCH(bool, atFirstPicture);
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        // A line a little faster than the lecture plays: the media at the saved place takes a while
        // to come, and the student seeks meanwhile.
        line.setRate(mp4 ? 900000 : 500000);
        RealPlayer real;
        auto *port = new SeekTimingPort(&real.player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        const qint64 saved = 30000;
        controller->attachStream(&real.player, lectureUrl(mp4, line.port()), QStringLiteral("lec-opening"),
                                 saved);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (controller->restoring() &&
                                 controller->currentRestoreStage() >= StreamController::SeekIssued &&
                                 !port->seeks.isEmpty() && (!atFirstPicture || real.validFrames > 0)) ||
                                !failures.isEmpty() || real.errors > 0;
                     },
                     120000),
                 "the restore never gave its seek");
        QVERIFY2(failures.isEmpty() && real.errors == 0, shownFailures(failures).constData());
        QVERIFY(controller->restoring());
        port->seeks.clear();
        recorder->clear();

        // A number key sends the lecture to two thirds of its length, a held key on from the
        // saved place a step at a time.
        QList<qint64> asked;
        for (int event = 0; event < keys; ++event) {
            asked.append(keys == 1 ? real.player.duration() * 2 / 3
                                   : (event == 0 ? saved : asked.last()) + 500);
            seekAsAKey(real, *port, asked.last(), event);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!controller->restoring());
        const QList<qint64> givenDuringKeys = port->targets();
        QVERIFY2(givenDuringKeys.isEmpty() || givenDuringKeys == QList<qint64>{asked.first()},
                 joined(givenDuringKeys));
        landsSoonOnTheLastStep(real, *port, failures, asked, givenDuringKeys, false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(fellBack.isEmpty());
        QCOMPARE(real.errors, 0);
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // The line is cut as a lecture opens at its saved place, once the restore has given the player
    // its seek and before the media there comes: the lecture has had none of it, so its stream is
    // rebuilt after a moment rather than waited out. The rebuild's stop, and its change of source,
    // never hold the window (GStreamer's HLS demuxer, answered with the failure, waited half a
    // segment before asking again, and Qt 6.4's stop waited for it, a second at most); once the
    // line is back, the rebuilt stream lands at the saved place and plays, with nothing shown.
    void aRebuildAfterTheLineIsCutNeverHoldsTheWindow()
    {
        ThrottledRelay line(origin->port());
        QVERIFY(line.listen());
        // Until the line is cut, no segment comes whole: the first comes but for its last bytes,
        // which the player buffers and prerolls on (it waits for some three quarters of the
        // segment) and then reads seekable, so that the restore gives its seek. However long the
        // restore takes to give it, and however late the test sees it, the lecture has had no
        // media of its own when the line is cut.
        serveTheLongLectureUpTo(1900);
        RealPlayer real;
        auto *port = new SeekTimingPort(&real.player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        const qint64 saved = 20000;
        controller->attachStream(&real.player, lectureUrl(false, line.port()), QStringLiteral("lec-rebuilt"),
                                 saved);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return controller->currentRestoreStage() >= StreamController::SeekIssued ||
                                !failures.isEmpty();
                     },
                     120000),
                 "the restore never gave its seek: " + playbackStory());
        line.cut();
        serveTheLongLectureWhole();
        port->takeDowns.clear();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !recorder->withEvent(QStringLiteral("connection_cache_cleared")).isEmpty() ||
                                !playbackRecords(QStringLiteral("transport_outage")).isEmpty() ||
                                !failures.isEmpty();
                     },
                     120000),
                 "never rebuilt: " + playbackStory());
        QVERIFY2(failures.isEmpty(), shownFailures(failures) + "; " + playbackStory());
        QVERIFY2(playbackRecords(QStringLiteral("transport_outage")).isEmpty(),
                 "waited out: the lecture had media before the cut; " + playbackStory());
        line.mend();

        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (!controller->restoring() && real.player.position() > saved + 500 &&
                                 real.player.playbackState() == QMediaPlayer::PlayingState) ||
                                !failures.isEmpty() || !fellBack.isEmpty();
                     },
                     120000),
                 "the rebuilt stream never played from the saved place: at " +
                     QByteArray::number(real.player.position()));
        QVERIFY2(failures.isEmpty() && fellBack.isEmpty(), shownFailures(failures).constData());
        QVERIFY2(qAbs(real.player.position() - saved) < 10000, QByteArray::number(real.player.position()));
        QVERIFY(!port->takeDowns.isEmpty());
        QVERIFY2(port->takeDownsHeldPast(RebuildStopBoundMs).isEmpty(),
                 port->takeDownsHeldPast(RebuildStopBoundMs).constData());
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }

    // A seek to the end of the lecture, or a held key's steps running past it (each clamped to the
    // end, as the page asks them), online over HLS and MP4 and offline: GStreamer's MP4 demuxer
    // starts nothing for a seek that starts at the end of its tracks, and the player ran on from 0.
    // Playing, the lecture plays on to its end and ends there as one played to its end, and play
    // starts it over; paused, it stands paused on a picture within its last second, and play plays
    // it to its end. It never reads a place near its start on the way, gets there on the player's
    // own landing, never on the controller's wait for one (an HLS lecture paused in its first
    // seconds reads unseekable, and takes the seek once it can), the player gets a few seeks at
    // most, and once the lecture is there, more steps to the end give the player nothing.
    void aSeekToTheEndEndsThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("held");
        for (const QString &kind :
             {QStringLiteral("HLS"), QStringLiteral("MP4"), QStringLiteral("offline MP4")}) {
            for (const bool paused : {false, true}) {
                for (const bool held : {false, true}) {
                    const QByteArray row = kind.toUtf8() + (paused ? ", paused" : ", playing") +
                                           (held ? ", a held key past the end" : ", one seek to the end");
                    QTest::newRow(row.constData()) << kind << paused << held;
                }
            }
        }
    }

    void aSeekToTheEndEndsThere()
    {
        QFETCH(QString, kind);
        QFETCH(bool, paused);
        QFETCH(bool, held);
        RealPlayer real;
        auto *port = new SeekTimingPort(&real.player);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        QVERIFY(open(real, kind, QStringLiteral("lec-end")));
        QVERIFY2(playsUnderWay(real, failures), shownFailures(failures).constData());
        if (paused)
            QVERIFY2(pausedWithItsPicture(real, failures), shownFailures(failures).constData());
        const qint64 duration = real.player.duration();
        QVERIFY(duration > 10000);
        // Every place the player reads once it has been seen near the end: one far before it is
        // the lecture starting over.
        QObject watch;
        bool nearTheEnd = false;
        qint64 startedOverAt = -1;
        connect(&real.player, &QMediaPlayer::positionChanged, &watch, [&](qint64 position) {
            if (position >= duration - NearTheEndMs)
                nearTheEnd = true;
            else if (nearTheEnd && startedOverAt < 0)
                startedOverAt = position;
        });
        port->seeks.clear();
        recorder->clear();
        PausedPicture endPicture(real);

        QElapsedTimer sinceLastKey;
        if (held) {
            const qint64 step = (duration - real.player.position() + 20000) / HeldKeyEvents;
            for (int event = 0; event < HeldKeyEvents; ++event)
                controller->seek(&real.player, qMin(duration, standing(real) + step));
        } else {
            controller->seek(&real.player, duration);
        }
        sinceLastKey.start();
        const auto there = [&] {
            if (!paused)
                return real.player.mediaStatus() == QMediaPlayer::EndOfMedia && !controller->intended();
            return real.player.playbackState() == QMediaPlayer::PausedState &&
                   real.player.position() >= duration - StandsAtTheEndMs &&
                   controller->soughtPosition() < 0 && endPicture.shown();
        };
        const bool arrived = QTest::qWaitFor(
            [&] { return there() || startedOverAt >= 0 || !failures.isEmpty() || real.errors > 0; }, 120000);
        const qint64 arrivedAfterMs = sinceLastKey.elapsed();
        const QByteArray state =
            "at " + QByteArray::number(real.player.position()) + " of " + QByteArray::number(duration) +
            ", status " + QByteArray::number(real.player.mediaStatus()) + ", state " +
            QByteArray::number(real.player.playbackState()) + ", seeks " + joined(port->targets());
        QVERIFY2(startedOverAt < 0, "started over from " + QByteArray::number(startedOverAt) + "; " + state);
        QVERIFY2(failures.isEmpty() && real.errors == 0, shownFailures(failures).constData());
        QVERIFY2(arrived, "never stood at the end: " + state);
        QVERIFY2(keptSeeksWaitedOut().isEmpty(), "given after the wait: " + keptSeeksWaitedOut());
        qInfo("%s: at the end %lld ms after the last key", QTest::currentDataTag(), arrivedAfterMs);
        QVERIFY2(port->askedUnseekable().isEmpty(),
                 "asked of an unseekable player: " + port->askedUnseekable());
        QCOMPARE(port->unseekableAgain, 0);
        QVERIFY2(port->seeks.size() <= 3, state.constData());
        QVERIFY2(port->heldPast(UiPerformanceTracker::kSlowMs).isEmpty(),
                 port->heldPast(UiPerformanceTracker::kSlowMs).constData());

        // The key held on: the lecture is where those steps go.
        const qsizetype given = port->seeks.size();
        for (int event = 0; event < 5; ++event)
            controller->seek(&real.player, duration);
        QVERIFY2(port->seeks.size() == given, joined(port->targets()).constData());
        QVERIFY2(there(), state.constData());

        // Play plays the rest of a paused lecture to its end, and starts one that ended over.
        if (paused) {
            controller->play(&real.player);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return (real.player.mediaStatus() == QMediaPlayer::EndOfMedia &&
                                     !controller->intended()) ||
                                    startedOverAt >= 0 || !failures.isEmpty() || real.errors > 0;
                         },
                         120000),
                     "at " + QByteArray::number(real.player.position()));
            QVERIFY2(startedOverAt < 0, "started over from " + QByteArray::number(startedOverAt));
        } else {
            disconnect(&real.player, nullptr, &watch, nullptr);
            const int framesAtTheEnd = real.validFrames;
            controller->seek(&real.player, 0);
            controller->play(&real.player);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return (real.player.playbackState() == QMediaPlayer::PlayingState &&
                                     real.player.position() > 0 && real.player.position() < NearTheEndMs &&
                                     real.validFrames > framesAtTheEnd + 5) ||
                                    !failures.isEmpty() || real.errors > 0;
                         },
                         120000),
                     "at " + QByteArray::number(real.player.position()));
            QVERIFY(controller->intended());
        }
        QVERIFY2(failures.isEmpty() && real.errors == 0, shownFailures(failures).constData());
        controller->abortStream(&real.player, QStringLiteral("navigation"));
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_HeldSeekPlayback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HeldSeekPlayback.moc"
