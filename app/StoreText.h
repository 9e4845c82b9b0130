#pragma once

#include "app/SettingsFileCodec.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>

namespace quorin {

// The preferences store's text as the store reads, writes and keeps it: the one place that says
// what a text of the store reads as, what the store writes in its place, and what a copy kept
// aside of it holds. Pure functions of the text, no files.
class StoreText
{
public:
    StoreText() = delete;

    // The keys that must never be kept in the store's file or in a copy of it, because they are
    // the keychain's: the tokens an earlier release kept there before they moved to the keychain,
    // and the keychain's other secrets (none of which the file ever held), should a line bear one
    // of their names; a key that ends with "/" stands for its group. (The keychain items that the
    // file mirrors, the hardware binding and the last user, are no secret, and stay.)
    [[nodiscard]] static const QStringList &keychainKeys();

    // The values a text reads as, and what damage cost: a line that damage reached and that may
    // hold a keychain key is not read, and then no keychain key of the text is. keptCopy (when
    // given) takes what a copy of the text kept aside holds.
    [[nodiscard]] static SettingsFileCodec::Damage
    read(const QByteArray &text, QSettings::SettingsMap &values, QByteArray *keptCopy = nullptr);
    // The same reading line by line, each value's text not yet made a value
    // (SettingsFileCodec::readEntries).
    [[nodiscard]] static SettingsFileCodec::Damage readEntries(const QByteArray &text,
                                                               QList<SettingsFileCodec::Entry> &entries,
                                                               QByteArray *keptCopy = nullptr);
    // The values with the changes laid over them, as QSettings lays its own: a valid value sets its
    // key, an invalid one removes the key and every key under it.
    [[nodiscard]] static QSettings::SettingsMap changed(QSettings::SettingsMap values,
                                                        const QVariantMap &changes);
    // The text the store writes for the values, its check at its end. expectedSize: room to make
    // for the text up front, such as the size of the file it replaces.
    [[nodiscard]] static QByteArray written(const QSettings::SettingsMap &values, qsizetype expectedSize = 0);
    // What a copy of the text kept aside holds: every byte but the lines of the keychain's keys.
    [[nodiscard]] static QByteArray keptCopy(const QByteArray &text);
};

} // namespace quorin
