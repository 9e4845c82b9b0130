#include "qml/Quorin/ui/VideoFrameRelay.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QDir>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <algorithm>
#include <memory>

namespace {

// A small frame told apart from others by its start time.
QVideoFrame frameAt(qint64 startTime)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(4, 4), QVideoFrameFormat::Format_RGBA8888));
    frame.setStartTime(startTime);
    return frame;
}

// The start times of the frames a sink was given, in order.
class FrameLog : public QObject
{
public:
    explicit FrameLog(QVideoSink &sink)
    {
        connect(&sink, &QVideoSink::videoFrameChanged, this,
                [this](const QVideoFrame &frame) { times.append(frame.startTime()); });
    }

    QList<qint64> times;
};

// Sends frames to a sink from a thread of its own, as a media pipeline does.
void sendFromAnotherThread(QVideoSink *sink, const QList<qint64> &times)
{
    std::unique_ptr<QThread> thread(QThread::create([sink, times] {
        for (const qint64 time : times)
            sink->setVideoFrame(frameAt(time));
    }));
    thread->start();
    thread->wait();
}

// The long MP4 lecture of the fixtures, played from its file: enough frames for any wait below.
QUrl longLecture()
{
    const QString path = quorin::test::MediaFixtures::entry(QStringLiteral("playback"))
                             .value(QStringLiteral("mp4"))
                             .toObject()
                             .value(QStringLiteral("long"))
                             .toString();
    return QUrl::fromLocalFile(quorin::test::MediaFixtures::path(path));
}

// Releases one permit for each valid frame the sink is given, on whichever thread gives it.
void releaseOnFrames(QVideoSink *sink, QSemaphore *frames)
{
    QObject::connect(
        sink, &QVideoSink::videoFrameChanged, sink,
        [frames](const QVideoFrame &frame) {
            if (frame.isValid())
                frames->release();
        },
        Qt::DirectConnection);
}

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

constexpr int kFailingRunBoundMs = 60000;

} // namespace

