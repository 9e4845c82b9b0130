/*
 * Turns the backend's quiz JSON into the variant records the page binds to, builds the JSON that
 * carries answers back, and reads and writes the session files. parseDetails does the largest
 * part: it checks the quiz, has its questions read and sorted, and hands over the record only once
 * all of it is complete. mutationPayload goes the other way and finds the version stamps by id in
 * those question records. The bodies of refused requests are searched for a code and an attempt,
 * and that attempt goes through the same parseAttempt as one in a normal reply. Failures travel as
 * a false or empty result with a text in an optional error pointer.
 */
#include "quiz/QuizDomain.h"

#include "app/AtomicFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr auto MissingOutput = "Missing quiz output";
constexpr auto MissingQuizId = "Quiz response has no id";
constexpr auto InvalidQuizType = "Quiz response has an invalid type";
constexpr auto InvalidQuestion = "Quiz contains an invalid question";
constexpr auto CorrectOptionOutOfRange = "Quiz correct option is out of range";
constexpr auto CouldNotCreateStorage = "Could not create quiz storage";
constexpr auto InvalidSession = "Invalid saved quiz session";

// The keys the quiz record sets itself; a quiz member of the same name is replaced, so it is not
// converted in the first place.
const std::array<QLatin1String, 12> DetailsKeys = {
    QLatin1String("id"),
    QLatin1String("type"),
    QLatin1String("questions"),
    QLatin1String("customGptLink"),
    QLatin1String("leaderboardOnly"),
    QLatin1String("leaderboardStatus"),
    QLatin1String("message"),
    QLatin1String("leaderboard"),
    QLatin1String("rank"),
    QLatin1String("pendingAnswersCount"),
    QLatin1String("activeAttempt"),
    QLatin1String("attempt"),
};

// The result is false in every case, so a caller can set the text and leave in one statement.
// Functions that return an object call it for the text alone.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The texts that reach this overload are the plain ASCII constants above, so Latin-1 reads them
// correctly. A text with other characters belongs in the QString overload.
bool fail(QString *error, const char *text)
{
    return fail(error, QString::fromLatin1(text));
}

void clearError(QString *error)
{
    if (error)
        error->clear();
}

// Identifiers must be strings; a number counts as missing.
QString identifier(const QJsonValue &value)
{
    // QJsonValue::toString does not convert: 42, null and an absent member all give empty text,
    // and so does a string of blanks after the trim.
    return value.toString().trimmed();
}

// Makes the comparisons with upper-case words below independent of the backend's spelling: " timed
// " becomes "TIMED". A value that is not a string gives empty text, which matches none of them.
QString upperCaseWord(const QJsonValue &value)
{
    return value.toString().trimmed().toUpper();
}

// A link that does not pass is dropped and the parse goes on, so a bad link costs the page that
// link and not the whole quiz.
QString secureLinkOrEmpty(const QString &link)
{
    return QuizDomain::isSecureLink(link) ? link : QString();
}

// The length of the array is part of the parameter's type, so adding a key to DetailsKeys means
// changing the count here too.
QVariantMap copiedMembersExcept(const QJsonObject &object, const std::array<QLatin1String, 12> &replaced)
{
    QVariantMap copy;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const QString key = member.key();
        if (std::find(replaced.cbegin(), replaced.cend(), key) == replaced.cend())
            copy.insert(key, member.value().toVariant());
    }
    return copy;
}

// A question record with its two sort keys beside it, so that sorting compares plain fields and
// does not look into the variant map.
struct OrderedQuestion
{
    int order = 0;
    QString id;
    QVariantMap record;
};

// Ids compare as text code unit by code unit, so "10" sorts before "9" and "A" before "a".
bool comesBefore(const OrderedQuestion &left, const OrderedQuestion &right)
{
    if (left.order != right.order)
        return left.order < right.order;
    return left.id < right.id;
}

