/*
 * Adapts a QMediaPlayer to the PlayerPort interface: the player's signals are passed on as the
 * port's own, and calls go straight to the player, with its enums turned into plain ints both ways
 * out. Two things are added to the plain forwarding. The height of the last valid video frame is
 * kept from whichever sink the player currently has, and changes of source run through
 * m_pipelineState, which is also what changingState() answers from.
 */
#include "playback/MediaPlayerPort.h"

#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

MediaPlayerPort::MediaPlayerPort(QMediaPlayer *player)
    : PlayerPort(player)
    , m_player(player)
{
    connect(player, &QMediaPlayer::positionChanged, this, &PlayerPort::positionChanged);
    connect(player, &QMediaPlayer::durationChanged, this, &PlayerPort::durationChanged);
    connect(player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { Q_EMIT mediaStatusChanged(int(status)); });
    connect(player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) { Q_EMIT playbackStateChanged(int(state)); });
    connect(player, &QMediaPlayer::seekableChanged, this, &PlayerPort::seekableChanged);
    connect(player, &QMediaPlayer::playbackRateChanged, this, &PlayerPort::playbackRateChanged);
    connect(
        player, &QMediaPlayer::errorOccurred, this,
        [this](QMediaPlayer::Error error, const QString &text) { Q_EMIT errorOccurred(int(error), text); });
    // Connected before the first call below, which picks up a sink the player already has: no
    // signal would announce that one.
    connect(player, &QMediaPlayer::videoOutputChanged, this, &MediaPlayerPort::followVideoSink);
    followVideoSink();
}

void MediaPlayerPort::followVideoSink()
{
    // The former connection goes first. Otherwise a replaced sink would still report its frames
    // here, and an unchanged one would report each frame twice. On the first call the handle is
    // empty and this does nothing.
    disconnect(m_frameConnection);
    QVideoSink *sink = m_player->videoSink();
    if (!sink)
        return;
    m_frameConnection = connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        // An invalid frame carries no picture, so the last known height stays.
        if (!frame.isValid())
            return;
        // Stored before the signal, so that a slot calling frameHeight() gets the height of this
        // very frame.
        m_frameHeight = frame.height();
        Q_EMIT validFrame();
    });
}

QObject *MediaPlayerPort::playerObject()
{
    return m_player;
}

qint64 MediaPlayerPort::position() const
{
    return m_player->position();
}

qint64 MediaPlayerPort::duration() const
{
    return m_player->duration();
}

int MediaPlayerPort::mediaStatus() const
{
    return int(m_player->mediaStatus());
}

int MediaPlayerPort::playbackState() const
{
    return int(m_player->playbackState());
}

bool MediaPlayerPort::isSeekable() const
{
    return m_player->isSeekable();
}

double MediaPlayerPort::playbackRate() const
{
    return m_player->playbackRate();
}

int MediaPlayerPort::error() const
{
    return int(m_player->error());
}

QIODevice *MediaPlayerPort::sourceDevice() const
{
    // QMediaPlayer hands its device out as const, while the port's interface returns it as
    // mutable.
    return const_cast<QIODevice *>(m_player->sourceDevice());
}

QUrl MediaPlayerPort::source() const
{
    return m_player->source();
}

bool MediaPlayerPort::hasVideoSink() const
{
    return m_player->videoSink() != nullptr;
}

int MediaPlayerPort::frameHeight() const
{
    // 0 until the first valid frame; a new source does not reset it, so it may still be the former
    // source's height.
    return m_frameHeight;
}

bool MediaPlayerPort::changingState() const
{
    return m_pipelineState.changingState();
}

void MediaPlayerPort::play()
{
    m_player->play();
}

void MediaPlayerPort::pause()
{
    m_player->pause();
}

void MediaPlayerPort::stop()
{
    m_player->stop();
}

void MediaPlayerPort::setPosition(qint64 positionMs)
{
    m_player->setPosition(positionMs);
}

void MediaPlayerPort::setPlaybackRate(double rate)
{
    m_player->setPlaybackRate(rate);
}

void MediaPlayerPort::setSource(const QUrl &source)
{
    // The lambda refers to the caller's URL, so it may only run before this method returns.
    m_pipelineState.capture([this, &source] { m_player->setSource(source); });
}

void MediaPlayerPort::setSourceDevice(QIODevice *device, const QUrl &name)
{
    m_pipelineState.capture([this, device, &name] { m_player->setSourceDevice(device, name); });
}

void MediaPlayerPort::setPitchCompensation(bool enabled)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 10, 0)
    // QMediaPlayer has this setter from Qt 6.10 on; with an older Qt the request is ignored.
    m_player->setPitchCompensation(enabled);
#else
    Q_UNUSED(enabled);
#endif
}
