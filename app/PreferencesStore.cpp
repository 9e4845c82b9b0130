#include "app/PreferencesStore.h"

#include "app/AtomicFileWriter.h"
#include "app/DiagnosticLogger.h"
#include "app/OwnerOnlyFolder.h"
#include "app/SettingsFileCodec.h"
#include "app/StoreFileAsRead.h"
#include "app/StorePlace.h"
#include "app/StoreText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace quorin {
namespace {

constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const QString kLogCategory = QStringLiteral("app");

enum class ReadFault {
    None,
    // The read itself failed (an I/O error).
    ReadError,
    // The file is there but could not be opened (another user's, a folder in its place): Qt then
    // never calls the store's reader, and holds none of its keys.
    Unopenable,
    // The text did not read whole; what read is held.
    Damaged,
};

struct StoreFile
{
    ReadFault fault = ReadFault::None;
    // What the damaged text cost, while the fault is Damaged.
    SettingsFileCodec::Damage damage;
    // What the text set aside cost: the keys it lost stay lost while the store holds what read of
    // it, though the file reads whole since.
    SettingsFileCodec::Damage setAside;
    // The file holds a text this process wrote behind Qt's back (the repair of the text set aside,
    // or a checked write), not yet read back: reading it changes nothing that the store holds. Any
    // other text read replaces what the store holds.
    bool ownTextUnread = false;
    // Keys a checked write stored since the damage: they read as written.
    QSet<QString> rewritten;
    // The text the store holds, and which reading of the file it is.
    StoreFileAsRead asRead;
};

// How each store file of this process last read, and what damage cost the keys the store holds.
// Qt reads a file again only when its size or time changes, and meanwhile holds none of the keys
// of a file that did not read: a write would replace every key with the few set since. Guarded
// by its mutex; the settings functions run on any thread.
struct UnreadableFiles
{
    std::mutex mutex;
    QHash<QString, StoreFile> files;
    // Where the copy of the store that was damaged was kept, and what its text cost; empty when
    // none was.
    QString keptAside;
    SettingsFileCodec::Damage keptAsideDamage;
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
    StoreFile &file = files.files[path];
    file.fault = fault;
    file.damage = {};
}

// Qt read the file's text, and the store now holds what read of it.
void rememberTextRead(const QString &path, const SettingsFileCodec::Damage &damage)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    StoreFile &file = files.files[path];
    file.fault = damage.isEmpty() ? ReadFault::None : ReadFault::Damaged;
    file.damage = damage;
    if (!std::exchange(file.ownTextUnread, false)) {
        file.setAside = {};
        file.rewritten.clear();
    }
}

void rememberWritten(const QString &path, const QVariantMap &values)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    const auto file = files.files.find(path);
    if (file == files.files.end())
        return;
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        file->rewritten.insert(value.key());
}

ReadFault lastReadFault(const QString &path)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.files.value(path).fault;
}

// True when the text is another than the one the store held: the reading moves on.
bool noteTextRead(const QString &path, const QByteArray &text,
                  const std::optional<StoreFileAsRead::Stamp> &stamp)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.files[path].asRead.textRead(text, stamp);
}

void noteTextWritten(const QString &path, const QByteArray &text)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    files.files[path].asRead.textWritten(text);
}

// A checked write put the text in the file behind Qt's back: Qt reads it back next, and that read
// changes nothing the store holds.
void noteOwnTextWritten(const QString &path, const QByteArray &text)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    StoreFile &file = files.files[path];
    file.asRead.textWritten(text);
    file.ownTextUnread = true;
}

bool heldInFile(const QString &path)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.files.value(path).asRead.heldInFile();
}

bool mustReadText(const QString &path, const std::optional<StoreFileAsRead::Stamp> &stamp)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.files[path].asRead.mustReadText(stamp);
}

// How the store's file stands once a copy of its damaged text is kept.
enum class AfterSetAside {
    // Still the damaged text: the repair did not land.
    Damaged,
    // Replaced with what read of it, behind Qt's back: Qt reads it back at its next look.
    Repaired,
    // Qt is writing it now, and takes what it writes as read.
    BeingWritten,
};

