#include "quiz/QuizSessionStore.h"

#include "quiz/QuizDomain.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <utility>

QuizSessionStore::QuizSessionStore(BeforeWrite beforeWrite, QObject *parent)
    : QObject(parent)
    , m_beforeWrite(std::move(beforeWrite))
{
}

QuizSessionStore::~QuizSessionStore()
{
    if (!m_thread)
        return;
    {
        const QMutexLocker locker(&m_mutex);
        m_stopping = true;
        m_workArrived.wakeAll();
    }
    // The thread writes what still waits before it ends.
    m_thread->wait();
    delete m_thread;
}

QuizSessionStore *QuizSessionStore::instance()
{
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
    if (!m_thread) {
        m_thread = QThread::create([this] { run(); });
        m_thread->setObjectName(QStringLiteral("Quorin quiz sessions"));
        m_thread->start();
    }
    const QMutexLocker locker(&m_mutex);
    const quint64 ticket = ++m_lastTicket;
    if (!m_waiting.contains(path))
        m_order.append(path);
    m_waiting.insert(path, {ticket, session});
    m_workArrived.wakeOne();
    return ticket;
}

QJsonObject QuizSessionStore::load(const QString &path, QString *error, quint64 *pendingTicket)
{
    if (pendingTicket)
        *pendingTicket = 0;
    {
        const QMutexLocker locker(&m_mutex);
        const auto waiting = m_waiting.constFind(path);
        const Content *pending = waiting != m_waiting.cend() ? &*waiting
                                 : m_writingPath == path     ? &m_writing
                                                             : nullptr;
        if (pending) {
            if (error)
                error->clear();
            if (pendingTicket)
                *pendingTicket = pending->ticket;
            return pending->session;
        }
    }
    // Nothing of this path is on its way, and only the GUI thread hands contents over: the file
    // stays as it is while it is read.
    return QuizDomain::loadSession(path, error);
}

void QuizSessionStore::flush()
{
    QMutexLocker locker(&m_mutex);
    while (!m_order.isEmpty() || !m_writingPath.isEmpty())
        m_idle.wait(&m_mutex);
}

void QuizSessionStore::run()
{
    QMutexLocker locker(&m_mutex);
    for (;;) {
        while (m_order.isEmpty() && !m_stopping)
            m_workArrived.wait(&m_mutex);
        if (m_order.isEmpty())
            return;
        m_writingPath = m_order.takeFirst();
        m_writing = m_waiting.take(m_writingPath);
        const QString path = m_writingPath;
        const Content content = m_writing;
        locker.unlock();

        if (m_beforeWrite)
            m_beforeWrite(path);
        const bool saved = QuizDomain::saveSession(path, content.session);

        locker.relock();
        m_writingPath.clear();
        m_writing = {};
        if (m_order.isEmpty())
            m_idle.wakeAll();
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
