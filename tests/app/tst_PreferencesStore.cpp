#include "app/DamagedName.h"
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "app/SettingsFileCodec.h"
#include "app/SettingsTextCheck.h"
#include "testsupport/AnotherAccount.h"
#include "testsupport/FileModes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/SmallVolume.h"
#include "testsupport/WatchedFifo.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QPoint>
#include <QRect>
#include <QScopeGuard>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

using quorin::PreferencesStore;
using quorin::SettingsFileCodec;
using quorin::test::FileModes;
using quorin::test::FileSizeLimit;
using quorin::test::LogRecorder;

Q_DECLARE_METATYPE(quorin::PreferencesStore::Write)

namespace {

const QString kWriteFailed = QStringLiteral("preferences_write_failed");
const QString kUnreadable = QStringLiteral("preferences_unreadable");

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.flush();
}

QByteArray fixture()
{
    return contentOf(QStringLiteral(QUORIN_PREFERENCES_FIXTURE));
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString storePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quorin/desktop.conf");
}

// Type and value, and a description of the first difference for a failure message.
QString differenceBetween(const QVariantMap &actual, const QVariantMap &expected)
{
    if (actual.keys() != expected.keys())
        return QStringLiteral("keys %1, expected %2")
            .arg(actual.keys().join(u' '), expected.keys().join(u' '));
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry) {
        const QVariant &value = actual.value(entry.key());
        if (value.metaType() != entry.value().metaType() || value != entry.value()) {
            QString text;
            QDebug(&text) << entry.key() << value << "expected" << entry.value();
            return text;
        }
    }
    return {};
}

QVariantMap valuesOf(const QSettings &settings)
{
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return values;
}

// Two download records as the download manager writes them.
QString downloadRecords()
{
    const QJsonArray records{
        QJsonObject{{QStringLiteral("courseId"), QStringLiteral("c-101")},
                    {QStringLiteral("lectureId"), QStringLiteral("r-1")},
                    {QStringLiteral("title"), QStringLiteral("Motion, forces; units = SI")},
                    {QStringLiteral("url"), QStringLiteral("https://media.example/r-1/master.m3u8?x=1")},
                    {QStringLiteral("iv"), QStringLiteral("AAECAwQFBgcICQoLDA0ODw==")}},
        QJsonObject{{QStringLiteral("courseId"), QStringLiteral("c-101")},
                    {QStringLiteral("lectureId"), QStringLiteral("r-2")},
                    {QStringLiteral("title"), QString::fromUtf8("الفيزياء \"2\"")}}};
    return QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
}

// The release's store with download records, as this client writes it.
QByteArray storeWithRecords()
{
    QSettings::SettingsMap values;
    if (!SettingsFileCodec::parse(fixture(), values).isEmpty())
        return {};
    values.insert(QStringLiteral("OfflineDownloads"), downloadRecords());
    return SettingsFileCodec::serialize(values);
}

// The text as the store writes it: the text, and its check after it.
QByteArray checked(const QByteArray &text)
{
    return text + quorin::SettingsTextCheck::linesFor(text);
}

// The text with its first occurrence of what replaced.
QByteArray replacedOnce(QByteArray text, const QByteArray &what, const QByteArray &with)
{
    const qsizetype at = text.indexOf(what);
    return at < 0 ? QByteArray() : text.replace(at, what.size(), with);
}

// The text without the line that starts with the beginning given.
QByteArray withoutLine(const QByteArray &text, const QByteArray &beginning)
{
    const qsizetype at = text.indexOf("\n" + beginning);
    if (at < 0)
        return {};
    const qsizetype end = text.indexOf('\n', at + 1);
    return QByteArray(text).remove(at + 1, end - at);
}

// The name of the key whose line ends at the line break at that offset; empty after a header.
QString keyOfTheLineBefore(const QByteArray &text, qsizetype lineBreak)
{
    const qsizetype start = text.lastIndexOf('\n', lineBreak - 1) + 1;
    const QByteArray line = text.mid(start, lineBreak - start);
    return line.startsWith('[') ? QString() : QString::fromLatin1(line.left(line.indexOf('=')));
}

} // namespace

