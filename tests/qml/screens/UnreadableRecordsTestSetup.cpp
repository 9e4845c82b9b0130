#include "tests/qml/screens/UnreadableRecordsTestSetup.h"

#include "app/PreferencesStore.h"

#include <QSettings>

namespace quorin::test {

void UnreadableRecordsTestSetup::registerControllers()
{
    // Before the manager exists, which the shell's controllers make.
    {
        const auto store = PreferencesStore::open();
        store->setValue(QStringLiteral("OfflineDownloads"), QString::fromUtf8(StoredRecords));
        store->sync();
    }
    HomeTestSetup::registerControllers();
}

} // namespace quorin::test
