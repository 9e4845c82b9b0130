/*
 * Drives a LearningProgressController against a fixture server and compares three views of each
 * scenario: the signals and progress log records in order, the requests that reached the server,
 * and what the settings store holds. Completions pass through a stored queue, while incompletions
 * go straight to the server and are undone when that fails. Answers are set before the mark that
 * will ask for them, and a held answer keeps its request outstanding until release(). A Timeline
 * is made after the preparing openings, so the expected lists begin with the action under test.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "tests/learning/LearningProgressHarness.h"
#include "testsupport/LogRecorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::LearningProgressHarness;
using quorin::test::LogRecorder;
using quorin::test::NetworkManagerHarness;
using Report = std::function<void(LearningProgressController &)>;

// Both types are columns of data tables here, which QTest can hold only as declared metatypes.
Q_DECLARE_METATYPE(Report)
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

const QString kUser = QStringLiteral("u1");
const QString kOtherUser = QStringLiteral("u2");
// Tied to kUser: queuedIds() reads this key and so shows u1's queue even while the controller is
// switched to u2.
const QString kPendingKey = QStringLiteral("learningProgressPending/u1");
const QString kCourse = QStringLiteral("c1");
const QString r1 = QStringLiteral("r1");
const QString r2 = QStringLiteral("r2");
const QString r3 = QStringLiteral("r3");
const QByteArray kCompleteBody = R"({"isCompleted":true})";
const QByteArray kIncompleteBody = R"({"isCompleted":false})";
const QString kContentsPrefix = QStringLiteral("/api/v1/contents/");
const QString kProgressSuffix = QStringLiteral("/progress");
// The default of controllerFor(). It is long so that the retry timer does not send again while a
// test examines the state after a failure; the tests about retries pass shorter intervals.
constexpr int kLongRetryMs = 60000;

const QString kSaveStarted = QStringLiteral("log save_started");
const QString kSaveSucceeded = QStringLiteral("log save_result success");
const QString kSaveFailed = QStringLiteral("log save_result failure");
const QString kRollback = QStringLiteral("log rollback");
const QString kRetryScheduled = QStringLiteral("log retry_scheduled");
// The text does not depend on the reply: a 503 with the message Down and a dropped connection are
// both expected to give this notice.
const QString kDelayNotice = QStringLiteral("progressSyncDelayed PROGRESS_SYNC_DELAYED network retryable The "
                                            "server is unavailable. Your change is saved and will sync "
                                            "automatically.");

// Both the Timeline and the expected lists use this, so the two cannot differ in format.
// changed("r1", true, false) gives "completionChanged r1 true false". The arguments are filled in
// together, so a percent sign in an id is not taken for a placeholder.
QString changed(const QString &id, bool completed, bool pending)
{
    const auto word = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("completionChanged %1 %2 %3").arg(id, word(completed), word(pending));
}

// The user message goes last because it contains spaces. A failure that may be tried again reads
// as retryable, any other as final.
QString describe(const AppFailure &failure)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(failure.code, failure.category,
             failure.retryable ? QStringLiteral("retryable") : QStringLiteral("final"), failure.userMessage);
}

// Takes the id already percent-encoded, since a raw r/1 would make two path segments.
QString progressRoute(const QString &encodedId)
{
    return kContentsPrefix + encodedId + kProgressSuffix;
}

// The id of a completion request's path, as sent; empty for any other path.
QString progressIdOf(const QByteArray &path)
{
    const QString text = QString::fromUtf8(path);
    if (!text.startsWith(kContentsPrefix) || !text.endsWith(kProgressSuffix))
        return {};
    // For /api/v1/contents/r1/progress that is 28 characters less 17 for the prefix and 9 for the
    // suffix, which leaves the 2 of r1.
    return text.mid(kContentsPrefix.size(), text.size() - kContentsPrefix.size() - kProgressSuffix.size());
}

QVariantMap pendingEntry(const QString &id, const QVariant &hadPreviousRecord, const QVariantMap &previous)
{
    QVariantMap entry{{QStringLiteral("resourceId"), id},
                      {QStringLiteral("courseId"), kCourse},
                      {QStringLiteral("previousRecord"), previous}};
    // An invalid variant leaves the key out altogether, which lets a test seed an entry that lacks
    // the flag.
    if (hadPreviousRecord.isValid())
        entry.insert(QStringLiteral("hadPreviousRecord"), hadPreviousRecord);
    return entry;
}

QStringList queuedIds()
{
    // The order is kept, because the queue's order is the order of sending. An entry that is not a
    // map would show as an empty string.
    QStringList ids;
    for (const QVariant &entry : LearningProgressHarness::stored(kPendingKey).toList())
        ids.append(entry.toMap().value(QStringLiteral("resourceId")).toString());
    return ids;
}

// The settings keys of the learning activity and its queue, whatever the user.
QStringList progressKeys()
{
    QStringList keys;
    const QStringList all = quorin::PreferencesStore::open()->allKeys();
    // The prefixes stop before the slash, so a key written without a user, or with an empty one,
    // is caught as well.
    for (const QString &key : all) {
        if (key.startsWith(QLatin1String("learningActivity")) ||
            key.startsWith(QLatin1String("learningProgressPending")))
            keys.append(key);
    }
    return keys;
}

// What views and the log heard, in order: the controller's result signals, each after the
// progress records logged before it ("log <event>", with the result of a "save_result").
class Timeline : public QObject
{
public:
    // Starting at the present number of progress records leaves out what was logged before, such
    // as by the openings that prepare a test. The recorder is held by reference and has to outlive
    // the Timeline.
    Timeline(LearningProgressController &controller, const LogRecorder &log)
        : m_log(log)
        , m_logSeen(log.inCategory(QStringLiteral("progress")).size())
    {
        connect(&controller, &LearningProgressController::completionChanged, this,
                [this](const QString &id, bool completed, bool pending) {
                    add(changed(id, completed, pending));
                });
        connect(
            &controller, &LearningProgressController::progressError, this,
            [this](const AppFailure &failure) { add(QStringLiteral("progressError ") + describe(failure)); });
        connect(&controller, &LearningProgressController::progressSyncDelayed, this,
                [this](const AppFailure &failure) {
                    add(QStringLiteral("progressSyncDelayed ") + describe(failure));
                });
    }

    // Log records with no signal after them are collected here. Without this, a call that logs
    // save_started and then does nothing would leave no trace.
    [[nodiscard]] QStringList entries()
    {
        takeLog();
        return m_entries;
    }
    [[nodiscard]] qsizetype size() { return entries().size(); }
    [[nodiscard]] qsizetype count(const QString &entry) { return entries().count(entry); }

private:
    void add(const QString &entry)
    {
        // Taking the log first puts the records written before this signal ahead of it, which is
        // what makes the combined order meaningful.
        takeLog();
        m_entries.append(entry);
    }

    void takeLog()
    {
        const QList<LogRecorder::Record> records = m_log.inCategory(QStringLiteral("progress"));
        // Continues where the last call stopped: with 5 records seen and 7 present it adds those
        // at index 5 and 6. This relies on the recorder's list only growing during the Timeline's
        // life.
        for (qsizetype index = m_logSeen; index < records.size(); ++index) {
            const LogRecorder::Record &record = records.at(index);
            QString entry = QStringLiteral("log ") + record.event;
            // Tells success from failure in a save_result; a record without the field, such as
            // rollback, keeps its bare event name.
            if (record.fields.contains(QStringLiteral("result")))
                entry += QLatin1Char(' ') + record.field(QStringLiteral("result"));
            m_entries.append(entry);
        }
        m_logSeen = records.size();
    }

    const LogRecorder &m_log;
    // The number of progress records already turned into entries.
    qsizetype m_logSeen;
    QStringList m_entries;
};

// The completion requests as the fixture saw them: "sent <id>" when one arrived and
// "answered <id>" when its answer left or its connection closed, with the most outstanding at once.
class ProgressTraffic : public QObject
{
public:
    explicit ProgressTraffic(FixtureServer &server)
    {
        connect(&server, &FixtureServer::requestReceived, this,
                [this](const FixtureServer::Request &request) {
                    const QString id = progressIdOf(request.path);
                    // Other traffic, such as a token refresh, has no completion id and stays out
                    // of both the events and the count.
                    if (id.isEmpty())
                        return;
                    events.append(QStringLiteral("sent ") + id);
                    m_inFlight += 1;
                    // The new request is counted before the maximum is taken, so strictly single
                    // sending gives 1. A second request sent while the first is held would raise
                    // it to 2 and leave it there.
                    maxInFlight = qMax(maxInFlight, m_inFlight);
                });
        connect(&server, &FixtureServer::responseFinished, this, [this](const QByteArray &path) {
            const QString id = progressIdOf(path);
            if (id.isEmpty())
                return;
            events.append(QStringLiteral("answered ") + id);
            m_inFlight -= 1;
        });
    }

    [[nodiscard]] qsizetype count(const QString &event) const { return events.count(event); }

    QStringList events;
    int maxInFlight = 0;

private:
    // Goes up on arrival and down when the answer is finished, so it is back at zero once no
    // completion request is outstanding.
    int m_inFlight = 0;
};

} // namespace

// Completion marks applied locally at once and confirmed with the server: the queue of
// completions sent one at a time in order, retried after passing failures and kept across sign-outs,
// incompletions that need the server now, and what is undone when the server refuses.
class tst_CompletionSync : public QObject
{
    Q_OBJECT

private:
    LearningProgressHarness m_harness;
    std::unique_ptr<LogRecorder> m_log;

    [[nodiscard]] FixtureServer &server() { return m_harness.network().server(); }
    [[nodiscard]] NetworkManager &manager() { return m_harness.manager(); }

    // An empty result counts as a failed sign-in, so that tests can check it with QVERIFY.
    [[nodiscard]] bool signIn() { return !m_harness.network().signIn(manager()).isEmpty(); }
    [[nodiscard]] bool settle() { return m_harness.network().settle(manager()); }

    [[nodiscard]] std::unique_ptr<LearningProgressController>
    controllerFor(const QString &userId, int retryIntervalMs = kLongRetryMs)
    {
        // The aggregate is filled in declaration order: the save interval first, then the retry
        // interval.
        return m_harness.makeSignedInController(
            userId, LearningProgressHarness::ControllerOptions{10000, retryIntervalMs});
    }

    [[nodiscard]] QList<QByteArray> bodiesTo(const QString &encodedId)
    {
        // The bodies stay in order of arrival, so a test can compare a whole sequence of marks and
        // retries.
        QList<QByteArray> bodies;
        for (const FixtureServer::Request &request :
             m_harness.network().server().requests(progressRoute(encodedId))) {
            if (request.method == "POST")
                bodies.append(request.body);
        }
        return bodies;
    }

    [[nodiscard]] int requestsTo(const QString &encodedId)
    {
        return server().requestCount(progressRoute(encodedId));
    }

    // True once the backend client has handed the callback of a request to this path its answer:
    // the client logs the request's end right before it calls back.
    [[nodiscard]] qsizetype repliesHandled(const QString &relativePath) const
    {
        // The endpoint is compared as a whole and in its relative form, for example
        // contents/r1/progress, without the /api/v1/ that the server routes carry.
        qsizetype handled = 0;
        for (const LogRecorder::Record &record : m_log->withEvent(QStringLiteral("request_complete")))
            handled += record.field(QStringLiteral("endpoint")) == relativePath ? 1 : 0;
        return handled;
    }

    // Opens the resource and reports video position 42000 and PDF page 3, all written.
    static void openWithResumePoint(LearningProgressController &controller, const QString &id)
    {
        // The flush puts the reported places into the store, so that a record read right
        // afterwards is the one that a refusal has to bring back.
        LearningProgressHarness::open(controller, id);
        controller.updateVideoPosition(id, 42000, 120000, true);
        controller.updatePdfPage(id, 3, 10);
        controller.flush();
    }

    static void openCompleted(LearningProgressController &controller, const QString &id)
    {
        // The type and address repeat the defaults of open(), because the completed flag comes
        // after them.
        LearningProgressHarness::open(controller, id, QStringLiteral("VIDEO"),
                                      QStringLiteral("https://media.example/lecture.m3u8"), true);
    }

    static FixtureServer::Response held(const FixtureServer::Response &response)
    {
        // Works on a copy, so the caller can still use the same response unheld.
        FixtureServer::Response holding = response;
        holding.held = true;
        return holding;
    }

    static FixtureServer::Response ok() { return FixtureServer::Response::json("{}"); }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init()
    {
        // The recorder is made after the harness is set up and dropped in cleanup() before the
        // harness is, so it lives within the harness's setup.
        m_harness.init();
        m_log = std::make_unique<LogRecorder>();
    }
    void cleanup()
    {
        m_log.reset();
        m_harness.cleanup();
    }

    void aNeverOpenedResourceMarkedComplete()
    {
        QVERIFY(signIn());
        // Holding the answer opens a window between the mark and its confirmation in which the
        // pending state can be examined.
        server().setResponse(progressRoute(r1), held(ok()));
        auto controller = controllerFor(kUser);
        Timeline timeline(*controller, *m_log);
        ProgressTraffic traffic(server());

        controller->setCompleted(r1, kCourse, true);

        const QVariantMap record = LearningProgressHarness::storedRecord(kUser, r1);
        // The store is read right after the call, with a save interval of 10 seconds, so the mark
        // has to be written at once and not left to the save timer.
        QCOMPARE(record, LearningProgressHarness::completionRecord(r1, m_harness.nowStamp()));
        QVERIFY(controller->isCompleted(r1));
        // The progress reads as 1.0 although the stored record has prog 0.0: the completion
        // decides here.
        QCOMPARE(controller->progress(r1), 1.0);
        // A mark alone does not make a resource recent; the record it creates stays out of the
        // list.
        QCOMPARE(controller->recentItems(), QVariantList());
        // The entry notes that there was no record before the mark. Without that note a later
        // refusal could not tell a record to remove from one to restore.
        QCOMPARE(LearningProgressHarness::stored(kPendingKey),
                 QVariant(QVariantList{pendingEntry(r1, false, QVariantMap())}));
        QTRY_COMPARE_WITH_TIMEOUT(traffic.events, QStringList{QStringLiteral("sent r1")}, 60000);
        QVERIFY(controller->isPending(r1));
        QCOMPARE(timeline.entries(), QStringList({kSaveStarted, changed(r1, true, true)}));
        const QList<FixtureServer::Request> requests = server().requests(progressRoute(r1));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("POST"));
        QCOMPARE(requests.first().target, QByteArray("/api/v1/contents/r1/progress"));
        QCOMPARE(QJsonDocument::fromJson(requests.first().body), QJsonDocument::fromJson(kCompleteBody));

        server().release(progressRoute(r1));

        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPending(r1), 60000);
        // The list still starts with the two entries from before the reply: confirmation adds the
        // log record first and then the signal that the mark is no longer pending.
        QCOMPARE(timeline.entries(), QStringList({kSaveStarted, changed(r1, true, true), kSaveSucceeded,
                                                  changed(r1, true, false)}));
        // The queue stored empty, as the file holds it: an empty list reads as no value.
        QVERIFY(LearningProgressHarness::isStored(kPendingKey));
        QCOMPARE(LearningProgressHarness::stored(kPendingKey).toList(), QVariantList());
        // Confirmation empties the queue but leaves the record as the mark wrote it.
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), record);
        QVERIFY(controller->isCompleted(r1));

        const auto started = m_harness.network().logRecords(QStringLiteral("save_started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().value(QStringLiteral("category")), QStringLiteral("progress"));
        QCOMPARE(started.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(started.first().value(QStringLiteral("completed")), QStringLiteral("true"));
        // The log carries a fingerprint of the resource rather than its id.
        QCOMPARE(started.first().value(QStringLiteral("resource_fp")), DiagnosticLogger::fingerprint(r1));
        const auto results = m_harness.network().logRecords(QStringLiteral("save_result"));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().value(QStringLiteral("result")), QStringLiteral("success"));
        QCOMPARE(results.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(results.first().value(QStringLiteral("resource_fp")), DiagnosticLogger::fingerprint(r1));
    }

    void theReplyToAQueuedCompletion_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<bool>("dropConnection");
        QTest::addColumn<QStringList>("afterTheFirstSignal");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("queued");

        // On a refusal the rollback is logged first, then the error goes out with the server's own
        // message, and the last signal shows the restored state. The error is final, so nothing is
        // left to retry.
        const QStringList refused{kRollback,
                                  QStringLiteral("progressError HTTP_422 validation final Not allowed"),
                                  changed(r1, false, false)};
        // The category is authentication, yet the mark is undone just as after a 422, because the
        // refusal is about this resource and not about the session.
        const QStringList refusedWithFreshTokens{
            kRollback, QStringLiteral("progressError HTTP_403 authentication final Not yours"),
            changed(r1, false, false)};
        // Both variants expect the same signals. They differ in what a refusal restores: a record
        // with a resume point, or no record.
        for (const bool opened : {true, false}) {
            const char *resource = opened ? "opened" : "never opened";
            QTest::addRow("%s, 200", resource)
                << opened << ok() << false << QStringList({kSaveSucceeded, changed(r1, true, false)}) << false
                << false;
            QTest::addRow("%s, 503", resource)
                << opened << FixtureServer::Response::json(R"({"message":"Down"})", 503) << false
                << QStringList({kRetryScheduled, kDelayNotice}) << false << true;
            // The answer never comes, and the connection is closed by the test itself, so the
            // failure is one of the network and not a status code.
            QTest::addRow("%s, connection dropped", resource)
                << opened << FixtureServer::Response::hung() << true
                << QStringList({kRetryScheduled, kDelayNotice}) << false << true;
            QTest::addRow("%s, 422", resource)
                << opened << FixtureServer::Response::json(R"({"message":"Not allowed"})", 422) << false
                << refused << true << false;
            // Refused again after a successful refresh: the session is still valid.
            QTest::addRow("%s, 403 with fresh tokens", resource)
                << opened << FixtureServer::Response::json(R"({"message":"Not yours"})", 403) << false
                << refusedWithFreshTokens << true << false;
        }
    }

    void theReplyToAQueuedCompletion()
    {
        QFETCH(bool, opened);
        QFETCH(FixtureServer::Response, answer);
        QFETCH(bool, dropConnection);
        QFETCH(QStringList, afterTheFirstSignal);
        QFETCH(bool, restored);
        QFETCH(bool, queued);
        QVERIFY(signIn());
        // The 403 row needs a refresh that succeeds; otherwise the session would end and the reply
        // would no longer be a refusal of the mark.
        m_harness.network().answerRefresh(m_harness.network().tokenExpiringIn(3600),
                                          QStringLiteral("refresh-2"));
        server().setResponse(progressRoute(r1), answer);
        auto controller = controllerFor(kUser);
        if (opened)
            openWithResumePoint(*controller, r1);
        // Empty when the resource was never opened, so the comparison with it after a refusal also
        // proves that the mark's record is gone.
        const QVariantMap before = LearningProgressHarness::storedRecord(kUser, r1);
        Timeline timeline(*controller, *m_log);

        if (dropConnection) {
            // The network layer sends a request again on a new connection when one closes before
            // any answer, a few times; each is dropped too.
            connect(&server(), &FixtureServer::requestReceived, controller.get(),
                    [this](const FixtureServer::Request &request) {
                        // The delay of zero closes the connections from the event loop, after the
                        // fixture has finished delivering the signal for the request.
                        if (progressIdOf(request.path) == r1)
                            QTimer::singleShot(0, &server(), [this] { server().closeAllConnections(); });
                    });
        }

        controller->setCompleted(r1, kCourse, true);
        // Read before the event loop can deliver a reply, so this is the record as the mark alone
        // leaves it.
        const QVariantMap marked = LearningProgressHarness::storedRecord(kUser, r1);

        const QStringList expected =
            QStringList({kSaveStarted, changed(r1, true, true)}) + afterTheFirstSignal;
        // The wait is for the number of entries, 5 for a refusal and 4 for a success or a delay;
        // the comparison after it then shows both lists if they differ.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.size(), expected.size(), 60000);
        QCOMPARE(timeline.entries(), expected);
        QCOMPARE(marked.value(QStringLiteral("completed")), QVariant(true));
        // In the opened rows this was 42000 and the page was 3. A mark resets both, which is why a
        // refusal has to put them back.
        QCOMPARE(marked.value(QStringLiteral("positionMs")), QVariant(qint64(0)));
        QCOMPARE(marked.value(QStringLiteral("pageIndex")), QVariant(-1));
        // A refusal brings back the whole earlier record; in the other cases the reply leaves the
        // marked record alone.
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), restored ? before : marked);
        QCOMPARE(controller->isCompleted(r1), !restored);
        QCOMPARE(queuedIds(), queued ? QStringList{r1} : QStringList());
        QCOMPARE(controller->isPending(r1), queued);
        // The number of bodies is left open, since the row with dropped connections can send the
        // request several times. Whatever was sent has to be the completion.
        for (const QByteArray &body : bodiesTo(r1))
            QCOMPARE(QJsonDocument::fromJson(body), QJsonDocument::fromJson(kCompleteBody));
        if (restored) {
            const auto rollbacks = m_harness.network().logRecords(QStringLiteral("rollback"));
            QCOMPARE(rollbacks.size(), 1);
            QCOMPARE(rollbacks.first().value(QStringLiteral("level")), QStringLiteral("warning"));
            QCOMPARE(rollbacks.first().value(QStringLiteral("resource_fp")),
                     DiagnosticLogger::fingerprint(r1));
        }
        if (queued) {
            // The entry alone would wait for some other trigger; the running timer is what makes
            // the controller try again by itself.
            QVERIFY(LearningProgressHarness::retryTimer(*controller)->isActive());
            QCOMPARE(m_harness.network().logRecords(QStringLiteral("retry_scheduled")).size(), 1);
        }
    }

    // r1 is held until r2 would have reached the fixture had it been sent beside it; after a
    // delay, the head is retried before anything behind it.
    void theQueueGoesOutInOrderOneAtATime_data()
    {
        QTest::addColumn<QList<FixtureServer::Response>>("answersToR1");
        QTest::addColumn<QStringList>("traffic");

        // The second row has r1 twice, because a delayed head keeps its place, and r2 starts only
        // after r1 has been answered with 200.
        QTest::newRow("held, then 200")
            << QList<FixtureServer::Response>{held(ok())}
            << QStringList({QStringLiteral("sent r1"), QStringLiteral("answered r1"),
                            QStringLiteral("sent r2"), QStringLiteral("answered r2")});
        QTest::newRow("503, then 200 on the retry")
            << QList<FixtureServer::Response>{FixtureServer::Response::json("{}", 503), ok()}
            << QStringList({QStringLiteral("sent r1"), QStringLiteral("answered r1"),
                            QStringLiteral("sent r1"), QStringLiteral("answered r1"),
                            QStringLiteral("sent r2"), QStringLiteral("answered r2")});
    }

    void theQueueGoesOutInOrderOneAtATime()
    {
        QFETCH(QList<FixtureServer::Response>, answersToR1);
        QFETCH(QStringList, traffic);
        QVERIFY(signIn());
        server().setResponses(progressRoute(r1), answersToR1);
        server().setResponse(progressRoute(r2), ok());
        // A retry after 200 ms lets the row with the 503 finish by the timer alone, with no new
        // mark to trigger it.
        auto controller = controllerFor(kUser, 200);
        Timeline timeline(*controller, *m_log);
        ProgressTraffic seen(server());

        controller->setCompleted(r1, kCourse, true);
        controller->setCompleted(r2, kCourse, true);
        QTRY_VERIFY_WITH_TIMEOUT(seen.count(QStringLiteral("sent r1")) == 1, 60000);
        QVERIFY(settle());
        QVERIFY(controller->isPending(r2));
        server().release(progressRoute(r1));

        QTRY_COMPARE_WITH_TIMEOUT(seen.events, traffic, 60000);
        // The traffic ends when the server has sent its answer, which can be before the client has
        // handled it, so the controller's state needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPending(r2), 60000);
        // The event order shows the same for this run; the maximum states the rule directly, that
        // two completions are not outstanding together.
        QCOMPARE(seen.maxInFlight, 1);
        QCOMPARE(timeline.count(changed(r1, true, false)), 1);
        QCOMPARE(timeline.count(changed(r2, true, false)), 1);
        QVERIFY(timeline.entries().indexOf(changed(r1, true, false)) <
                timeline.entries().indexOf(changed(r2, true, false)));
        QCOMPARE(queuedIds(), QStringList());
    }

    void aRepeatedDelayIsAnnouncedOnceAndRestartsTheRetry()
    {
        QVERIFY(signIn());
        server().setResponse(progressRoute(r1), FixtureServer::Response::json("{}", 503));
        server().setResponse(progressRoute(r2), ok());
        // The interval has to be long enough to watch the timer run down for a while without it
        // firing before the second mark.
        auto controller = controllerFor(kUser, 20000);
        QTimer *retryTimer = LearningProgressHarness::retryTimer(*controller);
        Timeline timeline(*controller, *m_log);
        ProgressTraffic seen(server());

        controller->setCompleted(r1, kCourse, true);
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(kDelayNotice), 1, 60000);
        const int firstRemaining = retryTimer->remainingTime();
        QVERIFY(firstRemaining > 0);
        // Far enough into the interval that a restart shows beyond coarse timer rounding.
        const int elapsedEnough = firstRemaining - 2000;
        QTRY_VERIFY_WITH_TIMEOUT(retryTimer->remainingTime() <= elapsedEnough, 60000);

        // A new completion sends the head again, which is still unavailable.
        controller->setCompleted(r2, kCourse, true);

        // This waits for the log record because the notice is not repeated; waiting for a second
        // notice would time out.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(kRetryScheduled), 2, 60000);
        QVERIFY(retryTimer->remainingTime() > elapsedEnough);
        QCOMPARE(timeline.count(kDelayNotice), 1);
        // r2 does not appear although its answer would be 200: the new mark starts the queue from
        // its head, and r2 stays behind r1.
        QCOMPARE(seen.events, QStringList({QStringLiteral("sent r1"), QStringLiteral("answered r1"),
                                           QStringLiteral("sent r1"), QStringLiteral("answered r1")}));
        QCOMPARE(queuedIds(), QStringList({r1, r2}));
    }

    void aDelayAfterASyncIsAnnouncedAgain()
    {
        QVERIFY(signIn());
        const FixtureServer::Response unavailable = FixtureServer::Response::json("{}", 503);
        // The completion, its retry, the incompletion, the new completion.
        server().setResponses(progressRoute(r1), {unavailable, ok(), ok(), unavailable});
        // The short interval lets the retry follow the first 503 by itself, before the test goes
        // on to the incompletion.
        auto controller = controllerFor(kUser, 100);
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(r1, kCourse, true);
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(changed(r1, true, false)), 1, 60000);
        controller->setCompleted(r1, kCourse, false);
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(changed(r1, false, false)), 1, 60000);
        controller->setCompleted(r1, kCourse, true);
        // The successes in between end the first delay, so the next 503 counts as a new one and
        // the number of notices goes from 1 to 2. While a delay merely continues, it stays at 1.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(kDelayNotice), 2, 60000);

        // Four requests meet the four answers in turn: the mark and its retry have the same body,
        // then come the incompletion and the new mark.
        QCOMPARE(bodiesTo(r1),
                 QList<QByteArray>({kCompleteBody, kCompleteBody, kIncompleteBody, kCompleteBody}));
    }

    void markingIncompleteSignedOutIsRefused()
    {
        // No sign-in comes first, so the client has no session when the incompletion is asked for.
        auto controller = controllerFor(kUser);
        openCompleted(*controller, r1);
        const QVariantMap before = LearningProgressHarness::storedRecord(kUser, r1);
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(r1, kCourse, false);

        // No state with a pending incompletion is announced. The last signal repeats completed
        // true, so that a view which has already switched can go back.
        QCOMPARE(
            timeline.entries(),
            QStringList({kSaveStarted,
                         QStringLiteral("progressError INCOMPLETE_REQUIRES_ONLINE network retryable Connect "
                                        "to the internet to mark a lesson incomplete."),
                         changed(r1, true, false)}));
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), before);
        QVERIFY(controller->isCompleted(r1));
        QVERIFY(!controller->isPending(r1));
        QCOMPARE(queuedIds(), QStringList());
        // Gives a request that was sent by mistake time to arrive before the list is checked.
        QVERIFY(settle());
        QCOMPARE(m_harness.network().sentByCodeUnderTest(), QStringList());
    }

    void markingIncompleteSignedIn_data()
    {
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<QStringList>("afterTheReply");
        QTest::addColumn<bool>("completedAfter");
        QTest::addColumn<QString>("resultLevel");

        QTest::newRow("200") << ok() << QStringList({kSaveSucceeded, changed(r1, false, false)}) << false
                             << QStringLiteral("info");
        // The error reads as retryable, yet the change is undone at once and not retried by the
        // controller: it is left to the user to ask again.
        QTest::newRow("500") << FixtureServer::Response::json(R"({"message":"Broken"})", 500)
                             << QStringList({kRollback,
                                             QStringLiteral("progressError HTTP_500 server retryable Broken"),
                                             kSaveFailed, changed(r1, true, false)})
                             << true << QStringLiteral("warning");
    }

    void markingIncompleteSignedIn()
    {
        QFETCH(FixtureServer::Response, answer);
        QFETCH(QStringList, afterTheReply);
        QFETCH(bool, completedAfter);
        QFETCH(QString, resultLevel);
        QVERIFY(signIn());
        server().setResponse(progressRoute(r1), held(answer));
        auto controller = controllerFor(kUser);
        openCompleted(*controller, r1);
        const QVariantMap before = LearningProgressHarness::storedRecord(kUser, r1);
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(r1, kCourse, false);

        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r1), 1, 60000);
        QCOMPARE(bodiesTo(r1), QList<QByteArray>{kIncompleteBody});
        QVERIFY(controller->isPending(r1));
        QVERIFY(!controller->isCompleted(r1));
        // The change is pending but not in the stored queue. An incompletion therefore has no
        // stored entry from which it could be sent again later.
        QCOMPARE(queuedIds(), QStringList());
        const QStringList beforeTheReply{kSaveStarted, changed(r1, false, true)};
        QCOMPARE(timeline.entries(), beforeTheReply);

        server().release(progressRoute(r1));

        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPending(r1), 60000);
        QCOMPARE(timeline.entries(), beforeTheReply + afterTheReply);
        QCOMPARE(controller->isCompleted(r1), completedAfter);
        // The stored record may differ from the earlier one in completed alone: false after the
        // 200, and true again after the 500.
        QVariantMap expected = before;
        expected.insert(QStringLiteral("completed"), completedAfter);
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), expected);
        const auto results = m_harness.network().logRecords(QStringLiteral("save_result"));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().value(QStringLiteral("level")), resultLevel);
        // In both rows completedAfter is true exactly when the server failed, so it also tells
        // whether a rollback is due.
        QCOMPARE(m_harness.network().logRecords(QStringLiteral("rollback")).size(), completedAfter ? 1 : 0);
    }

    // The backend client ends the session inside the request call when the access token is
    // about to expire and there is no refresh token: the settled state must still be the last.
    void theSettledStateIsTheLastWordWhenTheSessionEndsInsideTheCall()
    {
        // The token has to be in the keychain before the new client is made, and the client has to
        // be replaced before the controller takes its pointer.
        m_harness.network().keychain().setValue(QStringLiteral("accessToken"),
                                                QString::fromUtf8(m_harness.network().tokenExpiringIn(30)));
        m_harness.setManager(m_harness.network().makeManager());
        QVERIFY(manager().isAuthenticated());
        auto controller = controllerFor(kUser);
        openCompleted(*controller, r1);
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(r1, kCourse, false);

        // There is no wait: all six entries exist when setCompleted() returns, so the failure came
        // back inside the call. The pending signal still comes before the settled one, because a
        // view that heard them the other way round would stay pending.
        QCOMPARE(timeline.entries(),
                 QStringList({kSaveStarted, changed(r1, false, true), kRollback,
                              QStringLiteral("progressError HTTP_401 authentication final Your session has "
                                             "expired. Please sign in again."),
                              kSaveFailed, changed(r1, true, false)}));
        QVERIFY(!controller->isPending(r1));
        QCOMPARE(LearningProgressHarness::storedField(kUser, r1, QStringLiteral("completed")),
                 QVariant(true));
        // The session ended before anything was sent, so neither a refresh nor the incompletion
        // reached the server.
        QCOMPARE(server().totalRequestCount(), 0);
    }

    void aRepeatWhilePendingIsIgnored_data()
    {
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("repeat");

        QTest::newRow("queued completion, complete again") << true << true;
        QTest::newRow("queued completion, then incomplete") << true << false;
        QTest::newRow("incompletion in flight, incomplete again") << false << false;
        QTest::newRow("incompletion in flight, then complete") << false << true;
    }

    void aRepeatWhilePendingIsIgnored()
    {
        QFETCH(bool, first);
        QFETCH(bool, repeat);
        QVERIFY(signIn());
        server().setResponse(progressRoute(r1), held(ok()));
        auto controller = controllerFor(kUser);
        // The resource starts in the opposite state, so that the first change is a real one: not
        // completed before a completion, completed before an incompletion.
        LearningProgressHarness::open(*controller, r1, QStringLiteral("VIDEO"),
                                      QStringLiteral("https://media.example/lecture.m3u8"), !first);
        Timeline timeline(*controller, *m_log);
        controller->setCompleted(r1, kCourse, first);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r1), 1, 60000);
        // The state is captured while the first request is held, so the comparisons below show
        // what the repeat alone did.
        const QStringList heard = timeline.entries();
        const int revision = controller->revision();
        const QVariantMap record = LearningProgressHarness::storedRecord(kUser, r1);
        const QVariant queue = LearningProgressHarness::stored(kPendingKey);

        controller->setCompleted(r1, kCourse, repeat);

        // The start is logged even for a change that is then ignored, so the log gains one record
        // while no signal follows.
        QCOMPARE(timeline.entries(), heard + QStringList{kSaveStarted});
        QCOMPARE(controller->revision(), revision);
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), record);
        QCOMPARE(LearningProgressHarness::stored(kPendingKey), queue);
        QVERIFY(controller->isPending(r1));
        QVERIFY(settle());
        QCOMPARE(requestsTo(r1), 1);

        server().release(progressRoute(r1));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPending(r1), 60000);
        // The first change decides. In the row that completes and then asks for incomplete, the
        // resource ends completed.
        QCOMPARE(controller->isCompleted(r1), first);
    }

    void withoutAUserNothingIsStoredOrSent()
    {
        // Signed in on purpose: with a valid session, the missing user is the only reason why
        // nothing is sent.
        QVERIFY(signIn());
        auto controller = m_harness.makeController();
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(r1, kCourse, true);

        // No completionChanged follows, since without a user there is no record that could have
        // changed.
        QCOMPARE(
            timeline.entries(),
            QStringList({kSaveStarted, QStringLiteral("progressError ACCOUNT_IDENTITY_UNAVAILABLE validation "
                                                      "final Your account identity is not available yet.")}));
        // Looks at keys of whatever user, so a mark stored under an empty user would be found too.
        QCOMPARE(progressKeys(), QStringList());
        QVERIFY(!controller->isCompleted(r1));
        QVERIFY(!controller->isPending(r1));
        QVERIFY(settle());
        QCOMPARE(m_harness.network().sentByCodeUnderTest(), QStringList());
    }

    void changesThatDoNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("completed");

        QTest::newRow("empty id") << QString() << true;
        // A dot segment is resolved away in an address: /contents/../progress would become
        // /progress, which names no resource.
        QTest::newRow("dot") << QStringLiteral(".") << true;
        QTest::newRow("dot dot") << QStringLiteral("..") << true;
        QTest::newRow("dot dot, incomplete") << QStringLiteral("..") << false;
        // There is no completion to take back, so neither a record nor a request is made.
        QTest::newRow("never opened, incomplete") << r1 << false;
    }

    void changesThatDoNothing()
    {
        QFETCH(QString, id);
        QFETCH(bool, completed);
        QVERIFY(signIn());
        auto controller = controllerFor(kUser);
        Timeline timeline(*controller, *m_log);
        const int revision = controller->revision();

        controller->setCompleted(id, kCourse, completed);

        // The attempt is logged before the id is judged, so that record is the whole trace of the
        // call.
        QCOMPARE(timeline.entries(), QStringList{kSaveStarted});
        QCOMPARE(controller->revision(), revision);
        QCOMPARE(progressKeys(), QStringList());
        QVERIFY(!controller->isPending(id));
        QVERIFY(settle());
        QCOMPARE(m_harness.network().sentByCodeUnderTest(), QStringList());
        const auto started = m_harness.network().logRecords(QStringLiteral("save_started"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().value(QStringLiteral("resource_fp")), DiagnosticLogger::fingerprint(id));
    }

    void anOfflineQueueDrainsAfterSignIn()
    {
        const QVariantMap previous = LearningProgressHarness::openedRecord(
            r3, QStringLiteral("PDF"), QStringLiteral("https://media.example/notes.pdf"),
            m_harness.nowStamp());
        QVariantMap withAnExtraKey = pendingEntry(r3, true, previous);
        withAnExtraKey.insert(QStringLiteral("isCompleted"), true);
        // The three entries differ in form: complete, without hadPreviousRecord, and with a key
        // the controller does not need. A queue stored in any of these forms has to drain.
        LearningProgressHarness::seed(kPendingKey, QVariantList{pendingEntry(r1, false, QVariantMap()),
                                                                pendingEntry(r2, QVariant(), QVariantMap()),
                                                                withAnExtraKey});
        for (const QString &id : {r1, r2, r3})
            server().setResponse(progressRoute(id), ok());
        ProgressTraffic seen(server());
        auto controller = controllerFor(kUser);
        Timeline timeline(*controller, *m_log);
        QVERIFY(settle());
        QCOMPARE(m_harness.network().sentByCodeUnderTest(), QStringList());
        // The pending state comes from the stored queue alone, as this controller has marked
        // nothing itself.
        QVERIFY(controller->isPending(r2));

        // Just the client signs in and the controller is not called, so it has to notice the new
        // session by itself.
        QVERIFY(signIn());

        QTRY_COMPARE_WITH_TIMEOUT(queuedIds(), QStringList(), 60000);
        QCOMPARE(seen.events, QStringList({QStringLiteral("sent r1"), QStringLiteral("answered r1"),
                                           QStringLiteral("sent r2"), QStringLiteral("answered r2"),
                                           QStringLiteral("sent r3"), QStringLiteral("answered r3")}));
        QCOMPARE(seen.maxInFlight, 1);
        for (const QString &id : {r1, r2, r3})
            QCOMPARE(bodiesTo(id), QList<QByteArray>{kCompleteBody});
        // No save_started appears, because the marks were not made in this run. A stored
        // completion ends like a fresh one, with a success and then the settled signal.
        QCOMPARE(timeline.entries(),
                 QStringList({kSaveSucceeded, changed(r1, true, false), kSaveSucceeded,
                              changed(r2, true, false), kSaveSucceeded, changed(r3, true, false)}));
    }

    // A stored entry that names no resource could never be sent; it must not hold the rest.
    void anEntryThatCannotBeSentIsDropped()
    {
        // Both unusable entries stand before r1. As the queue waits for its head, either of them
        // would keep r1 from ever being sent if it stayed.
        LearningProgressHarness::seed(kPendingKey, QVariantList{pendingEntry(QStringLiteral(".."), false, {}),
                                                                QStringLiteral("not an entry"),
                                                                pendingEntry(r1, false, QVariantMap())});
        server().setResponse(progressRoute(r1), ok());
        QVERIFY(signIn());

        auto controller = controllerFor(kUser);

        // The queue stored empty, as the file holds it: an empty list reads as no value.
        QTRY_COMPARE_WITH_TIMEOUT(LearningProgressHarness::stored(kPendingKey).toList(), QVariantList(),
                                  60000);
        QVERIFY(LearningProgressHarness::isStored(kPendingKey));
        // The single request shows that the dropped entries caused no traffic of their own.
        QCOMPARE(m_harness.network().sentByCodeUnderTest(),
                 QStringList{QStringLiteral("POST /api/v1/contents/r1/progress")});
    }

    // u2 has a completion of its own out when u1's reply comes back.
    void aLateReplyAfterAUserSwitchChangesNothing()
    {
        const QString otherPendingKey = QStringLiteral("learningProgressPending/u2");
        // Seeded before the controller exists, so that switching to u2 finds a queue and sends r2
        // at once.
        LearningProgressHarness::seed(otherPendingKey, QVariantList{pendingEntry(r2, false, QVariantMap())});
        QVERIFY(signIn());
        server().setResponse(progressRoute(r1), held(ok()));
        server().setResponse(progressRoute(r2), held(ok()));
        auto controller = controllerFor(kUser);
        controller->setCompleted(r1, kCourse, true);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r1), 1, 60000);
        const QVariantMap marked = LearningProgressHarness::storedRecord(kUser, r1);

        // The switch does not wait for r1: u2's completion goes out while u1's request is still
        // held.
        controller->setUserId(kOtherUser);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r2), 1, 60000);
        Timeline timeline(*controller, *m_log);
        const int revision = controller->revision();
        server().release(progressRoute(r1));
        // A late reply that is ignored leaves nothing else to wait for. Without this wait the
        // checks below could pass before the reply had arrived.
        QTRY_COMPARE_WITH_TIMEOUT(repliesHandled(QStringLiteral("contents/r1/progress")), 1, 60000);
        QVERIFY(settle());

        QCOMPARE(timeline.entries(), QStringList());
        QCOMPARE(controller->revision(), revision);
        QVERIFY(!controller->isPending(r1));
        QVERIFY(!controller->isCompleted(r1));
        QVERIFY(controller->isPending(r2));
        QCOMPARE(requestsTo(r2), 1);
        // The success belonged to r1. Taking it for the head of the present queue would remove r2
        // without r2 ever being confirmed.
        QCOMPARE(LearningProgressHarness::stored(otherPendingKey),
                 QVariant(QVariantList{pendingEntry(r2, false, QVariantMap())}));
        // u1's queue keeps r1 although the server accepted it, because the reply came when u1 was
        // no longer the user.
        QCOMPARE(queuedIds(), QStringList{r1});
        QCOMPARE(LearningProgressHarness::storedRecord(kUser, r1), marked);

        server().release(progressRoute(r2));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPending(r2), 60000);
        controller->setUserId(kUser);

        QTRY_COMPARE_WITH_TIMEOUT(queuedIds(), QStringList(), 60000);
        // The ignored reply costs one more request: r1 is sent again after the switch back, and
        // this second reply is the one that settles it.
        QCOMPARE(bodiesTo(r1), QList<QByteArray>({kCompleteBody, kCompleteBody}));
        QCOMPARE(timeline.entries().last(), changed(r1, true, false));
    }

    // u1 -> u2 -> u1 sends r1 again while its first request is out. The first reply comes back
    // at once and the second a while later; r2 may only follow the second.
    void aStaleReplyAfterSwitchingAwayAndBackChangesNothing()
    {
        QVERIFY(signIn());
        FixtureServer::Response later = held(ok());
        later.delayMs = 1500;
        // The answers go out in order of arrival, so the request from before the switch gets the
        // prompt one and the request after it the one delayed by 1500 ms.
        server().setResponses(progressRoute(r1), {held(ok()), later});
        server().setResponse(progressRoute(r2), ok());
        ProgressTraffic seen(server());
        auto controller = controllerFor(kUser);
        controller->setCompleted(r1, kCourse, true);
        controller->setCompleted(r2, kCourse, true);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r1), 1, 60000);

        controller->setUserId(kOtherUser);
        // Switching back reads the stored queue, whose head is still r1, and sends it without
        // waiting for the earlier request.
        controller->setUserId(kUser);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(r1), 2, 60000);
        server().release(progressRoute(r1));

        QTRY_COMPARE_WITH_TIMEOUT(queuedIds(), QStringList(), 60000);
        QVERIFY(settle());
        // If the first reply were taken for the second request's, r1 would leave the queue early
        // and sent r2 would stand between the two answers.
        QCOMPARE(seen.events, QStringList({QStringLiteral("sent r1"), QStringLiteral("sent r1"),
                                           QStringLiteral("answered r1"), QStringLiteral("answered r1"),
                                           QStringLiteral("sent r2"), QStringLiteral("answered r2")}));
        QCOMPARE(requestsTo(r2), 1);
    }

    // When a refresh is refused, its waiters are served before the session's end is announced:
    // the reply still finds the user set, with a failure that reads as final.
    void theSessionEndingKeepsAnOfflineMark()
    {
        // The token is close enough to its end that the client refreshes before it sends the mark,
        // and the refusal of that refresh then ends the session.
        m_harness.setManager(m_harness.network().makeSignedInManager(m_harness.network().tokenExpiringIn(30),
                                                                     QStringLiteral("refresh-1")));
        server().setResponse(NetworkManagerHarness::route(QStringLiteral("auth/refresh")),
                             FixtureServer::Response::json(R"({"message":"Expired"})", 401));
        server().setResponse(progressRoute(r1), ok());
        auto controller = controllerFor(kUser);
        Timeline timeline(*controller, *m_log);
        // Made before the mark, so that the spy is listening when the refused refresh ends the
        // session.
        QSignalSpy expired(&manager(), &NetworkManager::sessionExpired);

        controller->setCompleted(r1, kCourse, true);

        QVERIFY(expired.wait(60000));
        QCOMPARE(controller->userId(), QString());
        // A retry is scheduled and nothing is rolled back, although a final failure would
        // otherwise undo the mark: the failure concerns the session and not the completion.
        QCOMPARE(timeline.entries(), QStringList({kSaveStarted, changed(r1, true, true), kRetryScheduled}));
        QCOMPARE(LearningProgressHarness::storedField(kUser, r1, QStringLiteral("completed")),
                 QVariant(true));
        // The entry stays stored after the user is cleared, and this is what the next sign-in
        // sends.
        QCOMPARE(LearningProgressHarness::stored(kPendingKey),
                 QVariant(QVariantList{pendingEntry(r1, false, QVariantMap())}));
        // The request was waiting for the refresh and was given up with it, so the server has not
        // seen the mark yet.
        QCOMPARE(requestsTo(r1), 0);

        // Signing in again and setting the user, as the identity wiring does.
        QVERIFY(signIn());
        controller->setUserId(kUser);

        QTRY_COMPARE_WITH_TIMEOUT(queuedIds(), QStringList(), 60000);
        QCOMPARE(bodiesTo(r1), QList<QByteArray>{kCompleteBody});
        QCOMPARE(timeline.entries().last(), changed(r1, true, false));
        QVERIFY(controller->isCompleted(r1));
    }

    // A mark queued today may be refused days later: only what the mark changed is undone.
    void aRefusedMarkKeepsWhatCameAfterIt_data()
    {
        QTest::addColumn<bool>("openedBefore");
        QTest::addColumn<Report>("since");
        QTest::addColumn<QVariantMap>("expected");

        // The position reported since, 61000, wins over both the mark's 0 and the earlier 42000.
        // No page was reported since, so page 3 comes back from before the mark, and hiding the
        // item is kept.
        QTest::newRow("opened; reopened, watched further and hidden since")
            << true << Report([](LearningProgressController &controller) {
                   LearningProgressHarness::open(controller, r1);
                   controller.updateVideoPosition(r1, 61000, 120000, true);
                   controller.removeRecentItem(r1);
               })
            << QVariantMap{{QStringLiteral("title"), QStringLiteral("Title of r1")},
                           {QStringLiteral("completed"), false},
                           {QStringLiteral("positionMs"), qint64(61000)},
                           {QStringLiteral("pageIndex"), 3},
                           {QStringLiteral("hiddenFromRecent"), true}};
        // With nothing reported since, both places return to what they were before the mark: 42000
        // and page 3.
        QTest::newRow("opened; nothing since") << true << Report([](LearningProgressController &) {})
                                               << QVariantMap{{QStringLiteral("completed"), false},
                                                              {QStringLiteral("positionMs"), qint64(42000)},
                                                              {QStringLiteral("pageIndex"), 3},
                                                              {QStringLiteral("hiddenFromRecent"), false}};
        // There was no record before the mark, but the later opening needs one. The refusal
        // therefore clears the completion and does not remove the record.
        QTest::newRow("never opened; opened since")
            << false << Report([](LearningProgressController &controller) {
                   LearningProgressHarness::open(controller, r1);
               })
            << QVariantMap{{QStringLiteral("title"), QStringLiteral("Title of r1")},
                           {QStringLiteral("completed"), false},
                           {QStringLiteral("positionMs"), qint64(0)},
                           {QStringLiteral("pageIndex"), -1}};
    }

    void aRefusedMarkKeepsWhatCameAfterIt()
    {
        QFETCH(bool, openedBefore);
        QFETCH(Report, since);
        QFETCH(QVariantMap, expected);
        QVERIFY(signIn());
        // The 503 leaves the mark in the queue, and the 422 refuses it when it is sent again. What
        // happens between the two is the time after the mark.
        server().setResponses(progressRoute(r1), {FixtureServer::Response::json("{}", 503),
                                                  FixtureServer::Response::json(R"({"message":"No"})", 422)});
        auto controller = controllerFor(kUser);
        if (openedBefore)
            openWithResumePoint(*controller, r1);
        Timeline timeline(*controller, *m_log);
        controller->setCompleted(r1, kCourse, true);
        // The first attempt has to be over before the changes are made, so that they meet a mark
        // that is waiting in the queue.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(kDelayNotice), 1, 60000);

        since(*controller);
        // A sign-in sends the queue again.
        QVERIFY(signIn());

        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(changed(r1, false, false)), 1, 60000);
        const QVariantMap record = LearningProgressHarness::storedRecord(kUser, r1);
        // Just the keys that matter to the row are compared; the record holds others as well.
        for (auto value = expected.constBegin(); value != expected.constEnd(); ++value)
            QCOMPARE(record.value(value.key()), value.value());
        QCOMPARE(queuedIds(), QStringList());
    }

    void idsGoIntoThePathAsOneSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("target");

        // An unencoded slash would split the id into two segments and name another route.
        QTest::newRow("slash") << QStringLiteral("r/1") << QByteArray("/api/v1/contents/r%2F1/progress");
        QTest::newRow("query and fragment")
            << QStringLiteral("r?x=1#y") << QByteArray("/api/v1/contents/r%3Fx%3D1%23y/progress");
    }

    void idsGoIntoThePathAsOneSegment()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, target);
        QVERIFY(signIn());
        // The route is registered in its encoded form, the same form in which the request is
        // expected to arrive.
        server().setResponse(QString::fromLatin1(target), ok());
        auto controller = controllerFor(kUser);
        Timeline timeline(*controller, *m_log);

        controller->setCompleted(id, kCourse, true);

        // The signal carries the id as the caller gave it; the encoding is confined to the request
        // path.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.count(changed(id, true, false)), 1, 60000);
        QCOMPARE(m_harness.network().sentByCodeUnderTest(),
                 QStringList{QStringLiteral("POST ") + QString::fromLatin1(target)});
    }
};

QTEST_MAIN(tst_CompletionSync)
#include "tst_CompletionSync.moc"