// A copy of the damaged text is kept: the store may be written again, and what the text cost is
// remembered while the store holds what read of it. Returns the copy kept before in this process;
// empty when none.
QString rememberSetAside(const QString &path, const QString &kept, const SettingsFileCodec::Damage &damage,
                         AfterSetAside after)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    StoreFile &file = files.files[path];
    file.setAside.add(damage);
    if (after != AfterSetAside::Damaged) {
        file.fault = ReadFault::None;
        file.damage = {};
    }
    file.ownTextUnread = after == AfterSetAside::Repaired;
    files.keptAsideDamage = damage;
    return std::exchange(files.keptAside, kept);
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

// Told of each checked write that landed (PreferencesStore::setWrittenListener).
std::atomic<void (*)()> writtenListener{nullptr};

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

bool isUnread(ReadFault fault)
{
    return fault == ReadFault::ReadError || fault == ReadFault::Unopenable;
}

void noteUnopenable(const QString &path, const QString &reason, const QString &error)
{
    rememberRead(path, ReadFault::Unopenable);
    warnUnreadable(reason, error);
}

// No file stands in the store's place, though one read or was written there this run, or could
// not be read: it was taken away to be put back (another program's save, a sync tool, a restore),
// and is no store that came back empty. What its owners wrote meanwhile would go into a new file
// that the file put back replaces, or their lists over the file; so it reads as a file that cannot
// be read until a file is back, or the client gives it up as it quits.
bool goneFromItsPlace(const QString &path, const StorePlace::Reading &place)
{
    return place.kind == StorePlace::Kind::Missing && (isUnread(lastReadFault(path)) || heldInFile(path));
}

// Where Qt keeps the store's file for organisation "quorin", application "desktop".
QString configFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString expectedStorePath()
{
    return configFolder() + QStringLiteral("/quorin/desktop.conf");
}

// Where a store is opened while something that must not be opened stands where Qt would open the
// store's file or its lock: a folder that cannot exist. That store reads as empty, fails every
// write, and is counted as unreadable, so nothing reads it as the store.
const QString kNowhere = QStringLiteral("/dev/null/quorin-unreadable-store/desktop.conf");

// Why Qt must not open the store now, for the log; empty when it may.
QString refusalOf(const StorePlace::Reading &file, const StorePlace::Reading &locks)
{
    if (file.isUnreadable())
        return file.kind == StorePlace::Kind::Unreachable ? QStringLiteral("open_failed")
                                                          : QStringLiteral("not_a_file");
    return locks.isUnreadable() ? QStringLiteral("lock_not_a_file") : QString();
}

// What stands in the store's place, and why nothing may open it now (for the log, with the
// system's reason); no refusal when it may.
struct PlaceLook
{
    StorePlace::Reading place;
    QString refusal;
    QString reason;
};

// Every place Qt opens for the store is looked at first, at every open and every checked write:
// what is not a file is never opened, since opening a FIFO waits for a writer that may never come.
// Qt opens the file to read it and, to write it, its lock and the lock that clears a stale lock;
// opened by its file's name, the store brings no other file (the organisation's, the system's)
// along. A file gone since it read is refused too (goneFromItsPlace).
PlaceLook lookAtPlace(const QString &path)
{
    PlaceLook look;
    look.place = StorePlace::inspect(path);
    const StorePlace::Reading locks =
        look.place.isUnreadable() ? StorePlace::Reading() : StorePlace::inspectLocks(path);
    if (goneFromItsPlace(path, look.place)) {
        look.refusal = QStringLiteral("gone");
        look.reason = QStringLiteral("no file");
        return look;
    }
    look.refusal = refusalOf(look.place, locks);
    if (!look.refusal.isEmpty())
        look.reason = look.place.isUnreadable() ? look.place.reason : QStringLiteral("lock: ") + locks.reason;
    return look;
}

// Qt reads a store file again only when its size or time changed since it last read it, and after
// a read that failed holds none of its keys: a file that comes back as it was (moved aside and
// back, a folder briefly in its place, a backup restored with its times) would read as empty, and
// the next write would replace it with the few keys written. Moving its time on by a millisecond
// has Qt read it whole at the next look, before anything counts it as read or writes it.
void offerAgainToQt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    if (modified.isValid())
        (void)file.setFileTime(modified.addMSecs(1), QFileDevice::FileModificationTime);
}

