/*
 * Exercises the list of recently opened resources that HistoryManager keeps in memory and saves
 * under one key of the preferences store. The tests seed or read that key through separate
 * QSettings objects, so they see what was saved and not just what the manager holds. Several of
 * them disturb the store behind a living manager, by removing the key, blocking the file or
 * replacing it, and check what the next add or the destructor writes. A fixed clock makes
 * timestamps exact, and the save at process exit is tested by running this same program again as a
 * child.
 */
#include "app/PreferencesStore.h"
#include "app/SettingsFileCodec.h"
#include "learning/HistoryManager.h"
#include "learning/LearningProgressController.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/StoreObstacle.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Must be the key HistoryManager itself uses; otherwise seeded lists would not be loaded and saved
// ones would not be found.
const QString kHistoryKey = QStringLiteral("recentHistory");
// Its presence in the environment makes main() act as the child process and skip the tests.
const char kExitChildVariable[] = "QUORIN_HISTORY_EXIT_CHILD";

// Each call opens a new QSettings, and used as a temporary it lives until the end of the
// statement. Its destructor writes pending changes, so a setValue() made this way is not held back
// for a later statement.
std::unique_ptr<QSettings> store()
{
    return quorin::PreferencesStore::open();
}

// A missing key gives an empty list, which looks the same as a stored empty one. Tests that need
// the difference ask contains().
QVariantList storedHistory()
{
    return store()->value(kHistoryKey).toList();
}