class tst_VideoFrameRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Frames from the pipeline's thread reach the output of the moment, from the GUI thread; an
    // output left gets nothing more, and a new one shows the latest frame at once.
    void framesFollowTheOutput()
    {
        VideoFrameRelay relay;
        QVideoSink page;
        QVideoSink window;
        FrameLog pageLog(page);
        FrameLog windowLog(window);

        relay.setOutput(&page);
        sendFromAnotherThread(relay.sink(), {1});
        QVERIFY(pageLog.times.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pageLog.times, QList<qint64>({1}), 60000);

        QSignalSpy outputChanged(&relay, &VideoFrameRelay::outputChanged);
        relay.setOutput(&window);
        QCOMPARE(outputChanged.count(), 1);
        QCOMPARE(relay.output(), &window);
        QCOMPARE(windowLog.times, QList<qint64>({1}));

        sendFromAnotherThread(relay.sink(), {2});
        QTRY_COMPARE_WITH_TIMEOUT(windowLog.times, QList<qint64>({1, 2}), 60000);
        QCOMPARE(pageLog.times, QList<qint64>({1}));
    }

    // A burst the GUI thread has not kept up with ends in its latest frame, each frame at most
    // once and in order.
    void aBurstEndsInItsLatestFrame()
    {
        VideoFrameRelay relay;
        QVideoSink output;
        FrameLog log(output);
        relay.setOutput(&output);
        QList<qint64> burst;
        for (qint64 time = 1; time <= 50; ++time)
            burst.append(time);
        sendFromAnotherThread(relay.sink(), burst);
        QTRY_VERIFY2_WITH_TIMEOUT(
            !log.times.isEmpty() && log.times.last() == 50,
            qPrintable(log.times.isEmpty()
                           ? QStringLiteral("no frame relayed")
                           : QStringLiteral("the last frame relayed: %1").arg(log.times.last())),
            60000);
        QVERIFY(log.times.size() <= burst.size());
        QVERIFY(std::is_sorted(log.times.cbegin(), log.times.cend()));
        QCOMPARE(QSet<qint64>(log.times.cbegin(), log.times.cend()).size(), log.times.size());
    }

    // After clear() the next video's first output is not shown the last video's picture; with no
    // output, frames go nowhere; an output that is not a sink is reached through its videoSink.
    void clearAndOutputsWithoutASink()
    {
        VideoFrameRelay relay;
        sendFromAnotherThread(relay.sink(), {7});
        QTest::qWait(0);
        relay.clear();

        QObject item;
        QVideoSink itemSink;
        item.setProperty("videoSink", QVariant::fromValue(&itemSink));
        FrameLog log(itemSink);
        relay.setOutput(&item);
        QVERIFY(log.times.isEmpty());
        sendFromAnotherThread(relay.sink(), {8});
        QTRY_COMPARE_WITH_TIMEOUT(log.times, QList<qint64>({8}), 60000);

        QObject plain;
        relay.setOutput(&plain);
        sendFromAnotherThread(relay.sink(), {9});
        relay.setOutput(&item);
        QCOMPARE(log.times, QList<qint64>({8, 9}));

        relay.setOutput(nullptr);
        QCOMPARE(relay.output(), nullptr);
    }

    // A real player's frames are taken while the GUI thread is held. Qt's GStreamer sink hands each
    // frame to the thread of its QVideoSink and waits for it; with the sink on the GUI thread, a
    // stop (which waits on that thread for the pipeline to pause on a frame) held the interface
    // until those waits ran out. The GUI thread is held on a semaphore only frames release.
    void aPlayersFramesAreTakenWhileTheGuiThreadIsHeld()
    {
        VideoFrameRelay relay;
        QVideoSink output;
        FrameLog log(output);
        relay.setOutput(&output);
        QSemaphore frames;
        releaseOnFrames(relay.sink(), &frames);
        QMediaPlayer player;
        player.setVideoOutput(relay.sink());
        player.setSource(longLecture());
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!log.times.isEmpty(), kFailingRunBoundMs);

        // From here until three more frames came, the GUI thread takes no event.
        frames.tryAcquire(frames.available());
        QVERIFY2(frames.tryAcquire(3, kFailingRunBoundMs),
                 "no frame was taken while the GUI thread was held");

        // And what was taken then reaches the output once the GUI thread is free.
        const qsizetype shown = log.times.size();
        QTRY_VERIFY_WITH_TIMEOUT(log.times.size() > shown, kFailingRunBoundMs);
        player.stop();
        player.setSource(QUrl());
    }

    // A relay that goes before its player, mid-lecture, leaves a player that stops and plays on
    // without it; then a new relay takes the same player's picture.
    void aRelayGoneBeforeItsPlayer()
    {
        QSemaphore frames;
        QSemaphore nextFrames;
        QMediaPlayer player;
        auto relay = std::make_unique<VideoFrameRelay>();
        releaseOnFrames(relay->sink(), &frames);
        player.setVideoOutput(relay->sink());
        player.setSource(longLecture());
        player.play();
        QVERIFY(QTest::qWaitFor([&frames] { return frames.available() >= 3; }, kFailingRunBoundMs));
        relay.reset();
        player.stop();

        VideoFrameRelay next;
        releaseOnFrames(next.sink(), &nextFrames);
        player.setVideoOutput(next.sink());
        player.play();
        QVERIFY(QTest::qWaitFor([&nextFrames] { return nextFrames.available() >= 3; }, kFailingRunBoundMs));
        player.stop();
        player.setSource(QUrl());
    }

    // What a relay starts, its end stops: no thread outlives it, over many relays.
    void relaysLeaveNoThreadBehind()
    {
        const auto cycle = [] {
            VideoFrameRelay relay;
            sendFromAnotherThread(relay.sink(), {1});
        };
        cycle();
        const int before = threadsOfThisProcess();
        for (int index = 0; index < 100; ++index)
            cycle();
        // A finished thread leaves the kernel's list just after its end is reported.
        QTRY_VERIFY_WITH_TIMEOUT(threadsOfThisProcess() <= before, kFailingRunBoundMs);
    }
};

int main(int argc, char **argv)
{
    quorin::test::prepareRealPlayerEnvironment();
    QGuiApplication application(argc, argv);
    tst_VideoFrameRelay test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_VideoFrameRelay.moc"
