/*
 * Two flags, reset as each restore begins, settle how seeks and failures affect it.
 */
#include "media/RestoreClaim.h"

void RestoreClaim::opening()
{
    m_opening = true;
    // A choice left from an earlier restore would keep mayFallBackToStart() false.
    m_studentsPlace = false;
}

void RestoreClaim::switching()
{
    m_opening = false;
    m_studentsPlace = false;
}

void RestoreClaim::studentSought()
{
    m_studentsPlace = true;
}

bool RestoreClaim::seekEndsRestore(bool restoreSeekGiven) const
{
    return m_opening && restoreSeekGiven;
}
