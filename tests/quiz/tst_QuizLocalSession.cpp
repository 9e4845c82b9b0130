/*
 * Checks that a QuizController keeps the state of a quiz attempt in a JSON file on disk and lays
 * that file over what the server returns at the next load. A test typically prepares the fixture
 * server's answers, and often a session file too, loads a controller through the harness, changes
 * it through its setters, then compares its state, its signals and the file. Writes finish apart
 * from the call that causes them, so tests flush the store or wait in the event loop before
 * judging the outcome. Where a test hands the harness a session store of its own, it sets that
 * pointer before loading and clears it before the store goes out of scope.
 */
#include "quiz/QuizController.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionStore.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

namespace {

// Compared word for word with the controller's errorMessage(), so a change to the wording there
// has to be made here too.
const QString kReviewMessage =
    QStringLiteral("Some questions changed. Review your answers before continuing.");
// Expected as the first argument of the feedback signal after a write fails; the second argument
// is the kind, "error".
const QString kSaveFailed = QStringLiteral("Could not save quiz answers locally.");

// Parent folder of the session files. Its absence is how a test shows that nothing at all was
// stored.
QString sessionsFolder()
{
    return QuizControllerHarness::dataFolder() + QStringLiteral("/quiz-sessions");
}

// Gives members to merge into a quiz details response. The attempt sits under "activeAttempt" with
// status ACTIVE, and the answers passed in are those the server already holds, none by default.
QJsonObject openAttempt(const QJsonArray &answers = {})
{
    return {{QStringLiteral("activeAttempt"),
             QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), answers)}};
}

// Uses the key "attempt" instead of "activeAttempt", with status SUBMITTED. The tests expect a
// load of this to end in the Result state, where nothing more is sent.
QJsonObject finishedAttempt()
{
    return {{QStringLiteral("attempt"),
             QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("SUBMITTED"))}};
}

// Puts exact bytes at a path and creates the parent folders first. Given the path of a quiz's
// folder, it leaves a plain file there, which makes later session writes fail. A short write
// counts as failure, and QFile closes the file when the function returns.
bool writeRaw(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the one it is named after. A failing QVERIFY or QCOMPARE returns from its function at once,
// so anything that must be undone after a failure belongs in a destructor or a scope guard.
class tst_QuizLocalSession : public QObject
{
    Q_OBJECT

private:
    // Shared by the test functions, so a member set on it, such as userId or sessionStore,
    // outlasts the function that set it unless something resets it.
    QuizControllerHarness m_harness;

    // The path depends on the user as well as the attempt, which is what the test of a user change
    // relies on. The attempt is fixed to a1, the id used by openAttempt and finishedAttempt.
    static QString fileOf(const QString &userId = QStringLiteral("u1"))
    {
        return QuizControllerHarness::sessionFile(userId, QStringLiteral("a1"));
    }

    // Writes to the path of user u1 and attempt a1 whatever attemptId says; the argument changes
    // the id inside the file alone. Call it before the load that is meant to find the file.
    static bool save(const QJsonObject &members, const QString &attemptId = QStringLiteral("a1"))
    {
        return QuizDomain::saveSession(fileOf(), QuizControllerHarness::session(attemptId, members));
    }

    // Callers check the pointer with QVERIFY before using it. The members decide which state the
    // load ends in: none gives Ready, openAttempt() gives Active unless the file asks for a
    // review.
    std::unique_ptr<QuizController> loaded(const QJsonObject &members, int questionCount = 5)
    {
        return m_harness.loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(QStringLiteral("ORDINARY"), questionCount), members));
    }

    // How many times a load emits `changed` before its history arrives: the history is held so
    // that only the load itself is counted.
    int changesOfALoad(const QJsonObject &members, QuizController **kept = nullptr)
    {
        // The server's answers must be in place before the load asks for them. The spy further
        // down is created after setQuizId, so signals from setting the id are not counted.
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz(), members));
        m_harness.answerHistory({QuizControllerHarness::held(QuizControllerHarness::json(QJsonArray()))});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QSignalSpy changed(controller.get(), &QuizController::changed);
        // A count of -1 marks a load that failed, and kept is then left untouched, so a caller
        // that started with a null pointer still holds null.
        if (!m_harness.load(*controller))
            return -1;
        // What the load handed to the session file is on disk, and the page has heard so.
        QuizControllerHarness::flushSessionFiles();
        // The flush finishes the writing, but the controller hears of it through the event loop.
        // Without this call the announcement of a finished write could fall outside the count.
        QCoreApplication::processEvents();
        const int count = int(changed.size());
        // With kept given, ownership passes to the caller, who has to delete the controller.
        // Without it the controller is destroyed on return.
        if (kept)
            *kept = controller.release();
        return count;
    }

