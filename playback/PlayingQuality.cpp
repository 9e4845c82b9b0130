#include "playback/PlayingQuality.h"

PlayingQuality::State PlayingQuality::afterAttach(const State &before, const Attach &attach)
{
    State next = before;
    if (attach.fresh) {
        // Nothing is asked for yet: the lecture plays the address it was opened with.
        next.mode = QStringLiteral("Auto");
        next.active.clear();
        next.pending.clear();
    }
    if (attach.downloaded) {
        // A quality asked for is kept as asked, but it is not what plays.
        next.active = attach.downloadedQuality;
        next.pending.clear();
    } else if (before.downloadPlays) {
        next.active.clear();
    }
    next.downloadPlays = attach.downloaded;
    return next;
}
