#pragma once

#include <QString>
#include <algorithm>

// Two runs of the same settings, side by side, differ by chance: the machine's load falls on one
// more than on the other, and a count of rare events (the GUI thread's stalls) swings with it. A
// ratio of another run to one of them can only be judged against a goal finer than that: where the
// two runs of the same settings differ by more than the goal allows, the bench prints both and no
// verdict, instead of "missed" or "met" on what chance alone could give.
namespace quorin::bench {

class SameSettingsSpread
{
public:
    // One figure of two runs of the same settings (per round); 0 or less: not measured.
    SameSettingsSpread(double first, double second)
        : m_first(first)
        , m_second(second)
    {
    }

    [[nodiscard]] bool known() const { return m_first > 0 && m_second > 0; }

    // The larger of the two over the smaller: 1 when they agree.
    [[nodiscard]] double spread() const
    {
        return known() ? std::max(m_first, m_second) / std::min(m_first, m_second) : 0;
    }

    // For a ratio whose goal is "at most `goal`": "met" or "missed" when the two runs of the same
    // settings agree within the goal (or no second run was made), else no verdict with the spread.
    [[nodiscard]] QString verdict(double ratio, double goal) const
    {
        if (ratio <= 0)
            return QStringLiteral("not measured");
        if (known() && spread() > goal)
            return QStringLiteral(
                       "no verdict: two runs of the same settings differ by %1x, more than the goal")
                .arg(spread(), 0, 'f', 2);
        return ratio <= goal ? QStringLiteral("met") : QStringLiteral("missed");
    }

private:
    double m_first;
    double m_second;
};

} // namespace quorin::bench
