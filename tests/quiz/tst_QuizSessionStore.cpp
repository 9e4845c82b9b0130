/*
 * Exercises QuizSessionStore, which takes session contents from the caller and writes them on a
 * thread of its own. A save returns a ticket without waiting for the disk; the written signal
 * later reports the path, that ticket and whether the file was saved. Tests that depend on timing
 * pass a WriteGate's hook to the store, which stops the writing thread before a write until a
 * permit is released. While it is held they check what load() answers, and afterwards what is on
 * disk.
 */
#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionStore.h"
#include "testsupport/FileSizeLimit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

QJsonObject session(const QString &attemptId, const QJsonObject &answers = {})
{
    return {{QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("attemptId"), attemptId},
            {QStringLiteral("answers"), answers}};
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator iterator(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext())
        entries.append(iterator.next());
    entries.sort();
    return entries;
}

// The announcements a spy on written() caught, as "ticket:saved".
QStringList announcements(const QSignalSpy &spy)
{
    // Argument 0 is the path and is left out; a ticket 3 whose write failed becomes "3:false".
    QStringList seen;
    for (const QList<QVariant> &arguments : spy)
        seen.append(QStringLiteral("%1:%2")
                        .arg(arguments.at(1).toULongLong())
                        .arg(arguments.at(2).toBool() ? QStringLiteral("true") : QStringLiteral("false")));
    return seen;
}

int threadsOfThisProcess()
{
    // Linux lists one folder per thread of the process here.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Holds each write on the writing thread until the test lets it go.
struct WriteGate
{
    QSemaphore entered;
    // One permit lets one write through. The wait for it has no bound, so a test must release as
    // many as the writes it causes, or ending the store would hang.
    QSemaphore proceed;

    // The hook captures the gate itself, so a gate has to be declared before its store and thus
    // outlive the writing thread.
    QuizSessionStore::BeforeWrite hook()
    {
        return [this](const QString &) {
            entered.release();
            proceed.acquire();
        };
    }
    // The bound only ends a failing run.
    [[nodiscard]] bool waitForWrite() { return entered.tryAcquire(1, 60000); }
};

} // namespace

