#pragma once

#include <QString>
#include <QVariantMap>

namespace quorin::test {

// Another program's save of the settings file (a sync tool, a restore, the client on another
// account's session): the keys the file holds now with some of them changed, written to a file
// of its own and moved into the place, as such programs save.
class AnotherProgramsSave
{
public:
    AnotherProgramsSave() = delete;

    // An invalid value removes its key. False when the file could not be read whole or replaced.
    [[nodiscard]] static bool save(const QString &path, const QVariantMap &changes);
};

} // namespace quorin::test
