// Times the course outline as the course page runs it: through a QML engine with the interface
// module, on generated courses of 300 and 3000 lectures and PDFs nested three deep. Beside each
// figure, measured in the same run, the baseline the page cannot avoid: parsing the same course
// body as the course controller does (QJsonDocument::fromJson, then toVariant).
// - building: normalize and the rows of the largest top-level branch, records included
//   (goal: within 3 times the parse);
// - filtering: match and that branch's rows, per keystroke of a five-letter query (goal: within
//   the parse, and under 16.7 ms at 3000).
// Prints medians; never fails on a time.
#include "bench/BenchTiming.h"
#include "bench/BenchWatchdog.h"
#include "learning/CourseOutlineRules.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QTextStream>
#include <memory>

// The macro refers to the statically linked plugin so that the linker keeps it, and it has to
// stand at global scope, outside the namespace below.
Q_IMPORT_QML_PLUGIN(QuorinPlugin)

namespace {

// Shared by the parse, the build and the filter loop; the filter runs once per query length in
// each round, so it yields 15 x 5 = 75 samples.
constexpr int kRounds = 15;

// largestRoot compares with a strict greater-than, so the first of several equal roots wins. build
// runs normalize inside the timed call, while filter takes an outline made beforehand by
// outlineOf. Both return a row count, so the rows themselves are not handed back to C++.
const char *const kScene = R"(
import QtQml
import Quorin

QtObject {
    function largestRoot(outline) {
        let largest = null
        for (const root of outline.roots) {
            if (largest === null || root.itemCount > largest.itemCount)
                largest = root
        }
        return largest
    }

    function build(sections) {
        const outline = CourseOutline.normalize(sections)
        return CourseOutline.visibleResourceRows(largestRoot(outline), ({}), null).length
    }

    function outlineOf(sections) {
        return CourseOutline.normalize(sections)
    }

    function filter(outline, query) {
        const result = CourseOutline.match(outline, query)
        const top = result.roots.length > 0 ? result.roots[0] : null
        return CourseOutline.visibleResourceRows(top, ({}), result).length
    }
}
)";

QJsonObject item(int number)
{
    // Every third item is a PDF titled "Notes", the others are videos titled "Lesson": of 294
    // items, 98 are PDFs and 196 have a title that begins like the query typed in main.
    const bool pdf = number % 3 == 0;
    return {{QStringLiteral("id"), QStringLiteral("r-%1").arg(number)},
            {QStringLiteral("title"),
             (pdf ? QStringLiteral("Notes %1") : QStringLiteral("Lesson %1")).arg(number)},
            {QStringLiteral("type"), pdf ? QStringLiteral("PDF") : QStringLiteral("VIDEO")},
            {QStringLiteral("url"), QStringLiteral("https://media.example/%1").arg(number)},
            {QStringLiteral("durationSeconds"), 600},
            {QStringLiteral("order"), number % 20},
            {QStringLiteral("isShareable"), false},
            {QStringLiteral("requireHeadphones"), false}};
}

// Top-level parts, each with two units of two subunits: seven sections a part, items spread evenly.
QByteArray generatedCourse(int lectures)
{
    // The lower bound of 1 keeps a small course from having no parts, which would also make the
    // next line divide by zero.
    const int parts = std::max(1, lectures / 100);
    // The division rounds down: 300 gives 3 parts and 300 / 21 = 14 items a section, 294 in all;
    // 3000 gives 30 parts, again 14 a section, 2940 in all.
    const int perSection = std::max(1, lectures / (parts * 7));
    int number = 0;
    // Numbers run on through the whole course, so ids stay unique. Children are built before their
    // parent and take the lower numbers: in the first part, p0-u0-s0 holds 1 to 14, p0-u0-s1 holds
    // 15 to 28, p0-u0 holds 29 to 42, and p0 itself ends with 85 to 98.
    const auto section = [&](const QString &id, int order, const QJsonArray &children) {
        QJsonArray content;
        for (int index = 0; index < perSection; ++index)
            content.append(item(++number));
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("title"), QStringLiteral("Section %1").arg(id)},
                           {QStringLiteral("order"), order},
                           {QStringLiteral("content"), content},
                           {QStringLiteral("children"), children}};
    };
    QJsonArray sections;
    for (int part = 0; part < parts; ++part) {
        QJsonArray units;
        for (int unit = 0; unit < 2; ++unit) {
            QJsonArray subunits;
            for (int subunit = 0; subunit < 2; ++subunit)
                subunits.append(section(QStringLiteral("p%1-u%2-s%3").arg(part).arg(unit).arg(subunit),
                                        30 + subunit, {}));
            // Child sections are ordered from 30 up, above the 0 to 19 that items get, so no child
            // shares an order value with an item of its parent.
            units.append(section(QStringLiteral("p%1-u%2").arg(part).arg(unit), 30 + unit, subunits));
        }
        sections.append(section(QStringLiteral("p%1").arg(part), part, units));
    }
    // The key "sections" must match the one the parse in main reads, or the course comes back as
    // an empty list.
    return QJsonDocument(QJsonObject{{QStringLiteral("sections"), sections}}).toJson(QJsonDocument::Compact);
}

