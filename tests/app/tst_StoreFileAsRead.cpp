#include "app/StoreFileAsRead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using quorin::StoreFileAsRead;
using Stamp = StoreFileAsRead::Stamp;

namespace {

// One event a store meets: a look at the file (whether its text must be read), a text read from
// a file of a stamp, or a text the process wrote. A stamp is named by a number; 0 is no file.
struct Step
{
    enum class Kind { Look, Read, Write };
    Kind kind;
    int stamp = 0;
    QByteArray text;
    // A look: whether the text must be read. A read: whether the reading moved on.
    bool expected = false;
};

Step lookStep(int stamp, qint64 size, bool mustRead)
{
    Step step{Step::Kind::Look, stamp, QByteArray(int(size), 'x'), mustRead};
    return step;
}

Step readStep(int stamp, const QByteArray &text, bool another)
{
    return {Step::Kind::Read, stamp, text, another};
}

Step writeStep(const QByteArray &text)
{
    return {Step::Kind::Write, 0, text, false};
}

std::optional<Stamp> stampNamed(int number, qint64 size)
{
    if (number == 0)
        return std::nullopt;
    Stamp stamp;
    stamp.inode = quint64(number);
    stamp.size = size;
    return stamp;
}

const QByteArray kText = "[General]\nthemeMode=dark\n";
const QByteArray kRestored = "[General]\nthemeMode=light\nlearningActivity=...\n";

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

// Whether the settings file still holds the text the store holds: told by the file's stamp while
// it is the one seen, by the text otherwise; and each other text found starts a new reading, which
// is how an owner of the store's keys learns that the file is another than the one it read.
class tst_StoreFileAsRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<quint64>("reading");
        // Whether a look that finds no file then finds the file gone.
        QTest::addColumn<bool>("heldInFile");

