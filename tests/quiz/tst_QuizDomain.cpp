/*
 * Pins down how QuizDomain turns JSON quiz responses into variant maps, and how it builds answer
 * bodies, reads conflict codes, judges links and counts down to a deadline. Most tests are
 * table-driven: a data function writes small JSON fixtures through the helpers below, and its
 * partner fetches one row, calls QuizDomain and compares the result. Details, questions and chat
 * links go through parseDetails, while the other functions are called directly. The tests share no
 * mutable state, so they do not depend on one another's order. The last parsing test reads sample
 * files from disk and checks them against the sample course.
 */
#include "quiz/QuizDomain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <functional>

namespace {

// The macro has to expand to a string literal, because it is joined to the adjacent "/quizzes"
// literal at compile time.
const QString QuizDataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR "/quizzes");
const QString SampleCourseFile = QStringLiteral(QUORIN_SAMPLE_DATA_DIR "/courses/c-101.json");

// A malformed fixture ends the whole run through qFatal. Returning an empty object instead could
// let a row that expects a refusal pass for the wrong reason.
QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // This also catches well-formed JSON whose top level is an array, in which case the error
    // string reports no parse error.
    if (!document.isObject())
        qFatal("bad JSON object in the test: %s (%s)", json, qPrintable(error.errorString()));
    return document.object();
}

// Keeps the same rule as object(): a fixture that is not an array stops the run, so a typing
// mistake cannot pass for an empty question list.
QJsonArray array(const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isArray())
        qFatal("bad JSON array in the test: %s", json);
    return document.array();
}

// Any JSON value written as text; the empty text stands for a missing member.
QJsonValue value(const char *json)
{
    // Empty text has to be caught before the wrapping below, which would otherwise build {"v":}
    // and stop the run as bad JSON.
    if (!*json)
        return QJsonValue(QJsonValue::Undefined);
    // Wrapping the text in an object lets scalars through the document parser: "42" becomes
    // {"v":42}, and the member is then read back as 42. The temporary byte array lives until the
    // end of the full expression, so the pointer stays valid during the call.
    return object(QByteArray("{\"v\":").append(json).append('}').constData()).value(QLatin1String("v"));
}

// Members such as rank or leaderboard sit beside the quiz in a response, so tests that need them
// either write the response out in full or insert them into this result.
QJsonObject responseWithQuiz(const QJsonObject &quiz)
{
    return {{QStringLiteral("quiz"), quiz}};
}

// The id and type are valid ones, so when such a response is refused the questions are the cause.
QJsonObject responseWithQuestions(const QJsonArray &questions)
{
    return responseWithQuiz({{QStringLiteral("id"), QStringLiteral("quiz-1")},
                             {QStringLiteral("type"), QStringLiteral("ORDINARY")},
                             {QStringLiteral("questions"), questions}});
}

// On a refusal the map comes back empty, since a refused parse leaves its output as it was. The
// warning puts the parser's reason in the log next to the comparison that then fails.
QVariantMap parsed(const QJsonObject &response)
{
    QVariantMap details;
    QString error;
    if (!QuizDomain::parseDetails(response, &details, &error))
        qWarning("parse failed: %s", qPrintable(error));
    return details;
}

// Sends a single question through the whole of parseDetails, so its position is 0. An empty map
// comes back when the response is refused or the question count is not exactly one.
QVariantMap onlyQuestion(const QJsonObject &question)
{
    const QVariantList questions =
        parsed(responseWithQuestions(QJsonArray{question})).value(QStringLiteral("questions")).toList();
    return questions.size() == 1 ? questions.first().toMap() : QVariantMap();
}

// A variant holding nullptr is valid but null, which is how a JSON null arrives after conversion.
// A default QVariant() is invalid instead, and several tests depend on that difference.
QVariant nullVariant()
{
    return QVariant::fromValue(nullptr);
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot whose name ends in _data runs
// first and fills the table, then the slot without the suffix runs once for each row. Both names
// must therefore match exactly, and a test without a partner runs once.
class tst_QuizDomain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusesBadResponses_data();
    void refusesBadResponses();
    void readsQuizMembersLeniently_data();
    void readsQuizMembersLeniently();
    void readsQuestionMembersLeniently_data();
    void readsQuestionMembersLeniently();
    void keepsExactlyTheTwelveQuestionKeys();
    void tellsAbsentTextFromNullText();
    void ordersQuestions_data();
    void ordersQuestions();
    void judgesLinks_data();
    void judgesLinks();
    void choosesTheChatLink_data();
    void choosesTheChatLink();
    void readsAttempts_data();
    void readsAttempts();
    void extractsPlainText_data();
    void extractsPlainText();
    void buildsTheAnswerBody_data();
    void buildsTheAnswerBody();
    void convertsHeldAnswerValues_data();
    void convertsHeldAnswerValues();
    void readsConflictCodes_data();
    void readsConflictCodes();
    void readsConflictCodesAtTheParserDepthLimit();
    void countsRemainingSeconds_data();
    void countsRemainingSeconds();
    void parsesEverySampleQuiz();
};

