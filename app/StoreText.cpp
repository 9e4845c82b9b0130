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

QByteArray StoreText::written(const QSettings::SettingsMap &values, qsizetype expectedSize)
{
    return SettingsFileCodec::serializeWithCheck(values, expectedSize);
}

QByteArray StoreText::keptCopy(const QByteArray &text)
{
    return SettingsFileCodec::withoutKeys(text, keychainKeys());
}

} // namespace quorin
