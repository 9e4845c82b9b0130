#include "app/SettingsFileCodec.h"
#include "downloads/DownloadRecordsText.h"
#include "tests/downloads/DownloadRecordsFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using quorin::SettingsFileCodec;
using quorin::test::DownloadRecordsFixture;

namespace {

// Three records as the manager writes them: the second with quality choices (objects of their
// own inside it), the third with braces in its title.
QJsonArray records()
{
    QJsonObject withChoices = DownloadRecordsFixture::hlsRecord(QStringLiteral("lec-b"), 2);
    withChoices.insert(QStringLiteral("title"), QStringLiteral("Limits; continuity"));
    withChoices.insert(
        QStringLiteral("qualityChoices"),
        QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("720p")},
                               {QStringLiteral("url"), QStringLiteral("https://m.example/720.m3u8")},
                               {QStringLiteral("fileSizeBytes"), 100},
                               {QStringLiteral("sizeKnown"), true}},
                   QJsonObject{{QStringLiteral("label"), QStringLiteral("480p")},
                               {QStringLiteral("url"), QStringLiteral("https://m.example/480.m3u8")},
                               {QStringLiteral("fileSizeBytes"), 50},
                               {QStringLiteral("sizeKnown"), true}}});
    QJsonObject braces = DownloadRecordsFixture::fileRecord(QStringLiteral("lec-c"));
    braces.insert(QStringLiteral("title"), QStringLiteral("Sets {a, b} and \"quotes\""));
    return {DownloadRecordsFixture::fileRecord(QStringLiteral("lec-a")), withChoices, braces};
}

QByteArray recordsText()
{
    return QJsonDocument(records()).toJson(QJsonDocument::Compact);
}

// The records' line as the settings store writes it.
QByteArray storedLine()
{
    return SettingsFileCodec::serialize(
        {{QStringLiteral("OfflineDownloads"), QString::fromUtf8(recordsText())}});
}

QByteArray replacedOnce(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = text.indexOf(from);
    return at < 0 ? QByteArray() : text.replace(at, from.size(), to);
}

// The line cut just before the nth occurrence of the text.
QByteArray cutBefore(const QByteArray &text, const QByteArray &marker, int occurrence = 1)
{
    qsizetype at = -1;
    for (int found = 0; found < occurrence; ++found)
        at = text.indexOf(marker, at + 1);
    return at < 0 ? QByteArray() : text.left(at) + '\n';
}

QByteArray escaped(const QByteArray &json)
{
    return QByteArray(json).replace("\"", "\\\"");
}

} // namespace

class tst_DownloadRecordsText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The line of the settings store damaged as a disk or a crash damages it, read through the
    // store's own reader: every record the damage did not touch comes back as it was written.
    void damagedLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<QStringList>("read");

        const QByteArray line = storedLine();
        const QStringList all{QStringLiteral("lec-a"), QStringLiteral("lec-b"), QStringLiteral("lec-c")};
        const QStringList first{QStringLiteral("lec-a")};
        QTest::newRow("whole") << line << true << all;
        QVERIFY(line.startsWith("[General]\nOfflineDownloads=\"[{"));
        // The store's reader then splits the value at its commas, and stops at the ";" of a title.
        QTest::newRow("opening quote lost, before a title with a semicolon")
            << replacedOnce(line, "=\"[", "=[") << false << first;
        QTest::newRow("closing quote lost") << replacedOnce(line, "}]\"\n", "}]\n") << true << all;
        QTest::newRow("cut in the middle of a record") << cutBefore(line, "lec-b") << false << first;
        QTest::newRow("cut after a quality choice of a record") << cutBefore(line, "480p") << false << first;
        QTest::newRow("a record's colon lost")
            << replacedOnce(line, escaped("\"lectureId\":\"lec-b\""), escaped("\"lectureId\"\"lec-b\""))
            << false << QStringList{QStringLiteral("lec-a"), QStringLiteral("lec-c")};
        QTest::newRow("a record's closing brace lost")
            << replacedOnce(line, escaped("\"watermarkEnabled\":true}"), escaped("\"watermarkEnabled\":true"))
            << false << QStringList{QStringLiteral("lec-b"), QStringLiteral("lec-c")};
        QTest::newRow("the list's bracket lost") << replacedOnce(line, "=\"[{", "=\"{") << false << all;
        QTest::newRow("empty") << QByteArray("OfflineDownloads=\n") << true << QStringList();
        QTest::newRow("texts that are no records")
            << QByteArray("OfflineDownloads=x, y\n") << false << QStringList();
    }

    void damagedLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, whole);
        QFETCH(QStringList, read);
        QVERIFY2(!line.isEmpty(), "the damage found no place in the line");
        QSettings::SettingsMap values;
        (void)SettingsFileCodec::parse(line, values);

        const DownloadRecordsText::Reading reading =
            DownloadRecordsText::read(values.value(QStringLiteral("OfflineDownloads")));

        QCOMPARE(reading.whole, whole);
        QCOMPARE(DownloadRecordsFixture::lectureIds(reading.elements), read);
        QCOMPARE(reading.fault.isEmpty(), whole);
        QHash<QString, QJsonObject> written;
        for (const QJsonValue record : records())
            written.insert(record.toObject().value(QStringLiteral("lectureId")).toString(),
                           record.toObject());
        for (const QJsonValue element : reading.elements)
            QCOMPARE(element.toObject(),
                     written.value(element.toObject().value(QStringLiteral("lectureId")).toString()));
    }

    // A whole list gives every element, records or not: what is no record is the reader's to keep.
    void wholeListGivesEveryElement()
    {
        const DownloadRecordsText::Reading reading =
            DownloadRecordsText::read(QStringLiteral("[1,{\"title\":\"no lecture\"},{\"lectureId\":\"x\"}]"));
        QVERIFY(reading.whole);
        QCOMPARE(reading.elements.size(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_DownloadRecordsText)
#include "tst_DownloadRecordsText.moc"