// Several rows carry two faults at once to fix the order of the checks: id before type, type
// before questions, and questions in array order. Changing that order in the parser changes which
// message is reported.
void tst_QuizDomain::refusesBadResponses_data()
{
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<bool>("withOutput");
    QTest::addColumn<QString>("error");

    const QString noId = QStringLiteral("Quiz response has no id");
    const QString badType = QStringLiteral("Quiz response has an invalid type");
    const QString badQuestion = QStringLiteral("Quiz contains an invalid question");
    const QString outOfRange = QStringLiteral("Quiz correct option is out of range");

    // The quiz itself is valid here, so the null output pointer is the one thing left to refuse.
    QTest::newRow("no output") << object(R"({"quiz":{"id":"q","type":"ORDINARY"}})") << false
                               << QStringLiteral("Missing quiz output");
    QTest::newRow("no quiz") << object("{}") << true << noId;
    QTest::newRow("quiz is an array") << object(R"({"quiz":[{"id":"q","type":"ORDINARY"}]})") << true << noId;
    QTest::newRow("numeric id") << object(R"({"quiz":{"id":7,"type":"ORDINARY"}})") << true << noId;
    // An id counts as missing once trimming leaves nothing of it.
    QTest::newRow("blank id") << object(R"({"quiz":{"id":"  ","type":"ORDINARY"}})") << true << noId;
    QTest::newRow("no id before a bad type") << object(R"({"quiz":{"type":"EXAM"}})") << true << noId;
    QTest::newRow("no type") << object(R"({"quiz":{"id":"q"}})") << true << badType;
    QTest::newRow("type EXAM") << object(R"({"quiz":{"id":"q","type":"EXAM"}})") << true << badType;
    QTest::newRow("bad type before bad questions")
        << object(R"({"quiz":{"id":"q","type":"EXAM","questions":[5]}})") << true << badType;
    QTest::newRow("question is a number") << responseWithQuestions(array("[5]")) << true << badQuestion;
    QTest::newRow("numeric question id")
        << responseWithQuestions(array(R"([{"id":5,"type":"MCQ"}])")) << true << badQuestion;
    QTest::newRow("question type essay")
        << responseWithQuestions(array(R"([{"id":"x","type":"essay"}])")) << true << badQuestion;
    // Two options allow the indexes 0 and 1, so 2 is the first value past the end.
    QTest::newRow("correct option equal to the option count")
        << responseWithQuestions(
               array(R"([{"id":"x","type":"MCQ","options":["a","b"],"correctOptionIndex":2}])"))
        << true << outOfRange;
    // The value -1 means that no correct option is known and is accepted, which makes -2 the
    // nearest refused value below the range.
    QTest::newRow("correct option -2")
        << responseWithQuestions(
               array(R"([{"id":"x","type":"MCQ","options":["a","b"],"correctOptionIndex":-2}])"))
        << true << outOfRange;
    // Without options the count is 0, so even index 0 is out of range. The rule holds for written
    // questions too.
    QTest::newRow("correct option without options")
        << responseWithQuestions(array(R"([{"id":"x","type":"WRITTEN","correctOptionIndex":0}])")) << true
        << outOfRange;
    // The third question has an empty id. A single bad question refuses the whole response; it is
    // not dropped to keep the other three.
    QTest::newRow("one bad question among good ones")
        << responseWithQuestions(array(R"([{"id":"a","type":"MCQ"},{"id":"b","type":"WRITTEN"},
                                           {"id":"","type":"MCQ"},{"id":"d","type":"MCQ"}])"))
        << true << badQuestion;
    // The first question has index 3 with no options, the second a numeric id. The reported
    // message belongs to the first, so checking stops there.
    QTest::newRow("the first bad question decides")
        << responseWithQuestions(array(R"([{"id":"a","type":"MCQ","correctOptionIndex":3},{"id":5}])"))
        << true << outOfRange;
}

void tst_QuizDomain::refusesBadResponses()
{
    QFETCH(QJsonObject, response);
    QFETCH(bool, withOutput);
    QFETCH(QString, error);

    // The output starts out filled, so a parser that cleared it or wrote part of its result before
    // refusing would be caught by the comparisons below.
    const QVariantMap earlier{{QStringLiteral("id"), QStringLiteral("earlier")},
                              {QStringLiteral("questions"), QVariantList{1, 2}}};
    QVariantMap details = earlier;
    QVariantMap *output = withOutput ? &details : nullptr;
    QString reported = QStringLiteral("earlier error");
    // The earlier error text must be replaced, not appended to or kept.
    QVERIFY(!QuizDomain::parseDetails(response, output, &reported));
    QCOMPARE(reported, error);
    QCOMPARE(details, earlier);

    // The error pointer is optional: passing null must still give a refusal and leave the output
    // alone.
    QVERIFY(!QuizDomain::parseDetails(response, output, nullptr));
    QCOMPARE(details, earlier);
}

