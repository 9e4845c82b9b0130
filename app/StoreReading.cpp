/*
 * Marks the text an owner read so a later look can tell whether it changed; two failed reads would
 * compare equal, so an empty mark is refused first.
 */
#include "app/StoreReading.h"

#include "app/PreferencesStore.h"

namespace quorin {

StoreReading StoreReading::of(const QSettings &store)
{
    StoreReading reading;
    reading.m_reading = PreferencesStore::readingOf(store);
    return reading;
}

bool StoreReading::isCurrentIn(const QSettings &store) const
{
    return m_reading && PreferencesStore::readingOf(store) == m_reading;
}

} // namespace quorin
