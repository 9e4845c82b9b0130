#pragma once

#include <QString>
#include <functional>

// Where the video of one attach comes from: the offline vault or the network, as HLS through the
// local proxy or as an MP4 file. A pure decision.
class StreamSourceChoice
{
public:
    enum class Kind { OfflineMp4, Hls, OnlineMp4 };

    struct DownloadFacts
    {
        bool downloaded = false;
        bool hlsDownload = false;
        // What an HLS download plays from, or the URL an MP4 download was stored under (a chosen
        // quality's own URL); may be empty
        QString playbackUrl;
        // The label of the quality the download was made in; empty when its record names none.
        QString qualityLabel;
    };
    using DownloadQuery = std::function<DownloadFacts(const QString &lectureId)>;

    struct Choice
    {
        Kind kind = Kind::OnlineMp4;
        QString effectiveUrl;
        bool downloaded = false;
        // An offline MP4: the URL its vault file is named and keyed after.
        QString storedUrl;
        // A download: the label of the quality it was made in, which plays whatever was asked for;
        // may be empty.
        QString downloadedQuality;
    };

    // A lecture without an id is never looked up. A download plays through the proxy exactly when
    // the vault recorded it as HLS, whatever its URL looks like: its resources are cached under
    // the playlist's URLs, never as one file. Online URLs are HLS when they name ".m3u8" or
    // "playlist" in lower case.
    [[nodiscard]] static Choice choose(const QString &url, const QString &lectureId,
                                       const DownloadQuery &query);
    // ".m3u8" or "playlist" in any letter case: the URL may carry a master playlist.
    [[nodiscard]] static bool mayBePlaylist(const QString &url);
};
