#pragma once

#include <QtGlobal>
#include <optional>

class QSettings;

namespace quorin {

// The reading of the settings file that an owner took what it holds from (PreferencesStore::
// readingOf). An owner that writes keys as it read them (a whole list under one key) writes only
// while the file still holds the text it read: when the file could not be read, or holds another
// text since (a copy restored, another file put in its place), it reads again and lays what it
// changed since its read over what the file holds, and writes only then.
class StoreReading
{
public:
    // Nothing read: what the owner holds is unknown.
    StoreReading() = default;

    // The reading the store holds now; none when it could not be read.
    [[nodiscard]] static StoreReading of(const QSettings &store);

    // Whether the store, opened just now, still holds the text this reading is of: false for no
    // reading, or a store that could not be read.
    [[nodiscard]] bool isCurrentIn(const QSettings &store) const;

private:
    std::optional<quint64> m_reading;
};

} // namespace quorin
