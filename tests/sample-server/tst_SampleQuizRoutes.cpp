/*
 * Tests the sample platform's quiz routes from two sides: raw HTTP requests through fetch, and the
 * real QuizController over a signed-in NetworkManager. startPlatform builds the platform, the
 * client's time estimate and the client anew for each test; tests that need a special platform
 * call it again with their own options. Controllers from controllerFor borrow the client and the
 * time estimate, so they must be gone before the next startPlatform. Most client tests follow one
 * path: load, start, answer, wait for the revision to rise, submit, then compare the page's word
 * with what the platform recorded.
 */
#include "net/NetworkManager.h"
#include "net/ServerTime.h"
#include "quiz/QuizController.h"
#include "sample-server/SampleQuizRoutes.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/RequestTimeOut.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using quorin::test::SamplePlatformSession;

// Lets the record kind be a column of a test's data table and be fetched from it; it has to stand
// outside any namespace.
Q_DECLARE_METATYPE(SampleQuizRoutes::UnconfirmedRecord)

namespace {

// The time stamp that an answer carries for its question. A save is refused when the question has
// changed since that stamp. The questions of qz-202 have another one, which its tests pass in
// themselves.
const QString kOriginalStamp = QStringLiteral("2025-01-20T10:00:00.000Z");

// The value is a number for a choice and text for a written answer; null takes back an answer
// saved before.
QJsonObject answer(const QString &questionId, const QJsonValue &value, const QString &stamp = kOriginalStamp)
{
    return {{QStringLiteral("questionId"), questionId},
            {QStringLiteral("questionUpdatedAt"), stamp},
            {QStringLiteral("answer"), value}};
}

// baseRevision is the revision the sender believes the attempt to be at. A save that names an
// older one is refused, so tests must count the accepted saves.
QJsonObject answers(int baseRevision, const QJsonArray &entries)
{
    return {{QStringLiteral("baseRevision"), baseRevision}, {QStringLiteral("answers"), entries}};
}

// The answers of an attempt as question id -> answer.
QVariantMap answersOf(const QJsonObject &attempt)
{
    // The map drops the order of the list, and a question listed twice would keep its last answer.
    // QVariant compares numbers across their types, so a JSON number 1 equals an int 1 in the
    // tests.
    QVariantMap found;
    const QJsonArray list = attempt.value(QStringLiteral("answers")).toArray();
    for (const QJsonValue &entry : list)
        found.insert(entry.toObject().value(QStringLiteral("questionId")).toString(),
                     entry.toObject().value(QStringLiteral("answer")).toVariant());
    return found;
}

} // namespace

// The sample platform's quiz routes, as the demo client meets them: through the real quiz
// controller, signed in with the sample account.
class tst_SampleQuizRoutes : public QObject
{
    Q_OBJECT

private:
    quorin::test::InMemoryKeychain m_keychain;
    std::unique_ptr<SamplePlatformSession> m_platform;
    // The client's estimate of the platform's time, on the system's clocks, fed by its answers.
    std::unique_ptr<ServerTime> m_serverTime;
    // Holds a bare pointer to m_serverTime. Declared after it and after the platform, it is
    // destroyed before both.
    std::unique_ptr<NetworkManager> m_manager;
    QNetworkAccessManager m_network;

    // The complete header value, scheme included, as it goes into "Authorization" unchanged. It is
    // read anew for each request, since startPlatform replaces the client.
    [[nodiscard]] QByteArray accessToken() const
    {
        return m_manager->mediaAuthenticationSnapshot().authorization;
    }

