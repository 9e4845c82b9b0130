#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace quorin::test {

// A FIFO that code under test must never open, and a watch on it: whoever opens it to read is
// counted and let go at once (the watch opens it to write and closes it again, so the reader meets
// the end of its data). A test of code that would wait on it then fails instead of hanging, on a
// machine of any speed: a reader stays blocked until the watch comes round.
class WatchedFifo
{
public:
    explicit WatchedFifo(const QString &path);
    // Stops the watch and removes the FIFO.
    ~WatchedFifo();

    WatchedFifo(const WatchedFifo &) = delete;
    WatchedFifo &operator=(const WatchedFifo &) = delete;

    [[nodiscard]] bool made() const { return m_made; }
    // How many readers the watch met and let go.
    [[nodiscard]] int readersMet() const { return m_readers.load(); }

private:
    void watch();

    QString m_path;
    bool m_made = false;
    std::atomic_bool m_stopping{false};
    std::atomic_int m_readers{0};
    std::thread m_watch;
};

} // namespace quorin::test
