#include "RealPlayerRun.h"

#include "playback/PlayerPort.h"

#include <QTest>
#include <QVideoFrame>

namespace quorin::test {

RealPlayer::RealPlayer()
{
    player.setVideoSink(&sink);
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](const QVideoFrame &frame) {
        if (frame.isValid())
            ++validFrames;
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &player, [this] {
        if (!PlayerPort::of(&player)->hasSource()) {
            ++leftSourceErrors;
        } else {
            ++errors;
            errorTexts.append(player.errorString());
        }
    });
}

RealPlayerRun::Outcome RealPlayerRun::play(const QUrl &url, qint64 pastPositionMs, int moreFramesThan,
                                           const std::function<bool()> &giveUp, int timeoutMs)
{
    RealPlayer real;
    QMediaPlayer &player = real.player;
    player.setSource(url);
    player.play();
    // The caller reads how far it got from the outcome, so a time-out needs no answer of its own.
    (void)QTest::qWaitFor(
        [&] {
            return (player.position() > pastPositionMs && real.validFrames > moreFramesThan) ||
                   real.errors > 0 || giveUp();
        },
        timeoutMs);
    Outcome outcome;
    outcome.positionMs = player.position();
    outcome.validFrames = real.validFrames;
    outcome.errors = real.errors;
    outcome.hasAudio = player.hasAudio();
    player.stop();
    player.setSource(QUrl());
    return outcome;
}

} // namespace quorin::test