// The text of the regular file at path and its stamp, read without waiting on whatever may have
// been put there since it was looked at (a FIFO); none when it could not be read.
std::optional<std::pair<QByteArray, std::optional<StoreFileAsRead::Stamp>>> fileText(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    const std::optional<StoreFileAsRead::Stamp> stamp = StoreFileAsRead::Stamp::ofDescriptor(descriptor);
    QFile file;
    if (!stamp || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return std::nullopt;
    }
    QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return std::make_pair(std::move(text), stamp);
}

// Whether the file still holds the text the store holds is told at every open, before Qt looks:
// Qt reads a file again only when its size or time changed, and a copy restored with its times
// (cp -p), or another file moved into the place, may have both. Another text starts a new
// reading, so that every owner of keys it holds reads again and merges before it writes, and Qt
// is made to read it (an empty or missing file Qt reads as no keys by itself).
void lookAtText(const QString &path)
{
    std::optional<StoreFileAsRead::Stamp> stamp = StoreFileAsRead::Stamp::ofPath(path);
    if (!mustReadText(path, stamp))
        return;
    QByteArray text;
    if (stamp && stamp->size > 0) {
        auto read = fileText(path);
        if (!read)
            return;
        text = std::move(read->first);
        stamp = read->second;
    }
    if (noteTextRead(path, text, stamp) && !text.isEmpty())
        offerAgainToQt(path);
}

// Qt tells a file it cannot open only by the store object's status, which a failed write sets
// too, and calls no reader for it: a file that is there and does not open is noted here. A noted
// file counts as read again only once Qt has read its text, or when it is empty or gone (Qt reads
// neither).
void noteWhetherOpens(const QSettings &store)
{
    const QString path = store.fileName();
    const bool notedUnread = isUnread(lastReadFault(path));
    if (store.status() != QSettings::AccessError && !notedUnread)
        return;
    QFile file(path);
    if (!QFileInfo::exists(path) || file.open(QIODevice::ReadOnly)) {
        if (notedUnread && file.size() == 0)
            rememberRead(path, ReadFault::None);
        return;
    }
    noteUnopenable(path, QStringLiteral("open_failed"), file.errorString());
}

// The name of a copy kept aside: the store's, ".unreadable-" and the UTC time. The time's parts
// are set apart by "." so that the log's masks take the name for neither a secret nor a number.
QString keptName(const QString &path)
{
    return path + QStringLiteral(".unreadable-") +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd.HHmmss"));
}

QFileInfoList keptCopiesOf(const QString &path)
{
    const QFileInfo store(path);
    return QDir(store.absolutePath())
        .entryInfoList({store.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files | QDir::Hidden,
                       QDir::Name);
}

// A copy of the same bytes kept by an earlier start whose repair did not land; empty when none.
QString earlierCopyOf(const QString &path, const QByteArray &copy)
{
    for (const QFileInfo &kept : keptCopiesOf(path)) {
        if (kept.size() != copy.size())
            continue;
        QFile file(kept.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly) && file.readAll() == copy)
            return kept.absoluteFilePath();
    }
    return {};
}

// The original bytes but the keychain's, kept once beside the store; empty, with the system's
// reason in error, when no copy could be written. made (when given) tells whether a copy returned
// was written now.
QString keepCopyOf(const QString &path, const QByteArray &original, QString &error, bool *made = nullptr)
{
    if (made)
        *made = false;
    const QByteArray copy = StoreText::keptCopy(original);
    const QString earlier = earlierCopyOf(path, copy);
    if (!earlier.isEmpty())
        return earlier;
    if (made)
        *made = true;
    // Copies of other bytes kept within the same second are told apart by a number.
    const QString name = keptName(path);
    constexpr int kMaximumCopiesPerSecond = 16;
    for (int number = 1; number <= kMaximumCopiesPerSecond; ++number) {
        const QString kept = number == 1 ? name : name + QLatin1Char('.') + QString::number(number);
        if (!QFileInfo::exists(kept))
            return AtomicFileWriter::write(kept, copy, &error) ? kept : QString();
    }
    error = QStringLiteral("a copy of that name exists");
    return {};
}

