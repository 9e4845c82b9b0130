/*
 * Checks, table by table, the rules that settle what becomes of a quiz submission whose outcome is
 * in doubt. Each slot ending in _data fills a table, and Qt Test runs the slot of the same name
 * without that ending once per row, which fetches the columns by name and compares the answers of
 * QuizSubmissionCheck with the expected ones. The inputs are plain values: attempt records as
 * maps, list entries as JSON, and network failures filled in by hand, so nothing is sent. Rows at
 * a bound are computed from the limits QuizSubmissionCheck declares, not from numbers of their
 * own. The slots share no changing state and can run singly or in any order.
 */
#include "net/NetworkFailure.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizSubmissionCheck.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTest>

// Test tables store their cells by meta type, so the types of QuizSubmissionCheck used as columns
// are declared to Qt here. The macro specialises a Qt template and has to stand at global scope,
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(QuizSubmissionCheck::Claim)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Lookup)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Step)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Standing)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Tries)

namespace {

// Without a status, the record lacks the member (read from an answer, it holds an empty one).
QVariantMap record(const QString &id, const QString &status, const QString &submittedAt = QString())
{
    // The id and status go in exactly as given, without trimming or change of case, so a row that
    // needs a record read from raw server text has to build it another way.
    QVariantMap attempt{{QStringLiteral("id"), id}};
    if (!status.isEmpty())
        attempt.insert(QStringLiteral("status"), status);
    // An empty time leaves the key out as well. record("a1", "EXPIRED") therefore holds just id
    // and status, and the rows "without a submission time" test a missing member, not an empty
    // one.
    if (!submittedAt.isEmpty())
        attempt.insert(QStringLiteral("submittedAt"), submittedAt);
    return attempt;
}

// A well-formed ISO 8601 time in UTC. No row expects this value back; what counts is that it reads
// as a time, in contrast to the "yesterday" used further down.
const QString kTime = QStringLiteral("2024-05-01T10:30:00.000Z");

} // namespace

