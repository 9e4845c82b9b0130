#include "net/CredentialStore.h"

#include "net/KeychainCredentialStore.h"

#include <QDebug>
#include <QSettings>

namespace {

QString loadAndMigrateToken(CredentialStore &store, QSettings &settings, const QString &key)
{
    const QString stored = store.read(key);
    if (!stored.isEmpty()) {
        settings.remove(key);
        return stored;
    }
    // A store that could not be read may still hold a newer token: moving the settings copy
    // over it, or dropping that copy, would lose one of them. Start signed out and try again
    // at the next start.
    if (!store.errorString().isEmpty()) {
        qWarning() << "Secure credential read failed for" << key << store.errorString();
        return {};
    }
    const QString legacy = settings.value(key).toString();
    if (legacy.isEmpty())
        return {};
    if (!store.write(key, legacy)) {
        qWarning() << "Secure credential migration failed for" << key << store.errorString();
        return {};
    }
    settings.remove(key);
    return legacy;
}

} // namespace

CredentialStore::~CredentialStore() = default;

std::unique_ptr<CredentialStore> CredentialStore::createNative()
{
    return std::make_unique<quorin::internal::KeychainCredentialStore>(
        quorin::internal::KeychainCredentialStore::createNativeAdapter());
}

void CredentialStore::loadAndMigrate(CredentialStore &store, QSettings &settings, QString &accessToken,
                                     QString &refreshToken)
{
    accessToken = loadAndMigrateToken(store, settings, QStringLiteral("accessToken"));
    refreshToken = loadAndMigrateToken(store, settings, QStringLiteral("refreshToken"));
}
