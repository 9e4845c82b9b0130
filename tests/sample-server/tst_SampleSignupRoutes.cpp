/*
 * Runs quorin's real network client against a sample platform started in this process, and checks
 * what a signed-out user gets back from the account routes. Each step calls a shared controller,
 * spins the event loop until a success or error signal arrives, then compares the failure's code,
 * status or message. Signing in with the old or the new password serves as proof of what a reset
 * changed. Accounts and passwords changed by one function are still changed in the next, so the
 * functions cannot be reordered freely.
 */
#include "net/NetworkManager.h"
#include "net/ResetPasswordController.h"
#include "net/SignupController.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/InMemoryKeychain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

using quorin::test::SamplePlatformSession;

const QString kNumber = SamplePlatformSession::kNumber;
const QString kPassword = SamplePlatformSession::kPassword;
constexpr auto idsOf = &SamplePlatformSession::idsOf;
// The code sample-server/README.md gives for a forgotten password.
const QString kResetCode = QStringLiteral("246810");

NetworkManager *network()
{
    return NetworkManager::instance();
}

// Reads the first argument of the latest emission, so the spy must already hold at least one
// signal. An argument of another type would come back as a default AppFailure rather than an
// error.
AppFailure failureOf(const QSignalSpy &spy)
{
    return spy.last().first().value<AppFailure>();
}

} // namespace

// The sample platform's sign-up and forgotten-password routes, as the sign-in screen meets them:
// through the process-wide sign-up and password reset controllers, signed out. The functions run
// in order and share the platform's state.
class tst_SampleSignupRoutes : public QObject
{
    Q_OBJECT

private:
    // Declared before the platform, so it is destroyed after it.
    quorin::test::InMemoryKeychain m_keychain;
    SamplePlatformSession m_platform;

    static SignupController *signup() { return SignupController::instance(); }
    static ResetPasswordController *reset() { return ResetPasswordController::instance(); }

    static bool signIn(const QString &password) { return SamplePlatformSession::signIn(password); }

    // Registers and waits for the outcome; true on registerSuccess.
    static bool registers(const QString &number, const QString &password, const QString &confirmation,
                          AppFailure *failure = nullptr)
    {
        // Both spies exist before the request goes out, so an outcome emitted during the call
        // itself is still counted.
        QSignalSpy succeeded(signup(), &SignupController::registerSuccess);
        QSignalSpy refused(signup(), &SignupController::registerError);
        signup()->registerUser(QStringLiteral("Omar Saleh"), QStringLiteral("omar"), number, password,
                               confirmation, QStringLiteral("inst-nile-school"), QStringLiteral("y-nls-10"));
        // Waiting for either signal lets a refusal end the wait at once instead of running out the
        // 10 seconds. On a timeout the result is false and the caller's failure stays untouched,
        // so a test expecting a refusal must also compare the failure's code.
        if (!QTest::qWaitFor([&] { return !succeeded.isEmpty() || !refused.isEmpty(); }, 10000))
            return false;
        if (failure && !refused.isEmpty())
            *failure = failureOf(refused);
        return !succeeded.isEmpty();
    }

    // Only the error signal is watched. If the reset succeeds or nothing arrives, this waits the
    // full 10 seconds and returns a default AppFailure, which the caller's comparison with an
    // expected code then rejects.
    static AppFailure resetRefusal(const QString &number, const QString &code, const QString &password)
    {
        QSignalSpy refused(reset(), &ResetPasswordController::resetError);
        reset()->resetPassword(number, code, password, password);
        return refused.wait(10000) ? failureOf(refused) : AppFailure();
    }

private Q_SLOTS:
    // Qt Test calls this before the first test function and runs none of them if it fails. The
    // keychain is installed before anything signs in, and a platform that did not start ends the
    // function before the client is set up to use it.
    void initTestCase()
    {
        m_keychain.installAsNative();
        QVERIFY2(m_platform.start(), qPrintable(m_platform.errorString()));
        m_platform.useForProcessWideClient();
    }

