/*
 * Leaves reported through noteLeave() arm one single-shot timer, and its timeout runs the trim on
 * a one-thread pool. The worker only measures and trims; its result is queued back to finishTrim()
 * on the object's thread. The flags and timers are thus touched on that thread alone and need no
 * lock.
 */
#include "app/startup/MemoryReturn.h"

#include "app/LargeBufferPool.h"
#include "pdf/PdfController.h"
#include "playback/StreamController.h"

#include <QElapsedTimer>
#include <ctime>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorin {
namespace {

double threadProcessorMs()
{
    // Counts the calling thread only, so both readings must be taken on the worker.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void trimArenas()
{
    // Kept for the next lecture until the pages are handed back anyway: freed, they go at once.
    LargeBufferPool::shared().releaseAll();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace

MemoryReturn::MemoryReturn(std::chrono::milliseconds quiet, Trim trim, QObject *parent)
    : QObject(parent)
    , m_trim(trim ? std::move(trim) : Trim(trimArenas))
    , m_quietInterval(quiet)
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &MemoryReturn::startTrim);
    m_pool.setMaxThreadCount(1);
}

MemoryReturn::~MemoryReturn()
{
    // The worker uses m_trim and this, so it must end before the members go.
    m_pool.waitForDone();
}

void MemoryReturn::followLeaves(StreamController &streams, PdfController &documents)
{
    connect(&streams, &StreamController::streamLeft, this, &MemoryReturn::noteLeave);
    connect(&documents, &PdfController::documentLeft, this, &MemoryReturn::noteLeave);
}

void MemoryReturn::noteLeave()
{
    // Starting a running timer restarts it: each further leave pushes the trim back.
    if (m_running)
        m_again = true;
    else
        m_quiet.start(m_quietInterval);
}

void MemoryReturn::startTrim()
{
    // With a spacing of 300000 ms and 100000 elapsed, the timer waits another 200000. Before the
    // first trim the clock is invalid and nothing is delayed.
    if (m_sinceTrim.isValid() && m_sinceTrim.elapsed() < m_spacing.count()) {
        m_quiet.start(std::chrono::milliseconds(m_spacing.count() - m_sinceTrim.elapsed()));
        return;
    }
    m_running = true;
    m_pool.start([this] {
        QElapsedTimer wall;
        wall.start();
        const double processorStart = threadProcessorMs();
        m_trim();
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;
        const double processorMs = threadProcessorMs() - processorStart;
        QMetaObject::invokeMethod(
            this, [this, wallMs, processorMs] { finishTrim(wallMs, processorMs); }, Qt::QueuedConnection);
    });
}

void MemoryReturn::finishTrim(double wallMs, double processorMs)
{
    m_running = false;
    m_sinceTrim.start();
    // However many leaves came during the trim, one more follows.
    if (std::exchange(m_again, false))
        m_quiet.start(m_quietInterval);
    Q_EMIT trimmed(wallMs, processorMs);
}

} // namespace quorin
