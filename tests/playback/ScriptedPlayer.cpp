/*
 * Stands in for the media player: a command is logged as text and then changes the stored reading,
 * while the setRead methods change readings without a log entry. A test can so tell what was
 * ordered from what the player reported by itself. A reading is stored before its signal goes out,
 * so a slot that asks the player back sees the new value, and setting an equal value emits
 * nothing.
 */
#include "ScriptedPlayer.h"

ScriptedPlayer::ScriptedPlayer(QObject *parent)
    : PlayerPort(parent)
{
}

// Matches the bare name or the name up to its colon, so "setSource" finds "setSource:<url>" but
// not "setSourceDevice".
QStringList ScriptedPlayer::commandsNamed(const QString &name) const
{
    QStringList named;
    for (const QString &command : commands) {
        if (command == name || command.startsWith(name + QLatin1Char(':')))
            named.append(command);
    }
    return named;
}

void ScriptedPlayer::setReadPosition(qint64 positionMs)
{
    if (m_position == positionMs)
        return;
    m_position = positionMs;
    Q_EMIT positionChanged(positionMs);
}

void ScriptedPlayer::setReadDuration(qint64 durationMs)
{
    if (m_duration == durationMs)
        return;
    m_duration = durationMs;
    Q_EMIT durationChanged(durationMs);
}

void ScriptedPlayer::setReadStatus(QMediaPlayer::MediaStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT mediaStatusChanged(status);
}

void ScriptedPlayer::setReadState(QMediaPlayer::PlaybackState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT playbackStateChanged(state);
}

void ScriptedPlayer::setReadRate(double rate)
{
    if (m_rate == rate)
        return;
    m_rate = rate;
    Q_EMIT playbackRateChanged(rate);
}

void ScriptedPlayer::setReadSeekable(bool seekable)
{
    if (m_seekable == seekable)
        return;
    m_seekable = seekable;
    Q_EMIT seekableChanged(seekable);
}

// Has no check for an equal value: the same error twice is signalled twice. The error then stays
// readable, as neither play nor a new source clears it.
void ScriptedPlayer::fail(QMediaPlayer::Error error, const QString &text)
{
    m_error = error;
    Q_EMIT errorOccurred(error, text);
}

// Logged before the state changes, so a command given in answer to the signal is listed after this
// one.
void ScriptedPlayer::play()
{
    commands.append(QStringLiteral("play"));
    setReadState(QMediaPlayer::PlayingState);
}

void ScriptedPlayer::pause()
{
    commands.append(QStringLiteral("pause"));
    setReadState(QMediaPlayer::PausedState);
}

void ScriptedPlayer::stop()
{
    commands.append(QStringLiteral("stop"));
    setReadState(QMediaPlayer::StoppedState);
}

void ScriptedPlayer::setPosition(qint64 positionMs)
{
    commands.append(QStringLiteral("setPosition:%1").arg(positionMs));
    if (seeksArrive)
        setReadPosition(positionMs);
}

// The number is written in its shortest form: 1.0 is logged as "setPlaybackRate:1" and 1.25 as
// "setPlaybackRate:1.25".
void ScriptedPlayer::setPlaybackRate(double rate)
{
    commands.append(QStringLiteral("setPlaybackRate:%1").arg(rate));
    setReadRate(rate);
}

// While the hook runs, source() still gives the old address and the command is not yet logged. A
// source given by address also drops the device.
void ScriptedPlayer::setSource(const QUrl &source)
{
    if (onSetSource)
        onSetSource(source);
    commands.append(QStringLiteral("setSource:%1").arg(source.toString()));
    m_source = source;
    m_device.clear();
}

// Does not run onSetSource. The device is not owned, and sourceDevice() turns null once it is
// destroyed.
void ScriptedPlayer::setSourceDevice(QIODevice *device, const QUrl &name)
{
    commands.append(QStringLiteral("setSourceDevice"));
    m_source = name;
    m_device = device;
}

void ScriptedPlayer::setPitchCompensation(bool)
{
    commands.append(QStringLiteral("setPitchCompensation"));
}
