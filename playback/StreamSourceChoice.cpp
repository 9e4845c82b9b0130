#include "playback/StreamSourceChoice.h"

StreamSourceChoice::Choice StreamSourceChoice::choose(const QString &url, const QString &lectureId,
                                                      const DownloadQuery &query)
{
    Choice choice;
    choice.effectiveUrl = url;
    const DownloadFacts facts = (!lectureId.isEmpty() && query) ? query(lectureId) : DownloadFacts();
    choice.downloaded = facts.downloaded;
    if (facts.downloaded) {
        if (facts.hlsDownload && !facts.playbackUrl.isEmpty())
            choice.effectiveUrl = facts.playbackUrl;
        choice.kind = facts.hlsDownload ? Kind::Hls : Kind::OfflineMp4;
        choice.downloadedQuality = facts.qualityLabel;
        // A lecture downloaded in a chosen quality was stored under that rendition's URL, while the
        // pages open it with the lecture's own URL.
        if (!facts.hlsDownload)
            choice.storedUrl = facts.playbackUrl.isEmpty() ? url : facts.playbackUrl;
        return choice;
    }
    const bool hls = url.contains(QLatin1String(".m3u8")) || url.contains(QLatin1String("playlist"));
    choice.kind = hls ? Kind::Hls : Kind::OnlineMp4;
    return choice;
}

bool StreamSourceChoice::mayBePlaylist(const QString &url)
{
    return url.contains(QLatin1String(".m3u8"), Qt::CaseInsensitive) ||
           url.contains(QLatin1String("playlist"), Qt::CaseInsensitive);
}
