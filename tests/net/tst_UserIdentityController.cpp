/*
 * Checks the process-wide user identity against a scripted server, an in-memory keychain and the
 * preferences. Signing in shows what is saved for the user and starts a profile fetch, whose
 * answer updates id, name, phone and courses and is saved in turn; a failed fetch keeps them as
 * long as the session lasts. Tests often hold an answer at the server so that they can act while a
 * fetch is in flight. The controller is one shared instance, so the rows depend on init() for an
 * empty start, and an answer has to be scripted before the sign-in or fetch that needs it.
 */
#include "app/PreferencesStore.h"
#include "net/UserIdentityController.h"
#include "tests/net/ProcessWideSession.h"
#include "tests/net/UserKeys.h"
#include "testsupport/TokenRefreshTimeOut.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::ProcessWideSession;
using quorin::test::profileCacheKey;
using quorin::test::watermarkPhoneItem;

namespace {

// The query is part of the route: answers are scripted and requests counted under path and query
// together, so a fetch without it would not be counted.
const QString kProfilePath = QStringLiteral("users/me?include=enrollments");
const QString kSessionExpiredText = QStringLiteral("Your session has expired. Please sign in again.");

// The tests don't own this object and can't replace it. What they connect to it has to be
// disconnected again before their own objects go.
UserIdentityController *identity()
{
    return UserIdentityController::instance();
}

// Opens the store anew on each call and hands it to the caller. Used as a temporary, the QSettings
// is destroyed at the end of the statement and writes its changes out then, so a value set in one
// statement is there for the next reader.
std::unique_ptr<QSettings> preferences()
{
    return quorin::PreferencesStore::open();
}

FixtureServer::Response answer(const QByteArray &profile)
{
    return FixtureServer::Response::json(profile);
}

// The server keeps this answer back until releaseProfile(), so the fetch that asked for it stays
// in flight for as long as a test needs.
FixtureServer::Response heldAnswer(const QByteArray &profile)
{
    FixtureServer::Response response = FixtureServer::Response::json(profile);
    response.held = true;
    return response;
}

// The course ids of the enrollments, which is all the tests put in them.
QStringList courseIds(const QVariantList &enrollments)
{
    QStringList ids;
    for (const QVariant &enrollment : enrollments)
        ids.append(enrollment.toMap().value(QStringLiteral("courseId")).toString());
    return ids;
}

// The identity as seen at one moment: "id|name|phone|course,course".
QString identityAt()
{
    // An empty identity gives "|||": four empty parts joined by three separators. Several tests
    // compare with that text.
    return QStringList{identity()->userId(), identity()->fullName(), identity()->phoneNumber(),
                       courseIds(identity()->enrollments()).join(QLatin1Char(','))}
        .join(QLatin1Char('|'));
}

// Names of the identity's signals in the order they come.
class IdentitySignals
{
public:
    // Recording starts with construction, so the place where a test creates the recorder decides
    // which signals count.
    IdentitySignals()
    {
        UserIdentityController *controller = identity();
        QObject::connect(controller, &UserIdentityController::identityChanged, &m_context,
                         [this] { events.append(QStringLiteral("identityChanged")); });
        QObject::connect(controller, &UserIdentityController::loadingChanged, &m_context,
                         [this] { events.append(QStringLiteral("loadingChanged")); });
        QObject::connect(controller, &UserIdentityController::profileStateChanged, &m_context,
                         [this] { events.append(QStringLiteral("profileStateChanged")); });
        QObject::connect(controller, &UserIdentityController::profileError, &m_context,
                         [this] { events.append(QStringLiteral("profileError")); });
    }

    QStringList events;

private:
    // The controller outlives this recorder, and the lambdas hold its address. Destroying the
    // context cuts the connections, and as the last member it is destroyed before the list they
    // write to.
    QObject m_context;
};

// Every identity the controller announces, as identityAt() sees it.
class IdentityHistory
{
public:
    // Reads the identity inside the handler, which catches states in between that a comparison
    // after the fetch would miss.
    IdentityHistory()
    {
        QObject::connect(identity(), &UserIdentityController::identityChanged, &m_context,
                         [this] { seen.append(identityAt()); });
    }

    QStringList seen;

private:
    // Ends the connection together with this object, as in IdentitySignals, and goes before the
    // list the lambda fills.
    QObject m_context;
};

} // namespace

class tst_UserIdentityController : public QObject
{
    Q_OBJECT

private:
    ProcessWideSession m_session;

    void scriptProfile(const FixtureServer::Response &response)
    {
        m_session.server().setResponse(ProcessWideSession::route(kProfilePath), response);
    }

    void releaseProfile() { m_session.server().release(ProcessWideSession::route(kProfilePath)); }

