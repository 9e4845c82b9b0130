/*
 * Binds the settings codec to one list of keychain keys, so that reading values, reading lines and
 * making a kept copy all treat the same keys alike. Values from read can pass through changed and
 * on to written. The writing step is handed no key list, so the values given to it must already be
 * free of those keys.
 */
#include "app/StoreText.h"

namespace quorin {

const QStringList &StoreText::keychainKeys()
{
    static const QStringList keys = {QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
                                     QStringLiteral("offlineDeviceMasterKey"),
                                     QStringLiteral("installationIdentity"),
                                     QStringLiteral("watermarkPhone/")};
    return keys;
}

SettingsFileCodec::Damage StoreText::read(const QByteArray &text, QSettings::SettingsMap &values,
                                          QByteArray *keptCopy)
{
    return SettingsFileCodec::parse(text, values, keychainKeys(), keptCopy);
}

SettingsFileCodec::Damage
StoreText::readEntries(const QByteArray &text, QList<SettingsFileCodec::Entry> &entries, QByteArray *keptCopy)
{
    return SettingsFileCodec::readEntries(text, entries, keychainKeys(), keptCopy);
}

QSettings::SettingsMap StoreText::changed(QSettings::SettingsMap values, const QVariantMap &changes)
{
    // Changes come in key order, so a group's removal precedes a setting below it: an invalid "a"
    // with "a/b" = 1 ends with "a/b" = 1.
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        if (change.value().isValid()) {
            values.insert(change.key(), change.value());
            continue;
        }
        values.remove(change.key());
        // The slash spares neighbours: removing "a" drops "a/b" but leaves "ab".
        const QString group = change.key() + QLatin1Char('/');
        // The map is sorted, so the group's keys stand together from here; erase returns the next
        // one.
        for (auto under = values.lowerBound(group); under != values.end() && under.key().startsWith(group);)
            under = values.erase(under);
    }
    return values;
}

QByteArray StoreText::written(const QSettings::SettingsMap &values, qsizetype expectedSize)
{
    return SettingsFileCodec::serializeWithCheck(values, expectedSize);
}

QByteArray StoreText::keptCopy(const QByteArray &text)
{
    return SettingsFileCodec::withoutKeys(text, keychainKeys());
}

} // namespace quorin
