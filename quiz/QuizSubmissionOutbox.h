#pragma once

#include "app/AppFailure.h"

#include <QFutureWatcher>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

class NetworkManager;
class QJSEngine;
class QJsonDocument;
class QQmlEngine;
class QuizSessionStore;
class ServerTime;
struct NetworkFailure;

// Every quiz submission the student asked for that the server has not answered yet, kept for the
// whole process: the quiz page's promise that a submission goes out once the connection returns is
// kept here, also after the page was left, and, through the attempt's session file, after a restart.
// A submission belongs to its attempt: it is sent for that attempt alone, and it ends when the
// server takes it or reports the attempt closed.
//
// It follows the signed-in user (start-up hands it over, as it does to the learning progress):
// the user's session files marked as owed are read off the GUI thread and their submissions sent.
// An owed submission is sent again whenever an answer of the server shows that it can be reached,
// and on a timer while it cannot. One the server itself turned away goes on the timer alone, or,
// while a page holds its attempt, on that page's own tries: it never has two senders. The page
// that holds an attempt hears how each try ended and writes the attempt's file itself; for an
// attempt no page holds, the file is marked here, and the student is told once whether the
// submission went through or was refused.
//
// One per process (instance()); tests may make their own. GUI thread only.
class QuizSubmissionOutbox : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "QuizSubmissions")
    Q_CLASSINFO("QML.Singleton", "true")
    // Submissions waiting for the server.
    Q_PROPERTY(int owedCount READ owedCount NOTIFY owedCountChanged)
    // The title of the quiz whose submission has waited longest; empty when none waits.
    Q_PROPERTY(QString firstOwedTitle READ firstOwedTitle NOTIFY firstOwedTitleChanged)

public:
    struct Configuration
    {
        // Sends the submissions; with none nothing is sent.
        NetworkManager *network = nullptr;
        // Its answers say that the server can be reached again.
        ServerTime *serverTime = nullptr;
        // Reads and marks the session files; null: the process's store.
        QuizSessionStore *sessionStore = nullptr;
        // Where the session files lie: the application-data folder.
        QString dataFolder;
        // The waits between tries while the server cannot be reached; the last one repeats.
        QList<int> retryMs{15000, 30000, 60000, 120000};

        [[nodiscard]] static Configuration production();
    };

    struct Submission
    {
        QString userId;
        QString quizId;
        QString attemptId;
        QString title;
        // The request's body: the attempt's revision and every answer.
        QJsonObject body;
    };

    enum class Outcome {
        // The server took it.
        Submitted,
        // The attempt had ended without it (ATTEMPT_CLOSED, ATTEMPT_EXPIRED).
        Closed,
        // A question changed since the answers were given: the student reviews and submits again.
        QuestionsChanged,
        // No answer came: it stays owed and goes again once the server can be reached.
        Unreachable,
        // The server refused it for another reason.
        Refused,
    };

    // How one try ended. Every outcome but Unreachable ends the submission.
    struct Report
    {
        QString quizId;
        QString attemptId;
        Outcome outcome = Outcome::Refused;
        // The server's record of the attempt: the submitted one, the closed one, or the one a
        // revision conflict brought last; empty when it sent none.
        QVariantMap attempt;
        // Why it was not taken; empty for a submission taken.
        AppFailure failure;
        // The conflict code of a closed attempt.
        QString code;
    };

    explicit QuizSubmissionOutbox(Configuration configuration, QObject *parent = nullptr);
    ~QuizSubmissionOutbox() override;

    [[nodiscard]] static QuizSubmissionOutbox *instance();
    // The QML singleton factory: the process-wide object, never owned by the engine.
    [[nodiscard]] static QuizSubmissionOutbox *create(QQmlEngine *, QJSEngine *);

    // Follows this user (trimmed): submissions of another user are dropped (their files stay
    // marked), and the user's files marked as owed are read and sent. The same id again does
    // nothing; an empty one drops everything.
    void setUserId(const QString &userId);
    [[nodiscard]] QString userId() const { return m_userId; }

    // Keeps the submission as owed to its attempt, replacing one owed before for the attempt
    // unless that one is on its way. Nothing is sent yet.
    void owe(const Submission &submission);
    // The same for a submission the server has just turned away: no answer of the server sends it
    // again. While a page holds the attempt, that page's own tries send it; once none does, the
    // back-off here.
    void oweAfterRefusal(const Submission &submission);
    // Sends what is owed to the attempt now, unless it is on its way already.
    void send(const QString &quizId, const QString &attemptId);
    // Owes nothing more to the attempt; an answer still on its way is dropped.
    void withdraw(const QString &quizId, const QString &attemptId);
    [[nodiscard]] bool owes(const QString &quizId, const QString &attemptId) const;
    [[nodiscard]] bool sending(const QString &quizId, const QString &attemptId) const;
    // The body owed to the attempt, with the revision it goes with now; empty when nothing is owed.
    [[nodiscard]] QJsonObject owedBody(const QString &quizId, const QString &attemptId) const;

    // A page shows the attempt: it hears the reports and writes the attempt's file itself, and
    // the student learns the outcome there. Each hold is released once.
    void hold(const QString &quizId, const QString &attemptId);
    void release(const QString &quizId, const QString &attemptId);

    [[nodiscard]] int owedCount() const { return int(m_entries.size()); }
    [[nodiscard]] QString firstOwedTitle() const;

    // The sentences announced and not taken yet, oldest first, each { "message", "severity" };
    // taking them empties the list. The window may come up after an answer it must tell of.
    [[nodiscard]] Q_INVOKABLE QVariantList takeAnnouncements();

