/*
 * Judges a transfer by how it ended, then by its network error, and an address by its form alone.
 */
#include "downloads/DownloadRetryRule.h"

#include <QUrl>

DownloadRetryRule::Verdict DownloadRetryRule::judge(QNetworkReply::NetworkError error,
                                                    quorin::MediaFetch::Ending ending)
{
    // Tested first, so a refused redirect gets this verdict whatever error code accompanies it.
    if (ending == quorin::MediaFetch::Ending::RedirectRefused)
        return Verdict::UnusableAnswer;
    switch (error) {
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return Verdict::UnsupportedAddress;
    case QNetworkReply::ProtocolFailure:
        return Verdict::BrokenOff;
    // NoError lands here too, so this verdict alone doesn't show that a transfer failed.
    default:
        return Verdict::Retry;
    }
}

DownloadRetryRule::Verdict DownloadRetryRule::judge(const quorin::MediaFetch &fetch)
{
    return judge(fetch.networkError(), fetch.ending());
}

bool DownloadRetryRule::downloadableAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool DownloadRetryRule::downloadableAddress(const QString &url)
{
    return downloadableAddress(QUrl(url));
}
