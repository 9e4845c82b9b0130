// Times the quiz rules where the quiz page waits on them: reading a large quiz, against the JSON
// parse of the same bytes alone, and saving an attempt's session file, which happens on the GUI
// thread after every accepted edit, against a bare write, sync and rename of the same bytes in the
// same folder. Prints figures; never fails.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "quiz/QuizDomain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using quorin::bench::elapsedMs;
using quorin::bench::median;
using quorin::bench::medianMs;

namespace {

// One run of rich text. The "attributes" key is left out when there are none, so plain text
// carries no empty object.
QJsonObject insert(const QString &text, const QJsonObject &attributes = {})
{
    QJsonObject operation{{QStringLiteral("insert"), text}};
    if (!attributes.isEmpty())
        operation.insert(QStringLiteral("attributes"), attributes);
    return operation;
}

// Wraps the runs in the object form that question() uses for its text, its options and its
// explanation.
QJsonObject document(const QJsonArray &operations)
{
    return {{QStringLiteral("ops"), operations}};
}

// Every fifth question is written, the others are multiple choice, so 500 questions give 100 and
// 400. Question 7 is MCQ with correct option 3 (7 % 4) and order 493; question 10 is WRITTEN with
// order 490. The order falls as the index rises, so the list arrives in exactly the reverse of its
// "order" values.
QJsonObject question(int index)
{
    const QJsonObject bold{{QStringLiteral("bold"), true}};
    QJsonArray options;
    for (int option = 0; option < 4; ++option)
        options.append(document({insert(QStringLiteral("Option %1 of question %2").arg(option).arg(index)),
                                 insert(QStringLiteral(" (m/s)"), bold), insert(QStringLiteral("\n"))}));
    // A written question sends an empty options array, -1 as the correct option and a model
    // answer; a multiple choice one sends its four options and a null modelAnswer, with the key
    // still present. The image run is built by hand because insert() takes only text.
    return {
        {QStringLiteral("id"), QStringLiteral("question-%1").arg(index, 4, 10, QLatin1Char('0'))},
        {QStringLiteral("order"), 500 - index},
        {QStringLiteral("type"), index % 5 == 0 ? QStringLiteral("WRITTEN") : QStringLiteral("MCQ")},
        {QStringLiteral("text"),
         document({insert(QStringLiteral("A body of mass %1 kg is pushed by a force. ").arg(index)),
                   insert(QStringLiteral("What is its acceleration"), bold),
                   QJsonObject{{QStringLiteral("insert"),
                                QJsonObject{{QStringLiteral("image"),
                                             QStringLiteral("https://media.example/q/%1.png").arg(index)}}}},
                   insert(QStringLiteral("?\n"))})},
        {QStringLiteral("options"), index % 5 == 0 ? QJsonArray() : options},
        {QStringLiteral("correctOptionIndex"), index % 5 == 0 ? -1 : index % 4},
        {QStringLiteral("explanation"),
         document({insert(QStringLiteral("Divide the force by the mass.\n"))})},
        {QStringLiteral("modelAnswer"), index % 5 == 0 ? QJsonValue(QStringLiteral("F / m")) : QJsonValue()},
        {QStringLiteral("imageUrl"), QStringLiteral("https://media.example/q/%1.png").arg(index)},
        {QStringLiteral("updatedAt"), QStringLiteral("2025-01-10T09:00:00.000Z")},
    };
}

// Returns compact bytes rather than an object, so that reportParse can time the JSON parse on
// exactly the input the rules get.
QByteArray quizResponse(int questions)
{
    QJsonArray list;
    for (int index = 0; index < questions; ++index)
        list.append(question(index));
    const QJsonObject quiz{{QStringLiteral("id"), QStringLiteral("quiz-large")},
                           {QStringLiteral("title"), QStringLiteral("Large quiz")},
                           {QStringLiteral("type"), QStringLiteral("ORDINARY")},
                           {QStringLiteral("questions"), list}};
    return QJsonDocument(QJsonObject{{QStringLiteral("quiz"), quiz}}).toJson(QJsonDocument::Compact);
}

// An attempt with every question answered. For 300 answers that makes 100 texts with a self grade,
// 200 option numbers with one eliminated option each, 30 pending entries and 12 marked questions.
QJsonObject session(int answers)
{
    QJsonObject answered;
    QJsonObject pending;
    QJsonObject grades;
    QJsonObject eliminated;
    QJsonArray marked;
    for (int index = 0; index < answers; ++index) {
        const QString id = QStringLiteral("question-%1").arg(index, 4, 10, QLatin1Char('0'));
        if (index % 3 == 0) {
            answered.insert(id,
                            QStringLiteral("A written answer of a few words for question %1.").arg(index));
            grades.insert(id, index % 2 == 0);
        } else {
            // The eliminated option is the one after the chosen option, wrapping round, so the two
            // never coincide: index 7 answers 3 and eliminates 0.
            answered.insert(id, index % 4);
            eliminated.insert(id, QJsonArray{(index + 1) % 4});
        }
        // Has to follow the branches above, because it copies the answer they have just stored.
        if (index % 10 == 0)
            pending.insert(id, answered.value(id));
        if (index % 25 == 0)
            marked.append(id);
    }
    return {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("quizId"), QStringLiteral("quiz-large")},
        {QStringLiteral("attemptId"), QStringLiteral("attempt-1")},
        {QStringLiteral("attempt"), QJsonObject{{QStringLiteral("id"), QStringLiteral("attempt-1")},
                                                {QStringLiteral("revision"), 12},
                                                {QStringLiteral("status"), QStringLiteral("ACTIVE")}}},
        {QStringLiteral("answers"), answered},
        {QStringLiteral("pending"), pending},
        {QStringLiteral("selfGrades"), grades},
        {QStringLiteral("markedQuestionIds"), marked},
        {QStringLiteral("eliminatedOptions"), eliminated},
        {QStringLiteral("currentQuestionIndex"), answers - 1},
        {QStringLiteral("reviewQuestionIds"), QJsonArray()},
    };
}

