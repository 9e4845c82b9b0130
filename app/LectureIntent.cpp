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
    m_shown = true;
    Q_EMIT shownChanged();
}

} // namespace quorin