// Returns the failure text, or nullptr when the question was read.
const char *readQuestion(const QJsonValue &entry, int position, OrderedQuestion *question)
{
    const QJsonObject object = entry.toObject();
    const QString id = identifier(object.value(QLatin1String("id")));
    const QString type = upperCaseWord(object.value(QLatin1String("type")));
    if (id.isEmpty() || (type != QLatin1String("MCQ") && type != QLatin1String("WRITTEN")))
        return InvalidQuestion;

    const QJsonValue optionsValue = object.value(QLatin1String("options"));
    const QJsonArray optionValues = optionsValue.toArray();
    QStringList options;
    options.reserve(optionValues.size());
    // Each option adds exactly one text, an empty one if it holds none, so positions in this list
    // still match correctOptionIndex.
    for (const QJsonValue &option : optionValues)
        options.append(QuizDomain::richPlainText(option));

    // A missing or fractional index reads as -1, meaning that no correct option is known. With
    // four options -1 to 3 pass and 4 fails; with no options only -1 passes, so a written question
    // that carries index 0 and no options is refused.
    const int correctOptionIndex = object.value(QLatin1String("correctOptionIndex")).toInt(-1);
    if (correctOptionIndex < -1 || correctOptionIndex >= options.size())
        return CorrectOptionOutOfRange;

    const QJsonValue text = object.value(QLatin1String("text"));
    // Without a whole-number order the question takes its place in the array, counted from 0: the
    // third entry gets 2. The output is filled only from here on, past the last check.
    question->order = object.value(QLatin1String("order")).toInt(position);
    question->id = id;
    // The question text and the options are kept twice, flattened for plain display and as the
    // document the backend sent. The explanation and the model answer keep only the flattened
    // form.
    question->record = {
        {QStringLiteral("id"), id},
        {QStringLiteral("order"), question->order},
        {QStringLiteral("type"), type},
        {QStringLiteral("text"), QuizDomain::richPlainText(text)},
        // An absent member stays an empty variant, a JSON null a null one.
        {QStringLiteral("textDocument"), text.toVariant()},
        {QStringLiteral("options"), options},
        {QStringLiteral("optionsDocuments"), optionsValue.toVariant()},
        {QStringLiteral("correctOptionIndex"), correctOptionIndex},
        {QStringLiteral("explanation"),
         QuizDomain::richPlainText(object.value(QLatin1String("explanation")))},
        {QStringLiteral("modelAnswer"),
         QuizDomain::richPlainText(object.value(QLatin1String("modelAnswer")))},
        {QStringLiteral("imageUrl"),
         secureLinkOrEmpty(object.value(QLatin1String("imageUrl")).toString().trimmed())},
        {QStringLiteral("updatedAt"), object.value(QLatin1String("updatedAt")).toString()},
    };
    return nullptr;
}

// Reads every question in arrival order, then puts them in question order. One bad question
// fails them all.
const char *readQuestions(const QJsonArray &entries, QVariantList *questions)
{
    std::vector<OrderedQuestion> ordered(std::size_t(entries.size()));
    for (qsizetype position = 0; position < entries.size(); ++position) {
        if (const char *failure = readQuestion(entries.at(position), int(position), &ordered[position]))
            return failure;
    }
    // Repeated ids are not refused, so two questions can tie on both order and id; the stable sort
    // then leaves them in arrival order.
    std::stable_sort(ordered.begin(), ordered.end(), comesBefore);
    questions->reserve(qsizetype(ordered.size()));
    for (OrderedQuestion &question : ordered)
        questions->append(std::move(question.record));
    return nullptr;
}