    // Enough institutions of both levels to need the search, named in Arabic and in Latin
    // letters, with years under either key.
    void signupOffersTheSampleInstitutions()
    {
        QSignalSpy changed(signup(), &SignupController::institutionsChanged);
        signup()->selectStage(QStringLiteral("UNIVERSITY"));
        signup()->fetchInstitutions();
        QVERIFY(changed.wait(60000));
        const QVariantList universities = signup()->institutions();
        // Only the first two ids are compared, order included, so institutions can be added
        // further down the list without breaking this.
        QCOMPARE(idsOf(universities).mid(0, 2),
                 (QStringList{QStringLiteral("inst-cairo-university"), QStringLiteral("inst-riyadh-tech")}));

        // The schools are read with no second fetch and no wait: one fetch has to bring both
        // levels, and selecting a stage has to switch the list at once.
        signup()->selectStage(QStringLiteral("SCHOOL"));
        const QVariantList schools = signup()->institutions();
        QCOMPARE(idsOf(schools).first(), QStringLiteral("inst-nile-school"));
        // The total is stricter than the two minimums below: 10 universities and 10 schools
        // satisfy those but make only 20, while 10 and 15 pass both checks.
        QVERIFY2(universities.size() + schools.size() >= 25,
                 qPrintable(QString::number(universities.size() + schools.size())));
        QVERIFY(universities.size() >= 10 && schools.size() >= 10);

        QSet<QString> scripts;
        QSet<QString> yearKeys;
        for (const QVariant &record : universities + schools) {
            const QVariantMap institution = record.toMap();
            const QString name = institution.value(QStringLiteral("name")).toString();
            // One character in the range U+0600 to U+06FF makes a name count as Arabic, even when
            // the rest is in Latin letters. A name with none counts as Latin.
            scripts.insert(name.contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]")))
                               ? QStringLiteral("Arabic")
                               : QStringLiteral("Latin"));
            for (const char *key : {"years", "academicYears"}) {
                // An empty or absent list counts for neither key, so each key must carry actual
                // years in at least one institution.
                if (!institution.value(QLatin1String(key)).toList().isEmpty())
                    yearKeys.insert(QLatin1String(key));
            }
        }
        QCOMPARE(scripts, (QSet<QString>{QStringLiteral("Arabic"), QStringLiteral("Latin")}));
        QCOMPARE(yearKeys, (QSet<QString>{QStringLiteral("years"), QStringLiteral("academicYears")}));

