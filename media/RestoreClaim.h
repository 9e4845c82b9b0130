#pragma once

// Whose place a position restore brings the player to. A lecture opened afresh is brought to the
// place saved from an earlier visit; a switch of its stream (a quality, a rebuild, a retry) to the
// place the student was at. A seek of the student's while the restore runs overrides that place:
// the restore that opens the lecture has nothing left to do once the player takes seeks (the saved
// place means nothing once another is chosen, and the seek is given as any other), and any other
// restore goes to the student's place instead. A place the student chose is never given up for the
// start of the lecture when the restore fails.
// A value owned and serialised by one caller.
class RestoreClaim
{
public:
    // A lecture opened afresh: a restore to its saved place begins.
    void opening();
    // A switch of the stream begins a restore to where the student was.
    void switching();
    // The student sought while the restore ran, and the restore goes there.
    void studentSought();

    // Whether the student's seek ends the restore rather than becoming its target.
    // restoreSeekGiven: the restore has given the player its seek (the player takes seeks).
    [[nodiscard]] bool seekEndsRestore(bool restoreSeekGiven) const;
    // Whether a restore that failed may start the lecture over from the beginning.
    [[nodiscard]] bool mayFallBackToStart() const { return !m_studentsPlace; }

private:
    bool m_opening = false;
    bool m_studentsPlace = false;
};