// The least any atomic save must do: write a temporary file, sync it and rename it over the target.
bool rawSave(const QString &path, const QByteArray &bytes)
{
    // The temporary file lies beside its target, since rename() replaces a file atomically only
    // within one file system.
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".raw"));
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    // A short write counts as a failure and skips the sync. Syncing comes before the rename so
    // that the target's name never points at contents that are not yet on disk.
    const bool written = ::write(descriptor, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                         ::fsync(descriptor) == 0;
    ::close(descriptor);
    // After a failed write the target keeps its old contents. The temporary file stays behind, and
    // O_TRUNC empties it on the next call.
    return written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
}

QString figure(double milliseconds)
{
    return QString::number(milliseconds, 'f', 3) + QStringLiteral(" ms");
}

// The response is parsed from JSON once, outside the timing, so the parseDetails figure covers the
// rules alone and not the JSON parse it is divided by. The first, untimed call supplies the
// success flag and question count that are printed.
void reportParse(QTextStream &out)
{
    const QByteArray bytes = quizResponse(500);
    const QJsonObject response = QJsonDocument::fromJson(bytes).object();
    QVariantMap details;
    const bool parsed = QuizDomain::parseDetails(response, &details);
    // Collects the results of the timed calls and is read in the output, so the work can't be
    // dropped as unused. It only adds sizes, so the "!" is not expected to appear.
    qsizetype sink = 0;
    const double jsonMs = medianMs(50, [&] { sink += QJsonDocument::fromJson(bytes).object().size(); });
    const double rulesMs = medianMs(50, [&] {
        QVariantMap record;
        sink += QuizDomain::parseDetails(response, &record) ? record.size() : 0;
    });
    out << "parseDetails, 500 questions with rich text and four options: " << bytes.size()
        << " bytes, parsed " << (parsed ? "yes" : "no") << ", "
        << details.value(QStringLiteral("questions")).toList().size() << " questions\n"
        << "  QJsonDocument::fromJson alone " << figure(jsonMs) << "\n"
        << "  parseDetails                  " << figure(rulesMs) << "\n"
        << "  parseDetails / fromJson " << QString::number(rulesMs / jsonMs, 'f', 2)
        << "x (target: within 4x)" << (sink < 0 ? "!" : "") << "\n";
}

void reportSave(QTextStream &out, const QString &folder)
{
    const QJsonObject saved = session(300);
    const QByteArray bytes = QJsonDocument(saved).toJson(QJsonDocument::Compact);
    const QString path = QuizDomain::sessionPath(folder, QStringLiteral("user"), QStringLiteral("quiz-large"),
                                                 QStringLiteral("attempt-1"));
    QString error;
    // One untimed save first: if it fails, the error is printed and no rounds are run.
    if (!QuizDomain::saveSession(path, saved, &error)) {
        out << "saveSession failed: " << error << "\n";
        return;
    }
    // rawSave creates no folders; it counts on the one the save above has just written into.
    const QString rawPath = QFileInfo(path).absolutePath() + QStringLiteral("/raw.json");
    // The two alternate round by round, so that both see the same state of the disk and its cache.
    int failures = 0;
    std::vector<double> saveSamples;
    std::vector<double> rawSamples;
    for (int round = 0; round < 400; ++round) {
        // A failed save still adds its time to the samples, so the medians mean something only
        // when the printed failure count is 0.
        saveSamples.push_back(elapsedMs([&] { failures += QuizDomain::saveSession(path, saved) ? 0 : 1; }));
        rawSamples.push_back(elapsedMs([&] { failures += rawSave(rawPath, bytes) ? 0 : 1; }));
    }
    const double saveMs = median(saveSamples);
    const double rawMs = median(rawSamples);
    out << "saveSession, 300 answers: " << bytes.size() << " bytes below " << folder << ", failures "
        << failures << "\n"
        << "  write, fsync and rename " << figure(rawMs) << "\n"
        << "  saveSession             " << figure(saveMs) << "\n"
        << "  saveSession / floor " << QString::number(saveMs / rawMs, 'f', 2) << "x (target: within 1.5x)\n";
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("bench_QuizDomain", std::chrono::minutes(30));
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    const QString folder = QStringLiteral(QUORIN_BENCH_OUTPUT_DIR);
    // Deletes whatever the folder held, so the build must point QUORIN_BENCH_OUTPUT_DIR at a place
    // used for nothing else.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        out << "cannot make " << folder << "\n";
        return 1;
    }
    reportParse(out);
    // Shows the parse figures before the 400 save rounds start.
    out.flush();
    reportSave(out, folder);
    return 0;
}
