/*
 * Checks when a reported segment lies close enough to a restore's target to count as reaching it.
 * The first test puts one segment at a time through the static rule and through a restarted
 * object, and both have to agree. The others use the object alone: segments are noted against one
 * target, then retarget or restart changes the situation and reached is asked again.
 */
#include "media/RestoreSourceReach.h"

#include <QList>
#include <QTest>
#include <utility>

using Segment = std::pair<qint64, qint64>;
// QList<Segment> is a column type in a data table below, and QFETCH reads columns back by
// metatype.
Q_DECLARE_METATYPE(QList<Segment>)

// Whether the source of a restore's target has answered, from the segments the proxy reports,
// also when the target moves after they came.
class tst_RestoreSourceReach : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void segmentReaches_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("reaches");

        QTest::newRow("the first segment, target 0") << qint64(0) << qint64(2000) << qint64(0) << true;
        // The margin is inclusive: a start 2500 after the target counts, 2501 does not.
        QTest::newRow("starting 2500 in, target 0") << qint64(2500) << qint64(4500) << qint64(0) << true;
        QTest::newRow("starting 2501 in, target 0") << qint64(2501) << qint64(4500) << qint64(0) << false;
        QTest::newRow("holding the target") << qint64(58000) << qint64(64000) << qint64(60000) << true;
        // The same edge before the target: 60000 - 57500 = 2500 counts, 60000 - 57499 = 2501 does
        // not.
        QTest::newRow("ending 2500 before it") << qint64(55000) << qint64(57500) << qint64(60000) << true;
        QTest::newRow("ending 2501 before it") << qint64(55000) << qint64(57499) << qint64(60000) << false;
        QTest::newRow("starting 2501 after it") << qint64(62501) << qint64(64000) << qint64(60000) << false;
        QTest::newRow("the first segment, a target past the end")
            << qint64(0) << qint64(2000) << qint64(6713) << false;
    }

    void segmentReaches()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, target);
        QFETCH(bool, reaches);
        QCOMPARE(RestoreSourceReach::segmentReaches(start, end, target), reaches);
        RestoreSourceReach reach;
        reach.restart(false);
        reach.noteSegment(start, end, target);
        QCOMPARE(reach.reached(), reaches);
    }

    // Segments reported while the target was one place count once it lands at another.
    void aMovedTargetCountsWhatCameBefore_data()
    {
        QTest::addColumn<QList<Segment>>("segments");
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("landing");
        QTest::addColumn<bool>("reached");

        QTest::newRow("past the end, landing at the start")
            << QList<Segment>{{0, 2000}} << qint64(6713) << qint64(0) << true;
        // At 9000 the nearer segment ends 5000 short; 3000 lies inside it.
        QTest::newRow("far past the end, landing on a segment reported")
            << QList<Segment>{{0, 2000}, {2000, 4000}} << qint64(9000) << qint64(3000) << true;
        // 5000 - 2000 = 3000 is beyond the margin, so a move alone must not count as reaching.
        QTest::newRow("nothing where it lands")
            << QList<Segment>{{0, 2000}} << qint64(6713) << qint64(5000) << false;
        QTest::newRow("nothing reported") << QList<Segment>{} << qint64(6713) << qint64(0) << false;
    }

    void aMovedTargetCountsWhatCameBefore()
    {
        QFETCH(QList<Segment>, segments);
        QFETCH(qint64, asked);
        QFETCH(qint64, landing);
        QFETCH(bool, reached);
        RestoreSourceReach reach;
        reach.restart(false);
        for (const auto &[start, end] : segments)
            reach.noteSegment(start, end, asked);
        // Without this, a segment that already reached the asked target would leave the move
        // nothing to prove.
        QVERIFY(!reach.reached());
        reach.retarget(landing);
        QCOMPARE(reach.reached(), reached);
    }

    // A new stream or a new seek forgets what came before; a stream without a proxy session reads
    // its source directly.
    void aRestartForgets()
    {
        RestoreSourceReach reach;
        reach.restart(false);
        reach.noteSegment(0, 2000, 6713);
        reach.restart(false);
        // 0 lies inside the segment noted above, so one that survived the restart would show here
        // as reached.
        reach.retarget(0);
        QVERIFY(!reach.reached());
        reach.restart(true);
        QVERIFY(reach.reached());
        reach.restart(false);
        QVERIFY(!reach.reached());
    }
};

QTEST_APPLESS_MAIN(tst_RestoreSourceReach)
#include "tst_RestoreSourceReach.moc"
