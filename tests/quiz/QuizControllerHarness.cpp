/*
 * Builds the surroundings a quiz controller is tested in and takes them down again for each test.
 * init() makes the estimate of the server's time, then the client over it, then the outbox over
 * both; each holds plain pointers to what came before, so cleanup() goes the other way and
 * controllers must end before what they point to. Scripted answers are registered on the fixture
 * server, with one handler sharing the attempts path between history and start. load() and
 * waitForRequests() then run the event loop until the counts of requests show the client at rest.
 * The static functions supply routes, sample records and canned answers.
 */
#include "tests/quiz/QuizControllerHarness.h"

#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>

namespace quorin::test {

namespace {

// The next answer of a sequence; the last one repeats once the sequence is used up.
FixtureServer::Response takeNext(QList<FixtureServer::Response> &sequence)
{
    // Reached when a test scripted only one method of the attempts path: the map lookup in the
    // handler creates an empty list for the other.
    if (sequence.isEmpty())
        return FixtureServer::Response(404, "not found", "text/plain");
    // With answers A and B the first call removes and returns A; the second and all later calls
    // return B, which stays in the list.
    return sequence.size() == 1 ? sequence.first() : sequence.takeFirst();
}

} // namespace

void QuizControllerHarness::initTestCase()
{
    // Where the session files lie, as the start-up decides it.
    QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
    // AppDataLocation is built from both names, so they must be set before dataFolder() is first
    // used, and changing them moves the folder init() empties.
    QCoreApplication::setApplicationName(QStringLiteral("desktop"));
    m_network.initTestCase();
}

void QuizControllerHarness::init()
{
    m_network.init();
    // The outbox points to the estimate and the client replaced below, so it has to end before
    // them. After a normal cleanup() it is already null.
    m_outbox.reset();
    // The clocks read the members at each call, so a test moves time just by assigning now or
    // elapsedMs.
    m_serverTime = std::make_unique<ServerTime>(
        ServerTime::Clocks{[this] { return now; }, [this] { return elapsedMs; }, true});
    NetworkManagerHarness::ManagerOptions options;
    options.serverTime = m_serverTime.get();
    m_manager = m_network.makeSignedInManager(m_network.tokenExpiringIn(3600, QStringLiteral("u1")),
                                              QStringLiteral("refresh-u1"), options);
    // A failure leaves init() at this point, before the outbox is made.
    QVERIFY(m_manager->isAuthenticated());
    // One harness object serves all the tests, so whatever a test may have changed in the public
    // members and scripts goes back to its default here.
    now = QDateTime::currentDateTimeUtc();
    elapsedMs = 0;
    sessionStore = nullptr;
    userId = QStringLiteral("u1");
    aiChatUrl = QUrl(QStringLiteral("https://chat.test.example/"));
    openUrl = {};
    m_historyAnswers.clear();
    m_startAnswers.clear();
    // A file of the test before must not land in this one's folder.
    flushSessionFiles();
    // A folder that does not exist counts as removed, so the first run passes too. This comes
    // before the new outbox is given the same data folder.
    QVERIFY(QDir(dataFolder() + QStringLiteral("/quiz-sessions")).removeRecursively());
    restartOutbox();
}

// Controllers made earlier point to the client replaced here, so a test ends them before calling
// this. The estimate is kept, and what it knows carries over to the new client.
void QuizControllerHarness::reachServerThrough(quint16 port)
{
    NetworkManagerHarness::ManagerOptions options;
    options.port = port;
    options.serverTime = m_serverTime.get();
    m_manager = m_network.makeSignedInManager(m_network.tokenExpiringIn(3600, QStringLiteral("u1")),
                                              QStringLiteral("refresh-u1"), options);
    restartOutbox();
}

void QuizControllerHarness::cutLink()
{
    server().stopListening();
    // A connection the client keeps open would take the next request before the client saw it
    // close: written, that request might have been read.
    if (auto *connections = m_manager->findChild<QNetworkAccessManager *>())
        connections->clearConnectionCache();
}

void QuizControllerHarness::mendLink()
{
    // A failed check returns from this function only; the calling test is marked as failed but
    // runs on.
    QVERIFY2(server().listenAgain(), "the fixture server listens again on its port");
}

void QuizControllerHarness::estimateFromDates()
{
    // The same object is restarted, not replaced, because the client, the outbox and any
    // controllers hold pointers to it.
    m_serverTime->restartForTests({[this] { return now; }, [this] { return elapsedMs; }, false});
}

QuizSubmissionOutbox &QuizControllerHarness::restartOutbox(const QList<int> &retryMs)
{
    // Ended before the new one is built: assigning over it would leave two outboxes alive for a
    // moment on the same data folder.
    m_outbox.reset();
    QuizSubmissionOutbox::Configuration configuration;
    configuration.network = m_manager.get();
    configuration.serverTime = m_serverTime.get();
    configuration.sessionStore = sessionStore;
    configuration.dataFolder = dataFolder();
    configuration.retryMs = retryMs;
    m_outbox = std::make_unique<QuizSubmissionOutbox>(configuration);
    // The outbox is told the user as of now. A later change of userId reaches controllers by
    // themselves, but the outbox only through another setUserId() or restart.
    m_outbox->setUserId(userId);
    // The reference is good until the next restart or cleanup().
    return *m_outbox;
}

QuizSubmissionOutbox &QuizControllerHarness::restartClient()
{
    // The outbox goes before the client it points to, and the old client goes before the new one
    // signs in, so the two never run side by side.
    m_outbox.reset();
    m_manager.reset();
    NetworkManagerHarness::ManagerOptions options;
    options.serverTime = m_serverTime.get();
    m_manager = m_network.makeSignedInManager(m_network.tokenExpiringIn(3600, QStringLiteral("u1")),
                                              QStringLiteral("refresh-u1"), options);
    return restartOutbox();
}

void QuizControllerHarness::cleanup()
{
    // Writes still queued by the test are finished while everything it used is alive.
    flushSessionFiles();
    m_outbox.reset();
    m_manager.reset();
    m_serverTime.reset();
    m_network.cleanup();
}

QuizController::Intervals QuizControllerHarness::quietIntervals()
{
    // Ten times the 60000 that bounds each wait here, so a wait times out long before one of these
    // timers could fire.
    QuizController::Intervals quiet{600000, 600000, 600000, 600000};
    quiet.timeUpRetryMs = {600000};
    quiet.owedSaveMs = 600000;
    return quiet;
}

std::unique_ptr<QuizController>
QuizControllerHarness::makeController(const QuizController::Intervals &intervals)
{
    QuizController::Configuration configuration;
    configuration.network = m_manager.get();
    // Asked anew at each call, so a test can switch the user under a living controller.
    configuration.userId = [this] { return userId; };
    configuration.serverTime = m_serverTime.get();
    configuration.outbox = m_outbox.get();
    // The store, the chat page and the opener are taken as they stand now; set them before making
    // the controller.
    configuration.sessionStore = sessionStore;
    configuration.intervals = intervals;
    configuration.aiChatUrl = aiChatUrl;
    configuration.openUrl = openUrl;
    return std::make_unique<QuizController>(std::move(configuration));
}

QString QuizControllerHarness::detailsRoute(const QString &encodedId)
{
    // Nothing is escaped here: for the id "a/b" a test passes "a%2Fb".
    return NetworkManagerHarness::route(QStringLiteral("quizzes/") + encodedId);
}

QString QuizControllerHarness::attemptsRoute(const QString &encodedId)
{
    return detailsRoute(encodedId) + QStringLiteral("/attempts");
}

void QuizControllerHarness::answerDetails(const QList<Response> &responses, const QString &encodedId)
{
    server().setResponses(detailsRoute(encodedId), responses);
}

void QuizControllerHarness::answerDetails(const QJsonObject &details, const QString &encodedId)
{
    answerDetails({json(details)}, encodedId);
}

void QuizControllerHarness::answerHistory(const QList<Response> &responses, const QString &encodedId)
{
    // Replaces an earlier history script of this quiz and leaves its start script alone.
    m_historyAnswers.insert(encodedId, responses);
    routeAttempts(encodedId);
}

void QuizControllerHarness::answerStart(const QList<Response> &responses, const QString &encodedId)
{
    m_startAnswers.insert(encodedId, responses);
    routeAttempts(encodedId);
}

QString QuizControllerHarness::saveRoute(const QString &encodedAttemptId)
{
    return NetworkManagerHarness::route(QStringLiteral("attempts/%1/answers").arg(encodedAttemptId));
}

QString QuizControllerHarness::submitRoute(const QString &encodedAttemptId)
{
    return NetworkManagerHarness::route(QStringLiteral("attempts/%1/submit").arg(encodedAttemptId));
}

QString QuizControllerHarness::fallbackSubmitRoute(const QString &encodedAttemptId)
{
    return NetworkManagerHarness::route(QStringLiteral("attempt/%1/submit").arg(encodedAttemptId));
}

void QuizControllerHarness::answerSave(const QList<Response> &responses, const QString &encodedAttemptId)
{
    server().setResponses(saveRoute(encodedAttemptId), responses);
}

void QuizControllerHarness::answerSubmit(const QList<Response> &responses, const QString &encodedAttemptId)
{
    server().setResponses(submitRoute(encodedAttemptId), responses);
}

void QuizControllerHarness::answerFallbackSubmit(const QList<Response> &responses,
                                                 const QString &encodedAttemptId)
{
    server().setResponses(fallbackSubmitRoute(encodedAttemptId), responses);
}

void QuizControllerHarness::routeAttempts(const QString &encodedId)
{
    // One path answers both the history and the start, told apart by the method.
    server().setHandler(attemptsRoute(encodedId), [this, encodedId](const FixtureServer::Request &request) {
        // Takes from the member's own list, not a copy, so the place in the script is kept between
        // requests.
        if (request.method == "POST")
            return takeNext(m_startAnswers[encodedId]);
        if (request.method == "GET")
            return takeNext(m_historyAnswers[encodedId]);
        return Response(405);
    });
}

std::unique_ptr<QuizController> QuizControllerHarness::loaded(const QJsonObject &details)
{
    return loaded(details, quietIntervals());
}

std::unique_ptr<QuizController> QuizControllerHarness::loaded(const QJsonObject &details,
                                                              const QuizController::Intervals &intervals)
{
    // Both scripts must be in place before load() opens the quiz and the requests go out.
    answerDetails(details);
    answerHistory({json(QJsonArray())});
    auto controller = makeController(intervals);
    controller->setQuizId(kQuizId);
    // load() returns once the history request has arrived; the second wait lasts until its answer
    // is handled. The count is read after load(): in a fresh test it is 2 after a usable reply.
    if (!load(*controller) || !waitForRequests(server().totalRequestCount()))
        return nullptr;
    return controller;
}

bool QuizControllerHarness::load(QuizController &controller)
{
    const int before = server().totalRequestCount();
    controller.open();
    // open() has to enter Loading before it returns; otherwise there is no reply to wait for and
    // the load counts as failed.
    if (controller.state() != QuizController::Loading)
        return false;
    // The reply's callback sets the state, so a state other than Loading means it has run. Each wait
    // only bounds a hang: a minute, as the tests' own waits, for a machine others load too.
    if (!QTest::qWaitFor([&controller] { return controller.state() != QuizController::Loading; }, 60000))
        return false;
    // After a usable reply the history request is on its way; its answer may come later.
    const bool usable =
        controller.state() != QuizController::Failed && controller.state() != QuizController::OfflineReadOnly;
    // True means the reply was handled, not that the quiz loaded: Failed and OfflineReadOnly give
    // true without waiting. The count must match exactly, details plus history, so from 0 it waits
    // for 2.
    return !usable ||
           QTest::qWaitFor([this, before] { return server().totalRequestCount() == before + 2; }, 60000);
}

bool QuizControllerHarness::waitForRequests(int count)
{
    // The client writes "request_complete" just before it calls the request's callback, on the
    // same turn of the event loop, so a record found here means the callback has run.
    return QTest::qWaitFor(
        [this, count] {
            // Both counts must be equal to the number asked for: if 3 requests have arrived,
            // waiting for 2 runs out and gives false.
            return server().totalRequestCount() == count &&
                   m_network.logRecords(QStringLiteral("request_complete")).size() == count;
        },
        60000);
}

QList<FixtureServer::Request> QuizControllerHarness::posts()
{
    QList<FixtureServer::Request> found;
    const QList<FixtureServer::Request> requests = m_network.server().requests();
    for (const FixtureServer::Request &request : requests) {
        if (request.method == "POST")
            found.append(request);
    }
    return found;
}

QJsonObject QuizControllerHarness::bodyOf(const FixtureServer::Request &request)
{
    // A body that is not a JSON object gives an empty object, so a test sees missing members, not
    // a parse error.
    return QJsonDocument::fromJson(request.body).object();
}

QStringList QuizControllerHarness::feedbackOf(const QSignalSpy &spy)
{
    QStringList messages;
    // The spied signal needs at least two arguments: "Saved" and "info" become "Saved|info".
    for (const QList<QVariant> &arguments : spy)
        messages.append(arguments.at(0).toString() + QLatin1Char('|') + arguments.at(1).toString());
    return messages;
}

QString QuizControllerHarness::dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString QuizControllerHarness::sessionFile(const QString &userId, const QString &attemptId,
                                           const QString &quizId)
{
    // The order of the ids differs: this function takes the attempt before the quiz, sessionPath()
    // the quiz before the attempt. All are strings, so the compiler would not notice a swap.
    return QuizDomain::sessionPath(dataFolder(), userId, quizId, attemptId);
}

void QuizControllerHarness::flushSessionFiles()
{
    // Only the process's store is flushed; a store the test set in sessionStore has to be flushed
    // by the test.
    QuizSessionStore::instance()->flush();
}

QJsonObject QuizControllerHarness::readSession(const QString &path)
{
    flushSessionFiles();
    QFile file(path);
    // A missing file and one that does not parse both read as an empty object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject QuizControllerHarness::pendingInAttemptFile()
{
    return readSession(attemptFile()).value(QStringLiteral("pending")).toObject();
}

bool QuizControllerHarness::saveAttemptFile(const QJsonObject &members)
{
    // Without this wait, a write queued earlier could land afterwards and replace the file saved
    // here.
    flushSessionFiles();
    return QuizDomain::saveSession(attemptFile(), session(QStringLiteral("a1"), members));
}

QJsonArray QuizControllerHarness::questions(int count)
{
    QJsonArray list;
    for (int index = 1; index <= count; ++index) {
        list.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("q%1").arg(index)},
            {QStringLiteral("order"), index},
            {QStringLiteral("type"), QStringLiteral("MCQ")},
            {QStringLiteral("text"), QStringLiteral("Question %1").arg(index)},
            {QStringLiteral("options"),
             QJsonArray{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
            {QStringLiteral("updatedAt"), QStringLiteral("2024-05-01T10:00:00.000Z")},
        });
    }
    return list;
}

QJsonArray QuizControllerHarness::questionsWithChange(int count, int changed)
{
    // changed counts from 1 and must lie within 1 to count: 2 changes "q2", at index 1.
    QJsonArray list = questions(count);
    QJsonObject question = list.at(changed - 1).toObject();
    question.insert(QStringLiteral("text"),
                    question.value(QStringLiteral("text")).toString() + QStringLiteral(", corrected"));
    // This stamp is 22 hours later than the one the unchanged questions carry.
    question.insert(QStringLiteral("updatedAt"), kChangedStamp);
    // The object taken from the list is a copy, so the changes count only once it is put back.
    list.replace(changed - 1, question);
    return list;
}

QJsonObject QuizControllerHarness::quiz(const QString &type, int questionCount)
{
    return {{QStringLiteral("id"), kQuizId},
            {QStringLiteral("title"), QStringLiteral("Sample quiz")},
            {QStringLiteral("type"), type},
            {QStringLiteral("questions"), questions(questionCount)}};
}

QJsonObject QuizControllerHarness::attempt(const QString &id, const QString &status,
                                           const QJsonArray &answers)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("revision"), 3},
            {QStringLiteral("status"), status},
            {QStringLiteral("answers"), answers},
            {QStringLiteral("startedAt"), QStringLiteral("2024-05-01T10:00:00.000Z")}};
}

