/*
 * Tests the queue and file writer on their own, with small limits and files made to measure. Lines
 * go in through enqueue(), a writer thread puts them into the file and rotates it, and the tests
 * compare the bytes on disk. A file is read only after the sink has gone idle, been stopped or
 * been destroyed, because enqueue() returns before the line is written. A stalled pipe at the
 * file's path holds the writer up where a full queue is needed.
 */
#include "app/DiagnosticSink.h"
#include "testsupport/StalledPipe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using quorin::test::StalledPipe;

namespace {

// 8 * 1024 * 1024 bytes.
constexpr qint64 kSizeLimit = 8388608;
// Eight bytes short of the limit, so a line of eight bytes still fits and one of nine does not.
constexpr qint64 kFullSize = 8388600;

// Gives an empty array for a file that cannot be opened too, so a missing file has to be checked
// with QFile::exists().
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A large current file without using the disk: the size is a hole.
bool makeSparseFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

QString rotated(const QString &path, int number)
{
    return path + QLatin1Char('.') + QString::number(number);
}

// Returns once the lines have been dealt with by the writer. A QVERIFY that fails here leaves only
// this helper: the test is marked as failed, but the calling function runs on.
void enqueueAll(DiagnosticSink &sink, const QStringList &lines)
{
    for (const QString &line : lines)
        QVERIFY(sink.enqueue(line));
    QVERIFY(sink.waitUntilIdle(std::chrono::seconds(10)));
}

} // namespace