private Q_SLOTS:
    // Qt Test calls initTestCase once before the tests, and init and cleanup around each test
    // function and each data row, so rows get their own set-up too.
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void withoutAnAttemptNothingIsWrittenOrRead()
    {
        const auto controller = loaded({});
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Ready);
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        // With no attempt there is no file to restore from, so the index of 3 has to survive the
        // reload from the controller's own memory.
        controller->setCurrentQuestionIndex(3);
        QCOMPARE(controller->currentQuestionIndex(), 3);
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->currentQuestionIndex(), 3);
        QCOMPARE(feedback.size(), 0);
        // Flushing first makes the check below meaningful: a write still waiting would otherwise
        // create the folder after the test had looked for it.
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(!QFileInfo::exists(sessionsFolder()));
    }

    void savedFileHoldsTheAttemptState()
    {
        // Each member names a different question where it can, so a value that ends up under the
        // wrong key shows. The null pending for q2 stands for an entry with no value and must stay
        // distinct from a missing one.
        QVERIFY(save(
            {{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 2}}},
             {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q2"), QJsonValue::Null}}},
             {QStringLiteral("selfGrades"), QJsonObject{{QStringLiteral("q3"), false}}},
             {QStringLiteral("markedQuestionIds"), QJsonArray{QStringLiteral("q4"), QStringLiteral("q2")}},
             {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q1"), QJsonArray{0, 1}}}}}));
        // The server holds an answer to q5 that the file lacks, so the saved answers must come
        // from both sources: q1 from the file and q5 from the server.
        const QJsonObject attempt = QuizControllerHarness::attempt(
            QStringLiteral("a1"), QStringLiteral("ACTIVE"),
            QJsonArray{QuizControllerHarness::answer(QStringLiteral("q5"), QStringLiteral("text"))});
        auto controller = loaded({{QStringLiteral("activeAttempt"), attempt}});
        QVERIFY(controller);
        QuizControllerHarness::flushSessionFiles();
        // The file prepared above is removed once earlier writes are done, so what is read later
        // was written afresh from the controller's memory and cannot be left over from the set-up.
        QVERIFY(QFile::remove(fileOf()));

        // A move waits for the next write; the controller's end writes it.
        controller->setCurrentQuestionIndex(1);
        controller.reset();

        // The full list of keys is compared, so adding or dropping a member of the file format
        // fails here until the list is updated. The expected names are in sorted order.
        const QJsonObject saved = QuizControllerHarness::readSession(fileOf());
        QStringList keys = saved.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({"answerStamps", "answers", "attempt", "attemptId", "currentQuestionIndex",
                                    "drafts", "eliminatedOptions", "markedQuestionIds", "pending", "quizId",
                                    "quizTitle", "reviewQuestionIds", "schemaVersion", "selfGrades",
                                    "submissionAccepted", "submissionRequested", "submissionWithdrawn"}));
        QCOMPARE(saved.value(QStringLiteral("schemaVersion")), QJsonValue(1));
        QCOMPARE(saved.value(QStringLiteral("submissionWithdrawn")), QJsonValue(false));
        QCOMPARE(saved.value(QStringLiteral("quizId")), QJsonValue(QStringLiteral("q")));
        QCOMPARE(saved.value(QStringLiteral("attemptId")), QJsonValue(QStringLiteral("a1")));
        QCOMPARE(saved.value(QStringLiteral("attempt")).toObject(), attempt);
        QCOMPARE(saved.value(QStringLiteral("answers")).toObject(),
                 (QJsonObject{{QStringLiteral("q1"), 2}, {QStringLiteral("q5"), QStringLiteral("text")}}));
        const QJsonObject pending = saved.value(QStringLiteral("pending")).toObject();
        // A null is kept as an explicit value. A missing key would read as undefined, for which
        // isNull() is false, so the two cases cannot be confused.
        QCOMPARE(pending.keys(), QStringList{QStringLiteral("q2")});
        QVERIFY(pending.value(QStringLiteral("q2")).isNull());
        QCOMPARE(saved.value(QStringLiteral("selfGrades")).toObject(),
                 (QJsonObject{{QStringLiteral("q3"), false}}));
        // The order in which marks are stored is not part of what is tested, so they are sorted
        // before the comparison; the file was prepared with q4 ahead of q2.
        QVariantList marked = saved.value(QStringLiteral("markedQuestionIds")).toArray().toVariantList();
        std::sort(marked.begin(), marked.end(),
                  [](const QVariant &a, const QVariant &b) { return a.toString() < b.toString(); });
        QCOMPARE(marked, (QVariantList{QStringLiteral("q2"), QStringLiteral("q4")}));
        QCOMPARE(saved.value(QStringLiteral("eliminatedOptions")).toObject(),
                 (QJsonObject{{QStringLiteral("q1"), QJsonArray{0, 1}}}));
        QCOMPARE(saved.value(QStringLiteral("currentQuestionIndex")), QJsonValue(1));
        QCOMPARE(saved.value(QStringLiteral("reviewQuestionIds")).toArray(), QJsonArray());
        // Answers found without a stamp take the one of their question as loaded.
        const QString stamp = QStringLiteral("2024-05-01T10:00:00.000Z");
        // Stamps exist for q1 and q5, the questions with answers. The null pending entry for q2
        // gets none.
        QCOMPARE(saved.value(QStringLiteral("answerStamps")).toObject(),
                 (QJsonObject{{QStringLiteral("q1"), stamp}, {QStringLiteral("q5"), stamp}}));
        QCOMPARE(saved.value(QStringLiteral("drafts")).toObject(), QJsonObject());
        QCOMPARE(saved.value(QStringLiteral("submissionAccepted")), QJsonValue(false));
        QCOMPARE(saved.value(QStringLiteral("submissionRequested")), QJsonValue(false));
    }

    void failedSaveIsReportedAndChangesNoState()
    {
        const auto controller = loaded(openAttempt());
        QVERIFY(controller);
        // A file where the quiz's folder should be.
        const QString quizFolder = QFileInfo(fileOf()).absolutePath();
        // This works because loading an open attempt without answers wrote nothing, so the quiz's
        // folder does not exist yet and its name is free for a plain file.
        QVERIFY(writeRaw(quizFolder, "in the way"));
        QSignalSpy feedback(controller.get(), &QuizController::feedback);

        controller->toggleMarked(QStringLiteral("q2"));

        // The mark is handed over at once, but its outcome arrives through the event loop, so
        // Saving can be seen here before the failure is reported.
        QCOMPARE(controller->localSave(), QuizController::Saving);
        QTRY_COMPARE_WITH_TIMEOUT(feedback.size(), 1, 60000);
        QCOMPARE(feedback.first(), (QList<QVariant>{kSaveFailed, QStringLiteral("error")}));
        QCOMPARE(controller->localSave(), QuizController::SaveFailed);
        // A failed write must not put the attempt in an error state or undo the change: the
        // controller stays Active, its error message stays empty and the mark on q2 stays in
        // memory.
        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->markedQuestionIds(), QVariantList{QStringLiteral("q2")});
        QVERIFY(QFileInfo(quizFolder).isFile());
    }

    // A write of the file changes the save line and nothing else the page reads: its announcement
    // carries the save line's signal alone, and the change after it, a failed write and the change
    // after that are each announced as before.
    void eachWriteAnnouncesTheSaveLineAlone()
    {
        const auto controller = loaded(openAttempt());
        QVERIFY(controller);
        // Per announcement (up to its `changed`), the properties it said changed.
        const QMetaObject &meta = QuizController::staticMetaObject;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QStringList names;
        // Starting at propertyOffset skips properties inherited from QObject. Spies and names are
        // filled in step, so one index serves both; a property without a notify signal is left out
        // of both.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            if (!property.hasNotifySignal())
                continue;
            spies.push_back(std::make_unique<QSignalSpy>(controller.get(), property.notifySignal()));
            names.append(QString::fromLatin1(property.name()));
        }
        QList<QStringList> announcements;
        QList<QuizController::LocalSave> saves;
        // Connected after the spies, so on a direct emission they have recorded a signal before
        // this handler runs. Clearing them here makes an entry cover just the signals since the
        // previous changed.
        connect(controller.get(), &QuizController::changed, controller.get(), [&] {
            QStringList announced;
            for (std::size_t spy = 0; spy < spies.size(); ++spy) {
                if (!spies[spy]->isEmpty())
                    announced.append(names.at(qsizetype(spy)));
                spies[spy]->clear();
            }
            announcements.append(announced);
            if (announced.contains(QStringLiteral("localSave")))
                saves.append(controller->localSave());
        });
        // The wait looks at the current save state alone, so it depends on setAnswer leaving Saved
        // at once. Otherwise the wait for q2 would end immediately on the Saved left by q1.
        const auto answerAndWait = [&](const QString &questionId, int option, QuizController::LocalSave end) {
            controller->setAnswer(questionId, option);
            return QTest::qWaitFor([&] { return controller->localSave() == end; }, 60000);
        };

        QVERIFY(answerAndWait(QStringLiteral("q1"), 0, QuizController::Saved));
        QVERIFY(answerAndWait(QStringLiteral("q2"), 1, QuizController::Saved));
        // A file where the quiz's folder is: the next write fails.
        const QString quizFolder = QFileInfo(fileOf()).absolutePath();
        // Two writes have created the folder by now, so it has to go before a file can take its
        // name. Removing that file later lets the fourth write create the folder again.
        QVERIFY(QDir(quizFolder).removeRecursively());
        QVERIFY(writeRaw(quizFolder, "in the way"));
        QVERIFY(answerAndWait(QStringLiteral("q3"), 2, QuizController::SaveFailed));
        QVERIFY(QFile::remove(quizFolder));
        QVERIFY(answerAndWait(QStringLiteral("q4"), 3, QuizController::Saved));

        using Save = QuizController::LocalSave;
        // After a failed write the line says so until a write succeeds.
        QCOMPARE(saves, (QList<Save>{Save::Saving, Save::Saved, Save::Saving, Save::Saved, Save::Saving,
                                     Save::SaveFailed, Save::Saved}));
        // Of the seven save line changes, the three to Saving come together with an answer and are
        // skipped by the condition below. The other four are the outcomes of the four writes, and
        // each must name localSave and nothing else.
        int writes = 0;
        // The answers' own announcements are the others.
        for (const QStringList &announced : std::as_const(announcements)) {
            if (announced.contains(QStringLiteral("localSave")) &&
                !announced.contains(QStringLiteral("answers"))) {
                QCOMPARE(announced, QStringList{QStringLiteral("localSave")});
                ++writes;
            }
        }
        QCOMPARE(writes, 4);
        // The answer to q3 counts too, although its write failed: it stayed in memory.
        QCOMPARE(controller->answers().size(), 4);
    }

    // An answer is said to be kept only once the file on disk holds it: while the write waits the
    // page says it is being saved, a newer answer waits for its own write, and when the page says
    // it is saved, the file read straight from the disk at that moment holds the newest answer.
    void answerIsReportedSavedOnlyOnceOnDisk()
    {
        // The store's hook runs on another thread: it signals entered when a write reaches it,
        // then blocks until the test releases proceed. Both semaphores are declared before the
        // store, so they outlive it.
        QSemaphore entered;
        QSemaphore proceed;
        QuizSessionStore store([&](const QString &) {
            entered.release();
            proceed.acquire();
        });
        // Must be set before the load, since the controller made there is meant to use this store.
        m_harness.sessionStore = &store;
        const auto controller = loaded(openAttempt());
        QVERIFY(controller);
        // The load wrote nothing: there was no file.
        QCOMPARE(controller->localSave(), QuizController::NothingSaved);
        QStringList reports;
        // Reads the file itself at the moment of the signal and records the save state as a number
        // followed by q1's answer on disk, with -1 when the file holds none.
        connect(controller.get(), &QuizController::localSaveChanged, controller.get(), [&] {
            const QJsonObject onDisk = QuizDomain::loadSession(fileOf());
            reports.append(QStringLiteral("%1 %2")
                               .arg(int(controller->localSave()))
                               .arg(onDisk.value(QStringLiteral("answers"))
                                        .toObject()
                                        .value(QStringLiteral("q1"))
                                        .toInt(-1)));
        });

        controller->setAnswer(QStringLiteral("q1"), 0);
        QCOMPARE(controller->localSave(), QuizController::Saving);
        // Blocks without running the event loop until the first write is held in the hook. The
        // newer answer set next therefore arrives while that write is still unfinished.
        QVERIFY(entered.tryAcquire(1, 60000));
        controller->setAnswer(QStringLiteral("q1"), 2);
        // Lets one write through. The second write will stop in the hook again until proceed is
        // released once more.
        proceed.release();
        // The first write lands; the newer answer is not on disk yet, and the page does not say so.
        QVERIFY(entered.tryAcquire(1, 60000));
        // Delivers whatever the first write has reported. The state must still be Saving, because
        // the answer 2 is waiting in the second write.
        QCoreApplication::processEvents();
        QCOMPARE(controller->localSave(), QuizController::Saving);
        proceed.release();
        QTRY_COMPARE_WITH_TIMEOUT(controller->localSave(), QuizController::Saved, 60000);

        // Just two reports are allowed: Saving with no answer on disk, then Saved with answer 2. A
        // "2 0" between them would mean the first write was announced as if it held the newest
        // answer.
        QCOMPARE(reports, (QStringList{QStringLiteral("1 -1"), QStringLiteral("2 2")}));
        store.flush();
        m_harness.sessionStore = nullptr;
    }

    // A student's run of answers writes the session file once per answer: the move to the next
    // question and the server's acknowledgement of the last answer go with the next answer's write,
    // and the last of them when the controller ends; none is lost.
    void eachAnswerWritesTheFileOnce()
    {
        // Atomic because the hook that counts runs on the store's writing thread while the test
        // reads the number here.
        QAtomicInt writes;
        QuizSessionStore store([&](const QString &path) {
            if (path == fileOf())
                writes.fetchAndAddRelaxed(1);
        });
        m_harness.sessionStore = &store;
        // A failed check returns early, so the pointer is cleared by a guard. Declared after the
        // store, the guard runs before the store is destroyed and the harness is not left pointing
        // at it.
        const auto storeGone = qScopeGuard([this] { m_harness.sessionStore = nullptr; });
        constexpr int answers = 5;
        // Each save is acknowledged with the attempt as the server then holds it.
        QList<Response> acknowledgements;
        QJsonArray held;
        // Builds the replies in the order the saves will come: reply n holds the answers q1 to qn
        // and revision 3 + n, so the five replies carry revisions 4 to 8.
        for (int index = 1; index <= answers; ++index) {
            held.append(QuizControllerHarness::answer(QStringLiteral("q%1").arg(index), 1));
            QJsonObject attempt =
                QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), held);
            attempt.insert(QStringLiteral("revision"), 3 + index);
            acknowledgements.append(QuizControllerHarness::json(attempt));
        }
        m_harness.answerSave(acknowledgements);
        QuizController::Intervals intervals = QuizControllerHarness::quietIntervals();
        // Sends an answer almost at once, so that each answer gets a save request of its own
        // instead of being gathered with the next one.
        intervals.syncMs = 1;
        auto controller = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(QStringLiteral("ORDINARY"), answers),
                                           openAttempt()),
            intervals);
        QVERIFY(controller);
        store.flush();
        // Baseline for the counts below, taken after a flush so that a write caused by the load is
        // not charged to the answers.
        const int afterLoad = writes.loadRelaxed();

        for (int index = 0; index < answers; ++index) {
            controller->setCurrentQuestionIndex(index);
            // A student reads the question before answering it: whatever the move handed over
            // has long been written by then, and is not merged into the answer's write.
            store.flush();
            controller->setAnswer(QStringLiteral("q%1").arg(index + 1), 1);
            // Waits first for the request, then for its reply to be taken in. For index 0 that is
            // one request and revision 4, for index 4 five requests and revision 8. Moving on
            // earlier could let two answers share a save.
            QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QuizControllerHarness::saveRoute()).size(),
                                      index + 1, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4 + index, 60000);
            QVERIFY(!controller->syncing());
        }
        store.flush();
        // Five answers give five writes, although there were also moves and five acknowledgements.
        // The last acknowledgement is still owed to the file at this point.
        QCOMPARE(writes.loadRelaxed() - afterLoad, answers);
        QTRY_COMPARE_WITH_TIMEOUT(controller->localSave(), QuizController::Saved, 60000);

        controller.reset();
        store.flush();
        // The controller's end adds one write, the sixth, which carries the last acknowledgement:
        // no pending answers and revision 8.
        QCOMPARE(writes.loadRelaxed() - afterLoad, answers + 1);
        const QJsonObject file = QuizDomain::loadSession(fileOf());
        QCOMPARE(file.value(QStringLiteral("currentQuestionIndex")), QJsonValue(answers - 1));
        QCOMPARE(file.value(QStringLiteral("answers")).toObject().size(), answers);
        QCOMPARE(file.value(QStringLiteral("pending")).toObject(), QJsonObject());
        QCOMPARE(file.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("revision")),
                 QJsonValue(3 + answers));
    }

    // What waits for the next write reaches the file without one: after its wait, and before the
    // attempt is loaded again, so the load lays the file's newest state over the server's.
    void aChangeThatWaitsReachesTheFile_data()
    {
        QTest::addColumn<bool>("reload");
        QTest::newRow("after its wait") << false;
        QTest::newRow("before a reload") << true;
    }

    void aChangeThatWaitsReachesTheFile()
    {
        QFETCH(bool, reload);
        QuizController::Intervals intervals = QuizControllerHarness::quietIntervals();
        // The first row shortens the wait for owed changes to 50 ms. The reload row keeps the
        // harness's interval, because there the load itself has to bring the move to the file.
        if (!reload)
            intervals.owedSaveMs = 50;
        auto controller = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(), openAttempt()), intervals);
        QVERIFY(controller);
        // The file holds the first question as the one shown.
        controller->setAnswer(QStringLiteral("q1"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(controller->localSave(), QuizController::Saved, 60000);
        // A move alone does not turn the save line back to Saving; it is owed to the file without
        // being announced as unsaved.
        controller->setCurrentQuestionIndex(3);
        QCOMPARE(controller->localSave(), QuizController::Saved);

        if (reload) {
            // The file still holds index 0 from the answer's write. Were the move not written
            // before the load read the file, the page would jump back from 3 to 0.
            QVERIFY(m_harness.load(*controller));
            QCOMPARE(controller->currentQuestionIndex(), 3);
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            QuizControllerHarness::readSession(fileOf()).value(QStringLiteral("currentQuestionIndex")),
            QJsonValue(3), 60000);
    }

    void restoreLaysTheFileOverTheLoadedAttempt_data()
    {
        QTest::addColumn<QJsonObject>("saved");
        QTest::addColumn<int>("questionCount");
        QTest::addColumn<int>("index");
        QTest::addColumn<QVariantList>("marked");
        QTest::addColumn<QVariantMap>("answers");

        // The answers the server holds in the rows below. A row that saves no answers must leave
        // them as they are.
        const QVariantMap serverAnswers{{QStringLiteral("q1"), 1}, {QStringLiteral("q2"), 0}};
        // The saved index is clamped to the quiz: 12 with five questions becomes 4, -3 becomes 0,
        // and with no questions at all the index is 0.
        QTest::newRow("index past the last question")
            << QJsonObject{{QStringLiteral("currentQuestionIndex"), 12}} << 5 << 4 << QVariantList()
            << serverAnswers;
        QTest::newRow("negative index") << QJsonObject{{QStringLiteral("currentQuestionIndex"), -3}} << 5 << 0
                                        << QVariantList() << serverAnswers;
        QTest::newRow("index on a quiz without questions")
            << QJsonObject{{QStringLiteral("currentQuestionIndex"), 3}} << 0 << 0 << QVariantList()
            << serverAnswers;
        // A fraction is not cut down to a whole number: 2.5 counts as no usable index and gives 0,
        // not 2.
        QTest::newRow("index given as a fraction")
            << QJsonObject{{QStringLiteral("currentQuestionIndex"), 2.5}} << 5 << 0 << QVariantList()
            << serverAnswers;
        // Entries are judged one by one: the empty string and the number 5 are dropped, while q2
        // in the same array is kept.
        QTest::newRow("marks that are not ids")
            << QJsonObject{{QStringLiteral("markedQuestionIds"),
                            QJsonArray{QString(), 5, QStringLiteral("q2")}}}
            << 5 << 0 << QVariantList{QStringLiteral("q2")} << serverAnswers;
        // The overlay works per question: q1 changes from the server's 1 to the saved 3, and q2,
        // absent from the file, keeps the server's 0.
        QTest::newRow("saved answer replaces the server's")
            << QJsonObject{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 3}}},
                           {QStringLiteral("currentQuestionIndex"), 2}}
            << 5 << 2 << QVariantList() << QVariantMap{{QStringLiteral("q1"), 3}, {QStringLiteral("q2"), 0}};
    }

    void restoreLaysTheFileOverTheLoadedAttempt()
    {
        QFETCH(QJsonObject, saved);
        QFETCH(int, questionCount);
        QFETCH(int, index);
        QFETCH(QVariantList, marked);
        QFETCH(QVariantMap, answers);
        QVERIFY(save(saved));

        const auto controller = loaded(openAttempt({QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                                    QuizControllerHarness::answer(QStringLiteral("q2"), 0)}),
                                       questionCount);
        QVERIFY(controller);

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->currentQuestionIndex(), index);
        QCOMPARE(controller->markedQuestionIds(), marked);
        QCOMPARE(controller->answers(), answers);
    }

    void unusableFileRestoresNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        const auto compact = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        // Each value differs from what the load gives without a file: answer 3 instead of 1, a
        // mark instead of none, index 3 instead of 0. Restoring even part of an unusable file
        // would therefore show.
        const QJsonObject members{{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 3}}},
                                  {QStringLiteral("markedQuestionIds"), QJsonArray{QStringLiteral("q2")}},
                                  {QStringLiteral("currentQuestionIndex"), 3}};
        // The path alone does not make a file belong to the attempt: the id inside must match too,
        // and the next row shows that A1 does not match a1.
        QTest::newRow("another attempt at this path")
            << compact(QuizControllerHarness::session(QStringLiteral("a2"), members));
        QTest::newRow("attempt id of another case")
            << compact(QuizControllerHarness::session(QStringLiteral("A1"), members));
        QJsonObject later = QuizControllerHarness::session(QStringLiteral("a1"), members);
        // The version is the one difference from a usable file, so this row fails if the version
        // check is dropped.
        later.insert(QStringLiteral("schemaVersion"), 2);
        QTest::newRow("schema version 2") << compact(later);
        QTest::newRow("not JSON") << QByteArray("{\"attemptId\":\"a1\",");
        // Empty content is a signal to the test to remove the file, not to write an empty one.
        QTest::newRow("no file") << QByteArray();
    }

    void unusableFileRestoresNothing()
    {
        QFETCH(QByteArray, content);
        const QJsonObject members = openAttempt({QuizControllerHarness::answer(QStringLiteral("q1"), 1)});
        QuizController *plain = nullptr;
        const int changesWithoutFile = changesOfALoad(members, &plain);
        // Takes ownership before a check can return early. It also keeps the first controller
        // alive to the end of the test, so nothing its destruction might write can replace the
        // content prepared for the second load.
        const std::unique_ptr<QuizController> baseline(plain);
        // Rules out both a failed load, which gives -1, and a count of 0, with which the later
        // comparison would prove little.
        QVERIFY(changesWithoutFile > 0);
        // The load notes the stamps of the answers it found in a file of its own.
        QuizControllerHarness::flushSessionFiles();
        // The removal can succeed because the first load, having found the server's answer to q1,
        // wrote a file with its stamp.
        if (content.isEmpty())
            QVERIFY(QFile::remove(fileOf()));
        else
            QVERIFY(writeRaw(fileOf(), content));

        QuizController *raw = nullptr;
        const int changes = changesOfALoad(members, &raw);
        const std::unique_ptr<QuizController> controller(raw);

        // An unusable file must not show even as an extra announcement, so the number of changed
        // signals has to equal that of the load without a file.
        QCOMPARE(changes, changesWithoutFile);
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 1}}));
        QCOMPARE(controller->markedQuestionIds(), QVariantList());
        QCOMPARE(controller->currentQuestionIndex(), 0);
        QCOMPARE(controller->state(), QuizController::Active);
        // No sync is scheduled, since nothing from the file became a pending answer.
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);
    }

    void restoredPendingAnswersGoOutOnlyForAnOpenAttempt_data()
    {
        QTest::addColumn<QJsonObject>("members");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("syncScheduled");
        // Both rows restore the same pending answer; what differs is whether the attempt can still
        // take it.
        QTest::newRow("open attempt") << openAttempt() << int(QuizController::Active) << true;
        QTest::newRow("finished attempt") << finishedAttempt() << int(QuizController::Result) << false;
    }

    void restoredPendingAnswersGoOutOnlyForAnOpenAttempt()
    {
        QFETCH(QJsonObject, members);
        QFETCH(int, state);
        QFETCH(bool, syncScheduled);
        QVERIFY(save({{QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}}}));
        m_harness.answerDetails(QuizControllerHarness::details(QuizControllerHarness::quiz(), members));
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        // The first interval is the sync delay. A minute is long enough for the timer to be read
        // while it is still waiting, before it sends anything.
        auto controller = m_harness.makeController({60000, 600000, 600000, 600000});
        controller->setQuizId(QuizControllerHarness::kQuizId);

        QVERIFY(m_harness.load(*controller));

        QCOMPARE(int(controller->state()), state);
        const QuizController::TimerReading sync = controller->timerForTests(QuizController::Timer::Sync);
        QCOMPARE(sync.active, syncScheduled);
        // Checked for both rows: the interval is set even where the timer was not started, so
        // active is what tells the two apart.
        QCOMPARE(sync.intervalMs, 60000);
    }

    void restoredReviewNeedsTheNotice()
    {
        // The pending answer to q1 would normally schedule a sync. It is here to show that a
        // review under way holds it back, as the check of the timer below confirms.
        QVERIFY(save({{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q2")}},
                      {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}}}));
        const auto controller = loaded(openAttempt());
        QVERIFY(controller);

        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        QCOMPARE(controller->errorMessage(), kReviewMessage);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q2")});
        QVERIFY(!controller->canEdit());
        QVERIFY(!controller->timerForTests(QuizController::Timer::Sync).active);

        // A reload restores again; what was under review before stays under review.
        QVERIFY(
            save({{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1"), QString(), 3}}}));
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::ReviewRequired);
        QCOMPARE(controller->errorMessage(), kReviewMessage);
        QCOMPARE(controller->reviewQuestionIds(), (QVariantList{QStringLiteral("q1"), QStringLiteral("q2")}));
    }

    void restoredReviewOutsideAnOpenAttemptChangesNoState_data()
    {
        QTest::addColumn<QJsonObject>("members");
        QTest::addColumn<int>("state");
        QTest::newRow("finished attempt") << finishedAttempt() << int(QuizController::Result);
        // This response holds an open attempt as well, so the row also shows that leaderboardOnly
        // takes precedence over it.
        QTest::newRow("leaderboard") << QJsonObject{{QStringLiteral("leaderboardOnly"), true},
                                                    {QStringLiteral("activeAttempt"),
                                                     openAttempt().value(QStringLiteral("activeAttempt"))}}
                                     << int(QuizController::Leaderboard);
    }

    void restoredReviewOutsideAnOpenAttemptChangesNoState()
    {
        QFETCH(QJsonObject, members);
        QFETCH(int, state);
        QVERIFY(save({{QStringLiteral("reviewQuestionIds"), QJsonArray{QStringLiteral("q1")}}}));

        const auto controller = loaded(members);
        QVERIFY(controller);

        // The ids are restored in both rows, but outside an open attempt they bring neither the
        // ReviewRequired state nor its message.
        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("q1")});
    }

    void secondControllerResumesWhereTheFirstStopped()
    {
        QVERIFY(save(
            {{QStringLiteral("markedQuestionIds"), QJsonArray{QStringLiteral("q3")}},
             {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q2"), QJsonArray{1}}}}}));
        {
            // The block ends the first controller's life, and that end writes the move still owed
            // to the file. Without it the second controller would start at index 0.
            const auto first = loaded(openAttempt());
            QVERIFY(first);
            first->setCurrentQuestionIndex(3);
        }
        QCOMPARE(QuizControllerHarness::readSession(fileOf()).value(QStringLiteral("currentQuestionIndex")),
                 QJsonValue(3));

        const auto second = loaded(openAttempt());
        QVERIFY(second);

        QCOMPARE(second->currentQuestionIndex(), 3);
        // The index counts from zero and the question ids from one, so index 3 shows q4.
        QCOMPARE(second->currentQuestion().value(QStringLiteral("id")).toString(), QStringLiteral("q4"));
        QCOMPARE(second->markedQuestionIds(), QVariantList{QStringLiteral("q3")});
        QCOMPARE(second->eliminatedOptions(), (QVariantMap{{QStringLiteral("q2"), QVariantList{1}}}));
    }

    // A file written by the release before stamps and drafts were kept: the answers it holds are
    // taken as given against the questions as loaded, and go out with those stamps, as they did.
    void earlierReleaseFileLoadsAndSendsAsBefore()
    {
        QVERIFY(save({{QStringLiteral("answers"), QJsonObject{{QStringLiteral("q1"), 2}}},
                      {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}}}));
        // Guards the premise of the test: should the harness start adding stamps to the files it
        // builds, the file would no longer look like one from the earlier release.
        QVERIFY(!QuizControllerHarness::readSession(fileOf()).contains(QStringLiteral("answerStamps")));
        QJsonObject changedQuiz = QuizControllerHarness::quiz();
        // Makes q1 carry kChangedStamp in the loaded quiz. The saved answer has no stamp to
        // compare with it, so it must be accepted without asking for a review.
        changedQuiz.insert(QStringLiteral("questions"), QuizControllerHarness::questionsWithChange(5, 1));
        QJsonObject acceptedAttempt =
            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"),
                                           {QuizControllerHarness::answer(QStringLiteral("q1"), 2)});
        acceptedAttempt.insert(QStringLiteral("revision"), 4);
        m_harness.answerSave({QuizControllerHarness::json(acceptedAttempt)});
        const auto controller = m_harness.loaded(QuizControllerHarness::details(changedQuiz, openAttempt()),
                                                 {20, 600000, 600000, 600000});
        QVERIFY(controller);

        QCOMPARE(controller->state(), QuizController::Active);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList());
        QCOMPARE(controller->writtenDrafts(), QVariantMap());
        // The server's reply carries revision 4, so reaching it shows that the save was both sent
        // and acknowledged before the request is examined.
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 4, 60000);
        const QList<FixtureServer::Request> saves = m_harness.requestsTo(QuizControllerHarness::saveRoute());
        QCOMPARE(saves.size(), 1);
        const QJsonObject sent = QuizControllerHarness::bodyOf(saves.first())
                                     .value(QStringLiteral("answers"))
                                     .toArray()
                                     .first()
                                     .toObject();
        QCOMPARE(sent.value(QStringLiteral("questionUpdatedAt")),
                 QJsonValue(QuizControllerHarness::kChangedStamp));
        const QJsonObject saved = QuizControllerHarness::readSession(fileOf());
        // The stamp is added to the file under the same schema version; the version does not rise
        // because of the new member.
        QCOMPARE(saved.value(QStringLiteral("schemaVersion")), QJsonValue(1));
        QCOMPARE(saved.value(QStringLiteral("answerStamps")).toObject(),
                 (QJsonObject{{QStringLiteral("q1"), QuizControllerHarness::kChangedStamp}}));
    }

    void draftTypedOfflineGoesOutOnceFromTheNextStart()
    {
        // The connection is dropped on the first save, which is what sends the controller to
        // OfflineReadOnly. The answer to q1 below is there to trigger that save.
        m_harness.answerSave({QuizControllerHarness::dropped()});
        const QuizController::Intervals quickSave{20, 600000, 600000, 600000};
        auto first = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(), openAttempt()), quickSave);
        QVERIFY(first);
        first->setAnswer(QStringLiteral("q1"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QuizController::OfflineReadOnly, 60000);

        // While offline, typed text is kept as a draft and not as an answer, so answers() must not
        // contain q2 yet.
        first->setWrittenAnswer(QStringLiteral("q2"), QStringLiteral("typed offline"));
        QCOMPARE(first->writtenDrafts(),
                 (QVariantMap{{QStringLiteral("q2"), QStringLiteral("typed offline")}}));
        QVERIFY(!first->answers().contains(QStringLiteral("q2")));
        // A draft is stored with the time it was typed, taken from the harness clock, and with the
        // stamp of its question as loaded.
        const QJsonObject draft = QuizControllerHarness::readSession(fileOf())
                                      .value(QStringLiteral("drafts"))
                                      .toObject()
                                      .value(QStringLiteral("q2"))
                                      .toObject();
        QCOMPARE(draft.value(QStringLiteral("text")), QJsonValue(QStringLiteral("typed offline")));
        QCOMPARE(draft.value(QStringLiteral("typedAt")),
                 QJsonValue(m_harness.now.toString(Qt::ISODateWithMs)));
        QCOMPARE(draft.value(QStringLiteral("questionUpdatedAt")),
                 QJsonValue(QStringLiteral("2024-05-01T10:00:00.000Z")));
        // The client quits.
        first.reset();

        QJsonObject acceptedAttempt =
            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"));
        acceptedAttempt.insert(QStringLiteral("revision"), 4);
        m_harness.answerSave({QuizControllerHarness::json(acceptedAttempt)});
        const auto second = m_harness.loaded(
            QuizControllerHarness::details(QuizControllerHarness::quiz(), openAttempt()), quickSave);
        QVERIFY(second);

        // The load turns the draft into an answer, since the attempt is open again, and empties
        // the list of drafts.
        QCOMPARE(second->answers().value(QStringLiteral("q2")), QVariant(QStringLiteral("typed offline")));
        QCOMPARE(second->writtenDrafts(), QVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(second->revision(), 4, 60000);
        QVERIFY(m_harness.settle());
        const QList<FixtureServer::Request> saves = m_harness.requestsTo(QuizControllerHarness::saveRoute());
        // The count covers both controllers: one request that was dropped and one that was
        // accepted. The draft therefore went out just once.
        QCOMPARE(saves.size(), 2);
        // The one request carries the draft together with q1, whose save was lost earlier, and is
        // based on revision 3, because the server never accepted the first save.
        QCOMPARE(QuizControllerHarness::bodyOf(saves.at(1)),
                 QuizDomain::mutationPayload(
                     3, second->questions(),
                     {{QStringLiteral("q1"), 0}, {QStringLiteral("q2"), QStringLiteral("typed offline")}},
                     {}));
        // Once acknowledged, the answers leave the pending list and the draft leaves the file, so
        // a third start would have nothing to send again.
        QCOMPARE(QuizControllerHarness::pendingInAttemptFile(), QJsonObject());
        QCOMPARE(QuizControllerHarness::readSession(fileOf()).value(QStringLiteral("drafts")).toObject(),
                 QJsonObject());
    }

    void userChangeBetweenSavesWritesUnderTheNewUser()
    {
        const auto controller = loaded(openAttempt());
        QVERIFY(controller);
        // Each move goes with the mark after it.
        controller->setCurrentQuestionIndex(1);
        controller->toggleMarked(QStringLiteral("q2"));
        QCOMPARE(QuizControllerHarness::readSession(fileOf()).value(QStringLiteral("currentQuestionIndex")),
                 QJsonValue(1));

        // The user changes while the controller keeps running, with no new load between, so the
        // path has to be worked out anew for the next write.
        m_harness.userId = QStringLiteral("u2");
        controller->setCurrentQuestionIndex(2);
        controller->toggleMarked(QStringLiteral("q3"));

        QCOMPARE(controller->localPath(), fileOf(QStringLiteral("u2")));
        QCOMPARE(QuizControllerHarness::readSession(fileOf(QStringLiteral("u2")))
                     .value(QStringLiteral("currentQuestionIndex")),
                 QJsonValue(2));
        // The first user's file keeps index 1 from before the change; the second user's move to 2
        // must not reach it.
        QCOMPARE(QuizControllerHarness::readSession(fileOf()).value(QStringLiteral("currentQuestionIndex")),
                 QJsonValue(1));
        // The folders differ, not just the file names, so the two users' sessions are kept apart
        // on disk.
        QVERIFY(QFileInfo(fileOf()).absolutePath() != QFileInfo(fileOf(QStringLiteral("u2"))).absolutePath());
    }
};

// Runs the tests with a QCoreApplication and no GUI. The generated moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_QuizLocalSession)
#include "tst_QuizLocalSession.moc"
