/*
 * Calls DescriptorWriter::writeAll on real descriptors and checks the errno value it returns and,
 * where the target can be read back, the bytes that arrived. Each data row names a target, which
 * writesWholeOrSaysWhy turns into an open file, a device, a file under a size limit or a
 * descriptor of -1. A return of 0 stands for a complete write.
 */
#include "app/DescriptorWriter.h"
#include "testsupport/FileSizeLimit.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using quorin::DescriptorWriter;
using quorin::test::FileSizeLimit;

namespace {

constexpr qint64 kLimit = 64 * 1024;

// Repeats the alphabet, so bytes written at the wrong place differ from the expected ones: a size
// of 28 gives a to z, then "ab".
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char('a' + index % 26);
    return bytes;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_DescriptorWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesWholeOrSaysWhy_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("expected");
        // How much of the bytes the file holds afterwards; -1: the target is no file to read.
        QTest::addColumn<qsizetype>("held");

        QTest::newRow("nothing to write") << QStringLiteral("file") << qsizetype(0) << 0 << qsizetype(0);
        QTest::newRow("eight mebibytes")
            << QStringLiteral("file") << qsizetype(8 << 20) << 0 << qsizetype(8 << 20);
        // The system took the first part, then refused the rest: its reason comes back, not a
        // guess, and what it took stays taken.
        QTest::newRow("cut short by the file size limit")
            << QStringLiteral("limited file") << qsizetype(kLimit + 1000) << int(EFBIG) << qsizetype(kLimit);
        // Opening /dev/full works and writing fails. Reading it never ends, so held is -1 to skip
        // the read back.
        QTest::newRow("a full device")
            << QStringLiteral("/dev/full") << qsizetype(100) << int(ENOSPC) << qsizetype(-1);
        QTest::newRow("a closed descriptor")
            << QStringLiteral("closed") << qsizetype(100) << int(EBADF) << qsizetype(-1);
    }

    void writesWholeOrSaysWhy()
    {
        QFETCH(QString, target);
        QFETCH(qsizetype, size);
        QFETCH(int, expected);
        QFETCH(qsizetype, held);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path =
            target.startsWith(QLatin1Char('/')) ? target : folder.filePath(QStringLiteral("out"));
        int descriptor = -1;
        if (target != QLatin1String("closed")) {
            // O_CREAT makes the file even when nothing is written.
            descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(descriptor >= 0);
        }
        const QByteArray bytes = pattern(size);

        // Optional, so that the limit covers the write alone and is gone before the file is closed
        // and read.
        std::optional<FileSizeLimit> limit;
        if (target == QLatin1String("limited file")) {
            limit.emplace(kLimit);
            QVERIFY(limit->active());
        }
        const int result = DescriptorWriter::writeAll(descriptor, bytes);
        limit.reset();
        if (descriptor >= 0)
            QCOMPARE(::close(descriptor), 0);

        QCOMPARE(result, expected);
        // In the limited row this expects the first 65536 of 66536 bytes.
        if (held >= 0)
            QCOMPARE(contentOf(path), bytes.left(held));
    }
};

QTEST_GUILESS_MAIN(tst_DescriptorWriter)
#include "tst_DescriptorWriter.moc"