        signup()->selectInstitution(QStringLiteral("inst-nile-school"));
        QCOMPARE(idsOf(signup()->academicYears()),
                 (QStringList{QStringLiteral("y-nls-10"), QStringLiteral("y-nls-11"),
                              QStringLiteral("y-nls-12")}));
    }

    void aNumberSignsUpOnce()
    {
        const QString number = QStringLiteral("+966512345678");
        QVERIFY(registers(number, QStringLiteral("omar-secret"), QStringLiteral("omar-secret")));

        AppFailure failure;
        // The arguments are the same as in the accepted call, so the existing account is the only
        // thing that can turn this one down.
        QVERIFY(!registers(number, QStringLiteral("omar-secret"), QStringLiteral("omar-secret"), &failure));
        QCOMPARE(failure.code, QStringLiteral("MOBILE_TAKEN"));
        QCOMPARE(failure.httpStatus, 409);
    }

    // The account made above signs in, shows what it signed up with, and resets its password
    // with the code of sample-server/README.md.
    void aSignedUpAccountIsAnAccount()
    {
        const QString number = QStringLiteral("+966512345678");
        QVERIFY(SamplePlatformSession::signIn(QStringLiteral("omar-secret"), number));
        QJsonObject profile;
        bool answered = false;
        network()->sendRequestDetailed(NetworkManager::HttpMethod::Get,
                                       QStringLiteral("users/me?include=enrollments"), {},
                                       [&](const QJsonDocument &answer, const NetworkFailure &failure) {
                                           // Inside the lambda a failed QVERIFY returns from the
                                           // lambda only. The flag then stays false, and the wait
                                           // below fails the test function as well.
                                           QVERIFY(failure.failure.code.isEmpty());
                                           profile = answer.object();
                                           answered = true;
                                       });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QCOMPARE(profile.value(QStringLiteral("fullName")).toString(), QStringLiteral("Omar Saleh"));
        QCOMPARE(profile.value(QStringLiteral("nickname")).toString(), QStringLiteral("omar"));
        QCOMPARE(profile.value(QStringLiteral("mobileNumber")).toString(), number);
        QCOMPARE(profile.value(QStringLiteral("yearId")).toString(), QStringLiteral("y-nls-10"));
        QVERIFY(profile.value(QStringLiteral("enrollments")).isArray());
        QVERIFY(profile.value(QStringLiteral("enrollments")).toArray().isEmpty());
        network()->logout();

        // The code is requested before it is used, and the account is signed out by then, as it
        // would be for someone who forgot the password.
        QSignalSpy sent(reset(), &ResetPasswordController::requestSuccess);
        reset()->requestPasswordReset(number);
        QVERIFY(sent.wait(60000));
        QSignalSpy done(reset(), &ResetPasswordController::resetSuccess);
        reset()->resetPassword(number, kResetCode, QStringLiteral("omar-new-1"),
                               QStringLiteral("omar-new-1"));
        QVERIFY(done.wait(60000));
        // Both sign-ins are needed: the first shows that the old password stopped working, the
        // second that the new one took its place.
        QVERIFY(!SamplePlatformSession::signIn(QStringLiteral("omar-secret"), number));
        QVERIFY(SamplePlatformSession::signIn(QStringLiteral("omar-new-1"), number));
        network()->logout();
        // The sample account keeps its own password.
        QVERIFY(signIn(kPassword));
        network()->logout();
    }

    void signupRefusals_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        QTest::newRow("the sample account's number")
            << kNumber << QStringLiteral("omar-secret") << QStringLiteral("MOBILE_TAKEN")
            << QStringLiteral("An account with this mobile number already exists.");
        // The two passwords differ only in the case of the last letter, omar-secret against
        // omar-secreT. Both have 11 characters, so the minimum of 8 is met and the mismatch alone
        // causes the refusal.
        QTest::newRow("passwords differ")
            << QStringLiteral("+201112345678") << QStringLiteral("omar-secreT")
            << QStringLiteral("INVALID_SIGNUP")
            << QStringLiteral(
                   "Enter a mobile number and a password of at least 8 characters, typed the same twice.");
    }

    void signupRefusals()
    {
        QFETCH(QString, number);
        QFETCH(QString, confirmation);
        QFETCH(QString, code);
        QFETCH(QString, message);
        AppFailure failure;
        QVERIFY(!registers(number, QStringLiteral("omar-secret"), confirmation, &failure));
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.userMessage, message);
        // The controller must keep the same failure that its signal carried, for code that reads
        // it later.
        QCOMPARE(signup()->failure(), failure);
    }

    // This is the one place that requests a code for the sample number. The functions below send
    // kResetCode for it without asking again, so they rely on this one running first.
    void codeIsSentOnlyToAnAccount()
    {
        QSignalSpy sent(reset(), &ResetPasswordController::requestSuccess);
        reset()->requestPasswordReset(kNumber);
        QVERIFY(sent.wait(60000));

        QSignalSpy refused(reset(), &ResetPasswordController::requestError);
        // The sign-up refused above used this number too, so the 404 also shows that the refusal
        // left no account behind.
        reset()->requestPasswordReset(QStringLiteral("+201112345678"));
        QVERIFY(refused.wait(60000));
        QCOMPARE(failureOf(refused).httpStatus, 404);
        QCOMPARE(failureOf(refused).code, QStringLiteral("USER_NOT_FOUND"));
    }

    void resetRefusals_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedCode");

        QTest::newRow("wrong code") << kNumber << QStringLiteral("135790") << QStringLiteral("quorin-new-1")
                                    << QStringLiteral("INVALID_OTP");
        QTest::newRow("empty code") << kNumber << QString() << QStringLiteral("quorin-new-1")
                                    << QStringLiteral("INVALID_OTP");
        // The code itself is the one that works for the sample number; here it comes with a number
        // that was refused a code above.
        QTest::newRow("code of another number")
            << QStringLiteral("+201112345678") << kResetCode << QStringLiteral("quorin-new-1")
            << QStringLiteral("INVALID_OTP");
        // The code is right in this row, so the password is what gets refused, and the expected
        // code differs from the other rows.
        QTest::newRow("short password")
            << kNumber << kResetCode << QStringLiteral("short") << QStringLiteral("INVALID_NEW_PASSWORD");
    }

    void resetRefusals()
    {
        QFETCH(QString, number);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, expectedCode);
        const AppFailure failure = resetRefusal(number, code, password);
        QCOMPARE(failure.code, expectedCode);
        QCOMPARE(failure.httpStatus, 400);
        // Signing in with the unchanged password proves that the refused reset altered nothing.
        // The logout then returns the next row to the signed-out state.
        QVERIFY(signIn(kPassword));
        network()->logout();
    }

    // Stays last because it leaves the sample account with a new password: any function after it
    // that signs in with kPassword would fail.
    void resetReplacesThePasswordAndEndsTheSessions()
    {
        QVERIFY(signIn(kPassword));
        QSignalSpy done(reset(), &ResetPasswordController::resetSuccess);
        reset()->resetPassword(kNumber, kResetCode, QStringLiteral("quorin-new-1"),
                               QStringLiteral("quorin-new-1"));
        QVERIFY(done.wait(60000));

        // The session signed in with the old password is gone on the platform.
        AuthRefreshResult refreshed;
        bool answered = false;
        // Asking for new tokens makes the platform itself judge the old session, which the
        // client's own state could not show. The expired result must also leave the client signed
        // out.
        network()->refreshTokens([&](const AuthRefreshResult &result) {
            refreshed = result;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QVERIFY(refreshed.sessionExpired);
        QVERIFY(!network()->isAuthenticated());

        QVERIFY(!signIn(kPassword));
        QVERIFY(signIn(QStringLiteral("quorin-new-1")));
    }
};

// Supplies a main with an event loop but no GUI, which is enough for the signals and network
// replies awaited here. The moc output is included below because the Q_OBJECT class is defined in
// a source file, not a header.
QTEST_GUILESS_MAIN(tst_SampleSignupRoutes)
#include "tst_SampleSignupRoutes.moc"
