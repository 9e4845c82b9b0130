/*
 * Checks how changes made since a read are merged with the activity and the queue that the file
 * holds. For the activity, a row's script replays the changes on a fresh ActivityChanges, and the
 * result is laid over the same two stored records, r1 and r3. For the queue, r4 is settled first
 * and the stored and current entries are then joined. Both tests end with clear() and a second
 * merge, which shows that nothing tracked earlier still counts.
 */
#include "learning/ActivityChanges.h"

#include <QTest>
#include <functional>

using quorin::ActivityChanges;
using Script = std::function<void(ActivityChanges &)>;

// Needed for a std::function to be a column of a data table and to be fetched with QFETCH.
Q_DECLARE_METATYPE(Script)

namespace {

const QString kId = QStringLiteral("r_id");
const QString kTitle = QStringLiteral("title");
const QString kPosition = QStringLiteral("positionMs");
const QString kCompleted = QStringLiteral("completed");
const QString kTimestamp = QStringLiteral("timestamp");
// The keys given to set() say which values of the record count as changed. An opening claims just
// the title and the timestamp, so the position 0 and the completed false of its new record do not
// overwrite stored ones.
const QStringList kOpeningKeys{kTitle, kTimestamp};
const QStringList kPositionKeys{kPosition, kTimestamp};
// A mark claims no timestamp, so a marked r1 keeps its stamp t1.
const QStringList kMarkKeys{kCompleted, kPosition};

QVariantMap record(const QString &id, const QString &title, qint64 position, bool completed,
                   const QString &stamp)
{
    return {{kId, id}, {kTitle, title}, {kPosition, position}, {kCompleted, completed}, {kTimestamp, stamp}};
}

// As the file holds them.
const QVariantMap r1 = record(QStringLiteral("r1"), QStringLiteral("One"), 1000, false, QStringLiteral("t1"));
// The completed record stands second, so a row that touches it shows both what it keeps and that
// it moves to the front.
const QVariantMap r3 =
    record(QStringLiteral("r3"), QStringLiteral("Three"), 3000, true, QStringLiteral("t1"));

QVariantMap entry(const QString &id, bool hadPrevious, const QVariantMap &previous = {})
{
    return {{QStringLiteral("resourceId"), id},
            {QStringLiteral("hadPreviousRecord"), hadPrevious},
            {QStringLiteral("previousRecord"), previous}};
}

} // namespace