// Copies kept whole by an earlier release may hold the tokens an older one stored here: they lose
// those lines and keep every other byte.
void scrubKeptCopies(const QString &path)
{
    for (const QFileInfo &kept : keptCopiesOf(path)) {
        QFile file(kept.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const QByteArray scrubbed = StoreText::keptCopy(text);
        if (scrubbed == text)
            continue;
        QString error;
        const bool written = AtomicFileWriter::write(kept.absoluteFilePath(), scrubbed, &error);
        QVariantMap fields{{QStringLiteral("kept_as"), kept.fileName()}};
        if (!written)
            fields.insert(QStringLiteral("error"), error);
        DiagnosticLogger::log(kLogCategory, written ? QStringLiteral("info") : QStringLiteral("warning"),
                              written ? QStringLiteral("preferences_copy_scrubbed")
                                      : QStringLiteral("preferences_copy_not_scrubbed"),
                              fields);
    }
}

bool isOutOfRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// Whether the store's volume lacks room for a text of that size. Asked when a write failed before
// its text reached the disk: Qt's lock file beside the store is refused on a full disk, and Qt
// then fails the write without a reason.
bool lacksRoom(const QString &path, qint64 textBytes)
{
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    if (!volume.isValid())
        return false;
    const qint64 block = std::max(1, volume.blockSize());
    // The new text and the lock file each take whole blocks.
    const qint64 needed = (textBytes + block - 1) / block * block + block;
    return volume.bytesAvailable() < needed;
}

qint64 textBytesOf(const QVariantMap &values)
{
    qint64 bytes = 0;
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        bytes += value.key().size() + value.value().toString().toUtf8().size();
    return bytes;
}

void logNotSetAside(const QString &error)
{
    DiagnosticLogger::log(kLogCategory, QStringLiteral("warning"),
                          QStringLiteral("preferences_not_set_aside"), {{QStringLiteral("error"), error}});
}

// Names the keys, never a value.
void logSetAside(const QString &kept, const SettingsFileCodec::Damage &damage, const QString &repairError)
{
    QVariantMap fields{{QStringLiteral("kept_as"), QFileInfo(kept).fileName()},
                       {QStringLiteral("dropped"), damage.dropped.join(u',')},
                       {QStringLiteral("altered"), damage.altered.join(u',')},
                       {QStringLiteral("unnamed_lines"), damage.unnamedLines}};
    if (!repairError.isEmpty())
        fields.insert(QStringLiteral("repair_error"), repairError);
    DiagnosticLogger::log(kLogCategory, QStringLiteral("warning"), QStringLiteral("preferences_set_aside"),
                          fields);
}

// The store's damaged text, kept beside it unless an earlier copy holds the same bytes: the copy's
// path, with what the text cost and (when asked) what read of it. Empty when the text reads whole
// now (error empty: nothing needs keeping) or no copy could be kept (error says why).
QString keepDamagedText(const QString &path, QString &error, SettingsFileCodec::Damage &damage,
                        QSettings::SettingsMap *readable = nullptr, bool *made = nullptr)
{
    error.clear();
    QFile file(path);
    const QByteArray original = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return {};
    }
    QSettings::SettingsMap values;
    damage = StoreText::read(original, values);
    if (damage.isEmpty()) {
        // Mended meanwhile: it reads now.
        rememberRead(path, ReadFault::None);
        return {};
    }
    if (readable)
        *readable = std::move(values);
    return keepCopyOf(path, original, error, made);
}

// A copy of the damaged text is kept, and a write goes over the text now. A copy found again is
// logged once: start-up logged the one it kept, should its repair have failed.
void noteKeptForTheWrite(const QString &path, const QString &kept, const SettingsFileCodec::Damage &damage,
                         bool made)
{
    if (rememberSetAside(path, kept, damage, AfterSetAside::BeingWritten) != kept || made)
        logSetAside(kept, damage, {});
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
    (void)noteTextRead(path, text,
                       file ? StoreFileAsRead::Stamp::ofDescriptor(file->handle()) : std::nullopt);
    // What reads is used; the damaged text is kept, unwritten, until a copy of it is kept.
    const SettingsFileCodec::Damage damage = StoreText::read(text, settings);
    rememberTextRead(path, damage);
    if (!damage.isEmpty())
        warnUnreadable(QStringLiteral("damaged"));
    return true;
}

