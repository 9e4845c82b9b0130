/*
 * Folds bursts of trim requests into one background run. requestTrim() restarts a single-shot
 * timer, whose timeout hands the trim function to the thread pool; the future watcher then brings
 * the outcome back to finishTrim(), which logs it, emits trimmed() and rearms the timer if a
 * request came during the run.
 */
#include "app/HeapTrimScheduler.h"

#include "app/DiagnosticLogger.h"

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

bool trimProcessHeap()
{
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

} // namespace

HeapTrimScheduler::HeapTrimScheduler(Trim trim, QObject *parent)
    : QObject(parent)
    , m_trim(trim ? std::move(trim) : Trim(trimProcessHeap))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &HeapTrimScheduler::startTrim);
    connect(&m_watcher, &QFutureWatcher<Outcome>::finished, this, &HeapTrimScheduler::finishTrim);
}

HeapTrimScheduler::~HeapTrimScheduler()
{
    // The trim reads only its own function object, which goes with this object.
    m_watcher.waitForFinished();
}

HeapTrimScheduler *HeapTrimScheduler::instance()
{
    static HeapTrimScheduler scheduler;
    return &scheduler;
}

void HeapTrimScheduler::requestTrim()
{
    if (!m_enabled)
        return;
    if (m_watcher.isRunning()) {
        m_again = true;
        return;
    }
    // Starting an active timer restarts it: with the default interval, requests at 0 and 1500 ms
    // give one trim at about 3500 ms.
    m_quiet.start();
}

void HeapTrimScheduler::setQuietMs(int milliseconds)
{
    m_quiet.setInterval(milliseconds);
}

void HeapTrimScheduler::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) {
        m_quiet.stop();
        m_again = false;
    }
}

void HeapTrimScheduler::startTrim()
{
    // The task captures a copy, so the pool thread never touches this object's members.
    const Trim trim = m_trim;
    m_watcher.setFuture(QtConcurrent::run([trim] {
        QElapsedTimer clock;
        clock.start();
        Outcome outcome;
        outcome.released = trim();
        outcome.durationUs = clock.nsecsElapsed() / 1000;
        return outcome;
    }));
}

void HeapTrimScheduler::finishTrim()
{
    const Outcome outcome = m_watcher.result();
    DiagnosticLogger::log(
        QStringLiteral("app"), QStringLiteral("debug"), QStringLiteral("heap_trimmed"),
        {{QStringLiteral("duration_us"), outcome.durationUs}, {QStringLiteral("released"), outcome.released}},
        true);
    Q_EMIT trimmed(outcome.durationUs, outcome.released);
    // The flag is cleared even when disabled, and several requests made during one run lead to a
    // single further trim.
    if (std::exchange(m_again, false) && m_enabled)
        m_quiet.start();
}
