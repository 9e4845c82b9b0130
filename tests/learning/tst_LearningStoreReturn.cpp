#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"
#include "tests/learning/LearningProgressHarness.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <optional>

using quorin::test::FixtureServer;
using quorin::test::LearningProgressHarness;
using quorin::test::StoreObstacle;

namespace {

const QString kUser = QStringLiteral("u1");
const QString kActivityKey = QStringLiteral("learningActivity/u1");
const QString kPendingKey = QStringLiteral("learningProgressPending/u1");
const QString kSnapshotsKey = QStringLiteral("courseProgressSnapshots/u1");

QStringList sorted(QStringList ids)
{
    ids.sort();
    return ids;
}

// What the file holds before the run: four lectures opened, a completion made offline and not yet
// sent, and the snapshot of a course.
void seedTheFile()
{
    QVariantList activity;
    for (int index = 1; index <= 4; ++index) {
        QVariantMap record =
            LearningProgressHarness::openedRecord(QStringLiteral("r%1").arg(index), QStringLiteral("VIDEO"),
                                                  QStringLiteral("https://media.example/r%1.m3u8").arg(index),
                                                  QStringLiteral("2024-04-0%1T09:00:00Z").arg(index));
        record.insert(QStringLiteral("positionMs"), qint64(1000 * index));
        activity.append(record);
    }
    QVariantMap completed = activity.constFirst().toMap();
    completed.insert(QStringLiteral("completed"), true);
    QVariantMap previous = activity.constFirst().toMap();
    activity[0] = completed;
    const QVariantList pending{QVariantMap{{QStringLiteral("resourceId"), QStringLiteral("r1")},
                                           {QStringLiteral("courseId"), QStringLiteral("c1")},
                                           {QStringLiteral("hadPreviousRecord"), true},
                                           {QStringLiteral("previousRecord"), previous}}};
    const QVariantMap snapshots{
        {QStringLiteral("c1"), QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("r1")},
                                                        {QStringLiteral("completed"), false}},
                                            QVariantMap{{QStringLiteral("id"), QStringLiteral("r2")},
                                                        {QStringLiteral("completed"), true}}}}};
    QCOMPARE(quorin::PreferencesStore::writeValues(
                 {{kActivityKey, activity}, {kPendingKey, pending}, {kSnapshotsKey, snapshots}}),
             quorin::PreferencesStore::Write::Written);
}

} // namespace

// The settings file could not be read when the student's learning activity loaded (a FIFO or a
// folder in its place) and comes back in the same run: what it holds is never written over with
// what loaded (nothing), what the student did meanwhile joins it, and a completion it queued
// reaches the platform.
class tst_LearningStoreReturn : public QObject
{
    Q_OBJECT

private:
    LearningProgressHarness m_harness;

    [[nodiscard]] FixtureServer &server() { return m_harness.network().server(); }

