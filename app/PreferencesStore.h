#pragma once

#include <QSettings>
#include <memory>

namespace quorin {

// The settings store of organisation "quorin", application "desktop": the preferences and the
// keys every subsystem keeps for itself. Opened by these names, never through the application's
// defaults, which are keyed by the organisation domain and are a separate store on some
// platforms. The file is owner-only (0600) in an owner-only folder (0700) from before its first
// write. A store object belongs to the thread that opened it.
//
// The file keeps the INI text and the place Qt gives a native store here, but its text goes to
// disk through AtomicFileWriter: Qt 6.4's own writer can replace a good store with a cut-short
// one on a full disk and still report NoError. A write that fails leaves the earlier file as it
// was, sets the writing store object's status to AccessError, keeps the change pending for the
// next write, and is logged once per run. A store file that cannot be read or parsed is never
// replaced in this process: its keys read as absent, its status reads FormatError or
// AccessError, and every write of it fails until it reads cleanly again. At start-up, a store
// whose text is no store at all is kept aside instead, so that the client starts from defaults
// and can save again.
class PreferencesStore
{
public:
    [[nodiscard]] static std::unique_ptr<QSettings> open();

    // The settings format of the store, registered with QSettings once per process.
    [[nodiscard]] static QSettings::Format format();

    // Makes the store's format the one QSettings() opens, so that the interface's settings
    // categories, which open the application's default store (this same file on this platform),
    // are read and written the same way. Start-up calls it once the application's names are set.
    static void becomeApplicationDefault();

    // Start-up, once the log runs and before anything else opens the store: when the store's text
    // cannot be parsed, the file is renamed with the suffix ".unreadable-" and the UTC time
    // (yyyyMMdd-HHmmss), kept as it was, an empty store takes its place and the move is logged.
    // Returns the kept file's path; empty when the store read, could not be read for another
    // reason (which may pass), or could not be moved.
    static QString setAsideUnparsable();
    // What setAsideUnparsable() kept in this process; empty when nothing.
    [[nodiscard]] static QString keptAside();
};

} // namespace quorin