bool writeStore(QIODevice &device, const QSettings::SettingsMap &settings)
{
    auto *file = qobject_cast<QSaveFile *>(&device);
    if (!file) {
        // Qt writes in place only without temporary files; a cut-short write would then cut the store.
        warnNotWritten(QStringLiteral("not_atomic"));
        return false;
    }
    const QString path = file->fileName();
    const ReadFault fault = lastReadFault(path);
    if (fault == ReadFault::Damaged) {
        // Start-up could not keep a copy of the damaged text (a full disk, say): the first write
        // that can keeps it, and then replaces the text with what read of it and the change.
        QString error;
        SettingsFileCodec::Damage damage;
        bool made = false;
        const QString kept = keepDamagedText(path, error, damage, nullptr, &made);
        if (kept.isEmpty() && !error.isEmpty()) {
            warnNotWritten(QStringLiteral("not_set_aside"), error);
            return false;
        }
        if (!kept.isEmpty())
            noteKeptForTheWrite(path, kept, damage, made);
    } else if (fault != ReadFault::None) {
        warnNotWritten(QStringLiteral("store_unreadable"));
        return false;
    }
    // Gone since the store was opened for this write: Qt would make a new file of the keys it set.
    if (goneFromItsPlace(path, StorePlace::inspect(path))) {
        noteUnopenable(path, QStringLiteral("gone"), QStringLiteral("no file"));
        warnNotWritten(QStringLiteral("store_unreadable"));
        return false;
    }
    // The new text is mostly about as long as the one it replaces.
    const qint64 previousSize = QFileInfo(path).size();
    const QByteArray text = StoreText::written(settings, previousSize + previousSize / 8);
    QString error;
    if (!AtomicFileWriter::writeInto(*file, text, &error)) {
        warnNotWritten(QStringLiteral("write_failed"), error);
        return false;
    }
    noteTextWritten(path, text);
    return true;
}

// Qt reads the file again at a look only when its size or its time, to the millisecond, differs
// from those of the file it read last: a text written behind its back with as many bytes, within
// the millisecond of the one it replaced, gets a time of its own.
void setApartFromReplaced(const QString &path, const std::optional<StoreFileAsRead::Stamp> &replaced)
{
    constexpr qint64 kNsPerMs = 1000000;
    const std::optional<StoreFileAsRead::Stamp> written = StoreFileAsRead::Stamp::ofPath(path);
    if (replaced && written && written->size == replaced->size &&
        written->modifiedNs / kNsPerMs == replaced->modifiedNs / kNsPerMs)
        offerAgainToQt(path);
}

PreferencesStore::Write failedFor(const QString &path, int errorNumber, qint64 textBytes)
{
    if (errorNumber != 0)
        return isOutOfRoom(errorNumber) ? PreferencesStore::Write::NoRoom : PreferencesStore::Write::Failed;
    return lacksRoom(path, textBytes) ? PreferencesStore::Write::NoRoom : PreferencesStore::Write::Failed;
}