// Beyond id, type and questions, a member of the wrong kind does not refuse the response; it gives
// way to a default such as 0, false, an empty text, list or map.
void tst_QuizDomain::readsQuizMembersLeniently_data()
{
    QTest::addColumn<QJsonObject>("response");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // The members are spliced in just before the quiz's closing brace, so the text must be empty
    // or begin with a comma.
    const auto quizWith = [](const char *members) {
        return object(
            QByteArray(R"({"quiz":{"id":"q","type":"ORDINARY")").append(members).append("}}").constData());
    };
    // Here the quiz is closed first, so the members land beside it at the top level of the
    // response. The leading comma is needed here as well.
    const auto responseWith = [](const char *members) {
        return object(
            QByteArray(R"({"quiz":{"id":"q","type":"ORDINARY"})").append(members).append("}").constData());
    };

    QTest::newRow("id trimmed") << object(R"({"quiz":{"id":" q7 ","type":"TIMED"}})") << "id"
                                << QVariant(QStringLiteral("q7"));
    QTest::newRow("type trimmed and upper-cased")
        << object(R"({"quiz":{"id":"q","type":" timed "}})") << "type" << QVariant(QStringLiteral("TIMED"));
    QTest::newRow("title copied") << quizWith(R"(,"title":"Kinematics")") << "title"
                                  << QVariant(QStringLiteral("Kinematics"));
    QTest::newRow("startsAt copied") << quizWith(R"(,"startsAt":"2024-05-01T10:00:00Z")") << "startsAt"
                                     << QVariant(QStringLiteral("2024-05-01T10:00:00Z"));
    // Members the parser has no rule for pass through with their nesting intact, and the null
    // inside the list stays a valid null variant.
    QTest::newRow("unknown member copied whole")
        << quizWith(R"(,"extra":{"list":[true,null,"x"]})") << "extra"
        << QVariant(
               QVariantMap{{QStringLiteral("list"), QVariantList{true, nullVariant(), QStringLiteral("x")}}});
    // The questions key is present even when the response has none, so readers find an empty list
    // and not a missing member.
    QTest::newRow("no questions") << quizWith("") << "questions" << QVariant(QVariantList());
    QTest::newRow("questions not an array")
        << quizWith(R"(,"questions":{"id":"x"})") << "questions" << QVariant(QVariantList());
    QTest::newRow("quiz leaderboard replaced by the response's")
        << object(
               R"({"quiz":{"id":"q","type":"ORDINARY","leaderboard":[1]},"leaderboard":[{"nickname":"n"}]})")
        << "leaderboard"
        << QVariant(QVariantList{QVariantMap{{QStringLiteral("nickname"), QStringLiteral("n")}}});
    // The response's leaderboard wins even when it is absent: the quiz's own [1] is overwritten
    // with an empty list, not kept as a fallback.
    QTest::newRow("quiz leaderboard replaced by an absent one")
        << quizWith(R"(,"leaderboard":[1])") << "leaderboard" << QVariant(QVariantList());
    // The quiz's rank of 4 gives way to 0, because the response carries no rank of its own.
    QTest::newRow("quiz rank replaced") << quizWith(R"(,"rank":4)") << "rank" << QVariant(0);
    QTest::newRow("leaderboardOnly true")
        << responseWith(R"(,"leaderboardOnly":true)") << "leaderboardOnly" << QVariant(true);
    // Only a JSON true counts as true. The next two rows show that "true" and 1 are not converted.
    QTest::newRow("leaderboardOnly as a string")
        << responseWith(R"(,"leaderboardOnly":"true")") << "leaderboardOnly" << QVariant(false);
    QTest::newRow("leaderboardOnly as a number")
        << responseWith(R"(,"leaderboardOnly":1)") << "leaderboardOnly" << QVariant(false);
    QTest::newRow("leaderboardStatus") << responseWith(R"(,"leaderboardStatus":" published ")")
                                       << "leaderboardStatus" << QVariant(QStringLiteral("PUBLISHED"));
    // Unlike the status above, the message keeps its leading and trailing blanks.
    QTest::newRow("message keeps its blanks")
        << responseWith(R"(,"message":"  Soon  ")") << "message" << QVariant(QStringLiteral("  Soon  "));
    QTest::newRow("numeric message") << responseWith(R"(,"message":5)") << "message" << QVariant(QString());
    QTest::newRow("rank") << responseWith(R"(,"rank":3)") << "rank" << QVariant(3);
    // A fraction is treated as unreadable and gives 0; it is neither rounded nor cut to 3.
    QTest::newRow("fractional rank") << responseWith(R"(,"rank":3.5)") << "rank" << QVariant(0);
    // The value 3000000000 exceeds the largest 32-bit signed integer, 2147483647, and must become
    // 0 instead of wrapping to a negative rank.
    QTest::newRow("rank past 32 bits") << responseWith(R"(,"rank":3000000000)") << "rank" << QVariant(0);
    // What counts is the numeric value, not its spelling: 2.0 has no fractional part and is read
    // as 2.
    QTest::newRow("rank written 2.0") << responseWith(R"(,"rank":2.0)") << "rank" << QVariant(2);
    QTest::newRow("pendingAnswersCount as a string")
        << responseWith(R"(,"pendingAnswersCount":"2")") << "pendingAnswersCount" << QVariant(0);
    QTest::newRow("activeAttempt as an array")
        << responseWith(R"(,"activeAttempt":[{"id":"a"}])") << "activeAttempt" << QVariant(QVariantMap());
    // The status is upper-cased here just as readsAttempts expects from parseAttempt.
    QTest::newRow("attempt read")
        << responseWith(R"(,"attempt":{"id":"a1","status":"submitted","revision":4})") << "attempt"
        << QVariant(QVariantMap{{QStringLiteral("id"), QStringLiteral("a1")},
                                {QStringLiteral("status"), QStringLiteral("SUBMITTED")},
                                {QStringLiteral("revision"), 4}});
}

void tst_QuizDomain::readsQuizMembersLeniently()
{
    QFETCH(QJsonObject, response);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    QVariantMap details;
    // A successful parse must clear text left over from an earlier failure, hence the filled start
    // value.
    QString error = QStringLiteral("earlier error");
    QVERIFY(QuizDomain::parseDetails(response, &details, &error));
    QVERIFY(error.isEmpty());
    // A missing key and a key holding a default are different results, so presence is checked
    // before the value.
    QVERIFY2(details.contains(key), qPrintable(key));
    QCOMPARE(details.value(key), expected);
}

