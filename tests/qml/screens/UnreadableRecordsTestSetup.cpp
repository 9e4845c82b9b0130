/*
 * Prepares a damaged download list and its files, then starts the controllers over them. The cut
 * list goes into the settings store, a filler file to each lecture's vault path and the key into
 * the keychain, all before the base registration. The on-disk checks compute the same paths again,
 * so they look at the files written here.
 */
#include "tests/qml/screens/UnreadableRecordsTestSetup.h"

#include "app/PreferencesStore.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadRecordsFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>

namespace quorin::test {

namespace {

QJsonObject record(const QString &lectureId, const QString &title)
{
    QJsonObject record = DownloadRecordsFixture::fileRecord(lectureId);
    record.insert(QStringLiteral("title"), title);
    return record;
}

QString fileOf(const QString &lectureId)
{
    // The vault key takes the url as well as the id, so the url comes from the same fixture
    // record; the title that record() sets plays no part in the path.
    const QJsonObject written = DownloadRecordsFixture::fileRecord(lectureId);
    return ResourceCache::instance()->getPermanentPath(
        ResourceCache::vaultKey(lectureId, written.value(QStringLiteral("url")).toString()));
}

void writeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
}

} // namespace

QString UnreadableRecordsTestSetup::storedRecords()
{
    const QString whole =
        QString::fromUtf8(QJsonDocument(QJsonArray{record(QStringLiteral("lec-1"), QStringLiteral("Kept")),
                                                   record(QStringLiteral("lec-2"), QStringLiteral("Lost"))})
                              .toJson(QJsonDocument::Compact));
    // Cuts just before the second title's value, so the text ends in "title":" and the array never
    // closes. If the title were not found, indexOf would give -1 and left(-1) the whole list,
    // uncut.
    return whole.left(whole.indexOf(QStringLiteral("Lost")));
}

bool UnreadableRecordsTestSetup::keptFileOnDisk() const
{
    return QFileInfo::exists(fileOf(QStringLiteral("lec-1")));
}

bool UnreadableRecordsTestSetup::lostFileOnDisk() const
{
    return QFileInfo::exists(fileOf(QStringLiteral("lec-2")));
}

void UnreadableRecordsTestSetup::registerControllers()
{
    // Before the manager exists, which the shell's controllers make.
    {
        const auto store = PreferencesStore::open();
        store->setValue(QStringLiteral("OfflineDownloads"), storedRecords());
        // Writes the cut text out to the store's file before this handle goes at the end of the
        // scope.
        store->sync();
    }
    writeFile(fileOf(QStringLiteral("lec-1")), 1000);
    writeFile(fileOf(QStringLiteral("lec-2")), LostFileBytes);
    // The key the files were written under waits in the keychain, as on the student's computer:
    // a key made at this start would empty the vault's folder.
    keychain().setValue(CryptoManager::masterKeyItem(),
                        QString::fromLatin1(QByteArray(CryptoManager::KeyBytes, '\x5a').toBase64()));
    HomeTestSetup::registerControllers();
}

} // namespace quorin::test
