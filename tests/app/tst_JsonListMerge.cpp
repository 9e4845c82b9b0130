/*
 * Checks a three-way merge of JSON lists by table: a row gives the list as read, the list as
 * changed, the list now stored and the expected result. Entries are matched by their JSON value,
 * yet the result is compared as exact text, so the expected strings also fix order, spacing and
 * field order. An empty optional stands for a merge that is refused, which differs from a merge
 * that yields "[]".
 */
#include "app/JsonListMerge.h"

#include <QTest>
#include <optional>

using quorin::JsonListMerge;

// QTest stores table cells by metatype, so the optional needs one before its first use below. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// JSON written with single quotes, for legibility.
QString json(const char *text)
{
    // Every single quote is replaced, so a text passed here cannot contain an apostrophe.
    return QString::fromLatin1(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Strokes as the PDF viewer writes them: its own order of fields, no spaces.
const QString s1 = json("{'page':0,'color':'#F44336','points':[{'valid':true,'page':0,'x':1,'y':2}]}");
const QString s2 = json("{'page':1,'color':'#2196F3','points':[{'valid':true,'page':1,'x':3,'y':4}]}");
const QString s3 = json("{'page':1,'color':'#4CAF50','points':[{'valid':true,'page':1,'x':5,'y':6}]}");
const QString s4 = json("{'page':2,'color':'#000000','points':[]}");

// Entries must already be JSON text, as nothing is quoted or escaped here. No entries give "[]".
QString list(const QStringList &entries)
{
    return QLatin1Char('[') + entries.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace

// A change an owner made to a list it read, laid over the list the store holds now: the stored
// entries stay but those the change took away, the entries it added follow, and each entry keeps
// its own text.
class tst_JsonListMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void merged_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("a stroke drawn over none, while the file could not be read")
            << QStringLiteral("[]") << list({s3}) << list({s1, s2}) << std::optional(list({s1, s2, s3}));
        // A null stored text counts as an empty list, unlike the "{}" and "nope" of the later
        // rows, which are refused.
        QTest::newRow("two strokes drawn meanwhile, the key never stored")
            << QStringLiteral("[]") << list({s3, s4}) << QString() << std::optional(list({s3, s4}));
        QTest::newRow("the list stored as read: the change as it is")
            << list({s1, s2}) << list({s1, s2, s3}) << list({s1, s2}) << std::optional(list({s1, s2, s3}));
        // s2 is in the base but not in the change, so it is taken away; s4 is in neither, so the
        // change says nothing about it and it stays.
        QTest::newRow("a stroke erased, another written meanwhile by another hand")
            << list({s1, s2}) << list({s1}) << list({s1, s2, s4}) << std::optional(list({s1, s4}));
        QTest::newRow("a stroke the store no longer holds erased: nothing to take away")
            << list({s1, s2}) << list({s1}) << list({s1}) << std::optional(list({s1}));
        QTest::newRow("every stroke erased, one drawn meanwhile elsewhere stays")
            << list({s1, s2}) << QStringLiteral("[]") << list({s1, s2, s3}) << std::optional(list({s3}));
        // Entries are counted, not treated as a set: the base has one s1 and the change two, so
        // one s1 is added after the stored s1 and s2.
        QTest::newRow("equal strokes count each")
            << list({s1}) << list({s1, s1}) << list({s1, s2}) << std::optional(list({s1, s2, s1}));
        // The base entry equals s1 by value only. Matched by text, it would not be found in the
        // store and s1 would remain.
        QTest::newRow("the same entries written with other spacing and field order are the same")
            << json("[ {'color':'#F44336', 'page':0, 'points':[{'x':1,'y':2,'valid':true,'page':0}]} ]")
            << QStringLiteral("[]") << list({s1, s2}) << std::optional(list({s2}));
        // After the quotes are replaced, the stored entry is a string with an escaped quote
        // followed by "],". Ending the string at that quote would close the list too early.
        QTest::newRow("brackets and commas inside strings and nested lists split nothing")
            << QStringLiteral("[]") << json("[{'note':'a, [b] {c}','n':[1,[2,3]]}]") << json("['x\\'],y']")
            << std::optional(json("['x\\'],y',{'note':'a, [b] {c}','n':[1,[2,3]]}]"));
        // Valid JSON, but an object: it is refused rather than overwritten with the change.
        QTest::newRow("a stored text that is no list cannot be merged")
            << QStringLiteral("[]") << list({s3}) << QStringLiteral("{}") << std::optional<QString>();
        QTest::newRow("a stored text that is no JSON cannot be merged")
            << QStringLiteral("[]") << list({s3}) << QStringLiteral("nope") << std::optional<QString>();
        QTest::newRow("a change that is no list cannot be merged")
            << QStringLiteral("[]") << QStringLiteral("7") << list({s1}) << std::optional<QString>();
    }

    void merged()
    {
        QFETCH(QString, base);
        QFETCH(QString, changed);
        QFETCH(QString, stored);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(JsonListMerge::merged(base, changed, stored), expected);
    }
};

QTEST_GUILESS_MAIN(tst_JsonListMerge)
#include "tst_JsonListMerge.moc"