QJsonObject QuizControllerHarness::answer(const QString &questionId, const QJsonValue &value)
{
    return {{QStringLiteral("questionId"), questionId}, {QStringLiteral("answer"), value}};
}

QJsonObject QuizControllerHarness::details(const QJsonObject &quiz, const QJsonObject &members)
{
    QJsonObject response = members;
    // Inserted last, so the quiz argument wins over a "quiz" among the members.
    response.insert(QStringLiteral("quiz"), quiz);
    return response;
}

QJsonObject QuizControllerHarness::session(const QString &attemptId, const QJsonObject &members)
{
    QJsonObject content{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("quizId"), kQuizId},
        {QStringLiteral("attemptId"), attemptId},
        {QStringLiteral("attempt"), attempt(attemptId, QStringLiteral("ACTIVE"))},
        {QStringLiteral("answers"), QJsonObject()},
        {QStringLiteral("pending"), QJsonObject()},
        {QStringLiteral("selfGrades"), QJsonObject()},
        {QStringLiteral("markedQuestionIds"), QJsonArray()},
        {QStringLiteral("eliminatedOptions"), QJsonObject()},
        {QStringLiteral("currentQuestionIndex"), 0},
        {QStringLiteral("reviewQuestionIds"), QJsonArray()},
    };
    // Members replace whole values and are not merged: an "attempt" given here must bring all its
    // fields, since none of the default attempt remains.
    for (auto member = members.constBegin(); member != members.constEnd(); ++member)
        content.insert(member.key(), member.value());
    return content;
}

FixtureServer::Response QuizControllerHarness::json(const QJsonValue &value, int status)
{
    // A document's root is an array or an object; any other value, such as a number or null, is
    // sent as an empty object.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Response::json(document.toJson(QJsonDocument::Compact), status);
}

FixtureServer::Response QuizControllerHarness::held(Response response)
{
    response.held = true;
    return response;
}

FixtureServer::Response QuizControllerHarness::dated(Response response, const QDateTime &serverTime)
{
    return response.datedAt(serverTime);
}

FixtureServer::Response QuizControllerHarness::conflict(const QString &code, const QJsonObject &attempt,
                                                        const QString &message)
{
    QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    // With no attempt given the member is left out altogether, not sent as an empty object.
    if (!attempt.isEmpty())
        body.insert(QStringLiteral("attempt"), attempt);
    return json(body, 409);
}

FixtureServer::Response QuizControllerHarness::dropped()
{
    Response response = json(QJsonObject{{QStringLiteral("message"), QStringLiteral("cut short")}});
    // Zero bytes of the body go out before the connection closes, so the message above never
    // reaches the client.
    response.dropAfterBodyBytes = 0;
    return response;
}

} // namespace quorin::test
