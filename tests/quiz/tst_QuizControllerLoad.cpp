/*
 * These tests cover how a QuizController loads a quiz: which requests it sends, which state each
 * kind of reply leads to and what survives a failed or repeated load. A scripted local server
 * plays the replies in the order a test gives them and can hold one back, so in-between states can
 * be observed. The clock, the timer intervals and the session store come from the harness, which
 * lets tests move time by hand and count file writes. Further tests compare property values with
 * the change signals announced for them, check the controller against the quiz page, and destroy a
 * controller while a reply is still on its way.
 */
#include "quiz/QuizController.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizSessionStore.h"
#include "tests/quiz/QuizControllerHarness.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

using quorin::test::FixtureServer;
using quorin::test::QuizControllerHarness;
using Response = FixtureServer::Response;

// Lets whole server replies be used as a data column. The macro has to stand at global scope,
// before the first addColumn<Response>.
Q_DECLARE_METATYPE(FixtureServer::Response)

namespace {

// Expected texts are compared word for word, so a change of wording in the controller has to be
// repeated here.
const QString kDeadlineText = QStringLiteral("The deadline is based on the official quiz start time.");
const QString kExpiredText = QStringLiteral("This quiz has expired.");
// The start is fixed in UTC. The availability rows give their clock as seconds before or after it,
// so they do not depend on the day the tests run.
const QDateTime kStart = QDateTime(QDate(2031, 3, 14), QTime(9, 30), Qt::UTC);

// Order and duplicates are kept, and an attempt without an id shows up as an empty string, so
// comparing the list catches a wrong order as well as an entry that should have been left out.
QStringList attemptIds(const QVariantList &attempts)
{
    QStringList ids;
    for (const QVariant &attempt : attempts)
        ids.append(attempt.toMap().value(QStringLiteral("id")).toString());
    return ids;
}

// The ids of a history answer, with the members that set their order.
QJsonObject finished(const QString &id, const QJsonObject &times)
{
    // The id and status are inserted after the times and would replace members of the same name.
    QJsonObject attempt = times;
    attempt.insert(QStringLiteral("id"), id);
    attempt.insert(QStringLiteral("status"), QStringLiteral("SUBMITTED"));
    return attempt;
}

// Every property's value and which change signals went out, around one step of a test.
class PropertyAnnouncements
{
public:
    // The values are read before the spies are attached, and both cover the same moment. Create
    // the object after the load and right before the step, or the load's own changes are counted
    // too.
    explicit PropertyAnnouncements(QuizController *controller)
        : m_controller(controller)
        , m_before(values())
    {
        const QMetaObject &meta = QuizController::staticMetaObject;
        // Starting at propertyOffset() skips what QObject declares, such as objectName. Position p
        // in m_before and m_spies therefore stands for property propertyOffset() + p, and the
        // other loops rely on that.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            // A property without a change signal gets a null entry, which keeps the positions
            // aligned. The "2" is the prefix that Qt's SIGNAL() macro puts before a signature, and
            // this QSignalSpy constructor expects it.
            m_spies.emplace_back(
                property.hasNotifySignal()
                    ? std::make_unique<QSignalSpy>(controller, QByteArray("2") +
                                                                   property.notifySignal().methodSignature())
                    : nullptr);
        }
    }

    // The properties whose signal was emitted, each once per change.
    [[nodiscard]] QStringList announced() const
    {
        QStringList names;
        const QMetaObject &meta = QuizController::staticMetaObject;
        for (std::size_t position = 0; position < m_spies.size(); ++position) {
            if (!m_spies.at(position))
                continue;
            // The name is added once per emission, so a signal sent twice for one step gives the
            // name twice and fails a comparison with a list that holds it once.
            for (qsizetype time = 0; time < m_spies.at(position)->size(); ++time)
                names.append(
                    QString::fromLatin1(meta.property(meta.propertyOffset() + int(position)).name()));
        }
        return names;
    }

    // The properties whose value differs from the one at construction.
    [[nodiscard]] QStringList changed() const
    {
        QStringList names;
        // The properties are read again at the time of the call. A value that changed and went
        // back is not reported here, while its signals still appear in announced().
        const QVariantList after = values();
        const QMetaObject &meta = QuizController::staticMetaObject;
        for (qsizetype position = 0; position < after.size(); ++position) {
            if (after.at(position) != m_before.at(position))
                names.append(
                    QString::fromLatin1(meta.property(meta.propertyOffset() + int(position)).name()));
        }
        return names;
    }

private:
    [[nodiscard]] QVariantList values() const
    {
        QVariantList read;
        const QMetaObject &meta = QuizController::staticMetaObject;
        // Same range and order as in the constructor, so two snapshots can be compared position by
        // position.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index)
            read.append(meta.property(index).read(m_controller));
        return read;
    }

    // Has to be declared before m_before: members are initialised in order of declaration, and
    // values() reads through this pointer. The controller is not owned and must outlive the
    // object.
    QuizController *m_controller;
    QVariantList m_before;
    // Held by pointer because a QSignalSpy cannot be copied or moved inside a vector, and because
    // a null marks a property without a signal.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

// Tests script the replies first and then load, since a request goes out as soon as the controller
// is opened. One harness serves the whole class, with init() and cleanup() run around each data
// row.
class tst_QuizControllerLoad : public QObject
{
    Q_OBJECT

private:
    QuizControllerHarness m_harness;

    FixtureServer &server() { return m_harness.server(); }

    // The default quiz plus the given members, such as an activeAttempt. Without members the
    // details describe a quiz with no attempt, which loads into Ready.
    static QJsonObject details(const QJsonObject &members = {})
    {
        return QuizControllerHarness::details(QuizControllerHarness::quiz(), members);
    }

    std::unique_ptr<QuizController> loaded(const QJsonObject &details) { return m_harness.loaded(details); }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    // What the quiz page reads of its controller, taken from the page itself: every member it
    // names is a property, signal or invokable of the controller (QML reads a missing one as
    // undefined, silently), and every property announces its changes, so bindings follow it.
    void surfaceAsQmlSeesIt()
    {
        const QMetaObject &meta = QuizController::staticMetaObject;
        // Begins after the inherited properties, because objectName does not follow the
        // controller's naming rule for signals.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            const QMetaProperty property = meta.property(index);
            // Each property its own signal: a binding to one is not re-read for every change.
            if (property.isConstant())
                QVERIFY2(!property.hasNotifySignal(), property.name());
            else
                QCOMPARE(property.notifySignal().name(), QByteArray(property.name()) + "Changed");
            // The page writes these two; every other state is the controller's alone.
            const bool writable = qstrcmp(property.name(), "quizId") == 0 ||
                                  qstrcmp(property.name(), "currentQuestionIndex") == 0;
            // Checked both ways: these two must be writable, and a setter added to any other
            // property fails the test.
            QCOMPARE(property.isWritable(), writable);
        }