// The raw bytes show a rewrite of the file that a comparison of ids could miss. A file that cannot
// be opened gives empty bytes.
QByteArray storeBytes()
{
    QFile file(store()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A record without "r_id" gives an empty text here, so it still takes its place in the result.
QStringList ids(const QVariantList &records)
{
    QStringList ids;
    for (const QVariant &record : records)
        ids.append(record.toMap().value(QStringLiteral("r_id")).toString());
    return ids;
}

// Holds fewer fields than addRecentItem() writes. Its "isShareable" is a real bool, so loading has
// nothing to repair and the record comes back equal.
QVariantMap storedRecord(const QString &id)
{
    return {{QStringLiteral("r_id"), id},
            {QStringLiteral("title"), QStringLiteral("Title of ") + id},
            {QStringLiteral("prog"), 0.5F},
            {QStringLiteral("isShareable"), true}};
}

// Varies the id and, if wanted, the progress; the rest is fixed and the item is shareable. The
// title matches the one storedRecord gives for the same id.
void add(HistoryManager &history, const QString &id, float progress = 0.5F)
{
    history.addRecentItem(id, QStringLiteral("c1"), QStringLiteral("Title of ") + id,
                          QStringLiteral("Course one"), QStringLiteral("VIDEO"),
                          QStringLiteral("https://media.example/c1.png"), progress, true);
}

// The child of destructorSavesAfterTheApplicationIsGone: the process-wide list outlives the
// application object and saves from its destructor at exit.
int runExitChild(int argc, char *argv[])
{
    // Held by pointer so that it can be destroyed before this function returns, while the
    // process-wide list still exists.
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    add(*HistoryManager::instance(), QStringLiteral("kept"));
    // As a switch of the signed-in user removes it, so only the exit save can bring it back.
    store()->remove(kHistoryKey);
    // The order matters: the application goes first, then the return from main() starts the
    // destruction of static objects, and the list saves without an application object.
    application.reset();
    return 0;
}

} // namespace

// Each test begins with an empty store and the same time. Managers come from makeHistory() and
// save once more when they are destroyed, so a test that reads the store while its manager is
// alive sees the effect of the calls made so far, not of that last save.
class tst_HistoryManager : public QObject
{
    Q_OBJECT

private:
    // The time the managers see. Tests move it forward by hand, and it does not advance on its
    // own.
    QDateTime m_now;

    // The callback reads m_now at the moment of each call, so a change to it also reaches managers
    // that already exist. It captures this, so a manager must not outlive the test object.
    std::unique_ptr<HistoryManager> makeHistory()
    {
        return std::make_unique<HistoryManager>([this] { return m_now; });
    }

private Q_SLOTS:
    void init()
    {
        // Clears the whole store and not just the history. It has to happen before a test, since
        // the previous test's manager may have saved its list on destruction.
        store()->clear();
        // UTC keeps the expected timestamp texts independent of the machine's time zone.
        m_now = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    }

    void aFourthResourceDropsTheOldest()
    {
        auto history = makeHistory();
        QSignalSpy changes(history.get(), &HistoryManager::recentItemsChanged);
        for (const char *id : {"a", "b", "c", "d"}) {
            add(*history, QLatin1String(id));
            m_now = m_now.addSecs(60);
        }

        const QStringList newest{QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b")};
        // One signal for each add, including the fourth, which also drops "a".
        QCOMPARE(changes.count(), 4);
        QCOMPARE(ids(history->recentItems()), newest);
        QCOMPARE(ids(storedHistory()), newest);
        // Compares whole records, so fields and timestamps must survive the trip through the file,
        // not just the ids.
        QCOMPARE(storedHistory(), history->recentItems());
    }

    void addingAListedResourceMovesItToTheFront()
    {
        auto history = makeHistory();
        for (const char *id : {"a", "b", "c"})
            add(*history, QLatin1String(id));
        // The three adds all happened at 10:00:00, so the next one is stamped 10:01:30.
        m_now = m_now.addSecs(90);

        history->addRecentItem(QStringLiteral("a"), QStringLiteral("c2"), QStringLiteral("Renamed"),
                               QStringLiteral("Course two"), QStringLiteral("PDF"), QString(), 0.75F, false);

        // Moving "a" frees its old place, so the list still has three entries and "b" is not
        // pushed out.
        QCOMPARE(ids(history->recentItems()),
                 QStringList({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")}));
        const QVariantMap front = storedHistory().first().toMap();
        // The comparison covers the whole record: nothing of the earlier "a" may remain, and the
        // empty image text is stored as an empty text and not left out.
        const QVariantMap expected{
            {QStringLiteral("r_id"), QStringLiteral("a")},
            {QStringLiteral("c_id"), QStringLiteral("c2")},
            {QStringLiteral("title"), QStringLiteral("Renamed")},
            {QStringLiteral("course"), QStringLiteral("Course two")},
            {QStringLiteral("r_type"), QStringLiteral("PDF")},
            {QStringLiteral("img"), QString()},
            {QStringLiteral("prog"), 0.75F},
            {QStringLiteral("isShareable"), false},
            {QStringLiteral("timestamp"), QStringLiteral("2024-05-01T10:01:30Z")},
        };
        QCOMPARE(front, expected);
    }

    void theShortFormIsNotShareableAndProgressStaysAFloat()
    {
        {
            // The inner block destroys this manager, and so completes its last save, before the
            // second one loads.
            auto history = makeHistory();
            history->addRecentItem(QStringLiteral("a"), QStringLiteral("c1"), QStringLiteral("t"),
                                   QStringLiteral("c"), QStringLiteral("VIDEO"), QString(), 0.25F);
            // Read while the manager is still alive, so the add itself must have written the
            // record.
            const QVariantMap stored = storedHistory().first().toMap();
            QCOMPARE(stored.value(QStringLiteral("isShareable")), QVariant(false));
            // QCOMPARE on the value alone would not notice a float that came back as a double or a
            // text. 0.25 has an exact binary form, so the value can be compared directly too.
            QCOMPARE(stored.value(QStringLiteral("prog")).typeId(), int(QMetaType::Float));
            QCOMPARE(stored.value(QStringLiteral("prog")).toFloat(), 0.25F);
        }
        auto reloaded = makeHistory();
        const QVariant progress = reloaded->recentItems().first().toMap().value(QStringLiteral("prog"));
        QCOMPARE(progress.typeId(), int(QMetaType::Float));
        QCOMPARE(progress.toFloat(), 0.25F);
    }

    void removingAnUnknownIdNeitherWritesNorAnnounces()
    {
        // Without "isShareable": a write would show the repaired record.
        store()->setValue(kHistoryKey,
                          QVariantList{QVariantMap{{QStringLiteral("r_id"), QStringLiteral("a")}}});
        auto history = makeHistory();
        // Taken after the list has loaded, so the later comparison covers the removal alone.
        const QByteArray seeded = storeBytes();
        QSignalSpy changes(history.get(), &HistoryManager::recentItemsChanged);

        history->removeRecentItem(QStringLiteral("b"));

        QCOMPARE(changes.count(), 0);
        QCOMPARE(storeBytes(), seeded);
        QCOMPARE(ids(history->recentItems()), QStringList({QStringLiteral("a")}));
    }

    void removingTakesTheFirstMatchOnly_data()
    {
        QTest::addColumn<QVariantList>("stored");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("remaining");

        // A missing "r_id" reads as an empty text, so removing the empty id must match this
        // record.
        const QVariantMap withoutId{{QStringLiteral("title"), QStringLiteral("no id")}};
        QTest::newRow("a listed id") << QVariantList{storedRecord(QStringLiteral("a")),
                                                     storedRecord(QStringLiteral("b"))}
                                     << QStringLiteral("b") << QStringList({QStringLiteral("a")});
        QTest::newRow("empty id, empty r_id")
            << QVariantList{storedRecord(QStringLiteral("a")), storedRecord(QString())} << QString()
            << QStringList({QStringLiteral("a")});
        QTest::newRow("empty id, no r_id") << QVariantList{withoutId, storedRecord(QStringLiteral("a"))}
                                           << QString() << QStringList({QStringLiteral("a")});
        // From a, b, a the first "a" goes and the second stays, leaving b, a.
        QTest::newRow("a repeated id")
            << QVariantList{storedRecord(QStringLiteral("a")), storedRecord(QStringLiteral("b")),
                            storedRecord(QStringLiteral("a"))}
            << QStringLiteral("a") << QStringList({QStringLiteral("b"), QStringLiteral("a")});
    }

    void removingTakesTheFirstMatchOnly()
    {
        QFETCH(QVariantList, stored);
        QFETCH(QString, id);
        QFETCH(QStringList, remaining);
        store()->setValue(kHistoryKey, stored);
        auto history = makeHistory();
        QSignalSpy changes(history.get(), &HistoryManager::recentItemsChanged);

        history->removeRecentItem(id);

        QCOMPARE(changes.count(), 1);
        QCOMPARE(ids(history->recentItems()), remaining);
        QCOMPARE(ids(storedHistory()), remaining);
    }

    void loadingRepairsOnlyTheShareableFlag_data()
    {
        QTest::addColumn<QVariant>("element");
        QTest::addColumn<QVariantMap>("loaded");

        const QVariantMap bare{{QStringLiteral("r_id"), QStringLiteral("a")}};
        QVariantMap repaired = bare;
        repaired.insert(QStringLiteral("isShareable"), false);
        // The text "true" is not converted: a flag that is not a bool becomes false, so "repaired"
        // is the expected result for this record as well.
        QVariantMap text = bare;
        text.insert(QStringLiteral("isShareable"), QStringLiteral("true"));
        QVariantMap shareable = bare;
        shareable.insert(QStringLiteral("isShareable"), true);

        QTest::newRow("without isShareable") << QVariant(bare) << repaired;
        QTest::newRow("isShareable as text") << QVariant(text) << repaired;
        QTest::newRow("isShareable true") << QVariant(shareable) << shareable;
        // The text itself is lost, but its place in the list is kept by a map that holds nothing
        // but the flag.
        QTest::newRow("not a map") << QVariant(QStringLiteral("a"))
                                   << QVariantMap{{QStringLiteral("isShareable"), false}};
    }

    void loadingRepairsOnlyTheShareableFlag()
    {
        QFETCH(QVariant, element);
        QFETCH(QVariantMap, loaded);
        // The sound record behind the odd one shows that loading goes on after a repair and leaves
        // its neighbour unchanged.
        store()->setValue(kHistoryKey, QVariantList{element, storedRecord(QStringLiteral("z"))});
        const QByteArray seeded = storeBytes();

        auto history = makeHistory();

        QCOMPARE(history->recentItems(), QVariantList({loaded, storedRecord(QStringLiteral("z"))}));
        // Repairs wait for the next save.
        QCOMPARE(storeBytes(), seeded);
    }

    void aLongStoredListLoadsWholeAndTheNextAddTrimsIt()
    {
        QVariantList five;
        for (const char *id : {"a", "b", "c", "d", "e"})
            five.append(storedRecord(QLatin1String(id)));
        store()->setValue(kHistoryKey, five);
        auto history = makeHistory();
        // Loading does not apply the limit of three, so a longer stored list is shown in full.
        QCOMPARE(history->recentItems(), five);

        add(*history, QStringLiteral("f"));

        // The new entry takes the front and the two that were first stay, while c, d and e are
        // dropped in memory and in the file.
        const QStringList kept{QStringLiteral("f"), QStringLiteral("a"), QStringLiteral("b")};
        QCOMPARE(ids(history->recentItems()), kept);
        QCOMPARE(ids(storedHistory()), kept);
    }

    void anAddAfterTheProgressStoreRemovedTheKeyWritesItAgain()
    {
        auto history = makeHistory();
        add(*history, QStringLiteral("a"));
        add(*history, QStringLiteral("b"));
        LearningProgressController progress{LearningProgressController::Configuration()};
        // Setting the user removes the history key from the store, as the next check confirms. The
        // manager is not told, so its list in memory stays b, a.
        progress.setUserId(QStringLiteral("u1"));
        QVERIFY(!store()->contains(kHistoryKey));
        QCOMPARE(ids(history->recentItems()), QStringList({QStringLiteral("b"), QStringLiteral("a")}));

        // With the key gone, the save must write the whole list and not just the new entry.
        add(*history, QStringLiteral("c"));

        QCOMPARE(ids(storedHistory()),
                 QStringList({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
        // A list made after the removal starts empty.
        progress.setUserId(QStringLiteral("u2"));
        // Read before "history" goes out of scope, because that manager's own save on destruction
        // would bring the key back.
        QCOMPARE(makeHistory()->recentItems(), QVariantList());
    }

    void destructionSavesTheList()
    {
        auto history = makeHistory();
        add(*history, QStringLiteral("a"));
        // The add has already written the list. With the key removed, only the save in the
        // destructor can put it back.
        store()->remove(kHistoryKey);

        history.reset();

        QCOMPARE(ids(storedHistory()), QStringList({QStringLiteral("a")}));
    }

    void aListThatLoadedNothingNeverReplacesTheFile_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("a FIFO, then an add") << QStringLiteral("FIFO") << false;
        QTest::newRow("a folder, then an add") << QStringLiteral("folder") << false;
        QTest::newRow("a FIFO, then the end of the run") << QStringLiteral("FIFO") << true;
    }

    // The store could not be read when the list loaded (a FIFO or a folder in its place) and comes
    // back: the next write, an add or the last save, keeps what the file holds and puts what was
    // added meanwhile before it.
    void aListThatLoadedNothingNeverReplacesTheFile()
    {
        QFETCH(QString, object);
        QFETCH(bool, destroyed);
        store()->setValue(kHistoryKey, QVariantList{storedRecord(QStringLiteral("s1")),
                                                    storedRecord(QStringLiteral("s2"))});
        // The seeded list has to be on disk before the obstacle takes the file's place, or there
        // would be nothing to come back to.
        store()->sync();
        quorin::test::StoreObstacle obstacle(store()->fileName(),
                                             quorin::test::StoreObstacle::kindNamed(object));
        QVERIFY(obstacle.standing());
        auto history = makeHistory();
        // The manager starts empty because the store was blocked, not because the list was empty.
        // Saving m1 alone over the file would lose s1 and s2.
        QCOMPARE(history->recentItems(), QVariantList());
        add(*history, QStringLiteral("m1"));

        QVERIFY(obstacle.bringBack());
        m_now = m_now.addSecs(60);
        // Both branches reach the first write after the file is back: the destructor's save, or
        // the save of a second add.
        if (destroyed)
            history.reset();
        else
            add(*history, QStringLiteral("m2"));

        // With the limit of three, m1 alone leaves room for s1 and s2, while m2 and m1 leave room
        // for s1 and push out s2.
        const QStringList expected =
            destroyed ? QStringList{QStringLiteral("m1"), QStringLiteral("s1"), QStringLiteral("s2")}
                      : QStringList{QStringLiteral("m2"), QStringLiteral("m1"), QStringLiteral("s1")};
        QCOMPARE(ids(storedHistory()), expected);
        // After reset() there is no manager left to ask, so the file alone is checked in that
        // case.
        if (history)
            QCOMPARE(ids(history->recentItems()), expected);
        QCOMPARE(obstacle.readersMet(), 0);
    }

    // The list was read, a resource removed from it, and then a copy of the file holding another
    // list is put in its place: the next add reads the copy first, keeps what it holds but the
    // resource removed since, and puts the new one before it.
    void aCopyPutBackIsReadBeforeTheNextAdd()
    {
        store()->setValue(kHistoryKey, QVariantList{storedRecord(QStringLiteral("s1")),
                                                    storedRecord(QStringLiteral("s2"))});
        store()->sync();
        auto history = makeHistory();
        // This removal has to be remembered: the copy made below holds s2 again, and the next add
        // must not bring it back.
        history->removeRecentItem(QStringLiteral("s2"));
        QCOMPARE(ids(storedHistory()), QStringList{QStringLiteral("s1")});

        const QString path = store()->fileName();
        QSettings::SettingsMap values;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // An empty result from parse() is taken as success here. The other settings are read
            // along so that the copy differs in the history alone.
            QVERIFY(quorin::SettingsFileCodec::parse(file.readAll(), values).isEmpty());
        }
        values.insert(kHistoryKey,
                      QVariantList{storedRecord(QStringLiteral("s1")), storedRecord(QStringLiteral("s2")),
                                   storedRecord(QStringLiteral("s3"))});
        const QByteArray copy = quorin::SettingsFileCodec::serialize(values);
        QFile file(path + QStringLiteral(".copy"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(copy) == copy.size());
        // Closing flushes the copy to disk before it is renamed into place.
        file.close();
        // QFile::rename() does not overwrite an existing file, so the old one has to be removed
        // first.
        QVERIFY(QFile::remove(path) && QFile::rename(file.fileName(), path));

        add(*history, QStringLiteral("m1"));
        // The copy holds s1, s2 and s3. Without the removed s2 and with m1 in front, exactly three
        // remain, so nothing is cut off by the limit.
        const QStringList expected{QStringLiteral("m1"), QStringLiteral("s1"), QStringLiteral("s3")};
        QCOMPARE(ids(storedHistory()), expected);
        QCOMPARE(ids(history->recentItems()), expected);
    }

    void destructorSavesAfterTheApplicationIsGone()
    {
        // Starts this program again with the variable set, so the child takes the other branch of
        // main(). It skips init(), and the list it leaves behind is read below through the same
        // store.
        const auto child =
            quorin::test::ChildProcess::runSelf({{QLatin1String(kExitChildVariable), QStringLiteral("1")}});

        QVERIFY2(child.succeeded, child.output.constData());
        // The child must also stay silent: a warning printed during the late save would fail the
        // test even if the list was saved.
        QCOMPARE(child.output, QByteArray());
        const QVariantList stored = storedHistory();
        QCOMPARE(ids(stored), QStringList({QStringLiteral("kept")}));
        QCOMPARE(stored.first().toMap().value(QStringLiteral("isShareable")), QVariant(true));
    }
};

int main(int argc, char *argv[])
{
    // Tested before an application object exists, because the child creates and destroys its own
    // and Qt allows one at a time. The presence of the variable counts, not its value.
    if (qEnvironmentVariableIsSet(kExitChildVariable))
        return runExitChild(argc, argv);
    QCoreApplication application(argc, argv);
    tst_HistoryManager test;
    // qExec() returns the number of failed tests, so the exit code is 0 when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_HistoryManager.moc"
