#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionMarks.h"
#include "quiz/QuizSessionStore.h"
#include "testsupport/SmallVolume.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

namespace {

QJsonObject session(const QString &attemptId, const QJsonObject &members = {})
{
    QJsonObject content{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("attemptId"), attemptId}};
    for (auto member = members.constBegin(); member != members.constEnd(); ++member)
        content.insert(member.key(), member.value());
    return content;
}

// A mark that adds one member to what the file holds.
QuizSessionMarks::Mark adding(const QString &name, int value)
{
    return [name, value](const QJsonObject &content) -> std::optional<QJsonObject> {
        QJsonObject marked = content;
        marked.insert(name, value);
        return marked;
    };
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds the next read of a file on the reading thread until the test lets it go.
struct ReadGate
{
    std::atomic<bool> armed{false};
    QSemaphore entered;
    QSemaphore proceed;

    QuizSessionMarks::BeforeRead hook()
    {
        return [this](const QString &) {
            if (!armed.exchange(false))
                return;
            entered.release();
            // The bound only ends a failing run.
            (void)proceed.tryAcquire(1, 120000);
        };
    }
    [[nodiscard]] bool waitForRead() { return entered.tryAcquire(1, 60000); }
};

} // namespace

// The marks of the session files of attempts no page holds: each follows the one before on the
// same file, gives way to another write of the file since it was asked for, and leaves alone a
// file it cannot read or that names another attempt.
class tst_QuizSessionMarks : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_path = m_folder->filePath(QStringLiteral("session.json"));
    }

    // Two marks of one file asked for while the first is being read: the second is made over
    // what the first made, so neither is lost; each caller hears once its mark is in the store.
    void marksOfOneFileFollowEachOther()
    {
        QVERIFY(QuizDomain::saveSession(m_path, session(QStringLiteral("a1"))));
        QuizSessionStore store;
        ReadGate gate;
        QuizSessionMarks marks(&store, gate.hook());
        QStringList heard;
        const auto hear = [&](const QString &name) {
            return [&, name] {
                heard.append(name + QLatin1Char('=') +
                             QString::number(store.load(m_path).value(name).toInt()));
            };
        };

        gate.armed = true;
        marks.mark(m_path, QStringLiteral("a1"), adding(QStringLiteral("first"), 1),
                   hear(QStringLiteral("first")));
        QVERIFY(gate.waitForRead());
        marks.mark(m_path, QStringLiteral("a1"), adding(QStringLiteral("second"), 2),
                   hear(QStringLiteral("second")));
        QCOMPARE(marks.underWay(), 2);
        gate.proceed.release();

        QTRY_COMPARE_WITH_TIMEOUT(marks.underWay(), 0, 60000);
        QCOMPARE(heard, (QStringList{QStringLiteral("first=1"), QStringLiteral("second=2")}));
        store.flush();
        const QJsonObject written = QuizDomain::loadSession(m_path);
        QCOMPARE(written.value(QStringLiteral("first")), QJsonValue(1));
        QCOMPARE(written.value(QStringLiteral("second")), QJsonValue(2));
    }

    // Another write of the file (a page's) made after a mark was asked for stands: the mark gives
    // way. One made before it was asked for is what the mark is made over, and so is a mark asked
    // for after it.
    void aMarkGivesWayToAnotherWrite_data()
    {
        QTest::addColumn<bool>("writtenFirst");
        QTest::addColumn<bool>("markedAgain");
        QTest::newRow("written before the mark was asked for") << true << false;
        QTest::newRow("written while the mark was read") << false << false;
        QTest::newRow("written while the mark was read, marked again after") << false << true;
    }

    void aMarkGivesWayToAnotherWrite()
    {
        QFETCH(bool, writtenFirst);
        QFETCH(bool, markedAgain);
        QVERIFY(QuizDomain::saveSession(m_path, session(QStringLiteral("a1"))));
        QuizSessionStore store;
        ReadGate gate;
        QuizSessionMarks marks(&store, gate.hook());
        const QJsonObject pages = session(QStringLiteral("a1"), {{QStringLiteral("page"), true}});
        int finished = 0;

        if (writtenFirst)
            store.save(m_path, pages);
        gate.armed = !writtenFirst;
        marks.mark(m_path, QStringLiteral("a1"), adding(QStringLiteral("mark"), 1), [&] { ++finished; });
        if (!writtenFirst) {
            QVERIFY(gate.waitForRead());
            store.save(m_path, pages);
            if (markedAgain)
                marks.mark(m_path, QStringLiteral("a1"), adding(QStringLiteral("again"), 2),
                           [&] { ++finished; });
            gate.proceed.release();
        }

        QTRY_COMPARE_WITH_TIMEOUT(finished, markedAgain ? 2 : 1, 60000);
        QCOMPARE(marks.underWay(), 0);
        store.flush();
        const QJsonObject written = QuizDomain::loadSession(m_path);
        QCOMPARE(written.value(QStringLiteral("page")), QJsonValue(true));
        QCOMPARE(written.contains(QStringLiteral("mark")), writtenFirst);
        QCOMPARE(written.contains(QStringLiteral("again")), markedAgain);
    }

    // A file the mark cannot be made on is kept byte for byte, and the caller still hears.
    void aFileItCannotMarkIsKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("makes");
        const QByteArray whole = QJsonDocument(session(QStringLiteral("a1"))).toJson(QJsonDocument::Compact);
        QTest::newRow("damaged") << whole.left(12) << true;
        QTest::newRow("another attempt's")
            << QJsonDocument(session(QStringLiteral("a2"))).toJson(QJsonDocument::Compact) << true;
        QTest::newRow("the mark makes nothing of it") << whole << false;
    }

    void aFileItCannotMarkIsKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, makes);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QuizSessionStore store;
        QuizSessionMarks marks(&store, {});
        bool heard = false;
        const QuizSessionMarks::Mark nothing = [](const QJsonObject &) {
            return std::optional<QJsonObject>();
        };

        marks.mark(m_path, QStringLiteral("a1"), makes ? adding(QStringLiteral("mark"), 1) : nothing,
                   [&] { heard = true; });

        QTRY_VERIFY_WITH_TIMEOUT(heard, 60000);
        QCOMPARE(marks.underWay(), 0);
        store.flush();
        QCOMPARE(bytesOf(m_path), content);
    }

    // A mark the store cannot write, its disk full, is said to have failed, once, and the file
    // keeps what it held: the caller heard the mark handed over, not written.
    void aMarkThatCannotBeWrittenIsSaidFailed()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        quorin::test::SmallVolume volume(m_folder->path(), 256 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        QVERIFY(QuizDomain::saveSession(m_path, session(QStringLiteral("a1"))));
        const QByteArray before = bytesOf(m_path);
        QVERIFY(volume.fill());
        QuizSessionStore store;
        QuizSessionMarks marks(&store, {});
        QSignalSpy failed(&marks, &QuizSessionMarks::failed);
        bool heard = false;

        marks.mark(m_path, QStringLiteral("a1"), adding(QStringLiteral("mark"), 1), [&] { heard = true; });

        QTRY_VERIFY_WITH_TIMEOUT(heard, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        QCOMPARE(failed.first().first().toString(), m_path);
        store.flush();
        QCOMPARE(bytesOf(m_path), before);
        QVERIFY(volume.makeRoom());
    }
};

QTEST_GUILESS_MAIN(tst_QuizSessionMarks)
#include "tst_QuizSessionMarks.moc"
