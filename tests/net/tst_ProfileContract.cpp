/*
 * Checks the rules that turn the platform's profile and institution JSON into the values the forms
 * use, and the edited fields back into a request body. Rows hold JSON as text; small helpers parse
 * it, and the results are compared as whole maps, lists or objects, so a surplus value fails as
 * surely as a missing one. The logger must run for the whole test case, because parsing
 * institutions also writes a record that is read back here.
 */
#include "app/DiagnosticLogger.h"
#include "net/ProfileContract.h"
#include "testsupport/LogRecorder.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Text that does not parse gives an empty object and no error, so a caller that must notice a
// mistyped row has to check for emptiness.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Anything but a valid array gives an empty list, which equals an expected "[]". The literals in
// the rows therefore have to be valid JSON.
QVariantList list(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).array().toVariantList();
}

// Every field of a snapshot, so that a row also catches a value leaking into the wrong field.
QVariantMap fieldsOf(const ProfileSnapshot &snapshot)
{
    // A field added to ProfileSnapshot has to be added here as well, or no row will compare it.
    return {{QStringLiteral("fullName"), snapshot.fullName},
            {QStringLiteral("nickname"), snapshot.nickname},
            {QStringLiteral("phoneNumber"), snapshot.phoneNumber},
            {QStringLiteral("institutionId"), snapshot.institutionId},
            {QStringLiteral("yearId"), snapshot.yearId},
            {QStringLiteral("educationLevel"), snapshot.educationLevel},
            {QStringLiteral("enrollments"), snapshot.enrollments}};
}

// The fields a row expects; every other one is empty.
QVariantMap expectedFields(const QVariantMap &differences)
{
    // Starting from a default snapshot gives the empty fields the same types as the parsed ones,
    // an empty text or an empty list, so that the maps compare equal.
    QVariantMap fields = fieldsOf(ProfileSnapshot());
    // A key misspelt in a row is inserted as an extra entry, which makes the comparison fail where
    // it might otherwise be overlooked.
    for (auto field = differences.constBegin(); field != differences.constEnd(); ++field)
        fields.insert(field.key(), field.value());
    return fields;
}

QString repeated(const QString &text, int times)
{
    return text.repeated(times);
}

} // namespace

