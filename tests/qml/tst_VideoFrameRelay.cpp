#include "qml/Quorin/ui/VideoFrameRelay.h"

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
        QTRY_COMPARE(pageLog.times, QList<qint64>({1}));

        QSignalSpy outputChanged(&relay, &VideoFrameRelay::outputChanged);
        relay.setOutput(&window);
        QCOMPARE(outputChanged.count(), 1);
        QCOMPARE(relay.output(), &window);
        QCOMPARE(windowLog.times, QList<qint64>({1}));

        sendFromAnotherThread(relay.sink(), {2});
        QTRY_COMPARE(windowLog.times, QList<qint64>({1, 2}));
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
        QTRY_VERIFY(!log.times.isEmpty() && log.times.last() == 50);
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
        QTRY_COMPARE(log.times, QList<qint64>({8}));

        QObject plain;
        relay.setOutput(&plain);
        sendFromAnotherThread(relay.sink(), {9});
        relay.setOutput(&item);
        QCOMPARE(log.times, QList<qint64>({8, 9}));

        relay.setOutput(nullptr);
        QCOMPARE(relay.output(), nullptr);
    }
};

QTEST_MAIN(tst_VideoFrameRelay)
#include "tst_VideoFrameRelay.moc"
