/*
 * Drives the two steps of a password reset, asking for a code and setting the new password,
 * against a scripted HTTP server. A test scripts the answer for a path, makes the call and waits
 * for it to end, then compares what the server recorded with what the controller reported. Three
 * views of the result are checked against each other: the request bodies, the order of the signals
 * and the failure the controller keeps. A script has to be in place before the call that it
 * answers.
 */
#include "net/ResetPasswordController.h"
#include "tests/net/ProcessWideSession.h"
#include "testsupport/SignalLog.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;
using quorin::test::ProcessWideSession;
using quorin::test::SignalLog;

// Lets a Response travel in a QVariant, which addColumn() and QFETCH need; the macro has to stand
// at global scope, outside the namespace below.
Q_DECLARE_METATYPE(quorin::test::FixtureServer::Response)

namespace {

const QString kCodeRequestPath = QStringLiteral("auth/forgot-password");
const QString kResetPath = QStringLiteral("auth/reset-password");
const QString kNumber = ProcessWideSession::kNumber;

// The failure expected whenever the two passwords differ. Tests compare the whole value with it,
// not only the code.
AppFailure mismatchFailure()
{
    return AppFailure::local(QStringLiteral("PASSWORDS_DO_NOT_MATCH"),
                             QStringLiteral("Passwords do not match."), QStringLiteral("validation"), false);
}

} // namespace

class tst_ResetPasswordController : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions, so the server outlives each controller created in them.
    ProcessWideSession m_session;

    FixtureServer &server() { return m_session.server(); }

    // The bodies POSTed to the path, in order.
    [[nodiscard]] QList<QJsonObject> bodiesSentTo(const QString &path)
    {
        QList<QJsonObject> bodies;
        for (const FixtureServer::Request &request : server().requests()) {
            // Method and full target must both match, so the length of the list also tells how
            // many POSTs the path received. A body that is not a JSON object shows up as an empty
            // object.
            if (request.method == "POST" && request.target == ProcessWideSession::route(path).toUtf8())
                bodies.append(QJsonDocument::fromJson(request.body).object());
        }
        return bodies;
    }

    // Reads the first argument of the newest emission. The spy must hold at least one, since
    // last() may not be called on an empty list.
    static AppFailure lastFailure(const QSignalSpy &spy) { return spy.last().first().value<AppFailure>(); }

    // Leaves a failure behind, as an earlier attempt on the form would.
    static void failOnce(ResetPasswordController &controller)
    {
        // The passwords differ only in letter case, which is enough to be refused. The failure is
        // there when the call returns, so no wait is needed and no answer has to be scripted.
        controller.resetPassword(kNumber, QStringLiteral("1234"), QStringLiteral("Abc"),
                                 QStringLiteral("abc"));
        QCOMPARE(controller.failure(), mismatchFailure());
    }