    // One request outside the client: the answer's status and its body read as JSON.
    QPair<int, QJsonDocument> fetch(const QByteArray &method, const QString &path,
                                    const QByteArray &authorization, const QJsonObject &body = {})
    {
        // The path is relative to the API base and parsed as a URL, so percent-encoded characters
        // such as %2F stay encoded on the way.
        QNetworkRequest request(m_platform->apiBase().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        // Only POST and PUT carry a body here, "{}" if none is given.
        const QByteArray content = method == "POST" || method == "PUT"
                                       ? QJsonDocument(body).toJson(QJsonDocument::Compact)
                                       : QByteArray();
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, content));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // The status -1 marks a reply that never finished, which no expected HTTP status equals.
        if (!finished.wait(10000))
            return {-1, {}};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll())};
    }

    // Starts an attempt at the quiz outside the client; its id, or empty text.
    QString started(const QString &quizId, const QJsonObject &body = {})
    {
        // Only 201 counts as a start. For a quiz that already has an open attempt the platform
        // answers 200, and this gives empty text for it.
        const auto answer =
            fetch("POST", QStringLiteral("quizzes/%1/attempts").arg(quizId), accessToken(), body);
        return answer.first == 201 ? answer.second.object().value(QStringLiteral("id")).toString()
                                   : QString();
    }

    // The status is not looked at: a refused request shows up as missing values in the object.
    QJsonObject quizDetails(const QString &quizId)
    {
        return fetch("GET", QStringLiteral("quizzes/") + quizId, accessToken()).second.object();
    }

    // The controller borrows the client and the time estimate through bare pointers, so it must be
    // destroyed before startPlatform or cleanup replaces them.
    std::unique_ptr<QuizController> controllerFor(const QString &quizId)
    {
        QuizController::Configuration configuration;
        configuration.network = m_manager.get();
        // A short pause between an edit and its save, so that tests can wait for the revision to
        // rise soon after setAnswer.
        configuration.intervals.syncMs = 20;
        // The same user id for each controller, so one opened later for the same quiz finds the
        // local file of the one before.
        configuration.userId = [] { return QStringLiteral("u-1001"); };
        configuration.serverTime = m_serverTime.get();
        auto controller = std::make_unique<QuizController>(std::move(configuration));
        controller->setQuizId(quizId);
        return controller;
    }

    // Loads the quiz and waits for its history too.
    [[nodiscard]] static bool load(QuizController &controller, int historySize)
    {
        // The quiz and its history are waited for separately, up to ten seconds each. Leaving
        // Loading does not say which state was reached, so callers compare state() themselves.
        controller.open();
        return QTest::qWaitFor([&controller] { return controller.state() != QuizController::Loading; },
                               10000) &&
               QTest::qWaitFor([&] { return controller.attempts().size() == historySize; }, 10000);
    }

    // A platform of these options, the client signed in to it.
    void startPlatform(const SampleServer::Options &options)
    {
        // The client goes first, because it points to the time estimate that the next line
        // replaces.
        m_manager.reset();
        m_serverTime = std::make_unique<ServerTime>(ServerTime::Clocks::system());
        m_platform = std::make_unique<SamplePlatformSession>();
        // A failing check returns from this function only. Tests that call it themselves therefore
        // look at currentTestFailed() before going on; when init fails, Qt Test skips the test
        // function by itself.
        QVERIFY2(m_platform->start(options), qPrintable(m_platform->errorString()));

        // Removes the credentials kept by the client of the test before, so that this one begins
        // signed out.
        m_keychain.clear();
        NetworkManager::Configuration client;
        // The platform must be started by now, as its address is part of the client's
        // configuration.
        client.baseUrl = m_platform->apiBase().toString();
        client.credentialStore = m_keychain.createStore();
        client.serverTime = m_serverTime.get();
        m_manager = std::make_unique<NetworkManager>(std::move(client));
        // Connected before login, so that the success signal is not missed.
        QSignalSpy signedIn(m_manager.get(), &NetworkManager::loginSuccess);
        m_manager->login(SamplePlatformSession::kNumber, SamplePlatformSession::kPassword, QString());
        QVERIFY(signedIn.wait(60000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt derives an application's standard data and settings locations from these two names,
        // so they are set before any client object exists.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        m_keychain.installAsNative();
    }

    // A fresh platform for every test: the attempts live in its memory.
    void init() { startPlatform(SamplePlatformSession::defaultOptions()); }

    void cleanup()
    {
        // The client ends before the platform it talks to.
        m_manager.reset();
        m_platform.reset();
    }

    // The sign-in is judged before anything is looked up: the unknown quiz is in this table with
    // 401, while a signed-in user gets 404 for it in unknownQuizIsNotFound.
    void routesNeedASignedInUser_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("quiz") << QByteArray("GET") << QStringLiteral("quizzes/qz-201");
        QTest::newRow("attempts") << QByteArray("GET") << QStringLiteral("quizzes/qz-201/attempts");
        QTest::newRow("start") << QByteArray("POST") << QStringLiteral("quizzes/qz-205/attempts");
        QTest::newRow("unknown quiz") << QByteArray("GET") << QStringLiteral("quizzes/qz-999");
        QTest::newRow("save") << QByteArray("PUT") << QStringLiteral("attempts/qz-201-att-1/answers");
        QTest::newRow("submission") << QByteArray("POST") << QStringLiteral("attempts/qz-201-att-1/submit");
        QTest::newRow("singular submission")
            << QByteArray("POST") << QStringLiteral("attempt/qz-201-att-1/submit");
    }

    void routesNeedASignedInUser()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // Once without the header and once with a token that the platform never issued; both must
        // be refused alike.
        QCOMPARE(fetch(method, path, QByteArray()).first, 401);
        QCOMPARE(fetch(method, path, QByteArrayLiteral("Bearer not-a-token")).first, 401);

        // The refused start began nothing.
        QCOMPARE(fetch("GET", QStringLiteral("quizzes/qz-205/attempts"), accessToken()).second.array(),
                 QJsonArray());
    }

    // Covers unknown ids, unknown members and methods that a path does not offer. The singular
    // "attempt" path exists for submitting, so saving through it is not found.
    void unknownQuizIsNotFound_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown id") << QByteArray("GET") << QStringLiteral("quizzes/qz-999");
        QTest::newRow("unknown id's attempts")
            << QByteArray("GET") << QStringLiteral("quizzes/qz-999/attempts");
        QTest::newRow("start of an unknown id")
            << QByteArray("POST") << QStringLiteral("quizzes/qz-999/attempts");
        // The encoded slash keeps the id one path segment, so "..%2Fme" arrives as a quiz id and
        // not as a way to another route. It must be looked up as an id and found missing.
        QTest::newRow("id naming another file") << QByteArray("GET") << QStringLiteral("quizzes/..%2Fme");
        QTest::newRow("id with a path") << QByteArray("GET") << QStringLiteral("quizzes/quizzes%2Fqz-201");
        QTest::newRow("other member") << QByteArray("GET") << QStringLiteral("quizzes/qz-201/answers");
        QTest::newRow("unknown attempt") << QByteArray("PUT") << QStringLiteral("attempts/att-999/answers");
        QTest::newRow("unknown attempt's submission")
            << QByteArray("POST") << QStringLiteral("attempts/att-999/submit");
        QTest::newRow("saving on the singular path")
            << QByteArray("PUT") << QStringLiteral("attempt/qz-201-att-1/answers");
        QTest::newRow("attempt id with a path")
            << QByteArray("PUT") << QStringLiteral("attempts/x%2F..%2Fy/answers");
    }

    void unknownQuizIsNotFound()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const auto answer = fetch(method, path, accessToken());
        QCOMPARE(answer.first, 404);
        // The refusal has to bring a text that can be shown, not just the status.
        QVERIFY(!answer.second.object().value(QStringLiteral("message")).toString().isEmpty());
    }

    // state holds a QuizController state as an int, so that the column needs no type of its own.
    // history lists the finished attempts' ids, newest first, and its length is also what load
    // waits for.
    void everySampleQuizLoads_data()
    {
        QTest::addColumn<QString>("quizId");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("questionCount");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("leaderboardSize");

        // With finished attempts and none open, the page goes straight to the result instead of
        // offering a start.
        QTest::newRow("practice with two finished attempts")
            << QStringLiteral("qz-201") << int(QuizController::Result) << QStringLiteral("ORDINARY") << 6
            << QStringList({"qz-201-att-2", "qz-201-att-1"}) << true << 0;
        QTest::newRow("timed, open since the platform started")
            << QStringLiteral("qz-202") << int(QuizController::Ready) << QStringLiteral("TIMED") << 3
            << QStringList() << true << 3;
        QTest::newRow("timed, opening later") << QStringLiteral("qz-203") << int(QuizController::Ready)
                                              << QStringLiteral("TIMED") << 2 << QStringList() << false << 0;
        // A quiz that shows just its ranking: it loads into the Leaderboard state and cannot be
        // started, though it has questions.
        QTest::newRow("leaderboard only") << QStringLiteral("qz-204") << int(QuizController::Leaderboard)
                                          << QStringLiteral("TIMED") << 2 << QStringList() << false << 3;
        QTest::newRow("ordinary") << QStringLiteral("qz-205") << int(QuizController::Ready)
                                  << QStringLiteral("ORDINARY") << 3 << QStringList() << true << 0;
        QTest::newRow("ordinary, with pictures")
            << QStringLiteral("qz-206") << int(QuizController::Ready) << QStringLiteral("ORDINARY") << 3
            << QStringList() << true << 0;
        QTest::newRow("ordinary, in no course")
            << QStringLiteral("qz-207") << int(QuizController::Ready) << QStringLiteral("ORDINARY") << 2
            << QStringList() << true << 0;
        QTest::newRow("ordinary, in no course, its ranking published")
            << QStringLiteral("qz-208") << int(QuizController::Ready) << QStringLiteral("ORDINARY") << 2
            << QStringList() << true << 2;
    }

    void everySampleQuizLoads()
    {
        QFETCH(QString, quizId);
        QFETCH(int, state);
        QFETCH(QString, type);
        QFETCH(int, questionCount);
        QFETCH(QStringList, history);
        QFETCH(bool, available);
        QFETCH(int, leaderboardSize);
        const auto controller = controllerFor(quizId);

        // Waits for exactly as many attempts as the row names, so the ids compared below are
        // complete.
        QVERIFY(load(*controller, int(history.size())));

        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->quizType(), type);
        QVERIFY(!controller->title().isEmpty());
        QCOMPARE(controller->questions().size(), questionCount);
        QCOMPARE(SamplePlatformSession::idsOf(controller->attempts()), history);
        // Judged once two of the platform's answers have told its time.
        QTRY_VERIFY_WITH_TIMEOUT(m_serverTime->confirmed(), 60000);
        // Availability is polled, because it can change once the platform's time is confirmed.
        QTRY_COMPARE_WITH_TIMEOUT(controller->available(), available, 60000);
        QCOMPARE(controller->leaderboard().size(), leaderboardSize);
    }

    void finishedAttemptIsTheNewest()
    {
        const auto answer = fetch("GET", QStringLiteral("quizzes/qz-201"), accessToken());
        QCOMPARE(answer.first, 200);
        const QJsonObject details = answer.second.object();
        QVERIFY(details.value(QStringLiteral("activeAttempt")).isNull());
        // Both finished attempts are in the history; the details name the later one, and nothing
        // is open.
        QCOMPARE(details.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("qz-201-att-2"));
        // Links are written for the demo's port and answered on the server's own origin.
        const QString link = details.value(QStringLiteral("quiz"))
                                 .toObject()
                                 .value(QStringLiteral("customGptLink"))
                                 .toString();
        QVERIFY2(link.startsWith(m_platform->apiBase().resolved(QUrl(QStringLiteral("/"))).toString()),
                 qPrintable(link));
    }

    void ordinaryQuizStartsOnce()
    {
        const auto controller = controllerFor(QStringLiteral("qz-205"));
        QVERIFY(load(*controller, 0));

        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        // A new attempt stands at revision 1 with no answers, the base that the first save has to
        // name.
        QCOMPARE(controller->revision(), 1);
        QCOMPARE(controller->answers(), QVariantMap());
        QVERIFY(controller->canEdit());

        // The open attempt comes back as it is, and a reload finds it open.
        const auto again = fetch("POST", QStringLiteral("quizzes/qz-205/attempts"), accessToken());
        // A second start gives 200 with the attempt that is already open, not 201. An ordinary
        // quiz has no time limit, so the attempt has no expiresAt at all.
        QCOMPARE(again.first, 200);
        const QJsonObject attempt = again.second.object();
        QCOMPARE(attempt.value(QStringLiteral("status")).toString(), QStringLiteral("ACTIVE"));
        QCOMPARE(attempt.value(QStringLiteral("revision")).toInt(), 1);
        QVERIFY(!attempt.contains(QStringLiteral("expiresAt")));

        const auto reopened = controllerFor(QStringLiteral("qz-205"));
        QVERIFY(load(*reopened, 0));
        QCOMPARE(reopened->state(), QuizController::Active);
        // Two controllers for the same user and quiz share one local file.
        QCOMPARE(reopened->localPath(), controller->localPath());
        // One attempt after two starts and a reload.
        QCOMPARE(fetch("GET", QStringLiteral("quizzes/qz-205/attempts"), accessToken()).second.array().size(),
                 1);
    }

    // The hold that lets the start placeholder be seen: each start of the held quiz waits, then is
    // refused, and begins nothing, so the quiz can be started (and held) again.
    void heldQuizStartIsRefusedAfterItsHold()
    {
        // init has already started a default platform; this one replaces it, and the client with
        // it.
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.heldStartQuiz = QStringLiteral("qz-205");
        options.startHoldMs = 400;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;

        // The second round would fail if the first had left an attempt or a hold behind.
        for (int round = 0; round < 2; ++round) {
            const auto controller = controllerFor(QStringLiteral("qz-205"));
            QVERIFY(load(*controller, 0));
            QCOMPARE(controller->state(), QuizController::Ready);
            QSignalSpy feedback(controller.get(), &QuizController::feedback);
            // Started before the request, so the measured time includes the whole hold.
            QElapsedTimer held;
            held.start();
            controller->startAttempt();
            // True as soon as the call returns, before any answer can have come: this is the
            // moment in which the placeholder is seen.
            QVERIFY(controller->startingAttempt());

            QTRY_VERIFY_WITH_TIMEOUT(!controller->startingAttempt(), 60000);
            // A coarse timer may fire a little early.
            QVERIFY2(held.elapsed() >= 350, qPrintable(QString::number(held.elapsed())));
            QCOMPARE(controller->state(), QuizController::Ready);
            // One refusal gives one message, whose second argument is its kind.
            QCOMPARE(feedback.size(), 1);
            QCOMPARE(feedback.first().at(1).toString(), QStringLiteral("error"));
            QCOMPARE(fetch("GET", QStringLiteral("quizzes/qz-205/attempts"), accessToken()).second.array(),
                     QJsonArray());
            QVERIFY(quizDetails(QStringLiteral("qz-205")).value(QStringLiteral("activeAttempt")).isNull());
        }

        // Other quizzes start as before.
        QVERIFY(!started(QStringLiteral("qz-206")).isEmpty());
    }

    // Every picture a sample question shows is on the platform's media origin.
    void questionImagesAreServed()
    {
        // The links are collected first and fetched afterwards, so the check that the list is not
        // empty keeps the test from passing without having looked at a picture.
        QStringList images;
        for (const char *quizId : {"qz-201", "qz-202", "qz-203", "qz-204", "qz-205", "qz-206"}) {
            const QJsonArray questions = quizDetails(QString::fromLatin1(quizId))
                                             .value(QStringLiteral("quiz"))
                                             .toObject()
                                             .value(QStringLiteral("questions"))
                                             .toArray();
            for (const QJsonValue &question : questions) {
                const QString image = question.toObject().value(QStringLiteral("imageUrl")).toString();
                if (!image.isEmpty())
                    images.append(image);
            }
        }
        QVERIFY(!images.isEmpty());
        const QString origin = m_platform->apiBase().resolved(QUrl(QStringLiteral("/"))).toString();
        for (const QString &image : std::as_const(images)) {
            // The prefix holds scheme, host and port, so a link with another port would fail here
            // before it is fetched.
            QVERIFY2(image.startsWith(origin), qPrintable(image));
            std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(image))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(60000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            // The full eight-byte PNG signature, so an error page sent with status 200 would not
            // pass.
            QVERIFY2(reply->readAll().startsWith("\x89PNG\r\n\x1a\n"), qPrintable(image));
        }
    }

    void timedQuizStartFollowsItsWindow()
    {
        // A timed quiz needs a nickname, and one made of blanks counts as none. The attempt is
        // refused with 400, so the quiz is still unstarted for the controller below.
        QCOMPARE(fetch("POST", QStringLiteral("quizzes/qz-202/attempts"), accessToken(),
                       {{QStringLiteral("nickname"), QStringLiteral("  ")}})
                     .first,
                 400);
        const auto early = fetch("POST", QStringLiteral("quizzes/qz-203/attempts"), accessToken(),
                                 {{QStringLiteral("nickname"), QStringLiteral("bob")}});
        // 403 both for the quiz that opens later and for the one that shows only its ranking: the
        // request is well formed, but the quiz cannot be started now.
        QCOMPARE(early.first, 403);
        QVERIFY(!early.second.object().value(QStringLiteral("message")).toString().isEmpty());
        QCOMPARE(fetch("POST", QStringLiteral("quizzes/qz-204/attempts"), accessToken(),
                       {{QStringLiteral("nickname"), QStringLiteral("bob")}})
                     .first,
                 403);

        const auto controller = controllerFor(QStringLiteral("qz-202"));
        QVERIFY(load(*controller, 0));
        // The quiz opens as the platform starts; a Date's whole second may still lie before it.
        QTRY_VERIFY_WITH_TIMEOUT(controller->available(), 60000);
        // The blanks around the name are cut off; the platform's record below holds "bob".
        controller->startAttempt(QStringLiteral(" bob "));
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);

        const QJsonObject quiz = fetch("GET", QStringLiteral("quizzes/qz-202"), accessToken())
                                     .second.object()
                                     .value(QStringLiteral("quiz"))
                                     .toObject();
        const QJsonObject attempt = fetch("GET", QStringLiteral("quizzes/qz-202/attempts"), accessToken())
                                        .second.array()
                                        .first()
                                        .toObject();
        QCOMPARE(attempt.value(QStringLiteral("nickname")).toString(), QStringLiteral("bob"));
        const QDateTime startsAt =
            QDateTime::fromString(quiz.value(QStringLiteral("startsAt")).toString(), Qt::ISODateWithMs);
        QVERIFY(startsAt.isValid());
        // The deadline is counted from the quiz's opening and not from the attempt's start: 3600
        // seconds after startsAt, however late the student began.
        QCOMPARE(
            QDateTime::fromString(attempt.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs),
            startsAt.addSecs(3600));
    }

    // The platform's clock set off the computer's, either way: its quiz answers carry its own
    // time, and the client counts a timed attempt down by it.
    void timedAttemptCountsByThePlatformsClock_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::newRow("platform ten minutes ahead") << qint64(600);
        QTest::newRow("platform ten minutes behind") << qint64(-600);
    }

    void timedAttemptCountsByThePlatformsClock()
    {
        QFETCH(qint64, offset);
        // Started before the platform, so its reading is never less than the time for which the
        // quiz has been open.
        QElapsedTimer sincePlatformStart;
        sincePlatformStart.start();
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.quizClockOffsetSeconds = offset;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;

        // Sent by hand, because fetch gives back no headers and this check needs Date.
        QNetworkRequest request(m_platform->apiBase().resolved(QUrl(QStringLiteral("quizzes/qz-202"))));
        request.setRawHeader("Authorization", accessToken());
        const QDateTime before = QDateTime::currentDateTimeUtc();
        std::unique_ptr<QNetworkReply> reply(m_network.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        const QDateTime stamped = ServerClock::parseHttpDate(reply->rawHeader("Date"));
        QVERIFY2(stamped.isValid(), reply->rawHeader("Date").constData());
        // Whole seconds, cut toward the past.
        QVERIFY(stamped >= before.addSecs(offset - 1) && stamped <= after.addSecs(offset));

        // Built without controllerFor, so the interval for saving stays at its default.
        QuizController::Configuration configuration;
        configuration.network = m_manager.get();
        configuration.userId = [] { return QStringLiteral("u-1001"); };
        configuration.serverTime = m_serverTime.get();
        QuizController controller(std::move(configuration));
        controller.setQuizId(QStringLiteral("qz-202"));
        QVERIFY(load(controller, 0));
        // The quiz opens as the platform starts; a Date's whole second may still lie before it.
        QTRY_VERIFY_WITH_TIMEOUT(controller.available(), 60000);
        controller.startAttempt(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(controller.state(), QuizController::Active, 60000);

        // The quiz opened when the platform started, for an hour of the platform's time.
        const qint64 elapsed = sincePlatformStart.elapsed() / 1000;
        // With 5 seconds elapsed, between 3593 and 3600 may be left; the 2 seconds allow for
        // rounding to whole ones. Counted by the computer's clock, the result would be off by the
        // offset, about 4200 or 3000, and fall outside.
        QVERIFY2(controller.remainingSeconds() <= 3600 && controller.remainingSeconds() >= 3600 - elapsed - 2,
                 qPrintable(QStringLiteral("%1 left, %2 s since the start")
                                .arg(controller.remainingSeconds())
                                .arg(elapsed)));
    }

    void saveAppliesAnswersAndRaisesTheRevision()
    {
        const QString attemptId = started(QStringLiteral("qz-205"));
        QVERIFY(!attemptId.isEmpty());
        const QString path = QStringLiteral("attempts/%1/answers").arg(attemptId);

        // A written answer that the student has marked as correct; the mark travels with the
        // answer and must come back with it.
        QJsonObject graded = answer(QStringLiteral("qz-205-q3"), QStringLiteral("To compare"));
        graded.insert(QStringLiteral("selfGradedCorrect"), true);
        // Two answers in one save raise the revision by one, from 1 to 2.
        const auto first =
            fetch("PUT", path, accessToken(), answers(1, {answer(QStringLiteral("qz-205-q1"), 1), graded}));
        QCOMPARE(first.first, 200);
        const QJsonObject saved = first.second.object();
        QCOMPARE(saved.value(QStringLiteral("revision")).toInt(), 2);
        QCOMPARE(answersOf(saved),
                 (QVariantMap{{QStringLiteral("qz-205-q1"), 1},
                              {QStringLiteral("qz-205-q3"), QStringLiteral("To compare")}}));
        QCOMPARE(saved.value(QStringLiteral("answers"))
                     .toArray()
                     .last()
                     .toObject()
                     .value(QStringLiteral("selfGradedCorrect")),
                 QJsonValue(true));

        // Null removes the entry for the question, so the list afterwards holds just the written
        // answer. It is a change like any other and raises the revision to 3.
        const auto cleared = fetch("PUT", path, accessToken(),
                                   answers(2, {answer(QStringLiteral("qz-205-q1"), QJsonValue::Null)}));
        QCOMPARE(cleared.first, 200);
        QCOMPARE(cleared.second.object().value(QStringLiteral("revision")).toInt(), 3);
        QCOMPARE(answersOf(cleared.second.object()),
                 (QVariantMap{{QStringLiteral("qz-205-q3"), QStringLiteral("To compare")}}));
        // The reload shows what was saved.
        const QJsonObject open =
            quizDetails(QStringLiteral("qz-205")).value(QStringLiteral("activeAttempt")).toObject();
        QCOMPARE(open.value(QStringLiteral("revision")).toInt(), 3);
        QCOMPARE(answersOf(open), answersOf(cleared.second.object()));
    }

    // The code tells the client how to react, as all three refusals have the same status, 409.
    void refusedSavesCarryTheirCode_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::newRow("old revision")
            << QStringLiteral("old revision") << QStringLiteral("ATTEMPT_REVISION_CONFLICT");
        QTest::newRow("old question stamp")
            << QStringLiteral("old stamp") << QStringLiteral("QUESTION_VERSION_CONFLICT");
        QTest::newRow("submitted attempt") << QStringLiteral("submitted") << QStringLiteral("ATTEMPT_CLOSED");
    }

    void refusedSavesCarryTheirCode()
    {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        const QString attemptId = started(QStringLiteral("qz-205"));
        QVERIFY(!attemptId.isEmpty());
        const QString path = QStringLiteral("attempts/%1/answers").arg(attemptId);
        // The first accepted save: the teacher then changes the second question.
        QCOMPARE(
            fetch("PUT", path, accessToken(), answers(1, {answer(QStringLiteral("qz-205-q1"), 1)})).first,
            200);
        // The attempt is at revision 2 now. This request is kept for the submitted case; the other
        // two replace it.
        QJsonObject request = answers(2, {answer(QStringLiteral("qz-205-q1"), 2)});
        // Revision 1 is out of date after the first save, while the question and its stamp are
        // still good.
        if (situation == QLatin1String("old revision"))
            request = answers(1, {answer(QStringLiteral("qz-205-q1"), 2)});
        else if (situation == QLatin1String("old stamp"))
            request = answers(2, {answer(QStringLiteral("qz-205-q2"), 1)});
        else
            QCOMPARE(fetch("POST", QStringLiteral("attempts/%1/submit").arg(attemptId), accessToken(),
                           answers(2, {}))
                         .first,
                     200);

        const auto refused = fetch("PUT", path, accessToken(), request);

        QCOMPARE(refused.first, 409);
        const QJsonObject body = refused.second.object();
        QCOMPARE(body.value(QStringLiteral("code")).toString(), code);
        QVERIFY(!body.value(QStringLiteral("message")).toString().isEmpty());
        // The refusal carries the attempt as it stands, so the client can catch up without asking
        // again.
        const QJsonObject attempt = body.value(QStringLiteral("attempt")).toObject();
        QCOMPARE(attempt.value(QStringLiteral("id")).toString(), attemptId);
        // Nothing of the refused save was kept.
        QCOMPARE(answersOf(attempt), (QVariantMap{{QStringLiteral("qz-205-q1"), 1}}));
        // 2 after the single accepted save, 3 if the submission came on top; the refused save adds
        // nothing.
        QCOMPARE(attempt.value(QStringLiteral("revision")).toInt(),
                 situation == QLatin1String("submitted") ? 3 : 2);
    }

    void unconfirmedSubmissionTakesNothing_data()
    {
        using Record = SampleQuizRoutes::UnconfirmedRecord;
        QTest::addColumn<Record>("record");
        // The record answering the submission: its id (empty for another attempt's) and status;
        // and the attempt's status in the list afterwards.
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("answeredStatus");
        QTest::addColumn<QString>("listedStatus");
        // Whether the submission took the answers, as any submission does.
        QTest::addColumn<bool>("takesAnswers");
        // An empty status text means that the record has no "status" key at all, not that the key
        // is empty. These rows also serve unconfirmedSubmissionThroughTheClient, so a new row must
        // hold for both tests.
        QTest::newRow("another attempt's record") << Record::AnotherAttempt << false << "SUBMITTED"
                                                  << "ACTIVE" << false;
        QTest::newRow("its own record without a status")
            << Record::OwnWithoutStatus << true << QString() << "ACTIVE" << false;
        QTest::newRow("its own record, ended") << Record::OwnEnded << true << "EXPIRED"
                                               << "EXPIRED" << false;
        // Every record of it leaves the status out from then on; it stays open.
        QTest::newRow("its own record, its status withheld from then on")
            << Record::OwnStatusWithheld << true << QString() << QString() << false;
        // Submitted, and no record of it ever says when.
        QTest::newRow("its own record, submitted without its time")
            << Record::OwnSubmittedWithoutTime << true << "SUBMITTED"
            << "SUBMITTED" << true;
    }

    // The platform that lets the client's word on an unconfirmed submission be seen: a submission
    // of that quiz takes none of its answers (or, submitted without its time, takes them as any
    // submission) and is answered with a record that does not say the attempt was submitted, each
    // time it comes; other quizzes submit as before.
    void unconfirmedSubmissionTakesNothing()
    {
        QFETCH(SampleQuizRoutes::UnconfirmedRecord, record);
        QFETCH(bool, own);
        QFETCH(QString, answeredStatus);
        QFETCH(QString, listedStatus);
        QFETCH(bool, takesAnswers);
        // The options name one quiz, so the other quizzes on the same platform can show the
        // ordinary behaviour at the end.
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.unconfirmedSubmissionQuiz = QStringLiteral("qz-207");
        options.unconfirmedSubmissionRecord = record;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        const QString attemptId = started(QStringLiteral("qz-207"));
        QVERIFY(!attemptId.isEmpty());

        // An attempt still open is answered so again; one that ended refuses the next submission.
        const bool ended =
            listedStatus == QLatin1String("EXPIRED") || listedStatus == QLatin1String("SUBMITTED");
        for (int round = 0; round < 2; ++round) {
            // Both rounds send revision 1. For the open attempts that stays right, because the
            // first submission changed nothing.
            const auto submitted = fetch("POST", QStringLiteral("attempts/%1/submit").arg(attemptId),
                                         accessToken(), answers(1, {answer(QStringLiteral("qz-207-q1"), 1)}));
            // An accepted submission answers with the attempt itself; a refused one wraps it in a
            // body under "attempt".
            const QJsonObject answered =
                round > 0 && ended ? submitted.second.object().value(QStringLiteral("attempt")).toObject()
                                   : submitted.second.object();
            QCOMPARE(submitted.first, round > 0 && ended ? 409 : 200);
            QVERIFY(!answered.value(QStringLiteral("id")).toString().isEmpty());
            // Compares with the expected answer both ways: a row for another attempt's record must
            // not show this attempt's id.
            QCOMPARE(answered.value(QStringLiteral("id")).toString() == attemptId, own);
            QCOMPARE(answered.contains(QStringLiteral("status")), !answeredStatus.isEmpty());
            QCOMPARE(answered.value(QStringLiteral("status")).toString(), answeredStatus);
            // Of these records only the other attempt's names a time of submission; the attempt's
            // own leaves the key out, even when its status is SUBMITTED.
            QCOMPARE(answered.contains(QStringLiteral("submittedAt")), !own);
        }
        const QJsonArray attempts =
            fetch("GET", QStringLiteral("quizzes/qz-207/attempts"), accessToken()).second.array();
        QCOMPARE(attempts.size(), 1);
        const QJsonObject listed = attempts.first().toObject();
        QCOMPARE(listed.value(QStringLiteral("id")).toString(), attemptId);
        QCOMPARE(listed.value(QStringLiteral("status")).toString(), listedStatus);
        QCOMPARE(listed.contains(QStringLiteral("status")), !listedStatus.isEmpty());
        QVERIFY(!listed.contains(QStringLiteral("submittedAt")));
        // The quiz gives it as the list does.
        const QJsonObject details = quizDetails(QStringLiteral("qz-207"));
        // The details put an open attempt under activeAttempt and an ended one under attempt. The
        // test takes the one that is filled, so it works for each row.
        const QJsonObject given = details.value(QStringLiteral("activeAttempt")).isObject()
                                      ? details.value(QStringLiteral("activeAttempt")).toObject()
                                      : details.value(QStringLiteral("attempt")).toObject();
        QCOMPARE(given.value(QStringLiteral("id")).toString(), attemptId);
        QCOMPARE(given.contains(QStringLiteral("status")), !listedStatus.isEmpty());
        // Taking the answers raises the revision from 1 to 2; otherwise revision and answers are
        // as at the start.
        QCOMPARE(listed.value(QStringLiteral("revision")).toInt(), takesAnswers ? 2 : 1);
        const QVariantMap given207{{QStringLiteral("qz-207-q1"), 1}};
        QCOMPARE(answersOf(listed), takesAnswers ? given207 : QVariantMap());

        // A quiz not named in the options is submitted normally on the same platform.
        const QString ordinary = started(QStringLiteral("qz-205"));
        const auto taken = fetch("POST", QStringLiteral("attempts/%1/submit").arg(ordinary), accessToken(),
                                 answers(1, {answer(QStringLiteral("qz-205-q1"), 1)}));
        QCOMPARE(taken.second.object().value(QStringLiteral("id")).toString(), ordinary);
        QCOMPARE(taken.second.object().value(QStringLiteral("status")).toString(),
                 QStringLiteral("SUBMITTED"));
    }

    // Uses the same rows, so the client is tried against the very records checked above; that test
    // fetches just the record and the listed status.
    void unconfirmedSubmissionThroughTheClient_data() { unconfirmedSubmissionTakesNothing_data(); }

    // The client meets those answers: it never calls the quiz submitted, and the attempt's record
    // in the list says what became of it. Still open, it is sent once more and then said not to be
    // taken, with Submit again; ended, the page shows the attempt as its record says it ended
    // (past its time without a submission, or submitted without a time, its answer held by the
    // platform); with no status anywhere, the submission stays owed, and the quiz loaded again says
    // that it is not confirmed, never that the attempt ended. The answer given stays.
    void unconfirmedSubmissionThroughTheClient()
    {
        QFETCH(SampleQuizRoutes::UnconfirmedRecord, record);
        QFETCH(QString, listedStatus);
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.unconfirmedSubmissionQuiz = QStringLiteral("qz-207");
        options.unconfirmedSubmissionRecord = record;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        const auto controller = controllerFor(QStringLiteral("qz-207"));
        QVERIFY(load(*controller, 0));
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        controller->setAnswer(QStringLiteral("qz-207-q1"), 1);
        // Waits until the answer is saved, so that the submission is the one thing left open.
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);
        bool saidSubmitted = false;
        // changed can come several times during a submission. The flag keeps a claim made in
        // between, which a check of the final state would miss. The controller is the context
        // object, so the connection ends with it.
        connect(controller.get(), &QuizController::changed, controller.get(),
                [&] { saidSubmitted = saidSubmitted || controller->attemptSubmitted(); });

        controller->submit();
        QTRY_VERIFY_WITH_TIMEOUT(controller->state() != QuizController::Submitting, 60000);

        // Two rows come here: another attempt's record, and its own without a status. In both the
        // list says that the attempt is open, so the student can go on and submit again.
        if (listedStatus == QLatin1String("ACTIVE")) {
            QCOMPARE(controller->state(), QuizController::Active);
            QVERIFY(controller->submissionNotTaken());
        } else if (listedStatus.isEmpty()) {
            // Neither the answer nor the list gives a status, so the controller locks the answers
            // and keeps the submission as owed.
            QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
            QVERIFY(controller->submissionOwed());
            QVERIFY(load(*controller, 1));
            QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
            // The state is OfflineReadOnly although the platform can be reached: here it stands
            // for the unknown outcome and not for a missing connection.
            QVERIFY(controller->online());
            QVERIFY(controller->attemptStandingUnknown());
            QVERIFY(controller->errorMessage().startsWith(
                QStringLiteral("Whether your quiz was submitted is not confirmed yet")));
            QVERIFY(controller->submissionOwed());
        } else {
            // The attempt has ended, so the result is shown; attemptStanding tells an expired
            // attempt from one submitted without a time.
            QCOMPARE(controller->state(), QuizController::Result);
            QCOMPARE(controller->attemptStanding(), listedStatus == QLatin1String("SUBMITTED")
                                                        ? QuizController::StandingSubmittedWithoutTime
                                                        : QuizController::StandingExpired);
            // Saved, or taken with the submission, the answer reached the platform.
            QCOMPARE(controller->unsentAnswersCount(), 0);
        }
        // Holds for the SUBMITTED row too: without a time of submission the client does not call
        // the attempt submitted.
        QVERIFY(!saidSubmitted);
        QVERIFY(!controller->attemptSubmitted());
        QCOMPARE(controller->answers().value(QStringLiteral("qz-207-q1")), QVariant(1));
    }

    // The platform that lets the client's word on answers not submitted to a quiz turned to its
    // results be seen: the first submission of that quiz is refused as closed, the attempt as it
    // stands, and from then on the quiz is leaderboard only and refuses every save and submission;
    // other quizzes submit as before. The client's page, which submitted, says the answers were
    // not submitted, and says it again when the quiz is opened again.
    void aQuizTurnedToItsResultsRefusesItsAnswers()
    {
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.turnToResultsQuiz = QStringLiteral("qz-202");
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        // The quiz is still an ordinary timed one; the submission below is what turns it.
        QVERIFY(!quizDetails(QStringLiteral("qz-202")).value(QStringLiteral("leaderboardOnly")).toBool());
        // Started outside the client, with the nickname a timed quiz asks for; the controller then
        // finds the attempt open when it loads.
        QVERIFY(!started(QStringLiteral("qz-202"), {{QStringLiteral("nickname"), QStringLiteral("Salma")}})
                     .isEmpty());
        auto controller = controllerFor(QStringLiteral("qz-202"));
        QVERIFY(load(*controller, 0));
        QCOMPARE(controller->state(), QuizController::Active);
        controller->setAnswer(QStringLiteral("qz-202-q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);

        controller->submit();
        const QString notSubmitted = QStringLiteral(
            "Your answers were not submitted: this quiz now shows only its results and ranking.");
        // The message is awaited, not the state, because it is the last thing to settle and has to
        // name the reason.
        QTRY_COMPARE_WITH_TIMEOUT(controller->errorMessage(), notSubmitted, 60000);
        QCOMPARE(controller->state(), QuizController::Leaderboard);
        QVERIFY(!controller->attemptSubmitted());
        // Nothing is owed: the refusal is final, so the client must not go on trying to submit.
        QVERIFY(!controller->submissionOwed());
        QVERIFY(quizDetails(QStringLiteral("qz-202")).value(QStringLiteral("leaderboardOnly")).toBool());
        const QJsonArray listed =
            fetch("GET", QStringLiteral("quizzes/qz-202/attempts"), accessToken()).second.array();
        QCOMPARE(listed.size(), 1);
        // The refusal leaves the record as it was, so the attempt is still listed as ACTIVE
        // although the quiz takes nothing more.
        QCOMPARE(listed.first().toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("ACTIVE"));
        const QString held = listed.first().toObject().value(QStringLiteral("id")).toString();
        // Revision 2 and the stamp of qz-202's questions are both right, so the closed quiz is the
        // sole reason left for the refusal.
        const auto save = fetch(
            "PUT", QStringLiteral("attempts/%1/answers").arg(held), accessToken(),
            answers(2, {answer(QStringLiteral("qz-202-q1"), 2, QStringLiteral("2025-02-01T08:00:00.000Z"))}));
        QCOMPARE(save.first, 409);
        QCOMPARE(save.second.object().value(QStringLiteral("code")).toString(),
                 QStringLiteral("ATTEMPT_CLOSED"));

        // The first controller is destroyed before the next is made, so the message must come from
        // what was kept and what the platform says, not from the object's memory.
        controller.reset();
        const auto reopened = controllerFor(QStringLiteral("qz-202"));
        QVERIFY(load(*reopened, 0));
        QCOMPARE(reopened->state(), QuizController::Leaderboard);
        QCOMPARE(reopened->errorMessage(), notSubmitted);

        const QString ordinary = started(QStringLiteral("qz-205"));
        const auto taken = fetch("POST", QStringLiteral("attempts/%1/submit").arg(ordinary), accessToken(),
                                 answers(1, {answer(QStringLiteral("qz-205-q1"), 1)}));
        // Another quiz on this platform still takes its submission.
        QCOMPARE(taken.first, 200);
    }

    // The platform that lets the client's word on a submission whose answer never came be seen:
    // it takes the submission at once and answers it only after the client gave it up by its
    // time-out (here, ended by the test). The page says that whether the quiz was submitted is not
    // confirmed yet; loaded again, it shows the attempt submitted, as the platform records it.
    void aSubmissionAnsweredTooLateIsNotKnownUntilTheRecordSays()
    {
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.slowSubmissionQuiz = QStringLiteral("qz-206");
        // Never within the test: the client's own time-out, as the test ends it, comes first.
        options.slowSubmissionAnswerMs = 600000;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        const auto controller = controllerFor(QStringLiteral("qz-206"));
        QVERIFY(load(*controller, 0));
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        controller->setAnswer(QStringLiteral("qz-206-q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);
        // Asks the platform directly, past the controller, so the test sees the record while the
        // client is still waiting for its answer.
        const auto listed = [this] {
            return fetch("GET", QStringLiteral("quizzes/qz-206/attempts"), accessToken())
                .second.array()
                .first()
                .toObject();
        };
        // Needed to name the one request that is to be ended below.
        const QString attemptId = listed().value(QStringLiteral("id")).toString();

        controller->submit();
        // The request may be ended only after the platform has taken the submission. Ended sooner,
        // it might never have arrived, and the test would show a different case.
        QTRY_COMPARE_WITH_TIMEOUT(listed().value(QStringLiteral("status")).toString(),
                                  QStringLiteral("SUBMITTED"), 60000);
        // Ends the request as its time-out would, so that the test need not wait for the real one.
        // The check fails if no such request was there to be ended.
        QVERIFY(quorin::test::RequestTimeOut::endNow(*m_manager,
                                                     QStringLiteral("attempts/%1/submit").arg(attemptId)));
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        // The wording names the missing answer, unlike the one for a dropped connection, so the
        // two causes can be told apart on the page.
        QCOMPARE(controller->errorMessage(),
                 QStringLiteral("Whether your quiz was submitted is not confirmed yet: the server did not "
                                "answer in time. It will be checked when the server answers again."));
        QVERIFY(!controller->attemptSubmitted());

        // The history now has one entry, the submitted attempt; the controller takes the outcome
        // from it and drops both the message and the debt.
        QVERIFY(load(*controller, 1));
        QCOMPARE(controller->state(), QuizController::Result);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(!controller->submissionOwed());
        QCOMPARE(controller->answers().value(QStringLiteral("qz-206-q1")), QVariant(1));
    }

    // The platform that lets the client's word on a submission whose connection closed after it
    // went out be seen: it takes the submission and closes the connection unanswered. The page says
    // that whether the quiz was submitted is not confirmed yet; loaded again, it shows the attempt
    // submitted, as the platform records it. The list of attempts may be unreadable besides, which
    // the quiz itself does not mind.
    void aDroppedSubmissionIsNotKnownUntilTheRecordSays_data()
    {
        // The second row also makes the list of attempts answer 500, so the outcome has to be read
        // from the quiz's own details.
        QTest::addColumn<bool>("unreadableList");
        QTest::newRow("the list readable") << false;
        QTest::newRow("the list answered 500") << true;
    }

    void aDroppedSubmissionIsNotKnownUntilTheRecordSays()
    {
        QFETCH(bool, unreadableList);
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.droppedSubmissionQuiz = QStringLiteral("qz-206");
        if (unreadableList)
            options.unreadableAttemptListQuiz = QStringLiteral("qz-206");
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        const auto controller = controllerFor(QStringLiteral("qz-206"));
        // Waits for the state alone and not through load, whose wait for the history makes no
        // sense for a list that cannot be read.
        controller->open();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Ready, 60000);
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        controller->setAnswer(QStringLiteral("qz-206-q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);
        const auto list = fetch("GET", QStringLiteral("quizzes/qz-206/attempts"), accessToken());
        // Shows that the option is in force, so that the second row really tests an unreadable
        // list.
        QCOMPARE(list.first, unreadableList ? 500 : 200);

        controller->submit();
        // The connection closes by itself here, so nothing has to be ended by the test as in the
        // time-out case.
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::OfflineReadOnly, 60000);
        QCOMPARE(
            controller->errorMessage(),
            QStringLiteral("Whether your quiz was submitted is not confirmed yet. It will be checked when "
                           "the server can be reached."));
        QVERIFY(!controller->attemptSubmitted());
        // Taken all the same.
        const QJsonObject given = quizDetails(QStringLiteral("qz-206"));
        QCOMPARE(given.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("SUBMITTED"));

        // The same controller asks again. Result must be reached in both rows, with the answer
        // from before the drop still in place.
        controller->retry();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        QVERIFY(controller->attemptSubmitted());
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->answers().value(QStringLiteral("qz-206-q1")), QVariant(1));
    }

    // The platform that lets the client's word on withdrawn answers be seen to yield to the
    // record: the quiz turned to its results refuses the page's submission, and the page says the
    // answers were not submitted; then the student's other device submits the attempt. Refresh
    // status, and the quiz opened again, which reads the attempt's file, show it submitted, with no
    // word that it was not.
    void aWithdrawnSubmissionYieldsToTheOtherDevicesSubmission()
    {
        SampleServer::Options options = SamplePlatformSession::defaultOptions();
        options.turnToResultsQuiz = QStringLiteral("qz-208");
        // Adds to the turned quiz the submission from elsewhere that the second half of the test
        // relies on.
        options.turnedAttemptSubmittedElsewhere = true;
        startPlatform(options);
        if (QTest::currentTestFailed())
            return;
        auto controller = controllerFor(QStringLiteral("qz-208"));
        QVERIFY(load(*controller, 0));
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);
        controller->setAnswer(QStringLiteral("qz-208-q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);
        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(
            controller->errorMessage(),
            QStringLiteral(
                "Your answers were not submitted: this quiz now shows only its results and ranking."),
            60000);
        QCOMPARE(controller->state(), QuizController::Leaderboard);
        // The client remembers that its submission was withdrawn; the loop below shows that this
        // gives way to the record.
        QVERIFY(controller->submissionWithdrawn());

        // The first round loads the same controller again, which still holds its own message; the
        // second makes a new one, which has only the kept file and the platform's answers.
        for (const bool reopened : {false, true}) {
            if (reopened)
                controller = controllerFor(QStringLiteral("qz-208"));
            QVERIFY(load(*controller, 1));
            // The quiz still shows only its results, so the state stays Leaderboard; what changes
            // is the word about the attempt.
            QCOMPARE(controller->state(), QuizController::Leaderboard);
            QCOMPARE(controller->errorMessage(), QString());
            QVERIFY(controller->attemptSubmitted());
            QVERIFY(!controller->submissionWithdrawn());
            QCOMPARE(controller->answers().value(QStringLiteral("qz-208-q1")), QVariant(1));
        }
    }

    void submissionScoresAndRanks()
    {
        const QString attemptId =
            started(QStringLiteral("qz-202"), {{QStringLiteral("nickname"), QStringLiteral("Bob")}});
        QVERIFY(!attemptId.isEmpty());
        const QString stamp = QStringLiteral("2025-02-01T08:00:00.000Z");

        // The singular path submits as well.
        const auto submitted =
            fetch("POST", QStringLiteral("attempt/%1/submit").arg(attemptId), accessToken(),
                  answers(1, {answer(QStringLiteral("qz-202-q1"), 1, stamp),
                              answer(QStringLiteral("qz-202-q2"), 0, stamp),
                              answer(QStringLiteral("qz-202-q3"), 1, stamp)}));

        QCOMPARE(submitted.first, 200);
        const QJsonObject attempt = submitted.second.object();
        QCOMPARE(attempt.value(QStringLiteral("status")).toString(), QStringLiteral("SUBMITTED"));
        QVERIFY(
            QDateTime::fromString(attempt.value(QStringLiteral("submittedAt")).toString(), Qt::ISODateWithMs)
                .isValid());
        // Three answers of which two are right give 2 out of 3.
        QCOMPARE(attempt.value(QStringLiteral("score")).toInt(), 2);
        QCOMPARE(attempt.value(QStringLiteral("maxScore")).toInt(), 3);
        const QJsonObject details = quizDetails(QStringLiteral("qz-202"));
        QVERIFY(details.value(QStringLiteral("activeAttempt")).isNull());
        QCOMPARE(details.value(QStringLiteral("attempt")).toObject().value(QStringLiteral("id")).toString(),
                 attemptId);
        const QJsonArray leaderboard = details.value(QStringLiteral("leaderboard")).toArray();
        // The three entries that the sample quiz begins with, and the student's own.
        QCOMPARE(leaderboard.size(), 4);
        QJsonObject own;
        for (const QJsonValue &entry : leaderboard) {
            // No entry may carry a user id; the student's own is known by the isCurrentUser flag
            // instead.
            QVERIFY(!entry.toObject().contains(QStringLiteral("userId")));
            if (entry.toObject().value(QStringLiteral("isCurrentUser")).toBool())
                own = entry.toObject();
        }
        QCOMPARE(own.value(QStringLiteral("nickname")).toString(), QStringLiteral("Bob"));
        QCOMPARE(own.value(QStringLiteral("score")).toInt(), 2);
        // The rank is given twice, in the entry and in the details, and the two must agree.
        QCOMPARE(own.value(QStringLiteral("rank")).toInt(), 2);
        QCOMPARE(details.value(QStringLiteral("rank")).toInt(), 2);
    }

    void writtenAnswersAwaitGrading()
    {
        const QString attemptId = started(QStringLiteral("qz-205"));
        QVERIFY(!attemptId.isEmpty());
        // Taken before the submission, so that the count of 1 at the end is known to come from it.
        QCOMPARE(quizDetails(QStringLiteral("qz-205")).value(QStringLiteral("pendingAnswersCount")).toInt(),
                 0);

        const auto submitted =
            fetch("POST", QStringLiteral("attempts/%1/submit").arg(attemptId), accessToken(),
                  answers(1, {answer(QStringLiteral("qz-205-q1"), 1),
                              answer(QStringLiteral("qz-205-q3"), QStringLiteral("To compare"))}));

        QCOMPARE(submitted.first, 200);
        // Of three questions the written one waits for its grade and counts in neither number. The
        // first is right and the second unanswered, hence 1 out of 2.
        QCOMPARE(submitted.second.object().value(QStringLiteral("score")).toInt(), 1);
        QCOMPARE(submitted.second.object().value(QStringLiteral("maxScore")).toInt(), 2);
        QCOMPARE(quizDetails(QStringLiteral("qz-205")).value(QStringLiteral("pendingAnswersCount")).toInt(),
                 1);
    }

    // The client against the platform: a save, the question the teacher changes after it, the
    // review, and the submission.
    void changedQuestionIsReviewedThroughTheClient()
    {
        const auto controller = controllerFor(QStringLiteral("qz-205"));
        QVERIFY(load(*controller, 0));
        controller->startAttempt();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Active, 60000);

        // This save raises the revision to 2, and after it the platform changes the second
        // question. The answer that follows still rests on the question as loaded, so its save
        // meets the conflict.
        controller->setAnswer(QStringLiteral("qz-205-q1"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 2, 60000);
        controller->setAnswer(QStringLiteral("qz-205-q2"), 1);

        // The fourth option shows that the changed question has reached the client, which happens
        // along with the review.
        QTRY_COMPARE_WITH_TIMEOUT(
            controller->questions().at(1).toMap().value(QStringLiteral("options")).toList().size(), 4, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::ReviewRequired, 60000);
        QCOMPARE(controller->reviewQuestionIds(), QVariantList{QStringLiteral("qz-205-q2")});
        // Keeping the answer settles the review but does not show as saved until the revision
        // rises; syncNow asks for the save without waiting for the interval.
        controller->keepChangedAnswer(QStringLiteral("qz-205-q2"));
        controller->syncNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller->revision(), 3, 60000);
        QCOMPARE(controller->state(), QuizController::Active);

        controller->submit();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Result, 60000);
        // Two saves bring the attempt from 1 to 3, and the submission makes it 4.
        QCOMPARE(controller->revision(), 4);
        const QJsonObject finished =
            quizDetails(QStringLiteral("qz-205")).value(QStringLiteral("attempt")).toObject();
        QCOMPARE(answersOf(finished),
                 (QVariantMap{{QStringLiteral("qz-205-q1"), 1}, {QStringLiteral("qz-205-q2"), 1}}));
        QCOMPARE(finished.value(QStringLiteral("score")).toInt(), 2);
    }

    void attemptExpiresThirtySecondsAfterItsDeadline()
    {
        // The routes alone, on a clock of the test's own.
        QDateTime clock = QDateTime::currentDateTimeUtc();
        // Takes three things: the data folder, a function that names the user of a request, and
        // the clock. Here a request with an Authorization header of whatever content counts as
        // u-1001. The clock is captured by reference, so assigning to the variable moves the
        // platform's time.
        SampleQuizRoutes routes(
            QStringLiteral(QUORIN_SAMPLE_DATA_DIR),
            [](const SampleQuizRoutes::Request &request) {
                return request.hasHeader("Authorization") ? QStringLiteral("u-1001") : QString();
            },
            [&clock] { return clock; });
        // Declared after the routes, so the server is destroyed before the handlers it was given.
        quorin::test::FixtureServer server;
        QVERIFY(server.listen());
        routes.addTo(server);
        // Talks to this server instead of m_platform, which init has started as well; fetch would
        // reach the wrong one.
        const auto send = [&](const QByteArray &method, const QString &path, const QJsonObject &body) {
            QNetworkRequest request(server.url(QStringLiteral("/api/v1/") + path));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("Authorization", "Bearer any");
            std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(
                request, method, QJsonDocument(body).toJson(QJsonDocument::Compact)));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!finished.wait(10000))
                return qMakePair(-1, QJsonObject());
            return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                             QJsonDocument::fromJson(reply->readAll()).object());
        };
        const auto start = send("POST", QStringLiteral("quizzes/qz-202/attempts"),
                                {{QStringLiteral("nickname"), QStringLiteral("Bob")}});
        QCOMPARE(start.first, 201);
        const QString attemptId = start.second.value(QStringLiteral("id")).toString();
        // The deadline is read from the answer and not computed, so the test holds for whatever
        // length the quiz has.
        const QDateTime expiresAt = QDateTime::fromString(
            start.second.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs);
        QVERIFY(expiresAt.isValid());
        const QString stamp = QStringLiteral("2025-02-01T08:00:00.000Z");
        const QString path = QStringLiteral("attempts/%1/answers").arg(attemptId);

        // 29 seconds past the deadline a save is still taken, and raises the revision to 2.
        clock = expiresAt.addSecs(29);
        QCOMPARE(send("PUT", path, answers(1, {answer(QStringLiteral("qz-202-q1"), 1, stamp)})).first, 200);
        // At exactly 30 seconds the grace is over. The save names the right revision, 2, so its
        // refusal comes from the time alone.
        clock = expiresAt.addSecs(30);
        const auto expired = send("PUT", path, answers(2, {answer(QStringLiteral("qz-202-q1"), 2, stamp)}));
        QCOMPARE(expired.first, 409);
        QCOMPARE(expired.second.value(QStringLiteral("code")).toString(), QStringLiteral("ATTEMPT_EXPIRED"));
        // The submission has no longer grace than the save; it is refused with the same code.
        const auto late = send("POST", QStringLiteral("attempts/%1/submit").arg(attemptId), answers(2, {}));
        QCOMPARE(late.second.value(QStringLiteral("code")).toString(), QStringLiteral("ATTEMPT_EXPIRED"));
    }

    void chatPagesShowWhatTheyWereAsked()
    {
        // Decoded, the question reads "C++ & <b>", a line break and "x". The leading slash leaves
        // the API path, so the request goes to the root of the platform.
        QNetworkRequest outside(m_platform->apiBase().resolved(
            QUrl(QStringLiteral("/?model=auto&q=C%2B%2B%20%26%20%3Cb%3E%0Ax"))));
        std::unique_ptr<QNetworkReply> reply(m_network.get(outside));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader)
                    .toString()
                    .startsWith(QStringLiteral("text/html")));
        const QString page = QString::fromUtf8(reply->readAll());
        // The text must come back as text: the ampersand and the angle brackets escaped, and the
        // line break turned into an HTML one.
        QVERIFY2(page.contains(QStringLiteral("C++ &amp; &lt;b&gt;<br>x")), qPrintable(page));

        // The quiz's own page, as the details name it.
        const QString link = quizDetails(QStringLiteral("qz-201"))
                                 .value(QStringLiteral("quiz"))
                                 .toObject()
                                 .value(QStringLiteral("customGptLink"))
                                 .toString();
        // The link is followed as the details give it, so it has to point to the running server,
        // port included.
        std::unique_ptr<QNetworkReply> own(m_network.get(QNetworkRequest(QUrl(link))));
        QSignalSpy ownFinished(own.get(), &QNetworkReply::finished);
        QVERIFY(ownFinished.wait(60000));
        QCOMPARE(own->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }
};

// No window is needed, but the timers and network replies need the event loop of the
// QCoreApplication that this main sets up.
QTEST_GUILESS_MAIN(tst_SampleQuizRoutes)
#include "tst_SampleQuizRoutes.moc"
