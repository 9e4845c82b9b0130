#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class QIODevice;

// What playback control reads from and tells a media player, and the changes it watches. The
// production port wraps a QMediaPlayer; tests drive a scripted player that records the commands,
// so the controller's decisions are checked without a media pipeline.
//
// States and statuses use QMediaPlayer's numbers (PlaybackState, MediaStatus, Error).
class PlayerPort : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The port of a player handed over from QML: a port itself, or the port of a QMediaPlayer
    // (made on first use as its child); null for anything else.
    [[nodiscard]] static PlayerPort *of(QObject *player);

    // The object QML handed over; its destruction ends the stream.
    [[nodiscard]] virtual QObject *playerObject() = 0;

    [[nodiscard]] virtual qint64 position() const = 0;
    [[nodiscard]] virtual qint64 duration() const = 0;
    [[nodiscard]] virtual int mediaStatus() const = 0;
    [[nodiscard]] virtual int playbackState() const = 0;
    [[nodiscard]] virtual bool isSeekable() const = 0;
    [[nodiscard]] virtual double playbackRate() const = 0;
    [[nodiscard]] virtual int error() const = 0;
    [[nodiscard]] virtual QIODevice *sourceDevice() const = 0;
    [[nodiscard]] virtual QUrl source() const = 0;
    // Whether the player has a source to play, a URL or a device. Without one it has nothing of
    // its own to fail: an error it reports then belongs to a stream it has let go of.
    [[nodiscard]] bool hasSource() const { return !source().isEmpty() || sourceDevice(); }
    // Whether the player draws into a video sink whose frames can be counted.
    [[nodiscard]] virtual bool hasVideoSink() const = 0;
    // Height of the frames the sink receives; 0 when unknown.
    [[nodiscard]] virtual int frameHeight() const = 0;
    // The player's pipeline is still making a change of state (a play, a pause, the preroll after a
    // seek): a seek given now would wait for it on the caller's thread. False where it cannot be
    // told.
    [[nodiscard]] virtual bool changingState() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 positionMs) = 0;
    virtual void setPlaybackRate(double rate) = 0;
    virtual void setSource(const QUrl &source) = 0;
    virtual void setSourceDevice(QIODevice *device, const QUrl &name) = 0;
    // Pitch compensation keeps voices natural at other speeds where the platform offers it.
    virtual void setPitchCompensation(bool enabled) = 0;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void mediaStatusChanged(int status);
    void playbackStateChanged(int state);
    void seekableChanged(bool seekable);
    void playbackRateChanged(double rate);
    void errorOccurred(int error, const QString &errorString);
    // A valid frame reached the video sink.
    void validFrame();
};