        // The path comes from a macro that has to expand to a string literal, as QStringLiteral
        // takes nothing else.
        QFile page(QStringLiteral(QUORIN_QUIZ_PAGE));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QString document = QString::fromUtf8(page.readAll());
        // Captures the name after "controller.", so "controller.retry()" gives "retry". The word
        // boundary keeps out longer identifiers that merely end in "controller".
        static const QRegularExpression memberUse(QStringLiteral(R"(\bcontroller\.([A-Za-z_]\w*))"));
        // A set, because the page can name the same member many times and one lookup per name is
        // enough.
        QSet<QString> members;
        for (const QRegularExpressionMatch &match : memberUse.globalMatch(document))
            members.insert(match.captured(1));
        // Without a lower bound the test would pass with nothing checked if the page began to call
        // its controller by another name.
        QVERIFY2(members.size() > 10, "the page names too few members to be the quiz page");
        for (const QString &member : std::as_const(members)) {
            const QByteArray name = member.toLatin1();
            bool found = meta.indexOfProperty(name.constData()) >= 0;
            // Begins at 0 and not at methodOffset(), so inherited members of QObject count as
            // found too. The loop is skipped once a property matched.
            for (int index = 0; !found && index < meta.methodCount(); ++index) {
                const QMetaMethod method = meta.method(index);
                found = method.name() == name && (method.methodType() == QMetaMethod::Method ||
                                                  method.methodType() == QMetaMethod::Slot ||
                                                  method.methodType() == QMetaMethod::Signal);
            }
            QVERIFY2(found, qPrintable(QStringLiteral("the page reads controller.%1").arg(member)));
        }
    }

