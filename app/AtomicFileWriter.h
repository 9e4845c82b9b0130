#pragma once

#include <QByteArray>
#include <QString>

class QSaveFile;

namespace quorin {

// The one way stored state reaches the disk: whole or not at all, owner-only (0600) in an
// owner-only folder (0700). On Qt 6.4 QSaveFile::commit() renames its temporary file into place
// even when a write was cut short or flushing its buffer failed (a full disk), so every write and
// the flush are checked here before anything is committed.
class AtomicFileWriter
{
public:
    // Writes the bytes into a save file that is open and has not been written to, and pushes them
    // out of Qt's buffer, so that its commit has nothing left to write. The temporary file and
    // the folder it is in are made owner-only first. Commits nothing: on false the caller drops
    // the save file, and the file it would have replaced stays as it was. A save file that may
    // fall back to writing the target in place is refused, since a cut-short write would then
    // cut the target itself.
    [[nodiscard]] static bool writeInto(QSaveFile &file, const QByteArray &bytes);

    // Replaces the file with the bytes through writeInto, then commits. The folder must exist.
    // On failure the earlier file is untouched, nothing is left behind, and error (when given)
    // holds the system's reason; on success error is cleared.
    [[nodiscard]] static bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);
};

} // namespace quorin
