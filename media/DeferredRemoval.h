#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Deletes files without making the caller wait for the disk. Unlinking a lecture's file of tens
// of MiB, or its hundreds of segments, waits for the volume (and its discard) for up to half a
// second; renaming them within the volume does not. take() renames a file into a folder of the
// remover's own, at once, and a thread of its own unlinks it there afterwards, so a new file at
// the old path never meets one being deleted.
//
// The folder is the remover's only as a real folder at its path. A symbolic link there would
// lead the files taken, and the sweep of leftovers, into whatever folder it points to: it is
// removed (the link alone) and logged, and the folder made in its place. Once the folder is
// open, every move and deletion works relative to its descriptor, so a link swapped in later is
// never followed.
//
// The thread runs while there is work and ends when there is none. Destroying the remover stops
// it between two files: a quit does not wait for the disk. What it leaves, and what a crash
// leaves, goes when the next remover on the folder starts, on its thread too. Safe from any
// thread.
class DeferredRemoval
{
public:
    // Deletes one file of the folder, named relative to the folder's open descriptor; true when
    // it is gone. Runs on the remover's thread.
    using Remove = std::function<bool(int folder, const QByteArray &name)>;

    // `folder` must lie on the volume of the files taken; it is made, owner-only, at the first
    // take. Empty `remove`: unlinkat.
    explicit DeferredRemoval(QString folder, Remove remove = {});
    ~DeferredRemoval();

    DeferredRemoval(const DeferredRemoval &) = delete;
    DeferredRemoval &operator=(const DeferredRemoval &) = delete;

    [[nodiscard]] QString folder() const { return m_folder; }

    // Moves the file out of the way for the thread to delete. True when nothing is left at the
    // path (moved, or there was no file); false when the file could not be moved (the folder
    // cannot be made, another volume, a read-only one) and still lies where it was.
    [[nodiscard]] bool take(const QString &path);
    // What the files taken and not yet deleted hold: room the volume is about to get back.
    [[nodiscard]] qint64 pendingBytes() const;
    // Waits until every file taken so far, and what an earlier run left, has been dealt with;
    // false when the time ran out first.
    [[nodiscard]] bool waitUntilIdle(std::chrono::milliseconds timeout) const;
    // The files of earlier runs deleted since the last call: what the start's sweep cleaned up.
    [[nodiscard]] int takeLeftoversRemoved();

private:
    struct Taken
    {
        QByteArray name;
        qint64 bytes = 0;
    };
    struct Sweep
    {
        int removed = 0;
        int failed = 0;
    };
    using Lock = std::unique_lock<std::mutex>;

    [[nodiscard]] bool openFolderLocked(bool make);
    void startThreadLocked();
    void run();
    [[nodiscard]] int removeQueued(Lock &lock, int folder);
    [[nodiscard]] Sweep removeLeftovers(int folder);
    [[nodiscard]] bool removeEntry(int folder, const QByteArray &name, int &filesRemoved) const;
    [[nodiscard]] bool idleLocked() const;

    const QString m_folder;
    const Remove m_remove;
    // Names this run gives start with it: no name can meet one an earlier run left, and the
    // sweep of leftovers passes this run's files by.
    const QByteArray m_runPrefix;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    std::deque<Taken> m_queue;   // guarded by m_mutex
    qint64 m_pendingBytes = 0;   // guarded by m_mutex
    quint64 m_taken = 0;         // guarded by m_mutex; numbers this run's names
    int m_folderDescriptor = -1; // guarded by m_mutex; once open, kept until the destructor
    int m_leftoversRemoved = 0;  // guarded by m_mutex
    bool m_leftoversDue = true;  // guarded by m_mutex
    bool m_running = false;      // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    std::thread m_thread;
};
