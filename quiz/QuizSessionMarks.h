#pragma once

#include "quiz/QuizSessionFile.h"
#include "quiz/QuizSessionStore.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

// Marks the session files of attempts that no page writes for: what became of a submission, or
// what of it is still in question. Each file is read on the pool, as the store will leave it, and
// what the mark makes of it handed to the store; a file that cannot be read, or that names another
// attempt, is kept as it is, never written over with less. The marks of one file follow each
// other, each made over what the one before made; a mark gives way to any other write of the file
// since it was asked for (a page's), which says what the page knew then. GUI thread only.
class QuizSessionMarks : public QObject
{
    Q_OBJECT

public:
    // The file's new content from what it holds; nullopt leaves the file as it is. Runs on the
    // pool: what it captures must be its own copies.
    using Mark = std::function<std::optional<QJsonObject>(const QJsonObject &session)>;
    using BeforeRead = std::function<void(const QString &path)>;

    // beforeRead: called on the reading thread before a file is read from disk.
    QuizSessionMarks(QuizSessionStore *store, BeforeRead beforeRead, QObject *parent = nullptr);

    // then: called on the GUI thread once the mark is handed to the store or given up; at once
    // without a store.
    void mark(const QString &path, const QString &attemptId, Mark mark, std::function<void()> then = {});
    // Marks asked for and not handed to the store yet.
    [[nodiscard]] int underWay() const { return m_underWay; }

    // On any thread: the content on its way to the disk for the path, else the file as read.
    [[nodiscard]] static QuizSessionFile::Reading readNewest(const QString &path,
                                                             const QuizSessionStore::OnTheirWay &onTheirWay,
                                                             const BeforeRead &beforeRead);

Q_SIGNALS:
    // A mark handed to the store could not be written: the file keeps what it held.
    void failed(const QString &path);

private:
    struct Asked
    {
        QString attemptId;
        Mark mark;
        std::function<void()> then;
        // The store's newest ticket of the path when the mark was asked for.
        quint64 seenTicket = 0;
    };
    struct Queue
    {
        // The first is under way.
        QList<Asked> marks;
        // The ticket of the last mark of this queue handed to the store: no one else's write.
        quint64 lastHandedOver = 0;
    };

    void start(const QString &path);
    void finish(const QString &path, const std::optional<QJsonObject> &marked);
    void noteWritten(const QString &path, quint64 ticket, bool saved);

    QPointer<QuizSessionStore> m_store;
    BeforeRead m_beforeRead;
    QHash<QString, Queue> m_queues;
    // The newest mark of each path handed to the store, until the disk has it or a newer write.
    QHash<QString, quint64> m_handedOver;
    int m_underWay = 0;
};
