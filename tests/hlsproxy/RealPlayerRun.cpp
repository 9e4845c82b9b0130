/*
 * Plays streams through a real QMediaPlayer and counts what comes out. The handlers of RealPlayer
 * update its counters as the event loop runs; PausedPicture compares them with their values at its
 * creation, and RealPlayerRun polls them until it has seen enough. A caller that waits without
 * running the event loop sees no progress.
 */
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

PausedPicture::PausedPicture(const RealPlayer &real)
    : m_real(real)
    , m_framesBefore(real.validFrames)
{
    (void)shown();
}

bool PausedPicture::shown()
{
    PlayerPort *port = PlayerPort::of(const_cast<QMediaPlayer *>(&m_real.player));
    const bool changing = port->changingState();
    // Once seen, a change stays noted. One that begins and ends between two calls goes unnoticed,
    // which is why the constructor already asks once.
    m_changeSeen = m_changeSeen || changing;
    return m_real.validFrames > m_framesBefore || (m_changeSeen && !changing);
}

QByteArray PausedPicture::describe() const
{
    return QByteArray::number(m_real.validFrames - m_framesBefore) + " pictures since, a change of state " +
           (m_changeSeen ? "seen" : "never seen");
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
            // Both limits are exclusive: with 4000 and 10, playback has to reach 4001 ms and 11
            // valid frames.
            return (player.position() > pastPositionMs && real.validFrames > moreFramesThan) ||
                   real.errors > 0 || giveUp();
        },
        timeoutMs);
    // Read before stop(), which puts the position back to 0.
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
