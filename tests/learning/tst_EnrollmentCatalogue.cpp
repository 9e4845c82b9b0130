/*
 * Feeds enrollment records, written as short JSON texts, to an EnrollmentCatalogue and checks four
 * answers: the groups, a single category's descriptor, the progress fraction and the course id.
 * Records pass through json() to become variants, and the grouping test then flattens its result
 * with describe(). That helper asks the catalogue for the course ids, so the grouping rows rest on
 * courseIdOf as well. One catalogue object serves all tests, and the locale is set before them
 * because group titles are compared by its collation.
 */
#include "learning/EnrollmentCatalogue.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTest>

// The home page catalogue's rules over enrollment records written as the backend writes them
// (JSON numbers arrive as doubles): the progress read as a fraction, the course an enrollment
// opens, its category, and the groups in the order the catalogue shows them.
class tst_EnrollmentCatalogue : public QObject
{
    Q_OBJECT

    EnrollmentCatalogue m_catalogue;
    // Handed to the catalogue as the title for courses without a category. It is also the title
    // expected for a category that has a key but no name.
    const QString m_ungrouped = QStringLiteral("Ungrouped courses");

    // JSON written with single quotes, which the records' texts never hold.
    static QVariant json(const QString &text)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(
            QString(text).replace(QLatin1Char('\''), QLatin1Char('"')).toUtf8(), &error);
        // Without this stop a malformed text would become an invalid variant and then an empty
        // list or map, and a row that expects nothing could pass by accident.
        if (error.error != QJsonParseError::NoError)
            qFatal("tst_EnrollmentCatalogue: bad JSON %s: %s", qPrintable(text),
                   qPrintable(error.errorString()));
        // toVariant() follows the top level of the text: an array gives the list that grouping
        // needs, an object the map that the single-record tests need.
        return document.toVariant();
    }

    // "<title> framed|bare: <course id>, …" for each group, in the order shown.
    QStringList describe(const QVariantList &groups) const
    {
        // One line per group means a single list comparison checks the order of the groups as well
        // as the order of the courses inside them.
        QStringList lines;
        for (const QVariant &value : groups) {
            const QVariantMap group = value.toMap();
            QStringList ids;
            for (const QVariant &record : group.value(QStringLiteral("courses")).toList())
                ids.append(m_catalogue.courseIdOf(record.toMap()));
            // The arg() overload with several texts fills the places in one pass, so a "%2" inside
            // a title would not be replaced again. A group without a "framed" key reads as bare.
            lines.append(QStringLiteral("%1 %2: %3")
                             .arg(group.value(QStringLiteral("title")).toString(),
                                  group.value(QStringLiteral("framed")).toBool() ? QStringLiteral("framed")
                                                                                 : QStringLiteral("bare"),
                                  ids.join(QStringLiteral(", "))));
        }
        return lines;
    }

