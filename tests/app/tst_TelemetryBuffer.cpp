/*
 * Exercises a bounded event queue: its limits on count, bytes and age, its removal operations, and
 * the revision number that tells a caller whether the content changed. Events are built as JSON
 * objects with a fixed time, fed to a buffer whose clock the test supplies, and read back as a
 * list of ids in queue order. After most changes the running byte count and the cached text are
 * compared with a fresh serialisation, so an operation that forgets its bookkeeping fails even
 * when the events themselves are right.
 */
#include "app/TelemetryBuffer.h"

#include <QJsonDocument>
#include <QTest>
#include <functional>

namespace {

// The clock and the event times share this fixed UTC moment, so ages come out exact and do not
// depend on when or in which time zone the test runs.
const QDateTime kNow = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

QString isoTime(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

// The padding becomes the text of one attribute. Each character is plain ASCII and adds exactly
// one byte to the compact JSON, which lets a test steer the size of an event.
QJsonObject makeEvent(const QString &id, const QString &eventClass, const QDateTime &occurredAt = kNow,
                      int padding = 0)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("occurredAt"), isoTime(occurredAt)},
            {QStringLiteral("class"), eventClass},
            {QStringLiteral("name"), QStringLiteral("app.test")},
            {QStringLiteral("severity"), QStringLiteral("info")},
            {QStringLiteral("attributes"),
             QJsonObject{{QStringLiteral("reason"), QString(padding, QLatin1Char('p'))}}}};
}

QJsonObject reliability(const QString &id, int padding = 0)
{
    return makeEvent(id, QStringLiteral("reliability"), kNow, padding);
}

QJsonObject usage(const QString &id, int padding = 0)
{
    return makeEvent(id, QStringLiteral("usage"), kNow, padding);
}

QStringList ids(const QJsonArray &events)
{
    QStringList result;
    for (const QJsonValue &event : events)
        result.append(event.toObject().value(QStringLiteral("id")).toString());
    return result;
}

// Adds up the compact size of each event by itself, leaving out the brackets and commas of the
// array. Two events of 200 bytes count as 400 here, although the array text that holds them is 403
// bytes long.
qint64 serialisedSize(const QJsonArray &events)
{
    qint64 sum = 0;
    for (const QJsonValue &event : events)
        sum += QJsonDocument(event.toObject()).toJson(QJsonDocument::Compact).size();
    return sum;
}

TelemetryBuffer fixedClockBuffer()
{
    return TelemetryBuffer([] { return kNow; });
}

} // namespace

// QTest keeps the cells of a data table by meta-type, so the callable type has to be declared
// before it can be a column. The macro specialises a Qt template and therefore stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(std::function<void(TelemetryBuffer &)>)

// Checked after every operation: the running byte count and the queue text never drift from
// what serialising the events gives.
#define VERIFY_BYTES(buffer)                                                                                 \
    do {                                                                                                     \
        QCOMPARE((buffer).bytes(), serialisedSize((buffer).json()));                                         \
        QCOMPARE((buffer).compactJson(), QJsonDocument((buffer).json()).toJson(QJsonDocument::Compact));     \
    } while (false)

