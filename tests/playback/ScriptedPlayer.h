#pragma once

#include "playback/PlayerPort.h"

#include <QIODevice>
#include <QMediaPlayer>
#include <QPointer>
#include <QStringList>
#include <functional>

// A media player whose readings a test sets by hand and whose commands it records, so the stream
// controller's decisions are checked without a media pipeline. Commands change the readings as a
// player would (play enters PlayingState, setPosition moves the position) and emit the changes.
class ScriptedPlayer : public PlayerPort
{
    Q_OBJECT

public:
    explicit ScriptedPlayer(QObject *parent = nullptr);

    // "play", "pause", "stop", "setPosition:<ms>", "setPlaybackRate:<rate>", "setSource:<url>",
    // "setSourceDevice", "setPitchCompensation", oldest first.
    QStringList commands;
    // Without a sink, frames are not counted.
    bool videoSink = true;
    // Height of the frames the sink shows; 0 before the first frame.
    int shownFrameHeight = 0;
    // Off: setPosition is recorded but the position stays, as with a seek that never arrives.
    bool seeksArrive = true;
    // On: the pipeline is still making a change of state, which a seek given would wait for.
    bool stateChanging = false;
    // Runs as a source is set, before it is taken.
    std::function<void(const QUrl &)> onSetSource;

    [[nodiscard]] QStringList commandsNamed(const QString &name) const;

    void setReadPosition(qint64 positionMs);
    void setReadDuration(qint64 durationMs);
    void setReadStatus(QMediaPlayer::MediaStatus status);
    void setReadState(QMediaPlayer::PlaybackState state);
    void setReadRate(double rate);
    void setReadSeekable(bool seekable);
    void showFrame() { Q_EMIT validFrame(); }
    void fail(QMediaPlayer::Error error, const QString &text);

    [[nodiscard]] QObject *playerObject() override { return this; }
    [[nodiscard]] qint64 position() const override { return m_position; }
    [[nodiscard]] qint64 duration() const override { return m_duration; }
    [[nodiscard]] int mediaStatus() const override { return m_status; }
    [[nodiscard]] int playbackState() const override { return m_state; }
    [[nodiscard]] bool isSeekable() const override { return m_seekable; }
    [[nodiscard]] double playbackRate() const override { return m_rate; }
    [[nodiscard]] int error() const override { return m_error; }
    [[nodiscard]] QIODevice *sourceDevice() const override { return m_device; }
    [[nodiscard]] QUrl source() const override { return m_source; }
    [[nodiscard]] bool hasVideoSink() const override { return videoSink; }
    [[nodiscard]] int frameHeight() const override { return videoSink ? shownFrameHeight : 0; }
    [[nodiscard]] bool changingState() const override { return stateChanging; }

    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 positionMs) override;
    void setPlaybackRate(double rate) override;
    void setSource(const QUrl &source) override;
    void setSourceDevice(QIODevice *device, const QUrl &name) override;
    void setPitchCompensation(bool enabled) override;

private:
    qint64 m_position = 0;
    qint64 m_duration = 0;
    int m_status = QMediaPlayer::NoMedia;
    int m_state = QMediaPlayer::StoppedState;
    bool m_seekable = false;
    double m_rate = 1.0;
    int m_error = QMediaPlayer::NoError;
    QUrl m_source;
    QPointer<QIODevice> m_device;
};
