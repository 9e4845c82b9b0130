/*
 * Drives a LearningProgressController through a test harness and checks three things: what its
 * getters answer, which signals it emits, and what ends up in the persistent store. A test
 * prepares records by seeding the store before sign-in or by opening resources afterwards, then
 * makes its calls and compares. Memory and store are checked separately, because some reports
 * reach the store only when a save timer fires, flush() is called or the user changes. Records
 * belong to one user id, so store keys and expectations are built around "u1", with "u2" as the
 * other account. Tests with a matching _data function run once per table row.
 */
#include "tests/learning/LearningProgressHarness.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

using quorin::test::LearningProgressHarness;
using Report = std::function<void(LearningProgressController &)>;

// Lets a std::function travel in a test table: reports_data() adds a column of this type and
// reports() fetches it. The macro specialises a Qt template, so it has to stay at global scope,
// outside the anonymous namespace below.
Q_DECLARE_METATYPE(Report)

namespace {

// The value is repeated as the last part of the per-user keys below, so changing it here alone
// would make the tests look under keys the controller does not use.
const QString kUser = QStringLiteral("u1");
const QString kOtherUser = QStringLiteral("u2");
const QString kResource = QStringLiteral("r1");
// Carries no user id, unlike the keys after it: whatever lies here is shared by the accounts.
const QString kHistoryKey = QStringLiteral("recentHistory");
const QString kActivityKey = QStringLiteral("learningActivity/u1");
const QString kPendingKey = QStringLiteral("learningProgressPending/u1");
const QString kSnapshotsKey = QStringLiteral("courseProgressSnapshots/u1");

// The order matters. Recorded events are compared as a list, so recentItemsChanged has to arrive
// before revisionChanged, and each exactly once per change.
const QStringList kChangeSignals{QStringLiteral("recentItemsChanged"), QStringLiteral("revisionChanged")};

// The content is of no interest to the tests; they only ask whether the key still exists or
// whether the store's bytes moved.
QVariantList seededHistory()
{
    return {
        QVariantMap{{QStringLiteral("r_id"), QStringLiteral("h1")}, {QStringLiteral("isShareable"), false}}};
}

// The burst tests report position 1000 of "video" and page 3 of "pdf", both opened before.
bool burstStored()
{
    return LearningProgressHarness::storedField(kUser, QStringLiteral("video"),
                                                QStringLiteral("positionMs")) == QVariant(qint64(1000)) &&
           LearningProgressHarness::storedField(kUser, QStringLiteral("pdf"), QStringLiteral("pageIndex")) ==
               QVariant(3);
}

// Not the negation of burstStored(): if only one of the two reports had been written, both
// functions would return false. 0 and -1 are the values an opening leaves behind before any
// position or page is reported.
bool nothingOfTheBurstStored()
{
    return LearningProgressHarness::storedField(kUser, QStringLiteral("video"),
                                                QStringLiteral("positionMs")) == QVariant(qint64(0)) &&
           LearningProgressHarness::storedField(kUser, QStringLiteral("pdf"), QStringLiteral("pageIndex")) ==
               QVariant(-1);
}

} // namespace

// QtTest runs the private slots as tests, apart from the set-up and clean-up slots and the _data
// functions that fill tables. Helpers therefore stay in the plain private section above the slots,
// where they are not picked up as tests.
class tst_LearningActivityStore : public QObject
{
    Q_OBJECT

private:
    // One harness serves the whole run. Tests share its clock, manager and store, so a test may
    // rely only on what init() leaves and what it sets up itself.
    LearningProgressHarness m_harness;

    // The caller owns the controller. As a local of the test function it is destroyed before
    // cleanup() runs, also when a failed QCOMPARE returns early.
    std::unique_ptr<LearningProgressController>
    signedIn(const LearningProgressHarness::ControllerOptions &options =
                 LearningProgressHarness::ControllerOptions())
    {
        return m_harness.makeSignedInController(kUser, options);
    }

private Q_SLOTS:
    // QtTest calls initTestCase() once before the first test, and init() and cleanup() around each
    // test function, or around each row when there is a table. Rows therefore do not build on one
    // another.
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // Signing in again as the current user is no switch. The id is compared without its
    // surrounding blanks, so " u1 " equals "u1" and neither a signal nor a revision step follows.
    void theSameUserWithBlanksChangesNothing()
    {
        auto controller = signedIn();
        QStringList events;
        // Attached after the sign-in, so the events of that first switch are not in the list.
        LearningProgressHarness::recordSignals(*controller, events);
        const int revision = controller->revision();

        controller->setUserId(QStringLiteral(" u1 "));

        QCOMPARE(events, QStringList());
        QCOMPARE(controller->revision(), revision);
        QCOMPARE(controller->userId(), kUser);
    }

    // The third column tells the rows apart: arriving at a user removes the shared history, while
    // leaving for nobody keeps it.
    void aSwitchAnnouncesItselfAndDropsTheLegacyHistory_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("historyRemoved");

