#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QStringList>
#include <QtGlobal>
#include <functional>

namespace quorin::test {

// Records every message Qt prints (warnings of the QML engine among them) while it lives, and
// passes nothing on unless asked to hand each message to the handler installed before it. One
// recorder at a time: it owns the process-wide message handler.
class QtMessageRecorder
{
public:
    enum class Forwarding { Swallow, PassOn };

    explicit QtMessageRecorder(Forwarding forwarding = Forwarding::Swallow);
    ~QtMessageRecorder();
    QtMessageRecorder(const QtMessageRecorder &) = delete;
    QtMessageRecorder &operator=(const QtMessageRecorder &) = delete;

    struct Message
    {
        QString text;    // "category: text"
        qint64 atMs = 0; // since the recorder was made
    };

    // Called with each message as it is said, in the thread that says it, before the message is
    // passed on; set before that thread can say anything.
    void setObserver(std::function<void(const Message &)> observer) { m_observer = std::move(observer); }

    // Messages of at least this severity, as "category: text" (debug < info < warning < critical).
    [[nodiscard]] QStringList messages(QtMsgType atLeast = QtWarningMsg) const;
    // The same, each with the time it was said.
    [[nodiscard]] QList<Message> timedMessages(QtMsgType atLeast = QtWarningMsg) const;
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    struct Entry
    {
        QtMsgType type;
        Message message;
    };

    QElapsedTimer m_clock;
    mutable QMutex m_mutex;
    QList<Entry> m_entries; // guarded by m_mutex
    QtMessageHandler m_previous = nullptr;
    std::function<void(const Message &)> m_observer;
    Forwarding m_forwarding;
};

} // namespace quorin::test
