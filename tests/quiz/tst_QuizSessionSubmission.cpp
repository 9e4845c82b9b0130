/*
 * Feeds session files, held as JSON objects, to the QuizSessionSubmission functions and compares
 * what they return, with no server, page or disk involved. Rows start from one file that owes a
 * submission of a1 and change a member or two, so a failing row points at the member that was
 * misread. The checks follow the life of such a file: owedIn and unconfirmedIn read it,
 * keepUnconfirmed writes the doubt into it, and settled turns it into a file that owes nothing.
 * Results are often passed back to the readers, so the writing and reading sides have to agree on
 * member names and value forms.
 */
#include "quiz/QuizSessionSubmission.h"

#include <QJsonArray>
#include <QTest>
#include <optional>

namespace {

// Serves both as the stamp stored in the file and as the questionUpdatedAt expected in a body
// built from that file, so the two can only match if the stamp is carried over unchanged.
const QString kStamp = QStringLiteral("2024-05-01T08:00:00.000Z");

// The id can be chosen so that a row can offer the record of a2 to a file about a1.
QJsonObject openAttempt(const QString &id = QStringLiteral("a1"))
{
    // The answers are an empty list, not a missing member. The difference matters to settled(): a
    // record with an empty list replaces the file's answers with none, while a record without a
    // list leaves them as they were.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("status"), QStringLiteral("ACTIVE")},
            {QStringLiteral("revision"), 4},
            {QStringLiteral("answers"), QJsonArray()}};
}

// A file as the quiz page writes it while a submission of attempt a1 is owed.
QJsonObject owedFile(const QJsonObject &members = {})
{
    // The kept submission holds a base revision but no answers, although the file has an answer to
    // q1. A body passed on as it was kept can thus be told from one built anew out of the answers.
    QJsonObject file{{QStringLiteral("schemaVersion"), 1},
                     {QStringLiteral("quizId"), QStringLiteral("q")},
                     {QStringLiteral("quizTitle"), QStringLiteral("Energy")},
                     {QStringLiteral("attemptId"), QStringLiteral("a1")},
                     {QStringLiteral("attempt"), openAttempt()},
                     {QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 2}}},
                     {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}},
                     {QStringLiteral("selfGrades"), QJsonObject()},
                     {QStringLiteral("answerStamps"), QJsonObject{{QStringLiteral("q1"), kStamp}}},
                     {QStringLiteral("submissionRequested"), true},
                     {QStringLiteral("submission"), QJsonObject{{QStringLiteral("baseRevision"), 4}}}};
    // insert() replaces a member of the same name, so a row can override a default as well as add
    // to it. Only whole top-level members are replaced: a row that changes the attempt has to pass
    // a complete attempt. To take a member away, remove it from the returned object, as the row
    // for an earlier release does.
    for (auto member = members.constBegin(); member != members.constEnd(); ++member)
        file.insert(member.key(), member.value());
    return file;
}

using Claim = QuizSubmissionCheck::Claim;
using Doubt = QuizSubmissionCheck::Doubt;
using Unconfirmed = std::optional<Doubt>;

} // namespace

// Lets QTest carry the optional through addColumn and QFETCH. It has to stand outside the unnamed
// namespace, because the macro specialises a Qt template that lives in the global one.
Q_DECLARE_METATYPE(Unconfirmed)