class tst_TelemetryBuffer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fullCountEvictsUsageBeforeTheOldest()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        for (int i = 0; i < TelemetryBuffer::kMaxEvents; ++i) {
            const QString id = QString::number(i);
            // The single usage event sits in the middle, with older reliability events in front of
            // it. Its removal below can then be told apart from plain oldest-first eviction, which
            // would take "0" instead.
            buffer.add(i == 500 ? usage(id) : reliability(id));
        }
        QCOMPARE(buffer.count(), TelemetryBuffer::kMaxEvents);
        VERIFY_BYTES(buffer);

        buffer.add(reliability(QStringLiteral("new")));
        QCOMPARE(buffer.count(), TelemetryBuffer::kMaxEvents);
        const QStringList kept = ids(buffer.json());
        QVERIFY(!kept.contains(QStringLiteral("500")));
        QCOMPARE(kept.first(), QStringLiteral("0"));
        QCOMPARE(kept.last(), QStringLiteral("new"));
        VERIFY_BYTES(buffer);

        // With no usage event left, the oldest goes.
        buffer.add(reliability(QStringLiteral("newer")));
        // The usage event went in the previous round, so this addition costs the front of the
        // queue: "0" is gone and "1" has moved up.
        QCOMPARE(ids(buffer.json()).first(), QStringLiteral("1"));
        VERIFY_BYTES(buffer);
    }

    void byteLimitEvictsUsageFirstThenTheOldest()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        // Large, nearly equal events make the byte limit bind before the count limit, and let one
        // eviction make room for one addition.
        const int padding = 4000;
        buffer.add(reliability(QStringLiteral("r0"), padding));
        buffer.add(usage(QStringLiteral("u0"), padding));
        buffer.add(reliability(QStringLiteral("r1"), padding));
        buffer.add(usage(QStringLiteral("u1"), padding));
        VERIFY_BYTES(buffer);

        int next = 2;
        // Fills the queue until one more event of this kind would not fit. The probe id "rX" is no
        // longer than the ids really added, so the next addition after the loop is certain to
        // cross the limit.
        while (buffer.bytes() + TelemetryBuffer::sizeOf(reliability(QStringLiteral("rX"), padding)) <=
               TelemetryBuffer::kMaxBytes) {
            buffer.add(reliability(QStringLiteral("r%1").arg(next++), padding));
            VERIFY_BYTES(buffer);
        }
        const qsizetype fullCount = buffer.count();
        QCOMPARE(ids(buffer.json()).mid(0, 4), QStringList({"r0", "u0", "r1", "u1"}));

        // Passing the limit: the usage events go first, one per added event, newer though they
        // are than r0; then the oldest.
        const QStringList expectedFronts[] = {{"r0", "r1", "u1"}, {"r0", "r1", "r2"}, {"r1", "r2", "r3"}};
        // Three additions, three evictions: the first drops u0 and leaves r0, r1, u1 in front; the
        // second drops u1; the third finds no usage event and drops r0. The count stays the same
        // because each round adds one event and loses one.
        for (const QStringList &front : expectedFronts) {
            buffer.add(reliability(QStringLiteral("r%1").arg(next++), padding));
            QCOMPARE(ids(buffer.json()).mid(0, 3), front);
            QCOMPARE(buffer.count(), fullCount);
            QVERIFY(buffer.bytes() <= TelemetryBuffer::kMaxBytes);
            VERIFY_BYTES(buffer);
        }
    }

    void restoreKeepsOnlyDatedRecentObjects()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        buffer.add(reliability(QStringLiteral("replaced")));
        QJsonObject undated = reliability(QStringLiteral("undated"));
        undated.insert(QStringLiteral("occurredAt"), QStringLiteral("x"));
        QJsonObject missingDate = reliability(QStringLiteral("missing-date"));
        missingDate.remove(QStringLiteral("occurredAt"));
        const QJsonArray file{
            makeEvent(QStringLiteral("eight-days"), QStringLiteral("reliability"), kNow.addDays(-8)),
            makeEvent(QStringLiteral("seven-days"), QStringLiteral("usage"), kNow.addDays(-7)),
            makeEvent(QStringLiteral("a-minute-over"), QStringLiteral("usage"),
                      kNow.addDays(-7).addMSecs(-1)),
            undated,
            missingDate,
            QStringLiteral("not an object"),
            42,
            QJsonArray{1, 2},
            QJsonValue::Null,
            reliability(QStringLiteral("fresh")),
        };
        // Restoring replaces the content instead of appending to it, so the event added beforehand
        // is gone. The age limit is inclusive: an event exactly seven days old stays, while one a
        // single millisecond older is dropped. Elements that are not objects, or whose date is
        // absent or unreadable, are skipped without spoiling their neighbours.
        buffer.restore(file);
        QCOMPARE(ids(buffer.json()), QStringList({"seven-days", "fresh"}));
        VERIFY_BYTES(buffer);
    }

    void restoreEnforcesTheLimits()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        QJsonArray file;
        for (int i = 0; i < 1500; ++i)
            file.append(i % 100 == 0 ? usage(QString::number(i)) : reliability(QString::number(i)));
        // The file holds 500 events more than the limit allows. The buffer has to cut itself down
        // within restore, since the test makes no separate call to enforce the limits.
        buffer.restore(file);
        QCOMPARE(buffer.count(), TelemetryBuffer::kMaxEvents);
        const QStringList kept = ids(buffer.json());
        // The 15 usage events go first, then the 485 oldest of the rest (1 to 489 less 0, 100 … 400).
        QVERIFY(std::none_of(kept.cbegin(), kept.cend(),
                             [](const QString &id) { return id.toInt() % 100 == 0; }));
        QCOMPARE(kept.first(), QStringLiteral("490"));
        QCOMPARE(kept.last(), QStringLiteral("1499"));
        VERIFY_BYTES(buffer);
    }

    void addPrunesExpiredEvents()
    {
        QDateTime now = kNow;
        // The clock captures the variable by reference, so moving it forward ages the events
        // already held. The variable is declared before the buffer and so outlives it.
        TelemetryBuffer buffer([&] { return now; });
        buffer.add(reliability(QStringLiteral("old")));
        // One second past the seven days makes "old" expire, and adding "new" is enough to clear
        // it out without a call to pruneExpired.
        now = kNow.addDays(7).addSecs(1);
        buffer.add(makeEvent(QStringLiteral("new"), QStringLiteral("reliability"), now));
        QCOMPARE(ids(buffer.json()), QStringList({"new"}));
        VERIFY_BYTES(buffer);
    }

    void removeFirstIgnoresNonPositiveCounts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QStringList>("remaining");
        QTest::newRow("-1") << qint64(-1) << QStringList({"a", "b", "c"});
        QTest::newRow("0") << qint64(0) << QStringList({"a", "b", "c"});
        QTest::newRow("2") << qint64(2) << QStringList({"c"});
        QTest::newRow("more than held") << qint64(50) << QStringList();
    }

    void removeFirstIgnoresNonPositiveCounts()
    {
        QFETCH(qint64, count);
        QFETCH(QStringList, remaining);
        TelemetryBuffer buffer = fixedClockBuffer();
        for (const char *id : {"a", "b", "c"})
            buffer.add(reliability(QString::fromLatin1(id)));
        // Zero and negative counts leave the queue alone, and a count beyond its length empties it
        // without failing. With a, b and c held, removing 2 leaves c.
        buffer.removeFirst(count);
        QCOMPARE(ids(buffer.json()), remaining);
        VERIFY_BYTES(buffer);
    }

    void batchTakesFromTheFrontWithoutRemoving()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        for (const char *id : {"a", "b", "c"})
            buffer.add(reliability(QString::fromLatin1(id)));
        // Asking for more than is held returns what there is, and zero or a negative number
        // returns an empty array. The final count shows that reading a batch takes nothing out of
        // the queue.
        QCOMPARE(ids(buffer.batch(50)), QStringList({"a", "b", "c"}));
        QCOMPARE(ids(buffer.batch(2)), QStringList({"a", "b"}));
        QVERIFY(buffer.batch(0).isEmpty());
        QVERIFY(buffer.batch(-5).isEmpty());
        QCOMPARE(buffer.count(), 3);
    }

    void purgeUsageKeepsTheRestInOrder()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        buffer.add(usage(QStringLiteral("u0")));
        buffer.add(reliability(QStringLiteral("r0")));
        buffer.add(usage(QStringLiteral("u1")));
        buffer.add(reliability(QStringLiteral("r1")));
        buffer.add(usage(QStringLiteral("u2")));
        // Usage events stand at the front, in the middle and at the end, so a removal that skips
        // an element after erasing one, or stops early, would show.
        buffer.purgeUsage();
        QCOMPARE(ids(buffer.json()), QStringList({"r0", "r1"}));
        VERIFY_BYTES(buffer);
    }

    // Every operation of a keeper of the queue, on a queue holding an event about to expire, a usage
    // event and a reliability event: the revision moves exactly when the content changes, so an
    // unchanged queue is never written again and a changed one always is.
    void revisionMovesExactlyWhenTheContentChanges_data()
    {
        using Operation = std::function<void(TelemetryBuffer &)>;
        QTest::addColumn<Operation>("operation");
        // How long after the events were made the operation runs: 2 s expires the oldest.
        QTest::addColumn<int>("secondsLater");
        QTest::addColumn<bool>("changes");
        const Operation prune = [](TelemetryBuffer &b) { b.pruneExpired(); };
        const Operation purge = [](TelemetryBuffer &b) { b.purgeUsage(); };
        QTest::newRow("add") << Operation([](TelemetryBuffer &b) {
            b.add(reliability(QStringLiteral("r2")));
        }) << 0 << true;
        QTest::newRow("prune, nothing expired") << prune << 0 << false;
        QTest::newRow("prune, one expired") << prune << 2 << true;
        QTest::newRow("limits kept") << Operation([](TelemetryBuffer &b) { b.enforceLimits(); }) << 0
                                     << false;
        QTest::newRow("remove none from the front")
            << Operation([](TelemetryBuffer &b) { b.removeFirst(0); }) << 0 << false;
        QTest::newRow("remove a negative count")
            << Operation([](TelemetryBuffer &b) { b.removeFirst(-3); }) << 0 << false;
        QTest::newRow("remove the first")
            << Operation([](TelemetryBuffer &b) { b.removeFirst(1); }) << 0 << true;
        QTest::newRow("remove no ids")
            << Operation([](TelemetryBuffer &b) { (void)b.removeIds({}); }) << 0 << false;
        QTest::newRow("remove an id not held")
            << Operation([](TelemetryBuffer &b) { (void)b.removeIds({QStringLiteral("gone")}); }) << 0
            << false;
        QTest::newRow("remove a held id")
            << Operation([](TelemetryBuffer &b) { (void)b.removeIds({QStringLiteral("u1")}); }) << 0 << true;
        QTest::newRow("purge usage") << purge << 0 << true;
        // The outer test sees the net effect, and the first purge already changes the content. The
        // second purge therefore needs its own check in here: with no usage event left it must not
        // move the revision. A failing QCOMPARE leaves just this lambda, but the failure is still
        // recorded.
        QTest::newRow("purge usage, none left") << Operation([](TelemetryBuffer &b) {
            b.purgeUsage();
            const quint64 once = b.revision();
            b.purgeUsage();
            QCOMPARE(b.revision(), once);
        }) << 0 << true;
        QTest::newRow("read") << Operation([](TelemetryBuffer &b) {
            (void)b.batch(10);
            (void)b.json();
            (void)b.compactJson();
        }) << 0 << false;
        QTest::newRow("restore another queue")
            << Operation([](TelemetryBuffer &b) { b.restore(QJsonArray{reliability(QStringLiteral("r9"))}); })
            << 0 << true;
    }

    void revisionMovesExactlyWhenTheContentChanges()
    {
        QFETCH(std::function<void(TelemetryBuffer &)>, operation);
        QFETCH(int, secondsLater);
        QFETCH(bool, changes);
        QDateTime now = kNow;
        TelemetryBuffer buffer([&] { return now; });
        // This event is 6 days, 23 hours, 59 minutes and 59 seconds old at first, so a row run 0 s
        // later keeps it. A row run 2 s later finds it one second over the limit.
        buffer.add(
            makeEvent(QStringLiteral("r0"), QStringLiteral("reliability"), kNow.addDays(-7).addSecs(1)));
        buffer.add(usage(QStringLiteral("u1")));
        buffer.add(reliability(QStringLiteral("r1")));
        // The text and the revision are taken after the setup, so the three additions do not count
        // as changes made by the operation.
        const QByteArray before = buffer.compactJson();
        const quint64 revision = buffer.revision();
        now = kNow.addSecs(secondsLater);
        operation(buffer);
        const bool changed = buffer.compactJson() != before;
        QCOMPARE(changed, changes);
        // Comparing two booleans covers both directions: a change that leaves the revision where
        // it was fails, and so does a new revision over unchanged content.
        QVERIFY2(changed == (buffer.revision() != revision),
                 qPrintable(QStringLiteral("content %1, revision %2 to %3")
                                .arg(changed ? "changed" : "unchanged")
                                .arg(revision)
                                .arg(buffer.revision())));
        VERIFY_BYTES(buffer);
    }

    void removeIdsTakesExactlyThoseEvents()
    {
        TelemetryBuffer buffer = fixedClockBuffer();
        for (const char *id : {"a", "b", "c", "d"})
            buffer.add(reliability(QString::fromLatin1(id)));
        // The result counts the events removed, not the ids asked for: three ids go in, "gone"
        // matches nothing, and 2 comes back.
        QCOMPARE(buffer.removeIds({QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("gone")}), 2);
        QCOMPARE(ids(buffer.json()), QStringList({"a", "c"}));
        VERIFY_BYTES(buffer);
    }
};

QTEST_APPLESS_MAIN(tst_TelemetryBuffer)
#include "tst_TelemetryBuffer.moc"
