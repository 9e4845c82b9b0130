#pragma once

#include "net/MediaFetch.h"

#include <QNetworkReply>
#include <QString>

class QUrl;

// Which failed transfers of the download engine a later try could mend. An address the network
// layer cannot use and a redirect the engine refuses fail the same way on every try: retried, a
// download would run for ever and never say why. Those end the download at once, whatever asked
// for the resource (the file, the playlist or a segment). A protocol failure is what Qt reports
// for an HTTP/2 stream the origin reset (refused before any work, cancelled by a proxy) as well as
// for an answer that breaks the protocol: a few tries mend the first, so it is retried within the
// engine's budget of unusable answers. Every other failure is the engine's to retry or judge by
// its status. Pure logic, no state.
class DownloadRetryRule
{
public:
    enum class Verdict {
        Retry,              // a later try may succeed
        UnsupportedAddress, // the address is no HTTP(S) URL the network layer can ask
        UnusableAnswer,     // the origin's answer (or its redirect) can never be taken
        BrokenOff,          // the origin broke the exchange off: retried a few times in a row, no more
    };

    DownloadRetryRule() = delete;

    [[nodiscard]] static Verdict judge(QNetworkReply::NetworkError error, quorin::MediaFetch::Ending ending);
    [[nodiscard]] static Verdict judge(const quorin::MediaFetch &fetch);
    // An absolute http or https URL with a host: what a download may be started for.
    [[nodiscard]] static bool downloadableAddress(const QUrl &url);
    [[nodiscard]] static bool downloadableAddress(const QString &url);
};
