#include "quiz/QuizDomain.h"
#include "quiz/QuizSubmissionCheck.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(QuizSubmissionCheck::Claim)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Lookup)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Step)
Q_DECLARE_METATYPE(QuizSubmissionCheck::Standing)

namespace {

// Without a status, the record lacks the member (read from an answer, it holds an empty one).
QVariantMap record(const QString &id, const QString &status, const QString &submittedAt = QString())
{
    QVariantMap attempt{{QStringLiteral("id"), id}};
    if (!status.isEmpty())
        attempt.insert(QStringLiteral("status"), status);
    if (!submittedAt.isEmpty())
        attempt.insert(QStringLiteral("submittedAt"), submittedAt);
    return attempt;
}

const QString kTime = QStringLiteral("2024-05-01T10:30:00.000Z");

} // namespace

// An answer to a submission of attempt a1 did not say that the server took a1 (an empty body,
// another attempt's record, a1's record still open); a1's own record decides what follows, and a
// server that keeps answering so is not sent the submission without end.
class tst_QuizSubmissionCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decide_data()
    {
        QTest::addColumn<QuizSubmissionCheck::Claim>("claim");
        QTest::addColumn<QuizSubmissionCheck::Lookup>("lookup");
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<int>("unclearAnswers");
        QTest::addColumn<QuizSubmissionCheck::Step>("step");

        using Claim = QuizSubmissionCheck::Claim;
        using Lookup = QuizSubmissionCheck::Lookup;
        using Step = QuizSubmissionCheck::Step;
        const QVariantMap open = record(QStringLiteral("a1"), QStringLiteral("ACTIVE"));
        const QVariantMap submitted = record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime);
        const QVariantMap expired = record(QStringLiteral("a1"), QStringLiteral("EXPIRED"));
        const QVariantMap submittedWithoutTime = record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"));
        const QVariantMap expiredAfterSubmission =
            record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime);
        const QVariantMap unstated = record(QStringLiteral("a1"), QString());
        const QVariantMap unstatedWithTime = record(QStringLiteral("a1"), QString(), kTime);
        const int last = QuizSubmissionCheck::MaximumUnclearAnswers;

        QTest::newRow("taken, and the record says submitted")
            << Claim::Taken << Lookup::Found << submitted << 1 << Step::Submitted;
        QTest::newRow("taken, at the last try, and the record says submitted")
            << Claim::Taken << Lookup::Found << submitted << last << Step::Submitted;
        // Nothing was taken by a refusal: the attempt was submitted before it.
        QTest::newRow("closed, and the record says submitted")
            << Claim::Closed << Lookup::Found << submitted << 1 << Step::Ended;
        QTest::newRow("taken, and the record says expired")
            << Claim::Taken << Lookup::Found << expired << 1 << Step::Ended;
        // The record names a submission, not whose: the attempt ended, and nothing more goes.
        QTest::newRow("taken, the record says submitted without its time")
            << Claim::Taken << Lookup::Found << submittedWithoutTime << 1 << Step::Ended;
        QTest::newRow("closed, the record says submitted without its time, at the last try")
            << Claim::Closed << Lookup::Found << submittedWithoutTime << last << Step::Ended;
        QTest::newRow("closed, and the record says expired")
            << Claim::Closed << Lookup::Found << expired << 1 << Step::Ended;
        QTest::newRow("taken, the record past its time with a submission time")
            << Claim::Taken << Lookup::Found << expiredAfterSubmission << 1 << Step::Submitted;
        // Neither open nor ended: not known, whatever time it names.
        QTest::newRow("taken, the record without a status")
            << Claim::Taken << Lookup::Found << unstated << 1 << Step::AskAgainLater;
        QTest::newRow("taken, the record without a status names a submission time")
            << Claim::Taken << Lookup::Found << unstatedWithTime << 1 << Step::AskAgainLater;
        QTest::newRow("closed, the record without a status, at the last try")
            << Claim::Closed << Lookup::Found << unstated << last << Step::AskAgainLater;
        QTest::newRow("taken, still open") << Claim::Taken << Lookup::Found << open << 1 << Step::SendAgain;
        QTest::newRow("closed, still open") << Claim::Closed << Lookup::Found << open << 1 << Step::SendAgain;
        QTest::newRow("taken, still open after the last try")
            << Claim::Taken << Lookup::Found << open << last << Step::NotTaken;
        QTest::newRow("closed, still open after the last try")
            << Claim::Closed << Lookup::Found << open << last << Step::NotTaken;
        QTest::newRow("past the last try, still open")
            << Claim::Taken << Lookup::Found << open << last + 1 << Step::NotTaken;
        // A try given up by its time-out is no unclear answer: its count stays where it was. What
        // the record says decides, as after a success that did not tell.
        QTest::newRow("unanswered, and the record says submitted")
            << Claim::Unanswered << Lookup::Found << submitted << 0 << Step::Submitted;
        QTest::newRow("unanswered, still open")
            << Claim::Unanswered << Lookup::Found << open << 0 << Step::SendAgain;
        QTest::newRow("unanswered, and the record says expired")
            << Claim::Unanswered << Lookup::Found << expired << 0 << Step::Ended;
        QTest::newRow("unanswered, the record says submitted without its time")
            << Claim::Unanswered << Lookup::Found << submittedWithoutTime << 0 << Step::Ended;
        QTest::newRow("unanswered, the record without a status")
            << Claim::Unanswered << Lookup::Found << unstated << 0 << Step::AskAgainLater;
        // Not known: never taken as either.
        QTest::newRow("no answer to the lookup")
            << Claim::Taken << Lookup::NoAnswer << QVariantMap() << 1 << Step::AskAgainLater;
        QTest::newRow("no answer to the lookup, at the last try")
            << Claim::Closed << Lookup::NoAnswer << QVariantMap() << last << Step::AskAgainLater;
        QTest::newRow("the lookup refused or unreadable")
            << Claim::Taken << Lookup::Untold << QVariantMap() << last << Step::AskAgainLater;
        QTest::newRow("found, but no record handed over")
            << Claim::Taken << Lookup::Found << QVariantMap() << 1 << Step::AskAgainLater;
    }

    void decide()
    {
        QFETCH(QuizSubmissionCheck::Claim, claim);
        QFETCH(QuizSubmissionCheck::Lookup, lookup);
        QFETCH(QVariantMap, record);
        QFETCH(int, unclearAnswers);
        QFETCH(QuizSubmissionCheck::Step, step);
        QCOMPARE(QuizSubmissionCheck::decide(claim, lookup, record, unclearAnswers), step);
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
        QTest::newRow("open, naming a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("ACTIVE"), kTime) << Standing::Open << false;
        QTest::newRow("submitted, with its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), kTime) << Standing::Submitted
            << true;
        QTest::newRow("past its time, submitted before")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), kTime) << Standing::Submitted << true;
        QTest::newRow("past its time, without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED")) << Standing::Expired << true;
        QTest::newRow("past its time, a time that is no time")
            << record(QStringLiteral("a1"), QStringLiteral("EXPIRED"), QStringLiteral("yesterday"))
            << Standing::Expired << true;
        QTest::newRow("submitted, without its time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED")) << Standing::SubmittedWithoutTime
            << true;
        QTest::newRow("submitted, a time that is no time")
            << record(QStringLiteral("a1"), QStringLiteral("SUBMITTED"), QStringLiteral("yesterday"))
            << Standing::SubmittedWithoutTime << true;
        QTest::newRow("submitted, in other letters, without its time")
            << QuizDomain::parseAttempt(
                   QJsonObject{{QStringLiteral("id"), QStringLiteral("a1")},
                               {QStringLiteral("status"), QStringLiteral(" submitted ")}})
            << Standing::SubmittedWithoutTime << true;
        QTest::newRow("closed, without a submission time")
            << record(QStringLiteral("a1"), QStringLiteral("CLOSED")) << Standing::Ended << true;
        QTest::newRow("no status") << record(QStringLiteral("a1"), QString()) << Standing::Unsaid << false;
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
        QTest::newRow("another attempt's, submitted")
            << record(QStringLiteral("a2"), QStringLiteral("SUBMITTED"), kTime) << false;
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
        const QJsonObject a1{{QStringLiteral("id"), QStringLiteral(" a1 ")},
                             {QStringLiteral("status"), QStringLiteral("active")}};
        const QJsonObject a2{{QStringLiteral("id"), QStringLiteral("a2")},
                             {QStringLiteral("status"), QStringLiteral("SUBMITTED")}};
        QTest::newRow("found among others, read as every record is") << QJsonArray{a2, a1} << "a1"
                                                                     << "ACTIVE";
        QTest::newRow("not listed") << QJsonArray{a2} << "a1"
                                    << "";
        QTest::newRow("an empty list") << QJsonArray() << "a1"
                                       << "";
        QTest::newRow("entries that are no records")
            << QJsonArray{QStringLiteral("a1"), 1,
                          QJsonObject{{QStringLiteral("status"), QStringLiteral("ACTIVE")}}}
            << "a1"
            << "";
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
        QCOMPARE(found.value(QStringLiteral("status")).toString(), status);
        if (!status.isEmpty())
            QCOMPARE(found.value(QStringLiteral("id")).toString(), attemptId);
    }
};

QTEST_GUILESS_MAIN(tst_QuizSubmissionCheck)
#include "tst_QuizSubmissionCheck.moc"
