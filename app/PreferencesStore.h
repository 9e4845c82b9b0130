#pragma once

#include "app/SettingsFileCodec.h"

#include <QSettings>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace quorin {

// The settings store of organisation "quorin", application "desktop": the preferences and the
// keys every subsystem keeps for itself, the interface's settings categories among them. Opened
// by its file's name, where Qt keeps a native store of these names here, never through the
// application's defaults: those would bring the organisation's file and the system's along. The
// file is owner-only (0600) in an owner-only folder (0700) from before its first write. A store
// object belongs to the thread that opened it, and is held only for the work at hand: every open
// looks at the store's place again.
//
// The file keeps the INI text and the place Qt gives a native store here, but its text goes to
// disk through AtomicFileWriter: Qt 6.4's own writer can replace a good store with a cut-short
// one on a full disk and still report NoError. A write that fails leaves the earlier file as it
// was and is logged once per run. A change set through QSettings itself whose write fails sets
// that store object's status to AccessError and stays pending in Qt's cache of the file for its
// next sync; a checked write (writeValues) never enters that cache. A store file that cannot be reached
// (another user's, a folder, a socket or a FIFO in its place, a folder on its way that cannot be entered) or
// read (an I/O error), or whose lock Qt could only take through something that is no file, is never replaced
// in this process: its keys read as absent, every write of it fails, and nothing ever opens a FIFO or a
// device in its place or its lock's; no file at all there afterwards is no store either, until a file is
// back, and neither is no file where one read or was written this run (it was taken away to be put back)
// until a file is back or the client quits (giveUpGoneFile). When it can be opened again it is read whole
// before anything counts it as read or writes it, though its size and time are the same, and so is a file
// that holds another text than the one the store holds (see readingOf). A damaged text reads line by line:
// every key that reads is there, and the file is not written over until a copy of it is kept aside, by
// start-up or, when start-up found no room for it, by the first write that does. No copy kept aside holds a
// secret of the keychain's.
class PreferencesStore
{
public:
    // What became of a checked write (writeValues).
    enum class Write {
        Written,
        // The disk had no room for the store's text (ENOSPC, a quota): not damage, and a write
        // after room is made lands.
        NoRoom,
        // Any other failure, or one whose cause is not known.
        Failed,
    };

    [[nodiscard]] static std::unique_ptr<QSettings> open();

    // Sets the keys (an invalid value removes its key, and the keys under it) and writes the store
    // at once: the file is read as it stands, under the lock Qt takes to write it, and the values
    // are laid over what reads of it, so that every other key is the file's as it reads then. The
    // change never waits in Qt's cache of the file: a write that does not land leaves nothing that
    // a later write of any key, or the next store opened, would write over what the file holds by
    // then; its owner keeps the change and writes it again (StoreReturnWatch). A landed write is
    // what every store object of the file reads from then on. A store that could not be read is
    // not written.
    [[nodiscard]] static Write writeValues(const QVariantMap &values);
    // The same for an open store object, which reads what was written.
    [[nodiscard]] static Write writeValues(QSettings &store, const QVariantMap &values);
    // Called after every checked write that landed, on the thread that wrote, once the store
    // reads what it wrote: the store takes writes again. One listener for the process; none by
    // default.
    static void setWrittenListener(void (*listener)());

    // Whether the store's file could not be opened or read at its last read: its keys then read
    // as absent, which is not a store without them. A damaged text reads, and a store whose writes
    // fail (a full disk) may read whole; neither counts here.
    [[nodiscard]] static bool readFailed(const QSettings &store);

    // Which text of the file the store holds (see StoreFileAsRead): a number that grows whenever
    // a look at the file finds another text than the one the store held; none when the file could
    // not be read. An absent file after one that could not be read still cannot be read.
    [[nodiscard]] static std::optional<quint64> readingOf(const QSettings &store);

    // Whether the keys read as the file holds them: false when the file could not be opened or
    // read, or when a damaged line of the text read this run (the one read last, or one set aside
    // since) may have been one of them, by every letter of its name it still shows and by its
    // section, and no checked write (writeValues) has stored it since. A damaged line that shows
    // nothing of its name counts for no key.
    [[nodiscard]] static bool keysRead(const QSettings &store, const QStringList &keys);

    // The client quits while no file stands in the store's place, gone after one that read or
    // could not be read: it will not come back in this run, so the place becomes a store yet to
    // be written, and what waits for the file goes into a new one rather than nowhere. Nothing
    // changes while anything stands there. True when the store reads now.
    [[nodiscard]] static bool giveUpGoneFile();

    // The settings format of the store, registered with QSettings once per process.
    [[nodiscard]] static QSettings::Format format();

    // Start-up, once the log runs and before anything else writes the store: copies kept aside by
    // an earlier release lose the lines of the keychain's secrets; when the store's text did not
    // read whole, a copy of it (but those lines) is kept beside it with the suffix ".unreadable-"
    // and the UTC time (yyyyMMdd.HHmmss), unless an earlier start kept the same bytes already; the
    // store is then rewritten with every key that read, and the keys lost are logged. Returns the
    // kept copy's path; empty when the store read whole, could not be read for another reason
    // (which may pass), or no copy could be written (the store then stays as it is until a write
    // finds room for the copy).
    static QString setAsideDamaged();
    // The copy of the damaged store kept in this process, by setAsideDamaged() or by a write
    // since, and what its text cost; empty when none.
    [[nodiscard]] static QString keptAside();
    [[nodiscard]] static SettingsFileCodec::Damage keptAsideDamage();
    // Every copy of the store kept beside it, by any start, oldest first.
    [[nodiscard]] static QStringList keptCopies();
    // For a key whose value the store reads whole but its owner cannot (text that says nothing
    // to the store, damaged inside): makes sure a copy kept beside the store holds the value as
    // it reads now, before the owner writes over it or the next write of any key re-writes its
    // line. An earlier copy that holds it serves; otherwise the store's file as it stands is
    // kept, named as setAsideDamaged() names its copies. Returns that copy's path; empty, with
    // the reason in error, when none could be kept.
    [[nodiscard]] static QString keepCopyHolding(const QString &key, QString *error = nullptr);
};

} // namespace quorin