// The checked write. Qt keeps a change whose sync failed in its cache of the file, shared by every
// store object of it and kept after the last is gone, and writes it at its next sync of the file
// (the next store opened, the next write of any key) over whatever the file holds by then: put
// back as it was, it is the value of before, written over another program's since. So the change
// never enters Qt's cache: under the lock Qt takes to write the file, the file is read as it
// stands, the values are laid over what reads of it, and the text goes to disk through
// AtomicFileWriter. Every key not changed is the file's as it reads now; a write that fails leaves
// the file and Qt's cache as they were.
PreferencesStore::Write writeOver(const QString &path, const QVariantMap &values)
{
    const PlaceLook look = lookAtPlace(path);
    if (!look.refusal.isEmpty()) {
        noteUnopenable(path, look.refusal, look.reason);
        warnNotWritten(QStringLiteral("store_unreadable"));
        return PreferencesStore::Write::Failed;
    }
    const StorePlace::Reading &place = look.place;
    const QString folder = QFileInfo(path).absolutePath();
    if (place.kind == StorePlace::Kind::Missing && !OwnerOnlyFolder::ensure(folder)) {
        warnNotWritten(QStringLiteral("write_failed"), QStringLiteral("no folder"));
        return PreferencesStore::Write::Failed;
    }
    // Held until the text is in place: no sync of Qt's, in this process or another, writes between
    // the read and the write. A full disk refuses the lock file itself.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.lock()) {
        warnNotWritten(QStringLiteral("write_failed"), QStringLiteral("the lock file could not be made"));
        return failedFor(path, 0, place.size + textBytesOf(values));
    }
    QByteArray text;
    std::optional<StoreFileAsRead::Stamp> replaced;
    if (place.kind == StorePlace::Kind::File) {
        auto read = fileText(path);
        if (!read) {
            // Gone, or something else put in its place, since it was looked at: looked at again
            // at the next open.
            noteUnopenable(path, QStringLiteral("open_failed"), QStringLiteral("not read"));
            warnNotWritten(QStringLiteral("store_unreadable"));
            return PreferencesStore::Write::Failed;
        }
        text = std::move(read->first);
        replaced = read->second;
    }
    QSettings::SettingsMap stored;
    const SettingsFileCodec::Damage damage = StoreText::read(text, stored);
    // Another text than the store holds: the store's owners read it again before they write.
    if (noteTextRead(path, text, replaced))
        rememberTextRead(path, damage);
    if (!damage.isEmpty()) {
        QString error;
        bool made = false;
        const QString kept = keepCopyOf(path, text, error, &made);
        if (kept.isEmpty()) {
            warnNotWritten(QStringLiteral("not_set_aside"), error);
            return failedFor(path, 0, text.size());
        }
        noteKeptForTheWrite(path, kept, damage, made);
    }
    // The new text is mostly about as long as the one it replaces.
    const QByteArray written =
        StoreText::written(StoreText::changed(std::move(stored), values), text.size() + text.size() / 8);
    AtomicFileWriter writer(path);
    if (!writer.open() || !writer.append(written) || !writer.commit()) {
        warnNotWritten(QStringLiteral("write_failed"), writer.errorString());
        return failedFor(path, writer.errorNumber(), written.size());
    }
    setApartFromReplaced(path, replaced);
    noteOwnTextWritten(path, written);
    return PreferencesStore::Write::Written;
}

} // namespace

QSettings::Format PreferencesStore::format()
{
    // "conf", as the native format's files are named here, so the store stays where it was.
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("conf"), readStore, writeStore);
    return registered;
}

QString PreferencesStore::setAsideDamaged()
{
    QString path;
    {
        // Opening reads the file, and notes and logs a fault.
        const auto store = open();
        path = store->fileName();
    }
    scrubKeptCopies(path);
    // A file that could not be read this once (an I/O error) may read at the next start: only a
    // text that did not read whole is kept aside.
    if (lastReadFault(path) != ReadFault::Damaged)
        return {};
    QString error;
    SettingsFileCodec::Damage damage;
    QSettings::SettingsMap readable;
    const QString kept = keepDamagedText(path, error, damage, &readable);
    if (kept.isEmpty()) {
        // The store stays as it is until a write finds room for the copy.
        if (!error.isEmpty())
            logNotSetAside(error);
        return {};
    }
    // The store becomes what read of it, so the next start reads it whole and says nothing.
    // Should that fail, the next write replaces it; the copy exists already.
    const QByteArray repair = StoreText::written(readable);
    const bool repaired = AtomicFileWriter::write(path, repair, &error);
    if (repaired)
        noteTextWritten(path, repair);
    (void)rememberSetAside(path, kept, damage, repaired ? AfterSetAside::Repaired : AfterSetAside::Damaged);
    logSetAside(kept, damage, repaired ? QString() : error);
    return kept;
}

QString PreferencesStore::keptAside()
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.keptAside;
}

SettingsFileCodec::Damage PreferencesStore::keptAsideDamage()
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.keptAsideDamage;
}

QStringList PreferencesStore::keptCopies()
{
    QStringList paths;
    for (const QFileInfo &copy : keptCopiesOf(expectedStorePath()))
        paths.append(copy.absoluteFilePath());
    return paths;
}