    // Creating a controller must have no effects of its own: no state change, no request and no
    // session folder.
    void freshControllerWaitsWithStoppedTimers()
    {
        auto controller = m_harness.makeController();
        QCOMPARE(controller->state(), QuizController::Idle);
        // With no attempt there is no deadline, and that is reported as -1 so that it cannot be
        // mistaken for 0 seconds left.
        QCOMPARE(controller->remainingSeconds(), -1);
        QVERIFY(controller->online());
        QVERIFY(!controller->canEdit());
        // With no quiz loaded nothing limits the availability, so the answer is yes.
        QVERIFY(controller->available());
        QCOMPARE(controller->currentQuestion(), QVariantMap());
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.sent(), QStringList());
        // Writes still queued are finished first, otherwise a folder created a moment later would
        // escape the check.
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(!QFileInfo::exists(QuizControllerHarness::dataFolder() + QStringLiteral("/quiz-sessions")));
    }

    // What QML creates takes the test hook's configuration while one is set, and the page's
    // production values otherwise.
    void defaultConstructionFollowsTheTestHook()
    {
        m_harness.answerDetails(details());
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        // The hook is shared by default-constructed controllers and captures this test object, so
        // it must not outlive the test. It is needed just for the one construction below.
        QuizController::setDefaultConfigurationForTests([this] {
            QuizController::Configuration configuration;
            configuration.network = &m_harness.network();
            configuration.userId = [] { return QStringLiteral("hooked"); };
            // Four different values show a mix-up of the order: sync comes first and the redirect
            // last, which the two readings below confirm with 11 and 14.
            configuration.intervals = {11, 12, 13, 14};
            return configuration;
        });
        auto hooked = std::make_unique<QuizController>();
        // Cleared before the first check, because a failing QCOMPARE returns at once and would
        // leave the hook set for later tests.
        QuizController::setDefaultConfigurationForTests({});
        QCOMPARE(hooked->timerForTests(QuizController::Timer::Sync).intervalMs, 11);
        QCOMPARE(hooked->timerForTests(QuizController::Timer::AiRedirect).intervalMs, 14);
        // Loading through the scripted server shows that the hook's network is in use as well, not
        // just its intervals.
        hooked->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*hooked));
        QCOMPARE(hooked->state(), QuizController::Ready);

        // This controller is never opened, so its real intervals can be read without a request
        // going out.
        const QuizController production;
        const QList<QPair<QuizController::Timer, int>> timers = {{QuizController::Timer::Sync, 750},
                                                                 {QuizController::Timer::Countdown, 1000},
                                                                 {QuizController::Timer::Reconnect, 10000},
                                                                 {QuizController::Timer::AiRedirect, 1000}};
        for (const auto &[timer, interval] : timers) {
            const QuizController::TimerReading reading = production.timerForTests(timer);
            QVERIFY(!reading.active);
            QCOMPARE(reading.intervalMs, interval);
        }
    }

    void unusableIdSendsNothing_data()
    {
        QTest::addColumn<QString>("quizId");
        // Ids are trimmed when set, so two blanks amount to no id.
        QTest::newRow("blank") << QStringLiteral("  ");
        // URL resolution drops a "." segment, so the request would go to "quizzes/" instead of to
        // one quiz.
        QTest::newRow("dot") << QStringLiteral(".");
        // The client would resolve "quizzes/.." to the API root itself.
        QTest::newRow("dot dot") << QStringLiteral("..");
    }

    void unusableIdSendsNothing()
    {
        QFETCH(QString, quizId);
        auto controller = m_harness.makeController();
        controller->setQuizId(quizId);
        QSignalSpy changed(controller.get(), &QuizController::changed);

        // Both ways of starting a load are tried, since each of them has to refuse the id.
        controller->open();
        controller->retry();
        QVERIFY(m_harness.settle());

        // The refusal is silent: the controller stays Idle instead of turning to Failed, and no
        // change is announced.
        QCOMPARE(controller->state(), QuizController::Idle);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(m_harness.sent(), QStringList());
    }

    void quizIdIsStoredTrimmed()
    {
        auto controller = m_harness.makeController();
        QSignalSpy idChanged(controller.get(), &QuizController::quizIdChanged);
        QSignalSpy changed(controller.get(), &QuizController::changed);

        controller->setQuizId(QStringLiteral(" q1 "));
        QCOMPARE(controller->quizId(), QStringLiteral("q1"));
        QCOMPARE(idChanged.size(), 1);

        // Both ids trim to the "q1" already stored, so the count of id changes stays at 1 and
        // nothing is reset.
        controller->setQuizId(QStringLiteral("q1"));
        controller->setQuizId(QStringLiteral("\tq1"));
        QCOMPARE(idChanged.size(), 1);
        QCOMPARE(changed.size(), 0);
        // Setting an id does not load by itself. The request waits for open().
        QCOMPARE(controller->state(), QuizController::Idle);
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.sent(), QStringList());
    }

    void secondOpenWhileLoadingSendsNothing()
    {
        // The held reply keeps the first load unfinished, so the calls below really meet a load in
        // progress.
        m_harness.answerDetails({QuizControllerHarness::held(QuizControllerHarness::json(details()))});
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);

        controller->open();
        QCOMPARE(controller->state(), QuizController::Loading);
        // Waits until the first request has reached the server, so that a second one would be seen
        // as an additional request.
        QTRY_COMPARE_WITH_TIMEOUT(server().requestCount(QuizControllerHarness::detailsRoute()), 1, 60000);
        controller->open();
        controller->retry();
        server().release(QuizControllerHarness::detailsRoute());

        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Ready, 60000);
        // Two requests make a full load, the details and then the history. A repeated load would
        // appear as an extra entry in the list below.
        QVERIFY(m_harness.waitForRequests(2));
        QCOMPARE(m_harness.sent(), QStringList({"GET /api/v1/quizzes/q", "GET /api/v1/quizzes/q/attempts"}));
    }

    void idTravelsAsOneEncodedSegment()
    {
        // The slash becomes %2F and the question mark %3F. Left as they are, "a/b?x" would be read
        // as two path segments and a query.
        const QString encoded = QStringLiteral("a%2Fb%3Fx");
        m_harness.answerDetails(details(), encoded);
        // The server has to be scripted under the encoded path, because that is the form in which
        // the request arrives.
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())}, encoded);
        auto controller = m_harness.makeController();
        controller->setQuizId(QStringLiteral("a/b?x"));

        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::Ready);
        QCOMPARE(m_harness.sent(),
                 QStringList({"GET /api/v1/quizzes/a%2Fb%3Fx", "GET /api/v1/quizzes/a%2Fb%3Fx/attempts"}));
    }

    // The rows fix the order of the decisions: leaderboardOnly comes first, then a usable
    // activeAttempt, then attempt with its status, and Ready if none applies. The attempt id shows
    // which one was taken.
    void stateFollowsTheDetails_data()
    {
        QTest::addColumn<QJsonObject>("members");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("attemptId");
        QTest::addColumn<QVariantMap>("answers");

        // One answer is an option index and one is text, so both kinds have to come through with
        // their type.
        const QJsonArray answered{
            QuizControllerHarness::answer(QStringLiteral("q1"), 1),
            QuizControllerHarness::answer(QStringLiteral("q2"), QStringLiteral("text"))};
        const QVariantMap answeredMap{{QStringLiteral("q1"), 1},
                                      {QStringLiteral("q2"), QStringLiteral("text")}};
        // The quiz shows its leaderboard, but the open attempt is still adopted: its id and
        // answers are expected as well.
        QTest::newRow("leaderboard only, with an open attempt")
            << QJsonObject{{QStringLiteral("leaderboardOnly"), true},
                           {QStringLiteral("activeAttempt"),
                            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"),
                                                           answered)}}
            << int(QuizController::Leaderboard) << QStringLiteral("a1") << answeredMap;
        QTest::newRow("open attempt")
            << QJsonObject{{QStringLiteral("activeAttempt"),
                            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"),
                                                           answered)}}
            << int(QuizController::Active) << QStringLiteral("a1") << answeredMap;
        // An empty object does not count as an open attempt, so the finished one under attempt is
        // used.
        QTest::newRow("empty open attempt, finished attempt")
            << QJsonObject{{QStringLiteral("activeAttempt"), QJsonObject()},
                           {QStringLiteral("attempt"),
                            QuizControllerHarness::attempt(QStringLiteral("a2"), QStringLiteral("SUBMITTED"),
                                                           answered)}}
            << int(QuizController::Result) << QStringLiteral("a2") << answeredMap;
        // A member that is no object is passed over, and " active " is matched without regard to
        // blanks and case, so this attempt is open even though it arrives under attempt.
        QTest::newRow("open attempt given as text, attempt status with blanks")
            << QJsonObject{{QStringLiteral("activeAttempt"), QStringLiteral("x")},
                           {QStringLiteral("attempt"),
                            QuizControllerHarness::attempt(QStringLiteral("a3"), QStringLiteral(" active "))}}
            << int(QuizController::Active) << QStringLiteral("a3") << QVariantMap();
        QTest::newRow("no attempt") << QJsonObject() << int(QuizController::Ready) << QString()
                                    << QVariantMap();
    }

    void stateFollowsTheDetails()
    {
        QFETCH(QJsonObject, members);
        QFETCH(int, state);
        QFETCH(QString, attemptId);
        QFETCH(QVariantMap, answers);

        const auto controller = loaded(details(members));
        QVERIFY(controller);

        QCOMPARE(int(controller->state()), state);
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(controller->online());
        QCOMPARE(controller->title(), QStringLiteral("Sample quiz"));
        QCOMPARE(controller->questions().size(), 5);
        QCOMPARE(controller->answers(), answers);
        // The session file path names the attempt held, so it shows which one was adopted.
        QCOMPARE(controller->localPath(),
                 QuizControllerHarness::sessionFile(QStringLiteral("u1"), attemptId));
        // The revision comes with the attempt: 3 for each row that has one, also in Leaderboard
        // and Result, and 0 where there is none.
        QCOMPARE(controller->revision(), attemptId.isEmpty() ? 0 : 3);
        // Holding an attempt is not enough to edit it. In the Leaderboard row it is open, and
        // editing is still refused.
        QCOMPARE(controller->canEdit(), state == int(QuizController::Active));
        // Settling first makes sure that a late extra request would be in the list.
        QVERIFY(m_harness.settle());
        QCOMPARE(m_harness.sent(), QStringList({"GET /api/v1/quizzes/q", "GET /api/v1/quizzes/q/attempts"}));
    }

    void notFoundOnAFreshPageFailsThenReconnects()
    {
        // The replies are used up in order: the first load meets the 404 and the reconnect gets
        // the details.
        m_harness.answerDetails(
            {QuizControllerHarness::json(
                 QJsonObject{{QStringLiteral("message"), QStringLiteral("No such quiz")}}, 404),
             QuizControllerHarness::json(details())});
        m_harness.answerHistory({QuizControllerHarness::json(QJsonArray())});
        // The third interval is the reconnect timer's, set to 30 ms. The others are ten minutes,
        // so they cannot fire during the test.
        auto controller = m_harness.makeController({600000, 600000, 30, 600000});
        controller->setQuizId(QuizControllerHarness::kQuizId);
        // Each entry records state, message and connection at the moment of the signal, so a step
        // that is passed through quickly is not lost.
        QStringList seen;
        connect(controller.get(), &QuizController::changed, this, [&seen, &controller] {
            seen.append(
                QStringLiteral("%1|%2|%3")
                    .arg(int(controller->state()))
                    .arg(controller->errorMessage())
                    .arg(controller->online() ? QStringLiteral("online") : QStringLiteral("offline")));
        });

        controller->open();
        // The failure's text for the user is the server's message.
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 2, 60000);
        // Just the first two entries are compared, because the reconnect can add more before this
        // line is reached. "1||online" is the load in progress and "9|No such quiz|offline" the
        // failure.
        QCOMPARE(seen.mid(0, 2),
                 QStringList({QStringLiteral("1||online"), QStringLiteral("9|No such quiz|offline")}));

        // The reconnect ticks load again; the first usable answer stops them.
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Ready, 60000);
        QVERIFY(controller->online());
        QCOMPARE(controller->errorMessage(), QString());
        QVERIFY(!controller->timerForTests(QuizController::Timer::Reconnect).active);
        // Three requests: the failed details, the repeated details and then the history, which is
        // not asked for until a load has succeeded.
        QVERIFY(m_harness.waitForRequests(3));
        QCOMPARE(m_harness.sent(), QStringList({"GET /api/v1/quizzes/q", "GET /api/v1/quizzes/q",
                                                "GET /api/v1/quizzes/q/attempts"}));
    }

    void droppedReloadKeepsTheAttemptReadOnly()
    {
        const QJsonArray answered{QuizControllerHarness::answer(QStringLiteral("q1"), 2)};
        const auto controller = loaded(details(
            {{QStringLiteral("activeAttempt"),
              QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), answered)}}));
        QVERIFY(controller);
        // Shows that editing was possible before, so the loss of it below is due to the dropped
        // reload.
        QVERIFY(controller->canEdit());

        Response dropped = QuizControllerHarness::json(details());
        // The connection ends before a byte of the body is sent. The client sees a network failure
        // and not an unreadable answer, which unusableReplyFailsAndKeepsTheConnectionState covers.
        dropped.dropAfterBodyBytes = 0;
        m_harness.answerDetails({dropped});
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::OfflineReadOnly);
        QCOMPARE(controller->errorMessage(), QuizControllerHarness::kConnectionLost);
        QVERIFY(!controller->online());
        QVERIFY(!controller->canEdit());
        // The running reconnect timer is the way out of the read-only state without the user doing
        // anything.
        QVERIFY(controller->timerForTests(QuizController::Timer::Reconnect).active);
        // Unlike the failed first load, which ends in Failed, a failed reload keeps the attempt
        // with its answers and its session file.
        QCOMPARE(controller->answers(), (QVariantMap{{QStringLiteral("q1"), 2}}));
        QCOMPARE(controller->localPath(),
                 QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a1")));
    }

    // An unreadable answer says nothing about the connection, so the online flag has to stay as it
    // was. The two rows start from each value of the flag.
    void unusableReplyFailsAndKeepsTheConnectionState_data()
    {
        QTest::addColumn<bool>("failedBefore");
        QTest::newRow("fresh page") << false;
        QTest::newRow("after a failed load") << true;
    }

    void unusableReplyFailsAndKeepsTheConnectionState()
    {
        QFETCH(bool, failedBefore);
        // The JSON is well-formed and has an id. Its type is the one thing the controller does not
        // accept.
        const Response unusable = QuizControllerHarness::json(QJsonObject{
            {QStringLiteral("quiz"), QJsonObject{{QStringLiteral("id"), QStringLiteral("q")},
                                                 {QStringLiteral("type"), QStringLiteral("EXAM")}}}});
        // With failedBefore the 500 is put in front, so it answers the first load and the
        // unreadable reply the second.
        QList<Response> answers{unusable};
        if (failedBefore)
            answers.prepend(Response(500));
        m_harness.answerDetails(answers);
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);
        if (failedBefore)
            QVERIFY(m_harness.load(*controller));

        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::Failed);
        QCOMPARE(controller->errorMessage(),
                 QStringLiteral("The server sent an answer this version cannot read."));
        QCOMPARE(controller->errorDetails(), QStringLiteral("Quiz response has an invalid type"));
        // Online stays true on a fresh page and false after the 500. The reconnect timer goes with
        // it: it keeps running when the connection was already counted as lost and is not started
        // otherwise.
        QCOMPARE(controller->online(), !failedBefore);
        QCOMPARE(controller->timerForTests(QuizController::Timer::Reconnect).active, failedBefore);
        QVERIFY(m_harness.settle());
        // No history is requested for a quiz that could not be read.
        QCOMPARE(server().requestCount(QuizControllerHarness::attemptsRoute()), 0);
    }

    // The user reads a translated sentence; what the parser found stays in the technical details,
    // and a load that succeeds clears both.
    void parserWordsStayInTheDetails_data()
    {
        QTest::addColumn<QJsonObject>("quiz");
        QTest::addColumn<QString>("details");
        // The type is valid here, so the missing id is the sole reason for the failure.
        QTest::newRow("no id") << QJsonObject{{QStringLiteral("type"), QStringLiteral("ORDINARY")}}
                               << QStringLiteral("Quiz response has no id");
        QTest::newRow("invalid type") << QJsonObject{{QStringLiteral("id"), QStringLiteral("q")},
                                                     {QStringLiteral("type"), QStringLiteral("EXAM")}}
                                      << QStringLiteral("Quiz response has an invalid type");
    }

    void parserWordsStayInTheDetails()
    {
        QFETCH(QJsonObject, quiz);
        QFETCH(QString, details);
        // The column details hides the helper of that name, so the harness function is called in
        // full. The second reply has nothing but an id and a type, which is enough to load.
        m_harness.answerDetails({QuizControllerHarness::json(QJsonObject{{QStringLiteral("quiz"), quiz}}),
                                 QuizControllerHarness::json(QuizControllerHarness::details(
                                     QJsonObject{{QStringLiteral("id"), QStringLiteral("q")},
                                                 {QStringLiteral("type"), QStringLiteral("ORDINARY")}}))});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);
        // Attached before the first load, so the single expected change is the one from empty to
        // the parser's words.
        QSignalSpy detailsChanged(controller.get(), &QuizController::errorDetailsChanged);

        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Failed);
        QCOMPARE(controller->errorMessage(),
                 QStringLiteral("The server sent an answer this version cannot read."));
        QCOMPARE(controller->errorDetails(), details);
        QCOMPARE(detailsChanged.size(), 1);

        // The same controller loads again. The details have to be emptied together with the
        // message, or old technical text would stand beside a working quiz.
        QVERIFY(m_harness.load(*controller));
        QCOMPARE(controller->state(), QuizController::Ready);
        QCOMPARE(controller->errorMessage(), QString());
        QCOMPARE(controller->errorDetails(), QString());
    }

    // Each row is a successful HTTP answer whose body is not a quiz object, from broken JSON to no
    // body at all. They all have to end in the same sentence.
    void answerThatIsNoQuizFailsInWords_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::newRow("malformed") << Response::json("{\"quiz\": ");
        QTest::newRow("top-level array") << Response::json("[]");
        QTest::newRow("null") << Response::json("null");
        QTest::newRow("204") << Response(204);
        // The brackets are balanced, so this is well-formed JSON, but nothing in it can be read as
        // a quiz.
        QTest::newRow("nested 300 deep") << Response::json(QByteArray(300, '[') + QByteArray(300, ']'));
    }

    // The connection was fine: Start must not blame it, and Retry loads again.
    void answerThatIsNoQuizFailsInWords()
    {
        QFETCH(Response, answer);
        m_harness.answerDetails({answer});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);
        QVERIFY(m_harness.load(*controller));

        QCOMPARE(controller->state(), QuizController::Failed);
        QCOMPARE(controller->errorMessage(),
                 QStringLiteral("The server sent an answer this version cannot read."));
        // An answer did arrive, so the controller still counts as online although the load failed.
        QVERIFY(controller->online());
        QSignalSpy feedback(controller.get(), &QuizController::feedback);
        controller->startAttempt();
        // Each entry is the text and its kind joined by a bar. The advice has to name Retry, since
        // reconnecting would not help here.
        QCOMPARE(
            QuizControllerHarness::feedbackOf(feedback),
            QStringList{QStringLiteral("The quiz could not be loaded. Press Retry to load it again.|error")});
        QVERIFY(m_harness.settle());
        // The history and the start of an attempt share this route, so a count of zero rules out
        // both.
        QCOMPARE(server().requestCount(QuizControllerHarness::attemptsRoute()), 0);
    }

    // The merge rule: a pending answer replaces the server's, a pending null removes it, and
    // questions without a pending entry keep what the server sent.
    void reloadMergesPendingAnswers_data()
    {
        QTest::addColumn<QJsonObject>("saved");
        QTest::addColumn<QJsonArray>("serverAnswers");
        QTest::addColumn<bool>("reloadCarriesTheAttempt");
        QTest::addColumn<QVariantMap>("answers");
        QTest::addColumn<QVariantMap>("selfGrades");

        // The server's answers are 1 for q1 and 0 for q2. The rows below change one of them at a
        // time.
        const QJsonArray server{QuizControllerHarness::answer(QStringLiteral("q1"), 1),
                                QuizControllerHarness::answer(QStringLiteral("q2"), 0)};
        QTest::newRow("pending answer over the server's")
            << QJsonObject{{QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}}} << server
            << true << QVariantMap{{QStringLiteral("q1"), 2}, {QStringLiteral("q2"), 0}} << QVariantMap();
        // The null for q2 is an answer cleared but not yet sent. Without this rule the reload
        // would bring the cleared 0 back.
        QTest::newRow("pending null removes the server's answer")
            << QJsonObject{{QStringLiteral("pending"), QJsonObject{{QStringLiteral("q2"), QJsonValue::Null}}}}
            << server << true << QVariantMap{{QStringLiteral("q1"), 1}} << QVariantMap();

        // The server grades q1 as false while the file says true. The server's grade wins for q1,
        // and q3, which the server does not mention, keeps its own.
        QJsonObject graded = QuizControllerHarness::answer(QStringLiteral("q1"), QStringLiteral("my answer"));
        graded.insert(QStringLiteral("selfGradedCorrect"), false);
        QTest::newRow("server self-grades added, others kept")
            << QJsonObject{{QStringLiteral("selfGrades"),
                            QJsonObject{{QStringLiteral("q1"), true}, {QStringLiteral("q3"), true}}}}
            << QJsonArray{graded} << true << QVariantMap{{QStringLiteral("q1"), QStringLiteral("my answer")}}
            << QVariantMap{{QStringLiteral("q1"), false}, {QStringLiteral("q3"), true}};
        // Without an attempt in the reload there is nothing to merge into, so q1 still shows 1
        // although 2 is pending.
        QTest::newRow("details without an attempt keep it")
            << QJsonObject{{QStringLiteral("pending"), QJsonObject{{QStringLiteral("q1"), 2}}}} << server
            << false << QVariantMap{{QStringLiteral("q1"), 1}, {QStringLiteral("q2"), 0}} << QVariantMap();
    }

    void reloadMergesPendingAnswers()
    {
        QFETCH(QJsonObject, saved);
        QFETCH(QJsonArray, serverAnswers);
        QFETCH(bool, reloadCarriesTheAttempt);
        QFETCH(QVariantMap, answers);
        QFETCH(QVariantMap, selfGrades);

        // The first load brings the pending answers and grades back from the session file; the
        // file is gone before the reload, so only the merge of the reload acts.
        const QString file = QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a1"));
        // The path is built from user "u1" and attempt "a1" and has to be the one the controller
        // uses, or the saved members would not be found.
        QVERIFY(QuizDomain::saveSession(file, QuizControllerHarness::session(QStringLiteral("a1"), saved)));
        const QJsonObject withAttempt =
            details({{QStringLiteral("activeAttempt"),
                      QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"),
                                                     serverAnswers)}});
        const auto controller = loaded(withAttempt);
        QVERIFY(controller);
        // Queued writes are finished before the file is removed, so that none of them restores it
        // ahead of the reload.
        QuizControllerHarness::flushSessionFiles();
        QVERIFY(QFile::remove(file));

        m_harness.answerDetails(reloadCarriesTheAttempt ? withAttempt : details());
        QVERIFY(m_harness.load(*controller));

        // Details without an attempt lead to Ready, but the answers and the path of the earlier
        // attempt stay, as the checks below show.
        QCOMPARE(controller->state(),
                 reloadCarriesTheAttempt ? QuizController::Active : QuizController::Ready);
        QCOMPARE(controller->answers(), answers);
        QCOMPARE(controller->selfGrades(), selfGrades);
        QCOMPARE(controller->localPath(), file);
    }

    // The rows differ in the second history answer. Neither an error nor JSON of the wrong shape
    // may empty a list that is already shown.
    void historyListsFinishedAttemptsNewestFirst_data()
    {
        QTest::addColumn<Response>("laterAnswer");
        QTest::newRow("server error") << QuizControllerHarness::json(
            QJsonObject{{QStringLiteral("message"), QStringLiteral("Down")}}, 500);
        QTest::newRow("object instead of an array")
            << QuizControllerHarness::json(QJsonObject{{QStringLiteral("data"), QJsonArray()}});
    }

    void historyListsFinishedAttemptsNewestFirst()
    {
        QFETCH(Response, laterAnswer);
        // "open" is not finished and the second entry has no id, so both are left out. "c" has no
        // submittedAt and sorts by its start on 4 May. "b" and "d" share 2 May and keep the
        // server's order. "a" has a submittedAt of null, which does not fall back to its start on
        // 3 May, so it comes last. The result is c, b, d, a.
        const QJsonArray history{
            QuizControllerHarness::attempt(QStringLiteral("open"), QStringLiteral("ACTIVE")),
            QJsonObject{{QStringLiteral("status"), QStringLiteral("SUBMITTED")},
                        {QStringLiteral("submittedAt"), QStringLiteral("2024-05-09T10:00:00Z")}},
            finished(QStringLiteral("a"),
                     {{QStringLiteral("submittedAt"), QJsonValue::Null},
                      {QStringLiteral("startedAt"), QStringLiteral("2024-05-03T08:00:00Z")}}),
            finished(QStringLiteral("b"),
                     {{QStringLiteral("submittedAt"), QStringLiteral("2024-05-02T10:00:00Z")}}),
            finished(QStringLiteral("c"),
                     {{QStringLiteral("startedAt"), QStringLiteral("2024-05-04T08:00:00Z")}}),
            finished(QStringLiteral("d"),
                     {{QStringLiteral("submittedAt"), QStringLiteral("2024-05-02T10:00:00Z")}}),
        };
        m_harness.answerDetails(details());
        m_harness.answerHistory({QuizControllerHarness::json(history), laterAnswer});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);

        QVERIFY(m_harness.load(*controller));
        // The history is requested after the details, so it can still be on its way when load()
        // returns.
        QTRY_COMPARE_WITH_TIMEOUT(attemptIds(controller->attempts()), QStringList({"c", "b", "d", "a"}),
                                  60000);

        QVERIFY(m_harness.load(*controller));
        // Two loads with two requests each make four. Only after the fourth does an unchanged list
        // show that the bad answer was ignored.
        QVERIFY(m_harness.waitForRequests(4));
        QCOMPARE(attemptIds(controller->attempts()), QStringList({"c", "b", "d", "a"}));
    }

    void availabilityOfATimedQuiz_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonValue>("startsAt");
        QTest::addColumn<int>("durationSeconds");
        // Qt Test compares the streamed type with the column's type, so the numbers in the rows
        // are cast to qint64.
        QTest::addColumn<qint64>("secondsAfterStart");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("message");

        const QString timed = QStringLiteral("TIMED");
        const QJsonValue start = kStart.toString(Qt::ISODate);
        const QString startsAtText = QStringLiteral("This quiz starts at %1.");
        // The expected time is formatted in local time with the row's locale, as the user would
        // read it. The test therefore holds in any time zone.
        const auto localStart = [](const QLocale &locale) {
            return locale.toString(kStart.toLocalTime(), QLocale::ShortFormat);
        };
        QTest::newRow("a second before the start")
            << timed << start << 3600 << qint64(-1) << QStringLiteral("en_US") << false
            << startsAtText.arg(localStart(QLocale(QStringLiteral("en_US"))));
        QTest::newRow("before the start, in Arabic")
            << timed << start << 3600 << qint64(-1) << QStringLiteral("ar_EG") << false
            << startsAtText.arg(localStart(QLocale(QStringLiteral("ar_EG"))));
        QTest::newRow("at the start")
            << timed << start << 3600 << qint64(0) << QString() << true << kDeadlineText;
        // The end itself is already outside: a quiz of 3600 seconds is open at 3599 and expired at
        // 3600, while the start at 0 is inside.
        QTest::newRow("at the end") << timed << start << 3600 << qint64(3600) << QString() << false
                                    << kExpiredText;
        QTest::newRow("a second before the end")
            << timed << start << 3600 << qint64(3599) << QString() << true << kDeadlineText;
        // A duration of 0 means no end, not an end at once: 864000 seconds after the start the
        // quiz is still open.
        QTest::newRow("no duration, ten days on")
            << timed << start << 0 << qint64(10 * 86400) << QString() << true << kDeadlineText;
        // 11:30 at +02:00 is 09:30 UTC, the same moment as kStart, so the message must be the same
        // as in the first row. Ignoring the offset would move the start by two hours.
        QTest::newRow("start with an offset")
            << timed << QJsonValue(QStringLiteral("2031-03-14T11:30:00.000+02:00")) << 3600 << qint64(-1)
            << QStringLiteral("en_US") << false
            << startsAtText.arg(localStart(QLocale(QStringLiteral("en_US"))));
        QTest::newRow("no start") << timed << QJsonValue(QJsonValue::Undefined) << 3600 << qint64(-1)
                                  << QString() << true << QString();
        // A start that cannot be read is treated like no start: the quiz is available and shows no
        // message.
        QTest::newRow("start not a time") << timed << QJsonValue(QStringLiteral("yesterday")) << 3600
                                          << qint64(-1) << QString() << true << QString();
        // The start and the duration matter for a timed quiz only. Here the same values are
        // ignored, even a second before the start.
        QTest::newRow("ordinary quiz")
            << QStringLiteral("ORDINARY") << start << 3600 << qint64(-1) << QString() << true << QString();
    }

    void availabilityOfATimedQuiz()
    {
        QFETCH(QString, type);
        QFETCH(QJsonValue, startsAt);
        QFETCH(int, durationSeconds);
        QFETCH(qint64, secondsAfterStart);
        QFETCH(QString, locale);
        QFETCH(bool, available);
        QFETCH(QString, message);

        QJsonObject quiz = QuizControllerHarness::quiz(type);
        // Undefined stands for a member that is left out, which is the case the "no start" row is
        // after.
        if (!startsAt.isUndefined())
            quiz.insert(QStringLiteral("startsAt"), startsAt);
        quiz.insert(QStringLiteral("durationSeconds"), durationSeconds);
        const auto controller = loaded(QuizControllerHarness::details(quiz));
        QVERIFY(controller);
        QCOMPARE(controller->state(), QuizController::Ready);

        // A default-constructed QLocale is a copy of the current default, so it can be put back
        // afterwards.
        const QLocale previous;
        if (!locale.isEmpty())
            QLocale::setDefault(QLocale(locale));
        // The clock is moved after the load, so the availability has to be worked out when it is
        // asked for and not when the quiz arrived.
        m_harness.now = kStart.addSecs(secondsAfterStart);
        const bool seenAvailable = controller->available();
        const QString seenMessage = controller->availabilityMessage();
        // Restored before the comparisons, because a failing QCOMPARE leaves the function and the
        // changed locale would reach later tests.
        QLocale::setDefault(previous);

        QCOMPARE(seenAvailable, available);
        QCOMPARE(seenMessage, message);
    }

    void answeredCountCountsRealAnswers()
    {
        // Has no answer member at all, which is a different case from the null given for q5.
        QJsonObject withoutAnswer{{QStringLiteral("questionId"), QStringLiteral("q6")}};
        const QJsonArray answers{QuizControllerHarness::answer(QStringLiteral("q1"), 0),
                                 QuizControllerHarness::answer(QStringLiteral("q2"), QStringLiteral("x")),
                                 QuizControllerHarness::answer(QStringLiteral("q3"), false),
                                 QuizControllerHarness::answer(QStringLiteral("q4"), QStringLiteral("  ")),
                                 QuizControllerHarness::answer(QStringLiteral("q5"), QJsonValue::Null),
                                 withoutAnswer,
                                 QuizControllerHarness::answer(QString(), 2)};
        const auto controller = loaded(details(
            {{QStringLiteral("activeAttempt"),
              QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"), answers)}}));
        QVERIFY(controller);

        // The entry with the empty question id is dropped, which leaves q1 to q6. Of these 0, "x"
        // and false count as answers, while blanks, null and a missing answer do not, so the count
        // is 3. The 0 and the false guard against a plain truth test.
        QCOMPARE(controller->answers().size(), 6);
        QCOMPARE(controller->answeredCount(), 3);
    }

    void currentQuestionIndexIsClamped_data()
    {
        QTest::addColumn<int>("questionCount");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("then");
        QTest::addColumn<int>("expected");
        // The index first moves to 3, so clamping -5 to 0 is a real move and has to reach the
        // file.
        QTest::newRow("below the first") << 10 << 3 << -5 << 0;
        QTest::newRow("past the last") << 10 << 0 << 99 << 9;
        QTest::newRow("inside") << 10 << 0 << 4 << 4;
        // With no question the range is empty. The index has to be 0 and not -1, the number of
        // questions less one.
        QTest::newRow("no questions") << 0 << 5 << 7 << 0;
    }

    void currentQuestionIndexIsClamped()
    {
        QFETCH(int, questionCount);
        QFETCH(int, first);
        QFETCH(int, then);
        QFETCH(int, expected);
        // An open attempt is needed because the index is saved in that attempt's session file.
        auto controller = loaded(QuizControllerHarness::details(
            QuizControllerHarness::quiz(QStringLiteral("ORDINARY"), questionCount),
            {{QStringLiteral("activeAttempt"),
              QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"))}}));
        QVERIFY(controller);

        controller->setCurrentQuestionIndex(first);
        controller->setCurrentQuestionIndex(then);

        QCOMPARE(controller->currentQuestionIndex(), expected);
        const QVariantMap current = controller->currentQuestion();
        // Question ids count from 1 and the index from 0, so index 9 belongs to "q10". Without
        // questions the current question is an empty map and its id an empty string.
        QCOMPARE(current.value(QStringLiteral("id")).toString(),
                 questionCount == 0 ? QString() : QStringLiteral("q%1").arg(expected + 1));
        // The moves wait for the next write; the controller's end writes them.
        const QString path = controller->localPath();
        // The path has to be read before this line, since the controller that knows it is gone
        // afterwards.
        controller.reset();
        const QJsonObject saved = QuizControllerHarness::readSession(path);
        // The default -1 tells a missing member from a saved 0, which the first row expects.
        // Without questions the index never moved, so no session may have been written.
        if (questionCount > 0)
            QCOMPARE(saved.value(QStringLiteral("currentQuestionIndex")).toInt(-1), expected);
        else
            QVERIFY(saved.isEmpty());
    }

    // A step announces exactly the properties whose values it changed, once each.
    void eachStepAnnouncesWhatItChanged_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("expected");
        // The first change of the attempt is also the first on its way to the session file.
        QTest::newRow("answer") << "answer"
                                << QStringList{"answers", "answeredCount", "unsentAnswersCount", "localSave"};
        QTest::newRow("mark") << "mark" << QStringList{"markedQuestionIds", "localSave"};
        // q2 has no answer here, so striking one of its options leaves the answers alone. With the
        // chosen option struck, they would be announced too.
        QTest::newRow("strike out") << "strike out" << QStringList{"eliminatedOptions", "localSave"};
        // A move waits for the next write: the page's save line stays as it was.
        QTest::newRow("move") << "move" << QStringList{"currentQuestionIndex", "currentQuestion"};
        // The grade has no answer to travel with yet, so the number of unsent answers does not
        // change.
        QTest::newRow("self-grade") << "self-grade" << QStringList{"selfGrades", "localSave"};
        // A freshly loaded attempt already shows index 0, so writing 0 must announce nothing at
        // all.
        QTest::newRow("same index again") << "same index again" << QStringList{};
    }

    void eachStepAnnouncesWhatItChanged()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, expected);
        const auto controller = loaded(
            details({{QStringLiteral("activeAttempt"),
                      QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"))}}));
        QVERIFY(controller);
        // Created after the load, so the snapshot is the loaded attempt and the lists hold just
        // this step.
        PropertyAnnouncements announcements(controller.get());
        QSignalSpy changed(controller.get(), &QuizController::changed);

        if (step == QLatin1String("answer"))
            controller->setAnswer(QStringLiteral("q2"), 1);
        else if (step == QLatin1String("mark"))
            controller->toggleMarked(QStringLiteral("q2"));
        else if (step == QLatin1String("strike out"))
            controller->toggleEliminated(QStringLiteral("q2"), 1);
        else if (step == QLatin1String("move"))
            controller->setCurrentQuestionIndex(2);
        else if (step == QLatin1String("self-grade"))
            controller->setSelfGrade(QStringLiteral("q2"), true);
        else
            controller->setCurrentQuestionIndex(0);

        // All three lists are sorted, because the order of the signals is not part of the rule.
        // Sorting keeps duplicates, so a property announced twice still fails.
        std::sort(expected.begin(), expected.end());
        QStringList announced = announcements.announced();
        std::sort(announced.begin(), announced.end());
        QStringList changedValues = announcements.changed();
        std::sort(changedValues.begin(), changedValues.end());
        // The values are compared before the signals. If this line fails, the step changed
        // something else than expected, and if the next one fails, the signals do not match the
        // values.
        QCOMPARE(changedValues, expected);
        QCOMPARE(announced, expected);
        // The general signal follows the same rule: it goes out when something changed and stays
        // silent when nothing did.
        QCOMPARE(changed.isEmpty(), expected.isEmpty());
    }

    // A countdown second re-reads no binding but the remaining time's.
    void countdownSecondAnnouncesOnlyTheRemainingTime()
    {
        // Just the countdown is made fast, so no other timer can announce anything during the
        // test.
        QuizController::Intervals ticking = QuizControllerHarness::quietIntervals();
        ticking.countdownMs = 20;
        QJsonObject attempt = QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"));
        // The harness clock stands still until the test moves it, so exactly 30 seconds are left,
        // however long the load takes.
        attempt.insert(QStringLiteral("expiresAt"), m_harness.now.addSecs(30).toString(Qt::ISODateWithMs));
        const auto controller =
            m_harness.loaded(details({{QStringLiteral("activeAttempt"), attempt}}), ticking);
        QVERIFY(controller);
        QCOMPARE(controller->remainingSeconds(), 30);
        PropertyAnnouncements announcements(controller.get());
        QSignalSpy changed(controller.get(), &QuizController::changed);

        // Ticks while the clock stands still change nothing and announce no property.
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() >= 2, 60000);
        QCOMPARE(announcements.announced(), QStringList());
        // One second on the clock turns 30 into 29. Many ticks may pass meanwhile, but the
        // property is announced once, because its value changes once.
        m_harness.now = m_harness.now.addSecs(1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->remainingSeconds(), 29, 60000);

        QCOMPARE(announcements.announced(), QStringList{QStringLiteral("remainingSeconds")});
        QCOMPARE(announcements.changed(), QStringList{QStringLiteral("remainingSeconds")});
    }

    // Writing the index shown changes nothing and owes the file nothing; a move owes it one
    // write, which the controller's end makes, however often the move was repeated.
    void writingTheCurrentIndexDoesNothing()
    {
        // Atomic, so the count also holds if the store makes its callback from another thread.
        QAtomicInt writes;
        QuizSessionStore store([&](const QString &) { writes.fetchAndAddRelaxed(1); });
        m_harness.sessionStore = &store;
        // Declared after the store, so it runs before the store is destroyed, also when a check
        // fails and the function returns early. The controller is declared later still and goes
        // first, while its store is alive.
        const auto storeGone = qScopeGuard([this] { m_harness.sessionStore = nullptr; });
        const QJsonObject openDetails =
            details({{QStringLiteral("activeAttempt"),
                      QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE"))}});
        auto controller = loaded(openDetails);
        QVERIFY(controller);
        QSignalSpy changed(controller.get(), &QuizController::changed);
        const QString path = controller->localPath();

        controller->setCurrentQuestionIndex(0);
        // -1 is clamped to 0, the index already shown, so it counts as no move either.
        controller->setCurrentQuestionIndex(-1);
        QCOMPARE(changed.size(), 0);
        // Destroying the controller is the moment at which an owed write would be made, and
        // flush() waits for it. Counting before these two steps would prove nothing.
        controller.reset();
        store.flush();
        QCOMPARE(writes.loadRelaxed(), 0);
        QVERIFY(!QFile::exists(path));

        controller = loaded(openDetails);
        QVERIFY(controller);
        // The first spy watched a controller that no longer exists, so the new one needs its own.
        QSignalSpy changedAgain(controller.get(), &QuizController::changed);
        controller->setCurrentQuestionIndex(3);
        QCOMPARE(changedAgain.size(), 1);
        // Repeating the same index neither announces a change nor adds a second write.
        controller->setCurrentQuestionIndex(3);
        QCOMPARE(changedAgain.size(), 1);
        controller.reset();
        store.flush();
        // The counter was not set back, so 1 is the total of both halves: none from the first
        // controller and one from the second.
        QCOMPARE(writes.loadRelaxed(), 1);
        QCOMPARE(QuizDomain::loadSession(path).value(QStringLiteral("currentQuestionIndex")), QJsonValue(3));
    }

    // The rows hold back one reply each, so that the controller goes away while a load, a history
    // request or a start is unanswered.
    void lateReplyAfterTheControllerIsGoneIsHarmless_data()
    {
        QTest::addColumn<QString>("heldRoute");
        QTest::addColumn<bool>("start");
        QTest::newRow("load") << QuizControllerHarness::detailsRoute() << false;
        QTest::newRow("history") << QuizControllerHarness::attemptsRoute() << false;
        // Same route as the history row. The start flag decides which of the two replies is the
        // held one.
        QTest::newRow("start") << QuizControllerHarness::attemptsRoute() << true;
    }

    void lateReplyAfterTheControllerIsGoneIsHarmless()
    {
        QFETCH(QString, heldRoute);
        QFETCH(bool, start);
        const Response detailsAnswer = QuizControllerHarness::json(details());
        const Response attemptsAnswer = QuizControllerHarness::json(QJsonArray());
        const Response startAnswer = QuizControllerHarness::json(
            QuizControllerHarness::attempt(QStringLiteral("a1"), QStringLiteral("ACTIVE")));
        // Holds the reply back just for the route under test. The others have to be answered, or
        // the controller would not get as far as the request in question.
        const auto holdIf = [&heldRoute](const QString &route, const Response &response) {
            return route == heldRoute ? QuizControllerHarness::held(response) : response;
        };
        m_harness.answerDetails({holdIf(QuizControllerHarness::detailsRoute(), detailsAnswer)});
        // With start set, the history must be answered freely although its route equals heldRoute,
        // since the held reply is then the one to the start.
        m_harness.answerHistory(
            {start ? attemptsAnswer : holdIf(QuizControllerHarness::attemptsRoute(), attemptsAnswer)});
        m_harness.answerStart({QuizControllerHarness::held(startAnswer)});
        auto controller = m_harness.makeController();
        controller->setQuizId(QuizControllerHarness::kQuizId);

        controller->open();
        // Counts the requests on their way to the held one: 1 for the load, 2 with the history and
        // 3 with the start.
        int expected = 1;
        if (heldRoute != QuizControllerHarness::detailsRoute()) {
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), QuizController::Ready, 60000);
            expected = 2;
        }
        if (start) {
            // The history request has to be done first, so that the third request can only be the
            // start.
            QVERIFY(m_harness.waitForRequests(2));
            controller->startAttempt(QStringLiteral("bob"));
            QVERIFY(controller->startingAttempt());
            expected = 3;
        }
        // The request must have reached the server before the controller is destroyed. Otherwise
        // there would be no reply left to arrive late.
        QTRY_COMPARE_WITH_TIMEOUT(server().totalRequestCount(), expected, 60000);
        // A QPointer turns null when its object is destroyed, so it shows that the controller was
        // really gone.
        const QPointer<QuizController> watched(controller.get());
        controller.reset();

        // Released after the controller's end, so the reply finds no receiver.
        server().release(heldRoute);
        QVERIFY(m_harness.waitForRequests(expected));
        QVERIFY(watched.isNull());
        // A late reply must not lead to a further request. In the "load" row a controller still
        // alive would have asked for the history next.
        QCOMPARE(m_harness.sent().size(), expected);
        // The late start reply carries attempt "a1", and no session file may be created for it
        // once its controller is gone.
        QVERIFY(
            !QFile::exists(QuizControllerHarness::sessionFile(QStringLiteral("u1"), QStringLiteral("a1"))));
    }
};

// No window system is needed, since the controller is tested without its page and the page is read
// as plain text.
QTEST_GUILESS_MAIN(tst_QuizControllerLoad)
#include "tst_QuizControllerLoad.moc"
