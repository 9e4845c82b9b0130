#pragma once

#include "net/MediaFetch.h"

#include <QtGlobal>

namespace quorin {

// The byte count the player receives for a segment source of sourceBytes: a keyed source already
// carries its padding and re-encrypts to the same length; a clear one gains PKCS#7 padding (up to
// the next multiple of 16, a whole block when it already is one). Lets an answer announce its
// length before any byte is processed.
[[nodiscard]] qint64 reencryptedLength(qint64 sourceBytes, bool keyedSource);
// The byte count of an answer delivered in clear: a clear source's own; -1 (not known before its
// end) for a keyed one, whose padding is removed.
[[nodiscard]] qint64 clearLength(qint64 sourceBytes, bool keyedSource);

struct TransferClassification
{
    qint64 elapsedMs = 1;      // the elapsed time the figures use: never below 1
    double throughputMibS = 0; // MiB per second
    bool healthy = true;       // false: a slow transfer, reported as such
};

// A transfer is slow when it ran at least 750 ms at below 3.0 MiB/s.
[[nodiscard]] TransferClassification classifyTransfer(qint64 bytes, qint64 elapsedMs);

// Whether an upstream request of the player that failed before any byte of its answer went out is
// asked again while the player's connection waits: a connection dropped or refused, a time-out,
// 408, 429 or a server error (5xx). A refusal (403, 404, any other 4xx), a refused redirect, an
// answer too large or a cancelled request is final.
[[nodiscard]] bool isPassingUpstreamFailure(int httpStatus, MediaFetch::Ending ending);
// The wait before the attempt-th new try of such a request: 250 ms, doubling, at most 2 s, so that
// the player's wait ends soon after the origin answers again.
[[nodiscard]] int heldRetryDelayMs(int attempt);

} // namespace quorin
