#include "app/PreferencesStore.h"
#include "app/StoreReturnWatch.h"
#include "tests/learning/LearningProgressHarness.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using quorin::test::FixtureServer;
using quorin::test::LearningProgressHarness;
using quorin::test::StoreObstacle;

namespace {

const QString kUser = QStringLiteral("u1");
const QString kActivityKey = QStringLiteral("learningActivity/u1");
const QString kPendingKey = QStringLiteral("learningProgressPending/u1");
const QString kSnapshotsKey = QStringLiteral("courseProgressSnapshots/u1");

QString progressRoute(const QString &id)
{
    return QStringLiteral("/api/v1/contents/") + id + QStringLiteral("/progress");
}

QStringList sorted(QStringList ids)
{
    ids.sort();
    return ids;
}

QStringList queuedIds()
{
    QStringList ids;
    for (const QVariant &entry : LearningProgressHarness::stored(kPendingKey).toList())
        ids.append(entry.toMap().value(QStringLiteral("resourceId")).toString());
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
        QCOMPARE(queuedIds(), (QStringList{QStringLiteral("r1"), QStringLiteral("r5")}));
        const QVariantMap snapshots = LearningProgressHarness::stored(kSnapshotsKey).toMap();
        QCOMPARE(sorted(snapshots.keys()), (QStringList{QStringLiteral("c1"), QStringLiteral("c2")}));
        QCOMPARE(controller->recentItems().size(), 3);
        QVERIFY(controller->isPending(QStringLiteral("r1")));
        QCOMPARE(controller->courseProgress(QStringLiteral("c1")), 0.5);

        // Both completions reach the platform, the one the file queued first.
        server().setResponse(progressRoute(QStringLiteral("r1")), FixtureServer::Response::json("{}"));
        server().setResponse(progressRoute(QStringLiteral("r5")), FixtureServer::Response::json("{}"));
        QVERIFY(!m_harness.network().signIn(m_harness.manager()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(queuedIds(), QStringList(), 60000);
        QCOMPARE(server().requestCount(progressRoute(QStringLiteral("r1"))), 1);
        QCOMPARE(server().requestCount(progressRoute(QStringLiteral("r5"))), 1);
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
