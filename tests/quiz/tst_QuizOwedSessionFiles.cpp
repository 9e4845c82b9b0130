#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionFile.h"
#include "quiz/QuizSessionStore.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "tests/quiz/QuizControllerHarness.h"
#include "testsupport/LogRecorder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>

using quorin::test::QuizControllerHarness;

namespace {

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonObject submitted(const QString &attemptId)
{
    QJsonObject attempt = QuizControllerHarness::attempt(attemptId, QStringLiteral("SUBMITTED"));
    attempt.insert(QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z"));
    return attempt;
}

// An owed submission of the attempt as a page leaves it when the client ends before the server
// answers, with these members over it.
QJsonObject owedSession(const QString &attemptId, const QJsonObject &members = {})
{
    QJsonObject session = QuizControllerHarness::session(
        attemptId, {{QStringLiteral("quizTitle"), QStringLiteral("Energy")},
                    {QStringLiteral("submissionRequested"), true},
                    {QStringLiteral("submission"), QJsonObject{{QStringLiteral("baseRevision"), 0},
                                                               {QStringLiteral("answers"), QJsonArray()}}}});
    for (auto member = members.constBegin(); member != members.constEnd(); ++member)
        session.insert(member.key(), member.value());
    return session;
}

// Where the outbox reads each file from disk: the path and the thread, in order.
struct Reads
{
    QMutex mutex;
    QList<QPair<QString, QThread *>> seen;

    void clear()
    {
        const QMutexLocker locker(&mutex);
        seen.clear();
    }
    void note(const QString &path)
    {
        const QMutexLocker locker(&mutex);
        seen.append({path, QThread::currentThread()});
    }
    [[nodiscard]] QList<QThread *> threadsOf(const QString &path)
    {
        const QMutexLocker locker(&mutex);
        QList<QThread *> threads;
        for (const auto &read : std::as_const(seen)) {
            if (read.first == path)
                threads.append(read.second);
        }
        return threads;
    }
};

} // namespace

// What the outbox makes of the session files it finds at start: it reads them on the pool, never
// on the GUI thread; it sends what a file owes once and marks the file; and it leaves alone, with a
// log record and byte for byte, a file larger than any quiz makes, a damaged one, and one whose
// content names another attempt than its path, so none of them goes at this start or the next.
class tst_QuizOwedSessionFiles : public QObject
{
    Q_OBJECT

private:
    // Not the harness's user, whose files its own outbox reads.
    static inline const QString kUser = QStringLiteral("u2");
    quorin::test::LogRecorder m_log;
    QuizControllerHarness m_harness;
    QuizSessionStore m_store;
    Reads m_reads;
    std::function<void(const QString &)> m_holdRead;

    [[nodiscard]] std::unique_ptr<QuizSubmissionOutbox> startOutbox()
    {
        QuizSubmissionOutbox::Configuration configuration;
        configuration.network = &m_harness.network();
        configuration.serverTime = &m_harness.serverTime();
        configuration.sessionStore = &m_store;
        configuration.dataFolder = QuizControllerHarness::dataFolder();
        configuration.retryMs = {600000};
        configuration.beforeRead = [this](const QString &path) {
            m_reads.note(path);
            if (m_holdRead)
                m_holdRead(path);
        };
        auto outbox = std::make_unique<QuizSubmissionOutbox>(configuration);
        outbox->setUserId(kUser);
        return outbox;
    }

    // The reading at this start has ended, and whatever it sent has reached the server.
    [[nodiscard]] bool readingEnded(qsizetype readingsBefore)
    {
        return QTest::qWaitFor(
                   [&] {
                       return m_log.withEvent(QStringLiteral("owed_sessions_read")).size() > readingsBefore;
                   },
                   60000) &&
               m_harness.settle();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_harness.initTestCase();
        // Whatever reads the files through the store is watched as well.
        m_store.setBeforeRead([this](const QString &path) { m_reads.note(path); });
    }
    void init()
    {
        m_log.clear();
        m_harness.init();
        m_harness.sessionStore = &m_store;
        m_holdRead = nullptr;
        m_reads.clear();
        // The harness's own outbox, which follows another user, has read that user's files.
        QTRY_VERIFY_WITH_TIMEOUT(!m_log.withEvent(QStringLiteral("owed_sessions_read")).isEmpty(), 60000);
        m_log.clear();
    }
    void cleanup()
    {
        m_store.flush();
        m_harness.cleanup();
        QDir(QuizControllerHarness::dataFolder()).removeRecursively();
    }

    void owedFilesAtStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sentFor");
        QTest::addColumn<QString>("leftAloneBecause");