// What a quiz session file says of a submission owed to the server, and what it says once the
// server has answered.
class tst_QuizSessionSubmission : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Where nothing is owed the expected body is left empty and is not looked at, since the test
    // returns before it.
    void owedIn_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<bool>("owed");
        QTest::addColumn<QJsonObject>("body");
        // The body expected whenever the file keeps its submission: the same object, with no
        // answers added.
        const QJsonObject kept{{QStringLiteral("baseRevision"), 4}};
        QTest::newRow("asked for, open") << owedFile() << true << kept;
        QTest::newRow("not asked for")
            << owedFile({{QStringLiteral("submissionRequested"), false}}) << false << QJsonObject();
        // The flag has to be a JSON boolean. The text "true" asks for nothing, so a file with a
        // mistyped flag sends no submission.
        QTest::newRow("asked for as text, not a flag")
            << owedFile({{QStringLiteral("submissionRequested"), QStringLiteral("true")}}) << false
            << QJsonObject();
        // SUBMITTED and EXPIRED both outweigh the request: the flag is still true in these files,
        // yet nothing is owed.
        QJsonObject submitted = openAttempt();
        submitted.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
        QTest::newRow("the attempt had ended")
            << owedFile({{QStringLiteral("attempt"), submitted}}) << false << QJsonObject();
        QJsonObject expired = openAttempt();
        expired.insert(QStringLiteral("status"), QStringLiteral("EXPIRED"));
        QTest::newRow("the attempt had run out of time")
            << owedFile({{QStringLiteral("attempt"), expired}}) << false << QJsonObject();
        // A record that does not say whether the attempt ended ends nothing it asks for.
        QJsonObject unsaid = openAttempt();
        unsaid.remove(QStringLiteral("status"));
        QTest::newRow("asked for, the attempt's record without a status")
            << owedFile({{QStringLiteral("attempt"), unsaid}}) << true << kept;
        // The file names a1 but holds the record of a2, so its record cannot vouch for the attempt
        // to be submitted, and nothing is owed.
        QTest::newRow("the attempt copy is another attempt's")
            << owedFile({{QStringLiteral("attempt"), openAttempt(QStringLiteral("a2"))}}) << false
            << QJsonObject();
        // Without the quiz or the attempt there is nothing to address a submission to, so an empty
        // id owes nothing even with the flag and the body in place.
        QTest::newRow("no quiz named")
            << owedFile({{QStringLiteral("quizId"), QString()}}) << false << QJsonObject();
        QTest::newRow("no attempt named")
            << owedFile({{QStringLiteral("attemptId"), QString()}}) << false << QJsonObject();
        // With the kept body gone, the number 4 can only come from the attempt's revision. The
        // answer 2 comes from the file's answers and the time from answerStamps, giving one entry
        // for q1 in the list form that the server is sent.
        QJsonObject earlier = owedFile();
        earlier.remove(QStringLiteral("submission"));
        const QJsonObject made{{QStringLiteral("baseRevision"), 4},
                               {QStringLiteral("answers"),
                                QJsonArray{QJsonObject{{QStringLiteral("questionId"), QStringLiteral("q1")},
                                                       {QStringLiteral("questionUpdatedAt"), kStamp},
                                                       {QStringLiteral("answer"), 2}}}}};
        QTest::newRow("an earlier release's file: its answers make the body") << earlier << true << made;
        // Missing members have to be read as nothing owed, not as an error.
        QTest::newRow("an empty file") << QJsonObject() << false << QJsonObject();
    }

    void owedIn()
    {
        QFETCH(QJsonObject, file);
        QFETCH(bool, owed);
        QFETCH(QJsonObject, body);
        const std::optional<QuizSessionSubmission::Owed> found = QuizSessionSubmission::owedIn(file);
        // Compared before anything is read from the result: a failed QCOMPARE leaves the function,
        // so the lines below do not reach into an empty optional.
        QCOMPARE(found.has_value(), owed);
        if (!owed)
            return;
        // The rows that are owed leave these three members at their defaults, which is why the
        // expected values are written here and not in a column. The title is read from quizTitle.
        QCOMPARE(found->quizId, QStringLiteral("q"));
        QCOMPARE(found->attemptId, QStringLiteral("a1"));
        QCOMPARE(found->title, QStringLiteral("Energy"));
        QCOMPARE(found->body, body);
    }

    // When the attempt of the owed submission ends, by the record the file keeps: its submission
    // goes again before then, whatever is in question.
    void owedDeadline_data()
    {
        // The column holds a raw JSON value so that a row can give text, a number or nothing at
        // all.
        QTest::addColumn<QJsonValue>("expiresAt");
        QTest::addColumn<QDateTime>("deadline");
        // Undefined stands for a record without the member, and a null QDateTime for a submission
        // without a known deadline.
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << QDateTime();
        QTest::newRow("at a time") << QJsonValue(QStringLiteral("2024-05-01T10:30:00.000Z"))
                                   << QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC);
        // 13:30 at three hours ahead of UTC is 10:30 UTC. QDateTime compares moments, so the row
        // holds whichever zone the deadline is kept in, but fails if the offset is dropped.
        QTest::newRow("at a time in another zone") << QJsonValue(QStringLiteral("2024-05-01T13:30:00+03:00"))
                                                   << QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC);
        // Text that is no time gives no deadline; the submission itself has to stay owed, which
        // the test checks first.
        QTest::newRow("no time") << QJsonValue(QStringLiteral("soon")) << QDateTime();
        // Only text is read as a time. A number gives no deadline, whatever moment it might be
        // taken for.
        QTest::newRow("a number") << QJsonValue(1714559400) << QDateTime();
    }

    void owedDeadline()
    {
        QFETCH(QJsonValue, expiresAt);
        QFETCH(QDateTime, deadline);
        QJsonObject attempt = openAttempt();
        if (!expiresAt.isUndefined())
            attempt.insert(QStringLiteral("expiresAt"), expiresAt);
        // The deadline is reached through owedIn, so each row also shows that a missing or
        // unreadable expiresAt does not cancel the submission.
        const std::optional<QuizSessionSubmission::Owed> owed =
            QuizSessionSubmission::owedIn(owedFile({{QStringLiteral("attempt"), attempt}}));
        QVERIFY(owed);
        QCOMPARE(owed->deadline, deadline);
    }

    // What the file says of a try of its submission that may have been taken, as this release
    // writes it; a file of an earlier release has no such member and says none is; a member that
    // cannot be read says one is, claiming nothing, and never makes the submission less owed.
    void unconfirmedIn_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<Unconfirmed>("unconfirmed");
        // Takes any JSON value, since the damaged rows need types that a proper file would not
        // hold here.
        const auto marked = [](const QJsonValue &value) {
            return owedFile({{QStringLiteral("submissionUnconfirmed"), value}});
        };
        // The claim and the reads of the record since that did not tell.
        const auto counted = [](const QJsonValue &claim, const QJsonValue &reads) {
            return owedFile({{QStringLiteral("submissionUnconfirmed"), claim},
                             {QStringLiteral("submissionUntoldReads"), reads}});
        };
        // An empty optional means that no try is in question. It is not the same as
        // Doubt{Claim::Unanswered, 0}, which says that one is.
        QTest::newRow("an earlier release's file") << owedFile() << Unconfirmed();
        QTest::newRow("no answer came")
            << marked(QStringLiteral("unanswered")) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("an answer said taken")
            << marked(QStringLiteral("taken")) << Unconfirmed(Doubt{Claim::Taken, 0});
        QTest::newRow("an answer said closed")
            << marked(QStringLiteral("closed")) << Unconfirmed(Doubt{Claim::Closed, 0});
        QTest::newRow("damaged: a flag") << marked(true) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        // It is the presence of the member that counts, not its truth: false still means that
        // something was written about a try, so the doubt stands. The null below is read in the
        // same way.
        QTest::newRow("damaged: false") << marked(false) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("damaged: a number") << marked(7) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("damaged: null")
            << marked(QJsonValue::Null) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        // The words are matched exactly, case included. An unknown word falls back to Unanswered,
        // the claim that asserts least.
        QTest::newRow("damaged: another word")
            << marked(QStringLiteral("TAKEN")) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("damaged: empty text") << marked(QString()) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        // The reader does not look inside an object or a list for a word it knows: "closed" and
        // "taken" in these two rows must not become claims.
        QTest::newRow("damaged: an object")
            << marked(QJsonObject{{QStringLiteral("claim"), QStringLiteral("closed")}})
            << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("damaged: a list")
            << marked(QJsonArray{QStringLiteral("taken")}) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("no answer came, two reads did not tell since")
            << counted(QStringLiteral("unanswered"), 2) << Unconfirmed(Doubt{Claim::Unanswered, 2});
        QTest::newRow("an answer said taken, one read did not tell since")
            << counted(QStringLiteral("taken"), 1) << Unconfirmed(Doubt{Claim::Taken, 1});
        // A count that cannot be read counts no read: the record is asked the more.
        QTest::newRow("damaged count: below 0")
            << counted(QStringLiteral("unanswered"), -3) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("damaged count: text") << counted(QStringLiteral("unanswered"), QStringLiteral("3"))
                                             << Unconfirmed(Doubt{Claim::Unanswered, 0});
        // The fraction counts as 0 and is not cut down to 2: a damaged count is dropped whole,
        // while the claim beside it is kept.
        QTest::newRow("damaged count: a fraction")
            << counted(QStringLiteral("unanswered"), 2.5) << Unconfirmed(Doubt{Claim::Unanswered, 0});
        // Without the claim the count says nothing is in question.
        QTest::newRow("a count alone")
            << owedFile({{QStringLiteral("submissionUntoldReads"), 2}}) << Unconfirmed();
    }

    void unconfirmedIn()
    {
        QFETCH(QJsonObject, file);
        QFETCH(Unconfirmed, unconfirmed);
        QCOMPARE(QuizSessionSubmission::unconfirmedIn(file), unconfirmed);
        // Whatever the member holds, the submission the file asks for stays owed, with its body.
        const std::optional<QuizSessionSubmission::Owed> owed = QuizSessionSubmission::owedIn(file);
        QVERIFY(owed);
        // The doubt inside the owed submission has to equal what unconfirmedIn says of the same
        // file, so callers may use either.
        QCOMPARE(owed->unconfirmed, unconfirmed);
        QCOMPARE(owed->body, QJsonObject({{QStringLiteral("baseRevision"), 4}}));
        // The member alone owes nothing.
        QJsonObject notAsked = file;
        // Replaces the true that the file came with. The claim and the count stay in place, so the
        // row shows that they do not make a submission owed by themselves.
        notAsked.insert(QStringLiteral("submissionRequested"), false);
        QVERIFY(!QuizSessionSubmission::owedIn(notAsked));
        // Settled, nothing of it is in question any more.
        const QJsonObject settled =
            QuizSessionSubmission::settled(file, QuizSessionSubmission::Verdict::Submitted, QVariantMap());
        // The verdict comes without a record here (an empty map), so the claim has to go on the
        // server's word alone.
        QVERIFY(!settled.contains(QStringLiteral("submissionUnconfirmed")));
        QCOMPARE(QuizSessionSubmission::unconfirmedIn(settled), Unconfirmed());
    }

    // What is written reads back as it was, and writing nothing takes the member away.
    void unconfirmedIsKept_data()
    {
        QTest::addColumn<Unconfirmed>("written");
        QTest::newRow("nothing") << Unconfirmed();
        QTest::newRow("no answer came") << Unconfirmed(Doubt{Claim::Unanswered, 0});
        QTest::newRow("an answer said taken") << Unconfirmed(Doubt{Claim::Taken, 0});
        QTest::newRow("an answer said closed") << Unconfirmed(Doubt{Claim::Closed, 0});
        QTest::newRow("no answer came, three reads did not tell since")
            << Unconfirmed(Doubt{Claim::Unanswered, 3});
        QTest::newRow("an answer said taken, one read did not tell since")
            << Unconfirmed(Doubt{Claim::Taken, 1});
    }

    void unconfirmedIsKept()
    {
        QFETCH(Unconfirmed, written);
        // The doubt is written over three starting points: no member, a valid claim and an
        // unreadable value. What was there before must not show through.
        for (const QJsonValue &before :
             {QJsonValue(QJsonValue::Undefined), QJsonValue(QStringLiteral("closed")), QJsonValue(7)}) {
            QJsonObject file = owedFile();
            if (!before.isUndefined()) {
                file.insert(QStringLiteral("submissionUnconfirmed"), before);
                // A count that none of the rows writes. If keepUnconfirmed left it behind, a doubt
                // with 0 reads would read back with 5, and the comparison below would fail.
                file.insert(QStringLiteral("submissionUntoldReads"), 5);
            }
            QuizSessionSubmission::keepUnconfirmed(file, written);
            QCOMPARE(QuizSessionSubmission::unconfirmedIn(file), written);
            QCOMPARE(file.contains(QStringLiteral("submissionUnconfirmed")), written.has_value());
            // A count of 0 is expressed by leaving the member out, so it is present for 3 or 1
            // reads and absent for 0. Testing the optional first keeps the expression from
            // reaching into an empty one.
            QCOMPARE(file.contains(QStringLiteral("submissionUntoldReads")),
                     written && written->untoldReads > 0);
            // The result can be used without a check because the file was made owed above, and
            // writing a doubt must not change that.
            QCOMPARE(QuizSessionSubmission::owedIn(file)->unconfirmed, written);
        }
    }

    // Each row: how the server answered, its record of the attempt (empty: none), the code; then
    // the status the file keeps, whether it counts as submitted, the answers and what stays unsent.
    void settled_data()
    {
        // The verdict travels as an int and is cast back in the test, so the enum needs no
        // metatype declaration.
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QJsonObject>("answers");
        QTest::addColumn<QJsonObject>("pending");

        // The file says 2 for q1 and the record says 1, so the expected answers show which of the
        // two was kept.
        const QJsonObject ownAnswers{{QStringLiteral("q1"), 2}};
        QJsonObject record = openAttempt();
        record.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
        record.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
        record.insert(QStringLiteral("answers"),
                      QJsonArray{QJsonObject{{QStringLiteral("questionId"), QStringLiteral("q1")},
                                             {QStringLiteral("answer"), 1}}});
        // The record lists its answers as entries with a questionId, while the file maps the id to
        // the answer: {questionId q1, answer 1} becomes {q1: 1}.
        const QJsonObject recordAnswers{{QStringLiteral("q1"), 1}};
        const int submitted = int(QuizSessionSubmission::Verdict::Submitted);
        const int closed = int(QuizSessionSubmission::Verdict::Closed);
        const int withdrawn = int(QuizSessionSubmission::Verdict::Withdrawn);

        // A taken submission leaves nothing unsent, and the record's answers replace the file's
        // own.
        QTest::newRow("taken, with the record")
            << submitted << record << QString() << QStringLiteral("SUBMITTED") << true << recordAnswers
            << QJsonObject();
        QTest::newRow("taken, without the record")
            << submitted << QJsonObject() << QString() << QStringLiteral("SUBMITTED") << true << ownAnswers
            << QJsonObject();
        // The attempt counts as submitted because its record names a submission with its time, but
        // it was not this file's submission that was taken. The answer 2 therefore stays in
        // pending, beside the recorded 1.
        QTest::newRow("submitted elsewhere")
            << closed << record << QStringLiteral("ATTEMPT_CLOSED") << QStringLiteral("SUBMITTED") << true
            << recordAnswers << ownAnswers;
        // The record still says ACTIVE while the refusal says ATTEMPT_EXPIRED, and the refusal
        // decides the status. The record is otherwise used: its empty list empties the answers,
        // and q1 survives in pending.
        QJsonObject stillListedOpen = openAttempt();
        QTest::newRow("past its time, still listed open")
            << closed << stillListedOpen << QStringLiteral("ATTEMPT_EXPIRED") << QStringLiteral("EXPIRED")
            << false << QJsonObject() << ownAnswers;
        // ATTEMPT_CLOSED alone does not tell whether the attempt was submitted or ran out, so the
        // file says CLOSED and does not claim a submission.
        QTest::newRow("closed without a record")
            << closed << QJsonObject() << QStringLiteral("ATTEMPT_CLOSED") << QStringLiteral("CLOSED")
            << false << ownAnswers << ownAnswers;
        // Its own record that does not say whether it ended: the server's closing word says it did.
        QJsonObject unsaid = openAttempt();
        unsaid.remove(QStringLiteral("status"));
        QTest::newRow("closed, its own record without a status")
            << closed << unsaid << QStringLiteral("ATTEMPT_CLOSED") << QStringLiteral("CLOSED") << false
            << QJsonObject() << ownAnswers;
        // The outcome is that of a closure with no record at all. Had the record of a2 been used,
        // its empty list would have wiped the answer to q1.
        QTest::newRow("another attempt's record is not taken")
            << closed << openAttempt(QStringLiteral("a2")) << QStringLiteral("ATTEMPT_EXPIRED")
            << QStringLiteral("EXPIRED") << false << ownAnswers << ownAnswers;
        // A list of attempts may leave the answers out: the student's stay.
        QJsonObject recordWithoutAnswers = record;
        recordWithoutAnswers.remove(QStringLiteral("answers"));
        QTest::newRow("taken, the record carrying no answers")
            << submitted << recordWithoutAnswers << QString() << QStringLiteral("SUBMITTED") << true
            << ownAnswers << QJsonObject();
        QTest::newRow("submitted elsewhere, the record carrying no answers")
            << closed << recordWithoutAnswers << QStringLiteral("ATTEMPT_CLOSED")
            << QStringLiteral("SUBMITTED") << true << ownAnswers << ownAnswers;
        QJsonObject answersNotAList = record;
        // Text in place of the list is treated like a missing list, so the student's answers are
        // not lost to a malformed record.
        answersNotAList.insert(QStringLiteral("answers"), QStringLiteral("omitted"));
        QTest::newRow("taken, the record's answers no list")
            << submitted << answersNotAList << QString() << QStringLiteral("SUBMITTED") << true << ownAnswers
            << QJsonObject();
        // A withdrawal ends the request, not the attempt: the status stays ACTIVE and the answer
        // remains unsent.
        QTest::newRow("withdrawn: still open")
            << withdrawn << QJsonObject() << QString() << QStringLiteral("ACTIVE") << false << ownAnswers
            << ownAnswers;
    }

    void settled()
    {
        QFETCH(int, verdict);
        QFETCH(QJsonObject, record);
        QFETCH(QString, code);
        QFETCH(QString, status);
        QFETCH(bool, accepted);
        QFETCH(QJsonObject, answers);
        QFETCH(QJsonObject, pending);
        // The file claims a submission taken, as an answer about another attempt once made it: the
        // server's word replaces the claim.
        const QJsonObject marked = QuizSessionSubmission::settled(
            owedFile({{QStringLiteral("submissionAccepted"), true},
                      {QStringLiteral("submissionUnconfirmed"), QStringLiteral("unanswered")},
                      {QStringLiteral("submissionUntoldReads"), 2}}),
            QuizSessionSubmission::Verdict(verdict), record.toVariantMap(), code);
        // The flag is written as false, not removed, whereas the kept body and the doubt are taken
        // out of the file.
        QCOMPARE(marked.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QVERIFY(!marked.contains(QStringLiteral("submission")));
        QVERIFY(!marked.contains(QStringLiteral("submissionUnconfirmed")));
        QVERIFY(!marked.contains(QStringLiteral("submissionUntoldReads")));
        // The reader has to agree with the members checked above, or the settled submission would
        // be sent again.
        QVERIFY(!QuizSessionSubmission::owedIn(marked));
        QCOMPARE(
            marked.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")).toString(),
            status);
        // Holds in the row with the record of a2 as well: settling must not turn the file into
        // another attempt's.
        QCOMPARE(marked.value(QStringLiteral("attemptId")), QJsonValue(QStringLiteral("a1")));
        QCOMPARE(marked.value(QStringLiteral("answers")).toObject(), answers);
        QCOMPARE(marked.value(QStringLiteral("pending")).toObject(), pending);
        // The file went in with true, so the rows that expect false show that the claim is
        // overwritten and not merely left unset.
        QCOMPARE(marked.value(QStringLiteral("submissionAccepted")), QJsonValue(accepted));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class is declared in a
// source file, which is why its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_QuizSessionSubmission)
#include "tst_QuizSessionSubmission.moc"