void tst_QuizDomain::readsQuestionMembersLeniently_data()
{
    QTest::addColumn<QJsonObject>("question");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    // The two options make 0 and 1 the valid indexes for the rows below. Added members need a
    // leading comma.
    const auto mcq = [](const char *members) {
        return object(QByteArray(R"({"id":"x","type":"MCQ","options":["a","b"])")
                          .append(members)
                          .append("}")
                          .constData());
    };

    QTest::newRow("id trimmed") << object(R"({"id":" x1 ","type":"MCQ"})") << "id"
                                << QVariant(QStringLiteral("x1"));
    QTest::newRow("type trimmed and upper-cased")
        << object(R"({"id":"x","type":" written "})") << "type" << QVariant(QStringLiteral("WRITTEN"));
    QTest::newRow("correct option index")
        << mcq(R"(,"correctOptionIndex":1)") << "correctOptionIndex" << QVariant(1);
    // A string is not a readable index, so it counts as no correct option. The question is still
    // accepted, whereas a numeric index outside the options refuses the response.
    QTest::newRow("correct option as a string")
        << mcq(R"(,"correctOptionIndex":"1")") << "correctOptionIndex" << QVariant(-1);
    QTest::newRow("correct option missing") << mcq("") << "correctOptionIndex" << QVariant(-1);
    QTest::newRow("written without options")
        << object(R"({"id":"x","type":"WRITTEN","correctOptionIndex":-1})") << "options"
        << QVariant(QStringList());
    QTest::newRow("order written 2.0") << mcq(R"(,"order":2.0)") << "order" << QVariant(2);
    // The order 2.5 is not a whole number, so the question's position in the array is used, which
    // is 0 for a lone question.
    QTest::newRow("fractional order falls back to the position")
        << mcq(R"(,"order":2.5)") << "order" << QVariant(0);
    // The inserts are joined in sequence and the ends trimmed: "What " and "is?\n" become "What
    // is?".
    QTest::newRow("rich text") << mcq(R"(,"text":{"ops":[{"insert":"What "},{"insert":"is?\n"}]})") << "text"
                               << QVariant(QStringLiteral("What is?"));
    // The unreadable entries 7 and null still yield empty texts. Dropping them would change the
    // positions that correctOptionIndex refers to.
    QTest::newRow("options as plain text")
        << object(R"({"id":"x","type":"MCQ","options":[" a ",{"ops":[{"insert":"b"}]},7,null]})") << "options"
        << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(), QString()});
    QTest::newRow("options not an array")
        << object(R"({"id":"x","type":"MCQ","options":"a"})") << "options" << QVariant(QStringList());
    // Beside the plain texts, the options are also kept as the structures that arrived, so their
    // formatting is not lost.
    QTest::newRow("option documents copied whole")
        << object(R"({"id":"x","type":"MCQ","options":[{"ops":[{"insert":"b"}]}]})") << "optionsDocuments"
        << QVariant(QVariantList{
               QVariantMap{{QStringLiteral("ops"),
                            QVariantList{QVariantMap{{QStringLiteral("insert"), QStringLiteral("b")}}}}}});
    QTest::newRow("explanation") << mcq(R"(,"explanation":"  Because.  ")") << "explanation"
                                 << QVariant(QStringLiteral("Because."));
    QTest::newRow("model answer") << object(
                                         R"({"id":"x","type":"WRITTEN","modelAnswer":[{"insert":"F = ma"}]})")
                                  << "modelAnswer" << QVariant(QStringLiteral("F = ma"));
    QTest::newRow("secure image trimmed") << mcq(R"(,"imageUrl":"  https://h/i.png  ")") << "imageUrl"
                                          << QVariant(QStringLiteral("https://h/i.png"));
    // An image link that is not acceptable is emptied while the question itself stays. The
    // following rows show the same for user information and a missing host.
    QTest::newRow("http image dropped")
        << mcq(R"(,"imageUrl":"http://h/i.png")") << "imageUrl" << QVariant(QString());
    QTest::newRow("image with user information dropped")
        << mcq(R"(,"imageUrl":"https://u:p@h/i.png")") << "imageUrl" << QVariant(QString());
    QTest::newRow("image without host dropped")
        << mcq(R"(,"imageUrl":"https:///i.png")") << "imageUrl" << QVariant(QString());
    // The scheme is compared without regard to case, but the link is stored as written and not
    // normalised.
    QTest::newRow("image in capitals kept") << mcq(R"(,"imageUrl":"HTTPS://H/i.png")") << "imageUrl"
                                            << QVariant(QStringLiteral("HTTPS://H/i.png"));
    // The stamp is kept character for character, blanks included. It is sent back with an answer
    // as questionUpdatedAt, so trimming it would send a different value from the one received.
    QTest::newRow("updatedAt not trimmed") << mcq(R"(,"updatedAt":" 2024-01-01T00:00:00Z ")") << "updatedAt"
                                           << QVariant(QStringLiteral(" 2024-01-01T00:00:00Z "));
    QTest::newRow("numeric updatedAt") << mcq(R"(,"updatedAt":5)") << "updatedAt" << QVariant(QString());
}

void tst_QuizDomain::readsQuestionMembersLeniently()
{
    QFETCH(QJsonObject, question);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    QCOMPARE(onlyQuestion(question).value(key), expected);
}

// Question members are filtered, unlike those of the quiz: points, hint and secret must disappear,
// while keys the input lacks, such as explanation, are still present.
void tst_QuizDomain::keepsExactlyTheTwelveQuestionKeys()
{
    const QVariantMap question = onlyQuestion(object(
        R"({"id":"x","type":"MCQ","points":5,"hint":"h","options":["a"],"updatedAt":"t","secret":{}})"));
    // QVariantMap returns its keys in ascending order, so this list has to stay alphabetical. A
    // new question key must be added at its sorted place.
    const QStringList expectedKeys{
        QStringLiteral("correctOptionIndex"), QStringLiteral("explanation"), QStringLiteral("id"),
        QStringLiteral("imageUrl"),           QStringLiteral("modelAnswer"), QStringLiteral("options"),
        QStringLiteral("optionsDocuments"),   QStringLiteral("order"),       QStringLiteral("text"),
        QStringLiteral("textDocument"),       QStringLiteral("type"),        QStringLiteral("updatedAt"),
    };
    QCOMPARE(question.keys(), expectedKeys);
}

// The plain text alone cannot tell an absent text from an empty one. The textDocument member can:
// it is invalid when the text is absent, valid but null for a JSON null, and otherwise the
// document itself.
void tst_QuizDomain::tellsAbsentTextFromNullText()
{
    const QVariantMap absent = onlyQuestion(object(R"({"id":"x","type":"MCQ"})"));
    // Looking up a missing key also gives an invalid variant, so the presence of the key has to be
    // checked separately.
    QVERIFY(absent.contains(QStringLiteral("textDocument")));
    QVERIFY(!absent.value(QStringLiteral("textDocument")).isValid());
    QCOMPARE(absent.value(QStringLiteral("text")), QVariant(QString()));

    const QVariantMap null = onlyQuestion(object(R"({"id":"x","type":"MCQ","text":null})"));
    QVERIFY(null.value(QStringLiteral("textDocument")).isValid());
    QVERIFY(null.value(QStringLiteral("textDocument")).isNull());

    // A document without operations is still a document and must not be reduced to null.
    const QVariantMap document = onlyQuestion(object(R"({"id":"x","type":"MCQ","text":{"ops":[]}})"));
    QCOMPARE(document.value(QStringLiteral("textDocument")),
             QVariant(QVariantMap{{QStringLiteral("ops"), QVariantList()}}));
}

void tst_QuizDomain::ordersQuestions_data()
{
    QTest::addColumn<QJsonArray>("questions");
    QTest::addColumn<QStringList>("expected"); // "id text" of each question, in the order given

    // Question "b" has no order and stands at position 2, so it ties with "a", whose order is 2,
    // and the id decides. Ids compare as text, which puts "10" before "9". The blank after each id
    // is the separator before an empty text.
    QTest::newRow("order, then id as text")
        << array(R"([{"id":"9","type":"MCQ","order":1},{"id":"10","type":"MCQ","order":1},
                     {"id":"b","type":"MCQ"},{"id":"a","type":"MCQ","order":2}])")
        << QStringList{QStringLiteral("10 "), QStringLiteral("9 "), QStringLiteral("a "),
                       QStringLiteral("b ")};
    // The three questions named x tie on both order and id, so the sort must be stable to keep
    // them as second, third, fourth. Questions with the same id are kept, not merged.
    QTest::newRow("equal keys keep their arrival order")
        << array(R"([{"id":"x","type":"MCQ","order":1,"text":"second"},
                     {"id":"w","type":"MCQ","order":1,"text":"first"},
                     {"id":"x","type":"MCQ","order":1,"text":"third"},
                     {"id":"x","type":"MCQ","order":1,"text":"fourth"}])")
        << QStringList{QStringLiteral("w first"), QStringLiteral("x second"), QStringLiteral("x third"),
                       QStringLiteral("x fourth")};
    // Comparison goes by character code, so both capitals come before the small "a"; a
    // locale-aware comparison would order them differently.
    QTest::newRow("case is significant")
        << array(R"([{"id":"a","type":"MCQ","order":0},{"id":"B","type":"MCQ","order":0},
                     {"id":"A","type":"MCQ","order":0}])")
        << QStringList{QStringLiteral("A "), QStringLiteral("B "), QStringLiteral("a ")};
    // Question "p" falls back to its position, 0, and the explicit -5 sorts ahead of it.
    QTest::newRow("negative orders first")
        << array(R"([{"id":"p","type":"MCQ"},{"id":"n","type":"MCQ","order":-5}])")
        << QStringList{QStringLiteral("n "), QStringLiteral("p ")};
}

void tst_QuizDomain::ordersQuestions()
{
    QFETCH(QJsonArray, questions);
    QFETCH(QStringList, expected);

    QStringList order;
    const QVariantList parsedQuestions =
        parsed(responseWithQuestions(questions)).value(QStringLiteral("questions")).toList();
    for (const QVariant &question : parsedQuestions) {
        const QVariantMap record = question.toMap();
        order.append(record.value(QStringLiteral("id")).toString() + u' ' +
                     record.value(QStringLiteral("text")).toString());
    }
    QCOMPARE(order, expected);
}

void tst_QuizDomain::judgesLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("secure");

    QTest::newRow("https") << "https://h/x" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://h/x" << true;
    QTest::newRow("with port and query") << "https://h:8443/x?q=1#f" << true;
    QTest::newRow("http") << "http://h" << false;
    // User information before the host is refused in each form: name and password, name alone, or
    // password alone.
    QTest::newRow("user and password") << "https://u:p@h" << false;
    QTest::newRow("user name") << "https://u@h" << false;
    QTest::newRow("password only") << "https://:p@h" << false;
    // The three slashes give an authority that is empty, so the scheme is right but there is no
    // host to connect to.
    QTest::newRow("no host") << "https:///x" << false;
    QTest::newRow("no authority") << "https:x" << false;
    QTest::newRow("relative") << "/x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
}

