/*
 * Runs DownloadManager::normalizeQualityChoices over a table of quality lists, loosely typed maps
 * with missing, blank or odd values, and compares the result with a list of maps of one fixed
 * shape. Rows pair an input, mostly built by entry() and sized(), with an output built by
 * choice(); cleaning() then checks the key set and that a second pass over the result changes
 * nothing.
 */
#include "downloads/DownloadManager.h"

#include <QTest>

namespace {

const QString u1 = QStringLiteral("https://media.example/720/index.m3u8");
const QString u2 = QStringLiteral("https://media.example/480/index.m3u8");
const QString u3 = QStringLiteral("https://media.example/360/index.m3u8");

// Takes QVariant so that a row can pass an invalid value for the URL, which a QString parameter
// could not carry.
QVariantMap entry(const QVariant &label, const QVariant &url)
{
    return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("url"), url}};
}

// The map comes by value and is returned, so calls nest and one entry can hold two size keys at
// once.
QVariantMap sized(QVariantMap map, const char *key, const QVariant &size)
{
    map.insert(QLatin1String(key), size);
    return map;
}

// The shape expected of a cleaned entry. A size of 0 means unknown, and sizeKnown follows from it:
// 5000 gives true, 0 gives false.
QVariantMap choice(const QString &label, const QString &url, qint64 size = 0)
{
    return QVariantMap{{QStringLiteral("label"), label},
                       {QStringLiteral("url"), url},
                       {QStringLiteral("fileSizeBytes"), size},
                       {QStringLiteral("sizeKnown"), size > 0}};
}

} // namespace

class tst_QualityChoices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleaning_data()
    {
        QTest::addColumn<QVariantList>("input");
        QTest::addColumn<QVariantList>("expected");

        QTest::newRow("empty") << QVariantList() << QVariantList();
        QTest::newRow("no URLs") << QVariantList{entry(QStringLiteral("720p"), QVariant()),
                                                 QVariantMap{
                                                     {QStringLiteral("label"), QStringLiteral("480p")}}}
                                 << QVariantList();
        QTest::newRow("trimmed") << QVariantList{entry(QStringLiteral(" 720p "),
                                                       QStringLiteral(" ") + u1 + " ")}
                                 << QVariantList{choice(QStringLiteral("720p"), u1)};
        QTest::newRow("URL of spaces")
            << QVariantList{entry(QStringLiteral("720p"), QStringLiteral("   "))} << QVariantList();
        // The labels are matched trimmed and without regard to case. The dropped auto entry does
        // not claim u1, so the later 480p entry with that URL stays.
        QTest::newRow("interface entries, whatever their URL")
            << QVariantList{entry(QStringLiteral("auto"), u1), entry(QStringLiteral(" Download again "), u2),
                            entry(QStringLiteral("AUTO"), u3), entry(QStringLiteral("480p"), u1)}
            << QVariantList{choice(QStringLiteral("480p"), u1)};
        QTest::newRow("one URL twice: the first")
            << QVariantList{entry(QStringLiteral("720p"), u1), entry(QStringLiteral("1080p"), u1)}
            << QVariantList{choice(QStringLiteral("720p"), u1)};
        QTest::newRow("URLs differing in case")
            << QVariantList{entry(QStringLiteral("a"), QStringLiteral("https://a/X.m3u8")),
                            entry(QStringLiteral("b"), QStringLiteral("https://a/x.m3u8"))}
            << QVariantList{choice(QStringLiteral("a"), QStringLiteral("https://a/X.m3u8")),
                            choice(QStringLiteral("b"), QStringLiteral("https://a/x.m3u8"))};
        // A fileSizeBytes that is present decides the size even when it is 0: the 5000 in fileSize
        // is not used and the size stays unknown. In the next row the invalid QVariant counts as
        // absent, and 5000 is taken.
        QTest::newRow("zero size does not fall back")
            << QVariantList{sized(sized(entry(QStringLiteral("720p"), u1), "fileSizeBytes", 0), "fileSize",
                                  5000)}
            << QVariantList{choice(QStringLiteral("720p"), u1)};
        QTest::newRow("undefined size falls back")
            << QVariantList{sized(sized(entry(QStringLiteral("720p"), u1), "fileSizeBytes", QVariant()),
                                  "fileSize", 5000)}
            << QVariantList{choice(QStringLiteral("720p"), u1, 5000)};
        QTest::newRow("MP4 size as text")
            << QVariantList{sized(entry(QStringLiteral("720p"), u1), "mp4FileSize", QStringLiteral("1234"))}
            << QVariantList{choice(QStringLiteral("720p"), u1, 1234)};
        QTest::newRow("negative size")
            << QVariantList{sized(entry(QStringLiteral("720p"), u1), "fileSizeBytes", -5)}
            << QVariantList{choice(QStringLiteral("720p"), u1)};
        // Text that is no number counts as present, like the 0 above: the result is 0, not the
        // 5000 of fileSize.
        QTest::newRow("size without digits")
            << QVariantList{sized(
                   sized(entry(QStringLiteral("720p"), u1), "fileSizeBytes", QStringLiteral("abc")),
                   "fileSize", 5000)}
            << QVariantList{choice(QStringLiteral("720p"), u1)};
        // A blank label is replaced while the entry stays; a blank URL, above, costs the whole
        // entry.
        QTest::newRow("blank label") << QVariantList{entry(QStringLiteral("  "), u1)}
                                     << QVariantList{choice(QStringLiteral("Original"), u1)};
        QTest::newRow("entry that is not a map")
            << QVariantList{QStringLiteral("720p"), entry(QStringLiteral("480p"), u2)}
            << QVariantList{choice(QStringLiteral("480p"), u2)};
    }

    void cleaning()
    {
        QFETCH(QVariantList, input);
        QFETCH(QVariantList, expected);

        const QVariantList cleaned = DownloadManager::normalizeQualityChoices(input);

        QCOMPARE(cleaned, expected);
        for (const QVariant &map : cleaned) {
            // QMap gives its keys sorted, hence this order. The exact list also shows that input
            // keys such as fileSize and mp4FileSize are not carried over.
            QCOMPARE(map.toMap().keys(),
                     (QStringList{QStringLiteral("fileSizeBytes"), QStringLiteral("label"),
                                  QStringLiteral("sizeKnown"), QStringLiteral("url")}));
        }
        QCOMPARE(DownloadManager::normalizeQualityChoices(cleaned), cleaned);
    }
};

QTEST_GUILESS_MAIN(tst_QualityChoices)
#include "tst_QualityChoices.moc"
