/*
 * Drives the client's profile controller and its process-wide user identity against one sample
 * platform that lives for the whole run. The calls answer through signals, so the steps connect a
 * QSignalSpy first, make the call and then wait. The functions build on one another:
 * signedInProfileIsComplete opens the session that the later ones use,
 * passwordChangesOnlyWithTheCurrentOne leaves the account with the password "quorin-demo-2", and
 * deletedAccountLosesItsSession ends it. Running one alone or moving it takes away what it starts
 * from.
 */
#include "net/NetworkManager.h"
#include "net/ProfileContract.h"
#include "net/ProfileController.h"
#include "net/UserIdentityController.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/InMemoryKeychain.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

using quorin::test::SamplePlatformSession;

const QString kNumber = SamplePlatformSession::kNumber;
const QString kPassword = SamplePlatformSession::kPassword;
// A pointer to a static member function, so it is called like a free function without an object.
constexpr auto idsOf = &SamplePlatformSession::idsOf;

NetworkManager *network()
{
    return NetworkManager::instance();
}

} // namespace

// The sample platform's profile, password, account and institution routes, as the demo client
// meets them: through the profile page's controller and the user identity, signed in with the
// sample account. The functions run in order and share the platform's state.
class tst_SampleProfileRoutes : public QObject
{
    Q_OBJECT

private:
    // Declared before the platform session, so it is destroyed after it.
    quorin::test::InMemoryKeychain m_keychain;
    SamplePlatformSession m_platform;

    static bool signIn(const QString &password) { return SamplePlatformSession::signIn(password); }

