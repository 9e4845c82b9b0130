#include "app/DiagnosticLogger.h"
#include "media/DeferredRemoval.h"
#include "testsupport/FolderContents.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/RemovalGate.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using quorin::test::FolderContents;
using quorin::test::LogRecorder;
using quorin::test::RemovalGate;
using quorin::test::SmallVolume;

namespace {

// Only a bound for a wait that ends on its own; no outcome depends on it.
constexpr std::chrono::seconds Patience{60};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Written through to the volume: a full one refuses it here, not at a close nobody checks.
bool writeThrough(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// A folder of someone's files, one of them in a folder of its own.
bool fillFolder(const QString &folder, const QByteArray &bytes)
{
    return QDir().mkpath(folder + QStringLiteral("/chapter")) &&
           writeFile(folder + QStringLiteral("/2e-0-segment-0.enc"), bytes + " 0") &&
           writeFile(folder + QStringLiteral("/2e-1-segment-1.enc"), bytes + " 1") &&
           writeFile(folder + QStringLiteral("/chapter/segment.enc"), bytes + " in the chapter");
}

bool isRealFolder(const QString &path)
{
    const QFileInfo entry(path);
    return entry.isDir() && !entry.isSymLink();
}

} // namespace

class tst_DeferredRemoval : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;

    QString path(const QString &name) const { return m_folder->filePath(name); }
    QString binFolder() const { return path(QStringLiteral("being-removed")); }

    // Files of the given sizes, named as a lecture's segments are.
    QStringList placeFiles(const QList<int> &sizes, const QString &folder = {}) const
    {
        QStringList paths;
        for (qsizetype index = 0; index < sizes.size(); ++index) {
            const QString file =
                (folder.isEmpty() ? m_folder->path() : folder) + QStringLiteral("/segment-%1.enc").arg(index);
            if (!writeFile(file, QByteArray(sizes.at(index), 's')))
                return {};
            paths.append(file);
        }
        return paths;
    }

private Q_SLOTS:
    void initTestCase() { DiagnosticLogger::initialize(); }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void cleanup() { m_folder.reset(); }

