/*
 * Runs the sample platform as a command-line program: the arguments are parsed, copied into one
 * SampleServer::Options, and a server built from that is kept running in the event loop until the
 * application quits. Two options name a kind, and their text is looked up before the server
 * exists, so a wrong name ends the program with status 1 and no port opened. A start that fails
 * also returns 1, while a warning is only printed and the server goes on.
 */
#include "sample-server/SampleServer.h"
#include "testsupport/FixturePaths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // Has to exist before process(), which takes the arguments from it, and before the server,
    // which depends on its event loop.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sample learning platform for the Quorin Desktop demo"));
    parser.addHelpOption();
    // The default texts given here win over the defaults in SampleServer::Options: value() returns
    // them when the option is absent, and the field is assigned either way. Changing 8443 or 900
    // in the header alone would not change this program.
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on localhost (default 8443)."),
                                  QStringLiteral("port"), QStringLiteral("8443"));
    // The macro must expand to a string literal, since QStringLiteral takes nothing else, so the
    // default folder is fixed when the program is built.
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Folder of the sample JSON answers."),
                                  QStringLiteral("folder"), QStringLiteral(QUORIN_SAMPLE_DATA_DIR));
    const QCommandLineOption media(QStringLiteral("media"), QStringLiteral("Folder served below /media/."),
                                   QStringLiteral("folder"), quorin::test::FixturePaths::mediaFolder());
    const QCommandLineOption lifetime(QStringLiteral("access-token-lifetime"),
                                      QStringLiteral("Seconds an access token stays valid (default 900)."),
                                      QStringLiteral("seconds"), QStringLiteral("900"));
    // The default goes through modeFromName() just like typed text, so it has to stay a name that
    // function knows; otherwise the program would stop with status 1 even when the option is not
    // given.
    const QCommandLineOption releaseMode(
        QStringLiteral("release-mode"),
        QStringLiteral(
            "What the release service offers: optional, required, none, corrupt (an installer that "
            "fails verification) or unavailable (503) (default optional)."),
        QStringLiteral("mode"), QStringLiteral("optional"));
    const QCommandLineOption releases(QStringLiteral("releases"),
                                      QStringLiteral("Folder served below /releases/."),
                                      QStringLiteral("folder"), quorin::test::FixturePaths::releaseFolder());
    const QCommandLineOption signingKey(
        QStringLiteral("signing-key"), QStringLiteral("PEM Ed25519 key that signs the release."),
        QStringLiteral("file"), quorin::test::FixturePaths::updateSigningKeyFile());
    // With no value name the parser treats this as a switch: it takes no value and is read with
    // isSet(), not value().
    const QCommandLineOption progressUnavailable(
        QStringLiteral("progress-unavailable"),
        QStringLiteral("Answer completion marks with 503, as a backend that is down would."));
    const QCommandLineOption unreadNotificationsUnavailable(
        QStringLiteral("unread-notifications-unavailable"),
        QStringLiteral("Answer the list of unread notifications with 503, as a backend that is down "
                       "would, so that the notifications drop-down's failed list can be seen."));
    // The 4 seconds are startHoldMs, which no option sets, so a change of that default in
    // SampleServer::Options has to be repeated in this help text. The same goes for the 40 seconds
    // of --slow-submissions and the 4 seconds of --hold-course.
    const QCommandLineOption holdQuizStart(
        QStringLiteral("hold-quiz-start"),
        QStringLiteral(
            "Hold every attempt start of this quiz for 4 seconds, then refuse it with 503 and begin "
            "nothing, so that the client's start placeholder can be seen."),
        QStringLiteral("quiz id"));
    const QCommandLineOption unconfirmedSubmissions(
        QStringLiteral("unconfirmed-submissions"),
        QStringLiteral(
            "Take no submission of this quiz's attempts and answer each with the record of "
            "another attempt, so that the client's word that a quiz was not submitted can be seen."),
        QStringLiteral("quiz id"));
    // Chooses only the kind of record; the quiz it applies to comes from
    // --unconfirmed-submissions. The names stand here, in the error message below and in
    // unconfirmedRecordFromName(), and the three have to agree.
    const QCommandLineOption unconfirmedSubmissionRecord(
        QStringLiteral("unconfirmed-submission-record"),
        QStringLiteral("The record those submissions are answered with: another (another attempt's, "
                       "submitted; the default), own-without-status (the attempt's own, its status left "
                       "out), own-ended (the attempt's own, ended past its time as the submission "
                       "came, with no submission time), own-status-withheld (the attempt's own, its "
                       "status left out of every record of it from then on) or "
                       "own-submitted-without-time (the attempt's own, submitted with its answers but "
                       "with no submission time)."),
        QStringLiteral("kind"), QStringLiteral("another"));
    const QCommandLineOption turnToResults(
        QStringLiteral("turn-to-results"),
        QStringLiteral("Let the first submission of this quiz's attempts find the quiz turned to its "
                       "results: refuse it as closed, and from then on give the quiz as leaderboard "
                       "only and refuse every save or submission of it, so that the client's word on "
                       "answers that were not submitted can be seen."),
        QStringLiteral("quiz id"));
    const QCommandLineOption turnedAttemptSubmittedElsewhere(
        QStringLiteral("turned-attempt-submitted-elsewhere"),
        QStringLiteral("With --turn-to-results: record the attempt the quiz held open when it turned as "
                       "submitted from the student's other device, with its time, as the quiz is given "
                       "the second time after it turned (Refresh status on the page that submitted), so "
                       "that the client's word that the answers were not submitted can be seen to yield "
                       "to that record."));
    // The delay has to outlast the client's time-out to show anything: 40 seconds against 30
    // leaves the client 10 seconds in which it has given up while the answer is still to come.
    const QCommandLineOption slowSubmissions(
        QStringLiteral("slow-submissions"),
        QStringLiteral("Take every submission of this quiz's attempts at once and answer it only 40 "
                       "seconds later, after the client has given it up by its 30-second time-out, so "
                       "that the client's word on a submission whose answer never came can be seen."),
        QStringLiteral("quiz id"));
    // Kept in a field of its own, so the quiz id has to be repeated here even when
    // --slow-submissions or --dropped-submissions already names it.
    const QCommandLineOption unreadableAttemptLists(
        QStringLiteral("unreadable-attempt-lists"),
        QStringLiteral("Answer the list of this quiz's attempts with 500, so that the client's bounded "
                       "asking before it submits again can be seen (with --slow-submissions or "
                       "--dropped-submissions of the same quiz)."),
        QStringLiteral("quiz id"));
    const QCommandLineOption droppedSubmissions(
        QStringLiteral("dropped-submissions"),
        QStringLiteral("Take every submission of this quiz's attempts at once and close its connection "
                       "with no answer, so that the client's word on a submission whose connection closed "
                       "after it went out can be seen."),
        QStringLiteral("quiz id"));
    const QCommandLineOption holdCourse(
        QStringLiteral("hold-course"),
        QStringLiteral("Hold every request of this course for 4 seconds before answering it, so that "
                       "the client's loading placeholder can be seen."),
        QStringLiteral("course id"));
    const QCommandLineOption unreachableCourse(
        QStringLiteral("unreachable-course"),
        QStringLiteral("Close every connection that asks for this course without an answer, as a "
                       "network that is gone would, so that the client's offline course page can be seen."),
        QStringLiteral("course id"));
    // At 500000, for example, a video file of 30000000 bytes takes about a minute.
    const QCommandLineOption lectureMediaRate(
        QStringLiteral("lecture-media-rate"),
        QStringLiteral(
            "Send the lectures' video (below /media/master/ and /media/mp4/) at this many bytes "
            "a second, so that a download takes long enough to pause or quit (default 0: at once)."),
        QStringLiteral("bytes per second"), QStringLiteral("0"));
    const QCommandLineOption refreshDelay(
        QStringLiteral("refresh-delay"),
        QStringLiteral("Answer each token refresh this many milliseconds after it came, the tokens rotated "
                       "at once, so that a client can be quit while its refresh is on the way (default 0)."),
        QStringLiteral("milliseconds"), QStringLiteral("0"));
    const QCommandLineOption stallDocument(
        QStringLiteral("stall-document"),
        QStringLiteral("Send 42 % of this document below /media/pdf/ and then nothing more, keeping the "
                       "connection open, so that the viewer's download can be seen under way."),
        QStringLiteral("file"));
    const QCommandLineOption quizClockOffset(
        QStringLiteral("quiz-clock-offset"),
        QStringLiteral("Run the platform's clock this many seconds ahead of the computer's (behind "
                       "when negative): quiz starts, deadlines and the Date of every answer follow it, "
                       "so that a client whose clock differs from the platform's can be tried (default 0)."),
        QStringLiteral("seconds"), QStringLiteral("0"));
    const QCommandLineOption state(
        QStringLiteral("state"),
        QStringLiteral("Keep what the platform is told (sessions, accounts and their edits, completion "
                       "marks, quiz attempts) in this file between runs (default: memory only)."),
        QStringLiteral("file"));
    // An option declared above but left out of this list is refused on the command line as
    // unknown.
    parser.addOptions({port,
                       data,
                       media,
                       lifetime,
                       releaseMode,
                       releases,
                       signingKey,
                       progressUnavailable,
                       unreadNotificationsUnavailable,
                       holdQuizStart,
                       unconfirmedSubmissions,
                       unconfirmedSubmissionRecord,
                       turnToResults,
                       turnedAttemptSubmittedElsewhere,
                       slowSubmissions,
                       unreadableAttemptLists,
                       droppedSubmissions,
                       holdCourse,
                       unreachableCourse,
                       lectureMediaRate,
                       refreshDelay,
                       stallDocument,
                       quizClockOffset,
                       state});
    // Does not return for --help, an unknown option or a missing value: it prints its text and
    // exits the process, so the code below sees only a well-formed command line. The values
    // themselves are still unchecked here.
    parser.process(application);
    const std::optional<SampleServer::ReleaseMode> mode =
        SampleReleaseService::modeFromName(parser.value(releaseMode));
    if (!mode) {
        QTextStream(stderr)
            << "quorin-sample-server: --release-mode takes optional, required, none, corrupt or unavailable"
            << Qt::endl;
        return 1;
    }
    // Looked up even when --unconfirmed-submissions is not given, so a misspelt kind is reported
    // rather than ignored.
    const std::optional<SampleQuizRoutes::UnconfirmedRecord> unconfirmedRecord =
        SampleQuizRoutes::unconfirmedRecordFromName(parser.value(unconfirmedSubmissionRecord));
    if (!unconfirmedRecord) {
        QTextStream(stderr) << "quorin-sample-server: --unconfirmed-submission-record takes another, "
                               "own-without-status, own-ended, own-status-withheld or "
                               "own-submitted-without-time"
                            << Qt::endl;
        return 1;
    }

    SampleServer::Options options;
    options.port = quint16(parser.value(port).toUInt());
    options.dataFolder = parser.value(data);
    options.mediaFolder = parser.value(media);
    // toLongLong() gives 0 for text that is no number, so "abc", "0" and "-5" all end as a
    // lifetime of one second.
    options.accessTokenLifetimeSeconds = qMax(1LL, parser.value(lifetime).toLongLong());
    options.releaseMode = *mode;
    options.releaseFolder = parser.value(releases);
    options.signingKeyFile = parser.value(signingKey);
    options.progressUnavailable = parser.isSet(progressUnavailable);
    options.unreadNotificationsUnavailable = parser.isSet(unreadNotificationsUnavailable);
    // An option without a default gives an empty string when absent, which Options takes as no
    // quiz. Given twice, the last value counts, so each of these options works on one quiz at a
    // time.
    options.heldStartQuiz = parser.value(holdQuizStart);
    options.unconfirmedSubmissionQuiz = parser.value(unconfirmedSubmissions);
    options.unconfirmedSubmissionRecord = *unconfirmedRecord;
    options.turnToResultsQuiz = parser.value(turnToResults);
    options.turnedAttemptSubmittedElsewhere = parser.isSet(turnedAttemptSubmittedElsewhere);
    options.slowSubmissionQuiz = parser.value(slowSubmissions);
    options.unreadableAttemptListQuiz = parser.value(unreadableAttemptLists);
    options.droppedSubmissionQuiz = parser.value(droppedSubmissions);
    options.heldCourse = parser.value(holdCourse);
    options.unreachableCourse = parser.value(unreachableCourse);
    // Negative numbers and text that is no number both end as 0, which sends the video at once.
    options.lectureMediaBytesPerSecond = qMax(0LL, parser.value(lectureMediaRate).toLongLong());
    options.refreshDelayMs = qMax(0, parser.value(refreshDelay).toInt());
    options.stalledDocument = parser.value(stallDocument);
    // Not clamped like the rate and the delay, because a negative offset has a meaning: -120 runs
    // the platform's clock two minutes behind the computer's. Text that is no number gives 0, no
    // offset.
    options.quizClockOffsetSeconds = parser.value(quizClockOffset).toLongLong();
    options.stateFile = parser.value(state);
    // Being local to main(), the server is destroyed after exec() has returned and before the
    // application, and its destructor then writes a state still waiting to be written.
    SampleServer server(options);
    if (!server.start()) {
        QTextStream(stderr) << "quorin-sample-server: " << server.errorString() << Qt::endl;
        return 1;
    }
    // Not fatal: with a throwaway signing key, for instance, the platform still runs. It goes to
    // stderr, which leaves stdout to the line that tells where the server listens.
    if (!server.warningString().isEmpty())
        QTextStream(stderr) << "quorin-sample-server: " << server.warningString() << Qt::endl;
    // Printed only once start() has succeeded, and Qt::endl flushes it, so a script reading stdout
    // gets the address before exec() blocks.
    QTextStream(stdout) << "quorin-sample-server: listening on " << server.baseUrl().toString()
                        << " (certificate authority "
                        << quorin::test::FixturePaths::certificateAuthorityFile() << ")" << Qt::endl;
    return QCoreApplication::exec();
}