private Q_SLOTS:
    // Runs once before the other tests. Without a fixed default, rows ordered by title could turn
    // out differently on a machine with another locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void grouping_data()
    {
        QTest::addColumn<QString>("enrollments");
        QTest::addColumn<QStringList>("groups");
        // A missing category, a null one and an empty list all mean the same. A group is bare when
        // the ungrouped courses are the only group; in the other rows even a single named category
        // is framed.
        QTest::newRow("none without a category: one bare group")
            << "[{'courseId': 'a'}, {'courseId': 'b', 'category': null}, {'courseId': 'c', 'categories': []}]"
            << QStringList{"Ungrouped courses bare: a, b, c"};
        // Physics has order 2 and the ungrouped courses have none, so Physics comes first although
        // it was met second.
        QTest::newRow("an ordered category before the ungrouped")
            << "[{'courseId': 'u'}, {'courseId': 'p', 'category': {'id': 7, 'name': 'Physics', 'order': 2}}]"
            << QStringList{"Physics framed: p", "Ungrouped courses framed: u"};
        QTest::newRow("unordered groups by title, the ungrouped among them")
            << "[{'courseId': 'z', 'category': 'Zoology'}, {'courseId': 'u'}]"
            << QStringList{"Ungrouped courses framed: u", "Zoology framed: z"};
        // By plain code points É sorts after Z; in the collation it sorts with E and comes first.
        QTest::newRow("titles in the locale's collation")
            << "[{'courseId': 'z', 'category': 'Zoology'}, {'courseId': 'e', 'category': 'Écologie'}]"
            << QStringList{"Écologie framed: e", "Zoology framed: z"};
        QTest::newRow("the course's category before the record's")
            << "[{'courseId': 'a', 'category': 'B', 'course': {'category': 'A'}}]"
            << QStringList{"A framed: a"};
        // Three spaces count as no category, so the list is consulted, and there 'Chem' is taken
        // and 'Bio' ignored.
        QTest::newRow("a blank category falls through to the list's first entry")
            << "[{'courseId': 'a', 'category': '   ', 'categories': ['Chem', 'Bio']}]"
            << QStringList{"Chem framed: a"};
        // Both lists could supply a category; the one inside the course wins. The slug serves as
        // its key and the title as the text shown.
        QTest::newRow("the course's list before the record's")
            << "[{'courseId': 'a', 'categories': ['Bio'], 'course': {'categories': [{'slug': 'chem', "
               "'title': 'Chemistry'}]}}]"
            << QStringList{"Chemistry framed: a"};
        // The first entry alone decides: after the null, 'Bio' is not tried.
        QTest::newRow("a null first entry is ungrouped")
            << "[{'courseId': 'a', 'categories': [null, 'Bio']}]" << QStringList{"Ungrouped courses bare: a"};
        // Null counts as 0 and the text '3' as the number 3, so the groups sort as 0, 1, 3, the
        // reverse of the order met.
        QTest::newRow("orders null, 1 and numeric text")
            << "[{'courseId': 'c', 'category': {'id': 3, 'name': 'C', 'order': '3'}},"
               " {'courseId': 'b', 'category': {'id': 1, 'name': 'B', 'order': 1}},"
               " {'courseId': 'a', 'category': {'id': 0, 'slug': 'z', 'name': 'Z', 'order': null}}]"
            << QStringList{"Z framed: a", "B framed: b", "C framed: c"};
        // Even an order as large as 2147483646 must sort ahead of none. Art and the ungrouped
        // courses both have none, so their titles decide.
        QTest::newRow("an order in words sorts as none")
            << "[{'courseId': 'w', 'category': {'name': 'Art', 'order': 'soon'}},"
               " {'courseId': 'x', 'category': {'name': 'Zoology', 'order': 2147483646}},"
               " {'courseId': 'u'}]"
            << QStringList{"Zoology framed: x", "Art framed: w", "Ungrouped courses framed: u"};
        // p2 joins by the shared id 7. Its different name does not rename the group, which p1
        // already opened as Physics.
        QTest::newRow("the first record names the group")
            << "[{'courseId': 'p1', 'category': {'id': 7, 'name': 'Physics'}}, {'courseId': 'u'},"
               " {'courseId': 'p2', 'category': {'id': 7, 'name': 'Physik', 'order': 0}}]"
            << QStringList{"Physics framed: p1, p2", "Ungrouped courses framed: u"};
        // The id 9 makes a group of its own, although it borrows the ungrouped title. Two groups
        // with equal titles must not be merged, so grouping has to go by key.
        QTest::newRow("a category without a name keeps its own key")
            << "[{'courseId': 'n', 'category': {'id': 9}}, {'courseId': 'u'}]"
            << QStringList{"Ungrouped courses framed: n", "Ungrouped courses framed: u"};
        // A title alone gives no key, unlike a name, so the course lands in the ungrouped group
        // and its 'Elsewhere' is not shown.
        QTest::newRow("a category without a key joins the ungrouped")
            << "[{'courseId': 'u'}, {'courseId': 't', 'category': {'title': 'Elsewhere'}}]"
            << QStringList{"Ungrouped courses bare: u, t"};
        // With order and title equal, w stays last although its slug sorts first. The sort
        // therefore has to be stable and must not fall back on the key.
        QTest::newRow("equal order and title keep the order met")
            << "[{'courseId': 'x', 'category': {'slug': 'x', 'name': 'Same', 'order': 4}},"
               " {'courseId': 'y', 'category': {'slug': 'y', 'name': 'Same', 'order': 4}},"
               " {'courseId': 'w', 'category': {'slug': 'w', 'name': 'Same', 'order': 4}}]"
            << QStringList{"Same framed: x", "Same framed: y", "Same framed: w"};
        // An empty input gives no group at all, not an empty ungrouped one.
        QTest::newRow("no enrollments") << "[]" << QStringList{};
    }

    void grouping()
    {
        QFETCH(QString, enrollments);
        QFETCH(QStringList, groups);
        QCOMPARE(describe(m_catalogue.groups(json(enrollments).toList(), m_ungrouped)), groups);
    }

    void categoryDescriptor_data()
    {
        QTest::addColumn<QString>("enrollment");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("order");
        // Stands for a category without an order. It is held as a double because QTest requires
        // the streamed type to match the column.
        const double none = EnrollmentCatalogue::unordered;
        QTest::newRow("id, name, order")
            << "{'category': {'id': 7, 'slug': 's', 'name': 'Physics', 'order': 2}}"
            << "7"
            << "Physics" << 2.0;
        // An empty id is passed over like a missing one, so the slug becomes the key.
        QTest::newRow("slug when no id, the title when no name")
            << "{'category': {'id': '', 'slug': 'maths', 'title': 'Mathematics'}}"
            << "maths"
            << "Mathematics" << none;
        QTest::newRow("the name as key") << "{'category': {'name': 'Art'}}"
                                         << "Art"
                                         << "Art" << none;
        // A null order differs from a missing one: null gives 0 and sorts early, a missing order
        // gives the unordered value.
        QTest::newRow("a null order is 0") << "{'category': {'id': 1, 'order': null}}"
                                           << "1" << m_ungrouped << 0.0;
        QTest::newRow("numeric text") << "{'category': {'id': 1, 'name': 'A', 'order': ' 3 '}}"
                                      << "1"
                                      << "A" << 3.0;
        // The list is not searched for 'Bio'. With no id, slug or name to read, the record ends up
        // uncategorized.
        QTest::newRow("a list counts as a map without fields")
            << "{'category': ['Bio']}" << EnrollmentCatalogue::uncategorizedKey << m_ungrouped << none;
        // The spaces are kept in key and title alike, so ' Art ' and 'Art' would be two different
        // keys.
        QTest::newRow("a text, untrimmed") << "{'category': ' Art '}"
                                           << " Art "
                                           << " Art " << none;
        QTest::newRow("a number") << "{'course': {'category': 12}}"
                                  << "12"
                                  << "12" << none;
        QTest::newRow("a course that is no map is none") << "{'course': 'x', 'categories': ['Bio']}"
                                                         << "Bio"
                                                         << "Bio" << none;
        QTest::newRow("categories that are no list have no entries")
            << "{'categories': 'Bio'}" << EnrollmentCatalogue::uncategorizedKey << m_ungrouped << none;
        // A blank list entry ends the search, while a blank 'category' still falls through to the
        // list.
        QTest::newRow("a blank first entry") << "{'categories': ['  ', 'Bio']}"
                                             << EnrollmentCatalogue::uncategorizedKey << m_ungrouped << none;
    }

    void categoryDescriptor()
    {
        QFETCH(QString, enrollment);
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(double, order);
        const QVariantMap category = m_catalogue.categoryFor(json(enrollment).toMap(), m_ungrouped);
        QCOMPARE(category.value(QStringLiteral("key")).toString(), key);
        QCOMPARE(category.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(category.value(QStringLiteral("order")).toDouble(), order);
    }

    void normalizedProgress_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("fraction");
        QTest::newRow("a fraction") << QVariant(0.42) << 0.42;
        QTest::newRow("a percentage") << QVariant(42.0) << 0.42;
        QTest::newRow("a percentage as text") << QVariant(QStringLiteral("42")) << 0.42;
        // 1 is the border between the two readings: up to 1 the value is a fraction, above it a
        // percentage. So 1 means complete and not one percent, while 1.5 gives 0.015.
        QTest::newRow("exactly 1 is complete") << QVariant(1.0) << 1.0;
        QTest::newRow("just above 1 is a small percentage") << QVariant(1.5) << 0.015;
        // 250 percent would be 2.5 and is held at 1; a negative value is held at 0.
        QTest::newRow("above 100") << QVariant(250.0) << 1.0;
        QTest::newRow("negative") << QVariant(-5.0) << 0.0;
        QTest::newRow("words") << QVariant(QStringLiteral("abc")) << 0.0;
        QTest::newRow("missing") << QVariant() << 0.0;
        // This is how QJsonValue::toVariant() represents a JSON null, as distinct from the invalid
        // variant of a missing key above.
        QTest::newRow("null") << QVariant::fromValue(nullptr) << 0.0;
        QTest::newRow("empty text") << QVariant(QString()) << 0.0;
        // Infinity is treated as unusable and gives 0, not clamped to 1 like 250.
        QTest::newRow("infinite") << QVariant(qInf()) << 0.0;
    }

    void normalizedProgress()
    {
        QFETCH(QVariant, value);
        QFETCH(double, fraction);
        // QCOMPARE compares doubles with a small relative tolerance, so rounding in 42 / 100 does
        // no harm, but an expected 0 has to be met exactly.
        QCOMPARE(m_catalogue.normalizedProgress(value), fraction);
    }

    void courseId_data()
    {
        QTest::addColumn<QString>("enrollment");
        QTest::addColumn<QString>("courseId");
        QTest::newRow("the record's") << "{'courseId': 'c1', 'course': {'id': 'c2'}}"
                                      << "c1";
        // A numeric id is returned as text, 7 as "7".
        QTest::newRow("a number") << "{'courseId': 7}"
                                  << "7";
        // An empty id on the record counts as missing, so the one inside the course is used. With
        // neither, the result is an empty text.
        QTest::newRow("the course's when the record's is empty") << "{'courseId': '', 'course': {'id': 'c9'}}"
                                                                 << "c9";
        QTest::newRow("the course's alone") << "{'course': {'id': 'c9'}}"
                                            << "c9";
        QTest::newRow("neither") << "{'course': {'title': 'x'}}"
                                 << "";
        QTest::newRow("no course") << "{'progress': 1}"
                                   << "";
    }

    void courseId()
    {
        QFETCH(QString, enrollment);
        QFETCH(QString, courseId);
        QCOMPARE(m_catalogue.courseIdOf(json(enrollment).toMap()), courseId);
    }
};

// Creates a QCoreApplication but no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_EnrollmentCatalogue)
#include "tst_EnrollmentCatalogue.moc"
