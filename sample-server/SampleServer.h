#pragma once

#include "sample-server/SampleLearningRoutes.h"
#include "sample-server/SampleProfile.h"
#include "sample-server/SampleQuizRoutes.h"
#include "sample-server/SampleReleaseService.h"
#include "sample-server/SampleStateFile.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <optional>

// The stand-in for the learning platform that the demo and manual testing run against: the REST
// API with one sample account, a media origin serving the generated fixtures, the release
// service with its signed sample installer, and the telemetry collector. Its answers come from
// the JSON files of the data folder.
class SampleServer : public QObject
{
    Q_OBJECT

public:
    using ReleaseMode = SampleReleaseService::Mode;

    struct Options
    {
        quint16 port = 8443;
        QString dataFolder;
        QString mediaFolder;
        qint64 accessTokenLifetimeSeconds = 900;
        ReleaseMode releaseMode = ReleaseMode::Optional;
        // Completion marks are answered with 503, to show the client's delayed sync and retry.
        bool progressUnavailable = false;
        // The list of unread notifications is answered with 503 (the whole list and the unread
        // count are not), to show the drop-down's failed list.
        bool unreadNotificationsUnavailable = false;
        // Starts of this quiz are held for startHoldMs and then refused, so that the client's start
        // placeholder can be seen; empty holds none.
        QString heldStartQuiz;
        int startHoldMs = 4000;
        // Submissions of this quiz take nothing and are answered with a record that does not say
        // the attempt was submitted (another attempt's, unless told otherwise), so that the
        // client's word on such a submission can be seen; empty: none.
        QString unconfirmedSubmissionQuiz;
        SampleQuizRoutes::UnconfirmedRecord unconfirmedSubmissionRecord =
            SampleQuizRoutes::UnconfirmedRecord::AnotherAttempt;
        // The first submission of this quiz finds it turned to its results, refused as closed,
        // and from then on the quiz shows only its leaderboard, so that the client's word on
        // answers that were not submitted can be seen; empty: none.
        QString turnToResultsQuiz;
        // With turnToResultsQuiz: the attempt the quiz held open when it turned is recorded as
        // submitted from the student's other device, with its time, as the quiz is given the second
        // time after it turned, so that the client's word that the answers were not submitted can be
        // seen to yield to that record.
        bool turnedAttemptSubmittedElsewhere = false;
        // Submissions of this quiz are taken (or refused) at once and answered only
        // slowSubmissionAnswerMs later, after the client has given them up by its own time-out
        // (30 s), so that the client's word on a submission whose answer never came can be seen;
        // empty: none.
        QString slowSubmissionQuiz;
        int slowSubmissionAnswerMs = 40000;
        // The list of this quiz's attempts is answered with 500, telling nothing of what became of
        // a submission, so that the client's bounded asking before it submits again can be seen;
        // empty: none.
        QString unreadableAttemptListQuiz;
        // Submissions of this quiz are taken (or refused) at once and their connection then closed
        // with no answer, so that the client's word on a submission whose connection closed after
        // it went out can be seen; empty: none.
        QString droppedSubmissionQuiz;
        // Every GET of this course is held for courseHoldMs before it is answered, so that the
        // client's loading state can be seen; empty holds none.
        QString heldCourse;
        int courseHoldMs = 4000;
        // Every request of this course has its connection closed without an answer, as a network
        // that is gone would, so that the client's offline course page can be seen; empty: none.
        QString unreachableCourse;
        // The lectures' video goes out at this many bytes a second; 0 sends it at once.
        qint64 lectureMediaBytesPerSecond = 0;
        // Each token refresh is answered this many milliseconds after it came (the tokens rotate
        // at once), so that a client can be quit while its refresh is on the way.
        int refreshDelayMs = 0;
        // The platform's clock runs this many seconds ahead of the computer's (behind when
        // negative): quiz starts, deadlines and the Date of every answer follow it, as on a
        // platform whose clock and the student's differ.
        qint64 quizClockOffsetSeconds = 0;
        // The document of this name below "/media/pdf/" sends 42 % of its body and then nothing more
        // on an open connection, so that the viewer's download can be seen under way; empty stalls
        // none.
        QString stalledDocument;
        // Served below "/releases/"; holds the installer named by release.json.
        QString releaseFolder = quorin::test::FixturePaths::releaseFolder();
        // The PEM private key that signs the installer's digest.
        QString signingKeyFile = quorin::test::FixturePaths::updateSigningKeyFile();
        // Where the platform keeps what it is told (sessions, accounts with their profile edits,
        // completion marks, quiz attempts) between runs: read at start, written after every
        // request that may change it. Empty: memory only, a restart begins from the data files.
        QString stateFile;
    };

    explicit SampleServer(const Options &options, QObject *parent = nullptr);
    // Writes a state not yet written.
    ~SampleServer() override;