    // A wait that fails is recorded and returns from this helper only; the caller's comparisons
    // still run and then see the old values.
    static void save(ProfileController &profile, const QString &fullName, const QString &nickname,
                     const QString &yearId)
    {
        QSignalSpy updated(&profile, &ProfileController::profileUpdated);
        profile.updateProfile(fullName, nickname, yearId);
        QVERIFY(updated.wait(60000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The in-memory keychain is installed before the process-wide client is first used, and
        // the platform runs before the client is pointed at it, since its address is known only
        // then.
        m_keychain.installAsNative();
        QVERIFY2(m_platform.start(), qPrintable(m_platform.errorString()));
        m_platform.useForProcessWideClient();
        // As at start-up: the identity exists before anyone signs in, so it hears the sign-in.
        QVERIFY(!UserIdentityController::instance()->ready());
    }

    void institutionsAreListedBeforeSignIn()
    {
        ProfileController profile;
        QSignalSpy changed(&profile, &ProfileController::institutionsChanged);
        // No one has signed in yet at this point, so the route has to answer without a session.
        profile.fetchInstitutions();
        QVERIFY(changed.wait(60000));

        const QVariantList institutions = profile.institutions();
        // Compares the first three ids in their order, so further institutions may follow. A
        // shorter list makes mid() return less and the comparison fail.
        QCOMPARE(idsOf(institutions).mid(0, 3),
                 (QStringList{QStringLiteral("inst-nile-school"), QStringLiteral("inst-cairo-university"),
                              QStringLiteral("inst-riyadh-tech")}));
        // The years are picked out of the list already fetched, by institution id.
        QCOMPARE(
            idsOf(ProfileContract::yearsForInstitution(institutions, QStringLiteral("inst-nile-school"))),
            (QStringList{QStringLiteral("y-nls-10"), QStringLiteral("y-nls-11"),
                         QStringLiteral("y-nls-12")}));
        QCOMPARE(ProfileContract::yearsForInstitution(institutions, QStringLiteral("inst-cairo-university"))
                     .size(),
                 4);
        QCOMPARE(
            ProfileContract::yearsForInstitution(institutions, QStringLiteral("inst-riyadh-tech")).size(), 2);
    }

    void signedInProfileIsComplete()
    {
        // This session stays open for the functions that follow.
        QVERIFY(signIn(kPassword));
        // The identity loads its profile by itself after the sign-in, so its state is polled
        // instead of being read at once.
        QTRY_COMPARE_WITH_TIMEOUT(UserIdentityController::instance()->profileState(),
                                  UserIdentityController::Ready, 60000);
        QCOMPARE(UserIdentityController::instance()->userId(), QStringLiteral("u-1001"));
        QCOMPARE(UserIdentityController::instance()->watermarkText(), QStringLiteral("45678"));
        QCOMPARE(UserIdentityController::instance()->enrollments().size(), 6);

        // A controller of its own fetches the same profile, so the identity and the profile page
        // are each shown to read it in full.
        ProfileController profile;
        QSignalSpy loaded(&profile, &ProfileController::profileLoaded);
        profile.fetchProfile();
        QVERIFY(loaded.wait(60000));
        QCOMPARE(profile.fullName(), QStringLiteral("Salma Adel"));
        QCOMPARE(profile.nickname(), QStringLiteral("salma"));
        QCOMPARE(profile.phoneNumber(), kNumber);
        QCOMPARE(profile.yearId(), QStringLiteral("y-cu-2"));
        QCOMPARE(profile.institutionId(), QStringLiteral("inst-cairo-university"));
        QCOMPARE(profile.educationLevel(), QStringLiteral("UNIVERSITY"));
        QCOMPARE(profile.enrollments().size(), 6);
    }

    // The home page shows each course's cover: the profile names them on the platform's own
    // origin, whatever its port, and the media origin serves every one. One course has none.
    void enrolledCoursesHaveTheirCovers()
    {
        // Resolving "/" against the API base drops its path and keeps scheme, host and port, which
        // are different from run to run.
        const QString origin = m_platform.apiBase().resolved(QUrl(QStringLiteral("/"))).toString();
        // A plain manager without the client's session: the covers must be served to a request
        // that carries no authorization.
        QNetworkAccessManager access;
        QStringList covers;
        for (const QVariant &enrollment : UserIdentityController::instance()->enrollments()) {
            const QString cover = enrollment.toMap()
                                      .value(QStringLiteral("course"))
                                      .toMap()
                                      .value(QStringLiteral("imageUrl"))
                                      .toString();
            if (cover.isEmpty())
                continue;
            QVERIFY2(cover.startsWith(origin + QStringLiteral("media/images/")), qPrintable(cover));
            // The manager is the reply's parent, so a check that returns early still leaves the
            // reply to be deleted with it.
            QNetworkReply *reply = access.get(QNetworkRequest(QUrl(cover)));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(60000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QVERIFY2(reply->readAll().startsWith("\x89PNG"), qPrintable(cover));
            reply->deleteLater();
            covers.append(cover);
        }
        // Six enrolments less the one without a cover. The set below has five entries only if no
        // two courses share a cover.
        QCOMPARE(covers.size(), 5);
        QCOMPARE(QSet<QString>(covers.cbegin(), covers.cend()).size(), 5);
    }

    void savedEditsAreReadBack()
    {
        ProfileController profile;

        // Only the year is sent; the institution and level follow from it, so "y-nls-11" brings
        // "inst-nile-school" and "SCHOOL". The spaces around the name are gone when it is read
        // back, and the shared identity shows the new name too.
        save(profile, QStringLiteral(" Salma A. Adel "), QStringLiteral("salma-a"),
             QStringLiteral("y-nls-11"));
        QCOMPARE(profile.fullName(), QStringLiteral("Salma A. Adel"));
        QCOMPARE(profile.nickname(), QStringLiteral("salma-a"));
        QCOMPARE(profile.yearId(), QStringLiteral("y-nls-11"));
        QCOMPARE(profile.institutionId(), QStringLiteral("inst-nile-school"));
        QCOMPARE(profile.educationLevel(), QStringLiteral("SCHOOL"));
        QCOMPARE(UserIdentityController::instance()->fullName(), QStringLiteral("Salma A. Adel"));

        // An empty year clears the year, and the institution and level that hang on it.
        save(profile, QStringLiteral("Salma Adel"), QStringLiteral("salma"), QString());
        QCOMPARE(profile.yearId(), QString());
        QCOMPARE(profile.institutionId(), QString());
        QCOMPARE(profile.educationLevel(), QString());

        // An unknown year comes back through the error signal, with a code for the program and a
        // text for the user.
        QSignalSpy refused(&profile, &ProfileController::profileUpdateError);
        profile.updateProfile(QStringLiteral("Salma Adel"), QStringLiteral("salma"),
                              QStringLiteral("y-unknown"));
        QVERIFY(refused.wait(60000));
        // The first emission's first argument, copied out of the spy.
        const AppFailure failure = refused.first().first().value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("UNKNOWN_YEAR"));
        QCOMPARE(failure.userMessage, QStringLiteral("The chosen academic year does not exist."));
    }

    void passwordChangesOnlyWithTheCurrentOne()
    {
        ProfileController profile;
        QSignalSpy refused(&profile, &ProfileController::passwordChangeError);
        // A wrong current password gives 400 and leaves the session standing: the change below
        // goes through on the same one.
        profile.changePassword(QStringLiteral("not-the-password"), QStringLiteral("quorin-demo-2"));
        QVERIFY(refused.wait(60000));
        const AppFailure failure = refused.first().first().value<AppFailure>();
        QCOMPARE(failure.httpStatus, 400);
        QCOMPARE(failure.code, QStringLiteral("INVALID_CURRENT_PASSWORD"));
        QCOMPARE(failure.userMessage, QStringLiteral("The current password is incorrect."));

        QSignalSpy changed(&profile, &ProfileController::passwordChanged);
        profile.changePassword(kPassword, QStringLiteral("quorin-demo-2"));
        QVERIFY(changed.wait(60000));

        // The session would outlive the change, so it is ended first; then the old password must
        // fail and the new one open the session used by the next function.
        network()->logout();
        QVERIFY(!signIn(kPassword));
        QVERIFY(signIn(QStringLiteral("quorin-demo-2")));
    }

    void deletedAccountLosesItsSession()
    {
        ProfileController profile;
        QSignalSpy deleted(&profile, &ProfileController::accountDeleted);
        profile.deleteAccount();
        QVERIFY(deleted.wait(60000));
        // Deleting the account does not by itself sign the client out. It learns of it from the
        // next request that is refused.
        QVERIFY(network()->isAuthenticated());

        QSignalSpy failed(&profile, &ProfileController::profileError);
        // Connected before the fetch, so that the count below covers the whole refusal: one failed
        // request must announce the end of the session once.
        QSignalSpy ended(network(), &NetworkManager::sessionExpired);
        profile.fetchProfile();
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().first().value<AppFailure>().category, QStringLiteral("authentication"));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!network()->isAuthenticated());
        // The identity empties itself when the session ends, without being told by this test.
        QVERIFY(!UserIdentityController::instance()->ready());
        // The account is gone: its last password no longer signs in.
        QVERIFY(!signIn(QStringLiteral("quorin-demo-2")));
    }
};

// The waits above need the event loop of the QCoreApplication that this main creates.
QTEST_GUILESS_MAIN(tst_SampleProfileRoutes)
#include "tst_SampleProfileRoutes.moc"