QString PreferencesStore::keepCopyHolding(const QString &key, QString *error)
{
    QString path;
    QVariant current;
    {
        const auto store = open();
        path = store->fileName();
        current = store->value(key);
    }
    for (const QFileInfo &copy : keptCopiesOf(path)) {
        QFile file(copy.absoluteFilePath());
        QSettings::SettingsMap values;
        if (file.open(QIODevice::ReadOnly)) {
            (void)SettingsFileCodec::parse(file.readAll(), values);
            if (values.value(key) == current)
                return copy.absoluteFilePath();
        }
    }
    QString reason;
    QFile file(path);
    const QByteArray original = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    QString kept;
    if (file.error() != QFileDevice::NoError)
        reason = file.errorString();
    else
        kept = keepCopyOf(path, original, reason);
    if (error)
        *error = reason;
    return kept;
}

bool PreferencesStore::giveUpGoneFile()
{
    const QString path = expectedStorePath();
    if (StorePlace::inspect(path).kind == StorePlace::Kind::Missing) {
        // The store knows no text now, in no file: the owners that hold a reading read the new
        // store before they write, as after any other text.
        (void)noteTextRead(path, {}, std::nullopt);
        rememberRead(path, ReadFault::None);
    }
    return !readFailed(*open());
}

PreferencesStore::Write PreferencesStore::writeValues(const QVariantMap &values)
{
    return writeValues(*open(), values);
}

PreferencesStore::Write PreferencesStore::writeValues(QSettings &store, const QVariantMap &values)
{
    // Its keys read as absent: removing one, or writing to nowhere, would pass for done.
    if (readFailed(store)) {
        warnNotWritten(QStringLiteral("store_unreadable"));
        return Write::Failed;
    }
    const QString path = store.fileName();
    const Write written = writeOver(path, values);
    if (written != Write::Written)
        return written;
    rememberWritten(path, values);
    // Qt's cache of the file, shared by every store object of it, takes the text written.
    store.sync();
    if (void (*listener)() = writtenListener.load())
        listener();
    return written;
}

void PreferencesStore::setWrittenListener(void (*listener)())
{
    writtenListener.store(listener);
}

bool PreferencesStore::readFailed(const QSettings &store)
{
    const ReadFault fault = lastReadFault(store.fileName());
    return fault == ReadFault::ReadError || fault == ReadFault::Unopenable;
}

std::optional<quint64> PreferencesStore::readingOf(const QSettings &store)
{
    if (readFailed(store))
        return std::nullopt;
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    return files.files.value(store.fileName()).asRead.reading();
}

bool PreferencesStore::keysRead(const QSettings &store, const QStringList &keys)
{
    UnreadableFiles &files = unreadableFiles();
    const std::lock_guard lock(files.mutex);
    const StoreFile file = files.files.value(store.fileName());
    if (file.fault == ReadFault::ReadError || file.fault == ReadFault::Unopenable)
        return false;
    SettingsFileCodec::Damage damage = file.setAside;
    damage.add(file.damage);
    return std::none_of(keys.cbegin(), keys.cend(), [&damage, &file](const QString &key) {
        return !file.rewritten.contains(key) && damage.mayHaveCost(key);
    });
}

std::unique_ptr<QSettings> PreferencesStore::open()
{
    const QString path = expectedStorePath();
    const PlaceLook look = lookAtPlace(path);
    if (!look.refusal.isEmpty()) {
        // Whatever stands there stays as it is: not narrowed, not replaced, not opened.
        auto store = std::make_unique<QSettings>(kNowhere, format());
        noteUnopenable(path, look.refusal, look.reason);
        noteUnopenable(store->fileName(), look.refusal, look.reason);
        return store;
    }
    const StorePlace::Reading &place = look.place;
    if (isUnread(lastReadFault(path)) && place.kind == StorePlace::Kind::File && place.size > 0)
        offerAgainToQt(path);
    lookAtText(path);
    auto store = std::make_unique<QSettings>(path, format());
    makeOwnerOnly(path);
    noteWhetherOpens(*store);
    return store;
}

} // namespace quorin
