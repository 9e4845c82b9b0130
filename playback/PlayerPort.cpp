#include "playback/PlayerPort.h"

#include "playback/MediaPlayerPort.h"

#include <QMediaPlayer>

PlayerPort *PlayerPort::of(QObject *player)
{
    if (!player)
        return nullptr;
    if (auto *port = qobject_cast<PlayerPort *>(player))
        return port;
    auto *mediaPlayer = qobject_cast<QMediaPlayer *>(player);
    if (!mediaPlayer)
        return nullptr;
    if (auto *existing = mediaPlayer->findChild<MediaPlayerPort *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MediaPlayerPort(mediaPlayer);
}
