/*
 * Checks the outline rules as plain functions from data to data. Section lists written as JSON go
 * through normalize(), which gives nodes addressed by index, and the outline then feeds search,
 * the rows of the course page, the rows of the navigation tree and the expanded state; list edits
 * and the choice of the active section are tested on their own input. Small helpers turn results
 * into short texts, so that a data row can state a whole outcome. The last two tests call the same
 * rules from JavaScript through CourseOutlineRules and check object identity as well.
 */
#include "learning/CourseOutline.h"
#include "learning/CourseOutlineRules.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QTest>

using quorin::CourseOutline;

namespace {

// Gives the same kinds of value a parsed reply would: maps, lists, numbers, text, booleans and
// null.
QVariant fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A typing error in a test's JSON ends the whole run. Otherwise it would yield an empty
    // course, and rows that expect nothing would pass.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return document.toVariant();
}

// A document that is not a list gives an empty list here, so the text of a section list has to
// start with a bracket.
QVariantList sectionsFrom(const QByteArray &json)
{
    return fromJson(json).toList();
}

// Names an item by its id, and a quiz also by its kind, as in "q2:QUIZ/ORDINARY". The kind is read
// from _quizType, so a wrong classification shows in the expected text.
QString itemLabel(const QVariantMap &item)
{
    QString label = item.value(QStringLiteral("id")).toString();
    if (item.value(QStringLiteral("type")).toString() == QLatin1String("QUIZ"))
        label += QLatin1String(":QUIZ/") + item.value(QStringLiteral("_quizType")).toString();
    return label;
}

// The shown outline in one line: each node of `flat` as id, "<" and its linked parent, and its
// entries in display order ("§" marks a subsection); then the number of nodes in byId.
QString describe(const CourseOutline::Outline &outline)
{
    QStringList nodes;
    for (const int index : outline.flat) {
        const CourseOutline::Node &node = outline.nodes.at(index);
        QString text = node.id;
        // A negative parent index marks a top-level node, and index 0 is a real parent.
        if (node.parent >= 0)
            text += QLatin1Char('<') + outline.nodes.at(node.parent).id;
        QStringList entries;
        // The index of an entry has two meanings: for a subsection it points into the outline's
        // nodes, for an item into this node's own directContent.
        for (const CourseOutline::Entry &entry : node.entries) {
            entries.append(entry.isSection ? QStringLiteral("§") + outline.nodes.at(entry.index).id
                                           : itemLabel(node.directContent.at(entry.index)));
        }
        nodes.append(text + QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}'));
    }
    // The count covers nodes that `flat` leaves out, so " | n=3" stands for three sections of
    // which none is shown.
    return nodes.join(QLatin1Char(' ')) + QStringLiteral(" | n=%1").arg(outline.nodes.size());
}

// Keeps the order of the indexes, so comparisons made with it check order as well as content.
QStringList idsOf(const CourseOutline::Outline &outline, const QList<int> &indexes)
{
    QStringList ids;
    for (const int index : indexes)
        ids.append(outline.nodes.at(index).id);
    return ids;
}

// A QSet has no fixed order, so its members are sorted before they are compared.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// Skipping empty parts makes "" an empty list. Without that it would be a list with one empty text
// and would not equal an empty result.
QStringList split(const QString &text)
{
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The worked example: a top node with items a and b and, at order 2, a subsection S with c and d.
const QByteArray kWorkedExample = R"([{"id": "top", "title": "Top", "content": [
    {"id": "a", "title": "A", "order": 0}, {"id": "b", "title": "B", "order": 1}],
    "children": [{"id": "S", "title": "Sub", "order": 2, "content": [
        {"id": "c", "title": "C"}, {"id": "d", "title": "D"}]}]}])";

// Three top-level sections, nested up to three deep, with one section left empty.
const QByteArray kThreeRoots = R"([
    {"id": "R1", "title": "One", "content": [{"id": "r1"}], "children": [
        {"id": "A", "title": "A", "content": [{"id": "a1"}], "children": [
            {"id": "A1", "title": "A one", "content": [{"id": "a11"}]}]},
        {"id": "B", "title": "B", "content": [{"id": "b1"}]},
        {"id": "E", "title": "Empty"}]},
    {"id": "R2", "title": "Two", "content": [{"id": "r2"}]},
    {"id": "R3", "title": "Three", "children": [{"id": "C", "title": "C", "content": [{"id": "c1"}]}]}])";

// The last section has neither id nor title. Four nodes, n, a, l and v, are created before it, so
// it gets the id "section-4". "Void" holds nothing, and item y has no title to search in.
const QByteArray kSearchCourse = R"([
    {"id": "n", "title": "Numbers", "content": [{"id": "i1", "title": "Alg one"},
        {"id": "i2", "title": "ALG two"}, {"id": "i3", "title": "about alg"}, {"id": "i4", "title": "Geometry"}]},
    {"id": "a", "title": "Algebra rules", "children": [
        {"id": "l", "title": "Lines", "content": [{"id": "p1", "title": "Point"}]},
        {"id": "v", "title": "Void"}]},
    {"content": [{"id": "x", "title": "Something"}, {"id": "y"}]}])";

// Three levels for filtering: "alpha" matches the title of S in the middle and the item n2 below
// it, but neither T above nor anything in U.
const QByteArray kFilterCourse = R"([{"id": "T", "title": "Top", "content": [{"id": "t1", "title": "Intro"}],
    "children": [{"id": "S", "title": "Alpha", "content": [{"id": "s1", "title": "Beta"}, {"id": "s2", "title": "Gamma"}],
        "children": [{"id": "N", "title": "Delta", "content": [{"id": "n1", "title": "Epsilon"},
            {"id": "n2", "title": "Alpha two"}]}]}]},
    {"id": "U", "title": "Unrelated", "content": [{"id": "u1", "title": "Zeta"}]}])";

// Two items with one id, one item without an id and one with an empty id, for the rules by which
// rows get their stable ids.
const QByteArray kSharedIds =
    R"([{"id": "T", "content": [{"id": "same", "title": "One"}, {"id": "same", "title": "Two"},
    {"title": "No id"}, {"id": "", "title": "Empty id"}]}])";

