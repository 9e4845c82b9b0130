#pragma once

#include "net/NetworkManager.h"
#include "quiz/QuizQuestionFilter.h"
#include "quiz/QuizQuestionModel.h"
#include "quiz/QuizSubmissionOutbox.h"

#include <QDateTime>
#include <QHash>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

class QuizSessionStore;
class ServerTime;

// The native half of one quiz page; each page creates its own and it dies with the page. It loads
// the quiz and the student's attempts from the backend, starts an attempt, holds everything the
// student does in it (answers, self-grades, marks, struck-out options, questions under review,
// answers the server has not acknowledged) and mirrors that into a session file per attempt, so a
// page opened again, a lost connection or a restart resumes where the student stopped. The file is
// written on a thread of its own (QuizSessionStore): `localSave` tells when the latest change is on
// disk. Times are the server's, as the client's one estimate of it tells them (ServerTime); a
// submission goes out through the process's outbox (QuizSubmissionOutbox), which keeps it for its
// attempt until the server answers, also once the page is gone.
//
// Failures of the load live in `state` and `errorMessage`; transient messages go out through
// `feedback`. Each property notifies through its own signal, emitted only when its value changed;
// `changed` follows every change as a whole. GUI thread only:
// every request callback holds a weak reference and does nothing once the controller is gone.
class QuizController : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "QuizController")
    Q_PROPERTY(QString quizId READ quizId WRITE setQuizId NOTIFY quizIdChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString quizType READ quizType NOTIFY quizTypeChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QVariantList questions READ questions NOTIFY questionsChanged)
    Q_PROPERTY(QVariantList attempts READ attempts NOTIFY attemptsChanged)
    Q_PROPERTY(QVariantList leaderboard READ leaderboard NOTIFY leaderboardChanged)
    Q_PROPERTY(QVariantMap answers READ answers NOTIFY answersChanged)
    Q_PROPERTY(QVariantMap selfGrades READ selfGrades NOTIFY selfGradesChanged)
    Q_PROPERTY(QVariantList markedQuestionIds READ markedQuestionIds NOTIFY markedQuestionIdsChanged)
    Q_PROPERTY(QVariantMap eliminatedOptions READ eliminatedOptions NOTIFY eliminatedOptionsChanged)
    Q_PROPERTY(QVariantList reviewQuestionIds READ reviewQuestionIds NOTIFY reviewQuestionIdsChanged)
    Q_PROPERTY(int currentQuestionIndex READ currentQuestionIndex WRITE setCurrentQuestionIndex NOTIFY
                   currentQuestionIndexChanged)
    Q_PROPERTY(QVariantMap currentQuestion READ currentQuestion NOTIFY currentQuestionChanged)
    Q_PROPERTY(int answeredCount READ answeredCount NOTIFY answeredCountChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(qint64 remainingSeconds READ remainingSeconds NOTIFY remainingSecondsChanged)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY canEditChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(bool startingAttempt READ startingAttempt NOTIFY startingAttemptChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString availabilityMessage READ availabilityMessage NOTIFY availabilityMessageChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(int pendingAnswersCount READ pendingAnswersCount NOTIFY pendingAnswersCountChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // What support needs of the failure in errorMessage (a parser's words, a server's reply);
    // the page keeps it behind the notice's details. Empty when there is nothing more to say.
    Q_PROPERTY(QString errorDetails READ errorDetails NOTIFY errorDetailsChanged)
    Q_PROPERTY(int aiRedirectSeconds READ aiRedirectSeconds NOTIFY aiRedirectSecondsChanged)
    Q_PROPERTY(QVariantMap writtenDrafts READ writtenDrafts NOTIFY writtenDraftsChanged)
    Q_PROPERTY(bool attemptSubmitted READ attemptSubmitted NOTIFY attemptSubmittedChanged)
    // This computer was told a submission of the held attempt was taken (here, or as its file
    // keeps it), and the platform's own record of the attempt says it ran out of time without one.
    Q_PROPERTY(bool submissionUnrecorded READ submissionUnrecorded NOTIFY submissionUnrecordedChanged)
    // What the platform's record of the held attempt says of it, read as the outbox reads it
    // (QuizSubmissionCheck::standingOf): the results say that, and no more.
    Q_PROPERTY(AttemptStanding attemptStanding READ attemptStanding NOTIFY attemptStandingChanged)
    // The submission the student asked for of the held attempt was withdrawn without being taken:
    // unsent once the quiz showed only its results, or refused as the attempt closed with no record
    // saying it ended; and the attempt is not submitted (attemptSubmitted), so a record that says it
    // was, submitted from elsewhere, outranks the mark. While the quiz shows only its results and
    // ranking, the notice says that the answers were not submitted, whenever the page shows them.
    Q_PROPERTY(bool submissionWithdrawn READ submissionWithdrawn NOTIFY submissionWithdrawnChanged)
    // The platform's record of the held attempt, just read, does not say whether it is open or
    // ended: nothing can be changed or submitted, and the notice offers to ask again.
    Q_PROPERTY(bool attemptStandingUnknown READ attemptStandingUnknown NOTIFY attemptStandingUnknownChanged)
    Q_PROPERTY(int unsentAnswersCount READ unsentAnswersCount NOTIFY unsentAnswersCountChanged)
    Q_PROPERTY(bool timeUpSubmissionFailed READ timeUpSubmissionFailed NOTIFY timeUpSubmissionFailedChanged)
    // Whether the latest change of the attempt is in its session file yet.
    Q_PROPERTY(LocalSave localSave READ localSave NOTIFY localSaveChanged)
    // The student asked to submit the held attempt (or the deadline did) and the server has not
    // taken the submission yet: it goes out again once the connection returns.
    Q_PROPERTY(bool submissionOwed READ submissionOwed NOTIFY submissionOwedChanged)
    // The server answered the student's submission about another attempt, and this one is still
    // open: it was not submitted, and the notice offers to submit it again.
    Q_PROPERTY(bool submissionNotTaken READ submissionNotTaken NOTIFY submissionNotTakenChanged)
    // The questions of the attempt as rows, and the navigators' filter over them.
    Q_PROPERTY(QuizQuestionModel *questionModel READ questionModel CONSTANT)
    Q_PROPERTY(QuizQuestionFilter *navigatorModel READ navigatorModel CONSTANT)

public:
    enum State {
        Idle = 0,
        Loading = 1,
        Ready = 2,
        Active = 3,
        OfflineReadOnly = 4,
        ReviewRequired = 5,
        Submitting = 6,
        Result = 7,
        Leaderboard = 8,
        Failed = 9,
    };
    Q_ENUM(State)

    // QuizSubmissionCheck::Standing, value for value; with no attempt held, Unsaid.
    enum AttemptStanding {
        StandingOpen = int(QuizSubmissionCheck::Standing::Open),
        StandingSubmitted = int(QuizSubmissionCheck::Standing::Submitted),
        StandingSubmittedWithoutTime = int(QuizSubmissionCheck::Standing::SubmittedWithoutTime),
        StandingExpired = int(QuizSubmissionCheck::Standing::Expired),
        StandingEnded = int(QuizSubmissionCheck::Standing::Ended),
        StandingUnsaid = int(QuizSubmissionCheck::Standing::Unsaid),
    };
    Q_ENUM(AttemptStanding)

    enum LocalSave {
        // No change of the held attempt has been handed to the session file.
        NothingSaved = 0,
        Saving = 1,
        // The latest change is on disk: a crash from now on keeps it.
        Saved = 2,
        // The latest change could not be written; the file keeps what it held before.
        SaveFailed = 3,
    };
    Q_ENUM(LocalSave)

    struct Intervals
    {
        int syncMs = 750;
        int countdownMs = 1000;
        int reconnectMs = 10000;
        int aiRedirectMs = 1000;
        // The waits before each new try of a submission that failed after the deadline; the last
        // one repeats.
        QList<int> timeUpRetryMs{2000, 5000, 15000, 60000};
        // The longest a change waits for the next write of the session file (saveLocalLater).
        int owedSaveMs = 30000;
    };

    // What a controller is built from. The page's controllers take production(); tests give a
    // client over a fixture server, a fixed user and clock, and short intervals.
    struct Configuration
    {
        // Must outlive the controller's requests; with none the controller sends nothing.
        NetworkManager *network = nullptr;
        // The signed-in user, read afresh whenever a session file path is made.
        std::function<QString()> userId;
        Intervals intervals;
        // The outside AI chat page a question goes to when its quiz names no page of its own.
        QUrl aiChatUrl;
        // Opens a page in the browser; false when the desktop could not. Empty: the desktop's
        // own handler (QDesktopServices::openUrl).
        std::function<bool(const QUrl &)> openUrl;
        // The server's time, kept from the Date of the client's answers; null: the process's.
        ServerTime *serverTime = nullptr;
        // Where the session files go; null: the process's store.
        QuizSessionStore *sessionStore = nullptr;
        // Sends the submissions and keeps those not answered yet; null: one of the controller's
        // own over its client, clock and store, which ends with it.
        QuizSubmissionOutbox *outbox = nullptr;

        [[nodiscard]] static Configuration production();
    };

    // The four timers, for tests that check what runs.
    enum class Timer { Sync, Countdown, Reconnect, AiRedirect, TimeUpRetry };
    struct TimerReading
    {
        bool active = false;
        int intervalMs = 0;
        // -1 while the timer is stopped.
        int remainingMs = -1;
    };

    // QML's constructor: the configuration of defaultConfiguration().
    explicit QuizController(QObject *parent = nullptr);
    explicit QuizController(Configuration configuration, QObject *parent = nullptr);
    ~QuizController() override;

    // What default-constructed controllers take: production(), unless a test has set a factory.
    [[nodiscard]] static Configuration defaultConfiguration();
    // For tests only: every controller QML creates from now on takes what the factory returns; an
    // empty factory brings production() back.
    static void setDefaultConfigurationForTests(std::function<Configuration()> factory);

    [[nodiscard]] TimerReading timerForTests(Timer timer) const;

    [[nodiscard]] QString quizId() const { return m_quizId; }
    // Stores the id trimmed; loads nothing.
    void setQuizId(const QString &quizId);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString quizType() const;
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QVariantList questions() const { return m_questions; }
    [[nodiscard]] QVariantList attempts() const { return m_attempts; }
    [[nodiscard]] QVariantList leaderboard() const;
    [[nodiscard]] QVariantMap answers() const { return m_answers; }
    [[nodiscard]] QVariantMap selfGrades() const { return m_selfGrades; }
    [[nodiscard]] QVariantList markedQuestionIds() const;
    [[nodiscard]] QVariantMap eliminatedOptions() const { return m_eliminatedOptions; }
    [[nodiscard]] QVariantList reviewQuestionIds() const;
    [[nodiscard]] int currentQuestionIndex() const { return m_currentQuestionIndex; }
    // Clamped into the questions; a change is saved to the session file. Accepted in every state.
    void setCurrentQuestionIndex(int index);
    [[nodiscard]] QVariantMap currentQuestion() const;
    [[nodiscard]] int answeredCount() const;
    [[nodiscard]] int revision() const { return m_revision; }
    [[nodiscard]] qint64 remainingSeconds() const { return m_remainingSeconds; }
    [[nodiscard]] bool canEdit() const;
    [[nodiscard]] bool online() const { return m_online; }
    [[nodiscard]] bool syncing() const { return m_syncing; }
    [[nodiscard]] bool startingAttempt() const { return m_startingAttempt; }
    // Whether a timed quiz may be started now; always true for an ordinary quiz.
    [[nodiscard]] bool available() const;
    [[nodiscard]] QString availabilityMessage() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] int pendingAnswersCount() const;
    [[nodiscard]] QString errorMessage() const { return m_errorMessage; }
    [[nodiscard]] QString errorDetails() const { return m_errorDetails; }
    [[nodiscard]] int aiRedirectSeconds() const { return m_aiRedirectSeconds; }
    // Question id to written text that could not be stored as the answer when it was handed over
    // (offline, locked, or the question under review); it goes out once editing is possible again.
    [[nodiscard]] QVariantMap writtenDrafts() const;
    // The held attempt was submitted: its record says so, or, while its record neither names a
    // submission time nor says the attempt ended without one, this client's submission of it was
    // accepted. Where the record decides, it outranks whatever this computer was told or kept in
    // the attempt's file; every word of the page on a submission's fate reads this.
    [[nodiscard]] bool attemptSubmitted() const;
    [[nodiscard]] bool submissionUnrecorded() const;
    [[nodiscard]] AttemptStanding attemptStanding() const;
    [[nodiscard]] bool submissionWithdrawn() const;
    [[nodiscard]] bool attemptStandingUnknown() const;
    // Answers of the held attempt kept on this computer that have not reached the server: pending
    // answers and drafts, one per question, unless the platform's record holds the same answer.
    [[nodiscard]] int unsentAnswersCount() const;
    // The submission owed since the deadline failed and is tried again on its own.
    [[nodiscard]] bool timeUpSubmissionFailed() const { return m_timeUpSubmissionFailed; }
    [[nodiscard]] LocalSave localSave() const;
    [[nodiscard]] bool submissionOwed() const;
    [[nodiscard]] bool submissionNotTaken() const { return m_submissionNotTaken; }

    [[nodiscard]] QuizQuestionModel *questionModel() const { return m_questionModel; }
    [[nodiscard]] QuizQuestionFilter *navigatorModel() const { return m_navigatorModel; }

    // The session file of the attempt held now.
    [[nodiscard]] QString localPath() const;

    // Loads the quiz, unless a load runs or the id cannot be one path segment.
    Q_INVOKABLE void open();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void startAttempt(const QString &nickname);
    Q_INVOKABLE void startAttempt();
    Q_INVOKABLE void setAnswer(const QString &questionId, const QVariant &answer);
    Q_INVOKABLE void clearAnswer(const QString &questionId);
    Q_INVOKABLE void toggleMarked(const QString &questionId);
    Q_INVOKABLE void toggleEliminated(const QString &questionId, int optionIndex);
    Q_INVOKABLE void setSelfGrade(const QString &questionId, bool correct);
    Q_INVOKABLE void keepChangedAnswer(const QString &questionId);
    // The written field's text: stored as the answer when it may be, else kept as a draft.
    Q_INVOKABLE void setWrittenAnswer(const QString &questionId, const QString &text);
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void discussCurrentQuestion();

Q_SIGNALS:
    void quizIdChanged();
    // Emitted after every change of the controller, together with the signals of the properties
    // whose values it changed; no property notifies through it.
    void changed();
    void titleChanged();
    void quizTypeChanged();
    void stateChanged();
    void questionsChanged();
    void attemptsChanged();
    void leaderboardChanged();
    void answersChanged();
    void selfGradesChanged();
    void markedQuestionIdsChanged();
    void eliminatedOptionsChanged();
    void reviewQuestionIdsChanged();
    void currentQuestionIndexChanged();
    void currentQuestionChanged();
    void answeredCountChanged();
    void revisionChanged();
    void remainingSecondsChanged();
    void canEditChanged();
    void onlineChanged();
    void syncingChanged();
    void startingAttemptChanged();
    void availableChanged();
    void availabilityMessageChanged();
    void statusMessageChanged();
    void pendingAnswersCountChanged();
    void errorMessageChanged();
    void errorDetailsChanged();
    void aiRedirectSecondsChanged();
    void writtenDraftsChanged();
    void attemptSubmittedChanged();
    void submissionUnrecordedChanged();
    void attemptStandingChanged();
    void submissionWithdrawnChanged();
    void attemptStandingUnknownChanged();
    void unsentAnswersCountChanged();
    void timeUpSubmissionFailedChanged();
    void localSaveChanged();
    void submissionOwedChanged();
    void submissionNotTakenChanged();
    // A transient message for the user; severity "info", "warning" or "error".
    void feedback(const QString &message, const QString &severity);
    // Emitted synchronously just before a submission goes out, while answers can still be
    // changed: the page hands over the text of a field that is still being edited.
    void submissionStarting();

private:
    [[nodiscard]] NetworkManager *network() const { return m_network.data(); }
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QString attemptId() const;
    // The quiz id as one path segment; empty when it cannot be one.
    [[nodiscard]] QString quizSegment() const;

    // The attempt id as one path segment; empty when it cannot be one.
    [[nodiscard]] QString attemptSegment() const;

    using ReplyHandler = void (QuizController::*)(const QJsonDocument &, const NetworkFailure &);
    using ReplyCallback = std::function<void(const QJsonDocument &, const NetworkFailure &)>;
    // Sends through the client; the handler runs only while this controller exists.
    // The rules say what the caller accepts of the answer (none: any answer is handed over).
    void send(NetworkManager::HttpMethod method, const QString &path, const QJsonObject &body,
              ReplyHandler handler, const quorin::RestAnswerRules &rules = {});
    void send(NetworkManager::HttpMethod method, const QString &path, const QJsonObject &body,
              ReplyCallback callback, const quorin::RestAnswerRules &rules = {});
    void setState(State state, const QString &message = QString(), const QString &details = QString());
    // Emits the change signal of every property whose value differs from what was last
    // announced, then `changed`. Every change of the controller ends here.
    void announceChanges();
    [[nodiscard]] QVariantList propertyValues() const;
    // Whether the question model's rows show the property.
    [[nodiscard]] static bool shownInRows(const QMetaProperty &property);
    // serial: the load's number among those sent; parseError: the quiz parser's text when it
    // refused the answer.
    void handleLoadReply(quint64 serial, const QJsonDocument &reply, const NetworkFailure &failure,
                         const QString &parseError);
    void applyDetails(const QVariantMap &details);
    // The loaded record does not say whether the attempt is open or ended: the page says so, or
    // shows the submission this computer was told was taken.
    void showUnsaidStanding();
    void acceptAttempt(const QVariantMap &attempt, bool clearPending);
    void requestHistory();
    void handleHistoryReply(const QJsonDocument &reply, const NetworkFailure &failure);
    void handleStartReply(const QJsonDocument &reply, const NetworkFailure &failure);
    void reconnectTick();

    // A submission of the held attempt was taken, as its record says or as this computer was told:
    // what its file keeps.
    [[nodiscard]] bool submissionTakenAsTold() const;
    // Hands the attempt's whole state to the session file's store now.
    void saveLocal();
    // A change the file can take with its next write: which question is shown, and what the
    // server acknowledged (the server gives it back at the next load anyway). Written with the
    // next change that cannot wait, before the attempt is loaded again, when the controller ends,
    // or once it has waited owedSaveMs; a crash meanwhile loses no answer, only those two. A
    // student answering within that wait has the file written once per answer.
    void saveLocalLater();
    // True when the file belonged to the held attempt and was laid over it.
    bool restoreLocal();
    void handleSessionWritten(const QString &path, quint64 ticket, bool saved);
    // announceChanges() for a change of the file's state alone, which no other property reads.
    void announceLocalSave();
    // What the notice says while the connection is lost with an attempt loaded; why: the failure
    // that left no answer, for its words.
    [[nodiscard]] QString connectionLostMessage(const AppFailure &why) const;
    // The server's copy of the attempt says it is no longer open: its record is what the page shows.
    void adoptFinishedAttempt(const QVariantMap &attempt);
    // Sends the submission owed from before, once a load found the attempt open and online.
    void submitOwed();
    // The quiz's details now show only its results: what was owed is withdrawn, and the notice
    // says so, now and whenever these results show again.
    void withdrawForResults();
    // The notice of a withdrawn submission, on the results that show instead of the attempt.
    void sayWithdrawn();
    // Whether the platform's record of the held attempt holds this answer to the question.
    [[nodiscard]] bool recordHolds(const QString &questionId, const QVariant &answer) const;
    // The outbox hears from the page which attempt it shows.
    void holdShownAttempt();
    void handleSubmissionReport(const QuizSubmissionOutbox::Report &report);
    void finishSubmission(const QVariantMap &record);
    // The submission did not go through and the attempt is open: the student is told so and may
    // submit again.
    void offerSubmissionAgain();
    // What submitting the held attempt sends now.
    [[nodiscard]] QuizSubmissionOutbox::Submission submissionOfAttempt() const;
    // The next announcement changes the rows of these questions alone.
    void touchOnly(const QString &questionId);

    // The version stamp of the question as loaded now; empty for an unknown question.
    [[nodiscard]] QString questionStamp(const QString &questionId) const;
    void forgetAttemptNotes();
    // Puts under review every answered question whose stamp changed since the answer was given.
    void reviewChangedQuestions();
    void handOverDrafts();
    [[nodiscard]] bool timeIsUp() const;
    // Asks the server again (for the attempt history) when the deadline seems to have passed on a
    // time no two of its answers agree on: the answer tells its time once more.
    void confirmServerTime(const QDateTime &deadline);
    void scheduleTimeUpRetry();
    void stopTimeUpRetries();
    void retryTimeUpSubmission();

    // Answering, saving and submitting, the countdown and the AI discussion.
    [[nodiscard]] bool mayChangeAnswer(const QString &questionId) const;
    void finishEdit(bool startSync);
    using SentEntries = QHash<QString, QJsonObject>;
    void handleSyncReply(const SentEntries &sent, const QJsonDocument &reply, const NetworkFailure &failure);
    // Removes the pending answers whose saved entry (answer, self-grade and stamp) is still what
    // would be sent now.
    void dropAcknowledged(const SentEntries &sent);
    // Whether submit() may go ahead now; gives the user the reason when it may not.
    [[nodiscard]] bool maySubmit(bool tellUser);
    void beginSubmission(const QString &message);
    void oweSubmission();
    void updateCountdown();
    // A save of answers the server did not take; submissions are the outbox's to sort.
    void handleSaveFailure(const AppFailure &failure);
    // The server says the attempt is closed or past its time; its copy comes with it when it sent one.
    void closeAttempt(const QString &code, const QVariantMap &attempt, const QString &message);
    // The server says questions changed since the pending answers were given.
    void reviewPendingAnswers();
    // A save or a submission got no answer; why: the failure that said so.
    void loseConnection(const AppFailure &why);
    void adoptConflictAttempt(const QVariantMap &attempt);
    // Whether a record an answer carried is the held attempt's. A record of another attempt says
    // nothing of this one: it is never adopted, sent to, or written to its file.
    [[nodiscard]] bool ofHeldAttempt(const QVariantMap &record) const;
    // An answer about the held attempt carried another attempt's record: the quiz is loaded again
    // for the server's own copy. answer: which answer it was, for the log.
    void reloadAfterOtherRecord(const QString &answer);
    void reportFailure(const AppFailure &failure, bool submission);
    void reloadForChangedQuestions();
    [[nodiscard]] QString questionPrompt() const;
    [[nodiscard]] bool openPage(const QUrl &url, const QString &page);
    void aiRedirectTick();

    QString m_quizId;
    QVariantMap m_details;
    QVariantList m_questions;
    QVariantList m_attempts;
    QVariantMap m_attempt;
    QVariantMap m_answers;
    // A null value stands for a cleared answer.
    QVariantMap m_pendingAnswers;
    QVariantMap m_selfGrades;
    QSet<QString> m_markedIds;
    QVariantMap m_eliminatedOptions;
    QSet<QString> m_reviewIds;
    int m_currentQuestionIndex = 0;
    int m_revision = 0;
    qint64 m_remainingSeconds = -1;
    bool m_online = true;
    bool m_syncing = false;
    bool m_startingAttempt = false;
    bool m_attemptLocked = false;
    State m_state = Idle;
    QString m_errorMessage;
    QString m_errorDetails;
    // Plain members: they stop when the controller is destroyed.
    QTimer m_syncTimer;
    QTimer m_countdownTimer;
    QTimer m_reconnectTimer;
    QTimer m_aiRedirectTimer;
    QUrl m_aiRedirectUrl;
    int m_aiRedirectSeconds = 0;
    // Announces the opening of a timed quiz once its start has passed: the count stops up to a
    // second before it, and nothing else would read `available` again.
    QTimer m_startArrivalTimer;
    bool m_announcingSubmission = false;
    // Question id to the version stamp of the question an answer (or a cleared answer) was given
    // against, kept after the server took it: a reload that brings another stamp puts it under
    // review.
    QHash<QString, QString> m_answerStamps;
    // Question id to { "text", "typedAt", "questionUpdatedAt" }.
    QVariantMap m_drafts;
    // A submission of the held attempt was taken, as a record said when its answer came or as the
    // attempt's file keeps it.
    bool m_submittedHere = false;
    bool m_submissionNotTaken = false;
    // The mark, kept in the attempt's file as it was made; what the page says of it is
    // submissionWithdrawn(), read against the record at every load of the quiz's results.
    bool m_submissionWithdrawn = false;
    bool m_timeUpSubmissionFailed = false;
    int m_timeUpRetries = 0;
    QList<int> m_timeUpRetryMs;
    QTimer m_timeUpRetryTimer;
    // Started by the first change that waits for a write; never pushed back by later ones.
    QTimer m_owedSaveTimer;
    // What a load that fails leaves the page showing.
    State m_stateBeforeLoad = Idle;

    // The values of the properties as last announced, in the order of the meta-object.
    QVariantList m_announcedValues;
    // Children of the controller, built last: they read it as soon as they exist.
    QuizQuestionModel *m_questionModel = nullptr;
    QuizQuestionFilter *m_navigatorModel = nullptr;

    // The questions whose rows the next announcement changes, when it is known to change no others
    // (an answer, a mark, a struck-out option of one question); empty: maybe all.
    std::optional<QSet<QString>> m_touchedQuestions;
    // Question id to its version stamp as loaded; a later question of an id replaces an earlier.
    QHash<QString, QString> m_questionStamps;

    // The session file's path and what it was made from: made again only when one of them changes.
    struct SessionPath
    {
        QString userId;
        QString quizId;
        QString attemptId;
        QString path;
    };
    mutable SessionPath m_pathFor;
    // The session file: the newest content handed to the store, the newest it has written, and
    // whether the newest failed.
    QString m_savePath;
    quint64 m_requestedSave = 0;
    quint64 m_writtenSave = 0;
    bool m_localSaveFailed = false;
    // A change is in memory that the session file has not been handed yet (saveLocalLater).
    bool m_saveOwed = false;
    // The session file on disk held what the page shows when it was laid over the attempt.
    bool m_restoredFromDisk = false;
    // The attempt whose restored session file says its submission was asked for; consumed by the
    // load that restored it.
    QString m_fileOwedAttemptId;
    // What that file says of a try of the submission that may have been taken; handed to the
    // outbox with the next submission of the held attempt this page owes.
    std::optional<QuizSubmissionCheck::Doubt> m_fileUnconfirmed;
    // The attempt the outbox holds for this page: quiz id and attempt id.
    QPair<QString, QString> m_shownAttempt;
    // Requests for the server's time made while a deadline seemed past, and for which deadline.
    int m_timeConfirmations = 0;
    QDateTime m_confirmationDeadline;
    bool m_historyInFlight = false;
    // Loads sent so far; those up to m_loadsBeforeAttemptEnded went out before the page learnt that
    // the held attempt ended (its submission taken, or the server's record of its end), and their
    // answers are older than what the page shows.
    quint64 m_loadsSent = 0;
    quint64 m_loadsBeforeAttemptEnded = 0;

    QPointer<ServerTime> m_serverTime;
    QPointer<QuizSessionStore> m_sessionStore;
    QPointer<NetworkManager> m_network;
    QPointer<QuizSubmissionOutbox> m_outbox;
    std::function<QString()> m_userId;
    QUrl m_aiChatUrl;
    std::function<bool(const QUrl &)> m_openUrl;
};
