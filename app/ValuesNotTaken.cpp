/*
 * Remembers each reported settings key once, yet signals every report, repeated ones included.
 */
#include "app/ValuesNotTaken.h"

namespace quorin {

ValuesNotTaken *ValuesNotTaken::instance()
{
    static ValuesNotTaken told;
    return &told;
}

void ValuesNotTaken::note(const QString &key)
{
    if (!m_keys.contains(key))
        m_keys.append(key);
    Q_EMIT noted(key);
}

} // namespace quorin
