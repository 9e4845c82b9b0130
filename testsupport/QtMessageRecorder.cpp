/*
 * Takes over Qt's process-wide message handler for its lifetime and keeps what is said, with its
 * time. Messages arrive in handle() from the thread that logs them, are stored under a mutex, then
 * go to the observer and, if asked, to the previous handler. Severity filters on reading, not on
 * recording.
 */
#include "testsupport/QtMessageRecorder.h"

#include <QMutexLocker>
#include <atomic>

namespace quorin::test {

namespace {

// Qt's handler is a plain function without user data, so handle() finds its recorder here; atomic
// because threads log concurrently.
std::atomic<QtMessageRecorder *> activeRecorder{nullptr};

// QtMsgType's own values do not rise with severity: QtInfoMsg is 4, above QtFatalMsg at 3.
int severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 4;
}

} // namespace

QtMessageRecorder::QtMessageRecorder(Forwarding forwarding)
    : m_forwarding(forwarding)
{
    // Started before the handler is installed, since handle() reads it at once.
    m_clock.start();
    QtMessageRecorder *expected = nullptr;
    const bool installed = activeRecorder.compare_exchange_strong(expected, this);
    Q_ASSERT_X(installed, "QtMessageRecorder", "only one recorder may live at a time");
    Q_UNUSED(installed);
    m_previous = qInstallMessageHandler(&QtMessageRecorder::handle);
}

QtMessageRecorder::~QtMessageRecorder()
{
    // The old handler returns first; clearing the pointer earlier would lose messages still
    // reaching handle().
    qInstallMessageHandler(m_previous);
    activeRecorder.store(nullptr);
}

QStringList QtMessageRecorder::messages(QtMsgType atLeast) const
{
    QStringList texts;
    for (const Message &message : timedMessages(atLeast))
        texts.append(message.text);
    return texts;
}

QList<QtMessageRecorder::Message> QtMessageRecorder::timedMessages(QtMsgType atLeast) const
{
    const QMutexLocker locker(&m_mutex);
    QList<Message> found;
    for (const Entry &entry : m_entries) {
        if (severity(entry.type) >= severity(atLeast))
            found.append(entry.message);
    }
    return found;
}

void QtMessageRecorder::clear()
{
    const QMutexLocker locker(&m_mutex);
    m_entries.clear();
}

void QtMessageRecorder::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageRecorder *recorder = activeRecorder.load();
    if (!recorder)
        return;
    const QString category = context.category ? QString::fromLatin1(context.category) : QString();
    const Message said{category + QStringLiteral(": ") + message, recorder->m_clock.elapsed()};
    {
        // The lock ends before the observer runs: the mutex is not recursive, so an observer
        // calling messages() would deadlock.
        const QMutexLocker locker(&recorder->m_mutex);
        recorder->m_entries.append({type, said});
    }
    if (recorder->m_observer)
        recorder->m_observer(said);
    if (recorder->m_forwarding == Forwarding::PassOn && recorder->m_previous)
        recorder->m_previous(type, context, message);
}

} // namespace quorin::test