private Q_SLOTS:
    void initTestCase() { m_session.initTestCase(); }
    // Qt Test calls this before every test function and every data row. The tests that expect a
    // total of exactly one request rely on starting from a count of zero.
    void init() { m_session.init(); }

    void startsIdle()
    {
        const ResetPasswordController controller;
        QVERIFY(!controller.isLoading());
        // A default-constructed AppFailure is how these tests express that there is no failure.
        QCOMPARE(controller.failure(), AppFailure());
    }

    // Both steps: what each sends, and the signals of each answer.
    void steps_data()
    {
        // An empty errorCode marks a row that expects success; steps() branches on it.
        QTest::addColumn<bool>("resetStep");
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorMessage");

        // The server's error names are lower case with hyphens, while the rows below expect upper
        // case with underscores: user-not-found becomes USER_NOT_FOUND. The message is expected
        // unchanged.
        const QByteArray unknown = R"({"error":"user-not-found","message":"No account uses this number."})";
        const QByteArray wrongCode = R"({"error":"invalid-otp","message":"The code is wrong."})";
        QTest::newRow("code sent") << false << FixtureServer::Response::json(R"({"message":"Code sent"})")
                                   << QString() << QString();
        // A 200 without a body counts as success too, so the answer's content is not required.
        QTest::newRow("code request, empty answer")
            << false << FixtureServer::Response(200) << QString() << QString();
        QTest::newRow("code request, unknown number")
            << false << FixtureServer::Response::json(unknown, 404) << QStringLiteral("USER_NOT_FOUND")
            << QStringLiteral("No account uses this number.");
        QTest::newRow("password reset")
            << true << FixtureServer::Response::json("{}") << QString() << QString();
        QTest::newRow("password reset, wrong code")
            << true << FixtureServer::Response::json(wrongCode, 400) << QStringLiteral("INVALID_OTP")
            << QStringLiteral("The code is wrong.");
    }

    void steps()
    {
        QFETCH(bool, resetStep);
        QFETCH(FixtureServer::Response, answer);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorMessage);
        ResetPasswordController controller;
        const QString path = resetStep ? kResetPath : kCodeRequestPath;
        m_session.script(path, answer);
        SignalLog log;
        // Watching starts before the call, because isLoadingChanged:true is part of the expected
        // sequence.
        log.watch(&controller);
        QSignalSpy requestRefused(&controller, &ResetPasswordController::requestError);
        QSignalSpy resetRefused(&controller, &ResetPasswordController::resetError);

        if (resetStep)
            controller.resetPassword(kNumber, QStringLiteral("482913"), QStringLiteral("new-secret"),
                                     QStringLiteral("new-secret"));
        else
            controller.requestPasswordReset(kNumber);
        // This works only if isLoading() is already true when the call returns; otherwise the wait
        // would end at once, before an answer came.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);

        const QJsonObject expectedBody =
            resetStep ? QJsonObject{{QStringLiteral("mobileNumber"), kNumber},
                                    {QStringLiteral("otp"), QStringLiteral("482913")},
                                    {QStringLiteral("newPassword"), QStringLiteral("new-secret")},
                                    {QStringLiteral("confirmPassword"), QStringLiteral("new-secret")}}
                      : QJsonObject{{QStringLiteral("mobileNumber"), kNumber}};
        // Comparing the whole list requires exactly one POST with exactly these fields, so an
        // extra field or a repeated request fails here.
        QCOMPARE(bodiesSentTo(path), QList<QJsonObject>{expectedBody});
        // The total covers all paths, which also rules out a request to the other step's path.
        QCOMPARE(server().totalRequestCount(), 1);
        // Both steps are expected to go out without credentials.
        QVERIFY(!server().requests().first().hasHeader("Authorization"));

        // Loading ends before the outcome is announced, so a handler of the outcome signals can
        // start the next call. The sequence is compared without another wait, so the outcome has
        // to follow isLoadingChanged:false directly.
        QStringList expected{QStringLiteral("isLoadingChanged:true"),
                             QStringLiteral("isLoadingChanged:false")};
        if (errorCode.isEmpty()) {
            expected.append(resetStep ? QStringLiteral("resetSuccess") : QStringLiteral("requestSuccess"));
            QCOMPARE(controller.failure(), AppFailure());
        } else {
            // failureChanged comes ahead of the refusal signal, and the signal must carry the same
            // failure that failure() returns.
            expected +=
                QStringList{QStringLiteral("failureChanged"),
                            resetStep ? QStringLiteral("resetError") : QStringLiteral("requestError")};
            const QSignalSpy &refused = resetStep ? resetRefused : requestRefused;
            QCOMPARE(lastFailure(refused).code, errorCode);
            QCOMPARE(lastFailure(refused).userMessage, errorMessage);
            QCOMPARE(controller.failure(), lastFailure(refused));
        }
        QCOMPARE(log.events(), expected);
    }

    void differentPasswordsAreRefusedBeforeSending_data()
    {
        // The comparison is exact, without case folding, trimming or Unicode normalization. In the
        // last row both texts look the same, but the first has 4 UTF-16 units, ending in U+00E9,
        // and the second has 5, ending in e and U+0301.
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmPassword");
        QTest::newRow("letter case") << QStringLiteral("Abc") << QStringLiteral("abc");
        QTest::newRow("trailing space") << QStringLiteral("abc") << QStringLiteral("abc ");
        QTest::newRow("confirmation empty") << QStringLiteral("abc") << QString();
        QTest::newRow("composed and decomposed")
            << QStringLiteral("caf\u00e9") << QStringLiteral("cafe\u0301");
    }

    void differentPasswordsAreRefusedBeforeSending()
    {
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmPassword);
        ResetPasswordController controller;
        // Scripted for the matching call at the end; the refused call must not use it up.
        m_session.script(kResetPath, FixtureServer::Response::json("{}"));
        SignalLog log;
        log.watch(&controller);
        QSignalSpy refused(&controller, &ResetPasswordController::resetError);

        controller.resetPassword(kNumber, QStringLiteral("12"), newPassword, confirmPassword);

        // There is no isLoadingChanged here: the refusal happens within the call and never enters
        // the loading state.
        QCOMPARE(log.events(), (QStringList{QStringLiteral("failureChanged"), QStringLiteral("resetError")}));
        QCOMPARE(lastFailure(refused), mismatchFailure());
        QCOMPARE(controller.failure(), mismatchFailure());
        QVERIFY(!controller.isLoading());

        // A matching pair afterwards is the first request the server sees.
        QSignalSpy succeeded(&controller, &ResetPasswordController::resetSuccess);
        controller.resetPassword(kNumber, QStringLiteral("12"), newPassword, newPassword);
        QVERIFY(succeeded.wait(60000));
        QCOMPARE(server().totalRequestCount(), 1);
        // A success leaves the earlier failure where it was.
        QCOMPARE(controller.failure(), mismatchFailure());
    }

    void valuesGoOutAsGiven_data()
    {
        // Nothing is trimmed or checked for length before sending. The same password is passed
        // twice, so even the empty pair gets through the comparison.
        QTest::addColumn<QString>("mobileNumber");
        QTest::addColumn<QString>("otp");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty passwords and code") << kNumber << QString() << QString();
        QTest::newRow("incomplete code") << kNumber << QStringLiteral("12") << QStringLiteral("secret");
        QTest::newRow("spaces kept") << QStringLiteral(" 01012345678 ") << QStringLiteral(" 1234 ")
                                     << QStringLiteral(" secret ");
    }

    void valuesGoOutAsGiven()
    {
        QFETCH(QString, mobileNumber);
        QFETCH(QString, otp);
        QFETCH(QString, password);
        ResetPasswordController controller;
        m_session.script(kResetPath, FixtureServer::Response::json("{}"));
        QSignalSpy succeeded(&controller, &ResetPasswordController::resetSuccess);

        controller.resetPassword(mobileNumber, otp, password, password);
        QVERIFY(succeeded.wait(60000));

        // In the row with empty values the fields must still be present, holding empty strings
        // rather than being left out.
        QCOMPARE(bodiesSentTo(kResetPath),
                 (QList<QJsonObject>{{{QStringLiteral("mobileNumber"), mobileNumber},
                                      {QStringLiteral("otp"), otp},
                                      {QStringLiteral("newPassword"), password},
                                      {QStringLiteral("confirmPassword"), password}}}));
    }

    void callsWhileARequestIsOutstandingDoNothing_data()
    {
        QTest::addColumn<bool>("resetFirst");
        QTest::newRow("code request outstanding") << false;
        QTest::newRow("reset outstanding") << true;
    }

    void callsWhileARequestIsOutstandingDoNothing()
    {
        QFETCH(bool, resetFirst);
        ResetPasswordController controller;
        // A held answer keeps the first request open until release(), so the calls below are sure
        // to arrive while it is outstanding.
        m_session.script(kCodeRequestPath, ProcessWideSession::held(FixtureServer::Response::json("{}")));
        m_session.script(kResetPath, ProcessWideSession::held(FixtureServer::Response::json("{}")));
        const QString outstanding = resetFirst ? kResetPath : kCodeRequestPath;
        if (resetFirst)
            controller.resetPassword(kNumber, QStringLiteral("1234"), QStringLiteral("pw"),
                                     QStringLiteral("pw"));
        else
            controller.requestPasswordReset(kNumber);
        QTRY_COMPARE_WITH_TIMEOUT(server().totalRequestCount(), 1, 60000);
        // Watching starts after the first call, so its isLoadingChanged:true is not in the log and
        // anything recorded comes from the three calls below.
        SignalLog log;
        log.watch(&controller);

        controller.requestPasswordReset(kNumber);
        controller.resetPassword(kNumber, QStringLiteral("1234"), QStringLiteral("pw"), QStringLiteral("pw"));
        // Ignored before the passwords are compared: not even a validation failure.
        controller.resetPassword(kNumber, QStringLiteral("1234"), QStringLiteral("Abc"),
                                 QStringLiteral("abc"));
        QCOMPARE(log.events(), QStringList());
        QCOMPARE(controller.failure(), AppFailure());

        m_session.release(outstanding);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isLoading(), 60000);
        // Still one request after the answer has come: the calls in between were dropped, not
        // queued until the controller was free.
        QCOMPARE(server().totalRequestCount(), 1);
        QCOMPARE(server().requests().first().target, ProcessWideSession::route(outstanding).toUtf8());
    }

    void successesLeaveTheEarlierFailure_data()
    {
        QTest::addColumn<bool>("resetStep");
        QTest::newRow("code request") << false;
        QTest::newRow("reset") << true;
    }

    void successesLeaveTheEarlierFailure()
    {
        QFETCH(bool, resetStep);
        ResetPasswordController controller;
        failOnce(controller);
        // These can follow failOnce() because the refused call sends nothing.
        m_session.script(kCodeRequestPath, FixtureServer::Response::json("{}"));
        m_session.script(kResetPath, FixtureServer::Response::json("{}"));
        // Created after failOnce(), so its failureChanged is not counted and the expected count is
        // 0.
        QSignalSpy failureChanged(&controller, &ResetPasswordController::failureChanged);
        QSignalSpy requested(&controller, &ResetPasswordController::requestSuccess);
        QSignalSpy reset(&controller, &ResetPasswordController::resetSuccess);

        if (resetStep)
            controller.resetPassword(kNumber, QStringLiteral("1234"), QStringLiteral("pw"),
                                     QStringLiteral("pw"));
        else
            controller.requestPasswordReset(kNumber);
        QVERIFY((resetStep ? reset : requested).wait(10000));

        QCOMPARE(controller.failure(), mismatchFailure());
        QCOMPARE(failureChanged.count(), 0);
    }

    void answerForAControllerThatIsGoneIsDropped()
    {
        // Held by pointer so that the test can destroy the controller while its request is still
        // open.
        auto controller = std::make_unique<ResetPasswordController>();
        m_session.script(kCodeRequestPath, ProcessWideSession::held(FixtureServer::Response::json("{}")));
        controller->requestPasswordReset(kNumber);
        // The request must have reached the server before the controller goes; otherwise there
        // might be no answer left to arrive late.
        QTRY_COMPARE_WITH_TIMEOUT(server().totalRequestCount(), 1, 60000);
        controller.reset();
        // No controller is left to inspect. What is tested is that the late answer can be handed
        // over without touching the destroyed object.
        QVERIFY(m_session.releaseAndAwaitHandOver(kCodeRequestPath));
    }
};

// Provides a QCoreApplication without a GUI; the waits above need its event loop.
QTEST_GUILESS_MAIN(tst_ResetPasswordController)
#include "tst_ResetPasswordController.moc"