// The descent only follows objects, and the JSON parser refuses documents nested past its limit,
// so the depth is bounded by what the parser accepts.
QString codeIn(const QJsonObject &body)
{
    const QString code = upperCaseWord(body.value(QLatin1String("code")));
    if (!code.isEmpty())
        return code;
    const QString errorCode = upperCaseWord(body.value(QLatin1String("errorCode")));
    if (!errorCode.isEmpty())
        return errorCode;
    // A string under "error" ends the search, even a blank one. For {"error": "conflict",
    // "details": {"code": "x"}} the result is "CONFLICT" and the details are not looked at.
    const QJsonValue error = body.value(QLatin1String("error"));
    if (error.isString())
        return upperCaseWord(error);
    const QJsonValue details = body.value(QLatin1String("details"));
    // The details are searched before an error object, each by the same order of steps as the top
    // level. With "a" as the code inside an error object and "b" as the code inside the details,
    // the result is "B".
    if (details.isObject()) {
        const QString detailsCode = codeIn(details.toObject());
        if (!detailsCode.isEmpty())
            return detailsCode;
    }
    if (error.isObject())
        return codeIn(error.toObject());
    return {};
}

// The digest is 64 hexadecimal digits whatever the id contains, so it is one valid path component
// even for an id with slashes. A change of the hash or of the encoding would move the paths, and
// sessions saved earlier would no longer be found.
QString digestOf(const QString &id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

bool QuizDomain::parseDetails(const QJsonObject &response, QVariantMap *details, QString *error)
{
    if (!details)
        return fail(error, MissingOutput);
    // A missing quiz, or one that is not an object, becomes an empty object here and so fails at
    // the id test below.
    const QJsonObject quiz = response.value(QLatin1String("quiz")).toObject();
    const QString id = identifier(quiz.value(QLatin1String("id")));
    if (id.isEmpty())
        return fail(error, MissingQuizId);
    const QString type = upperCaseWord(quiz.value(QLatin1String("type")));
    if (type != QLatin1String("TIMED") && type != QLatin1String("ORDINARY"))
        return fail(error, InvalidQuizType);
    // A missing question array reads as an empty one: such a quiz parses and its record holds an
    // empty list.
    QVariantList questions;
    if (const char *failure = readQuestions(quiz.value(QLatin1String("questions")).toArray(), &questions))
        return fail(error, failure);

    // The reply's own link goes before the quiz's. The choice is made before the link is tested,
    // so a reply link that does not pass gives empty text and not the quiz's link.
    QString link = response.value(QLatin1String("customGptLink")).toString().trimmed();
    if (link.isEmpty())
        link = quiz.value(QLatin1String("customGptLink")).toString().trimmed();

    // Quiz members this code does not name reach the page as the backend sent them. The record is
    // built aside because the caller's map must not change before all checks have passed.
    QVariantMap record = copiedMembersExcept(quiz, DetailsKeys);
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("type"), type);
    record.insert(QStringLiteral("questions"), questions);
    record.insert(QStringLiteral("customGptLink"), secureLinkOrEmpty(link));
    // Only a JSON true counts; the number 1 and the text "true" both give false.
    record.insert(QStringLiteral("leaderboardOnly"),
                  response.value(QLatin1String("leaderboardOnly")) == QJsonValue(true));
    record.insert(QStringLiteral("leaderboardStatus"),
                  upperCaseWord(response.value(QLatin1String("leaderboardStatus"))));
    record.insert(QStringLiteral("message"), response.value(QLatin1String("message")).toString());
    record.insert(QStringLiteral("leaderboard"),
                  response.value(QLatin1String("leaderboard")).toArray().toVariantList());
    // A missing, null or fractional value reads as 0, here and for the pending answers below, so 0
    // also stands for an unknown rank.
    record.insert(QStringLiteral("rank"), response.value(QLatin1String("rank")).toInt(0));
    record.insert(QStringLiteral("pendingAnswersCount"),
                  response.value(QLatin1String("pendingAnswersCount")).toInt(0));
    // Without an attempt the value is an empty map, so a reader tests whether the map is empty and
    // not whether the key exists.
    record.insert(QStringLiteral("activeAttempt"),
                  parseAttempt(response.value(QLatin1String("activeAttempt")).toObject()));
    record.insert(QStringLiteral("attempt"),
                  parseAttempt(response.value(QLatin1String("attempt")).toObject()));
    *details = std::move(record);
    clearError(error);
    return true;
}

