#include "testsupport/SmallVolume.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using quorin::test::SmallVolume;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another program's save: the text in place, a day earlier than now so that its time differs from
// any Qt read before, and Qt takes it for another file at its next look.
bool writeAsAnotherProgram(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
        !file.flush())
        return false;
    return file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime);
}

// What the file holds for the key: its value, or "(none)".
QString inFile(const QString &path, const QString &key)
{
    // Read through a copy Qt has never seen, so that nothing Qt holds for the file itself answers:
    // Qt takes a file of the same size and time for the one it read, and one copy after another
    // may have both.
    static int copies = 0;
    const QString copy = path + QStringLiteral(".read-%1").arg(++copies);
    if (!QFile::copy(path, copy))
        return QStringLiteral("(no copy)");
    QString value;
    {
        const QSettings settings(copy, QSettings::IniFormat);
        value = settings.value(key, QStringLiteral("(none)")).toString();
    }
    QFile::remove(copy);
    return value;
}

} // namespace

// What QSettings of Qt 6.4 holds of a file, on which the preferences store's checked write rests.
// The changes of a sync() that failed, shown on a real full volume: Qt keeps a set or removed key as
// a change in its cache of the file, shared by every settings object of that file and kept after
// the last of them is gone; a later object reads the change as the file's value, and the next
// settings object opened (its constructor syncs), the next sync of any key, or the end of an
// object changed since its last sync, writes it over whatever the file holds by then. Putting the
// old value back is a change like any other: it too is written over what another program wrote
// meanwhile. And a file written behind Qt's back is read again at a sync only when its size or
// its time, to the millisecond, differs from the file Qt read last.
class tst_QSettingsFileCache : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    int m_files = 0;

private Q_SLOTS:
    void aFailedChangeIsWrittenLaterOverAnotherProgramsValue_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("landing");
        const QString opened = QStringLiteral("a settings object opened");
        const QString synced = QStringLiteral("another key's sync");
        const QString ended = QStringLiteral("the failed object's end");
        for (const QString &next : {opened, synced, ended}) {
            // An object that synced after its last change syncs no more as it goes.
            const bool writes = next != ended;
            QTest::addRow("a value set, then %s", qPrintable(next))
                << QStringLiteral("set") << next
                << (writes ? QStringLiteral("mine") : QStringLiteral("theirs"));
            QTest::addRow("a value set and the old one put back, then %s", qPrintable(next))
                << QStringLiteral("set and put back") << next << QStringLiteral("before");
            QTest::addRow("a key removed, then %s", qPrintable(next))
                << QStringLiteral("remove") << next
                << (writes ? QStringLiteral("(none)") : QStringLiteral("theirs"));
            QTest::addRow("a key removed and put back, then %s", qPrintable(next))
                << QStringLiteral("remove and put back") << next << QStringLiteral("before");
        }
    }

    // A change whose sync failed on a full volume, and then what Qt does: the file, room made,
    // holds another program's value for the key by then.
    void aFailedChangeIsWrittenLaterOverAnotherProgramsValue()
    {
        QFETCH(QString, change);
        QFETCH(QString, next);
        QFETCH(QString, landing);
        if (!SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString folder = m_root.filePath(QStringLiteral("volume-%1").arg(++m_files));
        SmallVolume volume(folder, 16 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        // Each row a file of its own: Qt keeps what it holds of a file for the whole process.
        const QString path = folder + QStringLiteral("/store.ini");
        const QString key = QStringLiteral("k");
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(key, QStringLiteral("before"));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        const QByteArray before = contentOf(path);

        auto failed = std::make_unique<QSettings>(path, QSettings::IniFormat);
        QVERIFY(volume.fill());
        if (change.startsWith(QLatin1String("set")))
            failed->setValue(key, QStringLiteral("mine"));
        else
            failed->remove(key);
        failed->sync();
        QCOMPARE(failed->status(), QSettings::AccessError);
        if (change.endsWith(QLatin1String("put back")))
            failed->setValue(key, QStringLiteral("before"));
        if (next != QLatin1String("the failed object's end")) {
            // It goes while the volume is full: a sync at its end fails too.
            failed.reset();
        }
        QCOMPARE(contentOf(path), before);

        QVERIFY(volume.makeRoom());
        // Another program changes the key and adds one of its own.
        QVERIFY(writeAsAnotherProgram(path, "[General]\nk=theirs\nadded=theirs\n"));
        QCOMPARE(inFile(path, key), QStringLiteral("theirs"));
        if (next == QLatin1String("a settings object opened")) {
            const QSettings later(path, QSettings::IniFormat);
            QCOMPARE(later.status(), QSettings::NoError);
            QCOMPARE(later.value(key, QStringLiteral("(none)")).toString(), landing);
        } else if (next == QLatin1String("another key's sync")) {
            QSettings later(path, QSettings::IniFormat);
            later.setValue(QStringLiteral("unrelated"), QStringLiteral("1"));
            later.sync();
            QCOMPARE(later.status(), QSettings::NoError);
        } else {
            failed.reset();
        }
        QCOMPARE(inFile(path, key), landing);
        QCOMPARE(inFile(path, QStringLiteral("added")), QStringLiteral("theirs"));
    }

    void aFileWrittenBehindQtsBackIsReadAgainByItsSizeOrTime_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("timeMovedMs");
        QTest::addColumn<QString>("read");
        QTest::newRow("another size")
            << QByteArray("[General]\nk=a longer text\n") << qint64(0) << QStringLiteral("a longer text");
        QTest::newRow("as many bytes, a millisecond later")
            << QByteArray("[General]\nk=theirs\n") << qint64(1) << QStringLiteral("theirs");
        QTest::newRow("as many bytes, within the same millisecond")
            << QByteArray("[General]\nk=theirs\n") << qint64(0) << QStringLiteral("before");
    }

    void aFileWrittenBehindQtsBackIsReadAgainByItsSizeOrTime()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, timeMovedMs);
        QFETCH(QString, read);
        const QString path = m_root.filePath(QStringLiteral("behind-%1.ini").arg(++m_files));
        QVERIFY(writeAsAnotherProgram(path, "[General]\nk=before\n"));
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("k")).toString(), QStringLiteral("before"));
        const QDateTime modified = QFileInfo(path).lastModified();

        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QCOMPARE(file.write(text), text.size());
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(modified.addMSecs(timeMovedMs), QFileDevice::FileModificationTime));
        }
        QCOMPARE(QFileInfo(path).lastModified(), modified.addMSecs(timeMovedMs));
        settings.sync();
        QCOMPARE(settings.value(QStringLiteral("k")).toString(), read);
    }

    void init() { QVERIFY(m_root.isValid()); }
};

QTEST_GUILESS_MAIN(tst_QSettingsFileCache)
#include "tst_QSettingsFileCache.moc"
