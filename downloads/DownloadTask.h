#pragma once

#include "downloads/DownloadResourceJob.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <memory>

class QFile;

namespace quorin {
class MediaFetch;
}

// One lecture's download. The fields from courseId to completedChunks, but for the runtime ones
// between them, are what the offline records keep across restarts; the rest lives only while the
// process runs.
struct DownloadTask
{
    QString courseId;
    // Shown in the vault; may be empty and filled in later.
    QString courseTitle;
    QString lectureId;
    // The file or the HLS media playlist the download was started with.
    QString url;
    QString title;
    QString type;
    // The HLS master playlist the quality was chosen from; the repair offers its qualities again.
    QString masterUrl;
    QVariantList qualityChoices;
    // Kept and written back as read; never opened.
    QString localFilePath;
    // The lecture's master IV; every resource's item IV derives from it.
    QByteArray iv;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    // The one GET of the task in flight: the media playlist, or the single file.
    quorin::MediaFetch *reply = nullptr;
    QFile *file = nullptr;
    bool paused = false;
    bool isHls = false;
    // A single file: the one URL. HLS: the media playlist followed by each distinct resource of it.
    QStringList resourceUrls;
    // HLS: the number of finished resources. A single file: the index of the next resource.
    int currentChunk = 0;
    int totalChunks = 0;
    int hlsMediaSegments = 0;
    // The stored data cannot be trusted: only a replacement or a deletion helps.
    bool damaged = false;
    bool watermarkEnabled = true;
    bool isShareable = false;
    QElapsedTimer requestTimer;
    qint64 requestStartBytes = 0;
    int retryCount = 0;
    // One token refresh per task for the single-file transfer, never asked again.
    bool authRefreshed = false;
    QByteArray errorBody;
    // The single file's size when the current GET was sent, before anything was cut from it.
    qint64 attemptStartBytes = 0;
    // The current GET's answer was refused for what it said of the file (another total, another
    // first byte, more than the total): it ends as an unusable answer, not as a network failure.
    bool answerRefused = false;
    // Answers in a row that ended cleanly but brought the file no nearer to its total.
    int unusableAnswers = 0;
    // Answers in a row, of the file or of any segment, that the origin broke off (a reset stream).
    int brokenOffAnswers = 0;
    // The single file's size when a body of no declared length last ended with its connection:
    // whole only once the origin confirms nothing follows; -1 when none is waiting.
    qint64 unconfirmedEnd = -1;
    // Indexes into resourceUrls of the resources finished and stored.
    QSet<int> completedChunks;
    std::map<int, std::unique_ptr<DownloadResourceJob>> activeJobs;
    QMap<int, int> segmentRetries;
    // HLS resources whose body of no declared length ended at this size, from an origin that
    // ignores ranges and so cannot confirm it: a second whole body of the same size does.
    QMap<int, qint64> segmentUnconfirmedEnds;
    QSet<int> segmentAuthRefreshed;
    // Resources whose sign-in refresh has not ended yet: the refresh's end starts them again.
    QSet<int> segmentsAwaitingRefresh;
    qint64 bytesThisRun = 0;
    QElapsedTimer throughputTimer;
    // HLS: plaintext bytes of the resources already stored, measured once a run; -1 until then.
    qint64 storedBytes = -1;
};
