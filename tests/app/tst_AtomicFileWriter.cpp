/*
 * Exercises the atomic file writer against real files, above all where a write has to fail. The
 * disk-full and read-only cases mount a small volume and skip themselves where mounting is not
 * allowed; the others work directly in a temporary folder. A test puts an earlier file in place by
 * plain means, runs the writer, then compares the bytes on disk, the folder listing or the error
 * text, so a leftover temporary file can fail a test just as a damaged target does. The tests
 * share one root folder, which is emptied after each of them.
 */
#include "app/AtomicFileWriter.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using quorin::AtomicFileWriter;
using quorin::test::SmallVolume;

namespace {

// tmpfs counts whole pages: a file of one byte takes one.
constexpr qint64 kPage = 4096;

// The values repeat after 61 bytes, a length that divides neither 1000 nor 4096, so a piece or
// page that lands in the wrong place changes the result: byte 1000 equals byte 24 (1000 = 16 * 61
// + 24), not byte 0. Different seeds keep earlier and new content apart.
QByteArray pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char(seed + index % 61);
    return bytes;
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here;
// the test that expects no file asks QFileInfo::exists instead.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the starting file in place without the writer under test. The flush belongs to the result:
// write() may do no more than fill Qt's buffer, and a full disk would then go unnoticed.
bool writePlain(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Hidden and system entries are included so that a temporary file left behind shows up under
// whatever name it has. QDir sorts by name, which lets two listings be compared directly.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QFileDevice::Permissions ownPermissions(const QString &path)
{
    // The "User" flags repeat the owner's for the file's owner.
    return QFileInfo(path).permissions() &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

// Whatever is written through the writer on a volume that cannot hold it leaves the file that was
// there byte for byte, or no file, and nothing else: Qt 6.4's own save file would rename a file
// cut short by the full disk into place and call it success.
class tst_AtomicFileWriter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

    QString volumeFolder() const { return m_root.filePath(QStringLiteral("volume")); }

private Q_SLOTS:
    void fullVolumeLeavesTheEarlierFileWhole_data()
    {
        // A size of -1 means that no file exists beforehand, which differs from an empty one. The
        // volume holds 8192 bytes and an earlier file of 100 to 2283 bytes takes one page, leaving
        // 4096, so neither 10475 nor 40000 bytes can fit.
        QTest::addColumn<qint64>("earlierSize");
        QTest::addColumn<qint64>("newSize");
        QTest::addColumn<bool>("streamed");

        // Smaller than Qt's write buffer: only the flush meets the full disk.
        QTest::newRow("no earlier file, a write Qt buffers") << qint64(-1) << qint64(10475) << false;
        QTest::newRow("earlier file, a write Qt buffers") << qint64(2283) << qint64(10475) << false;
        QTest::newRow("earlier file, a write larger than Qt's buffer")
            << qint64(100) << qint64(40000) << false;
        QTest::newRow("earlier file, appended in pieces") << qint64(512) << qint64(10475) << true;
    }

    void fullVolumeLeavesTheEarlierFileWhole()
    {
        QFETCH(qint64, earlierSize);
        QFETCH(qint64, newSize);
        QFETCH(bool, streamed);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const SmallVolume volume(volumeFolder(), 2 * kPage);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QString path = QDir(volumeFolder()).filePath(QStringLiteral("state.json"));
        const QByteArray earlier = pattern(qMax<qint64>(earlierSize, 0), 'a');
        if (earlierSize >= 0)
            QVERIFY(writePlain(path, earlier));
        // Taken after the earlier file is written and before the writer starts, so any name that
        // differs later comes from the failed write.
        const QStringList before = entries(volumeFolder());

        const QByteArray replacement = pattern(newSize, 'K');
        QString error;
        bool written = false;
        if (streamed) {
            AtomicFileWriter writer(path);
            QVERIFY(writer.open());
            bool appended = true;
            // For 10475 bytes this makes eleven appends, the last of 475 bytes. The append stands
            // left of the && so that it still runs after an earlier one has failed; swapped, the
            // first failure would end the appending and later calls on a failed writer would go
            // untested.
            for (qint64 offset = 0; offset < newSize; offset += 1000)
                appended = writer.append(replacement.mid(offset, 1000)) && appended;
            // The failure has to show before the commit. The pieces together would fit in Qt's
            // write buffer, so an append that merely filled that buffer would report success here.
            QVERIFY(!appended);
            written = writer.commit();
            error = writer.errorString();
        } else {
            written = AtomicFileWriter::write(path, replacement, &error);
        }

        QVERIFY(!written);
        // The system's own reason, also when the disk took part of a write before it filled.
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QCOMPARE(entries(volumeFolder()), before);
        if (earlierSize >= 0)
            QCOMPARE(readAll(path), earlier);
        else
            QVERIFY(!QFileInfo::exists(path));

        // Once there is room, the same write goes through whole.
        QFile::remove(path);
        // One page fits only if the failed attempt gave its space back. The error variable still
        // holds the disk-full text at this point, so finding it empty below shows that a
        // successful write clears it.
        QVERIFY(AtomicFileWriter::write(path, pattern(kPage, 'z'), &error));
        QCOMPARE(readAll(path), pattern(kPage, 'z'));
        QVERIFY(error.isEmpty());
    }

    void readOnlyVolumeIsRefusedAtOpen()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        // Not const, unlike the other volumes: it is mounted writable for the earlier file and
        // then remounted read-only.
        SmallVolume volume(volumeFolder(), 4 * kPage);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QString path = QDir(volumeFolder()).filePath(QStringLiteral("document.pdf"));
        QVERIFY(writePlain(path, "earlier"));
        QVERIFY2(volume.remount(SmallVolume::Mode::ReadOnly), qPrintable(volume.error()));

        AtomicFileWriter writer(path, AtomicFileWriter::Access::AsCreated);
        QVERIFY(!writer.open());
        QVERIFY(!writer.errorString().isEmpty());
        // A writer whose open failed keeps refusing: append and commit return false and leave the
        // target alone.
        QVERIFY(!writer.append("new"));
        QVERIFY(!writer.commit());
        QCOMPARE(readAll(path), QByteArray("earlier"));
        QCOMPARE(entries(volumeFolder()), QStringList{QStringLiteral("document.pdf")});
    }

    void streamedWriteReplacesOnlyAtTheCommit()
    {
        const QString path = m_root.filePath(QStringLiteral("installer.deb"));
        QVERIFY(writePlain(path, "earlier"));
        AtomicFileWriter writer(path, AtomicFileWriter::Access::AsCreated);
        QVERIFY(writer.open());
        // 70000 bytes exceed Qt's write buffer and 5 bytes do not, so the commit has to join data
        // already written out with data that may still be buffered.
        QVERIFY(writer.append(pattern(70000, 'p')));
        QVERIFY(writer.append(pattern(5, 'q')));
        QCOMPARE(readAll(path), QByteArray("earlier"));
        QVERIFY(writer.commit());
        QCOMPARE(readAll(path), pattern(70000, 'p') + pattern(5, 'q'));

        // Dropped before the commit, or with the writer: the file stays as it was.
        {
            AtomicFileWriter dropped(path, AtomicFileWriter::Access::AsCreated);
            QVERIFY(dropped.open());
            QVERIFY(dropped.append("never"));
        }
        AtomicFileWriter cancelled(path, AtomicFileWriter::Access::AsCreated);
        QVERIFY(cancelled.open());
        QVERIFY(cancelled.append("never"));
        cancelled.cancel();
        QVERIFY(!cancelled.commit());
        QCOMPARE(readAll(path), pattern(70000, 'p') + pattern(5, 'q'));
        QCOMPARE(entries(m_root.path()), QStringList{QStringLiteral("installer.deb")});
    }

    void accessDecidesWhoMayRead_data()
    {
        QTest::addColumn<AtomicFileWriter::Access>("access");
        QTest::addColumn<QFileDevice::Permissions>("file");
        QTest::addColumn<QFileDevice::Permissions>("folder");

        // As octal modes the expectations are 0600 for an owner's file, 0700 for an owner's
        // folder, 0755 for a shared folder and 0644 for a created file (0666 with 022 masked out).
        // The rows differ in whether the writer also narrows the folder, which starts at 0755.
        constexpr auto ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        constexpr auto ownerFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        constexpr auto sharedFolder = ownerFolder | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Under the umask 022 the tests set.
        constexpr auto createdFile = ownerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QTest::newRow("stored state")
            << AtomicFileWriter::Access::OwnerOnly << QFileDevice::Permissions(ownerFile)
            << QFileDevice::Permissions(ownerFolder);
        QTest::newRow("a private file in the user's folder")
            << AtomicFileWriter::Access::OwnerOnlyFile << QFileDevice::Permissions(ownerFile)
            << QFileDevice::Permissions(sharedFolder);
        QTest::newRow("a document the user saves")
            << AtomicFileWriter::Access::AsCreated << QFileDevice::Permissions(createdFile)
            << QFileDevice::Permissions(sharedFolder);
    }

    void accessDecidesWhoMayRead()
    {
        QFETCH(AtomicFileWriter::Access, access);
        QFETCH(QFileDevice::Permissions, file);
        QFETCH(QFileDevice::Permissions, folder);
        const mode_t previous = ::umask(022);
        // The umask belongs to the whole process, and a failed check returns early, so a scope
        // guard puts the old value back on every way out.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        const QString folderPath = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folderPath));
        // Set explicitly, since the mode mkpath gives depends on the umask; the folder has to
        // start readable by others for its narrowing to be visible.
        QVERIFY(QFile::setPermissions(folderPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
        const QString path = QDir(folderPath).filePath(QStringLiteral("file"));
        QVERIFY(AtomicFileWriter::write(path, "bytes", nullptr, access));
        QCOMPARE(ownPermissions(path), file);
        QCOMPARE(ownPermissions(folderPath), folder);
    }

    // The settings store's writer hands over a save file of its own and commits it itself.
    void writeIntoRefusesWhatCouldCutTheTarget()
    {
        const QString path = m_root.filePath(QStringLiteral("store.conf"));
        QSaveFile inPlace(path);
        // The folder is writable, so QSaveFile has no need of the fallback here; writeInto refuses
        // because the file is allowed to use it.
        inPlace.setDirectWriteFallback(true);
        QVERIFY(inPlace.open(QIODevice::WriteOnly));
        QVERIFY(!AtomicFileWriter::writeInto(inPlace, "text"));
        inPlace.cancelWriting();

        QSaveFile atomic(path);
        atomic.setDirectWriteFallback(false);
        QVERIFY(atomic.open(QIODevice::WriteOnly));
        QVERIFY(AtomicFileWriter::writeInto(atomic, "text"));
        QVERIFY(atomic.commit());
        QCOMPARE(readAll(path), QByteArray("text"));
    }

    // The settings store logs why its write failed: the system's reason, not Qt's "Unknown
    // error" for a write the full disk took in part.
    void writeIntoNamesTheFullDisk()
    {
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const SmallVolume volume(volumeFolder(), 2 * kPage);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QString path = QDir(volumeFolder()).filePath(QStringLiteral("store.conf"));
        // Half a page still occupies a whole one, so one page is left: the disk can take part of
        // the 10475 bytes and must then refuse the rest.
        QVERIFY(writePlain(path, pattern(kPage / 2, 'a')));

        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QString error;
        QVERIFY(!AtomicFileWriter::writeInto(file, pattern(10475, 'K'), &error));
        file.cancelWriting();
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        QCOMPARE(readAll(path), pattern(kPage / 2, 'a'));
    }

    void init() { QVERIFY(m_root.isValid()); }

    // Runs after each data row too. QTemporaryDir creates its folder once, in its constructor, so
    // the emptied folder has to be made again under the same path for the next test.
    void cleanup()
    {
        QDir(m_root.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_root.path()));
    }
};

QTEST_GUILESS_MAIN(tst_AtomicFileWriter)
#include "tst_AtomicFileWriter.moc"
