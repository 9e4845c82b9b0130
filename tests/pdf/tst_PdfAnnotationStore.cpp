/*
 * Checks, mostly through tables of text in and text out, how strokes drawn on a document are
 * named, read, appended and erased as stored JSON. Each slot ending in _data fills a table, and Qt
 * Test runs the slot of the same name once per row, which fetches its columns by name. Two helpers
 * build the maps a caller passes in, and one constant holds the exact text such a stroke must
 * become, shared by the rows for reading and for appending. The tests keep no state between them.
 */
#include "pdf/PdfAnnotationStore.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// The page is a double here and an int in stroke(), yet both must be stored as a plain 0.
QVariantMap point(double page, double x, double y)
{
    return {{QStringLiteral("valid"), true},
            {QStringLiteral("page"), page},
            {QStringLiteral("x"), x},
            {QStringLiteral("y"), y}};
}

// A stroke as the annotation layer hands it over; a map keeps its keys sorted, so the field order
// of what is stored cannot come from here.
QVariantMap stroke(int page, const QString &color, const QVariantList &points)
{
    return {
        {QStringLiteral("page"), page}, {QStringLiteral("color"), color}, {QStringLiteral("points"), points}};
}

// The fields stand as page, color, points, while a sorted map would give color, page, points. A
// match therefore proves that the store sets the order itself. The number 20 is written without a
// fraction.
const QString kStored = QStringLiteral(
    R"([{"page":0,"color":"#FFEB3B","points":[{"valid":true,"page":0,"x":10.5,"y":20},{"valid":true,"page":0,"x":11,"y":21.25}]}])");

} // namespace