    [[nodiscard]] bool start();
    [[nodiscard]] QString errorString() const { return m_error; }
    [[nodiscard]] QUrl baseUrl() const { return m_server.url(); }
    // Set when the signing key could not be read and a throwaway key signs instead, or when the
    // state file could not be written (the platform goes on, answering from memory).
    [[nodiscard]] QString warningString() const;
    // While set, the lectures' video answers 503, as an origin out of reach would: only what a
    // client keeps offline still plays.
    void setLectureMediaRefused(bool refused) { m_lectureMediaRefused = refused; }
    // The lectures' video goes out at this many bytes a second from now on; 0 sends it at once.
    void setLectureMediaRate(qint64 bytesPerSecond) { m_lectureMediaRate = qMax(0LL, bytesPerSecond); }

private:
    using Request = quorin::test::FixtureServer::Request;
    using Response = quorin::test::FixtureServer::Response;

    [[nodiscard]] QJsonObject readData(const QString &fileName) const;
    void addRoutes();
    Response login(const Request &request);
    Response refresh(const Request &request);
    // The profile: GET reads it, PATCH edits it, DELETE deletes the account (ending its sessions).
    Response currentUser(const Request &request);
    [[nodiscard]] Response withOwnOrigin(Response response) const;
    Response changePassword(const Request &request);
    // Sign-up makes an account for a new number, kept in memory: it signs in and has a profile
    // (the sign-up data, no enrollments) until the platform stops.
    Response signup(const Request &request);
    // A forgotten password: the code "sent" to any account is the one of account.json.
    Response forgotPassword(const Request &request) const;
    Response resetPassword(const Request &request);
    Response institutions(const Request &request) const;
    void endSessions(const QString &userId);
    // The client configuration, asked before sign-in: the support link.
    Response clientConfig(const Request &request) const;
    // The account's Telegram link: GET tells it, PATCH with a null chat id removes it.
    Response telegram(const Request &request);
    // The product website's legal pages, which the about pane opens.
    static Response websitePage(const Request &request, const QString &title);
    // The lecture PDFs of the media origin go only to a signed-in user.
    void addDocumentRoutes();
    [[nodiscard]] Response document(const Request &request, const QString &filePath) const;
    // Documents above this size go out at documentBytesPerSecond, so that a download of one shows
    // its progress rising.
    static constexpr qint64 kPacedDocumentBytes = 16 * 1024 * 1024;
    static constexpr qint64 kDocumentBytesPerSecond = 4 * 1024 * 1024;
    // The lectures' video (the HLS master with its renditions, keys and segments, and the MP4
    // file) go only to a signed-in user too; ranged GETs get their part.
    void addLectureMediaRoutes();
    [[nodiscard]] Response lectureMedia(const Request &request) const;
    [[nodiscard]] static QByteArray mediaContentType(const QString &filePath);
    // The telemetry collector: counts the log records of an OpenTelemetry logs body.
    static Response collectLogs(const Request &request);
    [[nodiscard]] static std::optional<qsizetype> logRecordCount(const QByteArray &body);
    struct Account
    {
        QString userId;
        SampleProfile profile;
        // The first profile request after each sign-in answers 503, as a backend that is briefly
        // down does.
        bool profileFailsAfterSignIn = false;
    };
    [[nodiscard]] Account *accountWithNumber(const QString &mobileNumber);
    [[nodiscard]] Account *accountOfUser(const QString &userId);
    [[nodiscard]] QJsonObject issueTokens(const QString &userId);
    [[nodiscard]] QString userForAccessToken(const Request &request) const;
    void logRequest(const Request &request) const;
    // The state of the accounts and sessions, with that of the routes.
    [[nodiscard]] QJsonObject state() const;
    [[nodiscard]] bool restoreState();
    // After a request that may have changed something (any but GET and HEAD), the state is written
    // once its handler has run: on the next turn of the event loop.
    void noteRequestForState(const Request &request);
    void writeState();

    Options m_options;
    quorin::test::FixtureServer m_server;
    SampleLearningRoutes m_learningRoutes;
    SampleQuizRoutes m_quizRoutes;
    SampleReleaseService m_releases;
    QHash<QString, QString> m_refreshTokens; // refresh token -> user id
    QHash<QString, QString> m_accessTokens;  // access token -> user id
    QSet<QString> m_telegramUnlinked;        // user ids whose Telegram link was removed
    QSet<QString> m_profileFailurePending;   // user ids whose next profile request answers 503
    // By mobile number: the sample account of account.json and those made by sign-up.
    QHash<QString, Account> m_accounts;
    QString m_sampleNumber;
    QJsonObject m_institutions; // the answer of "institutions"
    int m_signedUpAccounts = 0;
    QString m_error;
    std::optional<SampleStateFile> m_stateFile;
    bool m_stateWritePending = false;
    QString m_stateWriteError;
    bool m_lectureMediaRefused = false;
    qint64 m_lectureMediaRate = 0;
};