QVariantMap QuizDomain::parseAttempt(const QJsonObject &attempt)
{
    const QString id = identifier(attempt.value(QLatin1String("id")));
    if (id.isEmpty())
        return {};
    // Every member is taken over first, then three are replaced by cleaned values; a revision that
    // is not a whole number becomes 0. Other members, such as the expiresAt text that deadlineOf
    // reads, stay as they came.
    QVariantMap record = attempt.toVariantMap();
    record.insert(QStringLiteral("id"), id);
    record.insert(QStringLiteral("revision"), attempt.value(QLatin1String("revision")).toInt(0));
    record.insert(QStringLiteral("status"), upperCaseWord(attempt.value(QLatin1String("status"))));
    return record;
}

QString QuizDomain::richPlainText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed();
    // The operations may come as a bare array or under "ops" in an object. A number, a bool, null
    // or an absent value leaves the list empty and gives empty text.
    QJsonArray operations;
    if (value.isArray())
        operations = value.toArray();
    else if (value.isObject())
        operations = value.toObject().value(QLatin1String("ops")).toArray();
    QString text;
    for (const QJsonValue &operation : std::as_const(operations)) {
        // Embedded images, formulas and formatting carry no text.
        const QJsonValue insert = operation.toObject().value(QLatin1String("insert"));
        // Pieces are joined as they are and only the whole is trimmed, so blanks and line feeds
        // between them survive: "a ", an image and "b" with a line feed give "a b".
        if (insert.isString())
            text += insert.toString();
    }
    return text.trimmed();
}

