#include "tests/qml/screens/FullDiskRecordsTestSetup.h"

#include "app/PreferencesStore.h"
#include "app/SettingsFileCodec.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadRecordsFixture.h"

#include <QFile>
#include <QFileInfo>

namespace quorin::test {

namespace {

const QStringList kLectures{QStringLiteral("lec-1"), QStringLiteral("lec-2")};
// A download of an earlier list that could not be read: its file is on disk, and the store still
// offers it, unanswered.
const QString kLeftLecture = QStringLiteral("lec-9");

QString fileOf(const QString &lectureId)
{
    const QJsonObject written = DownloadRecordsFixture::fileRecord(lectureId);
    return ResourceCache::instance()->getPermanentPath(
        ResourceCache::vaultKey(lectureId, written.value(QStringLiteral("url")).toString()));
}

} // namespace

FullDiskRecordsTestSetup::FullDiskRecordsTestSetup() = default;
FullDiskRecordsTestSetup::~FullDiskRecordsTestSetup() = default;

bool FullDiskRecordsTestSetup::volumeMounted() const
{
    return m_volume && m_volume->mounted();
}

QString FullDiskRecordsTestSetup::volumeError() const
{
    if (!SmallVolume::mountingAllowed())
        return QStringLiteral("mounting a small volume needs root");
    return m_volume ? m_volume->error() : QString();
}

bool FullDiskRecordsTestSetup::makeRoom()
{
    return volumeMounted() && m_volume->makeRoom();
}

bool FullDiskRecordsTestSetup::fileOnDisk(const QString &lectureId) const
{
    return QFileInfo::exists(fileOf(lectureId));
}

QString FullDiskRecordsTestSetup::recordsOnDisk() const
{
    QFile file(PreferencesStore::open()->fileName());
    QSettings::SettingsMap values;
    if (file.open(QIODevice::ReadOnly))
        (void)SettingsFileCodec::parse(file.readAll(), values);
    return values.value(QStringLiteral("OfflineDownloads")).toString();
}

void FullDiskRecordsTestSetup::registerControllers()
{
    // Before the manager exists, which the shell's controllers make.
    if (SmallVolume::mountingAllowed()) {
        const QString store = PreferencesStore::open()->fileName();
        m_volume = std::make_unique<SmallVolume>(QFileInfo(store).absolutePath(), 256 * 1024);
    }
    if (volumeMounted()) {
        QJsonArray records;
        for (const QString &lectureId : kLectures) {
            QJsonObject record = DownloadRecordsFixture::fileRecord(lectureId);
            record.insert(QStringLiteral("title"), QStringLiteral("Lecture ") + lectureId);
            records.append(record);
            DownloadRecordsFixture::makeAllPermanent(record);
        }
        DownloadRecordsFixture::storeRecords(records);
        DownloadRecordsFixture::makeAllPermanent(DownloadRecordsFixture::fileRecord(kLeftLecture));
        {
            const auto store = PreferencesStore::open();
            store->setValue(QStringLiteral("OfflineDownloadsOffer"), true);
            store->sync();
        }
        if (!m_volume->fill())
            qFatal("FullDiskRecordsTestSetup: the volume took no filler");
        // Another part of the client writes first, and its change waits for room.
        const auto other = PreferencesStore::open();
        other->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        other->sync();
    }
    // The key the files were written under waits in the keychain, as on the student's computer:
    // a key made at this start would empty the vault's folder.
    keychain().setValue(CryptoManager::masterKeyItem(),
                        QString::fromLatin1(QByteArray(CryptoManager::KeyBytes, '\x5a').toBase64()));
    HomeTestSetup::registerControllers();
}

} // namespace quorin::test
