#include "quiz/QuizSessionMarks.h"

#include "app/DiagnosticLogger.h"

#include <QtConcurrent/QtConcurrentRun>
#include <utility>

QuizSessionMarks::QuizSessionMarks(QuizSessionStore *store, BeforeRead beforeRead, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_beforeRead(std::move(beforeRead))
{
    if (m_store)
        connect(m_store, &QuizSessionStore::written, this, &QuizSessionMarks::noteWritten);
}

void QuizSessionMarks::mark(const QString &path, const QString &attemptId, Mark mark,
                            std::function<void()> then)
{
    if (!m_store) {
        if (then)
            then();
        return;
    }
    Queue &queue = m_queues[path];
    queue.marks.append({attemptId, std::move(mark), std::move(then), m_store->newestTicket(path)});
    ++m_underWay;
    // Made over what the mark before it made: two read at once would each drop the other's.
    if (queue.marks.size() == 1)
        start(path);
}

void QuizSessionMarks::start(const QString &path)
{
    const Asked &asked = m_queues[path].marks.first();
    const QuizSessionStore::OnTheirWay onTheirWay =
        m_store ? m_store->contentsOnTheirWay() : QuizSessionStore::OnTheirWay();
    QtConcurrent::run([path, onTheirWay, beforeRead = m_beforeRead, attemptId = asked.attemptId,
                       mark = asked.mark]() -> std::optional<QJsonObject> {
        const QuizSessionFile::Reading reading = readNewest(path, onTheirWay, beforeRead);
        if (reading.status != QuizSessionFile::Status::Read ||
            reading.session.value(QStringLiteral("attemptId")).toString() != attemptId)
            return std::nullopt;
        return mark(reading.session);
    }).then(this, [this, path](const std::optional<QJsonObject> &marked) { finish(path, marked); });
}

void QuizSessionMarks::finish(const QString &path, const std::optional<QJsonObject> &marked)
{
    Queue &queue = m_queues[path];
    const Asked done = queue.marks.takeFirst();
    --m_underWay;
    const quint64 newest = m_store ? m_store->newestTicket(path) : 0;
    // Written since by anyone but these marks: that content stands.
    const bool overtaken = newest != done.seenTicket && newest != queue.lastHandedOver;
    if (marked && m_store && !overtaken) {
        queue.lastHandedOver = m_store->save(path, *marked);
        m_handedOver.insert(path, queue.lastHandedOver);
    } else {
        DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                              QStringLiteral("submission_mark_skipped"), {});
    }
    if (queue.marks.isEmpty())
        m_queues.remove(path);
    else
        start(path);
    if (done.then)
        done.then();
}

// A file that could not be marked stays owed: the next start sends it again, and the server's
// word that it was submitted settles it then. The log says why it went twice.
void QuizSessionMarks::noteWritten(const QString &path, quint64 ticket, bool saved)
{
    const auto handedOver = m_handedOver.constFind(path);
    // A newer write of the path stands for the mark.
    if (handedOver == m_handedOver.cend() || ticket < *handedOver)
        return;
    const bool ours = ticket == *handedOver;
    m_handedOver.erase(handedOver);
    if (!ours || saved)
        return;
    DiagnosticLogger::log(QStringLiteral("quiz"), QStringLiteral("warning"),
                          QStringLiteral("submission_mark_failed"), {});
    Q_EMIT failed(path);
}

QuizSessionFile::Reading QuizSessionMarks::readNewest(const QString &path,
                                                      const QuizSessionStore::OnTheirWay &onTheirWay,
                                                      const BeforeRead &beforeRead)
{
    // What is on its way to the disk is newer than the file.
    const auto onItsWay = onTheirWay.contents.constFind(path);
    if (onItsWay != onTheirWay.contents.cend()) {
        QuizSessionFile::Reading reading;
        reading.session = (*onItsWay)();
        reading.status = QuizSessionFile::Status::Read;
        return reading;
    }
    if (beforeRead)
        beforeRead(path);
    return QuizSessionFile::read(path);
}
