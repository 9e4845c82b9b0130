#include "net/ServerClock.h"
#include "net/ServerTime.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <ctime>

namespace {

const QDateTime kLocal = QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());

QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QByteArray header(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// One answer of the server: its Date header (empty: none), when it came on the elapsed-time clock
// and how long its request took.
struct Answer
{
    QByteArray date;
    qint64 receivedMs = 0;
    qint64 roundTripMs = 100;
};

} // namespace

Q_DECLARE_METATYPE(Answer)

// The server's time kept from the Date of its answers on the local elapsed-time clock: what one
// answer may move, what two must agree on, and when a deadline counts as passed.
class tst_ServerClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void httpDates_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("as servers write it")
            << QByteArray("Wed, 01 May 2024 10:09:30 GMT") << at(QStringLiteral("2024-05-01T10:09:30Z"));
        QTest::newRow("blanks around it")
            << QByteArray("  Sun, 06 Nov 1994 08:49:37 GMT ") << at(QStringLiteral("1994-11-06T08:49:37Z"));
        QTest::newRow("an hour of 23")
            << QByteArray("Tue, 31 Dec 2024 23:59:59 GMT") << at(QStringLiteral("2024-12-31T23:59:59Z"));
        QTest::newRow("empty") << QByteArray() << QDateTime();
        QTest::newRow("not a date") << QByteArray("soon") << QDateTime();
        QTest::newRow("no zone") << QByteArray("Wed, 01 May 2024 10:09:30") << QDateTime();
        QTest::newRow("a day that does not exist")
            << QByteArray("Wed, 31 Apr 2024 10:09:30 GMT") << QDateTime();
        QTest::newRow("two values merged into one header")
            << QByteArray("Wed, 01 May 2024 10:09:30 GMT, Wed, 01 May 2024 10:09:31 GMT") << QDateTime();
        // Read as the computer's own time, it would not exist, or land an hour off.
        QTest::newRow("the hour the computer's clock skips in spring")
            << QByteArray("Sun, 29 Mar 2026 02:30:00 GMT") << at(QStringLiteral("2026-03-29T02:30:00Z"));
        QTest::newRow("the hour the computer's clock repeats in autumn")
            << QByteArray("Sun, 25 Oct 2026 02:30:00 GMT") << at(QStringLiteral("2026-10-25T02:30:00Z"));
    }

    void httpDates()
    {
        QFETCH(QByteArray, header);
        QFETCH(QDateTime, time);
        // A computer in a zone with summer time (as a rule, so no zone database is needed).
        const QByteArray zoneBefore = qgetenv("TZ");
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        const QDateTime parsed = ServerClock::parseHttpDate(header);
        if (zoneBefore.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zoneBefore);
        tzset();
        QCOMPARE(parsed.isValid(), time.isValid());
        if (time.isValid()) {
            QCOMPARE(parsed, time);
            QCOMPARE(parsed.timeSpec(), Qt::UTC);
        }
    }

    // Each row: the answers that came, then the estimate read 1 s after the last one, whether it
    // is confirmed, and whether a deadline five minutes after the server's true time (10:00:00
    // at 1 s on the elapsed clock, its answers' round trip 100 ms) has passed for a time-up to
    // fire.
    void estimates_data()
    {
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<QDateTime>("estimate");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("timeUp");

        const QDateTime truth = at(QStringLiteral("2024-05-01T10:00:00Z"));
        // Two answers of the true time, a second apart: a confirmed estimate, read at 3 s.
        const QList<Answer> settled{{header(truth), 1000}, {header(truth.addSecs(1)), 2000}};
        const auto after = [&settled](const QList<Answer> &more) { return settled + more; };

        QTest::newRow("no answer at all: the computer's clock, unconfirmed")
            << QList<Answer>() << kLocal << false << false;
        QTest::newRow("answers without a Date: unknown")
            << QList<Answer>{{QByteArray(), 1000}, {QByteArray(), 2000}} << kLocal << false << false;
        QTest::newRow("a garbage Date: unknown")
            << QList<Answer>{{"yesterday", 1000}, {"Wed, 01 May 2024 25:00:00 GMT", 2000}} << kLocal << false
            << false;
        QTest::newRow("two Date values merged: unknown")
            << QList<Answer>{{header(truth) + ", " + header(truth), 1000}} << kLocal << false << false;
        QTest::newRow("one answer: known, not confirmed")
            << QList<Answer>{{header(truth), 1000}} << truth.addSecs(1) << false << false;
        QTest::newRow("two agreeing answers: confirmed") << settled << truth.addSecs(2) << true << false;
        QTest::newRow("a slow answer still agrees")
            << after({{header(truth.addSecs(2)), 30000, 28000}}) << truth.addSecs(30) << true << false;
        QTest::newRow("a stamp an hour ahead is held") << after({{header(truth.addSecs(3600)), 2500}})
                                                       << truth.addSecs(2).addMSecs(500) << true << false;
        QTest::newRow("a stamp an hour behind is held") << after({{header(truth.addSecs(-3600)), 2500}})
                                                        << truth.addSecs(2).addMSecs(500) << true << false;
        QTest::newRow("a stamp 55 s back is held")
            << after({{header(truth.addSecs(-55)), 2500}}) << truth.addSecs(2).addMSecs(500) << true << false;
        QTest::newRow("a stamp 295 s back is held") << after({{header(truth.addSecs(-295)), 2500}})
                                                    << truth.addSecs(2).addMSecs(500) << true << false;
        QTest::newRow("two agreeing stamps 295 s back: the server's clock was set back")
            << after({{header(truth.addSecs(-295)), 2500}, {header(truth.addSecs(-294)), 3000}})
            << truth.addSecs(-293) << true << false;
        QTest::newRow("two agreeing stamps ten minutes ahead move it, and time is up")
            << after({{header(truth.addSecs(600)), 2500}, {header(truth.addSecs(601)), 3000}})
            << truth.addSecs(602) << true << true;
        QTest::newRow("ten minutes ahead from the first answer: known, never confirmed alone")
            << QList<Answer>{{header(truth.addSecs(600)), 1000}} << truth.addSecs(601) << false << false;
        QTest::newRow("ten minutes ahead from the first two answers: confirmed, time is up")
            << QList<Answer>{{header(truth.addSecs(600)), 1000}, {header(truth.addSecs(601)), 2000}}
            << truth.addSecs(602) << true << true;
        QTest::newRow("a stray first answer is outvoted by two true ones")
            << QList<Answer>{{header(truth.addSecs(3600)), 1000},
                             {header(truth.addSecs(1)), 2000},
                             {header(truth.addSecs(2)), 3000}}
            << truth.addSecs(3) << true << false;
        QTest::newRow("a held stamp and a third that agrees with neither: the estimate stays")
            << after({{header(truth.addSecs(3600)), 2500}, {header(truth.addSecs(-3600)), 3000}})
            << truth.addSecs(3) << true << false;
        QTest::newRow("garbage after a confirmed estimate changes nothing")
            << after({{"soon", 2500}, {QByteArray(), 2600}, {header(truth) + ", " + header(truth), 2700}})
            << truth.addSecs(2).addMSecs(700) << true << false;
    }

    void estimates()
    {
        QFETCH(QList<Answer>, answers);
        QFETCH(QDateTime, estimate);
        QFETCH(bool, confirmed);
        QFETCH(bool, timeUp);
        const QDateTime deadline = at(QStringLiteral("2024-05-01T10:05:00Z"));
        ServerClock clock;
        qint64 last = 0;
        for (const Answer &answer : std::as_const(answers)) {
            clock.observe(ServerClock::parseHttpDate(answer.date), answer.receivedMs, answer.roundTripMs);
            last = answer.receivedMs;
        }
        const qint64 readAt = answers.isEmpty() ? 0 : last + 1000;
        QCOMPARE(clock.now(kLocal, readAt), estimate);
        QCOMPARE(clock.confirmed(), confirmed);
        QCOMPARE(clock.confirmedPast(deadline, readAt), timeUp);
    }

    // The client's one estimate, on clocks the test holds: the computer's calendar ten minutes off
    // either way changes nothing once the server's answers have told the time, and until then
    // nothing is judged confirmed.
    void clientEstimateIgnoresTheComputersCalendar_data()
    {
        QTest::addColumn<qint64>("computerAheadBy");
        QTest::newRow("computer ten minutes fast") << qint64(600);
        QTest::newRow("computer ten minutes slow") << qint64(-600);
    }

    void clientEstimateIgnoresTheComputersCalendar()
    {
        QFETCH(qint64, computerAheadBy);
        const QDateTime truth = at(QStringLiteral("2024-05-01T10:00:00Z"));
        qint64 elapsed = 1000;
        ServerTime time({[&] { return truth.addSecs(computerAheadBy).addMSecs(elapsed - 1000); },
                         [&elapsed] { return elapsed; }});
        QSignalSpy reached(&time, &ServerTime::serverReached);
        QSignalSpy confirmedChanges(&time, &ServerTime::confirmedChanged);
        const QDateTime opens = truth.addSecs(120);

        QCOMPARE(time.now(), truth.addSecs(computerAheadBy));
        QVERIFY(!time.confirmedBefore(opens));
        QVERIFY(!time.confirmedPast(truth.addSecs(-300)));

        time.answerReceived(header(truth), 40);
        QCOMPARE(time.now(), truth);
        QVERIFY(time.known());
        QVERIFY(!time.confirmed());
        QVERIFY(!time.confirmedBefore(opens));
        elapsed = 2000;
        time.answerReceived(header(truth.addSecs(1)), 40);
        QVERIFY(time.confirmed());
        QCOMPARE(confirmedChanges.size(), 1);
        QCOMPARE(reached.size(), 2);
        QCOMPARE(time.now(), truth.addSecs(1));
        QVERIFY(time.confirmedBefore(opens));

        // Two minutes on by the elapsed clock, the window has opened, whatever the calendar says.
        elapsed += 120000;
        QVERIFY(!time.confirmedBefore(opens));
        QVERIFY(time.confirmedPast(opens));
        // An answer without a Date still says the server can be reached.
        time.answerReceived(QByteArray(), 40);
        QCOMPARE(reached.size(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_ServerClock)
#include "tst_ServerClock.moc"