        const auto compact = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        QTest::newRow("owed") << compact(owedSession(QStringLiteral("a1"))) << QStringLiteral("a1")
                              << QString();
        // Owed and whole, but padded past anything a quiz makes.
        const QString padding(int(QuizSessionFile::kLargestBytes), QLatin1Char('x'));
        QTest::newRow("larger than any quiz makes")
            << compact(owedSession(QStringLiteral("a1"), {{QStringLiteral("drafts"),
                                                           QJsonObject{{QStringLiteral("q1"), padding}}}}))
            << QString() << QStringLiteral("too_large");
        // The file of attempt a1 holds attempt a2's submission: sending it would leave it owed here.
        QTest::newRow("names another attempt")
            << compact(owedSession(QStringLiteral("a2"))) << QString() << QStringLiteral("another_attempt");
        QTest::newRow("damaged") << compact(owedSession(QStringLiteral("a1"))).left(40) << QString()
                                 << QStringLiteral("unreadable");
    }

    void owedFilesAtStart()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sentFor);
        QFETCH(QString, leftAloneBecause);
        for (const QString &attemptId : {QStringLiteral("a1"), QStringLiteral("a2")})
            m_harness.answerSubmit({QuizControllerHarness::json(submitted(attemptId))}, attemptId);
        const QString file = QuizControllerHarness::sessionFile(kUser, QStringLiteral("a1"));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QVERIFY(writeBytes(file, content));
        const QByteArray before = digestOf(file);

        for (int start = 1; start <= 2; ++start) {
            const qsizetype readings = m_log.withEvent(QStringLiteral("owed_sessions_read")).size();
            const auto outbox = startOutbox();
            QSignalSpy announced(outbox.get(), &QuizSubmissionOutbox::announced);
            QVERIFY(readingEnded(readings));
            if (!sentFor.isEmpty() && start == 1)
                QVERIFY(!announced.isEmpty() || announced.wait(60000));
            const int sendings = sentFor.isEmpty() ? 0 : 1;
            QCOMPARE(
                m_harness.requestsTo(QuizControllerHarness::submitRoute(QStringLiteral("a1"))).size() +
                    m_harness.requestsTo(QuizControllerHarness::submitRoute(QStringLiteral("a2"))).size(),
                sendings);
            QCOMPARE(m_harness.requestsTo(QuizControllerHarness::submitRoute(sentFor)).size(), sendings);
            const QList<quorin::test::LogRecorder::Record> leftAlone =
                m_log.withEvent(QStringLiteral("quiz_session_left_alone"));
            QCOMPARE(leftAlone.size(), leftAloneBecause.isEmpty() ? 0 : start);
            if (!leftAloneBecause.isEmpty()) {
                QCOMPARE(leftAlone.last().field(QStringLiteral("reason")), leftAloneBecause);
                m_store.flush();
                QCOMPARE(digestOf(file), before);
            }
        }
        if (!sentFor.isEmpty()) {
            m_store.flush();
            const QJsonObject marked = QuizControllerHarness::readSession(file);
            QCOMPARE(marked.value(QStringLiteral("submissionRequested")), QJsonValue(false));
            QCOMPARE(marked.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")),
                     QJsonValue(QStringLiteral("SUBMITTED")));
        }
        // Every file was read on the pool.
        for (QThread *thread : m_reads.threadsOf(file))
            QVERIFY(thread != QThread::currentThread());
    }

    // A file that says a try of its submission may have been taken, whatever it says the answer to
    // that try claimed, and however damaged that word: the record is read before anything is
    // sent, and says what follows. Open, the submission goes once, on the record's revision;
    // submitted with its time, nothing goes, and the student hears it was submitted, or, where a
    // refusal said the attempt had closed, that it already was. A file without the word (an
    // earlier release's) sends at once, unasked, as it always did.
    void unconfirmedFilesAreAskedFirst_data()
    {
        QTest::addColumn<QJsonValue>("unconfirmed");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("word");
        const QString submittedWord = QStringLiteral("Your answers to “Energy” were submitted.|success");
        const QString alreadyWord =
            QStringLiteral("“Energy” was already submitted, so nothing more was sent.|warning");
        const QList<QPair<QString, QJsonValue>> words{
            {QStringLiteral("no word"), QJsonValue(QJsonValue::Undefined)},
            {QStringLiteral("no answer came"), QStringLiteral("unanswered")},
            {QStringLiteral("an answer said taken"), QStringLiteral("taken")},
            {QStringLiteral("an answer said closed"), QStringLiteral("closed")},
            {QStringLiteral("a damaged word: a number"), 7},
            {QStringLiteral("a damaged word: another word"), QStringLiteral("maybe")},
        };
        for (const auto &[name, value] : words) {
            for (const bool open : {true, false}) {
                const bool closedClaim = value == QJsonValue(QStringLiteral("closed"));
                QTest::newRow(qPrintable(
                    name + (open ? QStringLiteral(", a1 open") : QStringLiteral(", a1 submitted"))))
                    << value << open << (open || !closedClaim ? submittedWord : alreadyWord);
            }
        }
    }

    void unconfirmedFilesAreAskedFirst()
    {
        QFETCH(QJsonValue, unconfirmed);
        QFETCH(bool, open);
        QFETCH(QString, word);
        const bool asks = !unconfirmed.isUndefined();
        m_harness.answerSubmit({QuizControllerHarness::json(submitted(QStringLiteral("a1")))});
        QJsonObject record =
            open ? QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"))
                 : submitted(QStringLiteral("a1"));
        record.insert(QStringLiteral("revision"), 4);
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray{record})});
        QJsonObject members;
        if (asks)
            members.insert(QStringLiteral("submissionUnconfirmed"), unconfirmed);
        const QString file = QuizControllerHarness::sessionFile(kUser, QStringLiteral("a1"));
        QVERIFY(QuizDomain::saveSession(file, owedSession(QStringLiteral("a1"), members)));
        const qsizetype before = m_harness.server().requests().size();

        const auto outbox = startOutbox();
        QSignalSpy announced(outbox.get(), &QuizSubmissionOutbox::announced);
        QTRY_COMPARE_WITH_TIMEOUT(QuizControllerHarness::feedbackOf(announced), QStringList{word}, 60000);
        QVERIFY(m_harness.settle());

        QStringList sent;
        const QList<quorin::test::FixtureServer::Request> requests = m_harness.server().requests();
        for (qsizetype index = before; index < requests.size(); ++index) {
            const QString path = QString::fromUtf8(requests.at(index).path);
            if (path == QuizControllerHarness::attemptsRoute())
                sent.append(QStringLiteral("record"));
            else if (path == QuizControllerHarness::submitRoute())
                sent.append(QStringLiteral("submission %1")
                                .arg(QuizControllerHarness::bodyOf(requests.at(index))
                                         .value(QStringLiteral("baseRevision"))
                                         .toInt()));
        }
        QStringList expected;
        if (!asks)
            expected = {QStringLiteral("submission 0")};
        else if (open)
            expected = {QStringLiteral("record"), QStringLiteral("submission 4")};
        else
            expected = {QStringLiteral("record")};
        QCOMPARE(sent, expected);
        QCOMPARE(outbox->owedCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(outbox->marksUnderWay(), 0, 60000);
        m_store.flush();
        const QJsonObject marked = QuizControllerHarness::readSession(file);
        QCOMPARE(marked.value(QStringLiteral("submissionRequested")), QJsonValue(false));
        QVERIFY(!marked.contains(QStringLiteral("submissionUnconfirmed")));
    }

    // A large owed file (within the bound) is read and marked on the pool: the GUI thread never
    // reads it, and a quit's wait for the session files does not wait for the mark's reading.
    void aLargeOwedFileStaysOffTheWindowThread()
    {
        m_harness.answerSubmit({QuizControllerHarness::json(submitted(QStringLiteral("a1")))});
        const QString file = QuizControllerHarness::sessionFile(kUser, QStringLiteral("a1"));
        const QString padding(int(QuizSessionFile::kLargestBytes / 4), QLatin1Char('x'));
        QVERIFY(QuizDomain::saveSession(
            file, owedSession(QStringLiteral("a1"),
                              {{QStringLiteral("drafts"), QJsonObject{{QStringLiteral("q1"), padding}}}})));
        QVERIFY(QFileInfo(file).size() > QuizSessionFile::kLargestBytes / 4);

        // The second read of the file is the mark's: it waits until the test lets it go.
        std::atomic<int> reads = 0;
        std::atomic<bool> markReading = false;
        std::binary_semaphore letMarkGo(0);
        m_holdRead = [&](const QString &path) {
            if (path != file || ++reads != 2 ||
                QThread::currentThread() == QCoreApplication::instance()->thread())
                return;
            markReading = true;
            (void)letMarkGo.try_acquire_for(std::chrono::seconds(120));
        };
        const auto outbox = startOutbox();
        QSignalSpy announced(outbox.get(), &QuizSubmissionOutbox::announced);
        QTRY_VERIFY_WITH_TIMEOUT(markReading, 60000);
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::submitRoute()).size(), 1);

        // A quit waits for the files handed to the store: the mark's reading is no part of them.
        std::atomic<bool> flushed = false;
        std::thread quitting([&] {
            m_store.flush();
            flushed = true;
        });
        const bool flushedWhileReading = QTest::qWaitFor([&] { return flushed.load(); }, 60000);
        letMarkGo.release();
        quitting.join();
        QVERIFY(flushedWhileReading);

        QVERIFY(!announced.isEmpty() || announced.wait(60000));
        m_store.flush();
        QCOMPARE(QuizControllerHarness::readSession(file).value(QStringLiteral("submissionRequested")),
                 QJsonValue(false));
        const QList<QThread *> threads = m_reads.threadsOf(file);
        QCOMPARE(threads.size(), 2);
        for (QThread *thread : threads)
            QVERIFY(thread != QThread::currentThread());
        QCOMPARE(m_harness.requestsTo(QuizControllerHarness::submitRoute()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_QuizOwedSessionFiles)
#include "tst_QuizOwedSessionFiles.moc"
