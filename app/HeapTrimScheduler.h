#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>
#include <functional>

// Gives the pages that a left lecture or document freed back to the system. glibc keeps freed
// memory in its arenas for reuse and returns only what lies at the top of a heap; a lecture's
// player and network threads, and a large document, leave their freed pages scattered below, and
// the process keeps them as resident memory. Each leave asks for a trim; the trim runs once the
// leaves have been quiet for a short while (the player's threads end after the leave), on a pool
// thread, so the GUI thread never walks the heaps. GUI thread only.
class HeapTrimScheduler : public QObject
{
    Q_OBJECT

public:
    // Returns memory to the system; true when some went back.
    using Trim = std::function<bool()>;

    static constexpr int kQuietMs = 2000;

    // An empty trim is glibc's malloc_trim(0) (nothing where there is none).
    explicit HeapTrimScheduler(Trim trim = {}, QObject *parent = nullptr);
    ~HeapTrimScheduler() override;

    [[nodiscard]] static HeapTrimScheduler *instance();

    // A lecture or a document was left.
    void requestTrim();
    // How long leaves must have been quiet before the trim runs.
    void setQuietMs(int milliseconds);
    // Off, requests are dropped (a trim already running finishes).
    void setEnabled(bool enabled);
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    // A trim is waiting for the quiet or running.
    [[nodiscard]] bool isPending() const { return m_quiet.isActive() || m_watcher.isRunning(); }

Q_SIGNALS:
    // After each trim, with how long it took on its thread and whether memory went back.
    void trimmed(qint64 durationUs, bool released);

private:
    struct Outcome
    {
        qint64 durationUs = 0;
        bool released = false;
    };

    void startTrim();
    void finishTrim();

    Trim m_trim;
    QTimer m_quiet;
    QFutureWatcher<Outcome> m_watcher;
    bool m_enabled = true;
    // A leave came while a trim ran: one more follows it.
    bool m_again = false;
};