class tst_PdfAnnotationStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void category_data()
    {
        // The expected names show the rule: ASCII letters and digits stay, other ASCII characters
        // become one underscore, and each UTF-16 unit beyond ASCII becomes an underscore with four
        // hex digits. The colon and space in "3: L" thus give two underscores.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");

        QTest::newRow("letters, digits and punctuation")
            << QStringLiteral("Lecture 3: Limits") << QStringLiteral("annotations_Lecture_3__Limits");
        QTest::newRow("a space") << QStringLiteral("Lecture 1") << QStringLiteral("annotations_Lecture_1");
        // Gives the same name as the row before: titles that differ just in ASCII punctuation
        // share a store.
        QTest::newRow("a hyphen at the same place")
            << QStringLiteral("Lecture-1") << QStringLiteral("annotations_Lecture_1");
        QTest::newRow("the default title")
            << QStringLiteral("Document") << QStringLiteral("annotations_Document");
        QTest::newRow("empty") << QString() << QStringLiteral("annotations_");
        // 0x7F is the last ASCII code, so it still becomes a bare underscore and not a hex form.
        QTest::newRow("underscore and delete")
            << QStringLiteral("a_b") + QChar(0x7F) << QStringLiteral("annotations_a_b_");
        // The space gives one underscore and the digit gives "_0661", hence the two in a row near
        // the end. Arabic digits lie outside ASCII, which is what keeps lecture one and lecture
        // two apart.
        QTest::newRow("Arabic, one") << QString::fromUtf8("محاضرة ١")
                                     << QStringLiteral("annotations__0645_062d_0627_0636_0631_0629__0661");
        QTest::newRow("Arabic, two") << QString::fromUtf8("محاضرة ٢")
                                     << QStringLiteral("annotations__0645_062d_0627_0636_0631_0629__0662");
        QTest::newRow("Latin-1 letter")
            << QString::fromUtf8("Café") << QStringLiteral("annotations_Caf_00e9");
        // The four UTF-8 bytes are one character, U+1F600, which a QString holds as the two units
        // D83D and DE00.
        QTest::newRow("each half of a surrogate pair")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringLiteral("annotations__d83d_de00");
    }

    void category()
    {
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QCOMPARE(PdfAnnotationStore::category(title), expected);
    }

    // Titles of one length in another script no longer share a store.
    void titlesOfOneLengthInAnotherScriptDiffer()
    {
        QVERIFY(PdfAnnotationStore::category(QString::fromUtf8("محاضرة ١")) !=
                PdfAnnotationStore::category(QString::fromUtf8("محاضرة ٢")));
        QVERIFY(PdfAnnotationStore::category(QString::fromUtf8("أ")) !=
                PdfAnnotationStore::category(QString::fromUtf8("ب")));
    }

    void parsed_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QVariantList>("expected");

        // Text whose outermost value is not an array, and text that is not JSON, both read as an
        // empty list and not as an error.
        QTest::newRow("empty object") << QStringLiteral("{}") << QVariantList();
        QTest::newRow("not JSON") << QStringLiteral("nope") << QVariantList();
        QTest::newRow("nothing stored") << QString() << QVariantList();
        QTest::newRow("a number") << QStringLiteral("7") << QVariantList();
        // Entries are not filtered on reading: a number and an empty object come through as they
        // are.
        QTest::newRow("an array of anything")
            << QStringLiteral("[1, {}]") << QVariantList{1.0, QVariantMap()};
        QTest::newRow("a stroke") << kStored
                                  << QVariantList{stroke(0, QStringLiteral("#FFEB3B"),
                                                         {point(0, 10.5, 20), point(0, 11, 21.25)})};
    }

    void parsed()
    {
        QFETCH(QString, json);
        QFETCH(QVariantList, expected);
        const QVariantList list = PdfAnnotationStore::parsed(json);
        // Both sides go through QJsonDocument, so the int page from stroke() and the double read
        // from text meet as the same JSON number.
        QCOMPARE(QJsonDocument::fromVariant(list), QJsonDocument::fromVariant(expected));
    }

    void withStroke_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");

        // Stored text that is not a list is replaced: the result holds the new stroke alone.
        QTest::newRow("over an empty object") << QStringLiteral("{}") << kStored;
        QTest::newRow("over text that is no JSON") << QStringLiteral("nope") << kStored;
        QTest::newRow("over nothing") << QString() << kStored;
        QTest::newRow("after an empty list") << QStringLiteral("[ ]") << kStored;
        // Old entries are kept but written anew: spaces go, known fields come first and the
        // unknown "note" follows them. mid(1) drops the opening bracket of kStored, so that its
        // stroke continues the list after the comma.
        QTest::newRow("after entries of any kind, rewritten compact and in order")
            << QStringLiteral(R"([ 1, "a", {"points": [], "page": 2, "color": "#F44336", "note": true} ])")
            << QStringLiteral(R"([1,"a",{"page":2,"color":"#F44336","points":[],"note":true},)") +
                   kStored.mid(1);
    }

    void withStroke()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const QVariantMap finished =
            stroke(0, QStringLiteral("#FFEB3B"), {point(0, 10.5, 20), point(0, 11, 21.25)});
        QCOMPARE(PdfAnnotationStore::withStroke(json, finished), expected);
    }

    // Coordinates are stored as the shortest text that reads back to the same number.
    void numbersReadBackExactly_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");

        // This sum needs 17 significant digits to read back, the third below only 16.
        QTest::newRow("a sum with no short form") << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
        QTest::newRow("a third") << 1.0 / 3 << QStringLiteral("0.3333333333333333");
        QTest::newRow("a whole number") << 595.0 << QStringLiteral("595");
        // The sign of a negative zero is not stored, so the reading side expects a plain 0.0.
        QTest::newRow("a negative zero") << -0.0 << QStringLiteral("0");
        QTest::newRow("a small number") << 1e-7 << QStringLiteral("1e-07");
    }

    void numbersReadBackExactly()
    {
        QFETCH(double, x);
        QFETCH(QString, text);
        const QString json = PdfAnnotationStore::withStroke(
            QString(), stroke(1, QStringLiteral("#2196F3"), {point(1, x, 0), point(1, 0, 0)}));
        // The comma closes the number: without it the text "595" would also match a longer one
        // such as 595.5.
        QVERIFY2(json.contains(QStringLiteral(R"("x":)") + text + QLatin1Char(',')), qPrintable(json));
        const QVariantList back = PdfAnnotationStore::parsed(json);
        const QVariantMap first = back.at(0).toMap().value(QStringLiteral("points")).toList().at(0).toMap();
        // QCOMPARE allows doubles a small tolerance, so the exact digits are pinned by the text
        // check above. Negative zero equals 0 and takes the first branch.
        QCOMPARE(first.value(QStringLiteral("x")).toDouble(), x == 0 ? 0.0 : x);
    }

    void erased_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QVariantMap>("at");
        QTest::addColumn<double>("radius");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("expected");

        const QString strokeAt34 =
            QStringLiteral(R"({"page":0,"color":"#4CAF50","points":[{"valid":true,"page":0,"x":3,"y":4}]})");
        const QString strokeFar = QStringLiteral(
            R"({"page":0,"color":"#E0E0E0","points":[{"valid":true,"page":0,"x":300,"y":400}]})");

        // The point (3, 4) lies exactly 5 from the origin. A radius of 5.0 hits it and 4.999 in
        // the next row does not, so the edge belongs to the circle.
        QTest::newRow("a point exactly the radius away")
            << "[" + strokeAt34 + "]" << point(0, 0, 0) << 5.0 << true << QStringLiteral("[]");
        QTest::newRow("a point just beyond the radius")
            << "[" + strokeAt34 + "]" << point(0, 0, 0) << 4.999 << false << "[" + strokeAt34 + "]";
        QTest::newRow("the same place on the next page")
            << "[" + strokeAt34 + "]" << point(1, 3, 4) << 5.0 << false << "[" + strokeAt34 + "]";
        QTest::newRow("only the stroke that is hit goes")
            << "[" + strokeFar + "," + strokeAt34 + "]" << point(0, 3, 4) << 1.0 << true
            << "[" + strokeFar + "]";
        QTest::newRow("entries that are no strokes stay, in order")
            << "[1," + strokeAt34 + ",\"x\",null]" << point(0, 3, 4) << 1.0 << true
            << QStringLiteral(R"([1,"x",null])");
        // The texts "0", "3" and "4" are converted before comparing, which makes the distance 0
        // and the stroke a hit.
        QTest::newRow("pages and coordinates compared as numbers")
            << QStringLiteral(R"([{"page":"0","points":[{"x":"3","y":"4"}]}])") << point(0, 3, 4) << 0.5
            << true << QStringLiteral("[]");
        QTest::newRow("a stroke whose points are no list stays")
            << QStringLiteral(R"([{"page":0,"points":{"x":3,"y":4}}])") << point(0, 3, 4) << 1.0 << false
            << QStringLiteral(R"([{"page":0,"points":{"x":3,"y":4}}])");
        // The odd spaces prove that a miss returns the text given, not the list written anew.
        QTest::newRow("a miss leaves the stored text as it was")
            << QStringLiteral(" [ ") + strokeFar + QStringLiteral(" ] ") << point(0, 3, 4) << 1.0 << false
            << QStringLiteral(" [ ") + strokeFar + QStringLiteral(" ] ");
        QTest::newRow("a malformed store stays as it is")
            << QStringLiteral("nope") << point(0, 3, 4) << 1.0 << false << QStringLiteral("nope");
    }

    void erased()
    {
        QFETCH(QString, json);
        QFETCH(QVariantMap, at);
        QFETCH(double, radius);
        QFETCH(bool, removed);
        QFETCH(QString, expected);
        const PdfAnnotationStore::Erasure erasure = PdfAnnotationStore::erased(json, at, radius);
        QCOMPARE(erasure.removed, removed);
        QCOMPARE(erasure.json, expected);
    }
};

// Runs without a GUI application, as the tests handle just strings and variants.
QTEST_GUILESS_MAIN(tst_PdfAnnotationStore)
#include "tst_PdfAnnotationStore.moc"
