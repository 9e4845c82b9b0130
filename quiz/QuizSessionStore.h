#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Writes the quiz session files on a thread of its own, so that an answer never waits for the disk
// on the GUI thread. Each file is written whole through the checked atomic writer (write, flush,
// sync, rename): a file on disk is always one whole content, the newest or the one before it, and
// a content is announced as written only once its rename is done, so a process killed after the
// announcement leaves it on disk.
//
// Contents handed over for a path while an earlier one waits replace it: only the newest is
// written, as each is the whole file. A read of a path with a content still waiting or being
// written answers that content, so a page opened again never reads an older file. What is handed
// over is written even when the page that handed it over is gone; quitting waits for it.
//
// One per process (instance()); tests may make their own. Its functions are called on the GUI
// thread; announcements come there.
class QuizSessionStore : public QObject
{
    Q_OBJECT

public:
    // Called on the writing thread before each file is written; tests hold writes with it.
    using BeforeWrite = std::function<void(const QString &path)>;

    explicit QuizSessionStore(BeforeWrite beforeWrite = {}, QObject *parent = nullptr);
    // Writes what still waits, then ends the thread.
    ~QuizSessionStore() override;

    // The process's store, owned by the application; it writes what waits when the application quits.
    [[nodiscard]] static QuizSessionStore *instance();

    // Makes a file's whole content from copies of what it shows; called on the writing thread (the
    // JSON of a long quiz is no work for the GUI thread), or by a read of a content on its way.
    using SessionMaker = std::function<QJsonObject()>;

    // Hands the file's whole content over; the ticket announces its outcome. Tickets grow with
    // every content handed over, whatever its path.
    quint64 save(const QString &path, const QJsonObject &session);
    // The same, with the content made on the writing thread: what the maker captures must be
    // its own copies (implicitly shared values are), never the caller's members.
    quint64 save(const QString &path, SessionMaker makeSession);
    // The newest content handed over for the path while it is not on disk yet, with its ticket in
    // pendingTicket; else the file as QuizDomain::loadSession reads it, and pendingTicket 0.
    [[nodiscard]] QJsonObject load(const QString &path, QString *error = nullptr,
                                   quint64 *pendingTicket = nullptr);
    // The paths whose newest content is handed over and not on disk yet: a reading of the disk
    // finds what those contents replace, and load() answers them.
    [[nodiscard]] QStringList pathsOnTheirWay();
    // Returns once everything handed over so far is written or has failed. The GUI thread waits:
    // for quitting and for tests only.
    void flush();

Q_SIGNALS:
    // The content of this ticket reached the disk (saved) or could not be written, and the file
    // kept what it held. A content replaced before its turn is never announced: the newer ticket
    // of its path stands for it.
    void written(const QString &path, quint64 ticket, bool saved);

private:
    struct Content
    {
        quint64 ticket = 0;
        SessionMaker makeSession;
    };

    void run();
    void announce(const QString &path, quint64 ticket, bool saved);

    const BeforeWrite m_beforeWrite;
    std::mutex m_mutex;
    // Wakes the writing thread: a content waits, or the store ends.
    std::condition_variable m_workArrived;
    // Wakes flush(): nothing waits and nothing is being written.
    std::condition_variable m_idle;
    // Guarded by m_mutex: paths in the order their waiting contents were first handed over.
    QStringList m_order;
    QHash<QString, Content> m_waiting;
    QString m_writingPath;
    Content m_writing;
    bool m_stopping = false;
    quint64 m_lastTicket = 0;
    // Started with the first content; GUI thread only.
    std::thread m_thread;
};
