#pragma once

#include "hlsproxy/ProxySessionFactory.h"
#include "media/HlsAdaptivePolicy.h"
#include "playback/SecureMediaStreamSettings.h"
#include "playback/StreamSourceChoice.h"

#include <QtGlobal>
#include <functional>

// Everything of the stream controller that depends on time or chance, so that tests run its
// restore and monitoring in milliseconds on a clock they set by hand, and make the random
// generator fail. The defaults are the production values.
struct StreamControllerSettings
{
    // Monotonic milliseconds; empty: an elapsed-time clock started with the controller.
    std::function<qint64()> clock;
    int sampleIntervalMs = 100;
    int bufferingIndicatorMs = 250;
    int readinessTimeoutMs = 15000;
    int stageTimeoutMs = 8000;
    int advancementTimeoutMs = 5000;
    int restoreDeadlineMs = 30000;
    // A restore seek that has not arrived is sent again once, no sooner than this after the first.
    int seekRetryMs = 350;
    int playerErrorDelayMs = 1000;
    // The spans Auto quality weighs before it steps down or up.
    HlsAdaptivePolicy::Intervals adaptiveIntervals;
    // Delay before a transport recovery of the given attempt (1 or 2).
    std::function<int(int attempt)> transportRecoveryDelayMs;
    // How long a transport outage may go on once the player has played all it held, before it
    // shows as a failure.
    int outageGraceMs = 10000;
    quorin::ProxySessionFactory::RandomSource random = quorin::ProxySessionFactory::systemRandom;
    // What the offline vault holds of a lecture; empty: the process-wide download manager.
    StreamSourceChoice::DownloadQuery downloads;
    // The time-outs, retry delay and thread probe of online MP4 streams.
    SecureMediaStreamSettings secureStream;
};
