#pragma once

#include <QByteArray>
#include <QMediaPlayer>
#include <QStringList>
#include <QUrl>
#include <QVideoSink>
#include <functional>

namespace quorin::test {

// A real QMediaPlayer rendering into a video sink, with the valid frames and the errors it has
// shown so far: for the tests that drive a player themselves or through the stream controller.
class RealPlayer
{
public:
    RealPlayer();

    QMediaPlayer player;
    QVideoSink sink;
    int validFrames = 0;
    // Errors of the source the player plays, and what the player said of each.
    int errors = 0;
    QStringList errorTexts;
    // Errors the player reported without a source: Qt 6.4 hands an error over from its pipeline's
    // bus on a later pass of the event loop, and one of a stream that ended as the player let go of
    // it can stay on the bus through the null state change that should have dropped it.
    int leftSourceErrors = 0;
};

// Whether a real player that was paused, or sought while paused, now stands on where that took it:
// it showed a picture since this was made, or its pipeline, seen making a change of state since,
// has made it (the media there has prerolled). Qt 6.4 hands each picture to the window through the
// GUI thread and drops it when that thread has not answered within 0.3 s, and a paused player
// draws no other: on a loaded machine the one picture of a pause or of a paused seek may never
// come. Made right after the pause or the seek is asked, whose change begins within the call.
class PausedPicture
{
public:
    explicit PausedPicture(const RealPlayer &real);
    // Notes a change of state under way; true once the player stands there.
    [[nodiscard]] bool shown();
    // What was seen, for a failure's message.
    [[nodiscard]] QByteArray describe() const;

private:
    const RealPlayer &m_real;
    int m_framesBefore = 0;
    bool m_changeSeen = false;
};

// A real QMediaPlayer playing a stream into a video sink, for the tests that prove a stream plays
// end to end. It plays until the player is past a position with more than a number of valid
// frames, reports an error, or giveUp answers true (a proxy failure, say), then stops and lets go
// of its source.
class RealPlayerRun
{
public:
    struct Outcome
    {
        qint64 positionMs = 0;
        int validFrames = 0;
        int errors = 0;
        bool hasAudio = false;
    };

    static Outcome play(const QUrl &url, qint64 pastPositionMs, int moreFramesThan,
                        const std::function<bool()> &giveUp, int timeoutMs = 90000);
};

} // namespace quorin::test
