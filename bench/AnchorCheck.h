#pragma once

#include <QString>
#include <utility>

// A verdict that rests on an anchor rests on that anchor's own soundness. An anchor is a program
// doing the measured work plainly (curl fetching the same URL); when it fails in a way its own
// figures do not show (a curl starved or slowed by something outside the measured work), any ratio
// to it says nothing, and a goal "met" against it is a false report. So each anchor is held beside
// a second reference measured in the same rounds, doing no more work than the anchor (Qt's plain
// GET of the same URL, read and dropped): an anchor far slower than that reference failed, and the
// bench prints its figures and no verdict.
namespace quorin::bench {

class AnchorCheck
{
public:
    // An anchor that does at most a little more than its reference (writing what it reads to a
    // file) keeps well within this share of the reference's pace when both work; a starved or
    // stalled one falls far below it.
    static constexpr double kPlausibleShare = 0.5;

    // Paces in any one unit (MB/s), of the same rounds; 0 or less: not measured.
    AnchorCheck(QString anchorName, double anchorPace, QString referenceName, double referencePace)
        : m_anchorName(std::move(anchorName))
        , m_anchorPace(anchorPace)
        , m_referenceName(std::move(referenceName))
        , m_referencePace(referencePace)
    {
    }

    [[nodiscard]] bool sound() const
    {
        return m_anchorPace > 0 && m_referencePace > 0 && m_anchorPace >= kPlausibleShare * m_referencePace;
    }

    // "met" or "missed" for a share that reaches its goal at `goal` or above, with a sound anchor;
    // otherwise "anchor unsound: no verdict" and the figures it rests on.
    [[nodiscard]] QString verdict(double share, double goal) const
    {
        if (!sound())
            return QStringLiteral(
                       "anchor unsound: no verdict; %1 at %2 MB/s against %3 at %4 MB/s in the same "
                       "rounds, below %5 of it")
                .arg(m_anchorName)
                .arg(m_anchorPace, 0, 'f', 1)
                .arg(m_referenceName)
                .arg(m_referencePace, 0, 'f', 1)
                .arg(kPlausibleShare, 0, 'f', 1);
        return share >= goal ? QStringLiteral("met") : QStringLiteral("missed");
    }

private:
    QString m_anchorName;
    double m_anchorPace;
    QString m_referenceName;
    double m_referencePace;
};

} // namespace quorin::bench
