#pragma once

#include "app/AppFailure.h"
#include "quiz/QuizSessionFile.h"
#include "quiz/QuizSessionMarks.h"
#include "quiz/QuizSessionStore.h"
#include "quiz/QuizSubmissionCheck.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <optional>

class NetworkManager;
class QJSEngine;
class QJsonDocument;
class QQmlEngine;
class ServerTime;
struct NetworkFailure;

// Every quiz submission the student asked for that the server has not answered yet, kept for the
// whole process: the quiz page's promise that a submission goes out once the connection returns is
// kept here, also after the page was left, and, through the attempt's session file, after a restart.
// A submission belongs to its attempt: it is sent for that attempt alone, and it ends when the
// server takes it or reports the attempt closed. An answer that does not say so of this attempt (a
// success with an empty body, with another attempt's record or with its own still open, a refusal
// saying another attempt is closed) settles nothing: the attempt's own record is asked for and says
// whether the server holds it submitted (QuizSubmissionCheck), and until it has, the submission
// stays owed. So does a try given up by its time-out, or whose connection ended after its request
// was written, which the server may have taken. Asking is bounded: after a few answers that do
// not tell, or as the attempt's end nears, the submission goes again, and a refusal saying the
// attempt ended then settles nothing until the record says so.
//
// It follows the signed-in user (start-up hands it over, as it does to the learning progress):
// the user's session files marked as owed are read off the GUI thread and their submissions sent.
// Files are read and marked on the pool alone; one larger than any quiz makes, damaged, or lying at
// another attempt's path is logged, never sent, and kept as it is.
// An owed submission is sent again whenever an answer of the server shows that it can be reached,
// and on a timer while it cannot. One the server itself turned away goes on the timer alone, or,
// while a page holds its attempt, on that page's own tries: it never has two senders. The page
// that holds an attempt hears how each try ended and writes the attempt's file itself; for an
// attempt no page holds, the file is marked here, and the student is told once whether the
// submission went through or was refused. Whether a try is in question the file says as soon as it
// is, whoever holds the attempt (a page's later write says it too), so that after a quit the
// record is asked for before the submission is sent again.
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
    // Of those, the submissions that wait for the server to be reached, no try of which is known
    // to have reached it, and the quiz of the one that has waited longest.
    Q_PROPERTY(int waitingCount READ waitingCount NOTIFY waitingCountChanged)
    Q_PROPERTY(QString firstWaitingTitle READ firstWaitingTitle NOTIFY firstWaitingTitleChanged)
    // Those a try of which may have been taken (it was given up by its time-out, or its answer did
    // not tell) while the attempt's own record has not been read since: the record is asked for
    // once the server answers again, and the submission sent again if it says the attempt is still
    // open, or once it has not told for a few reads or the attempt's end is near.
    Q_PROPERTY(int uncheckedCount READ uncheckedCount NOTIFY uncheckedCountChanged)
    Q_PROPERTY(QString firstUncheckedTitle READ firstUncheckedTitle NOTIFY firstUncheckedTitleChanged)
    // The others: the server answered, and the attempt's own record does not say whether the
    // attempt is open or ended, so whether the submission was taken is not known; it is kept and
    // the record asked for again.
    Q_PROPERTY(int unconfirmedCount READ unconfirmedCount NOTIFY unconfirmedCountChanged)
    Q_PROPERTY(QString firstUnconfirmedTitle READ firstUnconfirmedTitle NOTIFY firstUnconfirmedTitleChanged)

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
        // Called on the reading thread before each session file is read from disk; tests watch
        // and hold the reads with it.
        std::function<void(const QString &path)> beforeRead;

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
        // When the attempt ends ("expiresAt"); invalid when it has no end. A submission whose try
        // is in question goes again before it, whatever its record says meanwhile.
        QDateTime deadline;
    };

    enum class Outcome {
        // The server took it: the attempt's own record, which always comes with it, says so.
        Submitted,
        // The attempt had ended without it (ATTEMPT_CLOSED, ATTEMPT_EXPIRED).
        Closed,
        // A question changed since the answers were given: the student reviews and submits again.
        QuestionsChanged,
        // No answer came: it stays owed and goes again once the server can be reached.
        Unreachable,
        // The server refused it for another reason.
        Refused,
        // The server's answers did not say that it took the attempt, and the attempt's own record
        // shows it still open after the last try: the submission did not go through, and the
        // student decides again.
        NotTaken,
        // The attempt's own record, found in the list, does not say whether it is open or ended:
        // it stays owed, and the record is asked for again on the back-off.
        Unsaid,
    };

    // How one try ended. Every outcome but Unreachable and Unsaid ends the submission.
    struct Report
    {
        QString quizId;
        QString attemptId;
        Outcome outcome = Outcome::Refused;
        // The server's record of the attempt: the submitted one, the closed one, the one a
        // revision conflict brought last, or the one that does not say; empty when it sent none.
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
    // unless that one is on its way. Nothing is sent yet. unconfirmed: a try of it may have been
    // taken, with what its answer claimed (the attempt's file keeps it so): its next turn asks for
    // the attempt's own record first. Owing again never drops such a try from the question.
    void owe(const Submission &submission,
             std::optional<QuizSubmissionCheck::Doubt> unconfirmed = std::nullopt);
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
    // An answer to the attempt's submission did not say whether it was taken, or none came to a try
    // the server may have taken, and the attempt's own record has not told yet whether the server
    // took it.
    [[nodiscard]] bool confirming(const QString &quizId, const QString &attemptId) const;
    // What that answer claimed and what asking has brought since, as the attempt's file keeps it;
    // nullopt while nothing is in question.
    [[nodiscard]] std::optional<QuizSubmissionCheck::Doubt> doubtOf(const QString &quizId,
                                                                    const QString &attemptId) const;
    // The body owed to the attempt, with the revision it goes with now; empty when nothing is owed.
    [[nodiscard]] QJsonObject owedBody(const QString &quizId, const QString &attemptId) const;

    // A page shows the attempt: it hears the reports and writes the attempt's file itself, and
    // the student learns the outcome there. Each hold is released once.
    void hold(const QString &quizId, const QString &attemptId);
    void release(const QString &quizId, const QString &attemptId);

    [[nodiscard]] int owedCount() const { return int(m_entries.size()); }
    [[nodiscard]] QString firstOwedTitle() const;
    [[nodiscard]] int waitingCount() const { return countWaitingFor(WaitingFor::Connection); }
    [[nodiscard]] QString firstWaitingTitle() const { return firstTitleWaitingFor(WaitingFor::Connection); }
    [[nodiscard]] int uncheckedCount() const { return countWaitingFor(WaitingFor::Check); }
    [[nodiscard]] QString firstUncheckedTitle() const { return firstTitleWaitingFor(WaitingFor::Check); }
    [[nodiscard]] int unconfirmedCount() const { return countWaitingFor(WaitingFor::Record); }
    [[nodiscard]] QString firstUnconfirmedTitle() const { return firstTitleWaitingFor(WaitingFor::Record); }

    // The sentences a window has not shown yet, oldest first, each { "id", "message",
    // "severity" }. Each waits until a window says it has shown it: the window may come up after
    // the answer it must tell of, or go before it could show it.
    [[nodiscard]] Q_INVOKABLE QVariantList announcementsToShow() const;
    // A window has shown the sentence; it is not offered again.
    Q_INVOKABLE void announcementShown(int id);

    // Marks read on the pool and not handed to the session store yet.
    [[nodiscard]] int marksUnderWay() const { return m_marks.underWay(); }

Q_SIGNALS:
    void reported(const QuizSubmissionOutbox::Report &report);
    // A sentence for the student about a submission no page showed; severity "success",
    // "warning" or "error". It waits in announcementsToShow() until a window has shown it.
    void announced(const QString &message, const QString &severity);
    void owedCountChanged();
    void firstOwedTitleChanged();
    void waitingCountChanged();
    void firstWaitingTitleChanged();
    void uncheckedCountChanged();
    void firstUncheckedTitleChanged();
    void unconfirmedCountChanged();
    void firstUnconfirmedTitleChanged();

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
        // An answer did not say whether it was taken, or none came to a try the server may have
        // taken: what it claimed, and the reads of the record since that did not tell. Its next
        // turn asks for the attempt's own record instead of sending, until asking is spent or the
        // attempt's end is near. Kept across tries, as is the count of unclear answers that bounds
        // them.
        std::optional<QuizSubmissionCheck::Doubt> confirming;
        int unclearAnswers = 0;
        QString claimCode;
        // What the attempt's file says of it, as this outbox or the page that owed it last wrote
        // the file: it outlives a quit there. Until a failed write is made good, the file says
        // less than that.
        std::optional<QuizSubmissionCheck::Doubt> confirmingOnFile;
        bool confirmingWriteFailed = false;
        // The attempt's own record, as last found, does not say whether the attempt is open or
        // ended; false once no answer came again.
        bool recordUnsaid = false;
    };
    // What reading the user's session files found: the submissions owed, and the files left alone.
    struct OwedFile
    {
        QString path;
        QString quizId;
        QString attemptId;
        QString title;
        QJsonObject body;
        QDateTime deadline;
        std::optional<QuizSubmissionCheck::Doubt> unconfirmed;
    };
    struct LeftAlone
    {
        QString reason;
        qint64 bytes = 0;
    };
    struct Findings
    {
        QList<OwedFile> owed;
        QList<LeftAlone> leftAlone;
    };

    // What an owed submission waits for, as the notices of owed submissions say it; one each.
    enum class WaitingFor {
        // The server to be reached: no try of it is known to have reached the server.
        Connection,
        // The attempt's record to be read: a try may have been taken.
        Check,
        // The attempt's record to say whether the attempt is open or ended.
        Record,
    };
    [[nodiscard]] static WaitingFor waitingFor(const Entry &entry);
    [[nodiscard]] int countWaitingFor(WaitingFor what) const;
    [[nodiscard]] QString firstTitleWaitingFor(WaitingFor what) const;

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
    // record: the attempt's own, found and saying nothing of its end; empty when none came.
    void becameUnreachable(const QString &key, const AppFailure &failure, bool backingOff,
                           const QVariantMap &record = {});
    // The answer did not say whether the server took the attempt (QuizSubmissionCheck): what it
    // said is kept, and the attempt's record asked for. record: the one the answer carried.
    void answerLeftItUntold(const QString &key, QuizSubmissionCheck::Claim claim, const QString &code,
                            const QVariantMap &record);
    // A try was given up by its time-out: the server may have taken it, and only the attempt's own
    // record says whether it did.
    void noteAnswerLost(Entry &entry);
    // Writes what is in question of the submission into the attempt's file, where it differs from
    // what the file was last told, so a quit does not drop it: the next start asks the record
    // before it sends, and the page says what is not known.
    void keepConfirmingOnFile(const QString &key);
    void noteMarkFailed(const QString &path);
    void askForRecord(const QString &key);
    void handleRecord(const QString &key, quint64 chain, const QJsonDocument &reply,
                      const NetworkFailure &failure);
    // The attempt's end comes before the outbox's next own turn could help (QuizSubmissionCheck).
    [[nodiscard]] bool endIsNear(const Entry &entry) const;
    void startBackOff();
    void settle(const QString &key, Outcome outcome, const QVariantMap &attempt, const AppFailure &failure,
                const QString &code = QString());
    // Reads and marks the attempt's file on the pool; the student is told once the mark is on its
    // way to the disk (or could not be made), so a quit after the word finds the file marked.
    void markFileThenAnnounce(const Submission &submission, const Report &report);
    // Hands the attempt's file what mark makes of it (QuizSessionMarks). then: once it is handed
    // to the store or given up.
    void markFile(const Submission &submission, QuizSessionMarks::Mark mark, std::function<void()> then = {});
    void announce(const Submission &submission, const Report &report);
    void say(const QString &message, const QString &severity);
    void readOwedFiles();
    void takeOwedFiles();
    void announceOwedChanges();
    // The title of the oldest entry that the predicate selects; empty when none does.
    [[nodiscard]] QString firstTitleOf(const std::function<bool(const Entry &)> &selects) const;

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
    QFutureWatcher<Findings> m_reading;
    quint64 m_readingGeneration = 0;
    // The store's newest ticket when the reading began: a file written since is this process's.
    quint64 m_readingTicket = 0;
    std::function<void(const QString &path)> m_beforeRead;
    // The marks of the files of attempts no page holds.
    QuizSessionMarks m_marks;
    // Oldest first; bounded, so that a process without a window never holds more than a few.
    QVariantList m_announcements;
    int m_nextAnnouncementId = 0;
    // What was last announced of each property above.
    int m_announcedCount = 0;
    QString m_announcedTitle;
    int m_announcedWaitingCount = 0;
    QString m_announcedWaitingTitle;
    int m_announcedUncheckedCount = 0;
    QString m_announcedUncheckedTitle;
    int m_announcedUnconfirmedCount = 0;
    QString m_announcedUnconfirmedTitle;
};
