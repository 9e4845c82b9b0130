#include "net/SignedOutMark.h"

#include "app/PreferencesStore.h"

#include <QSettings>

namespace quorin {
namespace {

const QString kKey = QStringLiteral("signedOut");

bool write(bool stands)
{
    // A checked write leaves no refused change pending, and a mark it stores reads as written
    // though its line was damaged earlier this run.
    if (PreferencesStore::writeValues({{kKey, stands ? QVariant(true) : QVariant()}}) !=
        PreferencesStore::Write::Written)
        return false;
    return SignedOutMark::read() == (stands ? SignedOutMark::State::Stands : SignedOutMark::State::Absent);
}

} // namespace

SignedOutMark::State SignedOutMark::read()
{
    const auto settings = PreferencesStore::open();
    // Only the mark's own reading counts: a store whose writes fail (a full disk), or whose damage
    // is in other lines, still tells whether the mark stands.
    if (!PreferencesStore::keysRead(*settings, {kKey}))
        return State::Unreadable;
    const bool stands = settings->value(kKey).toBool();
    return stands ? State::Stands : State::Absent;
}

bool SignedOutMark::keep()
{
    return write(true);
}

bool SignedOutMark::clear()
{
    if (read() == State::Absent)
        return true;
    return write(false);
}

} // namespace quorin
