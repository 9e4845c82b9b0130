/*
 * Latches two independent flags, each announced by one signal at its first call.
 */
#include "app/LectureIntent.h"

namespace quorin {

LectureIntent *LectureIntent::instance()
{
    static LectureIntent intent;
    return &intent;
}

LectureIntent::LectureIntent(QObject *parent)
    : QObject(parent)
{
}

void LectureIntent::lecturesShown()
{
    if (m_shown)
        return;
    // Set before emitting, so directly connected slots already read true.
    m_shown = true;
    Q_EMIT shownChanged();
}

void LectureIntent::lectureOpens()
{
    if (m_opened)
        return;
    m_opened = true;
    Q_EMIT openedChanged();
}

} // namespace quorin