// The learning activity changed since the stored one was read, laid over it when it is read again
// (it could not be read, or the file holds another text since): what the file holds stays, what
// changed meanwhile wins key by key, and the completions the file queued go first, but those
// settled meanwhile.
class tst_ActivityChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void activityOver_data()
    {
        QTest::addColumn<QVariantList>("current");
        QTest::addColumn<Script>("changes");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QVariantList>("expected");

        const QVariantList stored{r1, r3};
        const QVariantMap r5 =
            record(QStringLiteral("r5"), QStringLiteral("Five"), 0, false, QStringLiteral("t2"));
        QTest::newRow("nothing done meanwhile")
            << QVariantList{} << Script([](ActivityChanges &) {}) << qsizetype(50) << stored;
        // The file has no r5, so the record goes in whole, including the position and completion
        // that are not among the opening keys.
        QTest::newRow("a record made meanwhile goes first")
            << QVariantList{r5} << Script([r5](ActivityChanges &changes) { changes.set(r5, kOpeningKeys); })
            << qsizetype(50) << QVariantList{r5, r1, r3};

        // Opened again meanwhile: a new record at position 0, not completed, with the new title.
        const QVariantMap reopened =
            record(QStringLiteral("r3"), QStringLiteral("Three, renamed"), 0, false, QStringLiteral("t2"));
        // The merge takes the title and stamp t2 from the reopened record but keeps position 3000
        // and completed true from the file. The result stands before r1.
        QVariantMap reopenedOver = r3;
        reopenedOver.insert(kTitle, QStringLiteral("Three, renamed"));
        reopenedOver.insert(kTimestamp, QStringLiteral("t2"));
        QTest::newRow("an opening keeps the stored place and completion")
            << QVariantList{reopened}
            << Script([reopened](ActivityChanges &changes) { changes.set(reopened, kOpeningKeys); })
            << qsizetype(50) << QVariantList{reopenedOver, r1};

        // Two calls to set() for one record add up: the first claims title and timestamp, the
        // second the position. The result has the new title and 45000, while completed stays true
        // from the file because neither call claimed it.
        QVariantMap watched = reopened;
        watched.insert(kPosition, qint64(45000));
        QVariantMap watchedOver = reopenedOver;
        watchedOver.insert(kPosition, qint64(45000));
        QTest::newRow("a place reported meanwhile wins")
            << QVariantList{watched} << Script([reopened, watched](ActivityChanges &changes) {
                   changes.set(reopened, kOpeningKeys);
                   changes.set(watched, kPositionKeys);
               })
            << qsizetype(50) << QVariantList{watchedOver, r1};

        // Both maps are r1 with completed true and position 0: one is the current record, the
        // other the expected result.
        QVariantMap unmarked = r1;
        unmarked.insert(kCompleted, true);
        unmarked.insert(kPosition, qint64(0));
        QVariantMap markedOver = r1;
        markedOver.insert(kCompleted, true);
        markedOver.insert(kPosition, qint64(0));
        QTest::newRow("a mark meanwhile wins")
            << QVariantList{unmarked}
            << Script([unmarked](ActivityChanges &changes) { changes.set(unmarked, kMarkKeys); })
            << qsizetype(50) << QVariantList{markedOver, r3};
        // The current list still holds the marked record, yet the result is the stored r1: once
        // forget() withdraws both keys, no value of the current record is taken.
        QTest::newRow("a mark undone meanwhile leaves the stored record")
            << QVariantList{unmarked} << Script([unmarked](ActivityChanges &changes) {
                   changes.set(unmarked, kMarkKeys);
                   changes.forget(QStringLiteral("r1"), kMarkKeys);
               })
            << qsizetype(50) << QVariantList{r1, r3};
        // The merged order is r5, r1, r3, so a limit of 2 drops r3, the last stored one.
        QTest::newRow("cut to the limit from the end")
            << QVariantList{r5} << Script([r5](ActivityChanges &changes) { changes.set(r5, kOpeningKeys); })
            << qsizetype(2) << QVariantList{r5, r1};
    }

    void activityOver()
    {
        QFETCH(QVariantList, current);
        QFETCH(Script, changes);
        QFETCH(qsizetype, limit);
        QFETCH(QVariantList, expected);
        ActivityChanges activity;
        changes(activity);
        QCOMPARE(activity.activityOver({r1, r3}, current, limit), expected);
        activity.clear();
        // With no changes and no current records the stored list comes back. The row with limit 2
        // still expects both records, since just two are stored.
        QCOMPARE(activity.activityOver({r1, r3}, {}, limit), QVariantList({r1, r3}).mid(0, limit));
    }

    void queueOver_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QVariantList>("current");
        QTest::addColumn<QVariantList>("expected");

        QTest::newRow("the file's queue first")
            << QVariantList{entry(QStringLiteral("r1"), true, r1)}
            << QVariantList{entry(QStringLiteral("r5"), false)}
            << QVariantList{entry(QStringLiteral("r1"), true, r1), entry(QStringLiteral("r5"), false)};
        // The file's entry wins because it carries the record from before the mark; the later
        // entry has none to go back to.
        QTest::newRow("a resource the file queues is queued once, as the file has it")
            << QVariantList{entry(QStringLiteral("r1"), true, r1)}
            << QVariantList{entry(QStringLiteral("r1"), false)}
            << QVariantList{entry(QStringLiteral("r1"), true, r1)};
        // The mark was made without knowledge of the file, so its entry says there was no earlier
        // record. r3 is in the activity passed to queueOver(), so the entry gains that record.
        QTest::newRow("a mark meanwhile of a record the file holds undoes to that record")
            << QVariantList{} << QVariantList{entry(QStringLiteral("r3"), false)}
            << QVariantList{entry(QStringLiteral("r3"), true, r3)};
        // A copy of the file put back after the platform confirmed (or refused) a completion it
        // queues: the completion is not sent again.
        QTest::newRow("a completion settled since the read is not queued again")
            << QVariantList{entry(QStringLiteral("r4"), true, r1), entry(QStringLiteral("r1"), true, r1)}
            << QVariantList{} << QVariantList{entry(QStringLiteral("r1"), true, r1)};
        // Settling removes the file's entry for r4 but not the current one. r4 is not in the
        // activity passed in, so its entry keeps hadPreviousRecord false.
        QTest::newRow("a completion settled and marked again is queued as marked again")
            << QVariantList{entry(QStringLiteral("r4"), true, r1)}
            << QVariantList{entry(QStringLiteral("r4"), false)}
            << QVariantList{entry(QStringLiteral("r4"), false)};
    }

    void queueOver()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QVariantList, current);
        QFETCH(QVariantList, expected);
        ActivityChanges changes;
        // This runs for every row but matters just to those that queue r4.
        changes.settled(QStringLiteral("r4"));
        QCOMPARE(changes.queueOver(stored, current, {r1, r3}), expected);
        // Read again, the settled completions count no more.
        changes.clear();
        // The same stored entry that was left out while r4 counted as settled is accepted after
        // clear().
        QVERIFY(changes.queueOver({entry(QStringLiteral("r4"), true, r1)}, {}, {})
                    .contains(entry(QStringLiteral("r4"), true, r1)));
    }
};

QTEST_GUILESS_MAIN(tst_ActivityChanges)
#include "tst_ActivityChanges.moc"