// The store that writes the quiz session files on its own thread.
class tst_QuizSessionStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;

    // User and quiz are fixed, so the files of one test share a folder and differ by attempt
    // alone. Needs init() to have set the folder.
    [[nodiscard]] QString pathOf(const QString &attemptId) const
    {
        return QuizDomain::sessionPath(m_folder->path(), QStringLiteral("u1"), QStringLiteral("q"),
                                       attemptId);
    }

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    // The stores are locals of the tests and have ended by now, so no thread of theirs still
    // writes into the folder being removed.
    void cleanup() { m_folder.reset(); }

    void writesTheWholeFileAndAnnouncesIt()
    {
        QuizSessionStore store;
        QSignalSpy written(&store, &QuizSessionStore::written);
        const QString path = pathOf(QStringLiteral("a1"));
        const QJsonObject content = session(QStringLiteral("a1"), {{QStringLiteral("q1"), 2}});

        const quint64 ticket = store.save(path, content);

        QVERIFY(written.wait(60000));
        QCOMPARE(written.first().at(0).toString(), path);
        QCOMPARE(written.first().at(1).toULongLong(), ticket);
        QVERIFY(written.first().at(2).toBool());
        QCOMPARE(QJsonDocument::fromJson(contentOf(path)).object(), content);
        // The mask keeps the owner, group and other bits and drops those Qt reports for the
        // current user, which depend on who runs the test. What remains must be owner read and
        // write, 0600.
        QCOMPARE(QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // While one content is being written, newer ones of the same path wait; only the newest of them
    // is written, and a read in the meantime answers the newest, never the file on disk.
    void newestContentReplacesAWaitingOne()
    {
        WriteGate gate;
        QuizSessionStore store(gate.hook());
        QSignalSpy written(&store, &QuizSessionStore::written);
        const QString path = pathOf(QStringLiteral("a1"));
        const QString other = pathOf(QStringLiteral("a2"));

        const quint64 first = store.save(path, session(QStringLiteral("a1"), {{QStringLiteral("q1"), 0}}));
        QVERIFY(gate.waitForWrite());
        // The write of q1 = 0 is held at the gate, so this content exists in memory alone and
        // load() has to answer from there.
        QCOMPARE(store.load(path), session(QStringLiteral("a1"), {{QStringLiteral("q1"), 0}}));
        const quint64 replaced = store.save(path, session(QStringLiteral("a1"), {{QStringLiteral("q1"), 1}}));
        const quint64 otherTicket = store.save(other, session(QStringLiteral("a2")));
        const QJsonObject newest = session(QStringLiteral("a1"), {{QStringLiteral("q1"), 2}});
        // Takes the place of the waiting q1 = 1 and keeps its position ahead of the other path,
        // though its ticket is the highest.
        const quint64 last = store.save(path, newest);
        QVERIFY(first < replaced && replaced < otherTicket && otherTicket < last);
        quint64 pending = 0;
        QCOMPARE(store.load(path, nullptr, &pending), newest);
        QCOMPARE(pending, last);
        QVERIFY(!QFileInfo::exists(path));

        // Four saves but three writes: q1 = 0, q1 = 2 and the other path's.
        gate.proceed.release(3);
        QTRY_COMPARE_WITH_TIMEOUT(written.size(), 3, 60000);
        // In the order the paths were first handed over; the replaced content is never written.
        QCOMPARE(announcements(written),
                 (QStringList{QStringLiteral("%1:true").arg(first), QStringLiteral("%1:true").arg(last),
                              QStringLiteral("%1:true").arg(otherTicket)}));
        QCOMPARE(QJsonDocument::fromJson(contentOf(path)).object(), newest);
        // With nothing left to write for the path, the pending ticket comes back as 0.
        QCOMPARE(store.load(path, nullptr, &pending), newest);
        QCOMPARE(pending, quint64(0));
        QCOMPARE(QuizDomain::loadSession(other), session(QStringLiteral("a2")));
    }

    void failedWriteKeepsTheFileAndSaysSo_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("a file where the folder should be") << QStringLiteral("blocked folder");
        QTest::newRow("a full volume") << QStringLiteral("full volume");
    }

    void failedWriteKeepsTheFileAndSaysSo()
    {
        QFETCH(QString, cause);
        QuizSessionStore store;
        QSignalSpy written(&store, &QuizSessionStore::written);
        const QString path = pathOf(QStringLiteral("a1"));
        QByteArray earlier;
        std::unique_ptr<quorin::test::FileSizeLimit> limit;
        if (cause == QLatin1String("blocked folder")) {
            const QString folder = QFileInfo(path).absolutePath();
            QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            earlier = "in the way";
            QCOMPARE(blocker.write(earlier), earlier.size());
        } else {
            QVERIFY(QuizDomain::saveSession(path, session(QStringLiteral("a1"))));
            earlier = contentOf(path);
            // Applied after the earlier file is saved. The 400 answers below hold 24 characters
            // each, 9600 bytes even without their keys, and so exceed 4096.
            limit = std::make_unique<quorin::test::FileSizeLimit>(4096);
            QVERIFY(limit->active());
        }
        const QStringList entries = entriesBelow(m_folder->path());
        QJsonObject large;
        for (int index = 0; index < 400; ++index)
            large.insert(QStringLiteral("q%1").arg(index), QStringLiteral("an answer of some length"));

        const quint64 ticket = store.save(path, session(QStringLiteral("a1"), large));

        QVERIFY(written.wait(60000));
        // The limit is lifted only after the announcement, since the write happens on another
        // thread at a time the test does not know.
        limit.reset();
        QCOMPARE(announcements(written), QStringList{QStringLiteral("%1:false").arg(ticket)});
        QCOMPARE(entriesBelow(m_folder->path()), entries);
        if (cause == QLatin1String("blocked folder"))
            QCOMPARE(contentOf(QFileInfo(path).absolutePath()), earlier);
        else
            QCOMPARE(contentOf(path), earlier);
    }

    // A page closed, or the client quitting, right after an answer: what was handed over is
    // written before the store ends, and its thread ends with it.
    void endingTheStoreWritesWhatWaitsAndEndsItsThread()
    {
        const int threadsBefore = threadsOfThisProcess();
        // Twenty rounds let a thread left over from any of them show in the count at the end.
        for (int round = 0; round < 20; ++round) {
            WriteGate gate;
            auto store = std::make_unique<QuizSessionStore>(gate.hook());
            const QString path = pathOf(QStringLiteral("a%1").arg(round));
            store->save(path, session(QStringLiteral("first")));
            QVERIFY(gate.waitForWrite());
            const QJsonObject last =
                session(QStringLiteral("a%1").arg(round), {{QStringLiteral("q1"), round}});
            store->save(path, last);
            // Both permits come before the reset: the destructor waits for the writes, and this
            // thread could not release them while it is inside.
            gate.proceed.release(2);
            store.reset();
            QCOMPARE(QuizDomain::loadSession(path), last);
        }
        QCOMPARE(threadsOfThisProcess(), threadsBefore);
    }

    void flushReturnsOnceEveryContentIsOnDisk()
    {
        QuizSessionStore store;
        QStringList paths;
        for (int index = 0; index < 5; ++index) {
            paths.append(pathOf(QStringLiteral("a%1").arg(index)));
            store.save(paths.last(), session(QStringLiteral("a%1").arg(index)));
        }
        store.flush();
        // Reads past the store, since its own load() could answer from memory and hide a missing
        // file.
        for (int index = 0; index < 5; ++index)
            QCOMPARE(QuizDomain::loadSession(paths.at(index)), session(QStringLiteral("a%1").arg(index)));
    }
};

// The spies wait in an event loop, which needs the application object this macro creates; no GUI
// is involved.
QTEST_GUILESS_MAIN(tst_QuizSessionStore)
#include "tst_QuizSessionStore.moc"
