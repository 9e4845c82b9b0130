/*
 * Keeps at most one waiting content per path and lets a single writing thread, started by the
 * first save, take the paths one by one. A content moves from the waiting map to the writing slot
 * and leaves it once its write has succeeded or failed, so load() can answer from memory until
 * then. One mutex guards that state and is released during the disk write. Each outcome goes back
 * as a queued call that emits the signal on the store's own thread.
 */
#include "quiz/QuizSessionStore.h"

#include "quiz/QuizDomain.h"

#include <QCoreApplication>
#include <QPointer>
#include <pthread.h>
#include <utility>

QuizSessionStore::QuizSessionStore(BeforeWrite beforeWrite, QObject *parent)
    : QObject(parent)
    , m_beforeWrite(std::move(beforeWrite))
{
}

QuizSessionStore::~QuizSessionStore()
{
    if (!m_thread.joinable())
        return;
    {
        // Set under the mutex, so the writing thread cannot miss it between testing its wait
        // condition and going to sleep.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_workArrived.notify_all();
    // The thread writes what still waits before it ends.
    m_thread.join();
}

QuizSessionStore *QuizSessionStore::instance()
{
    // Becomes null when the application deletes the store, so a later call makes a new one instead
    // of returning a dangling pointer.
    static QPointer<QuizSessionStore> store;
    if (!store) {
        store = new QuizSessionStore({}, QCoreApplication::instance());
        // Answers handed over just before quitting reach the disk before the process ends.
        if (QCoreApplication::instance())
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, store.data(),
                    &QuizSessionStore::flush);
    }
    return store.data();
}

quint64 QuizSessionStore::save(const QString &path, const QJsonObject &session)
{
    return save(path, [session] { return session; });
}

quint64 QuizSessionStore::save(const QString &path, SessionMaker makeSession)
{
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "Quorin quiz");
    }
    quint64 ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ticket = ++m_lastTicket;
        // A path that already waits keeps its place and only its content changes: saving A, B, A
        // gives tickets 1, 2, 3, and A is written with ticket 3 before B with ticket 2.
        if (!m_waiting.contains(path))
            m_order.append(path);
        m_waiting.insert(path, {ticket, std::move(makeSession)});
    }
    m_workArrived.notify_one();
    return ticket;
}

QJsonObject QuizSessionStore::load(const QString &path, QString *error, quint64 *pendingTicket)
{
    if (pendingTicket)
        *pendingTicket = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto waiting = m_waiting.constFind(path);
        // The waiting content comes first: when the same path is also being written, the waiting
        // one is newer.
        const Content *pending = waiting != m_waiting.cend() ? &*waiting
                                 : m_writingPath == path     ? &m_writing
                                                             : nullptr;
        if (pending) {
            if (error)
                error->clear();
            if (pendingTicket)
                *pendingTicket = pending->ticket;
            // Runs with the mutex held, so a maker that calls back into the store would deadlock.
            return pending->makeSession();
        }
    }
    // Nothing of this path is on its way, and only the GUI thread hands contents over: the file
    // stays as it is while it is read.
    return QuizDomain::loadSession(path, error);
}

QStringList QuizSessionStore::pathsOnTheirWay()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    QStringList paths = m_order;
    if (!m_writingPath.isEmpty() && !paths.contains(m_writingPath))
        paths.append(m_writingPath);
    return paths;
}

void QuizSessionStore::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_order.isEmpty() && m_writingPath.isEmpty(); });
}

void QuizSessionStore::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workArrived.wait(lock, [this] { return !m_order.isEmpty() || m_stopping; });
        // Stopping alone does not end the loop; it returns only once no path is left.
        if (m_order.isEmpty())
            return;
        m_writingPath = m_order.takeFirst();
        m_writing = m_waiting.take(m_writingPath);
        const QString path = m_writingPath;
        // A copy, as load() may call the maker in m_writing while this thread, unlocked, calls its
        // own.
        const Content content = m_writing;
        lock.unlock();

        if (m_beforeWrite)
            m_beforeWrite(path);
        const bool saved = QuizDomain::saveSession(path, content.makeSession());

        lock.lock();
        m_writingPath.clear();
        m_writing = {};
        if (m_order.isEmpty())
            m_idle.notify_all();
        // Handed to the GUI thread; dropped with the store if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this, path, ticket = content.ticket, saved] { announce(path, ticket, saved); },
            Qt::QueuedConnection);
    }
}

void QuizSessionStore::announce(const QString &path, quint64 ticket, bool saved)
{
    Q_EMIT written(path, ticket, saved);
}