        QTest::newRow("the first text read is the one known")
            << QList<Step>{lookStep(1, kText.size(), false), readStep(1, kText, false),
                           lookStep(1, kText.size(), false)}
            << quint64(0) << true;
        QTest::newRow("no file or an empty one at the first look is read as the empty text")
            << QList<Step>{lookStep(0, 0, true), readStep(0, {}, false), lookStep(2, 0, true),
                           readStep(2, {}, false)}
            << quint64(0) << true;
        QTest::newRow("a file with a text where there was none is another text")
            << QList<Step>{readStep(0, {}, false), lookStep(1, kText.size(), true), readStep(1, kText, true)}
            << quint64(1) << true;
        QTest::newRow("the same text under another stamp (touched, moved aside and back) is no other")
            << QList<Step>{readStep(1, kText, false), lookStep(2, kText.size(), true),
                           readStep(2, kText, false), lookStep(2, kText.size(), false)}
            << quint64(0) << true;
        QTest::newRow("another text under another stamp")
            << QList<Step>{readStep(1, kText, false), lookStep(2, kRestored.size(), true),
                           readStep(2, kRestored, true)}
            << quint64(1) << true;
        QTest::newRow("the process's own write is no other text once it is seen")
            << QList<Step>{readStep(1, kText, false),       writeStep(kRestored),
                           lookStep(1, kText.size(), true), lookStep(3, kRestored.size(), true),
                           readStep(3, kRestored, false),   lookStep(3, kRestored.size(), false)}
            << quint64(0) << true;
        QTest::newRow("a copy of the text before the process's write put back is another text")
            << QList<Step>{readStep(1, kText, false), writeStep(kRestored), readStep(4, kText, true)}
            << quint64(1) << true;
        QTest::newRow("a file emptied or gone is another text, and so is its text coming back")
            << QList<Step>{readStep(1, kText, false), lookStep(0, 0, true), readStep(0, {}, true),
                           readStep(1, kText, true)}
            << quint64(2) << true;
        QTest::newRow("nothing known yet is held in no file") << QList<Step>{} << quint64(0) << false;
        QTest::newRow("a look that finds no file before any text holds the empty text in no file")
            << QList<Step>{lookStep(0, 0, true), readStep(0, {}, false)} << quint64(0) << false;
        QTest::newRow("a text the process wrote is held in the file it wrote")
            << QList<Step>{readStep(0, {}, false), writeStep(kText)} << quint64(0) << true;
        QTest::newRow("a file given up for no file holds no text in a file")
            << QList<Step>{readStep(1, kText, false), readStep(0, {}, true)} << quint64(1) << false;
        QTest::newRow("each other text counts once")
            << QList<Step>{readStep(1, kText, false), readStep(2, kRestored, true),
                           readStep(2, kRestored, false), readStep(3, kText, true)}
            << quint64(2) << true;
    }

    void readings()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(quint64, reading);
        QFETCH(bool, heldInFile);
        StoreFileAsRead asRead;
        for (qsizetype index = 0; index < steps.size(); ++index) {
            const Step &step = steps.at(index);
            const std::optional<Stamp> stamp = stampNamed(step.stamp, step.text.size());
            switch (step.kind) {
            case Step::Kind::Look:
                QVERIFY2(asRead.mustReadText(stamp) == step.expected,
                         qPrintable(QStringLiteral("step %1: a look at stamp %2 must read: %3")
                                        .arg(index)
                                        .arg(step.stamp)
                                        .arg(!step.expected)));
                break;
            case Step::Kind::Read:
                QVERIFY2(asRead.textRead(step.text, stamp) == step.expected,
                         qPrintable(QStringLiteral("step %1: the text of stamp %2 read as another: %3")
                                        .arg(index)
                                        .arg(step.stamp)
                                        .arg(!step.expected)));
                break;
            case Step::Kind::Write:
                asRead.textWritten(step.text);
                break;
            }
        }
        QCOMPARE(asRead.reading(), reading);
        QCOMPARE(asRead.heldInFile(), heldInFile);
    }

    // What the stamps rest on, on this system's files: another file of the same size and time
    // moved into the place (a copy restored with its times) and a text rewritten in place give
    // another stamp; looks that change nothing keep it, by path and by an open file alike. (A
    // rewrite in place of the same size within one tick of the file system's clock after the last
    // change keeps it: no hand is that quick.)
    void aStampTellsAnotherFile()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("desktop.conf"));
        const QDateTime time = QDateTime::currentDateTimeUtc().addDays(-3);
        const auto writeText = [&time](const QString &at, const QByteArray &text) {
            QFile file(at);
            return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
                   file.flush() && file.setFileTime(time, QFileDevice::FileModificationTime);
        };
        QVERIFY(writeText(path, kText));
        const std::optional<Stamp> first = Stamp::ofPath(path);
        QVERIFY(first);
        QCOMPARE(first->size, kText.size());
        QCOMPARE(Stamp::ofPath(path), first);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(Stamp::ofDescriptor(file.handle()), first);
        }

        const QString copy = folder.filePath(QStringLiteral("copy.conf"));
        QVERIFY(writeText(copy, QByteArray(kText).replace("dark", "lite")));
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().rename(copy, path));
        const std::optional<Stamp> moved = Stamp::ofPath(path);
        QVERIFY(moved);
        QCOMPARE(moved->size, first->size);
        QCOMPARE(moved->modifiedNs, first->modifiedNs);
        QVERIFY(*moved != *first);

        QVERIFY(writeText(path, kRestored));
        const std::optional<Stamp> rewritten = Stamp::ofPath(path);
        QVERIFY(rewritten && *rewritten != *moved);
        QCOMPARE(rewritten->inode, moved->inode);

        QVERIFY(QFile::remove(path));
        QCOMPARE(Stamp::ofPath(path), std::nullopt);
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(Stamp::ofPath(path), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(tst_StoreFileAsRead)
#include "tst_StoreFileAsRead.moc"