void tst_QuizDomain::judgesLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, secure);

    QCOMPARE(QuizDomain::isSecureLink(link), secure);
}

void tst_QuizDomain::choosesTheChatLink_data()
{
    QTest::addColumn<QJsonValue>("responseLink");
    QTest::addColumn<QJsonValue>("quizLink");
    QTest::addColumn<QString>("expected");

    // An undefined value tells the test to leave the member out altogether, which is not the same
    // as sending null.
    const QJsonValue absent(QJsonValue::Undefined);
    // The surrounding blanks are deliberate: rows that fall back expect the link trimmed.
    const QJsonValue quizLink(QStringLiteral(" https://quiz.example/chat "));

    QTest::newRow("the response's link")
        << QJsonValue(QStringLiteral("https://top.example/chat")) << quizLink << "https://top.example/chat";
    // A link that is blank, absent or not a string counts as not given, and the quiz's link takes
    // its place.
    QTest::newRow("blank falls back to the quiz's")
        << QJsonValue(QStringLiteral("   ")) << quizLink << "https://quiz.example/chat";
    QTest::newRow("absent falls back to the quiz's") << absent << quizLink << "https://quiz.example/chat";
    QTest::newRow("numeric falls back to the quiz's")
        << QJsonValue(5) << quizLink << "https://quiz.example/chat";
    // Falling back depends on whether a link was given, not on whether it is secure. The http link
    // is therefore chosen first and then emptied, though the quiz has an acceptable one.
    QTest::newRow("insecure gives none, without falling back")
        << QJsonValue(QStringLiteral("http://top.example/chat")) << quizLink << "";
    QTest::newRow("insecure quiz link")
        << absent << QJsonValue(QStringLiteral("http://quiz.example/chat")) << "";
    QTest::newRow("none") << absent << absent << "";
}

void tst_QuizDomain::choosesTheChatLink()
{
    QFETCH(QJsonValue, responseLink);
    QFETCH(QJsonValue, quizLink);
    QFETCH(QString, expected);

    QJsonObject quiz{{QStringLiteral("id"), QStringLiteral("q")},
                     {QStringLiteral("type"), QStringLiteral("TIMED")}};
    if (!quizLink.isUndefined())
        quiz.insert(QStringLiteral("customGptLink"), quizLink);
    QJsonObject response = responseWithQuiz(quiz);
    if (!responseLink.isUndefined())
        response.insert(QStringLiteral("customGptLink"), responseLink);
    // When no link qualifies, the member holds an empty text, which is what the rows with ""
    // compare against.
    QCOMPARE(parsed(response).value(QStringLiteral("customGptLink")), QVariant(expected));
}

