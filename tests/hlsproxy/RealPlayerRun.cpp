#include "RealPlayerRun.h"

#include <QMediaPlayer>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

namespace quorin::test {

RealPlayerRun::Outcome RealPlayerRun::play(const QUrl &url, qint64 pastPositionMs, int moreFramesThan,
                                           const std::function<bool()> &giveUp, int timeoutMs)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    Outcome outcome;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&outcome](const QVideoFrame &frame) {
        if (frame.isValid())
            ++outcome.validFrames;
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &player, [&outcome] { ++outcome.errors; });
    player.setSource(url);
    player.play();
    // The caller reads how far it got from the outcome, so a time-out needs no answer of its own.
    (void)QTest::qWaitFor(
        [&] {
            return (player.position() > pastPositionMs && outcome.validFrames > moreFramesThan) ||
                   outcome.errors > 0 || giveUp();
        },
        timeoutMs);
    outcome.positionMs = player.position();
    outcome.hasAudio = player.hasAudio();
    player.stop();
    player.setSource(QUrl());
    return outcome;
}

} // namespace quorin::test