// The logger is started once before the first test and shut down after the last, not around each
// row.
class tst_ProfileContract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The records of dropped institutions go through the running log.
    void initTestCase() { DiagnosticLogger::initialize(); }
    void cleanupTestCase() { DiagnosticLogger::shutdown(); }

    // The expected column names only the fields that differ from an empty snapshot;
    // expectedFields() fills in the rest.
    void parseProfile_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("year id trimmed")
            << QByteArray(R"({"yearId":" y1 "})") << QVariantMap{{"yearId", "y1"}};
        QTest::newRow("year id from the year object")
            << QByteArray(R"({"year":{"id":" y2 "}})") << QVariantMap{{"yearId", "y2"}};
        // Ids have to be text here: the number 7 is not converted to "7" but treated as absent.
        QTest::newRow("numeric year id without a year object")
            << QByteArray(R"({"yearId":7})") << QVariantMap{};
        QTest::newRow("numeric year id falls back to the year object")
            << QByteArray(R"({"yearId":7,"year":{"id":"y3"}})") << QVariantMap{{"yearId", "y3"}};
        QTest::newRow("year id beats the year object")
            << QByteArray(R"({"yearId":"y1","year":{"id":"y2"}})") << QVariantMap{{"yearId", "y1"}};
        // The institution inside the year is taken as a whole, so id and level come from the same
        // object: "i9" goes with UNIVERSITY, not with the SCHOOL of "i1".
        QTest::newRow("nested institution beats the top level")
            << QByteArray(R"({"year":{"id":"y1","institution":{"id":"i9","educationLevel":"UNIVERSITY"}},
                              "institution":{"id":"i1","educationLevel":"SCHOOL"}})")
            << QVariantMap{{"yearId", "y1"}, {"institutionId", "i9"}, {"educationLevel", "UNIVERSITY"}};
        // An empty object counts as no institution, so both id and level come from the top level,
        // trimmed.
        QTest::newRow("empty nested institution falls back to the top level")
            << QByteArray(
                   R"({"year":{"institution":{}},"institution":{"id":" i1 ","educationLevel":" SCHOOL "}})")
            << QVariantMap{{"institutionId", "i1"}, {"educationLevel", "SCHOOL"}};
        QTest::newRow("nested institution that is not an object falls back")
            << QByteArray(
                   R"({"year":{"institution":"i9"},"institution":{"id":"i1","educationLevel":"SCHOOL"}})")
            << QVariantMap{{"institutionId", "i1"}, {"educationLevel", "SCHOOL"}};
        // The id and the level may come from different places: "institutionId" supplies "i5",
        // while the level is still read from the nested object, which beats the top-level one.
        QTest::newRow("top-level institution id wins, level from the chosen object")
            << QByteArray(R"({"institutionId":" i5 ",
                              "year":{"institution":{"id":"i9","educationLevel":"UNIVERSITY"}},
                              "institution":{"id":"i1","educationLevel":"SCHOOL"}})")
            << QVariantMap{{"institutionId", "i5"}, {"educationLevel", "UNIVERSITY"}};
        QTest::newRow("numeric institution id falls back to the object")
            << QByteArray(R"({"institutionId":5,"institution":{"id":"i1"}})")
            << QVariantMap{{"institutionId", "i1"}};
        // The level is read from an institution object only; beside the profile's own members it
        // is ignored.
        QTest::newRow("top-level education level alone")
            << QByteArray(R"({"educationLevel":"SCHOOL"})") << QVariantMap{};
        QTest::newRow("institution that is not an object")
            << QByteArray(R"({"institution":"i1","educationLevel":"SCHOOL"})") << QVariantMap{};
        // Phone texts are not trimmed before the choice, so two spaces count as a number and hide
        // "phone". Only an empty text, as in the next row, lets the following member in.
        QTest::newRow("blank mobile number is kept")
            << QByteArray(R"({"mobileNumber":"  ","phone":"+966512345678"})")
            << QVariantMap{{"phoneNumber", "  "}};
        QTest::newRow("empty mobile number gives way to phone")
            << QByteArray(R"({"mobileNumber":"","phone":"+966512345678"})")
            << QVariantMap{{"phoneNumber", "+966512345678"}};
        QTest::newRow("phone number before phone")
            << QByteArray(R"({"phoneNumber":"+201012345678","phone":"+966512345678"})")
            << QVariantMap{{"phoneNumber", "+201012345678"}};
        // Values of another JSON type leave the field empty; neither the number nor the boolean
        // becomes text.
        QTest::newRow("numbers are not text")
            << QByteArray(R"({"mobileNumber":201012345678,"fullName":5,"nickname":true})") << QVariantMap{};
        // Names keep their outer spaces when read, unlike ids. updatePayload() trims them on the
        // way back.
        QTest::newRow("names as sent") << QByteArray(R"({"fullName":" Salma Adel ","nickname":" salma "})")
                                       << QVariantMap{{"fullName", " Salma Adel "}, {"nickname", " salma "}};
        QTest::newRow("enrollments as an object")
            << QByteArray(R"({"enrollments":{"courseId":"c1"}})") << QVariantMap{};
        // The elements are not inspected: even the bare 3 stays in the list.
        QTest::newRow("enrollments converted, elements untouched")
            << QByteArray(R"({"enrollments":[{"courseId":"c1","course":{"id":"c1"},"progress":0.5},3]})")
            << QVariantMap{
                   {"enrollments", list(R"([{"courseId":"c1","course":{"id":"c1"},"progress":0.5},3])")}};
    }

    void parseProfile()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QVariantMap, expected);
        const QJsonObject root = object(profile);
        // A mistyped row would parse to an empty object, and one expecting no fields would then
        // pass without testing anything.
        QVERIFY(!root.isEmpty());

        QCOMPARE(fieldsOf(ProfileContract::parseProfile(root)), expectedFields(expected));
    }

    // "dropped" counts the entries left out of the chosen list; zero also means that no record may
    // be logged.
    void parseInstitutions_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("dropped");

        QTest::newRow("array of one") << QByteArray(R"([{"id":"i1","name":"North School"}])")
                                      << QByteArray(R"([{"id":"i1","name":"North School"}])") << 0;
        // An array under "data" is chosen even when it is empty, so the institution under the
        // other key is not used.
        QTest::newRow("empty data beside institutions")
            << QByteArray(R"({"data":[],"institutions":[{"id":"i1","name":"A"}]})") << QByteArray("[]") << 0;
        // The key alone does not decide: an object under "data" is passed over and "institutions"
        // is read.
        QTest::newRow("data that is not an array")
            << QByteArray(R"({"data":{"id":"i0","name":"Z"},"institutions":[{"id":"i1","name":"A"}]})")
            << QByteArray(R"([{"id":"i1","name":"A"}])") << 0;
        QTest::newRow("data first")
            << QByteArray(R"({"data":[{"id":"i2","name":"B"}],"institutions":[{"id":"i1","name":"A"}]})")
            << QByteArray(R"([{"id":"i2","name":"B"}])") << 0;
        QTest::newRow("neither key") << QByteArray(R"({"items":[{"id":"i1","name":"A"}]})")
                                     << QByteArray("[]") << 0;
        // Empty text parses to a null document, which gives an empty list with nothing dropped.
        QTest::newRow("no body") << QByteArray() << QByteArray("[]") << 0;
        // A usable record is passed on with its other members, so years nested in it reach
        // yearsForInstitution(), and even a null member stays.
        QTest::newRow("records kept whole")
            << QByteArray(R"({"data":[{"id":"i1","name":"A","years":[{"id":"y1","value":1}],"extra":null}]})")
            << QByteArray(R"([{"id":"i1","name":"A","years":[{"id":"y1","value":1}],"extra":null}])") << 0;
        // A numeric id is usable and stays a number, unlike the numeric ids of a profile.
        QTest::newRow("a numeric id")
            << QByteArray(R"([{"id":12,"name":"A"}])") << QByteArray(R"([{"id":12,"name":"A"}])") << 0;
        // What the forms cannot offer is left out; the rest stays in its order.
        QTest::newRow("numbers") << QByteArray("[1,2,3]") << QByteArray("[]") << 3;
        QTest::newRow("nulls and texts") << QByteArray(R"([null,"odd",{"id":"i1","name":"A"}])")
                                         << QByteArray(R"([{"id":"i1","name":"A"}])") << 2;
        // Both members are required: the first three objects lack the name, the id or both, so 3
        // are dropped and "i2" remains.
        QTest::newRow("objects without the members")
            << QByteArray(R"({"data":[{"foo":1},{"id":"i1"},{"name":"A"},{"id":"i2","name":"B"}]})")
            << QByteArray(R"([{"id":"i2","name":"B"}])") << 3;
        // Five faults, one per record: a blank id, a blank name, a boolean id, a null id and a
        // numeric name. Only an id may be a number.
        QTest::newRow("blank or mistyped members")
            << QByteArray(R"([{"id":" ","name":"A"},{"id":"i1","name":"  "},{"id":true,"name":"A"},
                           {"id":null,"name":"A"},{"id":"i2","name":7},{"id":"i3","name":"C"}])")
            << QByteArray(R"([{"id":"i3","name":"C"}])") << 5;
    }

    void parseInstitutions()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, expected);
        QFETCH(int, dropped);
        // It has to exist before the call below, whose record it is to catch.
        const quorin::test::LogRecorder log;

        QCOMPARE(ProfileContract::parseInstitutions(QJsonDocument::fromJson(answer)), list(expected));

        const auto records = log.withEvent(QStringLiteral("institutions_dropped"));
        // One record covers the whole answer however many entries go: three dropped numbers still
        // make a single warning.
        QCOMPARE(records.size(), dropped > 0 ? 1 : 0);
        if (dropped > 0) {
            QCOMPARE(records.first().fields.value(QStringLiteral("dropped")).toInt(), dropped);
            // The kept count must match the list returned, so the record shows how much was left
            // to offer.
            QCOMPARE(records.first().fields.value(QStringLiteral("kept")).toInt(), list(expected).size());
            QCOMPARE(records.first().level, QStringLiteral("warning"));
        }
    }

    // A list the forms can offer nothing of is refused; an empty one is the platform listing none.
    void institutionsAnswerRules_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("refusal");

        // One usable entry is enough for the answer to pass; the unusable one beside it is dropped
        // later by parseInstitutions().
        QTest::newRow("one usable among unusable")
            << QByteArray(R"([1,{"id":"i1","name":"A"}])") << QString();
        QTest::newRow("an empty list") << QByteArray(R"({"data":[]})") << QString();
        QTest::newRow("numbers") << QByteArray("[1,2,3]") << QStringLiteral("no_usable_entries");
        QTest::newRow("objects without the members")
            << QByteArray(R"({"data":[{"foo":1}]})") << QStringLiteral("no_usable_entries");
        QTest::newRow("nulls") << QByteArray(R"({"institutions":[null,null]})")
                               << QStringLiteral("no_usable_entries");
        // The list is chosen as in parseInstitutions(): the empty "data" array wins, and an empty
        // list is no refusal.
        QTest::newRow("an empty data list wins")
            << QByteArray(R"({"data":[],"institutions":[{"id":"i1","name":"A"}]})") << QString();
        // With no array to read, the reason is "not_list", kept apart from a list whose entries
        // are unusable.
        QTest::newRow("no list") << QByteArray(R"({"data":null})") << QStringLiteral("not_list");
    }

    void institutionsAnswerRules()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, refusal);

        // An empty reason means that the answer is accepted.
        QCOMPARE(ProfileContract::institutionsAnswerRules().check(QJsonDocument::fromJson(answer)), refusal);
    }

    void yearsForInstitution_data()
    {
        QTest::addColumn<QByteArray>("institutions");
        QTest::addColumn<QString>("institutionId");
        QTest::addColumn<QByteArray>("expected");

        // Where both lists have entries, "years" is used alone; the two are not merged.
        QTest::newRow("years") << QByteArray(
                                      R"([{"id":"i1","years":[{"id":"y1"}],"academicYears":[{"id":"a1"}]}])")
                               << QStringLiteral("i1") << QByteArray(R"([{"id":"y1"}])");
        QTest::newRow("empty years fall back to academic years")
            << QByteArray(R"([{"id":"i1","years":[],"academicYears":[{"id":"a1","name":"1"}]}])")
            << QStringLiteral("i1") << QByteArray(R"([{"id":"a1","name":"1"}])");
        QTest::newRow("absent years fall back to academic years")
            << QByteArray(R"([{"id":"i1","academicYears":[{"id":"a1"}]}])") << QStringLiteral("i1")
            << QByteArray(R"([{"id":"a1"}])");
        // The search stops at the first matching id. Its years are empty and it has no academic
        // years, so the result is empty although a later record with the same id has "y9".
        QTest::newRow("first of two records decides, even empty")
            << QByteArray(R"([{"id":"i1","years":[]},{"id":"i1","years":[{"id":"y9"}]}])")
            << QStringLiteral("i1") << QByteArray("[]");
        // The ids are compared exactly, so " 12" is not "12".
        QTest::newRow("no trimming of the id") << QByteArray(R"([{"id":" 12","years":[{"id":"y1"}]}])")
                                               << QStringLiteral("12") << QByteArray("[]");
        // The record's id is compared as text, so the number 12 is found by "12". This fits
        // parseInstitutions(), which lets numeric ids through.
        QTest::newRow("numeric id matches its text")
            << QByteArray(R"([{"id":12,"years":[{"id":"y1"}]}])") << QStringLiteral("12")
            << QByteArray(R"([{"id":"y1"}])");
        QTest::newRow("case matters") << QByteArray(R"([{"id":"I1","years":[{"id":"y1"}]}])")
                                      << QStringLiteral("i1") << QByteArray("[]");
        // The bare text "i1" equals the wanted id but is no record, so the search goes on to the
        // object after it.
        QTest::newRow("elements that are not records are passed over")
            << QByteArray(R"(["i1",{"id":"i1","years":[{"id":"y1"}]}])") << QStringLiteral("i1")
            << QByteArray(R"([{"id":"y1"}])");
        QTest::newRow("no match") << QByteArray(R"([{"id":"i2","years":[{"id":"y1"}]}])")
                                  << QStringLiteral("i1") << QByteArray("[]");
    }

    void yearsForInstitution()
    {
        QFETCH(QByteArray, institutions);
        QFETCH(QString, institutionId);
        QFETCH(QByteArray, expected);

        QCOMPARE(ProfileContract::yearsForInstitution(list(institutions), institutionId), list(expected));
    }

    void updatePayload_data()
    {
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("yearId");
        QTest::addColumn<QByteArray>("expected");

        // The year is trimmed before it is tested for emptiness, so two spaces become null rather
        // than an empty text.
        QTest::newRow("no year") << QStringLiteral(" A ") << QStringLiteral(" n ") << QStringLiteral("  ")
                                 << QByteArray(R"({"fullName":"A","nickname":"n","yearId":null})");
        QTest::newRow("year trimmed")
            << QStringLiteral("Salma Adel") << QStringLiteral("salma") << QStringLiteral(" y1 ")
            << QByteArray(R"({"fullName":"Salma Adel","nickname":"salma","yearId":"y1"})");
        // Empty names are sent as empty texts. Building the body does not validate, so a caller
        // has to check the fields first.
        QTest::newRow("all empty") << QString() << QString() << QString()
                                   << QByteArray(R"({"fullName":"","nickname":"","yearId":null})");
    }

    void updatePayload()
    {
        QFETCH(QString, fullName);
        QFETCH(QString, nickname);
        QFETCH(QString, yearId);
        QFETCH(QByteArray, expected);

        // Object comparison ignores the order of members but not their number, so an extra member
        // in the body would fail.
        QCOMPARE(ProfileContract::updatePayload(fullName, nickname, yearId), object(expected));
    }

    void isValidNickname_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<bool>("valid");

        // This character takes two UTF-16 units, which shows how the length limit counts.
        const QString outsideBmp = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces alone") << QStringLiteral("   ") << false;
        QTest::newRow("white space alone") << QStringLiteral("\t\n ") << false;
        QTest::newRow("one character") << QStringLiteral("a") << true;
        // Trimming comes before counting: 68 units are given and 64 remain, the longest accepted
        // length.
        QTest::newRow("64 with spaces around") << "  " + repeated(QStringLiteral("a"), 64) + "  " << true;
        QTest::newRow("65") << repeated(QStringLiteral("a"), 65) << false;
        // 62 + 2 = 64 units pass, while 63 + 2 = 65 in the next row fail, although that row holds
        // just 64 characters.
        QTest::newRow("62 and one outside the BMP") << repeated(QStringLiteral("a"), 62) + outsideBmp << true;
        QTest::newRow("63 and one outside the BMP")
            << repeated(QStringLiteral("a"), 63) + outsideBmp << false;
        // Only outer spaces are trimmed: 1 + 63 + 1 = 65 units, one too many.
        QTest::newRow("inner spaces count") << "a" + repeated(QStringLiteral(" "), 63) + "b" << false;
    }

    void isValidNickname()
    {
        QFETCH(QString, nickname);
        QFETCH(bool, valid);

        QCOMPARE(ProfileContract::isValidNickname(nickname), valid);
    }
};

// A core application object is enough, since nothing here opens a window.
QTEST_GUILESS_MAIN(tst_ProfileContract)
#include "tst_ProfileContract.moc"
