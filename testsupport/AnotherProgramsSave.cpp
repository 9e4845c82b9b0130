/*
 * Loads the settings into a map, applies the changes, writes the complete new text to a second
 * file and renames that over the original; a failure before the rename leaves the original
 * untouched.
 */
#include "testsupport/AnotherProgramsSave.h"

#include "app/SettingsFileCodec.h"

#include <QFile>
#include <cstdio>

namespace quorin::test {

bool AnotherProgramsSave::save(const QString &path, const QVariantMap &changes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QSettings::SettingsMap values;
    if (!SettingsFileCodec::parse(file.readAll(), values).isEmpty())
        return false;
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        if (change.value().isValid())
            values.insert(change.key(), change.value());
        else
            values.remove(change.key());
    }
    // Beside the target, so that both normally lie on one file system, as rename() needs.
    const QString saved = path + QStringLiteral(".another-program");
    QFile copy(saved);
    const QByteArray text = SettingsFileCodec::serializeWithCheck(values);
    // flush() brings out write errors while the old file still stands.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate) || copy.write(text) != text.size() ||
        !copy.flush())
        return false;
    copy.close();
    // A rename replaces the file in one step, as such programs save.
    return std::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace quorin::test
