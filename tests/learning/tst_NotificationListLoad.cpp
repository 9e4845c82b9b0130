#include "learning/NotificationListLoad.h"

#include <QStringList>
#include <QTest>

using quorin::NotificationListLoad;
using Filter = NotificationListLoad::Filter;
using Outcome = NotificationListLoad::Outcome;

namespace {

QString nameOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Superseded:
        return QStringLiteral("superseded");
    case Outcome::Replaced:
        return QStringLiteral("replaced");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::FailedDroppingRows:
        return QStringLiteral("failed, rows dropped");
    }
    return QString();
}

} // namespace

// Which answers of the notification list are shown, and what the list says meanwhile.
class tst_NotificationListLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step: "all" or "unread" sends a request of that filter; "ok N" and "fail N" hand in
    // the answer to the Nth request of the row; "reset" is a sign-out.
    void steps_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("failureCode");

        const QString failed = QStringLiteral("HTTP_503");
        QTest::newRow("nothing asked") << QStringList() << QStringList() << false << QString();
        QTest::newRow("asked") << QStringList{"all"} << QStringList() << true << QString();
        QTest::newRow("answered") << QStringList{"all", "ok 1"} << QStringList{"replaced"} << false
                                  << QString();
        QTest::newRow("failed, nothing held")
            << QStringList{"all", "fail 1"} << QStringList{"failed"} << false << failed;
        QTest::newRow("asking again clears the failure")
            << QStringList{"all", "fail 1", "all"} << QStringList{"failed"} << true << QString();
        QTest::newRow("asking again succeeds") << QStringList{"all", "fail 1", "all", "ok 2"}
                                               << QStringList{"failed", "replaced"} << false << QString();
        QTest::newRow("asking again fails again") << QStringList{"all", "fail 1", "all", "fail 2"}
                                                  << QStringList{"failed", "failed"} << false << failed;
        QTest::newRow("a failure keeps the rows of its own filter")
            << QStringList{"all", "ok 1", "all", "fail 2"} << QStringList{"replaced", "failed"} << false
            << failed;
        QTest::newRow("the unread rows kept by an unread failure")
            << QStringList{"unread", "ok 1", "unread", "fail 2"} << QStringList{"replaced", "failed"} << false
            << failed;
        QTest::newRow("another filter's rows dropped by a failure")
            << QStringList{"all", "ok 1", "unread", "fail 2"}
            << QStringList{"replaced", "failed, rows dropped"} << false << failed;
        QTest::newRow("rows dropped once")
            << QStringList{"all", "ok 1", "unread", "fail 2", "unread", "fail 3", "all", "fail 4"}
            << QStringList{"replaced", "failed, rows dropped", "failed", "failed"} << false << failed;
        QTest::newRow("the tab left answers first")
            << QStringList{"all", "unread", "ok 1"} << QStringList{"superseded"} << true << QString();
        QTest::newRow("the tab left fails first")
            << QStringList{"all", "unread", "fail 1"} << QStringList{"superseded"} << true << QString();
        QTest::newRow("the tab left fails last")
            << QStringList{"all", "unread", "ok 2", "fail 1"} << QStringList{"replaced", "superseded"}
            << false << QString();
        QTest::newRow("the tab left answers last after a failure")
            << QStringList{"all", "unread", "fail 2", "ok 1"} << QStringList{"failed", "superseded"} << false
            << failed;
        QTest::newRow("asked twice, the first fails late")
            << QStringList{"all", "all", "ok 2", "fail 1"} << QStringList{"replaced", "superseded"} << false
            << QString();
        QTest::newRow("asked twice, the first answers while the second is out")
            << QStringList{"all", "all", "ok 1"} << QStringList{"superseded"} << true << QString();
        QTest::newRow("an answer handed in twice")
            << QStringList{"all", "ok 1", "fail 1"} << QStringList{"replaced", "superseded"} << false
            << QString();
        QTest::newRow("a sign-out supersedes the request out")
            << QStringList{"all", "reset", "fail 1"} << QStringList{"superseded"} << false << QString();
        QTest::newRow("a sign-out clears the failure")
            << QStringList{"all", "fail 1", "reset"} << QStringList{"failed"} << false << QString();
        QTest::newRow("a sign-out lets go of the rows")
            << QStringList{"all", "ok 1", "reset", "unread", "fail 2"} << QStringList{"replaced", "failed"}
            << false << failed;
        QTest::newRow("asked after a sign-out")
            << QStringList{"all", "reset", "all", "ok 1", "ok 2"} << QStringList{"superseded", "replaced"}
            << false << QString();
    }

    void steps()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, outcomes);
        QFETCH(bool, loading);
        QFETCH(QString, failureCode);

        NotificationListLoad load;
        QList<quint64> tickets;
        QStringList seen;
        for (const QString &step : steps) {
            if (step == QLatin1String("all") || step == QLatin1String("unread")) {
                tickets.append(load.begin(step == QLatin1String("all") ? Filter::All : Filter::Unread));
            } else if (step == QLatin1String("reset")) {
                load.reset();
            } else {
                const QStringList parts = step.split(QLatin1Char(' '));
                const quint64 ticket = tickets.at(parts.at(1).toInt() - 1);
                const AppFailure failure =
                    parts.first() == QLatin1String("ok")
                        ? AppFailure()
                        : AppFailure::local(QStringLiteral("HTTP_503"), QStringLiteral("Down"),
                                            QStringLiteral("server"), true);
                seen.append(nameOf(load.answer(ticket, failure)));
            }
        }
        QCOMPARE(seen, outcomes);
        QCOMPARE(load.isLoading(), loading);
        QCOMPARE(load.failure().code, failureCode);
    }

    void failureCarriesTheAnswer()
    {
        NotificationListLoad load;
        const AppFailure failure = AppFailure::local(
            QStringLiteral("INVALID_RESPONSE"), QStringLiteral("Unreadable"), QStringLiteral("server"), true);
        const quint64 ticket = load.begin(Filter::Unread);
        QCOMPARE(load.answer(ticket, failure), Outcome::Failed);
        QCOMPARE(load.failure(), failure);
    }
};

QTEST_APPLESS_MAIN(tst_NotificationListLoad)
#include "tst_NotificationListLoad.moc"
