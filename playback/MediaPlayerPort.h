#pragma once

#include "playback/PipelineStateProbe.h"
#include "playback/PlayerPort.h"

#include <QMetaObject>

class QMediaPlayer;

// The port of a real QMediaPlayer; a child of the player, so it lives exactly as long.
class MediaPlayerPort : public PlayerPort
{
    Q_OBJECT

public:
    explicit MediaPlayerPort(QMediaPlayer *player);

    [[nodiscard]] QObject *playerObject() override;
    [[nodiscard]] qint64 position() const override;
    [[nodiscard]] qint64 duration() const override;
    [[nodiscard]] int mediaStatus() const override;
    [[nodiscard]] int playbackState() const override;
    [[nodiscard]] bool isSeekable() const override;
    [[nodiscard]] double playbackRate() const override;
    [[nodiscard]] int error() const override;
    [[nodiscard]] QIODevice *sourceDevice() const override;
    [[nodiscard]] QUrl source() const override;
    [[nodiscard]] bool hasVideoSink() const override;
    [[nodiscard]] int frameHeight() const override;
    [[nodiscard]] bool changingState() const override;

    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 positionMs) override;
    void setPlaybackRate(double rate) override;
    void setSource(const QUrl &source) override;
    void setSourceDevice(QIODevice *device, const QUrl &name) override;
    void setPitchCompensation(bool enabled) override;

private:
    // The sink may be set or replaced after the port was made.
    void followVideoSink();

    QMediaPlayer *m_player;
    QMetaObject::Connection m_frameConnection;
    int m_frameHeight = 0;
    PipelineStateProbe m_pipelineState;
};
