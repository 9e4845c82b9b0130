/*
 * Runs course sections written as JSON through CourseSectionNormalizer::normalize and compares
 * what comes back with the expected values. Each table of rows feeds the test function of the same
 * name without the _data suffix, and mapFrom turns the JSON of input and expectation alike into
 * variant maps. The first table looks at one item inside a section, the second at the shape of a
 * section and its children, the third at which entries are left out and how they are counted. No
 * state passes from one row to the next.
 */
#include "learning/CourseSectionNormalizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using quorin::CourseSectionNormalizer;

namespace {

// Input and expectation share this conversion, so a JSON null or number has the same variant type
// on both sides. A top-level value that is not an object gives an empty map, because
// QJsonDocument::object() then returns an empty object.
QVariantMap mapFrom(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // qFatal ends the run at once. Without it a typo in a row would turn into an empty map and the
    // comparison would no longer test what the row describes.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json);
    return document.object().toVariantMap();
}

// A section holding one content item, as the server sends it.
QVariantMap sectionWithItem(const char *itemJson)
{
    // The item's map becomes the single element of the list. The section's id plays no part in the
    // comparison, because onlyItemOf looks at the content alone.
    return {{QStringLiteral("id"), QStringLiteral("s-1")},
            {QStringLiteral("content"), QVariantList{mapFrom(itemJson)}}};
}

// QList::value(0) gives an invalid variant for an empty list, so an item that was left out comes
// back as an empty map and fails the comparison instead of being read out of range.
QVariantMap onlyItemOf(const QVariantMap &section)
{
    return section.value(QStringLiteral("content")).toList().value(0).toMap();
}

} // namespace

