/*
 * Plain arithmetic and case decisions for passing a media segment on: answer length, speed
 * verdict, retry policy. The functions share constants but no state.
 */
#include "hlsproxy/SegmentTransferRules.h"

namespace quorin {

namespace {
constexpr qint64 BlockBytes = 16;
constexpr double SlowThroughputMibS = 3.0;
constexpr qint64 SlowAfterMs = 750;
constexpr double MebibyteBytes = 1048576.0;
constexpr int FirstHeldRetryMs = 250;
constexpr int LongestHeldRetryMs = 2000;
} // namespace

qint64 reencryptedLength(qint64 sourceBytes, bool keyedSource)
{
    if (keyedSource)
        return sourceBytes;
    // The partial block is cut off before a whole one is added: 100 gives 96 + 16 = 112, and 96
    // gives 112 too.
    return sourceBytes / BlockBytes * BlockBytes + BlockBytes;
}

qint64 clearLength(qint64 sourceBytes, bool keyedSource)
{
    return keyedSource ? -1 : sourceBytes;
}

TransferClassification classifyTransfer(qint64 bytes, qint64 elapsedMs)
{
    TransferClassification result;
    result.elapsedMs = elapsedMs <= 1 ? 1 : elapsedMs;
    result.throughputMibS = double(bytes) * 1000.0 / (double(result.elapsedMs) * MebibyteBytes);
    // Tests the raw time, so 1 MiB in 500 ms (2 MiB/s) still counts as healthy.
    result.healthy = !(result.throughputMibS < SlowThroughputMibS && elapsedMs >= SlowAfterMs);
    return result;
}

bool isPassingUpstreamFailure(int httpStatus, MediaFetch::Ending ending)
{
    switch (ending) {
    case MediaFetch::Ending::NetworkError:
    case MediaFetch::Ending::TimedOut:
        break;
    default:
        return false;
    }
    if (httpStatus == 0)
        return true;
    return httpStatus == 408 || httpStatus == 429 || httpStatus >= 500;
}

int heldRetryDelayMs(int attempt)
{
    int delay = FirstHeldRetryMs;
    // Attempt 4 reaches 2000; stopping there keeps a large attempt from overflowing delay.
    for (int step = 1; step < attempt && delay < LongestHeldRetryMs; ++step)
        delay *= 2;
    return qMin(delay, LongestHeldRetryMs);
}

} // namespace quorin
