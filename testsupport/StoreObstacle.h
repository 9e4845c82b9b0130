#pragma once

#include "testsupport/WatchedFifo.h"

#include <QString>
#include <memory>

namespace quorin::test {

// Something that is not a file standing in a stored file's place, the file kept aside meanwhile: a
// FIFO (watched, so that whoever opens it to read is counted and let go), a folder, or nothing at
// all (the file taken away for a moment, as another program's save, a sync tool or a restore
// does). bringBack() removes it and puts the file back as it was, its size and time included, as a
// file moved aside and back would be; the destructor does so when the test did not. takeAway() and
// putBackACopy() do it in two steps, with a moment of no file between them.
class StoreObstacle
{
public:
    enum class Kind { Fifo, Folder, Nothing };

    StoreObstacle(const QString &path, Kind kind);
    ~StoreObstacle();

    StoreObstacle(const StoreObstacle &) = delete;
    StoreObstacle &operator=(const StoreObstacle &) = delete;

    // "FIFO", "folder" or "nothing", as the tests' rows name them.
    [[nodiscard]] static Kind kindNamed(const QString &name);

    // Whether the file went aside and the obstacle stands in its place (nothing does, for Nothing).
    [[nodiscard]] bool standing() const { return m_standing; }
    // How many readers opened the FIFO; 0 for a folder.
    [[nodiscard]] int readersMet() const;
    [[nodiscard]] bool bringBack();
    // Takes what stands there away and leaves nothing in the place, the file still aside: a moment
    // with no file, before it is put back.
    [[nodiscard]] bool takeAway();
    // Puts a copy of the file aside back in the place with its time, as a backup is restored
    // (cp -p), once what stood there was taken away.
    [[nodiscard]] bool putBackACopy();

private:
    QString m_path;
    QString m_away;
    Kind m_kind;
    std::unique_ptr<WatchedFifo> m_fifo;
    int m_readersMet = 0;
    bool m_standing = false;
};

} // namespace quorin::test
