#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

class QFile;

namespace quorin {
class MediaFetch;
}

// One resource of an HLS download in flight: its GET, the staging file it is encrypted into at
// rest, and what it has cost so far. Owned by its task from the start of the transfer until the
// transfer is cleaned up.
struct DownloadResourceJob
{
    int index = 0;
    QString url;
    quorin::MediaFetch *reply = nullptr;
    QFile *file = nullptr;
    // Plaintext bytes encrypted and written so far: the at-rest offset of the next block.
    qint64 bytesWritten = 0;
    int retryCount = 0;
    // The permit is taken just before the job is made.
    bool holdsPermit = true;
    QElapsedTimer requestTimer;
    QByteArray errorBody;
    QByteArray buffer;
    qint64 ttfbMs = -1;
    qint64 encryptionMs = 0;
    qint64 diskWriteMs = 0;
    qint64 cachePublicationMs = 0;
    // The answer in flight: the byte of the resource it starts at, and the resource's size as an
    // answer declared it (-1 while none has).
    qint64 answerStart = 0;
    qint64 declaredTotal = -1;
    // The last answer's body ended with its connection, which may have been cut.
    bool closeDelimited = false;
    // The request in flight asks only whether anything follows the bytes written.
    bool confirming = false;
};