    // Signed in, the queue is sent: the completion the file queued (r1) and the one made offline
    // (r5) each reach the fixture platform once, and the queue empties.
    void signInAndSendBoth()
    {
        server().setResponse(LearningProgressHarness::progressRoute(QStringLiteral("r1")),
                             FixtureServer::Response::json("{}"));
        server().setResponse(LearningProgressHarness::progressRoute(QStringLiteral("r5")),
                             FixtureServer::Response::json("{}"));
        QVERIFY(!m_harness.network().signIn(m_harness.manager()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(LearningProgressHarness::queuedIds(kUser), QStringList(), 60000);
        QCOMPARE(server().requestCount(LearningProgressHarness::progressRoute(QStringLiteral("r1"))), 1);
        QCOMPARE(server().requestCount(LearningProgressHarness::progressRoute(QStringLiteral("r5"))), 1);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void theFilesActivityOutlivesTheNextWrite_data() { quorin::test::addStoreObstacleRows(); }

    void theFilesActivityOutlivesTheNextWrite()
    {
        QFETCH(QString, object);
        seedTheFile();
        StoreObstacle obstacle(LearningProgressHarness::storeFileName(), StoreObstacle::kindNamed(object));
        QVERIFY(obstacle.standing());
        auto controller = m_harness.makeSignedInController(kUser);
        QCOMPARE(controller->recentItems(), QVariantList());

        // Meanwhile, offline: a lecture opened, watched a while, and marked complete.
        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("r5"));
        controller->updateVideoPosition(QStringLiteral("r5"), 5000, 60000, true);
        controller->setCompleted(QStringLiteral("r5"), QStringLiteral("c1"), true);
        controller->updateCourseSnapshot(QStringLiteral("c2"),
                                         {QVariantMap{{QStringLiteral("id"), QStringLiteral("r5")},
                                                      {QStringLiteral("completed"), false}}});
        QCOMPARE(obstacle.readersMet(), 0);

        // The file comes back; the next write is the opening of another lecture, and one the file
        // knows is opened again.
        QVERIFY(obstacle.bringBack());
        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("r6"));
        LearningProgressHarness::open(*controller, QStringLiteral("r3"));

        const QVariantList stored = LearningProgressHarness::storedRecords(kUser);
        QCOMPARE(sorted(LearningProgressHarness::ids(stored)),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                              QStringLiteral("r4"), QStringLiteral("r5"), QStringLiteral("r6")}));
        // Opened again, a lecture keeps the place the file held for it.
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r3"), QStringLiteral("positionMs")),
            QVariant(qint64(3000)));
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r5"), QStringLiteral("completed")),
            QVariant(true));
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r1"), QStringLiteral("completed")),
            QVariant(true));
        QCOMPARE(LearningProgressHarness::queuedIds(kUser),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r5")}));
        const QVariantMap snapshots = LearningProgressHarness::stored(kSnapshotsKey).toMap();
        QCOMPARE(sorted(snapshots.keys()), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        QCOMPARE(controller->recentItems().size(), 3);
        QVERIFY(controller->isPending(QStringLiteral("r1")));
        QCOMPARE(controller->courseProgress(QStringLiteral("c1")), 0.5);

        // Both completions reach the platform, the one the file queued first.
        signInAndSendBoth();
    }

    void aFileGoneAMomentIsNoEmptyStore_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("changeWhileGone");
        QTest::newRow("a FIFO, a lecture opened while no file is there") << QStringLiteral("FIFO") << true;
        QTest::newRow("a folder, a lecture opened while no file is there")
            << QStringLiteral("folder") << true;
        QTest::newRow("a FIFO, no click at all") << QStringLiteral("FIFO") << false;
        QTest::newRow("a folder, no click at all") << QStringLiteral("folder") << false;
    }

    // The file could not be read at the start (a FIFO or a folder in its place); what stood there
    // is taken away, and the file is put back a while later from a copy (cp -p): the moment with
    // no file is no store that came back empty. Nothing is written meanwhile, and once the copy is
    // there "Continue learning" keeps the file's items beside those opened meanwhile, and both the
    // file's completion and the one made offline reach the platform.
    void aFileGoneAMomentIsNoEmptyStore()
    {
        QFETCH(QString, object);
        QFETCH(bool, changeWhileGone);
        seedTheFile();
        StoreObstacle obstacle(LearningProgressHarness::storeFileName(), StoreObstacle::kindNamed(object));
        QVERIFY(obstacle.standing());
        auto controller = m_harness.makeSignedInController(kUser);
        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("r5"));
        controller->setCompleted(QStringLiteral("r5"), QStringLiteral("c1"), true);

        QVERIFY(obstacle.takeAway());
        auto *look = quorin::StoreReturnWatch::instance()->findChild<QTimer *>(QStringLiteral("lookTimer"));
        QVERIFY(look && look->isActive());
        QMetaObject::invokeMethod(look, "timeout");
        if (changeWhileGone) {
            m_harness.advanceSeconds(60);
            LearningProgressHarness::open(*controller, QStringLiteral("r6"));
            controller->flush();
        }
        QVERIFY2(!QFileInfo::exists(LearningProgressHarness::storeFileName()),
                 "a file was made while none was there");
        QVERIFY(look->isActive());

        QVERIFY(obstacle.putBackACopy());
        QMetaObject::invokeMethod(look, "timeout");
        QStringList expected{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                             QStringLiteral("r4"), QStringLiteral("r5")};
        if (changeWhileGone)
            expected.append(QStringLiteral("r6"));
        QCOMPARE(sorted(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser))),
                 expected);
        QCOMPARE(LearningProgressHarness::queuedIds(kUser),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r5")}));
        QCOMPARE(controller->recentItems().size(), 3);
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r2"), QStringLiteral("positionMs")),
            QVariant(qint64(2000)));

        // The quit writes what the controller holds, and it is what the file holds.
        controller->flush();
        QCOMPARE(sorted(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser))),
                 expected);
        signInAndSendBoth();
        QCOMPARE(obstacle.readersMet(), 0);
    }

    void anotherFileInThePlaceIsReadBeforeTheNextWrite_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a copy of it put back with its size and time") << QStringLiteral("copy");
        QTest::newRow("a folder for a moment, then the copy") << QStringLiteral("folder");
    }

    // The controller read the file and has written to it since; then a copy taken before those
    // writes is put in its place (a backup restored). The next write reads the copy again and lays
    // what changed since the controller read over it: nothing of the copy's and nothing done since
    // is lost, and the completion the copy queues reaches the platform.
    void anotherFileInThePlaceIsReadBeforeTheNextWrite()
    {
        QFETCH(QString, how);
        seedTheFile();
        const QString path = LearningProgressHarness::storeFileName();
        const QString backup = path + QStringLiteral(".backup");
        QVERIFY(QFile::copy(path, backup));
        auto controller = m_harness.makeSignedInController(kUser);
        QCOMPARE(controller->recentItems().size(), 3);
        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("r5"));
        controller->updateVideoPosition(QStringLiteral("r2"), 42000, 60000, true);
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r2"), QStringLiteral("positionMs")),
            QVariant(qint64(42000)));

        std::optional<StoreObstacle> obstacle;
        if (how == QLatin1String("folder")) {
            obstacle.emplace(path, StoreObstacle::Kind::Folder);
            QVERIFY(obstacle->standing());
            QVERIFY(obstacle->takeAway());
            QVERIFY(QFile::remove(path + QStringLiteral(".away")));
        } else {
            QVERIFY(QFile::remove(path));
        }
        QVERIFY(QDir().rename(backup, path));
        QVERIFY(!LearningProgressHarness::storedRecord(kUser, QStringLiteral("r5")).size());

        m_harness.advanceSeconds(60);
        LearningProgressHarness::open(*controller, QStringLiteral("r6"));
        QCOMPARE(sorted(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser))),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                              QStringLiteral("r4"), QStringLiteral("r5"), QStringLiteral("r6")}));
        QCOMPARE(
            LearningProgressHarness::storedField(kUser, QStringLiteral("r2"), QStringLiteral("positionMs")),
            QVariant(qint64(42000)));
        QCOMPARE(LearningProgressHarness::queuedIds(kUser), QStringList{QStringLiteral("r1")});
        server().setResponse(LearningProgressHarness::progressRoute(QStringLiteral("r1")),
                             FixtureServer::Response::json("{}"));
        QVERIFY(!m_harness.network().signIn(m_harness.manager()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(LearningProgressHarness::queuedIds(kUser), QStringList(), 60000);
        QCOMPARE(server().requestCount(LearningProgressHarness::progressRoute(QStringLiteral("r1"))), 1);
    }

    // Nothing changes meanwhile: the store's watch looks again a moment later and the activity the
    // file holds comes back to the screens, "Continue learning" among them.
    void theFilesActivityComesBackToTheScreens()
    {
        seedTheFile();
        StoreObstacle obstacle(LearningProgressHarness::storeFileName(), StoreObstacle::Kind::Fifo);
        QVERIFY(obstacle.standing());
        auto controller = m_harness.makeSignedInController(kUser);
        QCOMPARE(controller->recentItems(), QVariantList());
        QSignalSpy revisions(controller.get(), &LearningProgressController::revisionChanged);

        QVERIFY(obstacle.bringBack());
        auto *look = quorin::StoreReturnWatch::instance()->findChild<QTimer *>(QStringLiteral("lookTimer"));
        QVERIFY(look && look->isActive());
        QMetaObject::invokeMethod(look, "timeout");
        QCOMPARE(revisions.count(), 1);
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()),
                 (QStringList{QStringLiteral("r4"), QStringLiteral("r3"), QStringLiteral("r2")}));
        QVERIFY(controller->isPending(QStringLiteral("r1")));
        QCOMPARE(sorted(LearningProgressHarness::ids(LearningProgressHarness::storedRecords(kUser))),
                 (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"),
                              QStringLiteral("r4")}));
        QCOMPARE(obstacle.readersMet(), 0);
    }

    // The file stays away: every change is kept and shown, said not saved once, and nothing is
    // written; at the end of the run the file is as it was.
    void aChangeTheFileCannotTakeIsSaidNotSaved()
    {
        seedTheFile();
        const QByteArray before = LearningProgressHarness::storeBytes();
        StoreObstacle obstacle(LearningProgressHarness::storeFileName(), StoreObstacle::Kind::Folder);
        QVERIFY(obstacle.standing());
        auto controller = m_harness.makeSignedInController(kUser);
        QSignalSpy notSaved(quorin::StoreReturnWatch::instance(), &quorin::StoreReturnWatch::notSaved);

        LearningProgressHarness::open(*controller, QStringLiteral("r5"));
        controller->setCompleted(QStringLiteral("r5"), QStringLiteral("c1"), true);
        controller->flush();
        QCOMPARE(notSaved.count(), 1);
        QVERIFY(controller->isCompleted(QStringLiteral("r5")));
        QCOMPARE(LearningProgressHarness::ids(controller->recentItems()), QStringList{QStringLiteral("r5")});
        controller.reset();
        QVERIFY(obstacle.bringBack());
        QCOMPARE(LearningProgressHarness::storeBytes(), before);
    }
};

QTEST_GUILESS_MAIN(tst_LearningStoreReturn)
#include "tst_LearningStoreReturn.moc"