// Lets data rows name a course rather than carry its JSON. An unknown name gives empty text, at
// which fromJson() stops the run.
QByteArray courseNamed(const QString &name)
{
    static const QHash<QString, QByteArray> courses{{QStringLiteral("worked"), kWorkedExample},
                                                    {QStringLiteral("filter"), kFilterCourse},
                                                    {QStringLiteral("shared"), kSharedIds},
                                                    {QStringLiteral("threeRoots"), kThreeRoots}};
    return courses.value(name);
}

} // namespace

class tst_CourseOutline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void orderOf_data()
    {
        // The fallback passed by orderOf() is 7, a number that is in none of the inputs, so an
        // expected 7 means the fallback was taken.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << QByteArray(R"({"order": 2})") << 2.0;
        QTest::newRow("numeric text") << QByteArray(R"({"order": " 3 "})") << 3.0;
        // A null order counts as 0, as does empty text. Neither is treated like a missing key,
        // which gives the fallback.
        QTest::newRow("null") << QByteArray(R"({"order": null})") << 0.0;
        QTest::newRow("text that is no number") << QByteArray(R"({"order": "x"})") << 7.0;
        QTest::newRow("empty text") << QByteArray(R"({"order": ""})") << 0.0;
        QTest::newRow("position") << QByteArray(R"({"position": 5})") << 5.0;
        QTest::newRow("index") << QByteArray(R"({"index": 4})") << 4.0;
        // The first key that is present decides. A useless "order" leads straight to the fallback,
        // and the 5 under "position" is not considered.
        QTest::newRow("order that is no number does not fall through")
            << QByteArray(R"({"order": "x", "position": 5})") << 7.0;
        QTest::newRow("true") << QByteArray(R"({"order": true})") << 1.0;
        QTest::newRow("false") << QByteArray(R"({"order": false})") << 0.0;
        QTest::newRow("no key") << QByteArray(R"({"title": "t"})") << 7.0;
        // A list is not unwrapped to its one number, and a value that is no map at all has no
        // order either; both give the fallback.
        QTest::newRow("list") << QByteArray(R"({"order": [1]})") << 7.0;
        QTest::newRow("not a map") << QByteArray(R"([3])") << 7.0;
    }

    void orderOf()
    {
        QFETCH(QByteArray, json);
        QFETCH(double, expected);
        QCOMPARE(CourseOutline::orderOf(fromJson(json), 7), expected);
    }

    void normalize_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Expected texts are in the form of describe(): "a{1,§b} b<a{2} | n=2" is node a with item
        // 1 and then subsection b, node b linked under a with item 2, and two nodes in all.
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty list") << QByteArray("[]") << QStringLiteral(" | n=0");
        // Elements that are not maps make no node, so the count is 0, unlike the empty sections of
        // the next row, which are kept as nodes and merely not shown.
        QTest::newRow("null and empty elements")
            << QByteArray(R"([null, 0, "", false])") << QStringLiteral(" | n=0");
        QTest::newRow("only empty sections")
            << QByteArray(R"([{"id": "a"}, {"id": "b", "content": [], "children": [{"id": "c"}]}])")
            << QStringLiteral(" | n=3");
        // The section without an id is named by the number of nodes made before it, here a and b,
        // so it becomes "section-2". The next section bears that very id and is merged into it,
        // which puts i3 and i4 together.
        QTest::newRow("id-less section and its merge")
            << QByteArray(
                   R"([{"id": "a", "content": [{"id": "i1"}], "children": [{"id": "b", "content": [{"id": "i2"}]}]},
                            {"content": [{"id": "i3"}]}, {"id": "section-2", "content": [{"id": "i4"}]}])")
            << QStringLiteral("a{i1,§b} b<a{i2} section-2{i3,i4} | n=3");
        // A repeated id adds to the first node: its items and subsections are joined. Item 2 comes
        // after d because its default order carries on from the items already held, while d counts
        // from the start of its own list.
        QTest::newRow("two maps with one id")
            << QByteArray(
                   R"([{"id": "a", "title": "First", "content": [{"id": "1"}], "children": [{"id": "c", "content": [{"id": "3"}]}]},
                            {"id": "a", "title": "Second", "order": -5, "content": [{"id": "2"}],
                             "children": [{"id": "d", "content": [{"id": "4"}]}]}])")
            << QStringLiteral("a{1,§c,§d,2} c<a{3} d<a{4} | n=3");
        QTest::newRow("contents and sections as the other key names")
            << QByteArray(
                   R"([{"id": "a", "contents": [{"id": "1"}], "sections": [{"id": "b", "contents": [{"id": "2"}]}]}])")
            << QStringLiteral("a{1,§b} b<a{2} | n=2");
        // The key that is present wins even when its list is empty: "contents" is not consulted,
        // and the section ends up without items.
        QTest::newRow("an empty content list is the list used")
            << QByteArray(R"([{"id": "a", "content": [], "contents": [{"id": "1"}]}])")
            << QStringLiteral(" | n=1");
        // A parent named by the section outweighs the place where it was nested. Since b comes
        // later in the list than n, links can be set only after all nodes exist.
        QTest::newRow("nested section naming another parent")
            << QByteArray(
                   R"([{"id": "a", "content": [{"id": "1"}], "children": [{"id": "n", "parentSectionId": "b", "content": [{"id": "2"}]}]},
                            {"id": "b", "content": [{"id": "3"}]}])")
            << QStringLiteral("a{1} b{3,§n} n<b{2} | n=3");
        // The child may also precede its parent in a flat list; the outline still starts with p.
        QTest::newRow("flat list with parent ids")
            << QByteArray(
                   R"([{"id": "c", "parentId": "p", "content": [{"id": "2"}]}, {"id": "p", "content": [{"id": "1"}]}])")
            << QStringLiteral("p{1,§c} c<p{2} | n=2");
        // Nodes are linked in order of creation. The chain from A runs to B and back to A, so A
        // loses its parent and becomes a root; B can then hang under A without a loop.
        QTest::newRow("A and B name each other")
            << QByteArray(
                   R"([{"id": "A", "parentId": "B", "content": [{"id": "1"}]}, {"id": "B", "parentId": "A", "content": [{"id": "2"}]}])")
            << QStringLiteral("A{1,§B} B<A{2} | n=2");
        // The chain from A enters the loop of B and C, so A becomes a root although it is not in
        // the loop itself. B loses its link next, and C keeps its own, since B is a root by then.
        QTest::newRow("chain into a cycle")
            << QByteArray(
                   R"([{"id": "A", "parentId": "B", "content": [{"id": "1"}]}, {"id": "B", "parentId": "C", "content": [{"id": "2"}]},
                            {"id": "C", "parentId": "B", "content": [{"id": "3"}]}])")
            << QStringLiteral("A{1} B{2,§C} C<B{3} | n=3");
        // The shortest loop: the link to itself is dropped and the section stays visible as a
        // root.
        QTest::newRow("own parent") << QByteArray(
                                           R"([{"id": "S", "parentId": "S", "content": [{"id": "1"}]}])")
                                    << QStringLiteral("S{1} | n=1");
        // A parent id that matches no section is passed over, so the content is shown at the top
        // and not lost.
        QTest::newRow("unknown parent")
            << QByteArray(R"([{"id": "U", "parentSectionId": "zzz", "content": [{"id": "1"}]}])")
            << QStringLiteral("U{1} | n=1");
        // Only the boolean true hides an item. The text "true" does not, which is why t stays.
        QTest::newRow("hidden true versus the text true")
            << QByteArray(
                   R"([{"id": "s", "content": [{"id": "h", "isHidden": true}, {"id": "t", "isHidden": "true"}]}])")
            << QStringLiteral("s{t} | n=1");
        // Quizzes join the items after the content, whichever key comes first in the JSON. Their
        // own type moves to the quiz kind, with ORDINARY where none is given.
        QTest::newRow("timed and untyped quizzes after content")
            << QByteArray(
                   R"([{"id": "s", "quizzes": [{"id": "q1", "type": "TIMED"}, {"id": "q2"}], "content": [{"id": "v"}]}])")
            << QStringLiteral("s{v,q1:QUIZ/TIMED,q2:QUIZ/ORDINARY} | n=1");
        // Items of equal order keep the order of the list. That i10 follows i9 also shows that
        // ties are not broken by comparing ids, where "i10" would come before "i2".
        QTest::newRow("twelve items of order 1")
            << QByteArray(
                   R"([{"id": "s", "content": [{"id": "i0", "order": 1}, {"id": "i1", "order": 1}, {"id": "i2", "order": 1},
                {"id": "i3", "order": 1}, {"id": "i4", "order": 1}, {"id": "i5", "order": 1}, {"id": "i6", "order": 1},
                {"id": "i7", "order": 1}, {"id": "i8", "order": 1}, {"id": "i9", "order": 1}, {"id": "i10", "order": 1},
                {"id": "i11", "order": 1}]}])")
            << QStringLiteral("s{i0,i1,i2,i3,i4,i5,i6,i7,i8,i9,i10,i11} | n=1");
        // At equal order an item goes before a subsection. The other rows that mix the two lean on
        // this rule as well.
        QTest::newRow("item before a subsection of equal order")
            << QByteArray(
                   R"([{"id": "s", "children": [{"id": "c", "order": 3, "content": [{"id": "y"}]}], "content": [{"id": "x", "order": 3}]}])")
            << QStringLiteral("s{x,§c} c<s{y} | n=2");
        // Without an explicit order, items and subsections each count from 0 in their own list: i0
        // and c0 have 0, i1 and c1 have 1. With items first on a tie this gives i0, c0, i1, c1.
        QTest::newRow("items and subsections alternate by position")
            << QByteArray(R"([{"id": "s", "content": [{"id": "i0"}, {"id": "i1"}],
                            "children": [{"id": "c0", "content": [{"id": "x"}]}, {"id": "c1", "content": [{"id": "y"}]}]}])")
            << QStringLiteral("s{i0,§c0,i1,§c1} c0<s{x} c1<s{y} | n=3");
        // Top-level sections are sorted too. Both b and a have order 1, and b comes first because
        // it was created first, not by its id.
        QTest::newRow("roots by order, then creation")
            << QByteArray(
                   R"([{"id": "late", "order": 9, "content": [{"id": "1"}]}, {"id": "b", "order": 1, "content": [{"id": "2"}]},
                            {"id": "a", "order": 1, "content": [{"id": "3"}]}])")
            << QStringLiteral("b{2} a{3} late{1} | n=3");
        // The sole item of e is hidden, so e counts as empty. It makes no entry in s but stays a
        // node, hence n=2.
        QTest::newRow("empty subsection left out of entries")
            << QByteArray(
                   R"([{"id": "s", "content": [{"id": "1"}], "children": [{"id": "e", "content": [{"id": "h", "isHidden": true}]}]}])")
            << QStringLiteral("s{1} | n=2");
    }

    void normalize()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(describe(CourseOutline::normalize(sectionsFrom(json))), expected);
    }

    void nodeFieldsAfterMerge()
    {
        // The second "a" tries to change the title, the order and the parent of the first; the
        // checks below show which of them get through.
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(
            R"([{"id": "a", "title": "First", "order": 4, "content": [{"id": "1", "extra": {"k": 1}}]},
                {"id": "a", "title": "Second", "order": 1, "parentId": "zzz", "content": [{"id": "2"}]}, {"content": [{"id": "3"}]}])"));
        const CourseOutline::Node &a = outline.nodes.at(outline.byId.value(QStringLiteral("a")));
        QCOMPARE(a.title, QStringLiteral("First"));
        // On a merge the first map's fields stand: title "First", order 4, and no parent although
        // the second map names one. Only the items of the second are added.
        QCOMPARE(a.order, 4.0);
        QVERIFY(a.parentId.isEmpty());
        QCOMPARE(a.itemCount, 2);
        // Members the outline does not use itself are carried along with the item, nested maps
        // included.
        QCOMPARE(
            a.directContent.at(0).value(QStringLiteral("extra")).toMap().value(QStringLiteral("k")).toInt(),
            1);
        // Items are stamped with the id of the section that holds them. Item 2 came from the
        // second map and bears the id of the merged node.
        QCOMPARE(a.directContent.at(1).value(QStringLiteral("_sectionId")).toString(), QStringLiteral("a"));
        // The two numbers of this section differ. Its id counts nodes made before it, which is 1
        // since both maps of "a" share a node, while its order is its position in the list, which
        // is 2.
        const CourseOutline::Node &untitled =
            outline.nodes.at(outline.byId.value(QStringLiteral("section-1")));
        QCOMPARE(untitled.title, CourseOutline::untitledSectionTitle);
        QCOMPARE(untitled.order, 2.0);
    }

    void guideFlags_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("depth");
        // One letter per ancestor, from the top down: "t" where that ancestor has a later sibling
        // on show, so that its guide line runs on past this row, "f" where it is the last.
        QTest::addColumn<QString>("ancestorContinues");
        QTest::addColumn<bool>("isLastSibling");
        QTest::addColumn<int>("itemCount");
        // The count takes in the whole subtree: r1, a1, a11 and b1 make 4 for R1.
        QTest::newRow("R1") << "R1" << 0 << "" << false << 4;
        QTest::newRow("A") << "A" << 1 << "t" << false << 2;
        // R1 is followed by R2, and A by B, so both ancestors continue.
        QTest::newRow("A1") << "A1" << 2 << "tt" << true << 1;
        // In the JSON, E comes after B. E is empty and not shown, so B has to be the last sibling,
        // or its guide line would lead to nothing.
        QTest::newRow("B, last of the shown children") << "B" << 1 << "t" << true << 1;
        QTest::newRow("R2") << "R2" << 0 << "" << false << 1;
        QTest::newRow("R3") << "R3" << 0 << "" << true << 1;
        // R3 is the last root, so its one letter is "f".
        QTest::newRow("C") << "C" << 1 << "f" << true << 1;
    }

    void guideFlags()
    {
        QFETCH(QString, id);
        QFETCH(int, depth);
        QFETCH(QString, ancestorContinues);
        QFETCH(bool, isLastSibling);
        QFETCH(int, itemCount);
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kThreeRoots));
        // `flat` lists a node before its subsections and finishes a branch before the next one
        // starts. E is missing, since it holds no item.
        QCOMPARE(idsOf(outline, outline.flat), QStringList({"R1", "A", "A1", "B", "R2", "R3", "C"}));
        const CourseOutline::Node &node = outline.nodes.at(outline.byId.value(id));
        QCOMPARE(node.depth, depth);
        QString flags;
        for (const bool flag : node.ancestorContinues)
            flags += flag ? QLatin1Char('t') : QLatin1Char('f');
        QCOMPARE(flags, ancestorContinues);
        QCOMPARE(node.isLastSibling, isLastSibling);
        QCOMPARE(node.itemCount, itemCount);
    }

    void match_data()
    {
        // "sections" and "resources" are the direct hits, "visible" the sections to be shown for
        // them, and "roots" the top-level sections that remain.
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("sections");
        QTest::addColumn<QString>("resources");
        QTest::addColumn<QString>("visible");
        QTest::addColumn<QString>("roots");
        // The query is trimmed and compared without regard to case, and it may match inside a
        // title, as in "about alg". Section a matches by its title, so all below it becomes
        // visible, even the empty v; n is visible through its items.
        QTest::newRow("blanks around upper case") << "  ALG " << true << "a"
                                                  << "i1,i2,i3"
                                                  << "a,l,n,v"
                                                  << "n,a";
        // White space is no search: the result is inactive, with empty sets and all the roots.
        // Empty sets alone thus do not mean that nothing was found.
        QTest::newRow("white space alone") << "   " << false << ""
                                           << ""
                                           << ""
                                           << "n,a,section-4";
        QTest::newRow("empty") << "" << false << ""
                               << ""
                               << ""
                               << "n,a,section-4";
        // The placeholder title given to a section without one can be found like any other title.
        QTest::newRow("untitled section") << "untitled" << true << "section-4"
                                          << ""
                                          << "section-4"
                                          << "section-4";
        // A hit on an item makes its section and the ancestors of that section visible. The
        // sibling v stays out, because a itself did not match.
        QTest::newRow("item of a nested section") << "point" << true << ""
                                                  << "p1"
                                                  << "a,l"
                                                  << "a";
        // Item p1 lies in the matching section but is not listed as a hit. The rule that a
        // matching section shows its own items is applied later, when the rows are made.
        QTest::newRow("nested section title") << "lines" << true << "l"
                                              << ""
                                              << "a,l"
                                              << "a";
        // An active search without a hit has no roots, unlike an inactive one, which keeps them
        // all.
        QTest::newRow("nothing") << "zzz" << true << ""
                                 << ""
                                 << ""
                                 << "";
    }

    void match()
    {
        QFETCH(QString, query);
        QFETCH(bool, active);
        QFETCH(QString, sections);
        QFETCH(QString, resources);
        QFETCH(QString, visible);
        QFETCH(QString, roots);
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kSearchCourse));
        const CourseOutline::SearchResult result = CourseOutline::match(outline, query);
        QCOMPARE(result.active, active);
        // The sets are compared sorted. The roots below are compared as they come, since their
        // order is that of the outline.
        QCOMPARE(sorted(result.sections), split(sections));
        QCOMPARE(sorted(result.resources), split(resources));
        QCOMPARE(sorted(result.visible), split(visible));
        QCOMPARE(idsOf(outline, result.roots), split(roots));
    }

    void matchOverNoCourse()
    {
        // Whether a search is active depends on the query alone, not on there being anything to
        // search.
        const CourseOutline::SearchResult result =
            CourseOutline::match(CourseOutline::normalize({}), QStringLiteral("x"));
        QVERIFY(result.active);
        QVERIFY(result.roots.isEmpty());
    }

    void workedExampleRows_data()
    {
        // Each offset is the sum of the heights above it: 1, then 101 and 201 after two items of
        // 100, 265 after the subsection's row of 64, and 365 after c. The last row of S is 8
        // taller, which leaves a gap below the group.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("stableId");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("inset");
        QTest::newRow("top") << 0 << "group:top" << 1.0 << 0.0 << 0.0;
        QTest::newRow("a") << 1 << "resource:top:a" << 100.0 << 1.0 << 0.0;
        QTest::newRow("b") << 2 << "resource:top:b" << 100.0 << 101.0 << 0.0;
        // S has order 2 and so comes after a and b, with orders 0 and 1. Rows of a first-level
        // subsection are inset by 22; those of the top node are not inset.
        QTest::newRow("S") << 3 << "group:S" << 64.0 << 201.0 << 22.0;
        QTest::newRow("c") << 4 << "resource:S:c" << 100.0 << 265.0 << 22.0;
        QTest::newRow("d, last of S") << 5 << "resource:S:d" << 108.0 << 365.0 << 22.0;
    }

    void workedExampleRows()
    {
        QFETCH(int, row);
        QFETCH(QString, stableId);
        QFETCH(double, height);
        QFETCH(double, offset);
        QFETCH(double, inset);
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kWorkedExample));
        // The empty set means that nothing is collapsed, and the null pointer that there is no
        // search.
        const CourseOutline::RowList list = CourseOutline::visibleResourceRows(
            outline, outline.byId.value(QStringLiteral("top")), {}, nullptr);
        QCOMPARE(list.rows.size(), 6);
        const CourseOutline::Row &actual = list.rows.at(row);
        QCOMPARE(actual.stableId, stableId);
        QCOMPARE(actual.deterministicHeight(), height);
        QCOMPARE(actual.yOffset, offset);
        QCOMPARE(actual.effectiveInset, inset);
        // The last row starts at 365 and is 108 high, which gives 473.
        QCOMPARE(list.totalDeterministicHeight, 473.0);
        // A span covers the rows of a subsection. The top node gets none, although it has a row of
        // its own.
        QCOMPARE(list.groupSpans.size(), 1);
        const CourseOutline::GroupSpan &span = list.groupSpans.first();
        QCOMPARE(span.id, QStringLiteral("S"));
        QCOMPARE(span.startRow, 3);
        // The span starts 8 below the top of the row of S at 201. It reaches to the end of d, so
        // its height is 473 less 209, that is 264.
        QCOMPARE(span.startOffset, 209.0);
        QCOMPARE(span.height, 264.0);
    }

    // A collapsed subsection is still the last row of its own group, so its row takes the extra 8
    // and grows from 64 to 72. The span leaves out the 8 at the top and is 64 high.
    void collapsedGroupKeepsItsRowAlone()
    {
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kWorkedExample));
        const CourseOutline::RowList list = CourseOutline::visibleResourceRows(
            outline, outline.byId.value(QStringLiteral("top")), {QStringLiteral("S")}, nullptr);
        QCOMPARE(list.rows.size(), 4);
        QCOMPARE(list.rows.last().stableId, QStringLiteral("group:S"));
        QCOMPARE(list.rows.last().deterministicHeight(), 72.0);
        QCOMPARE(list.groupSpans.first().height, 72.0 - 8.0);
    }

    void rowSelection_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QStringList>("collapsed");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // S matches by title, so its items s1 and s2 are shown without matching. N is visible
        // below it, but of its items only n2, which matches, is kept. T is there as an ancestor,
        // and its item t1 is left out.
        QTest::newRow("filtering keeps nested rows, hides unmatched items")
            << "filter"
            << "T" << QStringList() << "alpha" << QStringList{"group:T", "group:S",       "resource:S:s1",
                                                              "group:N", "resource:N:n2", "resource:S:s2"};
        // Collapsed sections open up while a search is active, so that no hit stays out of sight.
        // The set still holds S and N and applies again once the query is gone.
        QTest::newRow("collapse is ignored while filtering")
            << "filter"
            << "T" << QStringList{"S", "N"} << "alpha"
            << QStringList{"group:T", "group:S",       "resource:S:s1",
                           "group:N", "resource:N:n2", "resource:S:s2"};
        // The row of S remains, so that it can be opened again; its items and the whole of N are
        // gone.
        QTest::newRow("collapsing a nested group hides what is below it")
            << "filter"
            << "T" << QStringList{"S"} << "" << QStringList{"group:T", "resource:T:t1", "group:S"};
        // The page is about its top node, so a collapse mark on it has no effect here.
        QTest::newRow("the top node never collapses")
            << "filter"
            << "U" << QStringList{"U"} << "" << QStringList{"group:U", "resource:U:u1"};
        // A top node outside the search result gives no rows at all, not even its own header.
        QTest::newRow("a top node the search hides") << "filter"
                                                     << "U" << QStringList() << "alpha" << QStringList();
        // Stable ids may repeat, since two items can share an id. An item without an id, or with
        // an empty one, is named by its position among the section's items, here 2 and 3.
        QTest::newRow("shared and missing item ids")
            << "shared"
            << "T" << QStringList() << ""
            << QStringList{"group:T", "resource:T:same", "resource:T:same", "resource:T:2", "resource:T:3"};
        // A1 keeps its header without item a11, the rows go on with B, and the empty section E
        // makes no row.
        QTest::newRow("a section in the middle of a deep course")
            << "threeRoots"
            << "R1" << QStringList{"A1"} << ""
            << QStringList{"group:R1", "resource:R1:r1", "group:A",      "resource:A:a1",
                           "group:A1", "group:B",        "resource:B:b1"};
    }

    void rowSelection()
    {
        QFETCH(QString, course);
        QFETCH(QString, top);
        QFETCH(QStringList, collapsed);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(courseNamed(course)));
        // An empty query gives an inactive search, which must act like no search at all; the rows
        // without a query pass through this path.
        const CourseOutline::SearchResult search = CourseOutline::match(outline, query);
        const CourseOutline::RowList list = CourseOutline::visibleResourceRows(
            outline, outline.byId.value(top), QSet<QString>(collapsed.cbegin(), collapsed.cend()), &search);
        QStringList ids;
        for (const CourseOutline::Row &row : list.rows)
            ids.append(row.stableId);
        QCOMPARE(ids, expected);
        // The index of section rows is filled whenever there are rows, since the top node's header
        // is itself a section row.
        QCOMPARE(list.sectionRowIndexes.isEmpty(), expected.isEmpty());
    }

    void nestedGroupGeometry()
    {
        // Two groups end on one row: the trailing inset is taken once, and the spans nest.
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kThreeRoots));
        const CourseOutline::RowList list = CourseOutline::visibleResourceRows(
            outline, outline.byId.value(QStringLiteral("R1")), {}, nullptr);
        QStringList ids;
        QList<double> heights;
        QList<double> insets;
        for (const CourseOutline::Row &row : list.rows) {
            ids.append(row.stableId);
            heights.append(row.deterministicHeight());
            insets.append(row.effectiveInset);
        }
        QCOMPARE(ids, QStringList({"group:R1", "resource:R1:r1", "group:A", "resource:A:a1", "group:A1",
                                   "resource:A1:a11", "group:B", "resource:B:b1"}));
        // Item a11 is the last row of both A1 and A and is still 108 high, not 116.
        QCOMPARE(heights, QList<double>({1, 100, 64, 100, 64, 108, 64, 108}));
        // The first level is inset by 22 and the second by 14 more.
        QCOMPARE(insets, QList<double>({0, 0, 22, 22, 36, 36, 22, 22}));
        QCOMPARE(list.groupSpans.size(), 3);
        // Spans go level by level, not from top to bottom: A and B come before A1, although A1
        // lies above B.
        QCOMPARE(list.groupSpans.at(0).id, QStringLiteral("A"));
        QCOMPARE(list.groupSpans.at(1).id, QStringLiteral("B"));
        QCOMPARE(list.groupSpans.at(2).id, QStringLiteral("A1"));
        // A starts at 101 and its span 8 below that. Its rows of 64, 100, 64 and 108 end at 437,
        // so the span is 328 high and contains that of A1.
        QCOMPARE(list.groupSpans.at(0).height, 101.0 + 64 + 100 + 64 + 108 - (101 + 8));
    }

    // An index of -1 stands for no top node, and asking for its rows is allowed: the list is empty
    // and its height is 0.
    void noTopNode()
    {
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kWorkedExample));
        const CourseOutline::RowList list = CourseOutline::visibleResourceRows(outline, -1, {}, nullptr);
        QVERIFY(list.rows.isEmpty());
        QCOMPARE(list.totalDeterministicHeight, 0.0);
    }

    void mergedTransitionIds_data()
    {
        // "model" holds the rows on show and "target" those to come. The merged list has both, so
        // that outgoing rows can keep their place until they are removed.
        QTest::addColumn<QStringList>("model");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<QStringList>("expected");
        // Between the common rows a and d, the incoming x is put before the outgoing b and c.
        QTest::newRow("middle replaced") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "x", "d"}
                                         << QStringList{"a", "x", "b", "c", "d"};
        QTest::newRow("new row before outgoing rows")
            << QStringList{"a", "b", "c"} << QStringList{"a", "n"} << QStringList{"a", "n", "b", "c"};
        QTest::newRow("new first row") << QStringList{"b"} << QStringList{"n", "b"} << QStringList{"n", "b"};
        // Rows that come with an expansion land right behind their header S and not at the end,
        // because T is common to both lists and holds its place.
        QTest::newRow("expanding after a header")
            << QStringList{"top", "S", "T"} << QStringList{"top", "S", "c", "d", "T"}
            << QStringList{"top", "S", "c", "d", "T"};
        QTest::newRow("empty model") << QStringList() << QStringList{"a", "b"} << QStringList{"a", "b"};
    }

    void mergedTransitionIds()
    {
        QFETCH(QStringList, model);
        QFETCH(QStringList, target);
        QFETCH(QStringList, expected);
        QCOMPARE(CourseOutline::mergedTransitionIds(model, target), expected);
    }

    // The rows of both lists that stand in the same order keep their places; only what comes
    // is inserted and only what goes is removed.
    void keyedEdit_data()
    {
        using Runs = QList<std::pair<int, int>>;
        // A removed run is a start and a count in the current list, and runs are listed from the
        // end to the start. Inserted positions refer to the new list and ascend.
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<Runs>("removedRuns");
        QTest::addColumn<QList<int>>("inserted");
        // Rows b and c form one run of two from index 1. With them gone, x goes in at 1, between a
        // and d.
        QTest::newRow("keeps a and d")
            << QStringList{"a", "b", "c", "d"} << QStringList{"a", "x", "d"} << Runs{{1, 2}} << QList<int>{1};
        QTest::newRow("same") << QStringList{"a", "b"} << QStringList{"a", "b"} << Runs{} << QList<int>{};
        // Rows that go are not adjacent here, so each is a run of its own. Taking index 5 first
        // leaves 3 and 1 valid.
        QTest::newRow("a narrowing search keeps the middle")
            << QStringList{"g", "a", "b", "c", "d", "e"} << QStringList{"g", "b", "d"}
            << Runs{{5, 1}, {3, 1}, {1, 1}} << QList<int>{};
        QTest::newRow("a widening search inserts between")
            << QStringList{"g", "b", "d"} << QStringList{"g", "a", "b", "c", "d", "e"} << Runs{}
            << QList<int>{1, 3, 5};
        // An id is not matched twice: the one new "a" pairs with the first old one, and the second
        // is removed.
        QTest::newRow("repeated ids stay once each")
            << QStringList{"a", "a"} << QStringList{"a"} << Runs{{1, 1}} << QList<int>{};
        // Moving c to the front could keep c alone or a and b. The longer pair stays, so c is
        // removed at 2 and inserted again at 0.
        QTest::newRow("a move keeps the longer run")
            << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"} << Runs{{2, 1}} << QList<int>{0};
        QTest::newRow("to empty") << QStringList{"a"} << QStringList() << Runs{{0, 1}} << QList<int>{};
        QTest::newRow("from empty") << QStringList() << QStringList{"a"} << Runs{} << QList<int>{0};
    }

    void keyedEdit()
    {
        using Runs = QList<std::pair<int, int>>;
        QFETCH(QStringList, current);
        QFETCH(QStringList, ids);
        // The alias is needed here: the comma in the pair's type would otherwise split the macro's
        // argument in two.
        QFETCH(Runs, removedRuns);
        QFETCH(QList<int>, inserted);
        const CourseOutline::KeyedEdit edit = CourseOutline::keyedEdit(current, ids);
        QCOMPARE(edit.removedRuns, removedRuns);
        QCOMPARE(edit.inserted, inserted);
        // Applied as the page applies it, the edit gives the new list.
        QStringList applied = current;
        // Removals have to come first and in the given order, since going from the end leaves
        // earlier indexes untouched. Inserting in ascending order then puts each new row at its
        // final index.
        for (const auto &[start, count] : edit.removedRuns)
            applied.remove(start, count);
        for (const int index : edit.inserted)
            applied.insert(index, ids.at(index));
        QCOMPARE(applied, ids);
    }

    void rowsSignature()
    {
        // Ids are joined by the control character 0x1F. The literal is in two pieces because b is
        // a hex digit and would otherwise be read as part of the escape.
        QCOMPARE(CourseOutline::rowsSignature({QStringLiteral("a"), QStringLiteral("b")}),
                 QStringLiteral("a\x1F"
                                "b"));
        QCOMPARE(CourseOutline::rowsSignature({}), QString());
    }

    // The tree's rows over three roots nested three deep: collapse hides a subtree below its node,
    // a search keeps only its visible sections, and the collapse set still applies inside it.
    void visibleNavigationSections_data()
    {
        QTest::addColumn<QString>("collapsed");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rows");
        QTest::newRow("all expanded") << ""
                                      << ""
                                      << "R1,A,A1,B,R2,R3,C";
        // The collapsed node itself stays in the tree and only what lies below it goes, here A1.
        QTest::newRow("nested collapse") << "A"
                                         << ""
                                         << "R1,A,B,R2,R3,C";
        QTest::newRow("root collapse hides its subtree") << "R1,A"
                                                         << ""
                                                         << "R1,R2,R3,C";
        // With every section marked, the roots are what is left, and the marks on deeper nodes
        // make no difference.
        QTest::newRow("everything collapsed") << "R1,A,A1,B,E,R2,R3,C"
                                              << ""
                                              << "R1,R2,R3";
        // A mark left over from a section that is not in this course is passed over.
        QTest::newRow("unknown id") << "nope"
                                    << ""
                                    << "R1,A,A1,B,R2,R3,C";
        // Only the title of A1 matches. R1 and A are kept as the way down to it, while B and the
        // other roots go.
        QTest::newRow("search keeps matches and ancestors") << ""
                                                            << "a one"
                                                            << "R1,A,A1";
        // The match A1 is hidden by the mark on A. This differs from the page's rows, where an
        // active search overrides collapsing.
        QTest::newRow("search honours its own collapse") << "A"
                                                         << "a one"
                                                         << "R1,A";
        QTest::newRow("search without a match") << ""
                                                << "zzz"
                                                << "";
        // The blank query leaves all the roots in, and the mark on R3 hides C as usual.
        QTest::newRow("blank query is no search") << "R3"
                                                  << "   "
                                                  << "R1,A,A1,B,R2,R3";
    }

    void visibleNavigationSections()
    {
        QFETCH(QString, collapsed);
        QFETCH(QString, query);
        QFETCH(QString, rows);
        const CourseOutline::Outline outline = CourseOutline::normalize(sectionsFrom(kThreeRoots));
        const QStringList marked = split(collapsed);
        const QSet<QString> collapsedSet(marked.cbegin(), marked.cend());
        const CourseOutline::SearchResult search = CourseOutline::match(outline, query);
        QCOMPARE(idsOf(outline, CourseOutline::visibleNavigationSections(outline, collapsedSet, &search)),
                 split(rows));
        // An inactive search and a null pointer have to give the same rows, so a caller without a
        // search may pass either.
        if (!search.active) {
            QCOMPARE(idsOf(outline, CourseOutline::visibleNavigationSections(outline, collapsedSet, nullptr)),
                     split(rows));
        }
    }

    void allSectionsExpanded_data()
    {
        QTest::addColumn<QByteArray>("course");
        QTest::addColumn<QString>("collapsed");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("nothing collapsed") << kThreeRoots << "" << true;
        // E holds nothing, so the outline does not show it: its mark is not a collapsed row.
        QTest::newRow("a section the outline leaves out") << kThreeRoots << "E" << true;
        // One mark on a shown node is enough, at the top level or, as in the next row, further
        // down.
        QTest::newRow("a top-level node collapsed") << kThreeRoots << "R2" << false;
        QTest::newRow("a deep node collapsed") << kThreeRoots << "A1" << false;
        // Marks are looked up among the nodes on show, so ids that belong to none of them do not
        // count. A plain test for an empty set would fail here.
        QTest::newRow("only unknown ids") << kThreeRoots << "gone,other" << true;
        QTest::newRow("empty outline") << QByteArray("[]") << "" << true;
        // With no node to collapse, everything counts as expanded, whatever marks are held.
        QTest::newRow("empty outline with marks") << QByteArray("[]") << "R1" << true;
    }

    void allSectionsExpanded()
    {
        QFETCH(QByteArray, course);
        QFETCH(QString, collapsed);
        QFETCH(bool, expanded);
        const QStringList marked = split(collapsed);
        QCOMPARE(CourseOutline::allSectionsExpanded(CourseOutline::normalize(sectionsFrom(course)),
                                                    QSet<QString>(marked.cbegin(), marked.cend())),
                 expanded);
    }

    // Rows as "owner:start+height" ("-" for no owner) and a viewport of 100 from `top`; the
    // fallback owner is "T".
    void activeSection_data()
    {
        // The owner with the largest visible height wins, summed over its rows. On a tie the start
        // nearer to the viewport's top decides, and then the row met first.
        QTest::addColumn<QString>("rows");
        QTest::addColumn<double>("top");
        QTest::addColumn<QString>("winner");
        QTest::newRow("largest area") << "A:0+30,B:30+70" << 0.0 << "B";
        // The viewport shows 40 of the first row of A and 15 of the second, from 85 to 100.
        // Together these 55 beat the 45 of B, though B's row is the largest single piece.
        QTest::newRow("areas add up over rows") << "A:0+40,B:40+45,A:85+40" << 0.0 << "A";
        // The viewport reaches from 960 to 1060. It holds 40 of the tall row A and all 60 of B, so
        // the full height of A does not help it.
        QTest::newRow("only the overlap counts") << "A:0+1000,B:1000+60" << 960.0 << "B";
        // Each shows 40. A starts 30 from the top and B 40, and the distance counts in both
        // directions, so A wins although B is listed first.
        QTest::newRow("equal area: nearer start wins over order") << "B:40+40,A:-30+70" << 0.0 << "A";
        // Both show 50 and both start 50 away, one above and one below. The next row swaps them to
        // show that the order of the list decides and not the side.
        QTest::newRow("equal area and distance: first met") << "A:-50+100,B:50+50" << 0.0 << "A";
        QTest::newRow("equal area and distance: first met, reversed") << "B:50+50,A:-50+100" << 0.0 << "B";
        QTest::newRow("a row touching the viewport does not count") << "A:0+100,B:100+5" << 0.0 << "A";
        // A row without an owner adds its height to the fallback owner, so T has 60 against the 40
        // of A.
        QTest::newRow("row without owner counts for the top") << "-:0+60,A:60+40" << 0.0 << "T";
        QTest::newRow("nothing overlaps") << "A:0+50" << 500.0 << "T";
        QTest::newRow("no rows") << "" << 0.0 << "T";
        QTest::newRow("empty rows are skipped") << "A:10+0,B:10+20" << 0.0 << "B";
    }

    void activeSection()
    {
        QFETCH(QString, rows);
        QFETCH(double, top);
        QFETCH(QString, winner);
        QList<CourseOutline::PlacedRow> placed;
        // Parses a row such as "A:-30+70" into owner A, start -30 and height 70. The split is at
        // the last plus sign, and the start may be negative.
        for (const QString &text : split(rows)) {
            const QStringList ownerAndRest = text.split(QLatin1Char(':'));
            const qsizetype plus = ownerAndRest.at(1).lastIndexOf(QLatin1Char('+'));
            const QString owner = ownerAndRest.at(0) == QLatin1String("-") ? QString() : ownerAndRest.at(0);
            placed.append({owner, ownerAndRest.at(1).left(plus).toDouble(),
                           ownerAndRest.at(1).mid(plus + 1).toDouble()});
        }
        QCOMPARE(CourseOutline::activeSection(placed, top, 100, QStringLiteral("T")), winner);
    }

    // The page's script calls reach the same rules and hand back the outline's own records.
    void scriptNavigationRules()
    {
        // The engine is declared before the rules built on it, so it outlives them when the test
        // ends.
        QJSEngine engine;
        CourseOutlineRules rules(&engine);
        engine.globalObject().setProperty(QStringLiteral("rules"), engine.newQObject(&rules));
        engine.globalObject().setProperty(QStringLiteral("sections"),
                                          engine.toScriptValue(sectionsFrom(kThreeRoots)));
        // The script returns the positions of the failed checks, counted from 0 and joined by
        // commas, so "1,4" means the second and the fifth. Collapse marks are objects here, and a
        // key with the value false is no mark. Missing input such as an undefined outline has to
        // give an empty list and not an exception.
        const QJSValue result = engine.evaluate(QStringLiteral(R"(
            (function () {
                const outline = rules.normalize(sections)
                const none = rules.match(outline, "")
                const rows = rules.visibleNavigationSections(outline, {"A": true}, none)
                const search = rules.match(outline, "a one")
                const found = rules.visibleNavigationSections(outline, {}, search)
                const rowList = rules.visibleResourceRows(outline.byId["R1"], {}, none)
                const checks = [
                    rows.map(node => node.id).join() === "R1,A,B,R2,R3,C",
                    rows[1] === outline.byId["A"],
                    found.map(node => node.id).join() === "R1,A,A1",
                    rules.visibleNavigationSections(undefined, {}, null).length === 0,
                    rules.allSectionsExpanded(outline, {}) === true,
                    rules.allSectionsExpanded(outline, {"C": true, "x": false}) === false,
                    rules.allSectionsExpanded(outline, {"C": false}) === true,
                    rules.allSectionsExpanded(rules.normalize([]), {"C": true}) === true,
                    rules.activeSection(rowList, rowList[rowList.length - 1].yOffset, 1000, "R1") === "B",
                    rules.activeSection([], 0, 100, "R1") === "R1",
                    rules.activeSection([{"ownerId": "", "yOffset": 0, "deterministicHeight": 50}], 0, 100, "R1") === "R1",
                ]
                return checks.map((ok, index) => ok ? "" : String(index)).filter(text => text).join()
            })()
        )"));
        // A thrown exception comes back as an error value. It is checked first, so that the report
        // shows the script's message.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), QString());
    }

    // The script records share one object per node and item, whichever list reaches it.
    void scriptRecordsShareObjects()
    {
        QJSEngine engine;
        CourseOutlineRules rules(&engine);
        engine.globalObject().setProperty(QStringLiteral("rules"), engine.newQObject(&rules));
        engine.globalObject().setProperty(QStringLiteral("sections"),
                                          engine.toScriptValue(sectionsFrom(kThreeRoots)));
        // "content" gathers the items of the whole subtree, r1, a1, a11 and b1, so index 2 is the
        // item A1 holds directly. E is found through byId, yet R1 counts two visible children. An
        // inactive search hands back the outline's own array of roots. The rows are made from a
        // node record alone, and a look-alike such as {"id": "R1"}, which did not come from
        // normalize(), gives none.
        const QJSValue result = engine.evaluate(QStringLiteral(R"(
            (function () {
                const outline = rules.normalize(sections)
                const a1 = outline.byId["A1"]
                const checks = [
                    outline.flat[0] === outline.roots[0],
                    outline.flat[2] === a1,
                    a1.parent === outline.byId["A"],
                    a1.parent.parent === outline.byId["R1"],
                    outline.byId["R1"].parent === null,
                    outline.byId["A"].entries[1].section === a1,
                    outline.byId["R1"].content[2] === a1.directContent[0],
                    outline.byId["R1"].visibleChildren.length === 2,
                    outline.byId["E"].itemCount === 0,
                ]
                const search = rules.match(outline, " a one ")
                checks.push(search.active && search.sections["A1"] === true && search.roots[0] === outline.byId["R1"])
                const inactive = rules.match(outline, "")
                checks.push(inactive.roots === outline.roots)
                const rows = rules.visibleResourceRows(outline.byId["R1"], {"A": true}, inactive)
                checks.push(rows.length === 5 && rows[2].node === outline.byId["A"])
                checks.push(rows[1].item === outline.byId["R1"].directContent[0])
                checks.push(rows.sectionRowIndexes["B"] === 3 && rows.groupSpans.length === 2)
                const filtered = rules.visibleResourceRows(outline.byId["R1"], {}, search)
                checks.push(filtered.map(row => row.stableId).join() === "group:R1,group:A,group:A1,resource:A1:a11")
                checks.push(rules.visibleResourceRows(null, {}, null).length === 0)
                checks.push(rules.visibleResourceRows({"id": "R1"}, {}, null).length === 0)
                checks.push(rules.match(undefined, "x").roots.length === 0)
                checks.push(rules.normalize([]).flat.length === 0)
                checks.push(rules.orderOf({"order": "3"}, 7) === 3 && rules.orderOf({"position": null}, 7) === 0)
                return checks.map((ok, index) => ok ? "" : String(index)).filter(text => text).join()
            })()
        )"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        // An empty text means that every check held; otherwise the report lists the positions of
        // those that did not.
        QCOMPARE(result.toString(), QString());
    }
};

// These rules need neither windows nor a network, so a core application is enough and the tests
// run without a display.
QTEST_GUILESS_MAIN(tst_CourseOutline)
#include "tst_CourseOutline.moc"