void tst_QuizDomain::readsAttempts_data()
{
    QTest::addColumn<QJsonObject>("attempt");
    QTest::addColumn<QVariantMap>("expected");

    // The members answers and expiresAt have no rule of their own and are copied. The 2 read from
    // JSON may have a wider number type than the int expected here, but numeric variants compare
    // by value.
    QTest::newRow("id trimmed, members copied")
        << object(R"({"id":" a1 ","revision":3,"status":" active ","answers":{"q1":2},"expiresAt":null})")
        << QVariantMap{{QStringLiteral("id"), QStringLiteral("a1")},
                       {QStringLiteral("revision"), 3},
                       {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                       {QStringLiteral("answers"), QVariantMap{{QStringLiteral("q1"), 2}}},
                       {QStringLiteral("expiresAt"), nullVariant()}};
    // An unreadable revision becomes 0 and does not invalidate the attempt.
    QTest::newRow("revision as a string")
        << object(R"({"id":"a1","revision":"3","status":"SUBMITTED"})")
        << QVariantMap{{QStringLiteral("id"), QStringLiteral("a1")},
                       {QStringLiteral("revision"), 0},
                       {QStringLiteral("status"), QStringLiteral("SUBMITTED")}};
    QTest::newRow("no revision, numeric status") << object(R"({"id":"a1","status":1})")
                                                 << QVariantMap{{QStringLiteral("id"), QStringLiteral("a1")},
                                                                {QStringLiteral("revision"), 0},
                                                                {QStringLiteral("status"), QString()}};
    // Without a usable id the whole attempt is given up, and an empty map is the sign of that. The
    // valid status beside it does not rescue it.
    QTest::newRow("numeric id") << object(R"({"id":5,"status":"ACTIVE"})") << QVariantMap();
    QTest::newRow("blank id") << object(R"({"id":" ","status":"ACTIVE"})") << QVariantMap();
    QTest::newRow("empty") << object("{}") << QVariantMap();
}

void tst_QuizDomain::readsAttempts()
{
    QFETCH(QJsonObject, attempt);
    QFETCH(QVariantMap, expected);

    QCOMPARE(QuizDomain::parseAttempt(attempt), expected);
}

void tst_QuizDomain::extractsPlainText_data()
{
    QTest::addColumn<QJsonValue>("rich");
    QTest::addColumn<QString>("text");

    // Shared by the next two rows to show that a bare list of operations reads the same as one
    // wrapped in a document. The image insert is not text and adds nothing between the words.
    const char *helloWorld = R"([{"insert":"Hello "},{"insert":{"image":"u"}},{"insert":"World\n"}])";

    QTest::newRow("string trimmed") << value(R"("  x  ")") << "x";
    QTest::newRow("document") << value(QByteArray(R"({"ops":)").append(helloWorld).append('}').constData())
                              << "Hello World";
    QTest::newRow("bare operations") << value(helloWorld) << "Hello World";
    // Trimming applies to the ends of the joined text, so the outer breaks and blanks go while the
    // two line breaks between a and b remain.
    QTest::newRow("line breaks inside stay") << value(R"({"ops":[{"insert":"\n a\n\nb \n"}]})") << "a\n\nb";
    QTest::newRow("formatting ignored")
        << value(R"({"ops":[{"insert":"bold","attributes":{"bold":true}},{"insert":" plain"}]})")
        << "bold plain";
    // Of the five entries only the fourth is an object with an insert. The bare string is not
    // taken as text, and the nested array is not searched.
    QTest::newRow("operations that are not objects")
        << value(R"([5,"x",null,{"insert":"y"},[{"insert":"z"}]])") << "y";
    QTest::newRow("ops not an array") << value(R"({"ops":"x"})") << "";
    // An insert counts inside a list of operations; an object standing alone needs an ops member
    // to be read.
    QTest::newRow("object without ops") << value(R"({"insert":"x"})") << "";
    QTest::newRow("number") << value("42") << "";
    QTest::newRow("boolean") << value("true") << "";
    QTest::newRow("null") << value("null") << "";
    QTest::newRow("missing") << value("") << "";
}

void tst_QuizDomain::extractsPlainText()
{
    QFETCH(QJsonValue, rich);
    QFETCH(QString, text);

    QCOMPARE(QuizDomain::richPlainText(rich), text);
}

void tst_QuizDomain::buildsTheAnswerBody_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<QJsonArray>("questions");
    QTest::addColumn<QJsonObject>("answers");
    QTest::addColumn<QJsonObject>("grades");
    QTest::addColumn<QJsonObject>("body");
    // Question id to the stamp each answer was given against; none in most rows.
    QTest::addColumn<QJsonObject>("answerStamps");

    // The id "a" appears twice on purpose, with the stamps t1 and t3, to show which one an answer
    // is sent with.
    const QJsonArray fourQuestions = array(R"([{"id":"a","type":"MCQ","updatedAt":"t1"},
                                               {"id":"b","type":"MCQ","updatedAt":"t2"},
                                               {"id":"a","type":"WRITTEN","updatedAt":"t3"},
                                               {"id":"c","type":"WRITTEN","updatedAt":"t4"}])");

    // The answer to "a" goes out with t3, the stamp of the later question of that id. "z" matches
    // no question and is left out together with its grade. The null answer to "c" is sent as null,
    // and "b" has no selfGradedCorrect member because it has no grade.
    QTest::newRow("later stamp wins, unknown and unstamped left out")
        << 3 << fourQuestions << object(R"({"b":1,"a":"txt","z":2,"c":null})")
        << object(R"({"a":true,"z":false})") << object(R"({"baseRevision":3,"answers":[
                {"questionId":"a","questionUpdatedAt":"t3","answer":"txt","selfGradedCorrect":true},
                {"questionId":"b","questionUpdatedAt":"t2","answer":1},
                {"questionId":"c","questionUpdatedAt":"t4","answer":null}]})")
        << QJsonObject();
    // Entries arise from answers, so a grade without an answer produces none, while the revision
    // is still sent.
    QTest::newRow("no answers") << 7 << fourQuestions << QJsonObject() << object(R"({"a":true})")
                                << object(R"({"baseRevision":7,"answers":[]})") << QJsonObject();
    // A missing stamp and an empty one have the same effect: with no stamp given for the answer
    // either, the answer is left out.
    QTest::newRow("question without a stamp")
        << 0 << array(R"([{"id":"a","type":"MCQ"},{"id":"b","type":"MCQ","updatedAt":""}])")
        << object(R"({"a":0,"b":1})") << QJsonObject() << object(R"({"baseRevision":0,"answers":[]})")
        << QJsonObject();
    // The values 0 and false are real answers and must not be mistaken for missing ones. Likewise
    // a grade of false is written out, unlike an absent grade.
    QTest::newRow("ids ordered as text, case significant")
        << 1 << array(R"([{"id":"9","updatedAt":"s9"},{"id":"10","updatedAt":"s10"},
                     {"id":"a","updatedAt":"sa"},{"id":"B","updatedAt":"sB"}])")
        << object(R"({"a":true,"9":"nine","B":false,"10":0})") << object(R"({"9":false})")
        << object(R"({"baseRevision":1,"answers":[
                {"questionId":"10","questionUpdatedAt":"s10","answer":0},
                {"questionId":"9","questionUpdatedAt":"s9","answer":"nine","selfGradedCorrect":false},
                {"questionId":"B","questionUpdatedAt":"sB","answer":false},
                {"questionId":"a","questionUpdatedAt":"sa","answer":true}]})")
        << QJsonObject();
    // A stamp recorded with the answer takes precedence over the question's: "a" goes out with
    // given-a instead of t3. "b" has no recorded stamp and falls back to t2, and the stamp for "z"
    // has no answer to go with.
    QTest::newRow("answers keep the stamp they were given against")
        << 2 << fourQuestions << object(R"({"a":"txt","b":1,"c":null})") << QJsonObject()
        << object(R"({"baseRevision":2,"answers":[
                {"questionId":"a","questionUpdatedAt":"given-a","answer":"txt"},
                {"questionId":"b","questionUpdatedAt":"t2","answer":1},
                {"questionId":"c","questionUpdatedAt":"given-c","answer":null}]})")
        << object(R"({"a":"given-a","c":"given-c","z":"given-z"})");
    // The recorded stamp is enough for "a", whose question has none. "b" has both an answer and a
    // stamp but no question, so it stays out.
    QTest::newRow("stamp of the answer where the question has none")
        << 0 << array(R"([{"id":"a","type":"MCQ"}])") << object(R"({"a":0,"b":1})") << QJsonObject()
        << object(
               R"({"baseRevision":0,"answers":[{"questionId":"a","questionUpdatedAt":"given","answer":0}]})")
        << object(R"({"a":"given","b":"given"})");
}

