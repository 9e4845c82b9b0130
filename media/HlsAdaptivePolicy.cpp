#include "media/HlsAdaptivePolicy.h"

#include <algorithm>
#include <cmath>

int HlsAdaptivePolicy::conservativeStartIndex(const QList<qint64> &bandwidths, const QList<int> &heights,
                                              int heightLimit, int heightCap)
{
    if (bandwidths.isEmpty())
        return -1;
    const qsizetype count = std::min(bandwidths.size(), heights.size());
    const int limit = std::min(heightLimit > 0 ? heightLimit : DefaultStartHeightLimit,
                               heightCap > 0 ? heightCap : DefaultStartHeightCap);
    for (qsizetype index = count - 1; index >= 0; --index) {
        const bool heightFits = heights.at(index) >= 1 && heights.at(index) <= limit;
        const bool bandwidthFits = bandwidths.at(index) >= 1 && bandwidths.at(index) <= StartBandwidthLimit;
        if (heightFits && bandwidthFits)
            return int(index);
    }
    return 0;
}

HlsAdaptivePolicy::SwitchOpportunity HlsAdaptivePolicy::switchOpportunity(bool onMaster,
                                                                          bool initialSwitchPending,
                                                                          bool switching, bool /*buffering*/)
{
    if (onMaster)
        return initialSwitchPending ? SwitchOpportunity::StartRendition : SwitchOpportunity::None;
    // Every transfer is observed, buffering or not: the step up needs transfers made while playback
    // ran smoothly, and only observe() can tell how long that has been.
    return switching ? SwitchOpportunity::None : SwitchOpportunity::Observe;
}

void HlsAdaptivePolicy::configure(const QList<qint64> &bandwidths, int startIndex, qint64 nowMs)
{
    m_bandwidths = bandwidths;
    m_samples.clear();
    startRendition(bandwidths.isEmpty() ? -1 : std::clamp(startIndex, 0, int(bandwidths.size()) - 1), nowMs);
    m_lastBufferingMs = nowMs;
}

void HlsAdaptivePolicy::startRendition(int index, qint64 nowMs)
{
    m_currentIndex = index;
    m_confirmations = 0;
    m_lastSwitchMs = nowMs;
    m_aheadTrail.clear();
}

int HlsAdaptivePolicy::observe(qint64 bytes, qint64 durationMs, qint64 aheadMs, bool buffering, qint64 nowMs,
                               double playbackRate)
{
    if (m_currentIndex < 0 || m_bandwidths.isEmpty())
        return -1;
    if (buffering)
        m_lastBufferingMs = nowMs;
    if (bytes >= 1 && durationMs >= 1) {
        m_samples.append(double(bytes) * 8.0 * 1000.0 / double(durationMs));
        while (m_samples.size() > SamplesKept)
            m_samples.removeFirst();
    }
    if (m_samples.isEmpty())
        return -1;

    const double estimate = throughputEstimate(playbackRate);
    // While playback stalls the buffer says nothing of its trend.
    const bool notGrowing = !buffering && noteAhead(aheadMs, nowMs);
    // Evidence that this rendition is not carried: a stall, or a buffer that is low and does not
    // grow while playback runs (it falls, or the player drains each segment as it comes). A fresh
    // switch's empty buffer grows when the network carries the rendition, so it never steps down on
    // its own; nor does the throughput estimate, which parallel transfers pull below what the
    // network really gives.
    if (buffering || (notGrowing && aheadMs < m_intervals.lowBufferMs)) {
        if (m_currentIndex > 0)
            return stepDown(estimate, nowMs);
        m_confirmations = 0;
        return -1;
    }
    return checkStepUp(estimate, aheadMs, nowMs);
}

bool HlsAdaptivePolicy::noteAhead(qint64 aheadMs, qint64 nowMs)
{
    if (!m_aheadTrail.isEmpty() && aheadMs > m_aheadTrail.constLast().aheadMs)
        m_aheadTrail.clear();
    m_aheadTrail.append({nowMs, aheadMs});
    return m_aheadTrail.size() >= StillObservations && nowMs - m_aheadTrail.constFirst().atMs >= StillSpanMs;
}

double HlsAdaptivePolicy::throughputEstimate(double playbackRate) const
{
    if (m_samples.isEmpty())
        return 0;
    double inverseSum = 0;
    for (const double sample : m_samples)
        inverseSum += 1.0 / std::max(sample, 1.0);
    const double rate = std::isnan(playbackRate) ? SmallestRate : std::max(playbackRate, SmallestRate);
    return SafetyFactor * double(m_samples.size()) / inverseSum / rate;
}

int HlsAdaptivePolicy::stepDown(double estimate, qint64 nowMs)
{
    int target = 0;
    for (int index = m_currentIndex - 1; index >= 1; --index) {
        if (double(m_bandwidths.at(index)) * KeepHeadroom <= estimate) {
            target = index;
            break;
        }
    }
    startRendition(target, nowMs);
    return target;
}

int HlsAdaptivePolicy::checkStepUp(double estimate, qint64 aheadMs, qint64 nowMs)
{
    const int next = m_currentIndex + 1;
    const bool qualifies = aheadMs >= m_intervals.stepUpBufferMs &&
                           nowMs - m_lastBufferingMs >= m_intervals.stepUpSinceBufferingMs &&
                           nowMs - m_lastSwitchMs >= m_intervals.stepUpSinceSwitchMs &&
                           next < m_bandwidths.size() &&
                           estimate >= StepUpHeadroom * double(m_bandwidths.at(next));
    if (!qualifies) {
        m_confirmations = 0;
        return -1;
    }
    if (++m_confirmations < ConfirmationsToStepUp)
        return -1;
    startRendition(next, nowMs);
    return next;
}