    // The caller only renames: each file leaves its path at once and stays whole in the folder
    // (the caller unlinked nothing) until the remover's thread deletes it. A new file at an old
    // path, as a download started again writes it, is never touched.
    void takenFilesGoOnTheRemoversThread_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("rounds");
        QTest::newRow("one file") << QList<int>{300000} << 1;
        QTest::newRow("a lecture's segments") << QList<int>(40, 20000) << 1;
        QTest::newRow("the same names taken again") << QList<int>{1000, 2000} << 3;
    }

    void takenFilesGoOnTheRemoversThread()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, rounds);
        RemovalGate gate;
        DeferredRemoval removal(binFolder(), gate.remove());
        qint64 taken = 0;
        QStringList paths;
        for (int round = 0; round < rounds; ++round) {
            paths = placeFiles(sizes);
            QCOMPARE(paths.size(), sizes.size());
            for (const QString &file : std::as_const(paths)) {
                QVERIFY(removal.take(file));
                QVERIFY(!QFileInfo::exists(file));
            }
            for (int size : std::as_const(sizes))
                taken += size;
        }

        const QStringList moved = entriesIn(binFolder());
        QCOMPARE(moved.size(), sizes.size() * rounds);
        qint64 held = 0;
        for (const QString &name : moved)
            held += QFileInfo(binFolder() + QLatin1Char('/') + name).size();
        QCOMPARE(held, taken);
        QCOMPARE(removal.pendingBytes(), taken);
        for (const QString &file : std::as_const(paths))
            QVERIFY(writeFile(file, "downloaded again"));

        gate.open();
        QVERIFY(removal.waitUntilIdle(Patience));

        QCOMPARE(entriesIn(binFolder()), QStringList());
        QCOMPARE(removal.pendingBytes(), 0);
        const std::vector<std::thread::id> threads = gate.threads();
        QCOMPARE(qsizetype(threads.size()), sizes.size() * rounds);
        for (const std::thread::id &thread : threads)
            QVERIFY(thread != std::this_thread::get_id());
        for (const QString &file : std::as_const(paths))
            QCOMPARE(readFile(file), QByteArray("downloaded again"));
    }

    // What a quit or a crash leaves in the folder goes when the next remover starts, on its own
    // thread; nothing else is touched, and a failure to delete is logged, never thrown at anyone.
    void whatARunLeavesGoesAtTheNextStart_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("destroyed right after taking") << QStringLiteral("destroyed");
        QTest::newRow("deleting failed on a read-only volume") << QStringLiteral("read-only");
        QTest::newRow("a crash left files and a folder") << QStringLiteral("crash");
    }

    void whatARunLeavesGoesAtTheNextStart()
    {
        QFETCH(QString, ending);
        std::unique_ptr<SmallVolume> volume;
        if (ending == QLatin1String("read-only")) {
            if (!SmallVolume::mountingAllowed())
                QSKIP("mounting a small volume needs root");
            volume = std::make_unique<SmallVolume>(path(QStringLiteral("volume")), 1024 * 1024);
            QVERIFY2(volume->mounted(), qPrintable(volume->error()));
        }
        const QString root = volume ? volume->folder() : m_folder->path();
        const QString bin = root + QStringLiteral("/being-removed");
        const QStringList paths = placeFiles({5000, 7000, 9000}, root);
        QCOMPARE(paths.size(), 3);
        LogRecorder recorder;

        if (ending == QLatin1String("crash")) {
            QVERIFY(QDir().mkpath(bin + QStringLiteral("/1f-0-torn/inner")));
            QVERIFY(writeFile(bin + QStringLiteral("/1f-0-torn/inner/segment.enc"), "torn"));
            for (const QString &file : paths)
                QVERIFY(QFile::rename(file, bin + QStringLiteral("/2e-1-") + QFileInfo(file).fileName()));
        } else {
            RemovalGate gate(ending == QLatin1String("destroyed"));
            DeferredRemoval removal(bin, gate.remove());
            for (const QString &file : paths)
                QVERIFY(removal.take(file));
            if (ending == QLatin1String("read-only")) {
                QVERIFY(volume->remount(SmallVolume::Mode::ReadOnly));
                gate.open();
                QVERIFY(removal.waitUntilIdle(Patience));
                QCOMPARE(entriesIn(bin).size(), 3);
                const QList<LogRecorder::Record> failures =
                    recorder.withEvent(QStringLiteral("removal_failed"));
                QCOMPARE(failures.size(), 1);
                QCOMPARE(failures.constFirst().level, QStringLiteral("warning"));
                QCOMPARE(failures.constFirst().fields.value(QStringLiteral("failed")).toInt(), 3);
                QCOMPARE(failures.constFirst().fields.value(QStringLiteral("left_over")).toBool(), false);
                QVERIFY(volume->remount(SmallVolume::Mode::Writable));
            }
        }
        for (const QString &file : paths)
            QVERIFY(writeFile(file, "downloaded again"));
        recorder.clear();

        DeferredRemoval next(bin);
        QVERIFY(next.waitUntilIdle(Patience));

        QCOMPARE(entriesIn(bin), QStringList());
        QCOMPARE(next.pendingBytes(), 0);
        for (const QString &file : paths)
            QCOMPARE(readFile(file), QByteArray("downloaded again"));
        QCOMPARE(recorder.withEvent(QStringLiteral("removal_failed")).size(), 0);
    }

    // Whoever waits for the remover to be idle finds its failures already told, and a file taken
    // while they are being told is removed before it is idle. The failures are told through the
    // log's sink on the remover's thread, which asks for idle there and then.
    void failuresAreToldBeforeTheRemoverIsIdle()
    {
        const QStringList stuck = placeFiles({3000, 4000});
        QCOMPARE(stuck.size(), 2);
        const QString late = path(QStringLiteral("late.enc"));
        QVERIFY(writeFile(late, "taken while the failures are told"));
        // Nothing goes before both files are taken, so that one run of the remover meets them both.
        std::promise<void> allTaken;
        const std::shared_future<void> taken = allTaken.get_future().share();
        DeferredRemoval removal(binFolder(), [taken](int folder, const QByteArray &name) {
            taken.wait();
            return name.endsWith("late.enc") && ::unlinkat(folder, name.constData(), 0) == 0;
        });
        struct Told
        {
            std::mutex mutex;
            QList<int> failed;        // guarded by mutex
            QList<bool> idleWhenTold; // guarded by mutex
        };
        const auto told = std::make_shared<Told>();
        DiagnosticLogger::setRemoteSink([told, &removal, late](const QString &, const QString &,
                                                               const QString &event,
                                                               const QVariantMap &fields, bool) {
            if (event != QLatin1String("removal_failed"))
                return;
            const bool idle = removal.waitUntilIdle(std::chrono::milliseconds(0));
            const std::lock_guard lock(told->mutex);
            told->failed.append(fields.value(QStringLiteral("failed")).toInt());
            told->idleWhenTold.append(idle);
            // Only while the remover is busy: an idle one would start its next thread from its own.
            if (!idle && told->failed.size() == 1)
                (void)removal.take(late);
        });
        const auto sinkGone = qScopeGuard([] { DiagnosticLogger::setRemoteSink({}); });

        {
            const auto letGo = qScopeGuard([&allTaken] { allTaken.set_value(); });
            for (const QString &file : stuck)
                QVERIFY(removal.take(file));
        }
        QVERIFY(removal.waitUntilIdle(Patience));

        const std::lock_guard lock(told->mutex);
        QCOMPARE(told->failed, QList<int>{2});
        QCOMPARE(told->idleWhenTold, QList<bool>{false});
        QVERIFY2(!QFileInfo::exists(late), "the file taken while the failures were told is still there");
        QCOMPARE(entriesIn(binFolder()).size(), 2);
        QCOMPARE(removal.pendingBytes(), 0);
    }

    // Only a real folder is the remover's. A link in its place, found at the start or at the first
    // take, is removed (the link alone) and logged, and the files taken afterwards go into a real
    // folder; whatever the link pointed to keeps every byte. A plain file in its place stays, and
    // the caller deletes in place.
    void onlyARealFolderIsTheRemovers_data()
    {
        QTest::addColumn<QString>("inItsPlace");
        QTest::addColumn<bool>("beforeTheStart");
        QTest::newRow("a link to a folder of files, at the start") << QStringLiteral("folder link") << true;
        QTest::newRow("a link to a folder of files, made later") << QStringLiteral("folder link") << false;
        QTest::newRow("a link to a file") << QStringLiteral("file link") << true;
        QTest::newRow("a link to nothing") << QStringLiteral("dangling link") << true;
        QTest::newRow("a plain file") << QStringLiteral("file") << true;
    }

    void onlyARealFolderIsTheRemovers()
    {
        QFETCH(QString, inItsPlace);
        QFETCH(bool, beforeTheStart);
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        QVERIFY(fillFolder(elsewhere, "someone's file"));
        const QMap<QString, QByteArray> before = FolderContents::of(elsewhere);
        const bool link = inItsPlace.endsWith(QLatin1String("link"));
        const auto placeObstacle = [&] {
            if (inItsPlace == QLatin1String("folder link"))
                return makeLink(elsewhere, binFolder());
            if (inItsPlace == QLatin1String("file link"))
                return makeLink(elsewhere + QStringLiteral("/2e-0-segment-0.enc"), binFolder());
            if (inItsPlace == QLatin1String("dangling link"))
                return makeLink(path(QStringLiteral("nowhere")), binFolder());
            return writeFile(binFolder(), "in the way");
        };
        LogRecorder recorder;
        if (beforeTheStart)
            QVERIFY(placeObstacle());

        DeferredRemoval removal(binFolder());
        QVERIFY(removal.waitUntilIdle(Patience));
        if (!beforeTheStart)
            QVERIFY(placeObstacle());
        const QString lecture = placeFiles({4000}).value(0);
        QVERIFY(!lecture.isEmpty());
        const bool taken = removal.take(lecture);
        QVERIFY(removal.waitUntilIdle(Patience));

        QCOMPARE(FolderContents::of(elsewhere), before);
        QCOMPARE(removal.takeLeftoversRemoved(), 0);
        const QList<LogRecorder::Record> records = recorder.withEvent(QStringLiteral("removal_folder_link"));
        QCOMPARE(records.size(), link ? 1 : 0);
        if (link) {
            QCOMPARE(records.constFirst().level, QStringLiteral("warning"));
            QCOMPARE(records.constFirst().fields.value(QStringLiteral("removed")).toBool(), true);
            QVERIFY(taken);
            QVERIFY(!QFileInfo::exists(lecture));
            QVERIFY(isRealFolder(binFolder()));
            QCOMPARE(entriesIn(binFolder()), QStringList());
        } else {
            QVERIFY(!taken);
            QCOMPARE(QFileInfo(lecture).size(), 4000);
            QCOMPARE(readFile(binFolder()), QByteArray("in the way"));
        }
        QCOMPARE(removal.pendingBytes(), 0);
    }

    // Once the folder is open, the remover works in it by its descriptor: a link swapped in for
    // it while the sweep runs is never followed, by the sweep nor by a take, even where the link's
    // folder holds the very names being deleted. The next start removes the link.
    void aLinkSwappedInLaterIsNeverFollowed()
    {
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        QVERIFY(fillFolder(elsewhere, "someone's file"));
        const QMap<QString, QByteArray> before = FolderContents::of(elsewhere);
        QVERIFY(fillFolder(binFolder(), "left by a crash"));
        const QString movedAway = path(QStringLiteral("moved-away"));

        RemovalGate gate;
        DeferredRemoval removal(binFolder(), gate.remove());
        // The sweep waits at its first file.
        QTRY_VERIFY_WITH_TIMEOUT(!gate.threads().empty(), int(std::chrono::milliseconds(Patience).count()));
        QVERIFY(QFile::rename(binFolder(), movedAway));
        QVERIFY(makeLink(elsewhere, binFolder()));
        const QString lecture = placeFiles({3000}).value(0);
        QVERIFY(removal.take(lecture));
        gate.open();
        QVERIFY(removal.waitUntilIdle(Patience));

        QCOMPARE(FolderContents::of(elsewhere), before);
        QVERIFY(!QFileInfo::exists(lecture));
        QCOMPARE(entriesIn(movedAway), QStringList());
        QCOMPARE(removal.takeLeftoversRemoved(), 3);

        DeferredRemoval next(binFolder());
        QVERIFY(next.waitUntilIdle(Patience));
        QVERIFY(!QFileInfo(binFolder()).isSymLink());
        QCOMPARE(FolderContents::of(elsewhere), before);
    }

    // A student removes a lecture to make room on a full disk: the folder is made and the file
    // moved all the same (neither writes data), and once deleted the volume has its room back.
    void aFullVolumeGetsItsRoomBack()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        SmallVolume volume(path(QStringLiteral("volume")), 1024 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QString lecture = volume.folder() + QStringLiteral("/lecture.enc");
        QVERIFY(writeFile(lecture, QByteArray(600 * 1024, 'l')));
        QFile filler(volume.folder() + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qsizetype piece = 64 * 1024; piece > 0; piece /= 2) {
            while (filler.write(QByteArray(piece, 'f')) == piece) {
            }
        }
        filler.close();
        QVERIFY2(!writeThrough(volume.folder() + QStringLiteral("/probe"), "p"), "the volume is not full");

        DeferredRemoval removal(volume.folder() + QStringLiteral("/being-removed"));
        QVERIFY(removal.take(lecture));
        QVERIFY(!QFileInfo::exists(lecture));
        QVERIFY(removal.waitUntilIdle(Patience));
        QCOMPARE(entriesIn(removal.folder()), QStringList());
        QCOMPARE(removal.pendingBytes(), 0);
        QVERIFY(writeThrough(volume.folder() + QStringLiteral("/next.enc"), QByteArray(400 * 1024, 'n')));
    }

    // A file that cannot be moved out of the way stays where it was, whole, and is nobody's to
    // delete but the caller's; a path without a file has nothing to move.
    void aFileThatCannotBeMovedStays_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<bool>("needsMounting");
        QTest::newRow("a file where the folder belongs") << QStringLiteral("file") << false;
        QTest::newRow("the folder on another volume") << QStringLiteral("other volume") << true;
        QTest::newRow("a read-only volume") << QStringLiteral("read-only") << true;
    }

    void aFileThatCannotBeMovedStays()
    {
        QFETCH(QString, obstacle);
        QFETCH(bool, needsMounting);
        if (needsMounting && !SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString file = path(QStringLiteral("lecture.enc"));
        QVERIFY(writeFile(file, "the lecture"));
        std::unique_ptr<SmallVolume> volume;
        if (obstacle == QLatin1String("file")) {
            QVERIFY(writeFile(binFolder(), "in the way"));
        } else if (obstacle == QLatin1String("other volume")) {
            volume = std::make_unique<SmallVolume>(binFolder(), 1024 * 1024);
        } else {
            volume = std::make_unique<SmallVolume>(path(QStringLiteral("volume")), 1024 * 1024);
        }
        if (volume)
            QVERIFY2(volume->mounted(), qPrintable(volume->error()));
        const QString stuck = volume && obstacle == QLatin1String("read-only")
                                  ? volume->folder() + QStringLiteral("/lecture.enc")
                                  : file;
        if (stuck != file) {
            QVERIFY(writeFile(stuck, "the lecture"));
            QVERIFY(volume->remount(SmallVolume::Mode::ReadOnly));
        }
        const QString bin = stuck == file ? binFolder() : volume->folder() + QStringLiteral("/being-removed");
        RemovalGate gate(true);
        DeferredRemoval removal(bin, gate.remove());

        QVERIFY(!removal.take(stuck));
        QVERIFY(removal.take(path(QStringLiteral("never-written.enc"))));
        QVERIFY(removal.waitUntilIdle(Patience));

        QCOMPARE(readFile(stuck), QByteArray("the lecture"));
        QCOMPARE(removal.pendingBytes(), 0);
        QVERIFY(gate.threads().empty());
        if (QFileInfo(bin).isDir())
            QCOMPARE(entriesIn(bin), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_DeferredRemoval)
#include "tst_DeferredRemoval.moc"