    // The count runs from the start of the test row: the fetch of the first sign-in is number 1,
    // the next one number 2.
    void waitForProfileRequests(int count)
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_session.requestCount(kProfilePath), count, 60000);
    }

    // Meant for a fetch that has already begun. If loading() is still false the wait ends at once,
    // so callers start the fetch, or check that it runs, first.
    void waitForFetchEnd() { QTRY_VERIFY_WITH_TIMEOUT(!identity()->loading(), 60000); }

    // Signs in with the profile answer scripted and waits until the identity has it.
    void signInWith(const QString &tokenUser, const QByteArray &profile,
                    const QString &signInText = ProcessWideSession::kNumber)
    {
        // The answer goes in before the sign-in, because signIn() makes the controller fetch the
        // profile by itself.
        scriptProfile(answer(profile));
        QVERIFY(m_session.signIn(tokenUser, signInText));
        // Makes sure that the fetch has begun, as the wait below would otherwise pass with nothing
        // fetched.
        QVERIFY(identity()->loading());
        waitForFetchEnd();
    }

    // Fetches again within the same session. The answer may name another user than the token does,
    // which is how one test switches users without a sign-out.
    void fetchWith(const QByteArray &profile)
    {
        scriptProfile(answer(profile));
        identity()->fetchProfile();
        waitForFetchEnd();
    }

    // Finds ids that appear in plain text in the names of stored entries, in the preferences and
    // in the keychain alike. It searches for substrings, so the ids have to be distinctive, and a
    // name that holds two of them is listed twice.
    [[nodiscard]] QStringList keysNaming(const QStringList &rawIds)
    {
        const QStringList names = preferences()->allKeys() + m_session.keychain().accounts();
        QStringList found;
        for (const QString &name : names) {
            for (const QString &id : rawIds) {
                if (name.contains(id))
                    found.append(name);
            }
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase() { m_session.initTestCase(); }
    // This is what empties the shared controller between rows;
    // clearOnAnEmptyIdentityEmitsNothing(), for one, begins with no sign-in or clean-up of its
    // own.
    void init() { m_session.init(); }

    // That a request was not sent can't be waited for, so the test goes on to a real sign-in and
    // counts what has arrived by then.
    void fetchSendsNothingWhileSignedOut()
    {
        IdentitySignals signals_;
        identity()->fetchProfile();
        QVERIFY(signals_.events.isEmpty());
        QVERIFY(!identity()->loading());

        // The sign-in's own fetch is the first request the server sees.
        signInWith(QStringLiteral("u-1"), R"({"id":"u-1","enrollments":[]})");
        // If the call made while signed out had sent anything, the count would be 2.
        QCOMPARE(m_session.requestCount(kProfilePath), 1);
    }

    void fetchSendsNothingWhileAFetchIsInFlight()
    {
        scriptProfile(heldAnswer(R"({"id":"u-1","enrollments":[]})"));
        QVERIFY(m_session.signIn(QStringLiteral("u-1")));
        waitForProfileRequests(1);
        QCOMPARE(identity()->profileState(), UserIdentityController::Loading);

        // Created while the fetch is already running, so the one loadingChanged recorded later is
        // the end of loading and not its start.
        IdentitySignals signals_;
        identity()->fetchProfile();
        QVERIFY(signals_.events.isEmpty());

        releaseProfile();
        waitForFetchEnd();
        // The end of loading is announced first, then the new identity, then the state. A handler
        // of loadingChanged therefore can't count on having been told of the new identity.
        QCOMPARE(signals_.events,
                 (QStringList{QStringLiteral("loadingChanged"), QStringLiteral("identityChanged"),
                              QStringLiteral("profileStateChanged")}));
        QCOMPARE(m_session.requestCount(kProfilePath), 1);
    }

    // The order is "id", then "userId", then the user named by the token. A value counts if it is
    // a number or a text that is not blank once trimmed.
    void userIdComesFromTheAnswerOrTheToken_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("expected");

        // Numbers become text: 42 and " 42 " name the same user "42", and so lead to the same
        // cache entries.
        QTest::newRow("numeric id") << QByteArray(R"({"id":42,"enrollments":[]})") << QStringLiteral("42");
        QTest::newRow("padded text id")
            << QByteArray(R"({"id":" 42 ","enrollments":[]})") << QStringLiteral("42");
        QTest::newRow("userId without id")
            << QByteArray(R"({"userId":"u7","enrollments":[]})") << QStringLiteral("u7");
        // A blank "id" counts as missing and does not stop the search, so " u7 " is taken from
        // "userId" and trimmed.
        QTest::newRow("userId after a blank id")
            << QByteArray(R"({"id":"  ","userId":" u7 ","enrollments":[]})") << QStringLiteral("u7");
        QTest::newRow("the token's user")
            << QByteArray(R"({"enrollments":[]})") << QStringLiteral("token-user");
        // The true and the nested object are passed over rather than turned into text, even though
        // the nested object has an "id" of its own.
        QTest::newRow("ids that are neither text nor number")
            << QByteArray(R"({"id":true,"userId":{"id":"u7"},"enrollments":[]})")
            << QStringLiteral("token-user");
    }

    void userIdComesFromTheAnswerOrTheToken()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, expected);

        signInWith(QStringLiteral("token-user"), profile);

        QCOMPARE(identity()->userId(), expected);
        QVERIFY(identity()->ready());
        QCOMPARE(identity()->profileState(), UserIdentityController::Ready);
        // The cache entry is filed under the id that was worked out, not always under the token's
        // user: for the first row the key is made from "42".
        QCOMPARE(preferences()->value(profileCacheKey(expected, QStringLiteral("enrollments"))).toByteArray(),
                 QByteArray("[]"));
    }

    void anotherUserStartsFromTheirOwnCache_data()
    {
        QTest::addColumn<bool>("secondUserPhoneInKeychain");
        QTest::newRow("second user's phone in the keychain") << true;
        QTest::newRow("no phone for the second user") << false;
    }

    // The second fetch answers for a different user within the same session. Nothing of the first
    // user may show up beside the new id, and nothing the first user has saved may be lost.
    void anotherUserStartsFromTheirOwnCache()
    {
        QFETCH(bool, secondUserPhoneInKeychain);
        const QString first = QStringLiteral("user-a-17");
        const QString second = QStringLiteral("user-b-42");
        // A sign-in text that is not a number, so a phone can only come from an answer or the keychain.
        signInWith(first,
                   R"({"id":"user-a-17","fullName":"Alia","mobileNumber":"+201011112222",
                       "enrollments":[{"courseId":"c-a"}]})",
                   QStringLiteral("alia"));
        QCOMPARE(identityAt(), QStringLiteral("user-a-17|Alia|+201011112222|c-a"));
        const QByteArray firstEnrollments =
            preferences()->value(profileCacheKey(first, "enrollments")).toByteArray();
        QCOMPARE(firstEnrollments, QByteArray(R"([{"courseId":"c-a"}])"));
        QCOMPARE(preferences()->value(profileCacheKey(first, "fullName")).toString(), QStringLiteral("Alia"));

        // Puts older data for the second user into the cache, with texts that differ from the
        // answer's, so that the history shows which source a value came from.
        preferences()->setValue(profileCacheKey(second, "enrollments"),
                                QByteArray(R"([{"courseId":"c-b-cached"}])"));
        preferences()->setValue(profileCacheKey(second, "fullName"), QStringLiteral("Bea Cached"));
        if (secondUserPhoneInKeychain)
            m_session.keychain().setValue(watermarkPhoneItem(second), QStringLiteral("+966598765432"));
        // Created after the first sign-in, so it holds only what the switch to the second user
        // announces.
        IdentityHistory history;

        fetchWith(R"({"id":"user-b-42","fullName":"Bea","enrollments":[{"courseId":"c-b"}]})");

        // The keychain phone is announced as soon as it is read: by then the first user's values
        // are gone and the second user's cached courses are in, the answer's not yet.
        const QStringList expected =
            secondUserPhoneInKeychain ? QStringList{QStringLiteral("user-b-42|Bea|+966598765432|c-b-cached"),
                                                    QStringLiteral("user-b-42|Bea|+966598765432|c-b")}
                                      : QStringList{QStringLiteral("user-b-42|Bea||c-b")};
        QCOMPARE(history.seen, expected);
        // The cached courses were a step on the way; after a successful answer the profile no
        // longer counts as cached.
        QVERIFY(!identity()->usingCachedProfile());

        // The switch leaves the first user's entries alone, so that user finds them again later,
        // while the second user's cached values are overwritten by the answer.
        QCOMPARE(preferences()->value(profileCacheKey(first, "enrollments")).toByteArray(), firstEnrollments);
        QCOMPARE(preferences()->value(profileCacheKey(first, "fullName")).toString(), QStringLiteral("Alia"));
        QCOMPARE(preferences()->value(profileCacheKey(second, "enrollments")).toByteArray(),
                 QByteArray(R"([{"courseId":"c-b"}])"));
        QCOMPARE(preferences()->value(profileCacheKey(second, "fullName")).toString(), QStringLiteral("Bea"));
        QCOMPARE(m_session.keychain().value(watermarkPhoneItem(first)), QStringLiteral("+201011112222"));
        // The recorded owner changes only together with a phone. Without one for the second user,
        // the entry still names the first.
        QCOMPARE(m_session.keychain().value(QStringLiteral("watermarkLastUserId")),
                 secondUserPhoneInKeychain ? second : first);
        // The names of the entries must not show the ids in plain text. Only names are searched:
        // watermarkLastUserId holds the id itself as its value.
        QCOMPARE(keysNaming({first, second}), QStringList());
    }

    // The rows fix the order of the sources: the members of the answer, then the sign-in text if
    // it can be a phone number, then the keychain. An empty member counts as missing.
    void phoneNumberSources_data()
    {
        QTest::addColumn<QString>("signInText");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("keychainPhone");
        QTest::addColumn<QString>("expected");

        const QString number = ProcessWideSession::kNumber;
        const QString stored = QStringLiteral("+966598765432");
        // Three other sources are present and lose: the empty "mobileNumber", the sign-in number
        // and the stored phone. The winning value is trimmed.
        QTest::newRow("phone after an empty mobile number")
            << number << QByteArray(R"({"mobileNumber":"","phone":" +966512345678 "})") << stored
            << QStringLiteral("+966512345678");
        QTest::newRow("phone number member") << number << QByteArray(R"({"phoneNumber":"+966500000001"})")
                                             << QString() << QStringLiteral("+966500000001");
        QTest::newRow("sign-in number") << number << QByteArray("{}") << stored << number;
        // Separators don't stop a text from counting as a number, and they are kept: only the
        // blanks at the two ends go.
        QTest::newRow("sign-in number with separators")
            << QStringLiteral(" +20 (10) 1234-5678 ") << QByteArray("{}") << QString()
            << QStringLiteral("+20 (10) 1234-5678");
        QTest::newRow("sign-in text, phone from the keychain")
            << QStringLiteral("abc") << QByteArray("{}") << stored << stored;
        // "+2010" has four digits and is not taken for a phone number, so the stored one is used.
        QTest::newRow("too short for a number, phone from the keychain")
            << QStringLiteral("+2010") << QByteArray("{}") << stored << stored;
        QTest::newRow("sign-in text, nothing stored")
            << QStringLiteral("abc") << QByteArray("{}") << QString() << QString();
    }

    void phoneNumberSources()
    {
        QFETCH(QString, signInText);
        QFETCH(QByteArray, profile);
        QFETCH(QString, keychainPhone);
        QFETCH(QString, expected);
        const QString user = QStringLiteral("u-phone");
        // An empty column means that there is no entry at all, which is not the same as an entry
        // with an empty text.
        if (!keychainPhone.isEmpty())
            m_session.keychain().setValue(watermarkPhoneItem(user), keychainPhone);
        // The rows give just the phone members. The id and an enrollments array are added here,
        // because an answer without that array is refused as invalid and its phone would not be
        // used.
        QJsonObject answerObject = QJsonDocument::fromJson(profile).object();
        answerObject.insert(QStringLiteral("id"), user);
        answerObject.insert(QStringLiteral("enrollments"), QJsonArray());

        signInWith(user, QJsonDocument(answerObject).toJson(), signInText);

        QCOMPARE(identity()->phoneNumber(), expected);
        // With no phone from any source nothing is written: neither an empty phone entry nor an
        // owner.
        if (expected.isEmpty()) {
            QVERIFY(!m_session.keychain().value(watermarkPhoneItem(user)));
            QVERIFY(!m_session.keychain().value(QStringLiteral("watermarkLastUserId")));
        } else {
            // Whichever source wins is written back. In the row "sign-in number" the stored
            // "+966598765432" is replaced by the number used to sign in.
            QCOMPARE(m_session.keychain().value(watermarkPhoneItem(user)), expected);
            QCOMPARE(m_session.keychain().value(QStringLiteral("watermarkLastUserId")), user);
        }
    }

    // Takes the sources away one by one: the sign-in text is no number, the keychain entry is
    // removed, and the second answer has no phone. What is left is the value in memory.
    void phoneStaysWhenNoSourceHasOne()
    {
        const QString user = QStringLiteral("u-phone");
        signInWith(user, R"({"id":"u-phone","mobileNumber":"+201011112222","enrollments":[]})",
                   QStringLiteral("abc"));
        (void)m_session.keychain().createStore()->remove(watermarkPhoneItem(user));

        fetchWith(R"({"id":"u-phone","enrollments":[]})");

        QCOMPARE(identity()->phoneNumber(), QStringLiteral("+201011112222"));
        // The phone from memory is also written to the keychain again, from which it was removed
        // above.
        QCOMPARE(m_session.keychain().value(watermarkPhoneItem(user)), QStringLiteral("+201011112222"));
    }

    // The length of the phone text decides the source, from five characters on; the text is made
    // of its last five digits. The two are separate, so a phone watermark may have an empty text.
    void watermarkFromThePhoneNumber_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<UserIdentityController::WatermarkSource>("source");
        QTest::addColumn<QString>("text");

        // The last five digits of 201012345678 are 45678; the plus sign is not a digit and is
        // skipped.
        QTest::newRow("Egyptian number") << QStringLiteral("+201012345678")
                                         << UserIdentityController::PhoneWatermark << QStringLiteral("45678");
        QTest::newRow("four characters")
            << QStringLiteral("1234") << UserIdentityController::DeviceWatermark << QString();
        // Five characters are enough for PhoneWatermark, but only 1, 2 and 3 are digits. Three
        // digits are too few, so the text is empty rather than shorter.
        QTest::newRow("five characters, three digits")
            << QStringLiteral("1a2b3") << UserIdentityController::PhoneWatermark << QString();
        QTest::newRow("separators skipped")
            << QStringLiteral("+20 10-1234 5678") << UserIdentityController::PhoneWatermark
            << QStringLiteral("45678");
        QTest::newRow("Arabic-Indic digits kept as written")
            << QStringLiteral("٠١٠١٢٣٤٥٦٧٨") << UserIdentityController::PhoneWatermark
            << QStringLiteral("٤٥٦٧٨");
        // Each of these digits takes two UTF-16 units. Six digits go in and the last five come
        // out; counting QChars instead would cut through the middle of a digit.
        QTest::newRow("digits outside the BMP kept whole")
            << QString::fromUcs4(U"+\U0001D7CE\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2\U0001D7D3")
            << UserIdentityController::PhoneWatermark
            << QString::fromUcs4(U"\U0001D7CF\U0001D7D0\U0001D7D1\U0001D7D2\U0001D7D3");
        QTest::newRow("no phone") << QString() << UserIdentityController::DeviceWatermark << QString();
    }

    void watermarkFromThePhoneNumber()
    {
        QFETCH(QString, phone);
        QFETCH(UserIdentityController::WatermarkSource, source);
        QFETCH(QString, text);
        const QJsonObject profile{{QStringLiteral("id"), QStringLiteral("u-mark")},
                                  {QStringLiteral("mobileNumber"), phone},
                                  {QStringLiteral("enrollments"), QJsonArray()}};

        // The sign-in text is no phone number, so the row's phone is the only one there is.
        // Otherwise the row "no phone" would get the sign-in number.
        signInWith(QStringLiteral("u-mark"), QJsonDocument(profile).toJson(), QStringLiteral("abc"));

        QCOMPARE(identity()->phoneNumber(), phone);
        QCOMPARE(identity()->watermarkSource(), source);
        QCOMPARE(identity()->watermarkText(), text);
        // Read by property name as well, the way a QML binding looks it up at run time, so a
        // renamed or missing property is noticed.
        QCOMPARE(identity()->property("watermarkText").toString(), text);
    }

    // Each cause runs with and without courses, because the outcome differs in one point only:
    // whether the profile then counts as cached.
    void failedFetchKeepsTheIdentity_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("holdsEnrollments");
        QTest::addColumn<UserIdentityController::ProfileState>("state");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("httpStatus");

        const QString unavailable =
            QStringLiteral("The server is temporarily unavailable. Courses could not be refreshed.");
        const QString invalid =
            QStringLiteral("The server returned an invalid course list. Please try again.");
        // The suffix keeps the row names apart, as the loop adds the same five causes twice.
        for (const bool holds : {true, false}) {
            const QByteArray suffix = holds ? " with courses" : " without courses";
            QTest::newRow("refused connection" + suffix)
                << QStringLiteral("refused") << holds << UserIdentityController::Offline
                << QStringLiteral("offline")
                << QStringLiteral("You are offline. Cached courses and downloads remain available.") << 0;
            // The refresh a refused token asks for is given up by its time-out: nothing says the
            // device is offline.
            QTest::newRow("refresh given up by its time-out" + suffix)
                << QStringLiteral("refresh timed out") << holds
                << UserIdentityController::TemporarilyUnavailable << QStringLiteral("server_timeout")
                << QStringLiteral("The server did not answer in time. Courses could not be refreshed.") << 0;
            QTest::newRow("server error" + suffix)
                << QStringLiteral("500") << holds << UserIdentityController::TemporarilyUnavailable
                << QStringLiteral("server_unavailable") << unavailable << 500;
            // The server did answer here, but the failure is made locally from the content, so its
            // httpStatus is 0, just as for a refused connection.
            QTest::newRow("enrollments missing" + suffix)
                << QStringLiteral("missing") << holds << UserIdentityController::TemporarilyUnavailable
                << QStringLiteral("invalid_profile_response") << invalid << 0;
            QTest::newRow("enrollments an object" + suffix)
                << QStringLiteral("object") << holds << UserIdentityController::TemporarilyUnavailable
                << QStringLiteral("invalid_profile_response") << invalid << 0;
        }
    }

    // Signs in with a good answer first so that there is something to lose, then makes the next
    // fetch fail. Identity, cache and signals have to show that the failure took nothing away.
    void failedFetchKeepsTheIdentity()
    {
        QFETCH(QString, cause);
        QFETCH(bool, holdsEnrollments);
        QFETCH(UserIdentityController::ProfileState, state);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(int, httpStatus);
        signInWith(
            QStringLiteral("u-fail"),
            holdsEnrollments
                ? R"({"id":"u-fail","fullName":"Farah","mobileNumber":"+201011112222","enrollments":[{"courseId":"c-1"}]})"
                : R"({"id":"u-fail","fullName":"Farah","mobileNumber":"+201011112222","enrollments":[]})");
        const QString before = identityAt();
        const QByteArray cachedBefore =
            preferences()->value(profileCacheKey("u-fail", "enrollments")).toByteArray();

        // Set up after the sign-in, whose own requests must still succeed.
        if (cause == QLatin1String("refused"))
            m_session.stopServer();
        else if (cause == QLatin1String("500"))
            scriptProfile(FixtureServer::Response::json(R"({"message":"down"})", 500));
        else if (cause == QLatin1String("refresh timed out")) {
            // The 401 makes the session ask for a new token. That request is held, so it is still
            // waiting when the test ends it by its time-out.
            scriptProfile(FixtureServer::Response::json(R"({"error":"token-expired"})", 401));
            m_session.script(QStringLiteral("auth/refresh"),
                             ProcessWideSession::held(FixtureServer::Response::json("{}", 503)));
        } else if (cause == QLatin1String("missing"))
            scriptProfile(answer(R"({"id":"someone-else","fullName":"X"})"));
        else
            scriptProfile(answer(R"({"id":"someone-else","fullName":"X","enrollments":{"courseId":"c-9"}})"));
        IdentitySignals signals_;
        QSignalSpy errors(identity(), &UserIdentityController::profileError);
        identity()->fetchProfile();
        if (cause == QLatin1String("refresh timed out")) {
            // The time-out can only be ended once the refresh has begun, so its request has to
            // arrive first.
            QTRY_COMPARE_WITH_TIMEOUT(m_session.requestCount(QStringLiteral("auth/refresh")), 1, 60000);
            const bool ended = quorin::test::TokenRefreshTimeOut::endNow(ProcessWideSession::network());
            // Released before the result is checked: QVERIFY leaves the test when it fails, and
            // the held answer would then stay behind.
            m_session.release(QStringLiteral("auth/refresh"));
            QVERIFY(ended);
        }
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 60000);

        const AppFailure failure = errors.first().first().value<AppFailure>();
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.userMessage, message);
        QCOMPARE(failure.httpStatus, httpStatus);
        if (code == QLatin1String("invalid_profile_response")) {
            QCOMPARE(failure, AppFailure::local(code, message, QStringLiteral("server"), true));
        }
        QCOMPARE(identity()->profileState(), state);
        QCOMPARE(identity()->profileErrorCode(), code);
        QCOMPARE(identity()->profileErrorText(), message);
        QCOMPARE(identity()->profileFailure(), failure);
        // With no courses held there is nothing cached to show, so the flag stays false although
        // name and phone are still known.
        QCOMPARE(identity()->usingCachedProfile(), holdsEnrollments);
        QCOMPARE(identityAt(), before);
        QCOMPARE(preferences()->value(profileCacheKey("u-fail", "enrollments")).toByteArray(), cachedBefore);
        // The first pair is the start of the fetch, the second its end. identityChanged is missing
        // because nothing was replaced, and profileError comes last, when the error state has been
        // announced.
        QCOMPARE(signals_.events,
                 (QStringList{QStringLiteral("loadingChanged"), QStringLiteral("profileStateChanged"),
                              QStringLiteral("loadingChanged"), QStringLiteral("profileStateChanged"),
                              QStringLiteral("profileError")}));
    }

    // Both the profile request and the refresh that follows get a 401. The controller reports the
    // error while the identity is still there, and then the end of the session clears it.
    void refusedRefreshAfter401EndsTheSession()
    {
        signInWith(
            QStringLiteral("u-auth"),
            R"({"id":"u-auth","fullName":"Amal","mobileNumber":"+201011112222","enrollments":[{"courseId":"c-1"}]})");
        scriptProfile(FixtureServer::Response::json(R"({"message":"expired"})", 401));
        m_session.server().setResponse(ProcessWideSession::route(QStringLiteral("auth/refresh")),
                                       FixtureServer::Response::json(R"({"message":"no"})", 401));
        // Keeps what a handler of profileError sees, as it can't be read afterwards. The initial
        // values differ from the expected ones, so a handler that never ran can't pass the checks.
        struct Seen
        {
            bool usingCachedProfile = false;
            UserIdentityController::ProfileState state = UserIdentityController::Idle;
            QString userId;
        } atError;
        // Declared after atError and so destroyed before it, which ends the connection while the
        // variable the lambda writes to still exists.
        QObject context;
        connect(identity(), &UserIdentityController::profileError, &context, [&atError] {
            atError = {identity()->usingCachedProfile(), identity()->profileState(), identity()->userId()};
        });
        QSignalSpy errors(identity(), &UserIdentityController::profileError);

        identity()->fetchProfile();
        QVERIFY(errors.wait(60000));

        const AppFailure failure = errors.first().first().value<AppFailure>();
        QCOMPARE(failure.code, QStringLiteral("authentication_required"));
        QCOMPARE(failure.userMessage, kSessionExpiredText);
        QCOMPARE(failure.httpStatus, 401);
        QCOMPARE(atError.state, UserIdentityController::AuthenticationRequired);
        QVERIFY(atError.usingCachedProfile);
        QCOMPARE(atError.userId, QStringLiteral("u-auth"));
        // The refused refresh also ended the session, which forgets the identity.
        QVERIFY(!m_session.network().isAuthenticated());
        // The end of the session empties the identity but leaves the reason readable, so the user
        // can still be told to sign in again.
        QCOMPARE(identity()->profileState(), UserIdentityController::AuthenticationRequired);
        QCOMPARE(identity()->profileErrorCode(), QStringLiteral("authentication_required"));
        QCOMPARE(identityAt(), QStringLiteral("|||"));
    }

    // Signals follow changes: with no identity to forget, clear() stays silent.
    void clearOnAnEmptyIdentityEmitsNothing()
    {
        IdentitySignals signals_;
        identity()->clear();
        QVERIFY(signals_.events.isEmpty());
        QVERIFY(!identity()->ready());
    }

    // clear() acts on memory only. The second half of the test proves it by signing in again and
    // finding name, course and phone in the stores.
    void clearForgetsTheIdentityButKeepsItsStores()
    {
        const QString user = QStringLiteral("u-clear");
        signInWith(
            user,
            R"({"id":"u-clear","fullName":"Cyra","mobileNumber":"+201011112222","enrollments":[{"courseId":"c-1"}]})",
            QStringLiteral("abc"));
        // A second fetch is left in flight so that clear() is called in the middle of it.
        scriptProfile(heldAnswer(R"({"id":"u-clear","enrollments":[]})"));
        identity()->fetchProfile();
        QVERIFY(identity()->loading());
        IdentitySignals signals_;

        identity()->clear();

        // loadingChanged is not among the signals: clear() does not end the running fetch, and
        // loading() goes on being true until that answer has come.
        QCOMPARE(signals_.events,
                 (QStringList{QStringLiteral("identityChanged"), QStringLiteral("profileStateChanged")}));
        QVERIFY(identity()->loading());
        QCOMPARE(identityAt(), QStringLiteral("|||"));
        QVERIFY(!identity()->ready());
        QCOMPARE(identity()->watermarkText(), QString());
        QCOMPARE(identity()->watermarkSource(), UserIdentityController::DeviceWatermark);
        QCOMPARE(identity()->profileState(), UserIdentityController::AuthenticationRequired);
        QCOMPARE(identity()->profileErrorCode(), QStringLiteral("authentication_required"));
        QCOMPARE(identity()->profileErrorText(), kSessionExpiredText);
        // The state after clear() matches that of an expired session in code and text, but this
        // failure is made locally, under "authentication".
        QCOMPARE(identity()->profileFailure(),
                 AppFailure::local(QStringLiteral("authentication_required"), kSessionExpiredText,
                                   QStringLiteral("authentication"), false));
        QVERIFY(!identity()->usingCachedProfile());
        QCOMPARE(m_session.keychain().value(watermarkPhoneItem(user)), QStringLiteral("+201011112222"));
        QCOMPARE(m_session.keychain().value(QStringLiteral("watermarkLastUserId")), user);
        QCOMPARE(preferences()->value(profileCacheKey(user, "fullName")).toString(), QStringLiteral("Cyra"));

        // The same user signing in again finds the name, the courses and the phone.
        releaseProfile();
        waitForFetchEnd();
        m_session.signOut();
        IdentityHistory history;
        signInWith(user, R"({"id":"u-clear","fullName":"Cyra","enrollments":[]})", QStringLiteral("abc"));
        // First the saved values, then the answer's empty course list. That "c-1" was still saved
        // also shows that the answer released after clear(), which had no courses, did not reach
        // the cache. The phone stays although the answer has none.
        QCOMPARE(history.seen, (QStringList{QStringLiteral("u-clear|Cyra|+201011112222|c-1"),
                                            QStringLiteral("u-clear|Cyra|+201011112222|")}));
    }

    // Signing in starts from what is saved for the user the new token names, so a first fetch
    // that fails still has that user's courses to show; nobody else's are ever taken.
    void signInStartsFromTheSignedInUsersCache_data()
    {
        QTest::addColumn<QString>("tokenUser");
        QTest::addColumn<QString>("atSignIn");
        QTest::addColumn<bool>("usingCachedProfile");

        // The user's own entries supply all four parts, so a failing fetch still leaves two
        // courses to show.
        QTest::newRow("the same user again")
            << QStringLiteral("u-again") << QStringLiteral("u-again|Rana|+201011112222|c-1,c-2") << true;
        // The id comes from the token alone; the name, phone and courses saved for "u-again" must
        // not appear next to it.
        QTest::newRow("another user, nothing saved")
            << QStringLiteral("u-other") << QStringLiteral("u-other|||") << false;
        // The last owner the keychain names is the user who signed out, not the one signing in.
        QTest::newRow("a token naming nobody") << QString() << QStringLiteral("|||") << false;
    }

    void signInStartsFromTheSignedInUsersCache()
    {
        QFETCH(QString, tokenUser);
        QFETCH(QString, atSignIn);
        QFETCH(bool, usingCachedProfile);
        signInWith(QStringLiteral("u-again"),
                   R"({"id":"u-again","fullName":"Rana","mobileNumber":"+201011112222",
                       "enrollments":[{"courseId":"c-1"},{"courseId":"c-2"}]})");
        m_session.signOut();
        QCOMPARE(identityAt(), QStringLiteral("|||"));
        const QByteArray cachedBefore =
            preferences()->value(profileCacheKey("u-again", "enrollments")).toByteArray();

        // The fetch after the second sign-in fails, so whatever the identity shows has to come
        // from the token and the stores.
        scriptProfile(FixtureServer::Response::json(R"({"message":"down"})", 503));
        IdentityHistory history;
        QSignalSpy errors(identity(), &UserIdentityController::profileError);
        QVERIFY(m_session.signIn(tokenUser, QStringLiteral("abc")));
        QVERIFY(identity()->loading());
        // The saved identity is in place when signIn() returns, while the fetch is still running.
        QCOMPARE(identityAt(), atSignIn);
        // A token that names nobody leaves the identity empty. Nothing changes then, so no
        // identityChanged is expected.
        QCOMPARE(history.seen, atSignIn == QLatin1String("|||") ? QStringList() : QStringList{atSignIn});
        QVERIFY(errors.wait(60000));

        QCOMPARE(identity()->profileErrorCode(), QStringLiteral("server_unavailable"));
        QCOMPARE(identity()->usingCachedProfile(), usingCachedProfile);
        QCOMPARE(identityAt(), atSignIn);
        // Holds for the nameless token as well: the column is empty, and so is the user id.
        QCOMPARE(identity()->userId(), tokenUser);
        QCOMPARE(preferences()->value(profileCacheKey("u-again", "enrollments")).toByteArray(), cachedBefore);
    }

    void keychainWriteFailureKeepsThePhoneInMemory_data()
    {
        QTest::addColumn<bool>("phoneItemExists");
        QTest::addColumn<QList<InMemoryKeychain::Operation>>("failing");
        QTest::addColumn<QString>("warning");

        // No phone entry exists yet. With both operations failing the phone can't be stored in any
        // way.
        QTest::newRow("phone") << false
                               << QList<InMemoryKeychain::Operation>{InMemoryKeychain::Operation::Update,
                                                                     InMemoryKeychain::Operation::Add}
                               << QStringLiteral(
                                      "Unable to persist the watermark phone securely: vault locked");
        // The phone entry exists, so writing it is an update and still works. The owner entry does
        // not exist and has to be added, which is the step that fails.
        QTest::newRow("owner") << true << QList<InMemoryKeychain::Operation>{InMemoryKeychain::Operation::Add}
                               << QStringLiteral(
                                      "Unable to persist the offline identity owner securely: vault locked");
    }

    // The keychain serves later sessions only: when a write fails, the phone and its watermark are
    // still there for this one, and the fetch still ends in Ready with no error.
    void keychainWriteFailureKeepsThePhoneInMemory()
    {
        QFETCH(bool, phoneItemExists);
        QFETCH(QList<InMemoryKeychain::Operation>, failing);
        QFETCH(QString, warning);
        const QString user = QStringLiteral("u-vault");
        if (phoneItemExists)
            m_session.keychain().setValue(watermarkPhoneItem(user), QStringLiteral("+966500000000"));
        scriptProfile(heldAnswer(R"({"id":"u-vault","mobileNumber":"+201011112222","enrollments":[]})"));
        QVERIFY(m_session.signIn(user));
        waitForProfileRequests(1);
        // Switched on while the answer is held: the sign-in is over by then, so its own use of the
        // keychain is not hit by the failure.
        for (const InMemoryKeychain::Operation operation : failing)
            m_session.keychain().fail(operation, QStringLiteral("vault locked"));

        // Has to be announced before the answer is released. It does more than silence the
        // warning: Qt Test fails the test if the expected message never comes.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        releaseProfile();
        waitForFetchEnd();

        QCOMPARE(identity()->phoneNumber(), QStringLiteral("+201011112222"));
        QCOMPARE(identity()->watermarkText(), QStringLiteral("12222"));
        QCOMPARE(identity()->profileState(), UserIdentityController::Ready);
        // In the "owner" row the earlier "+966500000000" has been replaced; in the "phone" row
        // there is still no entry.
        QCOMPARE(m_session.keychain().value(watermarkPhoneItem(user)),
                 phoneItemExists ? std::optional<QString>(QStringLiteral("+201011112222")) : std::nullopt);
        QVERIFY(!m_session.keychain().value(QStringLiteral("watermarkLastUserId")));
    }

    // A late answer belongs to a session that has ended: it must not bring its user back.
    void answerAfterSignOutIsDropped_data()
    {
        // A fetch may be the first of its session, with nothing known yet, or follow a good answer
        // whose saved values have to survive.
        QTest::addColumn<bool>("filledBefore");
        QTest::newRow("first fetch of the session") << false;
        QTest::newRow("fetch of a known identity") << true;
    }

    void answerAfterSignOutIsDropped()
    {
        QFETCH(bool, filledBefore);
        const QString user = QStringLiteral("u-late");
        const QByteArray late = R"({"id":"u-late","fullName":"Late","mobileNumber":"+966511112222",
                                    "enrollments":[{"courseId":"c-late"}]})";
        if (filledBefore) {
            signInWith(
                user, R"({"id":"u-late","fullName":"Lina","mobileNumber":"+201011112222","enrollments":[]})");
            scriptProfile(heldAnswer(late));
            identity()->fetchProfile();
        } else {
            scriptProfile(heldAnswer(late));
            QVERIFY(m_session.signIn(user));
        }
        // With a filled identity the sign-in has already made one request, so the held one is the
        // second. It has to be at the server before the sign-out.
        waitForProfileRequests(filledBefore ? 2 : 1);
        m_session.signOut();
        QCOMPARE(identity()->profileState(), UserIdentityController::AuthenticationRequired);
        // Created after the sign-out, so the signals with which the identity was cleared are not
        // recorded.
        IdentitySignals signals_;

        releaseProfile();
        waitForFetchEnd();

        // The late answer still ends the loading, but it changes neither identity nor state and
        // raises no error.
        QCOMPARE(signals_.events, QStringList{QStringLiteral("loadingChanged")});
        QCOMPARE(identityAt(), QStringLiteral("|||"));
        QCOMPARE(identity()->profileState(), UserIdentityController::AuthenticationRequired);
        // The stores keep what the first answer left, "+201011112222" and "Lina"; the late
        // answer's phone and name are not saved either.
        QCOMPARE(m_session.keychain().value(watermarkPhoneItem(user)),
                 filledBefore ? std::optional<QString>(QStringLiteral("+201011112222")) : std::nullopt);
        QCOMPARE(preferences()->value(profileCacheKey(user, "fullName")),
                 filledBefore ? QVariant(QStringLiteral("Lina")) : QVariant());
        QCOMPARE(m_session.requestCount(kProfilePath), filledBefore ? 2 : 1);
    }

    // The same late answer as above, but now another user is signed in when it arrives. Being
    // signed in is therefore not enough for an answer to be accepted: it has to belong to the
    // current session.
    void answerForTheSignedOutUserIsDroppedForTheNextUser()
    {
        const QString first = QStringLiteral("user-first");
        const QString second = QStringLiteral("user-second");
        scriptProfile(heldAnswer(R"({"id":"user-first","fullName":"First","mobileNumber":"+201011112222",
                                     "enrollments":[{"courseId":"c-first"}]})"));
        QVERIFY(m_session.signIn(first));
        waitForProfileRequests(1);
        m_session.signOut();
        // Scripted after the first request has arrived, so the held answer stays the first user's
        // and this one serves the second user's fetch.
        scriptProfile(answer(R"({"id":"user-second","fullName":"Second","mobileNumber":"+966511112222",
                                 "enrollments":[{"courseId":"c-second"}]})"));
        QVERIFY(m_session.signIn(second, QStringLiteral("abc")));
        QVERIFY(identity()->loading());
        // Created after the second sign-in has set the new user's id, so one entry is expected:
        // the second user's answer.
        IdentityHistory history;

        releaseProfile();
        // Waits for the state and not for the end of loading, since two fetches are involved here
        // and Ready is reached only by the one that is accepted.
        QTRY_COMPARE_WITH_TIMEOUT(identity()->profileState(), UserIdentityController::Ready, 60000);

        QCOMPARE(history.seen, QStringList{QStringLiteral("user-second|Second|+966511112222|c-second")});
        // One request for each user: the second sign-in fetches for itself and does not make do
        // with the fetch already under way.
        QCOMPARE(m_session.requestCount(kProfilePath), 2);
        // The dropped answer has left no trace under the first user's keys either, so it can't
        // come back from the stores at a later sign-in.
        QVERIFY(!m_session.keychain().value(watermarkPhoneItem(first)));
        QVERIFY(!preferences()->contains(profileCacheKey(first, "fullName")));
        QCOMPARE(m_session.keychain().value(QStringLiteral("watermarkLastUserId")), second);
    }
};

QTEST_GUILESS_MAIN(tst_UserIdentityController)
#include "tst_UserIdentityController.moc"