// An answer to a submission of attempt a1 did not say that the server took a1 (an empty body,
// another attempt's record, a1's record still open); a1's own record decides what follows, and a
// server that keeps answering so is not sent the submission without end.
class tst_QuizSubmissionCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows show an order of precedence. A record that says submitted, ended or open decides
    // first; when it tells nothing, the number of untold reads and the nearness of the end decide
    // whether to go on asking; and the claim with its count of unclear answers can still hold a
    // blind resend back.
    void decide_data()
    {
        // The cells of a row are streamed in the order the columns are added here, and their types
        // must match exactly. A new column has to be given a value in all the rows below.
        QTest::addColumn<QuizSubmissionCheck::Claim>("claim");
        QTest::addColumn<QuizSubmissionCheck::Lookup>("lookup");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QuizSubmissionCheck::Tries>("tries");
        QTest::addColumn<QuizSubmissionCheck::Step>("step");

        using Claim = QuizSubmissionCheck::Claim;
        using Lookup = QuizSubmissionCheck::Lookup;
        using Step = QuizSubmissionCheck::Step;
        const QVariantMap open = record(QStringLiteral("a1"), QStringLiteral("ACTIVE"));
        // This and the expired record below it differ in two members, status and time. The
        // variants after them change one at a time, to show which member turns the decision.
        const QVariantMap submitted = record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime);
        const QVariantMap expired = record(QStringLiteral("a1"), QStringLiteral("EXPIRED"));
        const QVariantMap submittedWithoutTime = record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"));
        const QVariantMap expiredAfterSubmission =
            record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime);
        const QVariantMap unstated = record(QStringLiteral("a1"), QString());
        const QVariantMap unstatedWithTime = record(QStringLiteral("a1"), QString(), kTime);
        // For a claim of Taken or Closed, the count already includes the answer being judged,
        // hence after(1) in the plain rows. Since a still open record expects SendAgain at 1 and
        // NotTaken at this limit, the limit has to be greater than 1 for the table to hold.
        const int last = QuizSubmissionCheck::MaximumUnclearAnswers;
        const int spent = QuizSubmissionCheck::MaximumUntoldReads;
        // After this many unclear answers, the reads of the record since that did not tell, and
        // whether the attempt's end is near.
        const auto after = [](int unclearAnswers, int untoldReads = 0, bool endNear = false) {
            // Tries is filled by position. The first two members are both counts, so swapping them
            // in the struct would still compile here and quietly feed each number to the wrong
            // rule.
            return QuizSubmissionCheck::Tries{unclearAnswers, untoldReads, endNear};
        };

        QTest::newRow("taken, and the record says submitted")
            << Claim::Taken << Lookup::Found << submitted << after(1) << Step::Submitted;
        // The limit on unclear answers bounds further sending, not belief in the record: a
        // submission that the record confirms counts as Submitted even on the last try.
        QTest::newRow("taken, at the last try, and the record says submitted")
            << Claim::Taken << Lookup::Found << submitted << after(last) << Step::Submitted;
        // Nothing was taken by a refusal: the attempt was submitted before it.
        QTest::newRow("closed, and the record says submitted")
            << Claim::Closed << Lookup::Found << submitted << after(1) << Step::Ended;
        // The server's claim does not overrule the record. An expired attempt without a submission
        // time is Ended, though the answer to the submission was a success.
        QTest::newRow("taken, and the record says expired")
            << Claim::Taken << Lookup::Found << expired << after(1) << Step::Ended;
        // The record names a submission, not whose: the attempt ended, and nothing more goes.
        QTest::newRow("taken, the record says submitted without its time")
            << Claim::Taken << Lookup::Found << submittedWithoutTime << after(1) << Step::Ended;
        QTest::newRow("closed, the record says submitted without its time, at the last try")
            << Claim::Closed << Lookup::Found << submittedWithoutTime << after(last) << Step::Ended;
        QTest::newRow("closed, and the record says expired")
            << Claim::Closed << Lookup::Found << expired << after(1) << Step::Ended;
        // The status is EXPIRED as in the plain expired row, and the claim and count are the same.
        // The submission time alone turns Ended into Submitted.
        QTest::newRow("taken, the record past its time with a submission time")
            << Claim::Taken << Lookup::Found << expiredAfterSubmission << after(1) << Step::Submitted;
        // Neither open nor ended: not known, whatever time it names.
        QTest::newRow("taken, the record without a status")
            << Claim::Taken << Lookup::Found << unstated << after(1) << Step::AskAgainLater;
        QTest::newRow("taken, the record without a status names a submission time")
            << Claim::Taken << Lookup::Found << unstatedWithTime << after(1) << Step::AskAgainLater;
        // Running out of tries does not make an unstated record a refusal. NotTaken needs a record
        // that says the attempt is open; without a status the outcome stays unknown.
        QTest::newRow("closed, the record without a status, at the last try")
            << Claim::Closed << Lookup::Found << unstated << after(last) << Step::AskAgainLater;
        // An open record shows that the earlier try did not take effect, so sending again cannot
        // submit the attempt twice.
        QTest::newRow("taken, still open")
            << Claim::Taken << Lookup::Found << open << after(1) << Step::SendAgain;
        QTest::newRow("closed, still open")
            << Claim::Closed << Lookup::Found << open << after(1) << Step::SendAgain;
        // The limit is inclusive. Were it 3, an open record would give SendAgain at counts 1 and 2
        // and NotTaken at 3.
        QTest::newRow("taken, still open after the last try")
            << Claim::Taken << Lookup::Found << open << after(last) << Step::NotTaken;
        QTest::newRow("closed, still open after the last try")
            << Claim::Closed << Lookup::Found << open << after(last) << Step::NotTaken;
        // One past the limit must give the same result as the limit itself, which a test for
        // equality with the limit would not.
        QTest::newRow("past the last try, still open")
            << Claim::Taken << Lookup::Found << open << after(last + 1) << Step::NotTaken;
        // A try given up by its time-out is no unclear answer: its count stays where it was. What
        // the record says decides, as after a success that did not tell.
        QTest::newRow("unanswered, and the record says submitted")
            << Claim::Unanswered << Lookup::Found << submitted << after(0) << Step::Submitted;
        // With no unclear answer counted, an open record leads to another try just as after a
        // success that did not tell.
        QTest::newRow("unanswered, still open")
            << Claim::Unanswered << Lookup::Found << open << after(0) << Step::SendAgain;
        QTest::newRow("unanswered, and the record says expired")
            << Claim::Unanswered << Lookup::Found << expired << after(0) << Step::Ended;
        QTest::newRow("unanswered, the record says submitted without its time")
            << Claim::Unanswered << Lookup::Found << submittedWithoutTime << after(0) << Step::Ended;
        QTest::newRow("unanswered, the record without a status")
            << Claim::Unanswered << Lookup::Found << unstated << after(0) << Step::AskAgainLater;
        // Not known: never taken as either.
        QTest::newRow("no answer to the lookup")
            << Claim::Taken << Lookup::NoAnswer << QVariantMap() << after(1) << Step::AskAgainLater;
        // A lookup that got no answer says nothing about the attempt, so even at the last try the
        // step is to ask again and not to declare the submission NotTaken.
        QTest::newRow("no answer to the lookup, at the last try")
            << Claim::Closed << Lookup::NoAnswer << QVariantMap() << after(last) << Step::AskAgainLater;
        // The unclear answers are at their limit, but no untold read has been counted yet, so
        // asking goes on.
        QTest::newRow("the lookup refused or unreadable")
            << Claim::Taken << Lookup::Untold << QVariantMap() << after(last) << Step::AskAgainLater;
        // Found with an empty map is handled like a record without a status. Code that trusts the
        // lookup value alone would take the missing status for a decision.
        QTest::newRow("found, but no record handed over")
            << Claim::Taken << Lookup::Found << QVariantMap() << after(1) << Step::AskAgainLater;
        // Asking is bounded: a list that answers 500, leaves the attempt out or gives it without a
        // status, read that many times since the try, sends the submission again, the try still in
        // question; so does any read as the attempt's end nears, an answer or none.
        QTest::newRow("unanswered, the list refused, one read short of the bound")
            << Claim::Unanswered << Lookup::Untold << QVariantMap() << after(0, spent - 1)
            << Step::AskAgainLater;
        // Equal to the bound is enough; one read fewer, in the row above, still asks.
        // SendWhileInDoubt is kept apart from SendAgain because no record has shown that the
        // earlier try failed.
        QTest::newRow("unanswered, the list refused at the bound")
            << Claim::Unanswered << Lookup::Untold << QVariantMap() << after(0, spent)
            << Step::SendWhileInDoubt;
        // A record found but lacking a status uses up the asking just as a refused list does.
        QTest::newRow("unanswered, the record without a status at the bound")
            << Claim::Unanswered << Lookup::Found << unstated << after(0, spent) << Step::SendWhileInDoubt;
        // Four reads past the bound must still send, so the comparison has to be "at least", not
        // "equal to".
        QTest::newRow("unanswered, past the bound") << Claim::Unanswered << Lookup::Untold << QVariantMap()
                                                    << after(0, spent + 4) << Step::SendWhileInDoubt;
        QTest::newRow("taken, the list without the attempt at the bound")
            << Claim::Taken << Lookup::Untold << QVariantMap() << after(1, spent) << Step::SendWhileInDoubt;
        QTest::newRow("unanswered, the list refused, the end near")
            << Claim::Unanswered << Lookup::Untold << QVariantMap() << after(0, 1, true)
            << Step::SendWhileInDoubt;
        // The count of untold reads is 0 and the lookup got no answer, so the nearness of the end
        // is the sole reason to send here.
        QTest::newRow("unanswered, no answer to the lookup, the end near")
            << Claim::Unanswered << Lookup::NoAnswer << QVariantMap() << after(0, 0, true)
            << Step::SendWhileInDoubt;
        // A record that tells decides, however near the end or spent the asking.
        QTest::newRow("unanswered, the record says submitted, the end near and asking spent")
            << Claim::Unanswered << Lookup::Found << submitted << after(0, spent, true) << Step::Submitted;
        QTest::newRow("unanswered, the record says expired, the end near")
            << Claim::Unanswered << Lookup::Found << expired << after(0, 1, true) << Step::Ended;
        // The end is near, yet the step is SendAgain and not SendWhileInDoubt: the open record has
        // already removed the doubt.
        QTest::newRow("taken, still open, the end near")
            << Claim::Taken << Lookup::Found << open << after(1, 0, true) << Step::SendAgain;
        // Refused as closed, another try is refused the same: only the record ends it.
        QTest::newRow("closed, the list refused at the bound and the end near")
            << Claim::Closed << Lookup::Untold << QVariantMap() << after(1, spent, true)
            << Step::AskAgainLater;
        // A server that answered without telling as often as it may gets nothing more unasked.
        QTest::newRow("taken, at the last try, the list refused at the bound and the end near")
            << Claim::Taken << Lookup::Untold << QVariantMap() << after(last, spent, true)
            << Step::AskAgainLater;
    }

    // Which reads of the record tell, and which answers of the server count towards the bound.
    void readTold_data()
    {
        // Two flags are needed because a read has three outcomes: it told, it was answered without
        // telling, or it was not answered at all. The last one is false in both columns, so
        // neither flag can be derived from the other.
        QTest::addColumn<QuizSubmissionCheck::Lookup>("lookup");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("told");
        QTest::addColumn<bool>("untold");
        using Lookup = QuizSubmissionCheck::Lookup;
        QTest::newRow("open") << Lookup::Found << record(QStringLiteral("a1"), QStringLiteral("ACTIVE"))
                              << true << false;
        QTest::newRow("submitted") << Lookup::Found
                                   << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime) << true
                                   << false;
        QTest::newRow("past its time")
            << Lookup::Found << record(QStringLiteral("a1"), QStringLiteral("EXPIRED")) << true << false;
        QTest::newRow("without a status")
            << Lookup::Found << record(QStringLiteral("a1"), QString()) << false << true;
        // The lookup value is not enough to count as told. An empty map under Found lands in the
        // same class as a record without a status.
        QTest::newRow("found, no record") << Lookup::Found << QVariantMap() << false << true;
        QTest::newRow("refused, unreadable or not listed")
            << Lookup::Untold << QVariantMap() << false << true;
        // Neither told nor untold. If a missing answer counted as an untold read, a lost
        // connection would use up the bound without the server having said anything.
        QTest::newRow("no answer") << Lookup::NoAnswer << QVariantMap() << false << false;
    }

    void readTold()
    {
        // QFETCH declares a local variable named after the column, so the names must match the
        // addColumn strings. The local "record" hides the helper function of that name, which
        // therefore cannot be called in this slot.
        QFETCH(QuizSubmissionCheck::Lookup, lookup);
        QFETCH(QVariantMap, record);
        QFETCH(bool, told);
        QFETCH(bool, untold);
        QCOMPARE(QuizSubmissionCheck::readTold(lookup, record), told);
        QCOMPARE(QuizSubmissionCheck::readWasUntold(lookup, record), untold);
    }

    void askingIsSpent_data()
    {
        QTest::addColumn<int>("untoldReads");
        QTest::addColumn<bool>("spent");
        // Zero reads must not be spent, so the bound has to be at least 1. The other rows sit one
        // below, at and one above it, and agree with the steps decide() gives at the same counts.
        const int bound = QuizSubmissionCheck::MaximumUntoldReads;
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one short") << bound - 1 << false;
        QTest::newRow("at the bound") << bound << true;
        QTest::newRow("past it") << bound + 1 << true;
    }

    void askingIsSpent()
    {
        QFETCH(int, untoldReads);
        QFETCH(bool, spent);
        QCOMPARE(QuizSubmissionCheck::askingIsSpent(untoldReads), spent);
    }

    // The last turn before the attempt's end sends: the end lies within the wait for the next turn
    // and the margin a turn's read and submission take.
    void endIsNear_data()
    {
        QTest::addColumn<QDateTime>("deadline");
        QTest::addColumn<qint64>("nextTurnInMs");
        QTest::addColumn<bool>("near");
        // The deadlines below are offsets from this moment, and endIsNear() builds the same moment
        // again for the call. Changing one without the other shifts all the rows that have a
        // deadline.
        const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        const qint64 margin = QuizSubmissionCheck::EndMarginMs;
        // An invalid QDateTime stands for an attempt without an end. It must give false, or such
        // an attempt would be treated as about to run out.
        QTest::newRow("no end") << QDateTime() << qint64(0) << false;
        QTest::newRow("far off") << now.addSecs(3600) << qint64(120000) << false;
        // The next turn comes 120000 ms from now, at 10:02:00, and the margin is added to that. An
        // end one second after the sum leaves room for one more turn, so it is not near.
        QTest::newRow("just beyond the next turn and the margin")
            << now.addMSecs(120000 + margin + 1000) << qint64(120000) << false;
        // An end exactly at the sum of wait and margin is already near: the limit is inclusive.
        QTest::newRow("at the next turn and the margin")
            << now.addMSecs(120000 + margin) << qint64(120000) << true;
        // With a wait of 0 the margin alone is compared: one second inside it is near, and one
        // second outside it, in the next row, is not.
        QTest::newRow("within the margin, no turn of its own")
            << now.addMSecs(margin - 1000) << qint64(0) << true;
        QTest::newRow("beyond the margin, no turn of its own")
            << now.addMSecs(margin + 1000) << qint64(0) << false;
        QTest::newRow("now") << now << qint64(15000) << true;
        // The time left is negative here, minus ten minutes, and must still count as near rather
        // than as no end.
        QTest::newRow("past") << now.addSecs(-600) << qint64(15000) << true;
        // The conversion keeps the instant and moves the clock reading three hours ahead.
        // Comparing clock readings instead of instants would put this end far beyond the margin
        // and give false.
        QTest::newRow("an end in another zone, within the margin")
            << now.addMSecs(margin / 2).toOffsetFromUtc(3 * 3600) << qint64(0) << true;
    }

    void endIsNear()
    {
        QFETCH(QDateTime, deadline);
        QFETCH(qint64, nextTurnInMs);
        QFETCH(bool, near);
        const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        QCOMPARE(QuizSubmissionCheck::endIsNear(deadline, now, nextTurnInMs), near);
    }

    void mayResendInDoubt_data()
    {
        QTest::addColumn<QuizSubmissionCheck::Claim>("claim");
        QTest::addColumn<int>("unclearAnswers");
        QTest::addColumn<bool>("may");
        using Claim = QuizSubmissionCheck::Claim;
        const int last = QuizSubmissionCheck::MaximumUnclearAnswers;
        QTest::newRow("unanswered") << Claim::Unanswered << 0 << true;
        // One unclear answer below the limit still lets an unanswered try go again.
        QTest::newRow("unanswered after unclear answers") << Claim::Unanswered << last - 1 << true;
        QTest::newRow("taken") << Claim::Taken << 1 << true;
        // The same limit as in decide(): a success that did not tell allows a resend in doubt at
        // count 1, but not once the count reaches the limit.
        QTest::newRow("taken at the last try") << Claim::Taken << last << false;
        // The count is as low as in the "taken" row, so the claim itself forbids the resend. This
        // agrees with decide(), which goes on asking for a closed attempt even with the end near.
        QTest::newRow("closed") << Claim::Closed << 1 << false;
    }

    void mayResendInDoubt()
    {
        QFETCH(QuizSubmissionCheck::Claim, claim);
        QFETCH(int, unclearAnswers);
        QFETCH(bool, may);
        QCOMPARE(QuizSubmissionCheck::mayResendInDoubt(claim, unclearAnswers), may);
    }

    // A try that failed without the server's answer may have reached it once its request was
    // written whole, however the connection ended; one the server answered, or that never left,
    // did not. A time-out may have come after the request left, written or not.
    void mayHaveReachedServer_data()
    {
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("reached");
        using E = QNetworkReply;
        // Errors of the connection, a proxy or the handshake, paired below with status 0 for "no
        // status arrived". The error kind does not decide among them; whether the request was
        // written does.
        const QList<QPair<const char *, QNetworkReply::NetworkError>> transport{
            {"closed by the server", E::RemoteHostClosedError},
            {"refused when sent once more", E::ConnectionRefusedError},
            {"to be sent once more, and not", E::ContentReSendError},
            {"the network went", E::TemporaryNetworkFailureError},
            {"the session failed", E::NetworkSessionFailedError},
            {"a proxy closed it", E::ProxyConnectionClosedError},
            {"a proxy timed out", E::ProxyTimeoutError},
            {"an unknown proxy error", E::UnknownProxyError},
            {"a broken answer", E::ProtocolFailure},
            {"cancelled", E::OperationCanceledError},
            {"an unknown network error", E::UnknownNetworkError},
            {"a handshake failed", E::SslHandshakeFailedError},
        };
        for (const auto &[name, error] : transport) {
            // Each entry yields two rows that differ in the written flag, so twelve errors make
            // twenty-four rows. The suffix keeps the row names distinct. The text from qPrintable
            // lives until the end of the statement, which is long enough because newRow copies the
            // name.
            QTest::newRow(qPrintable(QStringLiteral("%1, written").arg(QLatin1String(name))))
                << error << 0 << true << false << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, not written").arg(QLatin1String(name))))
                << error << 0 << false << false << false;
        }
        // A status of 200 together with a closed connection is not a complete answer. The try
        // stays in doubt, so a status other than 0 must not be read as "the server answered".
        QTest::newRow("the answer's head came, its body cut short")
            << E::RemoteHostClosedError << 200 << true << false << true;
        // The same 409 gives the opposite result below when it comes with ContentConflictError.
        // The error tells a cut-off refusal from a finished one.
        QTest::newRow("a refusal's head came, its body cut short")
            << E::RemoteHostClosedError << 409 << true << false << true;
        QTest::newRow("timed out, written") << E::TimeoutError << 0 << true << true << true;
        // The one case where an unwritten request still may have arrived. Without the time-out
        // flag, the "not written" rows above expect false.
        QTest::newRow("timed out before the body was written")
            << E::TimeoutError << 0 << false << true << true;
        // The server's own answers: its statuses and redirects.
        const QList<QPair<const char *, QPair<QNetworkReply::NetworkError, int>>> answered{
            {"409", {E::ContentConflictError, 409}},
            {"404", {E::ContentNotFoundError, 404}},
            {"403", {E::ContentAccessDenied, 403}},
            {"401", {E::AuthenticationRequiredError, 401}},
            {"410", {E::ContentGoneError, 410}},
            {"422", {E::UnknownContentError, 422}},
            {"400", {E::ProtocolInvalidOperationError, 400}},
            {"500", {E::InternalServerError, 500}},
            {"501", {E::OperationNotImplementedError, 501}},
            {"503", {E::ServiceUnavailableError, 503}},
            {"502", {E::UnknownServerError, 502}},
            {"a redirect refused", {E::InsecureRedirectError, 307}},
            {"redirects without end", {E::TooManyRedirectsError, 307}},
        };
        // The written flag is true in all of these rows, so the false result has to come from the
        // kind of error, not from a request that stayed behind.
        for (const auto &[name, answer] : answered)
            QTest::newRow(qPrintable(QStringLiteral("answered %1").arg(QLatin1String(name))))
                << answer.first << answer.second << true << false << false;
    }

    void mayHaveReachedServer()
    {
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(int, httpStatus);
        QFETCH(bool, written);
        QFETCH(bool, timedOut);
        QFETCH(bool, reached);
        // The four members set here are the ones the table varies; the rest of the failure keeps
        // the values it is constructed with.
        NetworkFailure failure;
        failure.networkError = error;
        failure.httpStatus = httpStatus;
        failure.requestWritten = written;
        failure.requestTimedOut = timedOut;
        QCOMPARE(QuizSubmissionCheck::mayHaveReachedServer(failure), reached);
    }

    void decide()
    {
        QFETCH(QuizSubmissionCheck::Claim, claim);
        QFETCH(QuizSubmissionCheck::Lookup, lookup);
        QFETCH(QVariantMap, record);
        QFETCH(QuizSubmissionCheck::Tries, tries);
        QFETCH(QuizSubmissionCheck::Step, step);
        // The expected step is compared for the whole combination of claim, lookup, record and
        // tries, so a row that fails points to one path through the decision.
        QCOMPARE(QuizSubmissionCheck::decide(claim, lookup, record, tries), step);
    }

    // What a record says of its attempt, wherever it came from: open, submitted, submitted with no
    // time given, run out of time without a submission, ended otherwise with no submission time,
    // or, without a status, nothing; and whether that ends what is kept for the attempt.
    void standingOf_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QuizSubmissionCheck::Standing>("standing");
        QTest::addColumn<bool>("ended");
        using Standing = QuizSubmissionCheck::Standing;
        QTest::newRow("open") << record(QStringLiteral("a1"), QStringLiteral("ACTIVE")) << Standing::Open
                              << false;
        // A submission time beside an open status does not count: the status is judged first, and
        // the attempt stays Open and not ended.
        QTest::newRow("open, naming a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("ACTIVE"), kTime) << Standing::Open << false;
        QTest::newRow("submitted, with its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime) << Standing::Submitted
            << true;
        QTest::newRow("past its time, submitted before")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime) << Standing::Submitted << true;
        QTest::newRow("past its time, without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED")) << Standing::Expired << true;
        // "yesterday" does not read as a time and is treated as if the member were missing, so the
        // standing is Expired and not Submitted.
        QTest::newRow("past its time, a time that is no time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), QStringLiteral("yesterday"))
            << Standing::Expired << true;
        QTest::newRow("submitted, without its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED")) << Standing::SubmittedWithoutTime
            << true;
        QTest::newRow("submitted, a time that is no time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), QStringLiteral("yesterday"))
            << Standing::SubmittedWithoutTime << true;
        // Built by parseAttempt from JSON, since record() would keep the blanks and small letters.
        // The status " submitted " must lead to the same standing as "SUBMITTED".
        QTest::newRow("submitted, in other letters, without its time")
            << QuizDomain::parseAttempt(
                   QJsonObject{{QStringLiteral("id"), QStringLiteral("a1")},
                               {QStringLiteral("status"), QStringLiteral(" submitted ")}})
            << Standing::SubmittedWithoutTime << true;
        // A status that is neither open, submitted nor expired still ends the attempt. With a
        // valid time the same status counts as a submission, as the table for saysSubmitted()
        // shows.
        QTest::newRow("closed, without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("CLOSED")) << Standing::Ended << true;
        QTest::newRow("no status") << record(QStringLiteral("a1"), QString()) << Standing::Unsaid << false;
        // Without a status the time has no weight. Unsaid must not count as ended, or what is kept
        // for an attempt could be given up on a record that says nothing.
        QTest::newRow("no status, naming a submission time")
            << record(QStringLiteral("a1"), QString(), kTime) << Standing::Unsaid << false;
        QTest::newRow("no record") << QVariantMap() << Standing::Unsaid << false;
    }

    void standingOf()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QuizSubmissionCheck::Standing, standing);
        QFETCH(bool, ended);
        QCOMPARE(QuizSubmissionCheck::standingOf(record), standing);
        // Both functions are checked on the same record so that they stay in step: in the table,
        // Open and Unsaid are not ended, and the other standings are.
        QCOMPARE(QuizSubmissionCheck::saysEnded(record), ended);
    }

    // What a record says of a submission, wherever it came from: a status other than open and the
    // time of the submission, both.
    void saysSubmitted_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("submitted");
        QTest::newRow("submitted, with its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime) << true;
        QTest::newRow("past its time, submitted before")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime) << true;
        // The status need not be SUBMITTED. CLOSED with a valid time is enough, while SUBMITTED
        // without one, two rows further on, is not.
        QTest::newRow("closed, with a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("CLOSED"), kTime) << true;
        QTest::newRow("past its time, without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED")) << false;
        QTest::newRow("submitted, without its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED")) << false;
        QTest::newRow("submitted, a time that is no time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), QStringLiteral("yesterday"))
            << false;
        QTest::newRow("open, naming a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("ACTIVE"), kTime) << false;
        QTest::newRow("no status, naming a submission time")
            << record(QStringLiteral("a1"), QString(), kTime) << false;
        QTest::newRow("no status, no time") << record(QStringLiteral("a1"), QString()) << false;
        QTest::newRow("no record") << QVariantMap() << false;
    }

    void saysSubmitted()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, submitted);
        QCOMPARE(QuizSubmissionCheck::saysSubmitted(record), submitted);
    }

    // Only the submitted attempt's own record, saying submitted, settles a success by itself.
    void successTells_data()
    {
        // The attempt asked about is a1 throughout. The rows therefore vary two things: whose
        // record came back, and whether it says submitted with a valid time.
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("tells");
        QTest::newRow("its own, submitted")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime) << true;
        QTest::newRow("its own, past its time after a submission")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime) << true;
        QTest::newRow("its own, past its time without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED")) << false;
        QTest::newRow("its own, submitted without its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED")) << false;
        QTest::newRow("its own, without a status") << record(QStringLiteral("a1"), QString()) << false;
        QTest::newRow("its own, without a status, naming a submission time")
            << record(QStringLiteral("a1"), QString(), kTime) << false;
        QTest::newRow("an empty body") << QVariantMap() << false;
        QTest::newRow("its own, still open")
            << record(QStringLiteral("a1"), QStringLiteral("ACTIVE")) << false;
        // The record is a complete submission, but of a2. Accepting it would settle a1 on the
        // strength of another attempt's result.
        QTest::newRow("another attempt's, submitted")
            << record(QStringLiteral("a2"), QStringLiteral("SUBMITTED"), kTime) << false;
        // Ids are compared with regard to case, so A1 is a different attempt from a1.
        // ofAnotherAttempt() draws the same line.
        QTest::newRow("an id differing in case")
            << record(QStringLiteral("A1"), QStringLiteral("SUBMITTED"), kTime) << false;
    }

    void successTells()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, tells);
        QCOMPARE(QuizSubmissionCheck::successTells(record, QStringLiteral("a1")), tells);
        // With no attempt to speak of, nothing tells.
        QVERIFY(!QuizSubmissionCheck::successTells(record, QString()));
    }

    void ofAnotherAttempt_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("another");
        // An empty record belongs to no other attempt, so the answer is false. This function is
        // thus not the opposite of "is its own record": an empty body and a foreign record are
        // told apart.
        QTest::newRow("no record") << QVariantMap() << false;
        QTest::newRow("its own") << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED")) << false;
        QTest::newRow("another attempt's")
            << record(QStringLiteral("a2"), QStringLiteral("SUBMITTED")) << true;
        QTest::newRow("an id differing in case")
            << record(QStringLiteral("A1"), QStringLiteral("SUBMITTED")) << true;
    }

    void ofAnotherAttempt()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, another);
        QCOMPARE(QuizSubmissionCheck::ofAnotherAttempt(record, QStringLiteral("a1")), another);
    }

    void recordIn_data()
    {
        QTest::addColumn<QJsonArray>("attempts");
        QTest::addColumn<QString>("attemptId");
        QTest::addColumn<QString>("status");
        // The blanks around the id and the small letters of the status are deliberate test input:
        // the record found must come back with "a1" and "ACTIVE".
        const QJsonObject a1{{QStringLiteral("id"), QStringLiteral(" a1 ")},
                             {QStringLiteral("status"), QStringLiteral("active")}};
        const QJsonObject a2{{QStringLiteral("id"), QStringLiteral("a2")},
                             {QStringLiteral("status"), QStringLiteral("SUBMITTED")}};
        // The entry for a2 stands first, so taking the first element of the list would fail. The
        // plain string literals are stored as QString, which is the type of the two last columns.
        QTest::newRow("found among others, read as every record is") << QJsonArray{a2, a1} << "a1"
                                                                     << "ACTIVE";
        QTest::newRow("not listed") << QJsonArray{a2} << "a1"
                                    << "";
        QTest::newRow("an empty list") << QJsonArray() << "a1"
                                       << "";
        // A bare string "a1", a number and an object without an id. The string equals the id asked
        // for and still must not match, because it is not a record.
        QTest::newRow("entries that are no records")
            << QJsonArray{QStringLiteral("a1"), 1,
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("ACTIVE")}}}
            << "a1"
            << "";
        // The second entry has an empty id, equal to the empty id asked for. It must not match, or
        // a caller without an attempt would be handed a record.
        QTest::newRow("no id asked for")
            << QJsonArray{a1, QJsonObject{{QStringLiteral("id"), QString()}}} << ""
            << "";
    }

    void recordIn()
    {
        QFETCH(QJsonArray, attempts);
        QFETCH(QString, attemptId);
        QFETCH(QString, status);
        const QVariantMap found = QuizSubmissionCheck::recordIn(attempts, attemptId);
        // A missing key reads as an empty string from the map, so the same comparison covers the
        // rows that expect nothing to be found.
        QCOMPARE(found.value(QStringLiteral("status")).toString(), status);
        // The id is checked just for rows that expect a match, and against the id asked for. For
        // the first row, " a1 " in the list has to come back as "a1".
        if (!status.isEmpty())
            QCOMPARE(found.value(QStringLiteral("id")).toString(), attemptId);
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc file included after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_QuizSubmissionCheck)
#include "tst_QuizSubmissionCheck.moc"
