#pragma once

#include <QString>
#include <algorithm>
#include <optional>
#include <vector>

// The resident memory of a client that hands memory back now and then is a sawtooth: it climbs
// between two trims and drops at each. Growth read from one sample to another compares a point
// high on one tooth with a point low on another, and says where the two samples fell rather than
// whether memory grows. Here growth is read over whole cycles, each from one trim to the next:
// the trend of the cycles' peaks and of their medians, like with like. A run without trims is cut
// into windows as long as the shortest cycle instead, so that its figures compare with those of a
// run that trims.
namespace quorin::bench {

class MemoryCycles
{
public:
    struct Point
    {
        double seconds = 0;
        double mib = 0;
    };

    struct Cycle
    {
        double startSeconds = 0;
        double endSeconds = 0;
        int samples = 0;
        double lowest = 0;
        double median = 0;
        double peak = 0;
    };

    // `points`: the samples in time order. `trimEnds`: when each trim ended, in order; empty for a
    // run without trims. Only what lies at or after `fromSeconds` counts. A cycle spans at least
    // `shortestSeconds`: a trim that ends sooner after the cycle's start does not end it.
    MemoryCycles(std::vector<Point> points, const std::vector<double> &trimEnds, double fromSeconds,
                 double shortestSeconds)
    {
        std::erase_if(points, [fromSeconds](const Point &point) { return point.seconds < fromSeconds; });
        m_points = std::move(points);
        if (m_points.empty() || shortestSeconds <= 0)
            return;
        m_byTrims = !trimEnds.empty();
        const std::vector<double> bounds =
            m_byTrims ? boundsAtTrims(trimEnds, fromSeconds, shortestSeconds)
                      : evenBounds(fromSeconds, m_points.back().seconds, shortestSeconds);
        for (std::size_t index = 0; index + 1 < bounds.size(); ++index)
            addCycle(bounds.at(index), bounds.at(index + 1));
    }

    // Whether the cycles run from trim to trim, or are windows of a run without trims.
    [[nodiscard]] bool byTrims() const { return m_byTrims; }
    [[nodiscard]] const std::vector<Cycle> &cycles() const { return m_cycles; }

    // The swing: the lowest and the highest sample at or after the start, whole cycles or not.
    [[nodiscard]] std::optional<Point> lowest() const
    {
        if (m_points.empty())
            return std::nullopt;
        return *std::min_element(m_points.begin(), m_points.end(), byMib);
    }
    [[nodiscard]] std::optional<Point> highest() const
    {
        if (m_points.empty())
            return std::nullopt;
        return *std::max_element(m_points.begin(), m_points.end(), byMib);
    }

    // The trend of the cycles' peaks (or medians), a straight line fitted through them by least
    // squares, from the first cycle to the last in percent of its value at the first; it needs two
    // whole cycles. With two it is simply the change from the first peak to the second.
    [[nodiscard]] std::optional<double> peakGrowthPercent() const { return trend(&Cycle::peak); }
    [[nodiscard]] std::optional<double> medianGrowthPercent() const { return trend(&Cycle::median); }

    // "met" when neither the peaks nor the medians grew by more than the goal, "missed" when either
    // did, and why there is no verdict when there are fewer than two whole cycles.
    [[nodiscard]] QString verdict(double goalPercent) const
    {
        return verdictOf(int(m_cycles.size()), peakGrowthPercent(), medianGrowthPercent(), goalPercent);
    }
    // The same from figures a run reported.
    [[nodiscard]] static QString verdictOf(int cycles, std::optional<double> peaks,
                                           std::optional<double> medians, double goalPercent)
    {
        if (!peaks || !medians)
            return QStringLiteral("no verdict: %1 whole cycle(s), two are needed (a longer run)").arg(cycles);
        return *peaks <= goalPercent && *medians <= goalPercent ? QStringLiteral("met")
                                                                : QStringLiteral("missed");
    }

private:
    static bool byMib(const Point &a, const Point &b) { return a.mib < b.mib; }

    static std::vector<double> boundsAtTrims(const std::vector<double> &trimEnds, double fromSeconds,
                                             double shortestSeconds)
    {
        std::vector<double> bounds;
        for (const double end : trimEnds) {
            if (end < fromSeconds)
                continue;
            if (bounds.empty() || end - bounds.back() >= shortestSeconds)
                bounds.push_back(end);
        }
        return bounds;
    }

    // Windows from the start; the last one only when the samples reach its end.
    static std::vector<double> evenBounds(double fromSeconds, double lastSeconds, double lengthSeconds)
    {
        std::vector<double> bounds;
        for (double bound = fromSeconds; bound <= lastSeconds; bound += lengthSeconds)
            bounds.push_back(bound);
        return bounds;
    }

    // The samples after the cycle's first trim and before the next: the first shows the drop, the
    // last the peak before the next drop.
    void addCycle(double start, double end)
    {
        std::vector<double> values;
        for (const Point &point : m_points) {
            if (point.seconds >= start && point.seconds < end && (!m_byTrims || point.seconds > start))
                values.push_back(point.mib);
        }
        if (values.empty())
            return;
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        const double median =
            values.size() % 2 == 1 ? values.at(middle) : (values.at(middle - 1) + values.at(middle)) / 2;
        m_cycles.push_back({start, end, int(values.size()), values.front(), median, values.back()});
    }

    [[nodiscard]] std::optional<double> trend(double Cycle::*value) const
    {
        const std::size_t count = m_cycles.size();
        if (count < 2)
            return std::nullopt;
        double meanIndex = 0;
        double meanValue = 0;
        for (std::size_t index = 0; index < count; ++index) {
            meanIndex += double(index);
            meanValue += m_cycles.at(index).*value;
        }
        meanIndex /= double(count);
        meanValue /= double(count);
        double covariance = 0;
        double variance = 0;
        for (std::size_t index = 0; index < count; ++index) {
            covariance += (double(index) - meanIndex) * (m_cycles.at(index).*value - meanValue);
            variance += (double(index) - meanIndex) * (double(index) - meanIndex);
        }
        const double slope = covariance / variance;
        const double first = meanValue - slope * meanIndex;
        if (first <= 0)
            return std::nullopt;
        return slope * double(count - 1) / first * 100.0;
    }

    std::vector<Point> m_points;
    std::vector<Cycle> m_cycles;
    bool m_byTrims = false;
};

} // namespace quorin::bench
