#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <functional>

class PdfController;
class StreamController;

namespace quorin {

// Gives the memory glibc keeps free in its arenas back to the system once a lecture or a document
// has been left and the leaves have been quiet for a while.
//
// A lecture's pipeline runs on threads that come and go with it, and glibc gives each of them an
// arena of its own when the others are busy; every arena keeps the pages its threads freed, for
// the life of the process. Over a long session those pages added up to most of the process's
// memory. Bounding the arenas instead would also change where Mesa's software renderer finds its
// memory, and with that bound it crashed on Qt Quick's render thread; a trim leaves every block
// where it is and only hands the free pages back.
//
// The trim runs on a thread of its own: it walks every arena under that arena's lock, which takes
// tens of milliseconds and now and then some hundreds. One runs at a time; a leave while one runs
// asks for one more after it.
class MemoryReturn : public QObject
{
    Q_OBJECT

public:
    using Trim = std::function<void()>;

    // By then the left lecture's threads have ended and a left document has been freed.
    static constexpr std::chrono::milliseconds kQuiet{2000};
    // The client's spacing (setSpacing()): each trim hands back pages the next lectures fault in
    // again, a hundred MiB and more in a session of lectures and documents. In 20-minute soaks
    // beside glibc's own, two minutes (with a 4.5 MiB threshold) spent 1.10 to 1.12 times its
    // processor time per round, five minutes 1.07, and five with the 9 MiB threshold 1.05 to 1.07;
    // memory stayed level from ten minutes in, peaking higher between trims (about 600 MiB against
    // 460, where glibc's own reached 1.1 GiB). A trim only where the arenas hold enough free memory
    // would change nothing: they held 120 to 420 MiB free at every trim.
    static constexpr std::chrono::milliseconds kClientSpacing{300000};

    // Without a trim, the large buffers kept for reuse are freed (LargeBufferPool) and glibc's
    // malloc_trim runs; only the first on another C library.
    explicit MemoryReturn(std::chrono::milliseconds quiet = kQuiet, Trim trim = {},
                          QObject *parent = nullptr);
    // Waits for a trim under way.
    ~MemoryReturn() override;

    // At least this long from the end of one trim to the start of the next: a trim hands back the
    // pages the next lectures take again, each page a fault. 0: none.
    void setSpacing(std::chrono::milliseconds spacing) { m_spacing = spacing; }

    // The client's leaves: a lecture's stream and a document left.
    void followLeaves(StreamController &streams, PdfController &documents);
    void noteLeave();
    // From the quiet's end to the trim's report.
    [[nodiscard]] bool isTrimming() const { return m_running; }
    // How long until the next trim starts; -1 when none waits.
    [[nodiscard]] int msUntilTrim() const { return m_quiet.isActive() ? m_quiet.remainingTime() : -1; }

Q_SIGNALS:
    // On the object's thread, once a trim has ended: how long it ran and the processor time it took.
    void trimmed(double wallMs, double processorMs);

private:
    void startTrim();
    void finishTrim(double wallMs, double processorMs);

    Trim m_trim;
    std::chrono::milliseconds m_quietInterval;
    std::chrono::milliseconds m_spacing{0};
    QElapsedTimer m_sinceTrim;
    QTimer m_quiet;
    bool m_running = false;
    bool m_again = false;
    QThreadPool m_pool;
};

} // namespace quorin
