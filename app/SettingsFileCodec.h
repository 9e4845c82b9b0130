#pragma once

#include <QByteArray>
#include <QSettings>

namespace quorin {

// The text of the settings store: the INI dialect that Qt's own settings writer produces on this
// platform, read and written here so that the store's bytes pass through a writer that checks
// them. A store written by Qt reads into the same values Qt reads from it, and a map written here
// is the text Qt writes for it (sections in name order, keys sorted, "\n" line ends), so Qt and
// earlier releases read it unchanged.
class SettingsFileCodec
{
public:
    // False when the text holds something Qt's reader would call a format error (a section header
    // without "]", a line that is neither a comment nor "key=value") or bytes that are not UTF-8:
    // such a store is damaged, and the settings then stay untouched. Keys found before the fault
    // are not trusted either.
    [[nodiscard]] static bool parse(const QByteArray &text, QSettings::SettingsMap &settings);
    // expectedSize: room to make for the text up front, such as the size of the file it replaces.
    [[nodiscard]] static QByteArray serialize(const QSettings::SettingsMap &settings,
                                              qsizetype expectedSize = 0);
};

} // namespace quorin