bool QuizDomain::isSecureLink(const QString &text)
{
    // Tolerant parsing corrects slips such as an unencoded space in the path, where strict parsing
    // would refuse the link.
    const QUrl url(text, QUrl::TolerantMode);
    // "https:///x" parses as valid with an empty host, so the host is tested on its own.
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host(QUrl::FullyDecoded).isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

QJsonObject QuizDomain::mutationPayload(int baseRevision, const QVariantList &questions,
                                        const QVariantMap &answers, const QVariantMap &selfGrades,
                                        const QHash<QString, QString> &answerStamps)
{
    // A later question with the same id replaces the stamp of an earlier one.
    QHash<QString, QString> stamps;
    for (const QVariant &question : questions) {
        const QVariantMap record = question.toMap();
        stamps.insert(record.value(QStringLiteral("id")).toString(),
                      record.value(QStringLiteral("updatedAt")).toString());
    }
    // A QVariantMap iterates its keys in QString order, which compares code units: the order
    // the backend expects.
    QJsonArray entries;
    for (auto answer = answers.cbegin(); answer != answers.cend(); ++answer) {
        const auto questionStamp = stamps.constFind(answer.key());
        if (questionStamp == stamps.cend())
            continue;
        // The server must judge an answer against the question it was given for, which a reload
        // may have replaced since.
        QString stamp = answerStamps.value(answer.key());
        // If the answer was given against stamp T1 and the quiz now loaded carries T2, T1 is sent;
        // T2 serves only when no stamp was kept with the answer.
        if (stamp.isEmpty())
            stamp = *questionStamp;
        if (stamp.isEmpty())
            continue;
        QJsonObject entry{
            {QStringLiteral("questionId"), answer.key()},
            {QStringLiteral("questionUpdatedAt"), stamp},
            {QStringLiteral("answer"), QJsonValue::fromVariant(answer.value())},
        };
        // The member is left out when there is no grade, which keeps an ungraded answer apart from
        // one the student graded as wrong.
        const auto grade = selfGrades.constFind(answer.key());
        if (grade != selfGrades.cend())
            entry.insert(QStringLiteral("selfGradedCorrect"), grade->toBool());
        entries.append(entry);
    }
    return {{QStringLiteral("baseRevision"), baseRevision}, {QStringLiteral("answers"), entries}};
}

QString QuizDomain::conflictCode(const QString &body)
{
    // Text that is not JSON gives a null document, so it ends in the same empty result as a body
    // whose top level is an array.
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    if (!document.isObject())
        return {};
    return codeIn(document.object());
}

QVariantMap QuizDomain::conflictAttempt(const QString &body)
{
    const QJsonObject object = QJsonDocument::fromJson(body.toUtf8()).object();
    QJsonObject attempt = object.value(QStringLiteral("attempt")).toObject();
    // Only an empty or missing object leads on to the details. An attempt that has members but no
    // id is still the one parsed, and gives an empty map.
    if (attempt.isEmpty())
        attempt =
            object.value(QStringLiteral("details")).toObject().value(QStringLiteral("attempt")).toObject();
    return parseAttempt(attempt);
}

QString QuizDomain::replyBody(const QString &technicalDetails)
{
    // Text without a line feed comes back whole, so details that hold only the body need no
    // special case.
    return technicalDetails.section(QLatin1Char('\n'), 0, 0);
}

bool QuizDomain::namesSubmissionTime(const QString &submittedAt)
{
    // Empty text parses to an invalid time, so an attempt that has no submission time needs no
    // test of its own.
    return QDateTime::fromString(submittedAt, Qt::ISODateWithMs).isValid();
}

QDateTime QuizDomain::deadlineOf(const QVariantMap &attempt)
{
    // A text with "Z" or an offset names a fixed instant. One without either is read in the local
    // time zone before the conversion, so its result depends on the machine.
    return QDateTime::fromString(attempt.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs)
        .toUTC();
}

qint64 QuizDomain::remainingSeconds(const QDateTime &deadline, const QDateTime &now)
{
    if (!deadline.isValid())
        return -1;
    // Integer division drops the fraction toward zero.
    const qint64 seconds = now.toUTC().msecsTo(deadline.toUTC()) / 1000;
    // With 1999 ms left the result is 1, with 999 ms it is 0. A deadline 5 seconds past would give
    // -5; it is raised to 0, which keeps -1 free to mean an invalid deadline.
    return std::max<qint64>(0, seconds);
}

QString QuizDomain::sessionPath(const QString &dataFolder, const QString &userId, const QString &quizId,
                                const QString &attemptId)
{
    // Files lie in one folder per quiz inside the user's folder, one file per attempt, so attempts
    // at the same quiz do not overwrite each other.
    const QString relative = QStringLiteral("%1/%2.json").arg(digestOf(quizId), digestOf(attemptId));
    return QDir(userSessionFolder(dataFolder, userId)).filePath(relative);
}

QString QuizDomain::userSessionFolder(const QString &dataFolder, const QString &userId)
{
    return QDir(dataFolder).filePath(QStringLiteral("quiz-sessions/") + digestOf(userId));
}

bool QuizDomain::saveSession(const QString &path, const QJsonObject &session, QString *error)
{
    // mkpath also succeeds when the folder is already there, so later saves pass through the same
    // call.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(error, CouldNotCreateStorage);
    // The writer reports into a local text because the caller may have passed no error pointer.
    QString failure;
    if (!quorin::AtomicFileWriter::write(path, QJsonDocument(session).toJson(QJsonDocument::Compact),
                                         &failure))
        return fail(error, failure);
    clearError(error);
    return true;
}

QJsonObject QuizDomain::loadSession(const QString &path, QString *error)
{
    QFile file(path);
    // An empty object comes back both here and after a failure, and only the error text tells them
    // apart. A caller that needs the difference should pass in an empty text.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, file.errorString());
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only the file's error state shows a
    // read that was cut short. Without this test the partial bytes would be reported as an invalid
    // session and the disk error lost.
    if (file.error() != QFileDevice::NoError) {
        fail(error, file.errorString());
        return {};
    }
    return parseSession(bytes, error);
}

QJsonObject QuizDomain::parseSession(const QByteArray &bytes, QString *error)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject session = document.object();
    // A missing version reads as 0 and is refused like any version but 1. saveSession writes the
    // object as given, so its caller must put schemaVersion 1 into it for the file to load again.
    if (!document.isObject() || session.value(QLatin1String("schemaVersion")).toInt(0) != 1) {
        fail(error, InvalidSession);
        return {};
    }
    clearError(error);
    return session;
}