Q_SIGNALS:
    void reported(const QuizSubmissionOutbox::Report &report);
    // A sentence for the student about a submission no page showed; severity "success",
    // "warning" or "error". It waits in takeAnnouncements() until the window takes it.
    void announced(const QString &message, const QString &severity);
    void owedCountChanged();
    void firstOwedTitleChanged();

private:
    struct Entry
    {
        Submission submission;
        // When it was first owed, for the order in which they are named.
        quint64 order = 0;
        // The request chain on its way; 0 when none is. A reply of another chain is stale.
        quint64 chain = 0;
        bool fallback = false;
        int conflictResubmissions = 0;
        QVariantMap adopted;
        // Turned away by the server's passing trouble: it goes again on the back-off alone.
        bool backingOff = false;
        // Turned away while a page held it: that page's tries alone send it until it lets go.
        bool pageRetries = false;
    };
    // What reading one owed file found.
    struct FoundFile
    {
        QString path;
        QJsonObject session;
    };

    [[nodiscard]] static QString keyOf(const QString &quizId, const QString &attemptId);
    [[nodiscard]] QString pathOf(const Submission &submission) const;
    void sendAllOwed();
    void sendOwed(bool alsoBackingOff);
    void connectionReturned();
    void startChain(const QString &key);
    void post(const QString &key, bool fallback);
    void handleReply(const QString &key, quint64 chain, const QJsonDocument &reply,
                     const NetworkFailure &failure);
    // Resubmits with the revision of the server's copy; false once the tries are spent.
    bool resubmitAfterConflict(Entry &entry, const QString &key, const QVariantMap &attempt);
    void becameUnreachable(const QString &key, const AppFailure &failure, bool backingOff);
    void startBackOff();
    void settle(const QString &key, Outcome outcome, const QVariantMap &attempt, const AppFailure &failure,
                const QString &code = QString());
    void markFile(const Submission &submission, const Report &report);
    void announce(const Submission &submission, const Report &report);
    void say(const QString &message, const QString &severity);
    void readOwedFiles();
    void takeOwedFiles();
    void announceOwedChanges();
    void noteWritten(const QString &path, quint64 ticket, bool saved);

    QPointer<NetworkManager> m_network;
    QPointer<ServerTime> m_serverTime;
    QPointer<QuizSessionStore> m_sessionStore;
    QString m_dataFolder;
    QList<int> m_retryMs;
    QString m_userId;
    QHash<QString, Entry> m_entries;
    QHash<QString, int> m_holds;
    quint64 m_nextOrder = 0;
    quint64 m_nextChain = 0;
    int m_retryStep = 0;
    QTimer m_retryTimer;
    // Raised by every change of user: a reading of an earlier user's files is dropped.
    quint64 m_userGeneration = 0;
    QFutureWatcher<QList<FoundFile>> m_reading;
    quint64 m_readingGeneration = 0;
    // The user's files whose newest content the store had not written when the reading began.
    QStringList m_onTheirWay;
    // Oldest first; bounded, so that a process without a window never holds more than a few.
    QVariantList m_announcements;
    // The writes that mark a file no longer owed, by path, until the disk has them.
    QHash<QString, quint64> m_marks;
    int m_announcedCount = 0;
    QString m_announcedTitle;
};