void report(QTextStream &out, const QString &label, double figure, double baseline, const QString &goal)
{
    out << "  " << label << ": " << figure << " ms, parse " << baseline << " ms, ratio " << figure / baseline
        << " (goal: " << goal << ")\n";
}

} // namespace

int main(int argc, char *argv[])
{
    // A run that hangs ends with a failure (every wait of the run lies within this).
    const quorin::bench::Watchdog watchdog("course_outline_bench", std::chrono::minutes(30));
    // Must come before the application object, whose constructor chooses the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // Registered before the scene is created, since the engine resolves types while it loads; the
    // factory runs when the singleton is first needed.
    qmlRegisterSingletonType<CourseOutlineRules>(
        "Quorin.Controllers", 1, 0, "CourseOutlineRules",
        [](QQmlEngine *engine, QJSEngine *) -> QObject * { return new CourseOutlineRules(engine); });
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl::fromLocalFile(QStringLiteral("/course_outline_bench.qml")));
    // Declared after the engine, so the scene is destroyed first.
    std::unique_ptr<QObject> scene(component.create());
    QTextStream out(stdout);
    if (!scene) {
        out << "course_outline_bench: " << component.errorString() << "\n";
        return 1;
    }

    // A part holds 98 items at both sizes, so the larger course has ten times the parts but
    // branches no bigger: normalize and match get more work, the rows of one branch do not.
    for (const int lectures : {300, 3000}) {
        const QByteArray body = generatedCourse(lectures);
        const auto parse = [&body] {
            return QJsonDocument::fromJson(body)
                .toVariant()
                .toMap()
                .value(QStringLiteral("sections"))
                .toList();
        };
        // Parsed once outside the clock, so the building figure starts from a ready list.
        const QVariantList sections = parse();
        const double parseMs = quorin::bench::medianMs(kRounds, [&] { (void)parse(); });

        int rows = 0;
        // The functions in the scene have untyped parameters, so arguments and result must both
        // pass as QVariant. A call that fails leaves the result invalid, and the row count prints
        // as 0.
        const double buildMs = quorin::bench::medianMs(kRounds, [&] {
            QVariant result;
            QMetaObject::invokeMethod(scene.get(), "build", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, QVariant(sections)));
            rows = result.toInt();
        });

        // Made once, untimed, and reused for each keystroke, so the filter figure leaves normalize
        // out.
        QVariant outline;
        QMetaObject::invokeMethod(scene.get(), "outlineOf", Q_RETURN_ARG(QVariant, outline),
                                  Q_ARG(QVariant, QVariant(sections)));
        std::vector<double> keystrokes;
        const QString query = QStringLiteral("lesso");
        for (int round = 0; round < kRounds; ++round) {
            // Prefixes grow as if typed: "l", "le", up to "lesso".
            for (qsizetype length = 1; length <= query.size(); ++length) {
                keystrokes.push_back(quorin::bench::elapsedMs([&] {
                    QVariant result;
                    QMetaObject::invokeMethod(scene.get(), "filter", Q_RETURN_ARG(QVariant, result),
                                              Q_ARG(QVariant, outline), Q_ARG(QVariant, query.left(length)));
                }));
            }
        }
        // One median over all five prefix lengths together, so a slow first letter alone does not
        // show in it.
        const double filterMs = quorin::bench::median(keystrokes);

        out << lectures << " lectures and PDFs (" << body.size() << " bytes, largest branch " << rows
            << " rows):\n";
        report(out, QStringLiteral("building"), buildMs, parseMs, QStringLiteral("at most 3"));
        report(out, QStringLiteral("filtering, per keystroke"), filterMs, parseMs,
               lectures >= 3000 ? QStringLiteral("at most 1, and under 16.7 ms")
                                : QStringLiteral("at most 1"));
    }
    out << "first presentation of a 500-row branch: course_page_bench (the real page)\n";
    return 0;
}
