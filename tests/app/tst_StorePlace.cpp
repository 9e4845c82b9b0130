#include "app/StorePlace.h"
#include "testsupport/AnotherAccount.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using quorin::StorePlace;
using quorin::test::AnotherAccount;

Q_DECLARE_METATYPE(quorin::StorePlace::Kind)

// What stands where a stored file should be, told without opening it, for every kind of object
// the place may hold and every way it may be out of reach.
class tst_StorePlace : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<QLocalServer> m_socket;

    [[nodiscard]] QString place(const QString &name) const
    {
        return m_root.filePath(name + QStringLiteral("/desktop.conf"));
    }

    // Puts the object of the row in the place; false when it could not be made.
    bool make(const QString &object, const QString &path)
    {
        const QString folder = QFileInfo(path).absolutePath();
        if (object == QLatin1String("a file in the folder's place")) {
            QFile file(folder);
            return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        }
        if (!QDir().mkpath(folder))
            return false;
        if (object == QLatin1String("nothing"))
            return true;
        if (object == QLatin1String("a file") || object == QLatin1String("a folder of another account")) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("[General]\n") == 10 &&
                   (object == QLatin1String("a file") ||
                    ::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        if (object == QLatin1String("a folder"))
            return QDir().mkpath(path);
        if (object == QLatin1String("a socket")) {
            m_socket = std::make_unique<QLocalServer>();
            return m_socket->listen(path);
        }
        if (object == QLatin1String("a FIFO"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (object == QLatin1String("a device"))
            return QFile::link(QStringLiteral("/dev/zero"), path);
        if (object == QLatin1String("a link to nothing"))
            return QFile::link(m_root.filePath(QStringLiteral("gone")), path);
        return false;
    }

private Q_SLOTS:
    void inspect_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<StorePlace::Kind>("kind");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("nothing") << QStringLiteral("nothing") << StorePlace::Kind::Missing << false;
        QTest::newRow("a file") << QStringLiteral("a file") << StorePlace::Kind::File << false;
        QTest::newRow("a folder") << QStringLiteral("a folder") << StorePlace::Kind::Folder << true;
        QTest::newRow("a socket") << QStringLiteral("a socket") << StorePlace::Kind::Socket << true;
        QTest::newRow("a FIFO") << QStringLiteral("a FIFO") << StorePlace::Kind::Special << true;
        QTest::newRow("a device") << QStringLiteral("a device") << StorePlace::Kind::Special << true;
        QTest::newRow("a link to nothing")
            << QStringLiteral("a link to nothing") << StorePlace::Kind::Unreachable << true;
        QTest::newRow("a file in the folder's place")
            << QStringLiteral("a file in the folder's place") << StorePlace::Kind::Unreachable << true;
        QTest::newRow("a folder of another account")
            << QStringLiteral("a folder of another account") << StorePlace::Kind::Unreachable << true;
    }

    void inspect()
    {
        QFETCH(QString, object);
        QFETCH(StorePlace::Kind, kind);
        QFETCH(bool, unreadable);
        QVERIFY(m_root.isValid());
        const QString path = place(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(make(object, path), qPrintable(object));
        std::optional<AnotherAccount> other;
        if (object == QLatin1String("a folder of another account")) {
            other.emplace();
            if (!other->active())
                QSKIP("this thread cannot take another account's part");
        }

        const StorePlace::Reading reading = StorePlace::inspect(path);

        other.reset();
        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.isUnreadable(), unreadable);
        QCOMPARE(reading.reason.isEmpty(), !unreadable);
        if (kind == StorePlace::Kind::File)
            QCOMPARE(reading.size, qint64(10));
        // Nothing was made, moved or narrowed.
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(),
                 object != QLatin1String("nothing") && !object.endsWith(QLatin1String("place")));
        m_socket.reset();
    }

    void inspectLocks_data()
    {
        QTest::addColumn<QStringList>("objects");
        QTest::addColumn<StorePlace::Kind>("kind");
        // Each object stands at the next place of the chain: the lock, then its lock, and so on;
        // "nothing" leaves a place empty.
        QTest::newRow("no lock") << QStringList{} << StorePlace::Kind::Missing;
        QTest::newRow("a lock file") << QStringList{"a file"} << StorePlace::Kind::Missing;
        QTest::newRow("a FIFO as the lock") << QStringList{"a FIFO"} << StorePlace::Kind::Special;
        QTest::newRow("a folder as the lock") << QStringList{"a folder"} << StorePlace::Kind::Folder;
        QTest::newRow("a device as the lock") << QStringList{"a device"} << StorePlace::Kind::Special;
        QTest::newRow("a FIFO as the lock's lock")
            << QStringList{"a file", "a FIFO"} << StorePlace::Kind::Special;
        QTest::newRow("a folder two locks down")
            << QStringList{"a file", "a file", "a folder"} << StorePlace::Kind::Folder;
        QTest::newRow("a FIFO past a missing lock")
            << QStringList{"nothing", "a FIFO"} << StorePlace::Kind::Missing;
    }

    // Where Qt opens to lock a file for a write, told without opening any of it: the first place of
    // the chain that is no file, or nothing when Qt may open each.
    void inspectLocks()
    {
        QFETCH(QStringList, objects);
        QFETCH(StorePlace::Kind, kind);
        QVERIFY(m_root.isValid());
        const QString path = place(QStringLiteral("locks ") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(make(QStringLiteral("a file"), path));
        QString lock = path + QStringLiteral(".lock");
        for (const QString &object : std::as_const(objects)) {
            QVERIFY2(make(object, lock), qPrintable(object));
            lock += QStringLiteral(".rmlock");
        }

        const StorePlace::Reading reading = StorePlace::inspectLocks(path);

        QCOMPARE(reading.kind, kind);
        QCOMPARE(reading.isUnreadable(), kind != StorePlace::Kind::Missing);
        QCOMPARE(QFileInfo(path).size(), qint64(10));
        m_socket.reset();
    }
};

QTEST_GUILESS_MAIN(tst_StorePlace)
#include "tst_StorePlace.moc"
