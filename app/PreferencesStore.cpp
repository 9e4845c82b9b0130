#include "app/PreferencesStore.h"

#include "app/AtomicFileWriter.h"
#include "app/DiagnosticLogger.h"
#include "app/OwnerOnlyFolder.h"
#include "app/SettingsFileCodec.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <atomic>
#include <mutex>

namespace quorin {
namespace {

constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const QString kLogCategory = QStringLiteral("app");

enum class ReadFault { None, ReadError, FormatError };

// The store files of this process whose last read failed, and how. Qt reads a file again only
// when its size or time changes, and meanwhile holds none of its keys: a write would replace
// every key with the few set since. Guarded by its mutex; the settings functions run on any
// thread.
struct UnreadableFiles
{
    std::mutex mutex;
    QHash<QString, ReadFault> faults;
    // Where the store that could not be parsed at start-up was kept; empty when none was.
    QString keptAside;
};

UnreadableFiles &unreadableFiles()
{
    static UnreadableFiles files;
    return files;
}

void rememberRead(const QString &path, ReadFault fault)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    if (fault == ReadFault::None)
        files.faults.remove(path);
    else
        files.faults.insert(path, fault);
}

ReadFault lastReadFault(const QString &path)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.faults.value(path, ReadFault::None);
}

bool lastReadFailed(const QString &path)
{
    return lastReadFault(path) != ReadFault::None;
}

// Once per run and kind: a store that fails fails again at every write. The record names the
// failure, never a key or a value.
void warnOnce(std::atomic_bool &logged, const QString &event, const QString &reason, const QString &error)
{
    if (logged.exchange(true))
        return;
    DiagnosticLogger::log(kLogCategory, QStringLiteral("warning"), event,
                          {{QStringLiteral("reason"), reason}, {QStringLiteral("error"), error}});
}

std::atomic_bool readFailureLogged{false};
std::atomic_bool writeFailureLogged{false};

void warnUnreadable(const QString &reason, const QString &error = {})
{
    warnOnce(readFailureLogged, QStringLiteral("preferences_unreadable"), reason, error);
}

void warnNotWritten(const QString &reason, const QString &error = {})
{
    warnOnce(writeFailureLogged, QStringLiteral("preferences_write_failed"), reason, error);
}

QString fileNameOf(const QIODevice &device)
{
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    return file ? file->fileName() : QString();
}

bool readStore(QIODevice &device, QSettings::SettingsMap &settings)
{
    const QString path = fileNameOf(device);
    const QByteArray text = device.readAll();
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    if (file && file->error() != QFileDevice::NoError) {
        rememberRead(path, ReadFault::ReadError);
        warnUnreadable(QStringLiteral("read_error"), file->errorString());
        return false;
    }
    const bool parsed = SettingsFileCodec::parse(text, settings);
    rememberRead(path, parsed ? ReadFault::None : ReadFault::FormatError);
    if (!parsed)
        warnUnreadable(QStringLiteral("format_error"));
    return parsed;
}

bool writeStore(QIODevice &device, const QSettings::SettingsMap &settings)
{
    auto *file = qobject_cast<QSaveFile *>(&device);
    if (!file) {
        // Qt writes in place only without temporary files; a cut-short write would then cut the store.
        warnNotWritten(QStringLiteral("not_atomic"));
        return false;
    }
    if (lastReadFailed(file->fileName())) {
        warnNotWritten(QStringLiteral("store_unreadable"));
        return false;
    }
    // The new text is mostly about as long as the one it replaces.
    const qint64 previousSize = QFileInfo(file->fileName()).size();
    const QByteArray text = SettingsFileCodec::serialize(settings, previousSize + previousSize / 8);
    if (!AtomicFileWriter::writeInto(*file, text)) {
        warnNotWritten(QStringLiteral("write_failed"), file->errorString());
        return false;
    }
    return true;
}

// The store holds per-user titles, resource links, the completion queue and download records, so
// only the owner may read it. An empty owner-only file made here first keeps the store private
// even before its first write, and its folder is narrowed too.
void makeOwnerOnly(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        QFile::setPermissions(folder, kOwnerFolder);
    else
        OwnerOnlyFolder::ensure(folder);
    if (QFileInfo::exists(path)) {
        QFile::setPermissions(path, kOwnerFile);
        return;
    }
    QFile file(path);
    // NewOnly: a file that appeared meanwhile is kept as it is, never truncated.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile))
        file.close();
}

} // namespace

QSettings::Format PreferencesStore::format()
{
    // "conf", as the native format's files are named here, so the store stays where it was.
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), readStore, writeStore);
    return registered;
}

void PreferencesStore::becomeApplicationDefault()
{
    QSettings::setDefaultFormat(format());
}

QString PreferencesStore::setAsideUnparsable()
{
    QString path;
    {
        // Opening reads the file, and notes and logs a fault.
        const auto store = open();
        path = store->fileName();
    }
    // A file that could not be read this once (an I/O error) may read at the next start: only
    // text that is no store is kept aside.
    if (lastReadFault(path) != ReadFault::FormatError)
        return {};
    const QString kept = path + QStringLiteral(".unreadable-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFileInfo::exists(kept) || !QFile::rename(path, kept)) {
        DiagnosticLogger::log(kLogCategory, QStringLiteral("warning"),
                              QStringLiteral("preferences_not_set_aside"));
        return {};
    }
    rememberRead(path, ReadFault::None);
    // A new, empty store in its place, owner-only from the start.
    makeOwnerOnly(path);
    DiagnosticLogger::log(kLogCategory, QStringLiteral("warning"), QStringLiteral("preferences_set_aside"),
                          {{QStringLiteral("kept_as"), QFileInfo(kept).fileName()}});
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    files.keptAside = kept;
    return kept;
}

QString PreferencesStore::keptAside()
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.keptAside;
}

std::unique_ptr<QSettings> PreferencesStore::open()
{
    auto store = std::make_unique<QSettings>(format(), QSettings::UserScope, QStringLiteral("quorin"),
                                             QStringLiteral("desktop"));
    makeOwnerOnly(store->fileName());
    return store;
}

} // namespace quorin