        QTest::newRow("nobody to a user") << QString() << kUser << true;
        QTest::newRow("one user to another") << kUser << kOtherUser << true;
        QTest::newRow("a user to nobody") << kUser << QString() << false;
    }

    // A real switch emits userChanged first, then the two change signals, and moves the revision
    // by exactly one.
    void aSwitchAnnouncesItselfAndDropsTheLegacyHistory()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, historyRemoved);
        auto controller = m_harness.makeController();
        // Has to come before the seeding. Switching to a user removes the history key, so in the
        // "one user to another" row a later call would delete the seed before the switch under
        // test.
        controller->setUserId(from);
        LearningProgressHarness::seed(kHistoryKey, seededHistory());
        QStringList events;
        LearningProgressHarness::recordSignals(*controller, events);
        // Read after the starting user is set, because that call may itself have moved the
        // revision.
        const int revision = controller->revision();

        controller->setUserId(to);

        QCOMPARE(controller->userId(), to);
        QCOMPARE(events, QStringList({QStringLiteral("userChanged")}) + kChangeSignals);
        QCOMPARE(controller->revision(), revision + 1);
        QCOMPARE(LearningProgressHarness::isStored(kHistoryKey), !historyRemoved);
    }

    // Records are kept per user and come back on return. While "u2" is signed in, nothing of "u1"
    // shows through, and what "u2" opens does not land in the list of "u1".
    void switchingBackRestoresTheFirstUsersRecords()
    {
        auto controller = signedIn();
        LearningProgressHarness::open(*controller, QStringLiteral("a"));
        LearningProgressHarness::open(*controller, QStringLiteral("b"));
        // The last argument asks for an immediate write. 4000 of 8000 ms gives the progress of 0.5
        // expected after the return.
        controller->updateVideoPosition(QStringLiteral("a"), 4000, 8000, true);

        controller->setUserId(kOtherUser);
        QCOMPARE(controller->recentItems(), QVariantList());
        QCOMPARE(controller->resumePosition(QStringLiteral("a")), 0);
        LearningProgressHarness::open(*controller, QStringLiteral("c"));

        controller->setUserId(kUser);
        // "b" stays ahead of "a" although "a" got the later report: the clock did not move, so the
        // stamps are equal and the list order of the openings decides.
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 QStringList({QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(controller->resumePosition(QStringLiteral("a")), 4000);
        QCOMPARE(controller->progress(QStringLiteral("a")), 0.5);
        QCOMPARE(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kOtherUser)),
                 QStringList({QStringLiteral("c")}));
    }

    // A switch has to write the waiting position before the user id changes. Done the other way
    // round, the 7000 ms would be lost or filed under "u2".
    void anUnsavedPositionIsWrittenUnderThePreviousUser()
    {
        auto controller = signedIn();
        LearningProgressHarness::open(*controller, kResource);
        // With false as the last argument the report stays in memory and starts the save timer;
        // the stored record still says 0.
        controller->updateVideoPosition(kResource, 7000, 10000, false);
        QVERIFY(LearningProgressHarness::saveTimer(*controller)->isActive());
        QCOMPARE(LearningProgressHarness::storedField(kUser, kResource, QStringLiteral("positionMs")), 0);

        controller->setUserId(kOtherUser);

        QVERIFY(!LearningProgressHarness::saveTimer(*controller)->isActive());
        QCOMPARE(LearningProgressHarness::storedField(kUser, kResource, QStringLiteral("positionMs")),
                 qint64(7000));
        // Merely switching to a user does not create a list for that user.
        QVERIFY(!LearningProgressHarness::isStored(QStringLiteral("learningActivity/u2")));
    }

    // Logging out at the manager reaches the controller without any setUserId() call from the
    // test, and acts like a switch to nobody: the same signals, an empty memory and stopped
    // timers, with the stored data left in place.
    void theSessionEndingEmptiesTheStore()
    {
        auto &network = m_harness.network();
        // The manager is put in place before the controller is made, so that the controller under
        // test is the one that hears of the logout.
        m_harness.setManager(
            network.makeSignedInManager(network.tokenExpiringIn(3600), QStringLiteral("refresh-1")));
        auto controller = signedIn();
        // Opened as completed, so while signed in the resource counts as complete with progress
        // 1.0. The false and the 0.25 expected after the logout can then come only from an emptied
        // store.
        LearningProgressHarness::open(*controller, kResource, QStringLiteral("VIDEO"),
                                      QStringLiteral("https://media.example/a.m3u8"), true);
        controller->updateCourseSnapshot(QStringLiteral("c1"),
                                         {QVariantMap{{QStringLiteral("id"), kResource}}});
        // Left waiting on purpose: at logout this position exists only in memory, and the last
        // checks want it stored under "u1".
        controller->updateVideoPosition(kResource, 3000, 6000, false);
        QStringList events;
        LearningProgressHarness::recordSignals(*controller, events);

        m_harness.manager().logout();

        QCOMPARE(controller->userId(), QString());
        QCOMPARE(events, QStringList({QStringLiteral("userChanged")}) + kChangeSignals);
        QCOMPARE(controller->recentItems(), QVariantList());
        QCOMPARE(controller->isCompleted(kResource), false);
        // With no record left, the getters hand back the caller's fallback. The value is one the
        // dropped record would not have given.
        QCOMPARE(controller->progress(kResource, 0.25), 0.25);
        QCOMPARE(controller->resumePosition(kResource), 0);
        QCOMPARE(controller->resumePage(kResource), -1);
        QCOMPARE(controller->courseProgress(QStringLiteral("c1"), 0.4), 0.4);
        QVERIFY(!LearningProgressHarness::saveTimer(*controller)->isActive());
        QVERIFY(!LearningProgressHarness::retryTimer(*controller)->isActive());
        // The signed-out user's data stays, the waiting position included.
        QCOMPARE(LearningProgressHarness::storedField(kUser, kResource, QStringLiteral("positionMs")),
                 qint64(3000));
        QVERIFY(LearningProgressHarness::isStored(kSnapshotsKey));
    }

    // Without a user the writing calls do nothing and the getters answer as if there were no
    // records, even though the store holds one for "u1".
    void withoutAUserNothingIsReadOrWritten()
    {
        LearningProgressHarness::seed(
            kActivityKey,
            QVariantList{LearningProgressHarness::openedRecord(
                kResource, QStringLiteral("VIDEO"), QStringLiteral("https://m/a"), m_harness.nowStamp())});
        LearningProgressHarness::seed(kHistoryKey, seededHistory());
        // Taken before the controller exists, so the final comparison covers its construction as
        // well as the calls.
        const QByteArray seeded = LearningProgressHarness::storeBytes();
        auto controller = m_harness.makeController();
        QStringList events;
        LearningProgressHarness::recordSignals(*controller, events);

        // From here each kind of writing call is made once, including the shorter forms of
        // recordOpened() and both forms of video report. None may emit, move the revision, start
        // the timer or touch the store.
        LearningProgressHarness::open(*controller, kResource);
        controller->recordOpened(kResource, QStringLiteral("c1"), QString(), QStringLiteral("t"),
                                 QStringLiteral("c"), QStringLiteral("PDF"), QString(), QStringLiteral("u"),
                                 true, false);
        controller->recordOpened(kResource, QStringLiteral("c1"), QString(), QStringLiteral("t"),
                                 QStringLiteral("c"), QStringLiteral("PDF"), QString(), QStringLiteral("u"),
                                 true);
        controller->removeRecentItem(kResource);
        controller->updateVideoPosition(kResource, 5000, 10000, true);
        controller->updateVideoPosition(kResource, 5000, 10000, false);
        controller->updatePdfPage(kResource, 2, 4);
        controller->updateCourseSnapshot(QStringLiteral("c1"),
                                         {QVariantMap{{QStringLiteral("id"), kResource}}});
        controller->flush();

        QCOMPARE(events, QStringList());
        QCOMPARE(controller->revision(), 0);
        QCOMPARE(controller->recentItems(), QVariantList());
        QCOMPARE(controller->resumePosition(kResource), 0);
        QCOMPARE(controller->resumePage(kResource), -1);
        QCOMPARE(controller->progress(kResource), 0.0);
        // The seeded record would answer 0.0 here, since a stored value wins over the fallback.
        // Getting 0.6 back shows that the record was not read.
        QCOMPARE(controller->progress(kResource, 0.6), 0.6);
        QCOMPARE(controller->isCompleted(kResource), false);
        QCOMPARE(controller->isCompleted(kResource, true), true);
        QCOMPARE(controller->courseProgress(QStringLiteral("c1"), 0.3), 0.3);
        QVERIFY(!LearningProgressHarness::saveTimer(*controller)->isActive());
        QCOMPARE(LearningProgressHarness::storeBytes(), seeded);
    }

    // The list is cut at fifty entries, dropping from the old end. r0 to r50 are 51 openings; the
    // expected list is built newest first, and removing its last entry takes out r0, leaving r50
    // down to r1.
    void openingFiftyOneResourcesKeepsTheFiftyLatest()
    {
        auto controller = signedIn();
        QStringList expected;
        for (int index = 0; index <= 50; ++index) {
            const QString id = QStringLiteral("r%1").arg(index);
            LearningProgressHarness::open(*controller, id);
            expected.prepend(id);
            // A hidden record is cut like any other.
            if (index == 0)
                controller->removeRecentItem(id);
        }
        expected.removeLast();

        const QVariantList stored = LearningProgressHarness::storedRecords(kUser);
        QCOMPARE(LearningProgressHarness::ids(stored), expected);
        // The cut applies to memory too: r0 answers like a resource that was never opened, so the
        // page is -1 and the fallback true comes back although r0 was opened as not completed.
        QCOMPARE(controller->resumePage(QStringLiteral("r0")), -1);
        QCOMPARE(controller->isCompleted(QStringLiteral("r0"), true), true);
    }

    // Shows what the shorter calls fill in. Without the last argument isShareable becomes false;
    // without the last two watermarkEnabled becomes true as well. The full call passes the
    // opposite of both defaults, so ignored arguments would be noticed.
    void anOpenedRecordHoldsTheEighteenKeys_data()
    {
        QTest::addColumn<int>("arguments");
        QTest::addColumn<bool>("watermarkEnabled");
        QTest::addColumn<bool>("isShareable");

        QTest::newRow("eleven arguments") << 11 << false << true;
        QTest::newRow("ten arguments") << 10 << false << false;
        QTest::newRow("nine arguments") << 9 << true << false;
    }

    // Compares a freshly stored record with the harness's model record key by key, in value and in
    // type, so a missing key, an extra one or a changed type fails.
    void anOpenedRecordHoldsTheEighteenKeys()
    {
        QFETCH(int, arguments);
        QFETCH(bool, watermarkEnabled);
        QFETCH(bool, isShareable);
        auto controller = signedIn();
        const QString type = QStringLiteral("PDF");
        const QString url = QStringLiteral("https://media.example/week3.pdf");
        // The stamp can be taken before the opening because the harness clock moves only when a
        // test advances it.
        QVariantMap expected =
            LearningProgressHarness::openedRecord(kResource, type, url, m_harness.nowStamp());
        expected.insert(QStringLiteral("watermarkEnabled"), watermarkEnabled);
        expected.insert(QStringLiteral("isShareable"), isShareable);
        // Takes the call's arguments from the expected record itself, so the two cannot drift
        // apart. It captures by reference and reads the map at the time of the call.
        const auto text = [&expected](const char *key) {
            return expected.value(QLatin1String(key)).toString();
        };
        if (arguments == 11)
            controller->recordOpened(kResource, text("c_id"), text("sectionId"), text("title"),
                                     text("course"), type, text("img"), url, false, false, true);
        else if (arguments == 10)
            controller->recordOpened(kResource, text("c_id"), text("sectionId"), text("title"),
                                     text("course"), type, text("img"), url, false, false);
        else
            controller->recordOpened(kResource, text("c_id"), text("sectionId"), text("title"),
                                     text("course"), type, text("img"), url, false);

        const QVariantMap record = LearningProgressHarness::storedRecord(kUser, kResource);
        QCOMPARE(record.size(), 18);
        // A QVariantMap keeps its keys sorted, so this compares the sets of keys, whatever order
        // they were inserted in.
        QCOMPARE(record.keys(), expected.keys());
        for (auto value = expected.constBegin(); value != expected.constEnd(); ++value) {
            QVERIFY2(record.value(value.key()) == value.value(), qPrintable(value.key()));
            // The value check alone would not do: QVariant compares numbers across types, so an
            // int 0 equals a qint64 0. The key is printed as the message because the loop would
            // otherwise not say which entry failed.
            QVERIFY2(record.value(value.key()).typeId() == value.value().typeId(), qPrintable(value.key()));
        }
    }

    // Hiding only sets a flag and keeps the record. Opening the item again clears the flag, moves
    // it to the front and takes over the new title, course and stamp, while position, progress and
    // completion stay.
    void reopeningAHiddenItemShowsItAgainUnchanged()
    {
        auto controller = signedIn();
        LearningProgressHarness::open(*controller, QStringLiteral("a"));
        controller->updateVideoPosition(QStringLiteral("a"), 4000, 8000, true);
        m_harness.advanceSeconds(5);
        LearningProgressHarness::open(*controller, QStringLiteral("b"));
        controller->removeRecentItem(QStringLiteral("a"));
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()), QStringList({QStringLiteral("b")}));
        QCOMPARE(LearningProgressHarness::storedField(kUser, QStringLiteral("a"),
                                                      QStringLiteral("hiddenFromRecent")),
                 true);
        m_harness.advanceSeconds(5);

        // The final true says completed, yet the record is expected to stay uncompleted: for a
        // known resource the flag of a new opening does not override what is stored.
        controller->recordOpened(QStringLiteral("a"), QStringLiteral("c2"), QStringLiteral("s2"),
                                 QStringLiteral("Renamed"), QStringLiteral("Course two"),
                                 QStringLiteral("VIDEO"), QString(),
                                 QStringLiteral("https://media.example/a2.m3u8"), true);

        const QVariantList stored = LearningProgressHarness::storedRecords(kUser);
        QCOMPARE(LearningProgressHarness::ids(stored),
                 QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        const QVariantMap record = stored.first().toMap();
        QCOMPARE(record.value(QStringLiteral("hiddenFromRecent")), false);
        QCOMPARE(record.value(QStringLiteral("positionMs")), qint64(4000));
        QCOMPARE(record.value(QStringLiteral("prog")), 0.5);
        QCOMPARE(record.value(QStringLiteral("completed")), false);
        QCOMPARE(record.value(QStringLiteral("title")), QStringLiteral("Renamed"));
        QCOMPARE(record.value(QStringLiteral("c_id")), QStringLiteral("c2"));
        QCOMPARE(record.value(QStringLiteral("timestamp")), m_harness.nowStamp());
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(controller->isCompleted(QStringLiteral("a")), false);
    }

    // For a resource without a record the completed flag does count, and the progress is stored as
    // 1.0 with it. Compare the reopening test above, where an existing record keeps its own state.
    void openingANewResourceAsCompletedCountsItComplete()
    {
        auto controller = signedIn();
        LearningProgressHarness::open(*controller, kResource, QStringLiteral("PDF"),
                                      QStringLiteral("https://m/p"), true);

        const QVariantMap record = LearningProgressHarness::storedRecord(kUser, kResource);
        QCOMPARE(record.value(QStringLiteral("completed")), true);
        QCOMPARE(record.value(QStringLiteral("prog")), 1.0);
        QVERIFY(controller->isCompleted(kResource));
        QCOMPARE(controller->progress(kResource), 1.0);
    }

    // One row per kind of report. Video reports with views are written at once and step the
    // revision; without views they wait for the timer and leave the revision alone. Page reports
    // do both: they step the revision at once and are written later.
    void reports_data()
    {
        QTest::addColumn<Report>("report");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QVariantMap>("expected");
        QTest::addColumn<bool>("writtenAtOnce");
        QTest::addColumn<bool>("debounced");
        QTest::addColumn<int>("revisionStep");

        // Holds only the fields a report can change. The timestamp is missing because the clock is
        // advanced in reports(), which adds it there.
        const auto values = [](qint64 position, qint64 duration, int page, int count, double progress) {
            return QVariantMap{{QStringLiteral("positionMs"), position},
                               {QStringLiteral("durationMs"), duration},
                               {QStringLiteral("pageIndex"), page},
                               {QStringLiteral("pageCount"), count},
                               {QStringLiteral("prog"), progress}};
        };
        // The returned function copies id, position and the rest. It has to, since rows are run
        // after reports_data() has returned and its locals are gone.
        const auto video = [](const QString &id, qlonglong position, qlonglong duration, bool notify) {
            return Report([=](LearningProgressController &c) {
                c.updateVideoPosition(id, position, duration, notify);
            });
        };
        const auto page = [](const QString &id, int index, int count) {
            return Report([=](LearningProgressController &c) { c.updatePdfPage(id, index, count); });
        };
        const QString unknown = QStringLiteral("never-opened");

        // An empty expected map marks a resource without a record. reports() then checks that
        // nothing changed instead of comparing fields.
        QTest::newRow("video of an unknown resource")
            << video(unknown, 5000, 100, true) << unknown << QVariantMap() << false << false << 0;
        QTest::newRow("page of an unknown resource")
            << page(unknown, 3, 10) << unknown << QVariantMap() << false << false << 0;
        // With a duration of 0 there is nothing to divide by, so the position is kept as reported
        // and the progress is 0.0.
        QTest::newRow("video with views, no duration") << video(kResource, 5000, 0, true) << kResource
                                                       << values(5000, 0, -1, 0, 0.0) << true << false << 1;
        // A position below zero is stored as 0, here -3 of 100.
        QTest::newRow("video without views, negative position")
            << video(kResource, -3, 100, false) << kResource << values(0, 100, -1, 0, 0.0) << false << true
            << 0;
        // 2500 of 10000 gives 0.25.
        QTest::newRow("video without views, a quarter")
            << video(kResource, 2500, 10000, false) << kResource << values(2500, 10000, -1, 0, 0.25) << false
            << true << 0;
        // A player's last report can lie past the duration it announced: the end is kept.
        QTest::newRow("video past its duration") << video(kResource, 12000, 10000, true) << kResource
                                                 << values(10000, 10000, -1, 0, 1.0) << true << false << 1;
        QTest::newRow("video past its duration, without views")
            << video(kResource, 6713, 6000, false) << kResource << values(6000, 6000, -1, 0, 1.0) << false
            << true << 0;
        // A negative duration is stored as 0, meaning unknown. The position of 500 is then not
        // cut, as there is no end to cut it to.
        QTest::newRow("negative duration") << video(kResource, 500, -10, true) << kResource
                                           << values(500, 0, -1, 0, 0.0) << true << false << 1;
        // Page indexes count from zero, so 9 is the last of ten and the progress is full.
        QTest::newRow("last page of ten")
            << page(kResource, 9, 10) << kResource << values(0, 0, 9, 10, 1.0) << false << true << 1;
        QTest::newRow("no pages") << page(kResource, 0, 0) << kResource << values(0, 0, 0, 0, 0.0) << false
                                  << true << 1;
        // An index below zero is stored as page 0, not as -1, which would read as never paged.
        QTest::newRow("negative page")
            << page(kResource, -4, 4) << kResource << values(0, 0, 0, 4, 0.0) << false << true << 1;
    }

    // Applies one report and checks it in three places in turn: signals and revision, the getters,
    // which answer from memory at once, and the store, either immediately or after the save timer.
    void reports()
    {
        QFETCH(Report, report);
        QFETCH(QString, resource);
        QFETCH(QVariantMap, expected);
        QFETCH(bool, writtenAtOnce);
        QFETCH(bool, debounced);
        QFETCH(int, revisionStep);
        auto controller = signedIn(LearningProgressHarness::ControllerOptions{100, 30000});
        LearningProgressHarness::open(*controller, kResource);
        // Moves the clock past the opening, so the stamp expected below differs from the one
        // already stored and shows that the report set its own.
        m_harness.advanceSeconds(30);
        const QByteArray before = LearningProgressHarness::storeBytes();
        QStringList events;
        LearningProgressHarness::recordSignals(*controller, events);
        const int revision = controller->revision();
        QTimer *saveTimer = LearningProgressHarness::saveTimer(*controller);
        // Set up before the report so the timeout cannot be missed.
        QSignalSpy saves(saveTimer, &QTimer::timeout);

        report(*controller);

        QCOMPARE(controller->revision(), revision + revisionStep);
        QCOMPARE(events, revisionStep ? kChangeSignals : QStringList());
        QCOMPARE(saveTimer->isActive(), debounced);
        // For an unknown resource the report must not create a record: the bytes stay the same and
        // the list still holds only the opened one.
        if (expected.isEmpty()) {
            QCOMPARE(LearningProgressHarness::storeBytes(), before);
            QCOMPARE(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser)),
                     QStringList({kResource}));
            QCOMPARE(controller->resumePosition(resource), 0);
            QCOMPARE(controller->resumePage(resource), -1);
            return;
        }
        QCOMPARE(controller->resumePosition(resource),
                 expected.value(QStringLiteral("positionMs")).toLongLong());
        QCOMPARE(controller->resumePage(resource), expected.value(QStringLiteral("pageIndex")).toInt());
        // No row expects 0.9, so a getter that missed the record and fell back would be caught.
        QCOMPARE(controller->progress(resource, 0.9), expected.value(QStringLiteral("prog")).toDouble());

        expected.insert(QStringLiteral("timestamp"), m_harness.nowStamp());
        // Cuts the stored record down to the expected keys. A key missing from the record yields
        // an invalid QVariant, which then fails the comparison. It reads the store anew on each
        // call, as it is needed before and after the timer.
        const auto storedValues = [&] {
            const QVariantMap record = LearningProgressHarness::storedRecord(kUser, resource);
            QVariantMap values;
            for (auto key = expected.constBegin(); key != expected.constEnd(); ++key)
                values.insert(key.key(), record.value(key.key()));
            return values;
        };
        if (writtenAtOnce) {
            QCOMPARE(storedValues(), expected);
            return;
        }
        // No event loop has run since the report, so the timer cannot have fired yet. The stored
        // stamp alone is enough to make the two differ.
        QVERIFY(storedValues() != expected);
        // wait() runs the event loop and returns once the timer fires; the 60000 ms are only the
        // upper limit.
        QVERIFY(saves.wait(60000));
        QCOMPARE(storedValues(), expected);
        // The timed write is silent: the list still holds just the signals of the report itself.
        QCOMPARE(events, revisionStep ? kChangeSignals : QStringList());
    }

    // The first waiting report fixes the time of the write. If later ones restarted the timer, a
    // steady flow of reports could put off saving without end.
    void theSaveTimerIsNotExtendedByLaterReports()
    {
        auto controller = signedIn();
        LearningProgressHarness::open(*controller, QStringLiteral("video"));
        LearningProgressHarness::open(*controller, QStringLiteral("pdf"));
        QTimer *saveTimer = LearningProgressHarness::saveTimer(*controller);

        controller->updateVideoPosition(QStringLiteral("video"), 1000, 10000, false);
        const int firstRemaining = saveTimer->remainingTime();
        QVERIFY(firstRemaining > 0);
        // Far enough into the interval that a restart could not pass for the running timer: a
        // coarse timer's remaining time may be rounded by up to 5% of its interval.
        const int elapsedEnough = firstRemaining - 1000;
        // Were 5000 ms left at first, this would wait until at most 4000 remain, while a restarted
        // timer would show about 5000 again and fail the check after the second report.
        QTRY_VERIFY_WITH_TIMEOUT(saveTimer->remainingTime() <= elapsedEnough, 60000);
        controller->updatePdfPage(QStringLiteral("pdf"), 3, 10);

        // Needed alongside the next check: an inactive timer reports a remaining time of -1, which
        // would pass as small enough.
        QVERIFY(saveTimer->isActive());
        QVERIFY(saveTimer->remainingTime() <= elapsedEnough);
        QVERIFY(nothingOfTheBurstStored());
        // Neither key exists until a save has taken place; flush() below writes both along with
        // the records.
        QVERIFY(!LearningProgressHarness::isStored(kPendingKey));
        QVERIFY(!LearningProgressHarness::isStored(kSnapshotsKey));

        // Saves without waiting and stops the timer, so the same changes are not written a second
        // time by it.
        controller->flush();

        QVERIFY(!saveTimer->isActive());
        QVERIFY(burstStored());
        // As the file holds them, and a next start reads them: an empty list reads as no value.
        QVERIFY(LearningProgressHarness::isStored(kPendingKey));
        QCOMPARE(LearningProgressHarness::stored(kPendingKey).toList(), QVariantList());
        QCOMPARE(LearningProgressHarness::stored(kSnapshotsKey), QVariant(QVariantMap()));
    }

    // The counterpart to the test above, with the timer left to fire by itself: a single timeout
    // stores the video position and the page together, and the timer is not started again.
    void oneTimedWriteCoversEveryReportOfABurst()
    {
        auto controller = signedIn(LearningProgressHarness::ControllerOptions{100, 30000});
        LearningProgressHarness::open(*controller, QStringLiteral("video"));
        LearningProgressHarness::open(*controller, QStringLiteral("pdf"));
        QTimer *saveTimer = LearningProgressHarness::saveTimer(*controller);
        QSignalSpy saves(saveTimer, &QTimer::timeout);

        // No event loop turn between the reports: the timer cannot fire in between.
        controller->updateVideoPosition(QStringLiteral("video"), 1000, 10000, false);
        controller->updatePdfPage(QStringLiteral("pdf"), 3, 10);
        QVERIFY(nothingOfTheBurstStored());

        QVERIFY(saves.wait(60000));
        QVERIFY(burstStored());
        QVERIFY(!saveTimer->isActive());
        QCOMPARE(saves.count(), 1);
    }

    // Covers how a stored value, a fallback and the permitted range combine. A value in the record
    // wins over the fallback, the fallback steps in for each missing value, and progress is kept
    // between 0 and 1.
    void reads_data()
    {
        QTest::addColumn<QVariantList>("records");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<double>("fallbackProgress");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("fallbackCompleted");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<int>("page");

        const QString stamp = QStringLiteral("2024-05-01T09:00:00Z");
        QVariantMap opened = LearningProgressHarness::openedRecord(kResource, QStringLiteral("PDF"),
                                                                   QStringLiteral("https://m/p"), stamp);
        QVariantMap paged = opened;
        paged.insert(QStringLiteral("pageIndex"), 4);
        paged.insert(QStringLiteral("prog"), 0.5);
        // The two values contradict each other on purpose, so the row shows which one decides:
        // with the flag set, progress reads 1.0 and not 0.1.
        QVariantMap completed = opened;
        completed.insert(QStringLiteral("completed"), true);
        completed.insert(QStringLiteral("prog"), 0.1);
        // A record that knows neither progress nor completion, nor position or page.
        QVariantMap bare{{QStringLiteral("r_id"), kResource}, {QStringLiteral("title"), QStringLiteral("t")}};
        QVariantMap outOfRange = opened;
        outOfRange.insert(QStringLiteral("prog"), 3.5);

        // Fallbacks are limited too: 1.7 becomes 1.0, and -0.2 in the next row becomes 0.0.
        QTest::newRow("no record, high fallback")
            << QVariantList() << kResource << 1.7 << 1.0 << true << true << qlonglong(0) << -1;
        QTest::newRow("no record, negative fallback")
            << QVariantList() << kResource << -0.2 << 0.0 << false << false << qlonglong(0) << -1;
        // A stored 0.0 and a stored false are real answers, so the fallbacks 0.7 and true are not
        // used.
        QTest::newRow("opened, never paged")
            << QVariantList{opened} << kResource << 0.7 << 0.0 << true << false << qlonglong(0) << -1;
        QTest::newRow("paged") << QVariantList{paged} << kResource << 0.7 << 0.5 << true << false
                               << qlonglong(0) << 4;
        QTest::newRow("completed, whatever its progress")
            << QVariantList{completed} << kResource << 0.0 << 1.0 << false << true << qlonglong(0) << -1;
        QTest::newRow("a record without the values")
            << QVariantList{bare} << kResource << 0.3 << 0.3 << true << true << qlonglong(0) << -1;
        // 3.5 is limited to 1.0, but full progress does not imply completion, which still follows
        // its own flag.
        QTest::newRow("stored progress out of range")
            << QVariantList{outOfRange} << kResource << 0.0 << 1.0 << false << false << qlonglong(0) << -1;
        // "r10" begins with "r1", so a lookup that matched only part of the id would wrongly find
        // the completed record.
        QTest::newRow("another resource's record") << QVariantList{completed} << QStringLiteral("r10") << 0.2
                                                   << 0.2 << false << false << qlonglong(0) << -1;
    }

    void reads()
    {
        QFETCH(QVariantList, records);
        QFETCH(QString, resource);
        QFETCH(double, fallbackProgress);
        QFETCH(double, progress);
        QFETCH(bool, fallbackCompleted);
        QFETCH(bool, completed);
        QFETCH(qlonglong, position);
        QFETCH(int, page);
        // Seeded before the sign-in, because records are loaded when the user is set.
        LearningProgressHarness::seed(kActivityKey, records);
        auto controller = signedIn();

        QCOMPARE(controller->progress(resource, fallbackProgress), progress);
        QCOMPARE(controller->isCompleted(resource, fallbackCompleted), completed);
        QCOMPARE(controller->resumePosition(resource), position);
        QCOMPARE(controller->resumePage(resource), page);
    }

    // The resume column is the position handed to videoStartPosition(), and start is what it
    // should answer. With a duration of 12000 the last two seconds begin at 10000: 9999 is kept,
    // while 10000 and beyond start over at 0.
    void aFinishedLectureStartsFromTheBeginning_data()
    {
        QTest::addColumn<QVariantList>("records");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<qlonglong>("resume");
        QTest::addColumn<qlonglong>("start");

        // Builds a list of one record, always for kResource, so a row naming another resource
        // tests the lookup.
        const auto stored = [](qint64 position, qint64 duration, bool completed) {
            QVariantMap record = LearningProgressHarness::openedRecord(
                kResource, QStringLiteral("VIDEO"), QStringLiteral("https://m/v.m3u8"),
                QStringLiteral("2024-05-01T09:00:00Z"));
            record.insert(QStringLiteral("positionMs"), position);
            record.insert(QStringLiteral("durationMs"), duration);
            record.insert(QStringLiteral("completed"), completed);
            return QVariantList{record};
        };

        QTest::newRow("no record") << QVariantList() << kResource << qlonglong(30000) << qlonglong(30000);
        // Even without a record the answer is not below zero.
        QTest::newRow("no record, a negative position")
            << QVariantList() << kResource << qlonglong(-5) << qlonglong(0);
        // Without a duration there is no end to be close to, so the position is returned as it
        // came.
        QTest::newRow("duration unknown")
            << stored(30000, 0, false) << kResource << qlonglong(30000) << qlonglong(30000);
        QTest::newRow("the middle") << stored(6000, 12000, false) << kResource << qlonglong(6000)
                                    << qlonglong(6000);
        QTest::newRow("just before the last two seconds")
            << stored(9999, 12000, false) << kResource << qlonglong(9999) << qlonglong(9999);
        QTest::newRow("two seconds before the end")
            << stored(10000, 12000, false) << kResource << qlonglong(10000) << qlonglong(0);
        QTest::newRow("a second before the end")
            << stored(11000, 12000, false) << kResource << qlonglong(11000) << qlonglong(0);
        QTest::newRow("at the end") << stored(12000, 12000, false) << kResource << qlonglong(12000)
                                    << qlonglong(0);
        // Kept by a version that stored the player's last report as it came.
        QTest::newRow("past the end")
            << stored(6713, 6000, false) << kResource << qlonglong(6713) << qlonglong(0);
        // The completed flag is enough by itself: 6000 of 12000 is far from the end and still
        // gives 0.
        QTest::newRow("completed, stopped in the middle")
            << stored(6000, 12000, true) << kResource << qlonglong(6000) << qlonglong(0);
        QTest::newRow("another lecture completed")
            << stored(6000, 12000, true) << QStringLiteral("r10") << qlonglong(6000) << qlonglong(6000);
    }

    void aFinishedLectureStartsFromTheBeginning()
    {
        QFETCH(QVariantList, records);
        QFETCH(QString, resource);
        QFETCH(qlonglong, resume);
        QFETCH(qlonglong, start);
        LearningProgressHarness::seed(kActivityKey, records);
        auto controller = signedIn();
        // Taken after the sign-in, so only the call under test can make a difference.
        const QByteArray before = LearningProgressHarness::storeBytes();

        QCOMPARE(controller->videoStartPosition(resource, resume), start);
        // Only where playback starts: the stored place stays as it was.
        QCOMPARE(LearningProgressHarness::storeBytes(), before);
    }

    // Recent items are chosen by stamp, not by place in the stored list, and only three are
    // returned. Where stamps are equal, the list order decides.
    void recentItemsAreTheThreeNewestStamps()
    {
        auto controller = signedIn();
        // Openings a minute apart leave the stored list as d, c, b, a, with "d" the newest.
        for (const char *id : {"a", "b", "c", "d"}) {
            LearningProgressHarness::open(*controller, QLatin1String(id));
            m_harness.advanceSeconds(60);
        }
        // A report stamps "a" newest but leaves it last in the list.
        controller->updatePdfPage(QStringLiteral("a"), 1, 5);
        QCOMPARE(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser)).last(),
                 QStringLiteral("a"));
        // "a" comes first by its new stamp, followed by "d" and "c"; "b" is the fourth and falls
        // out.
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 QStringList({QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("c")}));

        // Two openings within the same second keep list order: the later opening first.
        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("e"));
        LearningProgressHarness::open(*controller, QStringLiteral("f"));
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 QStringList({QStringLiteral("f"), QStringLiteral("e"), QStringLiteral("a")}));
        // The items handed out are whole records, equal to the stored ones, not a shortened form
        // for display.
        const QVariantMap newest = controller->recentItems().first().toMap();
        QCOMPARE(newest, LearningProgressHarness::storedRecord(kUser, QStringLiteral("f")));
    }

    // To be listed, a record needs a title, a type and a url, and must not be hidden. Only the
    // type "QUIZ" does without a url, and it is compared with regard to case.
    void recentItemsListOnlyWhatCanBeOpenedAgain_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("listed");

        const QString stamp = QStringLiteral("2024-05-01T11:00:00Z");
        const auto opened = [&](const QString &type, const QString &url) {
            return LearningProgressHarness::openedRecord(QStringLiteral("x"), type, url, stamp);
        };
        QVariantMap hidden = opened(QStringLiteral("VIDEO"), QStringLiteral("https://m/v"));
        hidden.insert(QStringLiteral("hiddenFromRecent"), true);
        QVariantMap untitled = opened(QStringLiteral("VIDEO"), QStringLiteral("https://m/v"));
        untitled.insert(QStringLiteral("title"), QString());

        QTest::newRow("video with a url")
            << opened(QStringLiteral("VIDEO"), QStringLiteral("https://m/v")) << true;
        QTest::newRow("quiz without a url") << opened(QStringLiteral("QUIZ"), QString()) << true;
        QTest::newRow("video without a url") << opened(QStringLiteral("VIDEO"), QString()) << false;
        QTest::newRow("lower-case quiz without a url") << opened(QStringLiteral("quiz"), QString()) << false;
        QTest::newRow("without a type") << opened(QString(), QStringLiteral("https://m/v")) << false;
        QTest::newRow("without a title") << untitled << false;
        QTest::newRow("hidden") << hidden << false;
        QTest::newRow("made by a completion")
            << LearningProgressHarness::completionRecord(QStringLiteral("x"), stamp) << false;
    }

    // The older record is always listable. It shows that the list was loaded and that one unlisted
    // record does not take others with it; its earlier stamp puts it after "x".
    void recentItemsListOnlyWhatCanBeOpenedAgain()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, listed);
        const QVariantMap older = LearningProgressHarness::openedRecord(
            QStringLiteral("older"), QStringLiteral("PDF"), QStringLiteral("https://m/p"),
            QStringLiteral("2024-05-01T08:00:00Z"));
        LearningProgressHarness::seed(kActivityKey, QVariantList{record, older});
        auto controller = signedIn();

        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 listed ? QStringList({QStringLiteral("x"), QStringLiteral("older")})
                        : QStringList({QStringLiteral("older")}));
    }

    // Signing in repairs what it loads: watermarkEnabled and isShareable have to be present as
    // bools in each record. Repaired records are written back during the sign-in, not through the
    // save timer, and without signals beyond those of the switch.
    void loadingRepairsRecordsAndWritesThemBack()
    {
        QVariantMap withoutWatermark =
            LearningProgressHarness::openedRecord(QStringLiteral("a"), QStringLiteral("VIDEO"),
                                                  QStringLiteral("https://m/a"), m_harness.nowStamp());
        withoutWatermark.remove(QStringLiteral("watermarkEnabled"));
        QVariantMap textShareable = LearningProgressHarness::openedRecord(
            QStringLiteral("b"), QStringLiteral("PDF"), QStringLiteral("https://m/b"), m_harness.nowStamp());
        // The text "true" is not a bool. It is replaced by the default false and not converted.
        textShareable.insert(QStringLiteral("isShareable"), QStringLiteral("true"));
        QVariantMap sound = LearningProgressHarness::openedRecord(
            QStringLiteral("c"), QStringLiteral("PDF"), QStringLiteral("https://m/c"), m_harness.nowStamp());
        // Both flags hold the opposite of their defaults, so a repair that overwrote sound values
        // would be seen.
        sound.insert(QStringLiteral("isShareable"), true);
        sound.insert(QStringLiteral("watermarkEnabled"), false);
        LearningProgressHarness::seed(kActivityKey, QVariantList{QStringLiteral("not a record"),
                                                                 withoutWatermark, textShareable, sound});
        // Made without a user, so the recorder is attached before the sign-in that does the
        // loading.
        auto controller = m_harness.makeController();
        QStringList events;
        LearningProgressHarness::recordSignals(*controller, events);

        controller->setUserId(kUser);

        QCOMPARE(events, QStringList({QStringLiteral("userChanged")}) + kChangeSignals);
        QVERIFY(!LearningProgressHarness::saveTimer(*controller)->isActive());
        const QVariantList stored = LearningProgressHarness::storedRecords(kUser);
        QCOMPARE(stored.size(), 4);
        // An entry that is no record is not dropped: it becomes a map with only the two defaults,
        // so the list keeps its four entries and their order.
        QCOMPARE(stored.at(0), QVariant(QVariantMap{{QStringLiteral("watermarkEnabled"), true},
                                                    {QStringLiteral("isShareable"), false}}));
        withoutWatermark.insert(QStringLiteral("watermarkEnabled"), true);
        QCOMPARE(stored.at(1), QVariant(withoutWatermark));
        textShareable.insert(QStringLiteral("isShareable"), false);
        QCOMPARE(stored.at(2), QVariant(textShareable));
        QCOMPARE(stored.at(3), QVariant(sound));
    }

    // A second controller has to find values of the same type as the first one stored, since a
    // number or flag that came back as text could still convert and hide the difference.
    void aRestartKeepsTheStoredTypes()
    {
        {
            // The inner scope destroys the first controller, so the second one can get its values
            // only from the store.
            auto controller = signedIn();
            LearningProgressHarness::open(*controller, QStringLiteral("long"));
            // Both numbers exceed the 32-bit limit of 2147483647, so a position narrowed to int
            // anywhere on the way would come back wrong.
            controller->updateVideoPosition(QStringLiteral("long"), 5000000000LL, 6000000000LL, true);
            controller->recordOpened(QStringLiteral("shared"), QStringLiteral("c1"), QString(),
                                     QStringLiteral("t"), QStringLiteral("c"), QStringLiteral("PDF"),
                                     QString(), QStringLiteral("https://m/p"), true, true, true);
            LearningProgressHarness::open(*controller, QStringLiteral("unpaged"));
        }
        const QByteArray written = LearningProgressHarness::storeBytes();

        auto restarted = signedIn();

        QCOMPARE(restarted->resumePosition(QStringLiteral("long")), 5000000000LL);
        QVERIFY(restarted->isCompleted(QStringLiteral("shared")));
        QCOMPARE(restarted->resumePage(QStringLiteral("unpaged")), -1);
        const QVariantMap longRecord = LearningProgressHarness::storedRecord(kUser, QStringLiteral("long"));
        QCOMPARE(longRecord.value(QStringLiteral("positionMs")).typeId(), int(QMetaType::LongLong));
        QCOMPARE(longRecord.value(QStringLiteral("positionMs")).toLongLong(), 5000000000LL);
        const QVariantMap shared = LearningProgressHarness::storedRecord(kUser, QStringLiteral("shared"));
        QCOMPARE(shared.value(QStringLiteral("completed")).typeId(), int(QMetaType::Bool));
        QCOMPARE(shared.value(QStringLiteral("isShareable")), QVariant(true));
        const QVariantMap unpaged = LearningProgressHarness::storedRecord(kUser, QStringLiteral("unpaged"));
        // -1 means never paged. It has to survive as a signed int and not turn into 0, which is
        // the first page.
        QCOMPARE(unpaged.value(QStringLiteral("pageIndex")).typeId(), int(QMetaType::Int));
        QCOMPARE(unpaged.value(QStringLiteral("pageIndex")).toInt(), -1);
        // Nothing needed repair, so loading wrote nothing.
        QCOMPARE(LearningProgressHarness::storeBytes(), written);
    }
};

// Creates a QCoreApplication without a GUI; its event loop is what lets the save timer fire and
// the signal spies wait. The class is declared in a .cpp file, so the moc output has to be
// included after it.
QTEST_GUILESS_MAIN(tst_LearningActivityStore)
#include "tst_LearningActivityStore.moc"
