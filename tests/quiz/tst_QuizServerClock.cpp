#include "quiz/QuizServerClock.h"

#include <QTest>
#include <QTimeZone>

namespace {

const QDateTime kLocal = QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc());

QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

// The server's time kept from the Date of its answers on the local elapsed-time clock.
class tst_QuizServerClock : public QObject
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
    }

    void httpDates()
    {
        QFETCH(QByteArray, header);
        QFETCH(QDateTime, time);
        const QDateTime parsed = QuizServerClock::parseHttpDate(header);
        QCOMPARE(parsed.isValid(), time.isValid());
        if (time.isValid()) {
            QCOMPARE(parsed, time);
            QCOMPARE(parsed.timeSpec(), Qt::UTC);
        }
    }

    // Each row: stamps seen at elapsed times, then the time read at an elapsed time.
    void estimates_data()
    {
        QTest::addColumn<QList<QDateTime>>("stamps");
        QTest::addColumn<QList<qint64>>("seenAt");
        QTest::addColumn<qint64>("readAt");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime stamp = at(QStringLiteral("2024-05-01T09:50:00Z"));
        QTest::newRow("no stamp: the local clock")
            << QList<QDateTime>() << QList<qint64>() << qint64(5000) << kLocal;
        QTest::newRow("an invalid stamp: the local clock")
            << QList<QDateTime>{QDateTime()} << QList<qint64>{1000} << qint64(5000) << kLocal;
        QTest::newRow("ten minutes behind the computer")
            << QList<QDateTime>{stamp} << QList<qint64>{1000} << qint64(1000) << stamp;
        QTest::newRow("moved on by the elapsed clock")
            << QList<QDateTime>{stamp} << QList<qint64>{1000} << qint64(91500) << stamp.addMSecs(90500);
        QTest::newRow("a later stamp improves it")
            << QList<QDateTime>{stamp, stamp.addSecs(11)} << QList<qint64>{1000, 11100} << qint64(11100)
            << stamp.addSecs(11);
        QTest::newRow("an earlier stamp only came slowly")
            << QList<QDateTime>{stamp, stamp.addSecs(3)} << QList<qint64>{1000, 9000} << qint64(9000)
            << stamp.addSecs(8);
        QTest::newRow("the server's clock was set back")
            << QList<QDateTime>{stamp, stamp.addSecs(-3600)} << QList<qint64>{1000, 2000} << qint64(2000)
            << stamp.addSecs(-3600);
        QTest::newRow("an invalid stamp keeps the estimate")
            << QList<QDateTime>{stamp, QDateTime()} << QList<qint64>{1000, 2000} << qint64(4000)
            << stamp.addSecs(3);
        const QDateTime ahead = at(QStringLiteral("2024-05-01T10:10:00+02:00"));
        QTest::newRow("a stamp in another zone") << QList<QDateTime>{ahead} << QList<qint64>{0} << qint64(0)
                                                 << at(QStringLiteral("2024-05-01T08:10:00Z"));
    }

    void estimates()
    {
        QFETCH(QList<QDateTime>, stamps);
        QFETCH(QList<qint64>, seenAt);
        QFETCH(qint64, readAt);
        QFETCH(QDateTime, expected);
        QuizServerClock clock;
        for (qsizetype index = 0; index < stamps.size(); ++index)
            clock.observe(stamps.at(index), seenAt.at(index));
        QCOMPARE(clock.now(kLocal, readAt), expected);
        QCOMPARE(clock.known(), expected != kLocal);
    }
};

QTEST_GUILESS_MAIN(tst_QuizServerClock)
#include "tst_QuizServerClock.moc"
