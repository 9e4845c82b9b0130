#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QSaveFile;

namespace quorin {

// The one way a file the client writes reaches the disk: whole or not at all. On Qt 6.4
// QSaveFile::commit() renames its temporary file into place even when a write was cut short or
// flushing its buffer failed (a full disk), and it ignores a failed sync: so every write, the
// flush and the sync are checked here before anything is committed. A file replaced through it is
// either the new one, complete, or the old one, byte for byte; nothing else is left behind.
//
// Stored state is owner-only (0600) in an owner-only folder (0700). A document the user saves
// where they choose keeps the modes the system gives a new file, or those of the file it
// replaces, and its folder is left as it is.
class AtomicFileWriter
{
public:
    enum class Access {
        // The client's own state: the file and the folder it is in are narrowed to the owner.
        OwnerOnly,
        // A private file in a folder of the user's (the diagnostic bundle): only the file is
        // narrowed.
        OwnerOnlyFile,
        // A document the user saves: the modes it would have had anyway.
        AsCreated,
    };

    explicit AtomicFileWriter(const QString &path, Access access = Access::OwnerOnly);
    // Drops whatever was not committed; the earlier file stays.
    ~AtomicFileWriter();

    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    // Starts the replacement; the folder must exist. False when the temporary file cannot be
    // made (a missing or read-only folder, a full disk).
    [[nodiscard]] bool open();
    // Appends the bytes and pushes them out of Qt's buffer, so that a write the disk refuses fails
    // here and not at the commit. Once an append has failed, every later one fails and the commit
    // too.
    [[nodiscard]] bool append(const QByteArray &bytes);
    // Makes what was appended the file, once the disk has confirmed it. False when anything
    // failed since open(): the earlier file is untouched and the temporary file is gone.
    [[nodiscard]] bool commit();
    // Drops what was written; the earlier file stays. Nothing happens when nothing is open.
    void cancel();

    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] QString path() const { return m_path; }
    // The system's reason for the last failure; empty while nothing failed.
    [[nodiscard]] QString errorString() const { return m_error; }
    // The system's error number of the last failure (ENOSPC for a full disk); 0 while nothing
    // failed, or when the system named no number.
    [[nodiscard]] int errorNumber() const { return m_errorNumber; }

    // For a save file opened by someone else who commits it (the settings store's own writer):
    // writes the bytes into it, pushes them out of Qt's buffer and syncs them, so that its
    // commit has nothing left to write. The temporary file, and its folder, are made owner-only
    // first. Commits nothing: on false the caller drops the save file. A save file that may fall
    // back to writing the target in place is refused, since a cut-short write would then cut the
    // target itself. error (when given) holds the system's reason for a failure, and errorNumber
    // (when given) its error number where the system gave one (ENOSPC for a full disk), else it
    // is left as it was.
    [[nodiscard]] static bool writeInto(QSaveFile &file, const QByteArray &bytes, QString *error = nullptr,
                                        int *errorNumber = nullptr);

    // Replaces the file with the bytes in one go. The folder must exist. On failure the earlier
    // file is untouched, nothing is left behind, and error (when given) holds the system's
    // reason; on success error is cleared.
    [[nodiscard]] static bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                                    Access access = Access::OwnerOnly);

private:
    [[nodiscard]] bool fail();

    QString m_path;
    Access m_access;
    std::unique_ptr<QSaveFile> m_file;
    bool m_failed = false;
    QString m_error;
    int m_errorNumber = 0;
};

} // namespace quorin
