#pragma once

#include <QString>

namespace quorin {

// What stands where a stored file should be, told without opening it: opening a FIFO waits for a
// writer that may never come, reading a device may never end, and a file that exists behind a
// folder that cannot be entered looks missing to anyone who only asks whether it exists.
class StorePlace
{
public:
    enum class Kind {
        // Nothing there, nor a link: the file is yet to be written.
        Missing,
        File,
        Folder,
        Socket,
        // A FIFO or a device: opening it for reading may wait, and reading it may never end.
        Special,
        // Something on the way cannot be entered or is no folder, or a link leads nowhere: what
        // stands there cannot be told.
        Unreachable,
    };

    struct Reading
    {
        Kind kind = Kind::Missing;
        // The size of a file, in bytes.
        qint64 size = 0;
        // Why it cannot be read as a file, in the system's words; empty for a file or nothing.
        QString reason;

        // True when something stands there that must not be opened as a file: it is neither a
        // file nor simply missing, or what it is cannot be told.
        [[nodiscard]] bool isUnreadable() const { return kind != Kind::Missing && kind != Kind::File; }
    };

    [[nodiscard]] static Reading inspect(const QString &path);
    // What stands where Qt opens to lock the file at path for a write: its lock file and, while
    // each lock stands, the lock Qt takes to clear it should it be stale, which Qt reads to tell
    // whether it is. The first of them that is no file; Missing when each is a file or missing.
    [[nodiscard]] static Reading inspectLocks(const QString &path);
};

} // namespace quorin