class tst_DiagnosticSink : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this object and removed with it; init() gives each test and row a
    // subfolder.
    QTemporaryDir m_folder;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_folder.isValid());
        // Function name and row tag keep the runs apart, as in "rotation-eight bytes fit".
        // Leftover files from one row would otherwise upset the next.
        const QString run = QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
                                                        QLatin1String(QTest::currentDataTag()));
        m_path = m_folder.filePath(run + QStringLiteral("/quorin.log"));
        QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
    }

    void rotation_data()
    {
        QTest::addColumn<int>("rotations");
        QTest::addColumn<int>("lineBytes");
        QTest::addColumn<bool>("rotates");
        // The size counts the line feed: 8388600 + 9 is one byte over the limit, while 8388600 + 8
        // meets it exactly and is allowed.
        QTest::newRow("nine bytes rotate") << 4 << 9 << true;
        QTest::newRow("eight bytes fit") << 4 << 8 << false;
        QTest::newRow("no rotations delete") << 0 << 9 << true;
    }

    void rotation()
    {
        QFETCH(int, rotations);
        QFETCH(int, lineBytes);
        QFETCH(bool, rotates);

        QVERIFY(makeSparseFile(m_path, kFullSize));
        // Each older file holds its own number, so its content tells later where it was moved
        // from.
        for (int number = 1; number <= 4; ++number)
            QVERIFY(writeFile(rotated(m_path, number), QByteArray::number(number)));
        // One character less than lineBytes, since the sink adds a line feed.
        const QString line(lineBytes - 1, QLatin1Char('x'));
        {
            DiagnosticSink sink(m_path, kSizeLimit, rotations, 2048);
            enqueueAll(sink, {line});
        }

        const QByteArray lineBytesWritten = line.toUtf8() + '\n';
        if (!rotates) {
            QCOMPARE(QFileInfo(m_path).size(), kFullSize + lineBytes);
            QVERIFY(readAll(m_path).endsWith(lineBytesWritten));
            for (int number = 1; number <= 4; ++number)
                QCOMPARE(readAll(rotated(m_path, number)), QByteArray::number(number));
            return;
        }
        QCOMPARE(readAll(m_path), lineBytesWritten);
        // With no rotations the full file is deleted, and numbered files that happen to lie there
        // are left alone.
        if (rotations == 0) {
            for (int number = 1; number <= 4; ++number)
                QCOMPARE(readAll(rotated(m_path, number)), QByteArray::number(number));
            return;
        }
        // The full file became .1 and the others moved up by one. The old .4 is gone, as only four
        // are kept.
        QCOMPARE(QFileInfo(rotated(m_path, 1)).size(), kFullSize);
        QCOMPARE(readAll(rotated(m_path, 2)), QByteArray("1"));
        QCOMPARE(readAll(rotated(m_path, 3)), QByteArray("2"));
        QCOMPARE(readAll(rotated(m_path, 4)), QByteArray("3"));
        QVERIFY(!QFile::exists(rotated(m_path, 5)));
    }

    // With a limit of 16 bytes, "short" takes 6. The long line needs 41 and goes over, so the file
    // rotates; it is then written whole into an empty file. "next" finds that file over the limit
    // and causes the second rotation.
    void lineLongerThanLimitSitsAlone()
    {
        const QString longLine(40, QLatin1Char('L'));
        {
            DiagnosticSink sink(m_path, 16, 4, 2048);
            enqueueAll(sink, {QStringLiteral("short"), longLine, QStringLiteral("next")});
        }
        QCOMPARE(readAll(rotated(m_path, 2)), QByteArray("short\n"));
        QCOMPARE(readAll(rotated(m_path, 1)), longLine.toUtf8() + '\n');
        QCOMPARE(readAll(m_path), QByteArray("next\n"));
    }

    void destructorWritesEveryQueuedLine()
    {
        // One producer never contends with anyone: every line is accepted, and the destructor
        // returns only when all of them are in the file.
        QByteArray expected;
        {
            DiagnosticSink sink(m_path, kSizeLimit, 4, 2048);
            // As many lines as the queue can hold, so none is refused even if the writer has not
            // taken any yet. The Arabic letter shows that the file is written as UTF-8.
            for (int index = 0; index < 2048; ++index) {
                const QString line = QStringLiteral("line %1 \u0645").arg(index);
                QVERIFY(sink.enqueue(line));
                expected += line.toUtf8() + '\n';
            }
        }
        QCOMPARE(readAll(m_path), expected);
    }

    // After stop() a line is refused and counted as a drop, and a second stop() must do no harm.
    void stoppedSinkDropsAndCounts()
    {
        DiagnosticSink sink(m_path, kSizeLimit, 4, 2048);
        enqueueAll(sink, {QStringLiteral("before")});
        sink.stop();
        QVERIFY(!sink.enqueue(QStringLiteral("after")));
        QCOMPARE(sink.droppedCount(), quint64(1));
        sink.stop();
        QCOMPARE(readAll(m_path), QByteArray("before\n"));
    }

    void fullQueueDrops_data()
    {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<int>("queued");
        QTest::newRow("three") << qint64(3) << 3;
        // A capacity of 0 would refuse everything, so the sink treats it as 1.
        QTest::newRow("raised to one") << qint64(0) << 1;
    }

    void fullQueueDrops()
    {
        QFETCH(qint64, capacity);
        QFETCH(int, queued);

        StalledPipe pipe(m_path);
        QVERIFY(pipe.isValid());
        DiagnosticSink sink(m_path, kSizeLimit, 4, capacity);
        // Stopping waits for the writer, which is stuck until the pipe is drained. The guard
        // therefore starts the draining first, and it runs before the sink's destructor because it
        // is declared later.
        const auto release = qScopeGuard([&] {
            pipe.startDraining();
            sink.stop();
        });
        QVERIFY(sink.enqueue(QStringLiteral("held")));
        QTRY_VERIFY_WITH_TIMEOUT(pipe.openedByWriter(), 60000);

        QByteArray expected("held\n");
        for (int index = 0; index < queued; ++index) {
            QVERIFY(sink.enqueue(QString::number(index)));
            expected += QByteArray::number(index) + '\n';
        }
        QVERIFY(!sink.enqueue(QStringLiteral("dropped")));
        QCOMPARE(sink.droppedCount(), quint64(1));

        pipe.startDraining();
        sink.stop();
        QCOMPARE(pipe.finishDraining(), expected);
    }

    void privateFolderAndFile()
    {
        // None of these folders exists yet; the sink has to create them.
        const QString nested = m_folder.filePath(QStringLiteral("missing/parents/diagnostics/quorin.log"));
        {
            DiagnosticSink sink(nested, kSizeLimit, 4, 2048);
            enqueueAll(sink, {QStringLiteral("private")});
        }
        const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions everyone = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther;
        const QFileDevice::Permissions folder = QFileInfo(QFileInfo(nested).absolutePath()).permissions();
        QVERIFY(folder.testFlag(QFileDevice::ExeOwner) && (folder & owner) == owner);
        // The folder is open to its owner alone, without rights for group or others.
        QCOMPARE(folder & everyone, QFileDevice::Permissions());
        const QFileDevice::Permissions file = QFile::permissions(nested);
        // Qt also reports the current user's rights in separate User flags, so the value is masked
        // before it is compared with read and write for the owner.
        QCOMPARE(file & (owner | everyone | QFileDevice::ExeOwner), owner);
    }

    void unwritablePathLosesLinesQuietly()
    {
        // A folder where the file should be: every line is lost, nothing hangs or counts a drop.
        QVERIFY(QDir().mkpath(m_path));
        DiagnosticSink sink(m_path, kSizeLimit, 4, 2048);
        enqueueAll(sink, {QStringLiteral("one"), QStringLiteral("two")});
        // Counts only lines refused at the queue. These two were accepted and lost later, when the
        // file could not be opened.
        QCOMPARE(sink.droppedCount(), quint64(0));
        QVERIFY(QFileInfo(m_path).isDir());
    }
};

QTEST_GUILESS_MAIN(tst_DiagnosticSink)
#include "tst_DiagnosticSink.moc"