class tst_CourseSectionNormalizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What each content item carries after normalising: the three flags, and every key it came with.
    void contentItem_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QVariantMap>("expected");

        const auto expect = [](const char *json) { return mapFrom(json); };
        // The completion flag comes from the first entry of a progress list. "ContentProgress" has
        // precedence, but an empty list there decides nothing, so true is taken from
        // "contentProgress". Both lists stay in the item.
        QTest::newRow("capitalised progress empty, lower-case one decides")
            << QByteArray(
                   R"({"id": "v-1", "ContentProgress": [], "contentProgress": [{"isCompleted": true}]})")
            << expect(R"({"id": "v-1", "ContentProgress": [], "contentProgress": [{"isCompleted": true}],
                          "isCompleted": true, "requireHeadphones": false, "isShareable": false})");
        // Both lists have an entry and they disagree: false from "ContentProgress" must win over
        // true from "contentProgress".
        QTest::newRow("capitalised progress wins over lower-case")
            << QByteArray(
                   R"({"id": "v-1", "ContentProgress": [{"isCompleted": false}], "contentProgress": [{"isCompleted": true}]})")
            << expect(
                   R"({"id": "v-1", "ContentProgress": [{"isCompleted": false}], "contentProgress": [{"isCompleted": true}],
                          "isCompleted": false, "requireHeadphones": false, "isShareable": false})");
        // The list is not empty, yet its first entry {} holds no "isCompleted". The item's own
        // true must survive and not be reset to false.
        QTest::newRow("first entry without the key keeps the item's own")
            << QByteArray(R"({"id": "v-1", "isCompleted": true, "ContentProgress": [{}]})")
            << expect(
                   R"({"id": "v-1", "isCompleted": true, "ContentProgress": [{}], "requireHeadphones": false,
                          "isShareable": false})");
        // "yes" is copied without conversion to a bool, and the true in the second entry has no
        // say.
        QTest::newRow("text in the first entry is copied as text")
            << QByteArray(
                   R"({"id": "v-1", "ContentProgress": [{"isCompleted": "yes"}, {"isCompleted": true}]})")
            << expect(R"({"id": "v-1", "ContentProgress": [{"isCompleted": "yes"}, {"isCompleted": true}],
                          "isCompleted": "yes", "requireHeadphones": false, "isShareable": false})");
        // A key present with null differs from a missing key: null overwrites the item's own true,
        // where an entry of {} leaves it alone.
        QTest::newRow("null in the first entry is copied as null")
            << QByteArray(R"({"id": "v-1", "isCompleted": true, "contentProgress": [{"isCompleted": null}]})")
            << expect(R"({"id": "v-1", "isCompleted": null, "contentProgress": [{"isCompleted": null}],
                          "requireHeadphones": false, "isShareable": false})");
        // An object and a text are no lists, so neither supplies a value, and no "isCompleted" key
        // is made up for the item.
        QTest::newRow("progress that is not a list is ignored")
            << QByteArray(
                   R"({"id": "v-1", "ContentProgress": {"isCompleted": true}, "contentProgress": "done"})")
            << expect(R"({"id": "v-1", "ContentProgress": {"isCompleted": true}, "contentProgress": "done",
                          "requireHeadphones": false, "isShareable": false})");
        // "requireHeadphones" and "isShareable" are added when missing, but "isCompleted" is not:
        // without a progress entry or a value of its own, the item ends up without that key.
        QTest::newRow("missing flags are false")
            << QByteArray(R"({"id": "v-1", "title": "Intro", "type": "VIDEO"})")
            << expect(R"({"id": "v-1", "title": "Intro", "type": "VIDEO", "requireHeadphones": false,
                          "isShareable": false})");
        // QVariant::toBool() would turn both the text "true" and the number 1 into true, so this
        // row tells a strict type check from a loose conversion.
        QTest::newRow("only a JSON true switches a flag on")
            << QByteArray(R"({"id": "v-1", "isShareable": "true", "requireHeadphones": 1})")
            << expect(R"({"id": "v-1", "isShareable": false, "requireHeadphones": false})");
        QTest::newRow("null flags are false")
            << QByteArray(R"({"id": "v-1", "isShareable": null, "requireHeadphones": null})")
            << expect(R"({"id": "v-1", "isShareable": false, "requireHeadphones": false})");
        QTest::newRow("true flags stay true")
            << QByteArray(R"({"id": "v-1", "isShareable": true, "requireHeadphones": true})")
            << expect(R"({"id": "v-1", "isShareable": true, "requireHeadphones": true})");
        QTest::newRow("other keys and null pass unchanged")
            << QByteArray(
                   R"({"id": "v-1", "url": null, "order": 3, "playback": {"hlsUrl": "h"}, "tags": ["a", 1]})")
            << expect(R"({"id": "v-1", "url": null, "order": 3, "playback": {"hlsUrl": "h"}, "tags": ["a", 1],
                          "requireHeadphones": false, "isShareable": false})");
    }

    void contentItem()
    {
        QFETCH(QByteArray, item);
        QFETCH(QVariantMap, expected);
        const QVariantMap normalized = onlyItemOf(CourseSectionNormalizer::normalize(sectionWithItem(item)));
        // Comparing whole maps also catches keys that were added or lost, not just wrong values.
        QCOMPARE(normalized, expected);
        // A JSON null must stay a null, not become an empty text or a missing key.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(normalized.value(it.key()).typeId(), it.value().typeId());
    }

    // The section around the items: "content" and "children" always lists, recursion over
    // "children" alone, everything else as the server sent it.
    void section_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QVariantMap>("expected");

        // Missing lists are created empty, while the null description stays as it is. No "quizzes"
        // key is added, unlike the other two lists.
        QTest::newRow("neither content nor children")
            << QByteArray(R"({"id": "s-1", "title": "Empty", "description": null})")
            << mapFrom(
                   R"({"id": "s-1", "title": "Empty", "description": null, "content": [], "children": []})");
        // An object under "content" is not wrapped into a list of one; like the text under
        // "children", it gives way to an empty list.
        QTest::newRow("content and children of the wrong type")
            << QByteArray(R"({"content": {"id": "x"}, "children": "none"})")
            << mapFrom(R"({"content": [], "children": []})");
        QTest::newRow("non-object items and children are left out")
            << QByteArray(R"({"content": [7, "text"], "children": [5, null]})")
            << mapFrom(R"({"content": [], "children": []})");
        // Similar names do not count: v-9 lies under "sections", not "children", so it gets no
        // flags. The quiz keeps the text "true", which an item under "content" would see turned
        // into false.
        QTest::newRow("quizzes and nested sections unchanged")
            << QByteArray(R"({"quizzes": [{"id": "qz-1", "isShareable": "true"}],
                              "contents": [{"id": "c-1"}],
                              "sections": [{"id": "s-9", "content": [{"id": "v-9"}]}]})")
            << mapFrom(R"({"quizzes": [{"id": "qz-1", "isShareable": "true"}],
                           "contents": [{"id": "c-1"}],
                           "sections": [{"id": "s-9", "content": [{"id": "v-9"}]}],
                           "content": [], "children": []})");
        // Sections reached through "children" gain both lists, even a leaf such as l4, and v gets
        // its missing flag on the fourth level. l2a must stay ahead of l2b.
        QTest::newRow("children three deep, order kept")
            << QByteArray(R"({"id": "l1", "children": [
                                {"id": "l2a", "children": [
                                    {"id": "l3", "children": [
                                        {"id": "l4", "content": [{"id": "v", "isShareable": true}]}]}]},
                                {"id": "l2b", "content": [{"id": "p", "ContentProgress": [{"isCompleted": true}]}]}]})")
            << mapFrom(R"({"id": "l1", "content": [], "children": [
                             {"id": "l2a", "content": [], "children": [
                                 {"id": "l3", "content": [], "children": [
                                     {"id": "l4", "children": [], "content": [
                                         {"id": "v", "isShareable": true, "requireHeadphones": false}]}]}]},
                             {"id": "l2b", "children": [], "content": [
                                 {"id": "p", "ContentProgress": [{"isCompleted": true}], "isCompleted": true,
                                  "isShareable": false, "requireHeadphones": false}]}]})");
        // The "order" values run 2, 1, 2. The result is neither sorted by them nor are the two
        // equal entries for b merged.
        QTest::newRow("duplicate items kept in the server's order")
            << QByteArray(
                   R"({"content": [{"id": "b", "order": 2}, {"id": "a", "order": 1}, {"id": "b", "order": 2}]})")
            << mapFrom(R"({"children": [], "content": [
                             {"id": "b", "order": 2, "isShareable": false, "requireHeadphones": false},
                             {"id": "a", "order": 1, "isShareable": false, "requireHeadphones": false},
                             {"id": "b", "order": 2, "isShareable": false, "requireHeadphones": false}]})");
    }

    void section()
    {
        QFETCH(QByteArray, section);
        QFETCH(QVariantMap, expected);
        QCOMPARE(CourseSectionNormalizer::normalize(mapFrom(section.constData())), expected);
    }

    // An entry no tile could show (nothing to open, complete or download) is left out and counted,
    // at any depth; the items that are objects with an id stay, in their order.
    void entriesWithoutAnIdAreLeftOut_data()
    {
        // The two id columns name what is left in the top section alone, whereas the two counts
        // cover the whole tree below it.
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("keptQuizzes");
        QTest::addColumn<int>("droppedItems");
        QTest::addColumn<int>("droppedSections");

        QTest::newRow("numbers, null and text around a lecture")
            << QByteArray(R"({"content": [1, null, "x", {"id": "v-1", "title": "Real"}]})")
            << QStringList{"v-1"} << QStringList() << 3 << 0;
        // Of nine entries seven go: a missing, null, empty or blank id, a bool and an object are
        // not usable. The number 0 is, and reads back as "0".
        QTest::newRow("objects without a usable id")
            << QByteArray(R"({"content": [{}, {"id": null}, {"id": ""}, {"id": "  "}, {"id": true},
                                         {"id": {"v": 1}}, {"title": "No id"}, {"id": 0}, {"id": "v-2"}]})")
            << QStringList{"0", "v-2"} << QStringList() << 7 << 0;
        // The inner list is not flattened. It counts as one dropped entry, and the v-1 inside goes
        // with it.
        QTest::newRow("a list inside the list") << QByteArray(R"({"content": [[{"id": "v-1"}], {"id": 17}]})")
                                                << QStringList{"17"} << QStringList() << 1 << 0;
        // The 3 and the object without an id make 2, added to the same count that serves
        // "content".
        QTest::newRow("quizzes as well")
            << QByteArray(
                   R"({"quizzes": [3, {"id": "qz-1"}, {"title": "No id"}], "content": [{"id": "v-1"}]})")
            << QStringList{"v-1"} << QStringList{"qz-1"} << 2 << 0;
        // The null in s-2 and the false in s-4 make 2 items; the 4 and "s-3" make 2 sections. v-2
        // is kept as well but lies below the top section, so it is not listed.
        QTest::newRow("nested, and children that are not sections")
            << QByteArray(R"({"content": [{"id": "v-1"}], "children": [4, {"id": "s-2", "content": [null,
                                 {"id": "v-2"}], "children": ["s-3", {"id": "s-4", "content": [false]}]}]})")
            << QStringList{"v-1"} << QStringList() << 2 << 2;
        QTest::newRow("nothing to leave out") << QByteArray(R"({"content": [{"id": "v-1"}, {"id": "v-2"}]})")
                                              << QStringList{"v-1", "v-2"} << QStringList() << 0 << 0;
    }

    void entriesWithoutAnIdAreLeftOut()
    {
        QFETCH(QByteArray, section);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, keptQuizzes);
        QFETCH(int, droppedItems);
        QFETCH(int, droppedSections);

        // Starting at 100 shows an assignment where an addition is needed: three dropped entries
        // must give 103. The section count is left at its initial value, which the comparison
        // below takes to be zero.
        CourseSectionNormalizer::Dropped dropped;
        // Counts add up over the sections of a course.
        dropped.items = 100;
        const QVariantMap normalized =
            CourseSectionNormalizer::normalize(mapFrom(section.constData()), &dropped);
        // toString() lets numeric ids be compared with the text in the columns, 17 as "17". An
        // entry that is no map gives an empty text, so one kept by mistake shows up as an extra
        // element.
        const auto ids = [](const QVariant &list) {
            QStringList found;
            for (const QVariant &entry : list.toList())
                found.append(entry.toMap().value(QStringLiteral("id")).toString());
            return found;
        };
        QCOMPARE(ids(normalized.value(QStringLiteral("content"))), kept);
        // Rows without quizzes get no such key back, so there is nothing to compare for them.
        if (normalized.contains(QStringLiteral("quizzes")))
            QCOMPARE(ids(normalized.value(QStringLiteral("quizzes"))), keptQuizzes);
        QCOMPARE(dropped.items, 100 + droppedItems);
        QCOMPARE(dropped.sections, droppedSections);
        // Without a count asked for, the same result.
        QCOMPARE(CourseSectionNormalizer::normalize(mapFrom(section.constData())), normalized);
    }
};

QTEST_APPLESS_MAIN(tst_CourseSectionNormalizer)
#include "tst_CourseSectionNormalizer.moc"