// The preferences store's file: its text as Qt's own INI reader and writer have it, its location,
// and what a write that cannot finish or a store that cannot be read leave behind.
class tst_PreferencesStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    int m_scratchFiles = 0;
    std::unique_ptr<LogRecorder> m_log;

    // A file no settings object of this process has seen, so Qt reads it afresh: Qt keeps what it
    // has read or written of a file for the whole process.
    QString freshScratchPath()
    {
        return m_scratch.filePath(QStringLiteral("scratch-%1.ini").arg(++m_scratchFiles));
    }

    // What Qt's own INI reader makes of the text.
    QVariantMap readByQt(const QByteArray &text, QSettings::Status *status = nullptr)
    {
        const QString path = freshScratchPath();
        if (!writeFile(path, text))
            return {};
        const QSettings settings(path, QSettings::IniFormat);
        // Qt parses a section when it is first asked for it, and only then finds its faults.
        const QVariantMap values = valuesOf(settings);
        if (status)
            *status = settings.status();
        return values;
    }

    // The text Qt's own INI writer makes of the values in a file of its own.
    QByteArray writtenByQt(const QVariantMap &values)
    {
        const QString path = freshScratchPath();
        {
            QSettings settings(path, QSettings::IniFormat);
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                settings.setValue(value.key(), value.value());
        }
        return contentOf(path);
    }

    // What the store's reader makes of the text; parsed tells whether it read whole.
    static QVariantMap parsedHere(const QByteArray &text, bool *parsed = nullptr)
    {
        QSettings::SettingsMap values;
        const bool whole = SettingsFileCodec::parse(text, values).isEmpty();
        if (parsed)
            *parsed = whole;
        return values;
    }

    // Puts the text in the store's place. Qt keeps what it read of a settings file for as long as
    // the file's size and modification time stay the same, and a file rewritten with as many bytes
    // within one clock tick of the kernel keeps both: each replacement gets a time of its own, so
    // the next store opened reads it.
    static void replaceStoreFile(const QByteArray &text)
    {
        static qint64 replacements = 0;
        QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
        QVERIFY(writeFile(storePath(), text));
        QVERIFY(FileModes::set(storePath(), 0600));
        QFile file(storePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime earlier = QDateTime::currentDateTimeUtc().addSecs(-86400 + ++replacements);
        QVERIFY(file.setFileTime(earlier, QFileDevice::FileModificationTime));
    }

    [[nodiscard]] qsizetype recordsOf(const QString &event) const
    {
        const QList<LogRecorder::Record> records = m_log->withEvent(event);
        for (const LogRecorder::Record &record : records) {
            if (record.level != QLatin1String("warning"))
                return -1;
        }
        return records.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
        m_log = std::make_unique<LogRecorder>();
        QVERIFY(!fixture().isEmpty());
    }

    void cleanupTestCase()
    {
        m_log.reset();
        DiagnosticLogger::shutdown();
    }

    void storeStaysWhereItWas()
    {
        const auto store = PreferencesStore::open();
        QCOMPARE(store->fileName(), storePath());
        QCOMPARE(store->format(), PreferencesStore::format());
        QCOMPARE(FileModes::of(storePath()), QStringLiteral("0600"));
        QCOMPARE(FileModes::of(QFileInfo(storePath()).absolutePath()), QStringLiteral("0700"));
    }

    void writesWhatQtWrites_data()
    {
        QTest::addColumn<QVariantMap>("values");

        const auto row = [](const char *name, const QString &key, const QVariant &value) {
            QTest::newRow(name) << QVariantMap{{key, value}};
        };
        row("true", QStringLiteral("flag"), true);
        row("int", QStringLiteral("count"), -42);
        row("64-bit int", QStringLiteral("utcMs"), qint64(1714557600000));
        row("float", QStringLiteral("animationSpeedMultiplier"), 0.75f);
        row("float 0.1", QStringLiteral("speed"), 0.1f);
        row("double", QStringLiteral("ratio"), 2.0 / 3.0);
        row("text", QStringLiteral("themeMode"), QStringLiteral("dark"));
        row("empty text", QStringLiteral("empty"), QString());
        row("leading at sign", QStringLiteral("note"), QStringLiteral("@home"));
        row("two at signs", QStringLiteral("note"), QStringLiteral("@@home"));
        row("typed look-alike", QStringLiteral("note"), QStringLiteral("@Invalid()"));
        row("blanks at both ends", QStringLiteral("padded"), QStringLiteral("  a b  "));
        row("tab at the end", QStringLiteral("padded"), QStringLiteral("a\t"));
        row("comma, semicolon, equals", QStringLiteral("query"), QStringLiteral("a, b; c = d"));
        row("quotes and backslashes", QStringLiteral("quoted"), QStringLiteral("say \"hi\" \\ back\\"));
        row("line breaks and tabs", QStringLiteral("lines"), QStringLiteral("one\ntwo\r\tthree\a\b\f\v"));
        row("control character before a hex digit", QStringLiteral("control"),
            QString::fromUtf16(u"\x01"
                               "fa"));
        row("null before a digit", QStringLiteral("nul"),
            QString::fromUtf16(u"a\0"
                               "1b",
                               4));
        row("delete", QStringLiteral("delete"), QString::fromUtf16(u"\x7f"));
        row("Arabic and emoji", QStringLiteral("fullName"), QString::fromUtf8("سارة أحمد 😀 é"));
        row("bytes", QStringLiteral("raw"), QByteArray("\x00\x01\x7f\x80\xff a\"b\\c,d;e=f\n", 18));
        row("JSON bytes", QStringLiteral("response"), QByteArray(R"({"notes":"Fixes, and more","n":1})"));
        row("Arabic JSON bytes", QStringLiteral("enrollments"),
            QString::fromUtf8(R"([{"title":"الفيزياء"}])").toUtf8());
        row("empty bytes", QStringLiteral("raw"), QByteArray());
        row("nothing", QStringLiteral("invalid"), QVariant());
        row("text list", QStringLiteral("seen"),
            QStringList{QStringLiteral("1.0.7"), QStringLiteral("b c"), QStringLiteral("d,e")});
        row("text list with at signs", QStringLiteral("seen"),
            QStringList{QStringLiteral("@a"), QStringLiteral("b")});
        row("one-item text list", QStringLiteral("seen"), QStringList{QStringLiteral("only")});
        row("list of one empty text", QStringLiteral("seen"), QStringList{QString()});
        row("empty list", QStringLiteral("seen"), QStringList());
        row("mixed list", QStringLiteral("mixed"), QVariantList{1, QStringLiteral("x"), true});
        row("one-item list of a map", QStringLiteral("history"),
            QVariantList{QVariantMap{{QStringLiteral("id"), 1}}});
        row("list of maps", QStringLiteral("history"),
            QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("r-1")}},
                         QVariantMap{{QStringLiteral("page"), 4}}});
        row("map", QStringLiteral("snapshots"), QVariantMap{{QStringLiteral("c-101"), QVariantList{1, 2}}});
        // A map is written in Qt 4's form, where Qt numbers these kinds otherwise, or names them.
        row("map of kinds Qt 4 numbered otherwise", QStringLiteral("snapshots"),
            QVariantMap{{QStringLiteral("kinds"),
                         QVariantList{QVariant::fromValue(
                                          QUuid(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"))),
                                      QVariant::fromValue<signed char>(-3), QVariant::fromValue(nullptr),
                                      QVariant::fromValue(QByteArrayList{"a", "b"})}}});
        row("date and time", QStringLiteral("deadline"),
            QDateTime::fromMSecsSinceEpoch(1714557600000, Qt::UTC));
        row("rectangle", QStringLiteral("geometry"), QRect(1, -2, 3, 4));
        row("size", QStringLiteral("size"), QSize(640, 480));
        row("point", QStringLiteral("position"), QPoint(-5, 7));
        row("key with blanks and percent", QStringLiteral("a key/50% off"), 1);
        row("key with symbols", QStringLiteral("a@b+c:d"), 1);
        row("Latin-1 key", QStringLiteral("café/é"), 1);
        row("Cyrillic key", QStringLiteral("ключ/значение"), 1);
        row("emoji key", QString::fromUtf8("😀"), 1);
        row("group called General", QStringLiteral("General/x"), 1);
        row("group called general", QStringLiteral("general/x"), 1);
        row("nested groups", QStringLiteral("profileCache/u-1001/fullName"), QStringLiteral("Sara"));
        QTest::newRow("root keys and groups, in no order")
            << QVariantMap{{QStringLiteral("zeta"), 1},
                           {QStringLiteral("Alpha"), 2},
                           {QStringLiteral("updates/requiredBuild"), 23},
                           {QStringLiteral("changelog/seenEntryIds"), QStringList{QStringLiteral("1")}},
                           {QStringLiteral("alpha"), 3},
                           {QStringLiteral("Updates/x"), 4},
                           {QStringLiteral("updates/Required"), 5}};
        QTest::newRow("the release's store") << readByQt(fixture());
    }

    // The same bytes as Qt's writer, and the same values as Qt's reader gets from them.
    void writesWhatQtWrites()
    {
        QFETCH(QVariantMap, values);
        const QByteArray qtText = writtenByQt(values);
        QCOMPARE(SettingsFileCodec::serialize(values), qtText);

        bool parsed = false;
        const QVariantMap ours = parsedHere(qtText, &parsed);
        QVERIFY(parsed);
        const QString difference = differenceBetween(ours, readByQt(qtText));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void readsWhatQtReads_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("comment lines and a comment after a value")
            << QByteArray("; a comment\na=1 ;comment\nb=\"x;y\"\n");
        QTest::newRow("a hash starts no comment") << QByteArray("a=1\n#c=2\n");
        QTest::newRow("hexadecimal, octal and unknown escapes")
            << QByteArray("a=\\x41\\101\\q\\\"\\x263a\\0\n");
        QTest::newRow("escape without digits") << QByteArray("a=\\x\nb=\\xg\n");
        QTest::newRow("hexadecimal escape at the end of the file") << QByteArray("k=\\x41");
        QTest::newRow("blanks around a section and text after it")
            << QByteArray("  [ sec ]  trailing\nk=v\n");
        QTest::newRow("General and %General") << QByteArray("[%general]\nk=v\n[general]\nr=1\n");
        QTest::newRow("list with blanks and quotes") << QByteArray("a= spaced  , \" q \" ,  last  \n");
        QTest::newRow("list turned into values by a typed item") << QByteArray("k=@@x, @Invalid(), y\n");
        QTest::newRow("list with an escaped at sign") << QByteArray("k=@@x, y\n");
        QTest::newRow("escaped blank kept at the end") << QByteArray("k=a\\x20 \nm=b\\t\n");
        QTest::newRow("CRLF line ends") << QByteArray("k=v\r\nm=w\r\n");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfk=v\n");
        QTest::newRow("UTF-8 key and value written by hand")
            << QByteArray("\xd0\xba\xd0\xbb=\xc3\xa9t\xc3\xa9\n");
        QTest::newRow("escaped keys") << QByteArray("a\\b=1\n[g%20h]\nc\\d%U043A=2\n%zz=3\n%4=4\n");
        QTest::newRow("no line end at the end") << QByteArray("a=1\nb=2");
        QTest::newRow("same key twice") << QByteArray("a=1\na=2\n");
        QTest::newRow("same section twice") << QByteArray("[s]\na=1\n[t]\nb=2\n[s]\nc=3\n");
        QTest::newRow("keys differing in case") << QByteArray("A=1\na=2\n");
        QTest::newRow("blank lines and blanks around keys") << QByteArray("\n\n  key  =  value  \n\n");
        QTest::newRow("typed forms") << QByteArray(
            "r=@Rect(1 2 3 4)\ns=@Size(1 2)\np=@Point(3 4)\nbad=@Rect(1 2)\n"
            "str=@String(a\\0b)\nba=@ByteArray(\\xff)\n");
        QTest::newRow("nothing but comments") << QByteArray(";only\n;comments\n");
        QTest::newRow("the release's store") << fixture();
    }

    // Texts a person or an earlier writer may have left: the same values as Qt reads.
    void readsWhatQtReads()
    {
        QFETCH(QByteArray, text);
        QSettings::Status status = QSettings::FormatError;
        const QVariantMap qtValues = readByQt(text, &status);
        QCOMPARE(status, QSettings::NoError);
        bool parsed = false;
        const QVariantMap ours = parsedHere(text, &parsed);
        QVERIFY(parsed);
        const QString difference = differenceBetween(ours, qtValues);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void damagedLinesCostOnlyThemselves_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QVariantMap>("expected");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("altered");

        const QString one = QStringLiteral("1");
        const QString two = QStringLiteral("2");
        QTest::newRow("section without a closing bracket")
            << QByteArray("a=1\n[broken\nb=2\n") << QVariantMap{{"a", one}, {"broken/b", two}}
            << QStringList() << QStringList{"[broken]"};
        QTest::newRow("line without an equals sign")
            << QByteArray("a=1\njust words\nb=2\n") << QVariantMap{{"a", one}, {"b", two}}
            << QStringList{"just"} << QStringList();
        QTest::newRow("cut short inside a key")
            << QByteArray("a=1\n[s]\nlonger_ke") << QVariantMap{{"a", one}} << QStringList{"s/longer_ke"}
            << QStringList();
        QTest::newRow("not UTF-8") << QByteArray("a=\xff\xfe\nb=2\n")
                                   << QVariantMap{{"a", QString(2, QChar::ReplacementCharacter)}, {"b", two}}
                                   << QStringList() << QStringList{"a"};
        QTest::newRow("cut inside a character")
            << QByteArray("name=\xd8\xb3\xd8")
            << QVariantMap{{"name", QString::fromUtf8("\xd8\xb3\xef\xbf\xbd")}} << QStringList()
            << QStringList{"name"};
        // Qt's reader carries a quote or a backslash over the line break, into the next key.
        QTest::newRow("quote carried over a line break")
            << QByteArray("a=\"multi\nline\"\nb=2\n")
            << QVariantMap{{"a", QStringLiteral("multi")}, {"b", two}} << QStringList{"line"}
            << QStringList{"a"};
        QTest::newRow("backslash at a line's end")
            << QByteArray("a=x\\\ny\nb=2\n") << QVariantMap{{"a", QStringLiteral("x")}, {"b", two}}
            << QStringList{"y"} << QStringList{"a"};
        QTest::newRow("backslash at the end of the file")
            << QByteArray("k=tail\\") << QVariantMap{{"k", QStringLiteral("tail")}} << QStringList()
            << QStringList{"k"};
        // The writers quote a value with a ";": one that lost its opening quote ends at its ";".
        QTest::newRow("a value that lost its opening quote, cut at its semicolon")
            << QByteArray("a=\\\"x\\\";y\\\"\"\nb=2\n")
            << QVariantMap{{"a", QStringLiteral("\"x\"")}, {"b", two}} << QStringList() << QStringList{"a"};
        QTest::newRow("a key of control characters")
            << QByteArray("a=1\n\x01\x02=x\nb=2\n") << QVariantMap{{"a", one}, {"b", two}} << QStringList()
            << QStringList();
    }

    // Each damaged line costs its own key at most, and the report names it.
    void damagedLinesCostOnlyThemselves()
    {
        QFETCH(QByteArray, text);
        QFETCH(QVariantMap, expected);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, altered);
        QSettings::SettingsMap values;
        const SettingsFileCodec::Damage damage = SettingsFileCodec::parse(text, values);
        QCOMPARE(values, expected);
        QCOMPARE(damage.dropped, dropped);
        QCOMPARE(damage.altered, altered);
        QVERIFY(!damage.isEmpty());
    }

    void damagedStoreKeepsWhatReads_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Keys of the intact store that may read otherwise, or not at all.
        QTest::addColumn<QStringList>("lost");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("altered");
        QTest::addColumn<int>("unnamedLines");

        const QByteArray intact = storeWithRecords();
        const auto row = [](const char *name, const QByteArray &text, const QStringList &lost,
                            const QStringList &dropped, const QStringList &altered, int unnamedLines = 0) {
            QTest::newRow(name) << text << lost << dropped << altered << unnamedLines;
        };
        row("a NUL byte in a name", replacedOnce(intact, "themeMode=", QByteArray("theme\0ode=", 10)),
            {"themeMode"}, {"theme"}, {});
        row("a name's first letter turned into a bracket", replacedOnce(intact, "themeMode=", "[hemeMode="),
            {"themeMode"}, {"hemeMode"}, {});
        row("equals sign replaced", replacedOnce(intact, "themeMode=", "themeMode<"), {"themeMode"},
            {"themeMode"}, {});
        row("a line without an equals sign",
            replacedOnce(intact, "language=ar\n", "language=ar\njust words\n"), {}, {"just"}, {});
        row("a section header without its bracket", replacedOnce(intact, "[quiz]", "[quiz"), {}, {},
            {"[quiz]"});
        row("a quote that lost its end", replacedOnce(intact, "each side  \"", "each side  "), {}, {},
            {"downloads/padded"});
        row("a quote where a letter was", replacedOnce(intact, "language=ar", "language=\"r"), {"language"},
            {}, {"language"});
        row("a quote in the first of many keys",
            replacedOnce(intact, "[changelog]\nseenEntryIds=1", "[changelog]\nseenEntryIds=\"1"),
            {"changelog/seenEntryIds"}, {}, {"changelog/seenEntryIds"});
        row("NUL bytes appended", intact + QByteArray(64, '\0'), {}, {}, {}, 1);
        row("a byte that is not UTF-8", replacedOnce(intact, "\xd8\xb3", "\xd8\xff"),
            {"profileCache/u-1001/fullName"}, {}, {"profileCache/u-1001/fullName"});
        row("cut short inside the last key", intact.left(intact.lastIndexOf("requiredVersion") + 8),
            {"updates/requiredVersion"}, {"updates/required"}, {});
        row("a quote carried over a line break", replacedOnce(intact, "language=ar\n", "language=\"a\nr\"\n"),
            {"language"}, {"r"}, {"language"});
        // A line break with a bit changed runs two lines into one: each reads on its own, and
        // both count as damaged.
        row("a line break turned into 0x8A", replacedOnce(intact, "language=ar\n", "language=ar\x8a"), {}, {},
            {"language", "notificationsEnabled"});
        row("a line break turned into VT", replacedOnce(intact, "language=ar\n", "language=ar\v"), {}, {},
            {"language", "notificationsEnabled"});
        row("the line break after the root's header turned into 0x8A",
            replacedOnce(intact, "[General]\n", "[General]\x8a"), {}, {}, {"[General]", "OfflineDownloads"});
        row("a TAB in place of a name's first letter", replacedOnce(intact, "\nthemeMode=", "\n\themeMode="),
            {"themeMode"}, {}, {}, 1);
        row("a TAB in place of a name's last letter", replacedOnce(intact, "themeMode=", "themeMod\t="),
            {"themeMode"}, {"themeMod"}, {});
        row("a DEL in a name", replacedOnce(intact, "themeMode=", "theme\x7fode="), {"themeMode"}, {"theme"},
            {});
        row("a control character in a value", replacedOnce(intact, "language=ar", "language=a\x01"),
            {"language"}, {}, {"language"});
    }

    // One damaged byte costs the key it is in, never the keys after it nor the download records,
    // and never more than Qt's own reader loses; what reads is written back whole.
    void damagedStoreKeepsWhatReads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lost);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, altered);
        QFETCH(int, unnamedLines);
        QVERIFY2(!text.isEmpty(), "the damage found no place in the store");
        bool whole = false;
        const QVariantMap intact = parsedHere(storeWithRecords(), &whole);
        QVERIFY(whole);

        QSettings::SettingsMap values;
        const SettingsFileCodec::Damage damage = SettingsFileCodec::parse(text, values);
        QCOMPARE(damage.dropped, dropped);
        QCOMPARE(damage.altered, altered);
        QCOMPARE(damage.unnamedLines, unnamedLines);
        QCOMPARE(values.value(QStringLiteral("OfflineDownloads")).toString(), downloadRecords());

        const QVariantMap qtValues = readByQt(text);
        int keptHere = 0;
        int keptByQt = 0;
        for (auto entry = intact.cbegin(); entry != intact.cend(); ++entry) {
            const QVariant value = values.value(entry.key());
            if (value.metaType() == entry.value().metaType() && value == entry.value())
                ++keptHere;
            else
                QVERIFY2(lost.contains(entry.key()), qPrintable(entry.key() + QStringLiteral(" was lost")));
            const QVariant qtValue = qtValues.value(entry.key());
            if (qtValue.metaType() == entry.value().metaType() && qtValue == entry.value())
                ++keptByQt;
        }
        QVERIFY2(keptHere >= keptByQt,
                 qPrintable(QStringLiteral("%1 kept, Qt keeps %2").arg(keptHere).arg(keptByQt)));

        // What read is a store that reads whole.
        bool rewrittenWhole = false;
        const QVariantMap rewritten = parsedHere(SettingsFileCodec::serialize(values), &rewrittenWhole);
        QVERIFY(rewrittenWhole);
        const QString difference = differenceBetween(rewritten, values);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A "[General]" header that damage reached at any letter or its bracket costs no key: its
    // lines are the root's, as the writers put them under it, and are written back there, never
    // into a group named after the damage; a copy of the damaged text is kept aside, and the store
    // then reads whole with its list of downloads.
    void aDamagedRootHeaderReadsAsTheRoot_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("altered");

        const QByteArray intact = storeWithRecords();
        QVERIFY(intact.startsWith("[General]\n"));
        const std::pair<const char *, qsizetype> places[] = {{"its first letter", 1},
                                                             {"a middle letter", 4},
                                                             {"its last letter", 7},
                                                             {"its closing bracket", 8}};
        const std::pair<const char *, char> bytes[] = {
            {"0xFF", '\xff'}, {"0x01", '\x01'}, {"DEL", '\x7f'}, {"NUL", '\0'}};
        for (const auto &[place, at] : places) {
            QString shown = QStringLiteral("General");
            if (at <= shown.size())
                shown[at - 1] = QChar(quorin::DamagedName::kUnreadable);
            else
                shown.append(QChar(quorin::DamagedName::kUnreadable));
            for (const auto &[byteName, byte] : bytes) {
                QByteArray damaged = intact;
                damaged[at] = byte;
                QTest::addRow("%s at %s", byteName, place) << damaged << u'[' + shown + u']';
            }
        }
    }

    void aDamagedRootHeaderReadsAsTheRoot()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, altered);
        QSettings::SettingsMap values;
        const SettingsFileCodec::Damage damage = SettingsFileCodec::parse(text, values);
        QCOMPARE(damage.altered, QStringList{altered});
        QCOMPARE(damage.dropped, QStringList());
        bool whole = false;
        const QString difference = differenceBetween(values, parsedHere(storeWithRecords(), &whole));
        QVERIFY(whole);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(SettingsFileCodec::serialize(values), storeWithRecords());

        replaceStoreFile(text);
        const QString kept = PreferencesStore::setAsideDamaged();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(contentOf(kept), text);
        QCOMPARE(contentOf(storePath()), checked(storeWithRecords()));
        QCOMPARE(PreferencesStore::open()->value(QStringLiteral("OfflineDownloads")).toString(),
                 downloadRecords());
        QVERIFY(QFile::remove(kept));
    }

    // No other key's line is taken for the sign-out mark's or a token's: a byte that is not UTF-8
    // (0xFF) or a control character (0x01) in place of the first, a middle or the last letter of
    // any key the client writes, or wrote once, may have cost that key alone of the three.
    void noOtherKeyIsTakenForTheMarkOrAToken_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");

        const QStringList keys{
            "OfflineDownloads",
            "OfflineDownloadsOffer",
            "accessToken",
            "animationSpeedMultiplier",
            "installationHardwareBinding",
            "installationIdentityVaultMigrated",
            "installationUuid",
            "isDarkTheme",
            "language",
            "notificationsEnabled",
            "recentHistory",
            "refreshToken",
            "signedOut",
            "themeMode",
            "usageTelemetryEnabled",
            "watermarkLastUserId",
            "changelog/lastSeenVersion",
            "changelog/seenEntryIds",
            "courseProgressSnapshots/u-1001",
            "courseView/5e0f1c2d3b4a6978",
            "diagnostics/detailedUntilUtcMs",
            "learningActivity/u-1001",
            "learningProgressPending/u-1001",
            "picture_in_picture/bottomOffset",
            "picture_in_picture/rightOffset",
            "picture_in_picture/savedWidth",
            "picture_in_picture/screenName",
            "profileCache/u-1001/enrollments",
            "profileCache/u-1001/fullName",
            "quiz/autoAdvance",
            "quiz/showImmediateCorrectness",
            "updates/betaEnabled",
            "updates/dismissedRelease",
            "updates/highestObservedUtc",
            "updates/requiredBuild",
            "updates/requiredDeadline",
            "updates/requiredResponse",
            "updates/requiredVersion",
            "updates/verifiedPath",
            "video_player/fillVideo",
            "video_player/lastNonzeroVolume",
            "video_player/muted",
            "video_player/volume",
        };
        QSettings::SettingsMap values;
        for (const QString &key : keys)
            values.insert(key, QStringLiteral("value"));
        const QByteArray intact = SettingsFileCodec::serialize(values);
        for (const QString &key : keys) {
            const qsizetype slash = key.indexOf(u'/');
            const QByteArray header =
                slash < 0 ? QByteArray("[General]") : '[' + key.left(slash).toLatin1() + ']';
            const QByteArray name = key.mid(slash + 1).replace(u'/', u'\\').toLatin1();
            const qsizetype at = intact.indexOf("\n" + name + '=', intact.indexOf(header + '\n') + 1) + 1;
            QVERIFY2(at > 0, qPrintable(key));
            const std::pair<const char *, qsizetype> places[] = {{"its first letter", 0},
                                                                 {"a middle letter", name.size() / 2},
                                                                 {"its last letter", name.size() - 1}};
            for (const auto &[place, offset] : places) {
                for (const char byte : {'\xff', '\x01'}) {
                    QByteArray damaged = intact;
                    damaged[at + offset] = byte;
                    QTest::addRow("%s, 0x%02X at %s", qPrintable(key), uchar(byte), place) << damaged << key;
                }
            }
        }
    }

    void noOtherKeyIsTakenForTheMarkOrAToken()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QSettings::SettingsMap values;
        const SettingsFileCodec::Damage damage = SettingsFileCodec::parse(text, values);
        QVERIFY(damage.mayHaveCost(key));
        for (const QString &decisive :
             {QStringLiteral("signedOut"), QStringLiteral("accessToken"), QStringLiteral("refreshToken")})
            QVERIFY2(damage.mayHaveCost(decisive) == (decisive == key), qPrintable(decisive));
    }

    // A store the current release wrote reads unchanged, and writing it again changes nothing but
    // what was changed.
    void readsAndKeepsTheReleasesStore()
    {
        replaceStoreFile(fixture());
        const QVariantMap expected = readByQt(fixture());
        QCOMPARE(expected.size(), 28);

        const auto store = PreferencesStore::open();
        QCOMPARE(store->status(), QSettings::NoError);
        QString difference = differenceBetween(valuesOf(*store), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // A write of what is there already gives back the release's own bytes, and their check.
        store->setValue(QStringLiteral("themeMode"), QStringLiteral("dark"));
        store->sync();
        QCOMPARE(store->status(), QSettings::NoError);
        QCOMPARE(contentOf(storePath()), checked(fixture()));

        // A change keeps every other key as Qt reads it.
        store->setValue(QStringLiteral("updates/requiredBuild"), 24);
        store->sync();
        QCOMPARE(store->status(), QSettings::NoError);
        QVariantMap changed = expected;
        changed.insert(QStringLiteral("updates/requiredBuild"), QStringLiteral("24"));
        difference = differenceBetween(readByQt(contentOf(storePath())), changed);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(FileModes::of(storePath()), QStringLiteral("0600"));
    }

    void failedWriteKeepsTheStore_data()
    {
        QTest::addColumn<qsizetype>("valueBytes");

        // Qt keeps writes below its 16 KiB buffer until the flush; larger ones go to the file at
        // once. Either way the file under the limit is cut short.
        QTest::newRow("cut short while flushing the buffer") << qsizetype(6 * 1024);
        QTest::newRow("cut short in the write") << qsizetype(256 * 1024);
    }

    void failedWriteKeepsTheStore()
    {
        QFETCH(qsizetype, valueBytes);
        replaceStoreFile(fixture());
        const QString folder = QFileInfo(storePath()).absolutePath();
        const auto store = PreferencesStore::open();
        const QVariantMap earlier = valuesOf(*store);
        const QStringList entries = entriesOf(folder);
        const QString large = QString(valueBytes, u'x');

        // The store is below the limit, and what it would become is above it.
        const rlim_t limitBytes = 4096;
        QVERIFY(fixture().size() < qsizetype(limitBytes));
        QVariantMap freshValues;
        QSettings::Status freshStatus = QSettings::NoError;
        {
            const FileSizeLimit limit(limitBytes);
            QVERIFY(limit.active());
            store->setValue(QStringLiteral("downloads/records"), large);
            store->sync();
            // A store opened meanwhile reads every earlier key, and fails the pending write again.
            const auto fresh = PreferencesStore::open();
            freshValues = valuesOf(*fresh);
            freshStatus = fresh->status();
        }
        QCOMPARE(store->status(), QSettings::AccessError);
        QCOMPARE(freshStatus, QSettings::AccessError);
        for (auto value = earlier.cbegin(); value != earlier.cend(); ++value)
            QCOMPARE(freshValues.value(value.key()), value.value());
        QCOMPARE(contentOf(storePath()), fixture());
        QCOMPARE(entriesOf(folder), entries);
        QCOMPARE(FileModes::of(storePath()), QStringLiteral("0600"));
        QCOMPARE(FileModes::of(folder), QStringLiteral("0700"));
        const QString difference = differenceBetween(readByQt(contentOf(storePath())), readByQt(fixture()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // One warning for the run, however often the store fails, naming no key and no value.
        QCOMPARE(recordsOf(kWriteFailed), 1);
        const LogRecorder::Record record = m_log->withEvent(kWriteFailed).first();
        QCOMPARE(record.category, QStringLiteral("app"));
        QCOMPARE(record.fields.keys(), (QStringList{QStringLiteral("error"), QStringLiteral("reason")}));
        QCOMPARE(record.field(QStringLiteral("reason")), QStringLiteral("write_failed"));
        QVERIFY(!record.field(QStringLiteral("error")).isEmpty());
        QVERIFY(!record.field(QStringLiteral("error")).contains(QStringLiteral("downloads")));
        QVERIFY(!record.field(QStringLiteral("error")).contains(QStringLiteral("xxxx")));

        // With the limit lifted the change is still pending, and the next write lands whole. The
        // writer narrows the file and its folder again if something widened them meanwhile.
        QVERIFY(FileModes::set(storePath(), 0644));
        QVERIFY(FileModes::set(folder, 0755));
        store->sync();
        QVariantMap expected = readByQt(fixture());
        expected.insert(QStringLiteral("downloads/records"), large);
        const QString written = differenceBetween(readByQt(contentOf(storePath())), expected);
        QVERIFY2(written.isEmpty(), qPrintable(written));
        QCOMPARE(entriesOf(folder), entries);
        QCOMPARE(FileModes::of(storePath()), QStringLiteral("0600"));
        QCOMPARE(FileModes::of(folder), QStringLiteral("0700"));
        {
            const auto fresh = PreferencesStore::open();
            QCOMPARE(fresh->status(), QSettings::NoError);
            for (auto value = earlier.cbegin(); value != earlier.cend(); ++value)
                QCOMPARE(fresh->value(value.key()), value.value());
            QCOMPARE(fresh->value(QStringLiteral("downloads/records")).toString(), large);
        }

        store->remove(QStringLiteral("downloads/records"));
        store->sync();
        QCOMPARE(contentOf(storePath()), checked(fixture()));
    }

    void damagedStoreIsWrittenOnlyOverAKeptCopy_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("section header without its bracket") << fixture().replace("[quiz]", "[quiz");
        QTest::newRow("cut short inside a key by an earlier release")
            << fixture().left(fixture().indexOf("requiredVersion") + 8);
        QTest::newRow("not UTF-8") << fixture().replace("سارة", "\xff\xfe");
    }

    // A damaged store that start-up did not set aside reads what it can, and the first write keeps
    // a copy of its text beside it before it writes what read and the change: what did not read
    // is never gone. Later writes keep no second copy.
    void damagedStoreIsWrittenOnlyOverAKeptCopy()
    {
        QFETCH(QByteArray, text);
        replaceStoreFile(text);
        const QString folder = QFileInfo(storePath()).absolutePath();
        const QStringList entries = entriesOf(folder);
        const qsizetype setAside = recordsOf(QStringLiteral("preferences_set_aside"));
        {
            const auto first = PreferencesStore::open();
            QCOMPARE(first->status(), QSettings::NoError);
            QCOMPARE(first->value(QStringLiteral("installationUuid")).toString(),
                     QStringLiteral("3f2b8c1e-6a4d-4f0e-9b7a-2c5d8e1f4a60"));
            first->setValue(QStringLiteral("installationUuid"), QStringLiteral("a-new-identity"));
            first->sync();
            QCOMPARE(first->status(), QSettings::NoError);
        }
        const QStringList added = QStringList(entriesOf(folder)).filter(QStringLiteral(".unreadable-"));
        QCOMPARE(added.size(), 1);
        const QString kept = folder + QLatin1Char('/') + added.first();
        QCOMPARE(contentOf(kept), text);
        QCOMPARE(FileModes::of(kept), QStringLiteral("0600"));
        QCOMPARE(entriesOf(folder), QStringList(entries) << added.first());
        QCOMPARE(PreferencesStore::keptAside(), kept);
        QCOMPARE(recordsOf(QStringLiteral("preferences_set_aside")), setAside + 1);
        QVariantMap expected = parsedHere(text);
        expected.insert(QStringLiteral("installationUuid"), QStringLiteral("a-new-identity"));
        bool whole = false;
        QString difference = differenceBetween(parsedHere(contentOf(storePath()), &whole), expected);
        QVERIFY(whole);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        {
            const auto second = PreferencesStore::open();
            second->setValue(QStringLiteral("language"), QStringLiteral("en"));
            second->sync();
            QCOMPARE(second->status(), QSettings::NoError);
        }
        expected.insert(QStringLiteral("language"), QStringLiteral("en"));
        difference = differenceBetween(parsedHere(contentOf(storePath())), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(entriesOf(folder), QStringList(entries) << added.first());
        QCOMPARE(recordsOf(QStringLiteral("preferences_set_aside")), setAside + 1);
        QVERIFY(QFile::remove(kept));
    }

    // One line damaged while the store's volume is full at start: start-up cannot keep a copy, so
    // nothing is written over the text while the disk stays full; once room is made the next
    // write keeps the copy and writes, with no restart. Every key that read is kept.
    void damagedStoreOnAFullVolumeIsSetAsideOnceRoomIsMade()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString folder = QFileInfo(storePath()).absolutePath();
        quorin::test::SmallVolume volume(folder, 64 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QByteArray text =
            replacedOnce(storeWithRecords(), "animationSpeedMultiplier=", "animationSpeedMultiplier<");
        QVERIFY(!text.isEmpty());
        replaceStoreFile(text);
        QVERIFY(volume.fill());
        const QStringList entries = entriesOf(folder);
        const qsizetype notSetAside = recordsOf(QStringLiteral("preferences_not_set_aside"));

        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());
        QCOMPARE(m_log->withEvent(QStringLiteral("preferences_not_set_aside")).size(), notSetAside + 1);
        const QString key = QStringLiteral("language");
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QCOMPARE(PreferencesStore::writeValues({{key, QStringLiteral("en")}}),
                     PreferencesStore::Write::NoRoom);
            QCOMPARE(PreferencesStore::open()->value(key).toString(), QStringLiteral("ar"));
        }
        QCOMPARE(contentOf(storePath()), text);
        QCOMPARE(entriesOf(folder), entries);

        QVERIFY(volume.makeRoom());
        QCOMPARE(PreferencesStore::writeValues({{key, QStringLiteral("en")}}),
                 PreferencesStore::Write::Written);
        const QStringList kept = entriesOf(folder).filter(QStringLiteral(".unreadable-"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contentOf(folder + QLatin1Char('/') + kept.first()), text);
        QCOMPARE(PreferencesStore::keptAside(), folder + QLatin1Char('/') + kept.first());
        QVariantMap expected = parsedHere(text);
        expected.insert(key, QStringLiteral("en"));
        bool whole = false;
        const QString difference = differenceBetween(parsedHere(contentOf(storePath()), &whole), expected);
        QVERIFY(whole);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(PreferencesStore::open()->value(QStringLiteral("OfflineDownloads")).toString(),
                 downloadRecords());
        QCOMPARE(PreferencesStore::writeValues({{key, QStringLiteral("ar")}}),
                 PreferencesStore::Write::Written);
        QCOMPARE(entriesOf(folder).filter(QStringLiteral(".unreadable-")), kept);
    }

    void storeThatCannotBeOpenedIsReadAgainWhenItComesBack_data()
    {
        QTest::addColumn<QString>("object");
        QTest::newRow("a folder in its place") << QStringLiteral("folder");
        QTest::newRow("a socket in its place") << QStringLiteral("socket");
        QTest::newRow("a FIFO in its place") << QStringLiteral("FIFO");
        QTest::newRow("a file in its folder's place") << QStringLiteral("file for the folder");
        QTest::newRow("its folder another account's") << QStringLiteral("another account");
    }

    // A store file that cannot be reached (tests run as root, who opens any file, so another
    // object takes its place, or the thread takes another account's part) reads as no key, yet
    // counts as unreadable, never as an empty store: nothing is written, kept or set pending, and
    // what stands there is never opened, so a FIFO holds nothing up. Once the file is back as it
    // was, with the same size and time (moved aside and back), it is read whole before anything
    // counts it as read: every key reads, and the first change lands beside every other line.
    void storeThatCannotBeOpenedIsReadAgainWhenItComesBack()
    {
        QFETCH(QString, object);
        const QByteArray text = storeWithRecords();
        replaceStoreFile(text);
        const QString folder = QFileInfo(storePath()).absolutePath();
        const QString configFolder = QFileInfo(folder).absolutePath();
        QCOMPARE(PreferencesStore::open()->value(QStringLiteral("themeMode")).toString(),
                 QStringLiteral("dark"));
        const QDateTime modified = QFileInfo(storePath()).lastModified();
        // Held for the whole run, as the settings controller holds its store.
        const auto held = PreferencesStore::open();
        const QStringList kinds{QStringLiteral("language"), QStringLiteral("signedOut"),
                                QStringLiteral("OfflineDownloads")};

        const QString away =
            (object == QLatin1String("file for the folder") ? folder : storePath()) + QStringLiteral(".away");
        std::optional<QLocalServer> socket;
        std::optional<quorin::test::WatchedFifo> fifo;
        std::optional<quorin::test::AnotherAccount> otherAccount;
        if (object == QLatin1String("file for the folder")) {
            QVERIFY(QDir().rename(folder, away));
            QVERIFY(writeFile(folder, "not a folder"));
        } else if (object == QLatin1String("another account")) {
            QCOMPARE(FileModes::of(folder), QStringLiteral("0700"));
        } else {
            QVERIFY(QDir().rename(storePath(), away));
            if (object == QLatin1String("folder")) {
                QVERIFY(QDir().mkpath(storePath() + QStringLiteral("/inside")));
            } else if (object == QLatin1String("socket")) {
                socket.emplace();
                QVERIFY2(socket->listen(storePath()), qPrintable(socket->errorString()));
            } else {
                fifo.emplace(storePath());
                QVERIFY(fifo->made());
            }
        }
        const QStringList entries = entriesOf(configFolder);
        const QStringList folderEntries = entriesOf(folder);
        if (object == QLatin1String("another account")) {
            otherAccount.emplace();
            if (!otherAccount->active())
                QSKIP("this thread cannot take another account's part");
        }

        for (int attempt = 1; attempt <= 2; ++attempt) {
            {
                const auto store = PreferencesStore::open();
                QVERIFY(PreferencesStore::readFailed(*store));
                QVERIFY(!PreferencesStore::keysRead(*store, {QStringLiteral("signedOut")}));
                QVERIFY(!store->contains(QStringLiteral("language")));
            }
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("en")}}),
                     PreferencesStore::Write::Failed);
        }
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("themeMode"), QVariant()}}),
                 PreferencesStore::Write::Failed);
        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());
        otherAccount.reset();
        QCOMPARE(entriesOf(configFolder), entries);
        QCOMPARE(entriesOf(folder), folderEntries);
        if (object == QLatin1String("folder"))
            QCOMPARE(entriesOf(storePath()), QStringList{QStringLiteral("inside")});
        if (fifo)
            QCOMPARE(fifo->readersMet(), 0);

        // What stood there goes, and for a moment there is no file: that is no store that came
        // back empty, and no empty file is made in its place.
        socket.reset();
        fifo.reset();
        if (object == QLatin1String("folder"))
            QVERIFY(QDir(storePath()).removeRecursively());
        if (object == QLatin1String("file for the folder"))
            QVERIFY(QFile::remove(folder));
        if (object != QLatin1String("another account")) {
            QVERIFY(!QFileInfo::exists(storePath()));
            QVERIFY(PreferencesStore::readFailed(*PreferencesStore::open()));
            QCOMPARE(PreferencesStore::readingOf(*PreferencesStore::open()), std::nullopt);
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("en")}}),
                     PreferencesStore::Write::Failed);
            QVERIFY(!QFileInfo::exists(storePath()));
        }

        // It comes back as it was.
        if (object == QLatin1String("file for the folder")) {
            QVERIFY(QDir().rename(away, folder));
        } else if (object != QLatin1String("another account")) {
            QVERIFY(QDir().rename(away, storePath()));
        }
        QCOMPARE(contentOf(storePath()), text);
        QCOMPARE(QFileInfo(storePath()).lastModified(), modified);
        {
            const auto store = PreferencesStore::open();
            QCOMPARE(store->status(), QSettings::NoError);
            QVERIFY(!PreferencesStore::readFailed(*store));
            QVERIFY(PreferencesStore::keysRead(*store, kinds));
            const QString difference = differenceBetween(valuesOf(*store), parsedHere(text));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                 PreferencesStore::Write::Written);
        QVariantMap expected = parsedHere(text);
        expected.insert(QStringLiteral("volume"), QStringLiteral("3"));
        const QString difference = differenceBetween(parsedHere(contentOf(storePath())), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(held->value(QStringLiteral("volume")).toString(), QStringLiteral("3"));
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QVariant()}}),
                 PreferencesStore::Write::Written);
        QCOMPARE(contentOf(storePath()), checked(text));
    }

    void aFileGoneAfterItReadIsNoStoreUntilItIsBack_data()
    {
        QTest::addColumn<QString>("went");
        QTest::addColumn<QString>("back");
        for (const QString &went : {QStringLiteral("after a read"), QStringLiteral("after a write"),
                                    QStringLiteral("while a store was open for a write")}) {
            for (const QString &back : {QStringLiteral("as it was"), QStringLiteral("with another text"),
                                        QStringLiteral("emptied"), QStringLiteral("never")}) {
                QTest::addRow("gone %s, back %s", qPrintable(went),
                              back == QLatin1String("never") ? "never: given up as the client quits"
                                                             : qPrintable(back))
                    << went << back;
            }
        }
    }

    // The file this run read or wrote is taken away to be put back (another program's save by
    // rename, a sync tool, a restore): the moment with no file is no store that came back empty.
    // Its keys are unknown, every write fails, and nothing is made in its place, though a store
    // was opened for a write before it went. A file back is read whole, and a change then lands
    // beside what it holds; another text starts a new reading. A file that never comes back is
    // given up as the client quits: the place is then a store yet to be written, and the file put
    // aside is never written.
    void aFileGoneAfterItReadIsNoStoreUntilItIsBack()
    {
        QFETCH(QString, went);
        QFETCH(QString, back);
        replaceStoreFile(storeWithRecords());
        std::optional<quint64> reading;
        {
            const auto store = PreferencesStore::open();
            QCOMPARE(store->value(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
            reading = PreferencesStore::readingOf(*store);
            QVERIFY(reading);
        }
        if (went == QLatin1String("after a write"))
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                     PreferencesStore::Write::Written);
        const QByteArray before = contentOf(storePath());
        const QString away = storePath() + QStringLiteral(".away");
        // Pass or fail, the next row finds no file aside.
        const auto removeAway = qScopeGuard([&away] { QFile::remove(away); });
        std::unique_ptr<QSettings> opened;
        if (went == QLatin1String("while a store was open for a write"))
            opened = PreferencesStore::open();
        QVERIFY(QDir().rename(storePath(), away));
        if (opened) {
            QCOMPARE(
                PreferencesStore::writeValues(*opened, {{QStringLiteral("volume"), QStringLiteral("4")}}),
                PreferencesStore::Write::Failed);
            opened.reset();
        }

        for (int attempt = 1; attempt <= 2; ++attempt) {
            {
                const auto store = PreferencesStore::open();
                QVERIFY(PreferencesStore::readFailed(*store));
                QCOMPARE(PreferencesStore::readingOf(*store), std::nullopt);
                QVERIFY(!PreferencesStore::keysRead(*store, {QStringLiteral("themeMode")}));
                QVERIFY(!store->contains(QStringLiteral("themeMode")));
            }
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("en")}}),
                     PreferencesStore::Write::Failed);
            QVERIFY2(!QFileInfo::exists(storePath()), "a file was made while none was there");
        }

        QVariantMap expected = parsedHere(before);
        quint64 readingBack = *reading + 1;
        if (back == QLatin1String("as it was")) {
            QVERIFY(QDir().rename(away, storePath()));
            readingBack = *reading;
        } else if (back == QLatin1String("with another text")) {
            QVariantMap other = expected;
            other.insert(QStringLiteral("themeMode"), QStringLiteral("light"));
            other.insert(QStringLiteral("restored"), QStringLiteral("1"));
            replaceStoreFile(SettingsFileCodec::serialize(other));
            expected = other;
        } else if (back == QLatin1String("emptied")) {
            replaceStoreFile({});
            expected.clear();
        } else {
            QVERIFY(PreferencesStore::giveUpGoneFile());
            expected.clear();
        }
        {
            const auto store = PreferencesStore::open();
            QVERIFY(!PreferencesStore::readFailed(*store));
            QCOMPARE(PreferencesStore::readingOf(*store), std::optional<quint64>(readingBack));
            const QString difference = differenceBetween(valuesOf(*store), expected);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("ar")}}),
                 PreferencesStore::Write::Written);
        expected.insert(QStringLiteral("language"), QStringLiteral("ar"));
        const QString difference = differenceBetween(parsedHere(contentOf(storePath())), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        if (back != QLatin1String("as it was"))
            QCOMPARE(contentOf(away), before);
    }

    void anotherTextInThePlaceStartsANewReading_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a copy moved in with the same size and time") << QStringLiteral("same size and time");
        QTest::newRow("the text rewritten in place") << QStringLiteral("rewritten");
        QTest::newRow("the file emptied") << QStringLiteral("emptied");
    }

    // The store tells its owners which text of the file it holds: the process's own writes and
    // looks keep the reading, and a file that holds another text since (a copy restored with its
    // times, an edit by hand, a file emptied) starts a new one, at once, and is read whole though
    // Qt would take it for the file it read (the same size and time): so an owner that compares
    // its reading reads the new text before it writes.
    void anotherTextInThePlaceStartsANewReading()
    {
        QFETCH(QString, how);
        replaceStoreFile(storeWithRecords());
        std::optional<quint64> before = PreferencesStore::readingOf(*PreferencesStore::open());
        QVERIFY(before);
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                 PreferencesStore::Write::Written);
        QCOMPARE(PreferencesStore::readingOf(*PreferencesStore::open()), before);
        QCOMPARE(PreferencesStore::readingOf(*PreferencesStore::open()), before);
        const QByteArray written = contentOf(storePath());
        QVERIFY(written.contains("themeMode=dark\n"));
        const QDateTime modified = QFileInfo(storePath()).lastModified();

        const QByteArray other = replacedOnce(written, "themeMode=dark", "themeMode=lite");
        if (how == QLatin1String("same size and time")) {
            const QString copy = storePath() + QStringLiteral(".copy");
            QVERIFY(writeFile(copy, other));
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
            QVERIFY(QFile::remove(storePath()));
            QVERIFY(QDir().rename(copy, storePath()));
            QCOMPARE(QFileInfo(storePath()).size(), written.size());
            QCOMPARE(QFileInfo(storePath()).lastModified(), modified);
        } else if (how == QLatin1String("emptied")) {
            QVERIFY(writeFile(storePath(), QByteArray()));
        } else {
            // An edit by hand leaves no check of its lines: a line the store's check does not
            // list is damage.
            QByteArray edited = replacedOnce(other, "themeMode=lite", "themeMode=lite\nadded=1");
            edited.truncate(quorin::SettingsTextCheck::read(edited).linesEnd);
            QVERIFY(writeFile(storePath(), edited));
        }

        {
            const auto store = PreferencesStore::open();
            const std::optional<quint64> after = PreferencesStore::readingOf(*store);
            QVERIFY2(after && *after == *before + 1,
                     qPrintable(QStringLiteral("reading %1, then %2").arg(*before).arg(after.value_or(0))));
            if (how == QLatin1String("emptied")) {
                QCOMPARE(store->allKeys(), QStringList());
            } else {
                QCOMPARE(store->value(QStringLiteral("themeMode")).toString(), QStringLiteral("lite"));
                QCOMPARE(store->value(QStringLiteral("volume")).toString(), QStringLiteral("3"));
            }
            before = after;
        }
        QCOMPARE(PreferencesStore::readingOf(*PreferencesStore::open()), before);
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("ar")}}),
                 PreferencesStore::Write::Written);
        QCOMPARE(PreferencesStore::readingOf(*PreferencesStore::open()), before);
        QVariantMap expected = how == QLatin1String("emptied") ? QVariantMap() : parsedHere(other);
        if (how == QLatin1String("rewritten"))
            expected.insert(QStringLiteral("added"), QStringLiteral("1"));
        expected.insert(QStringLiteral("language"), QStringLiteral("ar"));
        const QString difference = differenceBetween(parsedHere(contentOf(storePath())), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void nothingWaitsWhereQtLooks_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("refused");
        QTest::newRow("a FIFO as the organisation's file")
            << QStringLiteral("../quorin.conf") << QStringLiteral("FIFO") << false;
        QTest::newRow("a FIFO as the lock file")
            << QStringLiteral("desktop.conf.lock") << QStringLiteral("FIFO") << true;
        QTest::newRow("a folder as the lock file")
            << QStringLiteral("desktop.conf.lock") << QStringLiteral("folder") << true;
        QTest::newRow("a FIFO as a stale lock's own lock")
            << QStringLiteral("desktop.conf.lock.rmlock") << QStringLiteral("FIFO") << true;
    }

    // Qt looks beyond the store's file: at the organisation's file beside its folder, and, to
    // write, at the lock file beside it and at the lock it takes to clear a stale lock. Whatever
    // stands at one of them that is not a regular file is never opened and nothing waits on it:
    // the store reads as ever when only the organisation's file is in the way, and a write that
    // Qt could only lock through it is refused at once, the file left as it was. A writer that
    // does wait is let go (the FIFO's watch, then the obstacle removed), so the run ends either way.
    void nothingWaitsWhereQtLooks()
    {
        QFETCH(QString, place);
        QFETCH(QString, object);
        QFETCH(bool, refused);
        const QByteArray text = storeWithRecords();
        replaceStoreFile(text);
        const QString obstacle = QDir::cleanPath(QFileInfo(storePath()).absolutePath() + u'/' + place);
        const QString lock = storePath() + QStringLiteral(".lock");
        if (place.endsWith(QLatin1String(".rmlock"))) {
            // A lock a crashed writer left a day ago: Qt clears it under a lock of its own.
            QVERIFY(writeFile(lock, "4194303\nquorin-desktop\n\n"));
            QFile stale(lock);
            QVERIFY(stale.open(QIODevice::ReadWrite));
            QVERIFY(stale.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1),
                                      QFileDevice::FileModificationTime));
        }
        std::optional<quorin::test::WatchedFifo> fifo;
        if (object == QLatin1String("FIFO")) {
            fifo.emplace(obstacle);
            QVERIFY(fifo->made());
        } else {
            QVERIFY(QDir().mkpath(obstacle + QStringLiteral("/inside")));
        }

        std::atomic_bool done{false};
        std::atomic_int written{-1};
        QString themeMode;
        std::thread client([&] {
            themeMode = PreferencesStore::open()->value(QStringLiteral("themeMode")).toString();
            written =
                int(PreferencesStore::writeValues({{QStringLiteral("language"), QStringLiteral("ar")}}));
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done || (fifo && fifo->readersMet() > 0), 60000);
        const int readersMet = fifo ? fifo->readersMet() : 0;
        const bool doneAtOnce = done;
        fifo.reset();
        if (object == QLatin1String("folder"))
            QVERIFY(QDir(obstacle).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
        client.join();
        QFile::remove(lock);

        QCOMPARE(readersMet, 0);
        QVERIFY2(doneAtOnce, "the write waited until what stood in Qt's way was gone");
        if (refused) {
            QCOMPARE(PreferencesStore::Write(written.load()), PreferencesStore::Write::Failed);
            QCOMPARE(contentOf(storePath()), text);
        } else {
            QCOMPARE(themeMode, QStringLiteral("dark"));
            QCOMPARE(PreferencesStore::Write(written.load()), PreferencesStore::Write::Written);
            QCOMPARE(PreferencesStore::open()->value(QStringLiteral("language")).toString(),
                     QStringLiteral("ar"));
        }
    }

    // Which keys a damaged text may have cost: a line whose name may be the key's by every letter it
    // still shows, or any line under a section header that did not read; never a line of another
    // key or one that names nothing.
    void damageTellsWhichKeysItMayHaveCost_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("mayHaveCost");

        QSettings::SettingsMap values;
        (void)SettingsFileCodec::parse(fixture(), values);
        values.insert(QStringLiteral("signedOut"), true);
        values.insert(QStringLiteral("accessToken"), QStringLiteral("aaa.bbb.ccc"));
        values.insert(QStringLiteral("refreshToken"), QStringLiteral("r-1"));
        values.insert(QStringLiteral("OfflineDownloads"), downloadRecords());
        const QByteArray intact = SettingsFileCodec::serialize(values);
        const QStringList none;
        const QStringList mark{QStringLiteral("signedOut")};
        const auto row = [](const char *name, const QByteArray &text, const QStringList &keys) {
            QTest::newRow(name) << text << keys;
        };
        row("the mark's = replaced", replacedOnce(intact, "signedOut=", "signedOut<"), mark);
        row("the mark's = run into its value", replacedOnce(intact, "signedOut=", "signedOutx"), mark);
        row("a NUL byte in the mark's name",
            replacedOnce(intact, "signedOut=", QByteArray("sign\0dOut=", 10)), mark);
        row("a byte of the mark's name not UTF-8",
            replacedOnce(intact, "signedOut=",
                         "sign\xff"
                         "dOut="),
            mark);
        row("the mark's value not UTF-8",
            replacedOnce(intact, "signedOut=true",
                         "signedOut=tr\xff"
                         "e"),
            mark);
        row("a token's = lost", replacedOnce(intact, "refreshToken=", "refreshToken "),
            {QStringLiteral("refreshToken")});
        row("another key's value not UTF-8",
            replacedOnce(intact, "animationSpeedMultiplier=0.75",
                         "animationSpeedMultiplier=0\xff"
                         "75"),
            {QStringLiteral("animationSpeedMultiplier")});
        row("another key's = replaced",
            replacedOnce(intact, "animationSpeedMultiplier=", "animationSpeedMultiplier<"),
            {QStringLiteral("animationSpeedMultiplier")});
        row("NUL bytes appended", intact + QByteArray(64, '\0'), none);
        row("a section header not UTF-8",
            replacedOnce(intact, "[quiz]",
                         "[qu\xff"
                         "z]"),
            {QStringLiteral("quiz/autoAdvance")});
        row("a section header without its bracket", replacedOnce(intact, "[quiz]", "[quiz"), none);

        // A byte that is not UTF-8 in place of the first, the second or a middle letter of a name:
        // the name is judged by every letter it still shows, and by its section.
        const auto byteAt = [&intact](const QByteArray &line, qsizetype at, char byte) {
            QByteArray damaged = line;
            damaged[at] = byte;
            return replacedOnce(intact, line, damaged);
        };
        const auto badByte = [&byteAt](const QByteArray &line, qsizetype at) {
            return byteAt(line, at, '\xff');
        };
        const QStringList speed{QStringLiteral("animationSpeedMultiplier")};
        const QStringList seen{QStringLiteral("changelog/seenEntryIds")};
        const QStringList access{QStringLiteral("accessToken")};
        row("the mark's first letter", badByte("\nsignedOut=", 1), mark);
        row("the mark's second letter", badByte("\nsignedOut=", 2), mark);
        row("a middle letter of the mark", badByte("\nsignedOut=", 5), mark);
        row("a token's first letter", badByte("\naccessToken=", 1), access);
        row("a token's second letter", badByte("\naccessToken=", 2), access);
        row("a middle letter of a token", badByte("\naccessToken=", 6), access);
        row("the first letter of the changelog's list", badByte("\nseenEntryIds=", 1), seen);
        row("the second letter of the changelog's list", badByte("\nseenEntryIds=", 2), seen);
        row("a middle letter of the changelog's list", badByte("\nseenEntryIds=", 6), seen);
        row("the speed's first letter", badByte("\nanimationSpeedMultiplier=", 1), speed);
        row("the speed's second letter", badByte("\nanimationSpeedMultiplier=", 2), speed);
        row("a middle letter of the speed", badByte("\nanimationSpeedMultiplier=", 12), speed);
        // Every key under a header that did not read may have been the root's.
        row("the root's section header",
            replacedOnce(intact, "[General]",
                         "[Gen\xe9"
                         "ral]"),
            {QStringLiteral("signedOut"), QStringLiteral("accessToken"), QStringLiteral("refreshToken"),
             QStringLiteral("animationSpeedMultiplier"), QStringLiteral("themeMode"),
             QStringLiteral("OfflineDownloads")});
        row("the changelog's section header", badByte("\n[changelog]", 3), seen);

        // Every byte the writers never leave as it is, in place of a name's first, middle or last
        // letter, of the line break before it (which joins the line to the one above: both may
        // have been lost), or of a letter of the root's header above it. 0x8A is a line break
        // with a bit changed; so is VT.
        const std::pair<const char *, char> damageBytes[] = {
            {"TAB", '\t'}, {"VT", '\v'}, {"FF", '\f'}, {"DEL", '\x7f'}, {"NUL", '\0'}, {"0x8A", '\x8a'}};
        for (const char *name : {"signedOut", "accessToken", "refreshToken", "OfflineDownloads"}) {
            const QByteArray line = "\n" + QByteArray(name) + '=';
            const qsizetype at = intact.indexOf(line);
            const qsizetype length = qsizetype(qstrlen(name));
            const QString above = keyOfTheLineBefore(intact, at);
            const std::pair<const char *, qsizetype> places[] = {{"its first letter", 1},
                                                                 {"a middle letter", 1 + length / 2},
                                                                 {"its last letter", length},
                                                                 {"the line break before it", 0}};
            for (const auto &[byteName, byte] : damageBytes) {
                for (const auto &[place, offset] : places) {
                    QByteArray damaged = intact;
                    damaged[at + offset] = byte;
                    QStringList expected{QString::fromLatin1(name)};
                    if (offset == 0 && !above.isEmpty())
                        expected.append(above);
                    QTest::addRow("%s, %s at %s", name, byteName, place) << damaged << expected;
                }
            }
        }
        for (const auto &[byteName, byte] : damageBytes) {
            QTest::addRow("the root's section header, %s in it", byteName)
                << byteAt("[General]", 4, byte)
                << QStringList{QStringLiteral("signedOut"),    QStringLiteral("accessToken"),
                               QStringLiteral("refreshToken"), QStringLiteral("animationSpeedMultiplier"),
                               QStringLiteral("themeMode"),    QStringLiteral("OfflineDownloads")};
        }

        // A line break in place of a letter, a broken line break with the next letter, and a line
        // break changed by one bit into a letter or a "*": what the rules alone tell of an earlier
        // release's text, and what the check tells, exactly, of the text this release writes.
        const QStringList token{QStringLiteral("refreshToken")};
        const QStringList tokenAndMark{QStringLiteral("refreshToken"), QStringLiteral("signedOut")};
        const QByteArray markLine = "\nsignedOut=";
        const struct
        {
            const char *name;
            QByteArray damaged;
            QStringList earlierRelease;
            QStringList thisRelease;
        } aroundTheMark[] = {
            {"a line feed in place of the mark's first letter", "\n\nignedOut=", tokenAndMark, mark},
            {"a CR in place of the mark's first letter", "\n\rignedOut=", mark, mark},
            {"a broken line break and the mark's first letter, 0x8A and 0x01",
             "\x8a\x01ignedOut=", tokenAndMark, mark},
            {"a broken line break and the mark's first letter, 0x8A and 0xFF",
             "\x8a\xffignedOut=", tokenAndMark, mark},
            {"a broken line break and the mark's first letter, VT and TAB", "\v\tignedOut=", tokenAndMark,
             mark},
            {"the line break before the mark made J", "JsignedOut=", tokenAndMark, none},
            {"the line break before the mark made *", "*signedOut=", tokenAndMark, none}};
        for (const auto &[name, damaged, earlierRelease, thisRelease] : aroundTheMark) {
            QTest::addRow("%s, an earlier release's", name)
                << replacedOnce(intact, markLine, damaged) << earlierRelease;
            QTest::addRow("%s, this release's", name)
                << replacedOnce(checked(intact), markLine, damaged) << thisRelease;
        }
        for (const char *byte : {"J", "*"}) {
            QTest::addRow("the line break before a token made %s, an earlier release's", byte)
                << replacedOnce(intact, "\nrefreshToken=", byte + QByteArray("refreshToken=")) << token;
            QTest::addRow("the line break before a token made %s, this release's", byte)
                << replacedOnce(checked(intact), "\nrefreshToken=", byte + QByteArray("refreshToken="))
                << none;
            QTest::addRow("the line break after the root's header made %s, an earlier release's", byte)
                << replacedOnce(intact, "[General]\n", "[General]" + QByteArray(byte))
                << QStringList{QStringLiteral("OfflineDownloads")};
            QTest::addRow("the line break after the root's header made %s, this release's", byte)
                << replacedOnce(checked(intact), "[General]\n", "[General]" + QByteArray(byte)) << none;
        }
    }

    void damageTellsWhichKeysItMayHaveCost()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, mayHaveCost);
        QVERIFY2(!text.isEmpty(), "the damage found no place in the store");
        QSettings::SettingsMap values;
        const SettingsFileCodec::Damage damage = SettingsFileCodec::parse(text, values);
        QVERIFY(!damage.isEmpty());
        const QStringList keys{QStringLiteral("signedOut"),
                               QStringLiteral("accessToken"),
                               QStringLiteral("refreshToken"),
                               QStringLiteral("animationSpeedMultiplier"),
                               QStringLiteral("themeMode"),
                               QStringLiteral("quiz/autoAdvance"),
                               QStringLiteral("changelog/seenEntryIds"),
                               QStringLiteral("OfflineDownloads")};
        for (const QString &key : keys)
            QVERIFY2(damage.mayHaveCost(key) == mayHaveCost.contains(key), qPrintable(key));

        // The store tells the same of the text it read, and, once the text is set aside, for the
        // rest of the run; a key stored by a checked write since reads as written.
        replaceStoreFile(text);
        {
            const auto store = PreferencesStore::open();
            for (const QString &key : keys)
                QVERIFY2(PreferencesStore::keysRead(*store, {key}) != mayHaveCost.contains(key),
                         qPrintable(key));
        }
        const QString kept = PreferencesStore::setAsideDamaged();
        QVERIFY(!kept.isEmpty());
        {
            const auto store = PreferencesStore::open();
            QVERIFY(!PreferencesStore::readFailed(*store));
            for (const QString &key : keys)
                QVERIFY2(PreferencesStore::keysRead(*store, {key}) != mayHaveCost.contains(key),
                         qPrintable(key));
        }
        for (const QString &key : mayHaveCost)
            QCOMPARE(PreferencesStore::writeValues({{key, QStringLiteral("stored")}}),
                     PreferencesStore::Write::Written);
        const auto store = PreferencesStore::open();
        QVERIFY(PreferencesStore::keysRead(*store, keys));
        QVERIFY(QFile::remove(kept));
    }

    // At start-up a copy of a damaged store is kept aside, once, and the store becomes what read of
    // it, so the client keeps every key that read and can save again; a store that is merely
    // unreadable for now, or one that reads, stays where it is.
    void damagedStoreIsKeptAsideAtStart_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("keptAside");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QByteArray>("copy");

        const auto row = [](const char *name, const QByteArray &text, bool keptAside,
                            const QStringList &dropped, const QByteArray &copy) {
            QTest::newRow(name) << text << keptAside << dropped << copy;
        };
        const QByteArray garbage("\x89PNG\r\n\x1a\n not settings at all");
        row("garbage", garbage, true, {"not"}, garbage);
        const QByteArray equalsReplaced = replacedOnce(storeWithRecords(), "themeMode=", "themeMode<");
        row("an equals sign replaced", equalsReplaced, true, {"themeMode"}, equalsReplaced);
        const QByteArray quoteLost = replacedOnce(storeWithRecords(), "each side  \"", "each side  ");
        row("a quote that lost its end", quoteLost, true, {}, quoteLost);
        row("a store that reads", storeWithRecords(), false, {}, {});

        // An earlier release's store still holds the tokens: the copy keeps every other byte.
        QSettings::SettingsMap legacy;
        (void)SettingsFileCodec::parse(storeWithRecords(), legacy);
        const QByteArray withoutTokens = SettingsFileCodec::serialize(legacy);
        legacy.insert(QStringLiteral("accessToken"), QStringLiteral("eyJ0.legacy-access.c2ln"));
        legacy.insert(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh-7f3a"));
        const QByteArray nulBytes(48, '\0');
        row("an earlier release's tokens, NUL bytes appended",
            SettingsFileCodec::serialize(legacy) + nulBytes, true, {}, withoutTokens + nulBytes);
        QByteArray damagedToken = SettingsFileCodec::serialize(legacy);
        damagedToken = replacedOnce(damagedToken, "accessToken=",
                                    "acc\xff"
                                    "ssToken=");
        row("an earlier release's token, its name damaged", damagedToken, true, {"acc"}, withoutTokens);
    }

    void damagedStoreIsKeptAsideAtStart()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, keptAside);
        QFETCH(QStringList, dropped);
        QFETCH(QByteArray, copy);
        replaceStoreFile(text);
        const QString folder = QFileInfo(storePath()).absolutePath();
        const QStringList before = entriesOf(folder);
        const qsizetype records = recordsOf(QStringLiteral("preferences_set_aside"));
        QVariantMap readable;
        {
            QSettings::SettingsMap values;
            // A token's line that damage reached does not come back into the store.
            (void)SettingsFileCodec::parse(text, values,
                                           {QStringLiteral("accessToken"), QStringLiteral("refreshToken")});
            readable = values;
        }

        const QString kept = PreferencesStore::setAsideDamaged();

        if (!keptAside) {
            QVERIFY(kept.isEmpty());
            QCOMPARE(entriesOf(folder), before);
            QCOMPARE(contentOf(storePath()), text);
            return;
        }
        QCOMPARE(QFileInfo(kept).absolutePath(), folder);
        QVERIFY2(QFileInfo(kept).fileName().startsWith(QStringLiteral("desktop.conf.unreadable-")),
                 qPrintable(kept));
        QCOMPARE(contentOf(kept), copy);
        QCOMPARE(FileModes::of(kept), QStringLiteral("0600"));
        QCOMPARE(PreferencesStore::keptAside(), kept);
        QCOMPARE(entriesOf(folder), QStringList(before) << QFileInfo(kept).fileName());
        QCOMPARE(recordsOf(QStringLiteral("preferences_set_aside")), records + 1);
        const LogRecorder::Record record = m_log->withEvent(QStringLiteral("preferences_set_aside")).last();
        QCOMPARE(record.field(QStringLiteral("kept_as")), QFileInfo(kept).fileName());
        QCOMPARE(record.field(QStringLiteral("dropped")), dropped.join(u','));
        // The log's masks leave the name as it is: its date is no secret and no phone number.
        QCOMPARE(DiagnosticLogger::redact(QFileInfo(kept).fileName(), QStringLiteral("kept_as")),
                 QFileInfo(kept).fileName());
        QCOMPARE(FileModes::of(storePath()), QStringLiteral("0600"));
        {
            // Every key that read is in the store, which now reads whole and saves again.
            const auto store = PreferencesStore::open();
            QCOMPARE(store->status(), QSettings::NoError);
            const QString difference = differenceBetween(valuesOf(*store), readable);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            store->setValue(QStringLiteral("language"), QStringLiteral("ar"));
            store->sync();
            QCOMPARE(store->status(), QSettings::NoError);
        }
        QCOMPARE(readByQt(contentOf(storePath())).value(QStringLiteral("language")).toString(),
                 QStringLiteral("ar"));
        // Once is enough: the store now reads.
        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());
        QCOMPARE(contentOf(kept), copy);
        QVERIFY(QFile::remove(kept));
    }

    // Copies an earlier release kept whole may hold the tokens an older one stored in the file: the
    // next start takes those lines out of them, and out of nothing else, once.
    void copiesKeptAsideLoseTheirSecretsAtStart()
    {
        replaceStoreFile(storeWithRecords());
        const QString folder = QFileInfo(storePath()).absolutePath();
        const QString earlier = folder + QStringLiteral("/desktop.conf.unreadable-20240501.120000");
        QSettings::SettingsMap values;
        (void)SettingsFileCodec::parse(storeWithRecords(), values);
        values.insert(QStringLiteral("accessToken"), QStringLiteral("eyJ0.legacy-access.c2ln"));
        values.insert(QStringLiteral("refreshToken"), QStringLiteral("legacy-refresh-7f3a"));
        values.insert(QStringLiteral("watermarkPhone/5e0f1c2d"), QStringLiteral("+201012345678"));
        const QByteArray copy =
            replacedOnce(SettingsFileCodec::serialize(values) + QByteArray(16, '\0'), "refreshToken=",
                         "refre\xff"
                         "hToken=");
        const QByteArray withoutSecrets =
            withoutLine(withoutLine(withoutLine(copy, "accessToken="), "refre\xff"), "5e0f1c2d=");
        QVERIFY(withoutSecrets.size() < copy.size() - 90);
        QVERIFY(writeFile(earlier, copy));
        const qsizetype scrubbed = recordsOf(QStringLiteral("preferences_copy_scrubbed"));
        const QStringList entries = entriesOf(folder);

        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());

        QCOMPARE(contentOf(earlier), withoutSecrets);
        QCOMPARE(FileModes::of(earlier), QStringLiteral("0600"));
        QCOMPARE(entriesOf(folder), entries);
        QCOMPARE(m_log->withEvent(QStringLiteral("preferences_copy_scrubbed")).size(), scrubbed + 1);
        QVERIFY(PreferencesStore::setAsideDamaged().isEmpty());
        QCOMPARE(m_log->withEvent(QStringLiteral("preferences_copy_scrubbed")).size(), scrubbed + 1);
        QCOMPARE(contentOf(earlier), withoutSecrets);
        QVERIFY(QFile::remove(earlier));
    }

    // A start whose repair did not land finds the damage again, and the copy an earlier start
    // kept of the same bytes: it keeps no second one.
    void damagedStoreIsKeptAsideOnce()
    {
        const QByteArray text = replacedOnce(storeWithRecords(), "themeMode=", "themeMode<");
        replaceStoreFile(text);
        const QString folder = QFileInfo(storePath()).absolutePath();
        const QString earlier = folder + QStringLiteral("/desktop.conf.unreadable-20240501.120000");
        QVERIFY(writeFile(earlier, text));
        const QStringList before = entriesOf(folder);

        QCOMPARE(PreferencesStore::setAsideDamaged(), earlier);

        QCOMPARE(entriesOf(folder), before);
        QCOMPARE(contentOf(earlier), text);
        const auto store = PreferencesStore::open();
        QCOMPARE(store->status(), QSettings::NoError);
        QVERIFY(!store->contains(QStringLiteral("themeMode")));
        QCOMPARE(store->value(QStringLiteral("OfflineDownloads")).toString(), downloadRecords());
        QVERIFY(QFile::remove(earlier));
    }

    // A checked write that does not land says whether the disk had no room for it, puts the keys
    // back as they read before, and so never lands later with the write of another key; the store
    // still reads. A full disk is told from other failures: a volume filled to its last byte
    // (Qt's lock file is refused before the text is written), one without room for the text, a
    // file size limit and a read-only volume.
    void checkedWriteSaysWhyAndLeavesNothingPending_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<qsizetype>("valueBytes");
        QTest::addColumn<PreferencesStore::Write>("written");
        using Write = PreferencesStore::Write;
        QTest::newRow("a volume full to its last byte")
            << QStringLiteral("full") << qsizetype(16) << Write::NoRoom;
        // Two of the volume's four pages hold the store and Qt's lock file while the text is written.
        QTest::newRow("a volume without room for the text")
            << QStringLiteral("short") << qsizetype(12 * 1024) << Write::NoRoom;
        QTest::newRow("a file size limit") << QStringLiteral("limit") << qsizetype(4 * 1024) << Write::Failed;
        QTest::newRow("a read-only volume") << QStringLiteral("read-only") << qsizetype(16) << Write::Failed;
    }

    void checkedWriteSaysWhyAndLeavesNothingPending()
    {
        QFETCH(QString, cause);
        QFETCH(qsizetype, valueBytes);
        QFETCH(PreferencesStore::Write, written);
        const QString key = QStringLiteral("downloads/records");
        const bool onVolume = cause != QLatin1String("limit");
        if (onVolume && !quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString folder = QFileInfo(storePath()).absolutePath();
        std::optional<quorin::test::SmallVolume> volume;
        if (onVolume) {
            volume.emplace(folder, 16 * 1024);
            if (!volume->mounted())
                QSKIP(qPrintable(QStringLiteral("a small volume could not be mounted: ") + volume->error()));
        }
        replaceStoreFile(fixture());
        QCOMPARE(PreferencesStore::writeValues({{key, QStringLiteral("before")}}),
                 PreferencesStore::Write::Written);
        const QByteArray before = contentOf(storePath());

        const QString after(valueBytes, u'x');
        {
            std::optional<FileSizeLimit> limit;
            if (cause == QLatin1String("full"))
                QVERIFY(volume->fill());
            else if (cause == QLatin1String("limit"))
                limit.emplace(rlim_t(before.size() + 1024));
            else if (cause == QLatin1String("read-only"))
                QVERIFY2(volume->remount(quorin::test::SmallVolume::Mode::ReadOnly),
                         qPrintable(volume->error()));
            QCOMPARE(PreferencesStore::writeValues({{key, after}, {QStringLiteral("themeMode"), QVariant()}}),
                     written);
            const auto store = PreferencesStore::open();
            QVERIFY(!PreferencesStore::readFailed(*store));
            QCOMPARE(store->value(key).toString(), QStringLiteral("before"));
            QCOMPARE(store->value(QStringLiteral("themeMode")),
                     readByQt(fixture()).value(QStringLiteral("themeMode")));
        }
        QCOMPARE(contentOf(storePath()), before);

        // Room made: the write of another key lands alone.
        if (cause == QLatin1String("full"))
            QVERIFY(volume->makeRoom());
        else if (cause == QLatin1String("read-only"))
            QVERIFY2(volume->remount(quorin::test::SmallVolume::Mode::Writable), qPrintable(volume->error()));
        QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                 PreferencesStore::Write::Written);
        QVariantMap expected = readByQt(before);
        expected.insert(QStringLiteral("volume"), QStringLiteral("3"));
        const QString difference = differenceBetween(parsedHere(contentOf(storePath())), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(PreferencesStore::writeValues({{key, QVariant()}, {QStringLiteral("volume"), QVariant()}}),
                 PreferencesStore::Write::Written);
        QVERIFY(!PreferencesStore::open()->contains(key));
        if (onVolume)
            QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("desktop.conf")});
    }

    void aFailedWriteLeavesNothingForALaterWriteToCarry_data()
    {
        QTest::addColumn<QString>("key");
        // Invalid: the key is absent before, or the change removes it.
        QTest::addColumn<QVariant>("before");
        QTest::addColumn<QVariant>("change");
        QTest::addColumn<QVariant>("theirs");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("returning");
        QTest::addColumn<QString>("next");
        struct Key
        {
            const char *name;
            QString key;
            QVariant before;
            QVariant change;
            QVariant theirs;
        };
        const auto strokes = [](const QString &numbers) {
            QJsonArray list;
            for (const QString &number : numbers.split(u','))
                list.append(QJsonObject{{QStringLiteral("page"), 0}, {QStringLiteral("s"), number.toInt()}});
            return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        };
        const auto records = [](const QString &lectures) {
            QJsonArray list;
            for (const QString &lecture : lectures.split(u','))
                list.append(QJsonObject{{QStringLiteral("courseId"), QStringLiteral("c-101")},
                                        {QStringLiteral("lectureId"), lecture}});
            return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        };
        const QList<Key> keys{
            {"a preference", QStringLiteral("themeMode"), QStringLiteral("dark"), QStringLiteral("light"),
             QStringLiteral("system")},
            {"a PDF's strokes", QStringLiteral("annotations_A/annotationsJson"),
             strokes(QStringLiteral("1,2")), strokes(QStringLiteral("1,2,3")),
             strokes(QStringLiteral("1,2,4"))},
            {"the offline downloads list", QStringLiteral("OfflineDownloads"), records(QStringLiteral("r-1")),
             records(QStringLiteral("r-1,r-2")), records(QStringLiteral("r-1,r-3"))},
            {"the sign-out mark kept", QStringLiteral("signedOut"), QVariant(), QStringLiteral("true"),
             QStringLiteral("false")},
            {"the sign-out mark cleared", QStringLiteral("signedOut"), QStringLiteral("true"), QVariant(),
             QStringLiteral("false")},
        };
        for (const Key &key : keys) {
            for (const QString &failure :
                 {QStringLiteral("a full volume"), QStringLiteral("the file gone")}) {
                for (const QString &returning :
                     {QStringLiteral("as it was"), QStringLiteral("with another key changed"),
                      QStringLiteral("with the same key changed")}) {
                    for (const QString &next : {QStringLiteral("a checked write of another key"),
                                                QStringLiteral("a write of another key through Qt"),
                                                QStringLiteral("a store opened")}) {
                        QTest::addRow("%s refused by %s; the file back %s; then %s", key.name,
                                      qPrintable(failure), qPrintable(returning), qPrintable(next))
                            << key.key << key.before << key.change << key.theirs << failure << returning
                            << next;
                    }
                }
            }
        }
    }

    // A checked write that fails (a full volume, the file taken away within the write) leaves
    // nothing in Qt's cache of the file: when the file is back (as it was, or as another program
    // wrote it since, another key changed or the same one), neither the next write of any key nor
    // the next store opened writes the refused change or the value from before over what the file
    // holds, and the store reads the file as it is. The change written again lands beside every
    // key the other program wrote.
    void aFailedWriteLeavesNothingForALaterWriteToCarry()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, before);
        QFETCH(QVariant, change);
        QFETCH(QVariant, theirs);
        QFETCH(QString, failure);
        QFETCH(QString, returning);
        QFETCH(QString, next);
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        // A volume of each row's own: the store's file is new to every row.
        const QString folder = QFileInfo(storePath()).absolutePath();
        quorin::test::SmallVolume volume(folder, 64 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        QSettings::SettingsMap values = parsedHere(fixture());
        if (before.isValid())
            values.insert(key, before);
        replaceStoreFile(checked(SettingsFileCodec::serialize(values)));
        const QByteArray text = contentOf(storePath());
        QCOMPARE(PreferencesStore::open()->value(key), before);

        const QString away = storePath() + QStringLiteral(".away");
        const auto removeAway = qScopeGuard([&away] { QFile::remove(away); });
        if (failure == QLatin1String("a full volume")) {
            QVERIFY(volume.fill());
            QCOMPARE(PreferencesStore::writeValues({{key, change}}), PreferencesStore::Write::NoRoom);
            QVERIFY(volume.makeRoom());
        } else {
            // The store was open for the write when the file went.
            const auto store = PreferencesStore::open();
            QVERIFY(QDir().rename(storePath(), away));
            QCOMPARE(PreferencesStore::writeValues(*store, {{key, change}}), PreferencesStore::Write::Failed);
            QVERIFY(!QFileInfo::exists(storePath()));
            QVERIFY(QDir().rename(away, storePath()));
        }
        QCOMPARE(contentOf(storePath()), text);

        if (returning != QLatin1String("as it was")) {
            if (returning == QLatin1String("with another key changed"))
                values.insert(QStringLiteral("language"), QStringLiteral("en"));
            else
                values.insert(key, theirs);
            values.insert(QStringLiteral("restoredBy"), QStringLiteral("another program"));
            // Another program's save: a file of its own moved into the place.
            const QString saved = storePath() + QStringLiteral(".saved");
            QVERIFY(writeFile(saved, checked(SettingsFileCodec::serialize(values))));
            QCOMPARE(
                std::rename(QFile::encodeName(saved).constData(), QFile::encodeName(storePath()).constData()),
                0);
        }
        if (next == QLatin1String("a checked write of another key")) {
            QCOMPARE(PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                     PreferencesStore::Write::Written);
            values.insert(QStringLiteral("volume"), QStringLiteral("3"));
        } else if (next == QLatin1String("a write of another key through Qt")) {
            const auto store = PreferencesStore::open();
            store->setValue(QStringLiteral("volume"), QStringLiteral("3"));
            store->sync();
            QCOMPARE(store->status(), QSettings::NoError);
            values.insert(QStringLiteral("volume"), QStringLiteral("3"));
        }
        {
            const auto store = PreferencesStore::open();
            QVERIFY(!PreferencesStore::readFailed(*store));
            const QString difference = differenceBetween(valuesOf(*store), values);
            QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("the store reads ") + difference));
        }
        QString difference = differenceBetween(parsedHere(contentOf(storePath())), values);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("the file holds ") + difference));

        // Its owner writes the change again: it lands beside what the other program wrote.
        QCOMPARE(PreferencesStore::writeValues({{key, change}}), PreferencesStore::Write::Written);
        if (change.isValid())
            values.insert(key, change);
        else
            values.remove(key);
        difference = differenceBetween(parsedHere(contentOf(storePath())), values);
        QVERIFY2(difference.isEmpty(),
                 qPrintable(QStringLiteral("written again, the file holds ") + difference));
    }

    // A store on a volume that fills up: the write that does not fit fails, and the file stays as
    // it was. The new text is smaller than Qt's write buffer, so only a checked flush meets the
    // full disk before Qt's own commit.
    void fullVolumeKeepsTheStore()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString folder = QFileInfo(storePath()).absolutePath();
        const quorin::test::SmallVolume volume(folder, 8192);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        replaceStoreFile(fixture());
        const auto store = PreferencesStore::open();
        QCOMPARE(store->status(), QSettings::NoError);
        store->setValue(QStringLiteral("downloads/records"), QString(6 * 1024, u'x'));
        store->sync();
        QCOMPARE(store->status(), QSettings::AccessError);
        QCOMPARE(contentOf(storePath()), fixture());
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("desktop.conf")});
        store->remove(QStringLiteral("downloads/records"));
        store->sync();
    }
};

QTEST_GUILESS_MAIN(tst_PreferencesStore)
#include "tst_PreferencesStore.moc"