void tst_QuizDomain::buildsTheAnswerBody()
{
    QFETCH(int, revision);
    QFETCH(QJsonArray, questions);
    QFETCH(QJsonObject, answers);
    QFETCH(QJsonObject, grades);
    QFETCH(QJsonObject, body);
    QFETCH(QJsonObject, answerStamps);

    // The table holds the stamps as a JSON object for easy writing, while mutationPayload takes
    // them as a hash from question id to stamp.
    QHash<QString, QString> stamps;
    for (auto stamp = answerStamps.constBegin(); stamp != answerStamps.constEnd(); ++stamp)
        stamps.insert(stamp.key(), stamp.value().toString());
    const QJsonObject built = QuizDomain::mutationPayload(
        revision, questions.toVariantList(), answers.toVariantMap(), grades.toVariantMap(), stamps);
    // A QJsonObject keeps its keys sorted, so the member order in the fixtures does not affect the
    // compact text. The order of the answers array does, which is how the rows check the sorting
    // by id.
    QCOMPARE(QJsonDocument(built).toJson(QJsonDocument::Compact),
             QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void tst_QuizDomain::convertsHeldAnswerValues_data()
{
    QTest::addColumn<QVariant>("held");
    QTest::addColumn<QJsonValue>("sent");

    QTest::newRow("text") << QVariant(QStringLiteral("F = ma")) << QJsonValue(QStringLiteral("F = ma"));
    QTest::newRow("option index") << QVariant(2) << QJsonValue(2);
    QTest::newRow("number") << QVariant(2.5) << QJsonValue(2.5);
    QTest::newRow("flag") << QVariant(true) << QJsonValue(true);
    // An invalid variant and a null one both have to go out as an explicit JSON null, so that a
    // cleared answer is sent and not skipped.
    QTest::newRow("cleared, held as an empty value") << QVariant() << QJsonValue(QJsonValue::Null);
    QTest::newRow("null from the interface") << nullVariant() << QJsonValue(QJsonValue::Null);
}

void tst_QuizDomain::convertsHeldAnswerValues()
{
    QFETCH(QVariant, held);
    QFETCH(QJsonValue, sent);

    const QVariantList questions{QVariantMap{{QStringLiteral("id"), QStringLiteral("q")},
                                             {QStringLiteral("updatedAt"), QStringLiteral("t")}}};
    // No answer stamps are passed, so the entry depends on the question's own stamp "t"; without
    // it the answer would be left out.
    const QJsonObject body = QuizDomain::mutationPayload(0, questions, {{QStringLiteral("q"), held}}, {});
    const QJsonArray answers = body.value(QLatin1String("answers")).toArray();
    QCOMPARE(answers.size(), 1);
    const QJsonObject entry = answers.first().toObject();
    // Reading an absent member gives an undefined value, not null, so this check separates a
    // cleared answer from a lost one.
    QVERIFY(entry.contains(QLatin1String("answer")));
    QCOMPARE(entry.value(QLatin1String("answer")), sent);
}

// The rows fix the search order: code, then errorCode, then an error given as text, then details,
// then an error given as an object. The code found is trimmed and upper-cased, and an empty text
// means there is none.
void tst_QuizDomain::readsConflictCodes_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("code");

    QTest::newRow("code") << R"({"code":" attempt_closed "})"
                          << "ATTEMPT_CLOSED";
    // A code that is not a string is passed over, and the search goes on to errorCode.
    QTest::newRow("numeric code, then errorCode") << R"({"code":5,"errorCode":"x"})"
                                                  << "X";
    QTest::newRow("error text before details") << R"({"error":"x","details":{"code":"Y"}})"
                                               << "X";
    // Error text settles the result even when it is blank, so the code inside details is not
    // reached.
    QTest::newRow("blank error text ends the search") << R"({"error":"  ","details":{"code":"Y"}})"
                                                      << "";
    QTest::newRow("details errorCode") << R"({"details":{"errorCode":" question_version_conflict "}})"
                                       << "QUESTION_VERSION_CONFLICT";
    // Details without a code do not end the search; the error object is looked at next.
    QTest::newRow("empty details, then error object") << R"({"details":{},"error":{"code":"e"}})"
                                                      << "E";
    QTest::newRow("details nested twice") << R"({"details":{"details":{"code":"attempt_expired"}}})"
                                          << "ATTEMPT_EXPIRED";
    QTest::newRow("error object without a code") << R"({"error":{"message":"m"},"code":""})"
                                                 << "";
    QTest::newRow("details as text") << R"({"details":"ATTEMPT_CLOSED"})"
                                     << "";
    // Upper-casing may lengthen the text: the single letter ß becomes SS.
    QTest::newRow("upper-casing is Unicode") << R"({"code":"straße"})"
                                             << "STRASSE";
    QTest::newRow("not JSON") << "not json"
                              << "";
    QTest::newRow("array") << "[]"
                           << "";
    QTest::newRow("array of objects") << R"([{"code":"X"}])"
                                      << "";
    QTest::newRow("empty") << ""
                           << "";
    // The body has to be a complete JSON document. Trailing text makes the parse fail, so the code
    // at the start is not used.
    QTest::newRow("text after the object") << R"({"code":"X"} trailing)"
                                           << "";
}

void tst_QuizDomain::readsConflictCodes()
{
    QFETCH(QString, body);
    QFETCH(QString, code);

    QCOMPARE(QuizDomain::conflictCode(body), code);
}

void tst_QuizDomain::readsConflictCodesAtTheParserDepthLimit()
{
    // Wraps the innermost object depth times, so a depth of 2 gives
    // {"details":{"details":{"code":"deep"}}}. The innermost literal closes itself, which is why
    // depth closing braces are enough.
    const auto nestedDetails = [](int depth) {
        QString body;
        for (int level = 0; level < depth; ++level)
            body += QStringLiteral(R"({"details":)");
        body += QStringLiteral(R"({"code":"deep"})");
        body += QString(depth, u'}');
        return body;
    };
    // The parser takes documents up to its nesting limit: the search follows all of it.
    QCOMPARE(QuizDomain::conflictCode(nestedDetails(1000)), QStringLiteral("DEEP"));
    // Past the limit the parser refuses the body, so the search never runs.
    QCOMPARE(QuizDomain::conflictCode(nestedDetails(3000)), QString());
    // Repeats the depth check along error instead of details, with 3000 wrappers around an empty
    // object.
    QString errors;
    for (int level = 0; level < 3000; ++level)
        errors += QStringLiteral(R"({"error":)");
    errors += QStringLiteral("{}") + QString(3000, u'}');
    QCOMPARE(QuizDomain::conflictCode(errors), QString());
}

void tst_QuizDomain::countsRemainingSeconds_data()
{
    QTest::addColumn<QDateTime>("deadline");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("seconds");

    // The quarter second makes a lost fraction visible in rows that expect whole seconds.
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.250Z"), Qt::ISODateWithMs);
    // Ninety seconds after now, written at an offset, is 12:01:30.250+02:00. Reading it must apply
    // the offset and keep the fraction: dropping the .250 would leave 89.75 seconds, which counts
    // as 89 and not 90.
    const QString offsetForm = now.addSecs(90).toOffsetFromUtc(2 * 3600).toString(Qt::ISODateWithMs);
    Q_ASSERT(offsetForm.endsWith(QLatin1String("+02:00")));

    // The value -1 is reserved for a deadline that is not valid, which keeps it distinct from 0
    // for one that has passed.
    QTest::newRow("invalid deadline") << QDateTime() << now << qint64(-1);
    QTest::newRow("in the past") << now.addSecs(-30) << now << qint64(0);
    // Half a second past must give 0. Rounding down to -1 would make an expired deadline look like
    // a missing one.
    QTest::newRow("half a second past") << now.addMSecs(-500) << now << qint64(0);
    QTest::newRow("now") << now << now << qint64(0);
    // Part of a second is cut off, not rounded, so 1900 ms count as 1.
    QTest::newRow("1.9 s ahead") << now.addMSecs(1900) << now << qint64(1);
    QTest::newRow("+02:00 form of now + 90 s")
        << QDateTime::fromString(offsetForm, Qt::ISODate) << now << qint64(90);
    // The same instant expressed at -05:00 must not change the result, since moments are compared
    // and not clock readings.
    QTest::newRow("now given at an offset")
        << now.addSecs(60) << now.toOffsetFromUtc(-5 * 3600) << qint64(60);
    QTest::newRow("three days ahead") << now.addDays(3) << now << qint64(3 * 86400);
}

void tst_QuizDomain::countsRemainingSeconds()
{
    QFETCH(QDateTime, deadline);
    QFETCH(QDateTime, now);
    QFETCH(qint64, seconds);

    QCOMPARE(QuizDomain::remainingSeconds(deadline, now), seconds);
}

void tst_QuizDomain::parsesEverySampleQuiz()
{
    const QStringList files =
        QDir(QuizDataFolder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // With no files the loop below would check nothing, so an empty or wrong folder has to fail
    // here.
    QVERIFY(!files.isEmpty());
    QSet<QString> quizIds;
    for (const QString &name : files) {
        QFile file(QDir(QuizDataFolder).filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        QVERIFY2(document.isObject(), qPrintable(name));

        QVariantMap details;
        QString error;
        // The sample files hold the bare quiz, so each is wrapped as a response before it is
        // parsed.
        QVERIFY2(QuizDomain::parseDetails(responseWithQuiz(document.object()), &details, &error),
                 qPrintable(name + u' ' + error));
        const QString id = details.value(QStringLiteral("id")).toString();
        // The file name must be the quiz id followed by .json, which also rules out two files
        // sharing one id.
        QCOMPARE(name, id + QStringLiteral(".json"));
        quizIds.insert(id);
        // Every answer goes out with its question's version stamp, so each sample question needs one.
        const QVariantList questions = details.value(QStringLiteral("questions")).toList();
        for (const QVariant &question : questions)
            QVERIFY2(!question.toMap().value(QStringLiteral("updatedAt")).toString().isEmpty(),
                     qPrintable(name + u' ' + question.toMap().value(QStringLiteral("id")).toString()));
    }

    // The sample course lists the sample quizzes, in its sections at any depth, all but the two the
    // screenshots open by their ids.
    QFile course(SampleCourseFile);
    QVERIFY(course.open(QIODevice::ReadOnly));
    QSet<QString> listed;
    // The lambda calls itself for nested sections, so it needs a named type that it can capture by
    // reference; a variable declared with auto could not be used in its own initialiser.
    const std::function<void(const QJsonArray &)> collect = [&](const QJsonArray &sections) {
        for (const QJsonValue &section : sections) {
            const QJsonArray quizzes = section.toObject().value(QLatin1String("quizzes")).toArray();
            for (const QJsonValue &quiz : quizzes)
                listed.insert(quiz.toObject().value(QLatin1String("id")).toString());
            // A section without children yields an empty array, which ends the recursion.
            collect(section.toObject().value(QLatin1String("children")).toArray());
        }
    };
    collect(QJsonDocument::fromJson(course.readAll()).object().value(QLatin1String("sections")).toArray());
    const QSet<QString> inNoCourse{QStringLiteral("qz-207"), QStringLiteral("qz-208")};
    // Equality works both ways: a quiz file that no section lists fails, and so does a listed id
    // without a file. If one of the two exempt quizzes is added to the course, it must also leave
    // the exempt set. Listing a quiz twice makes no difference, because sets are compared.
    QCOMPARE(listed, quizIds - inNoCourse);
}

// Generates a main function without an application object, so code that needs one, such as
// anything relying on an event loop, requires a different macro. The moc include after it is
// needed because the Q_OBJECT class is defined in a source file, and it must follow the class
// definition.
QTEST_APPLESS_MAIN(tst_QuizDomain)
#include "tst_QuizDomain.moc"
