/*
 * Saves diagnostic bundles through SettingsController and checks the ZIP file that lands in the
 * downloads folder, along with the path, signal, log record and opened folder that go with it. A
 * test puts log files in place with writeLog, calls saveDiagnosticBundle and hands the file's
 * bytes to ZipInspector; systemValues and systemKeys then take its system.txt apart. The tests
 * share the log folder and the downloads folder on disk, so cleanup removes both after each test,
 * and init builds a fresh controller before each one.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/StoredZipWriter.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/LogRecorder.h"
#include "testsupport/SmallVolume.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>
#include <memory>
#include <sys/stat.h>

using quorin::StoredZipWriter;
using SystemValues = QMap<QString, QString>;
// Lets the mode travel through a QVariant as a data column of failedSaveIsSaid. The macro has to
// stand at global scope.
Q_DECLARE_METATYPE(quorin::test::SmallVolume::Mode)

namespace {

// Compared as a whole list with the keys of system.txt, so the order counts too: a key added to
// the description needs its entry here at the same place.
const QStringList kSystemKeys = {
    QStringLiteral("app_version"),          QStringLiteral("build_number"),
    QStringLiteral("source_commit"),        QStringLiteral("qt_version"),
    QStringLiteral("media_backend"),        QStringLiteral("render_backend"),
    QStringLiteral("platform_plugin"),      QStringLiteral("os"),
    QStringLiteral("architecture"),         QStringLiteral("locale"),
    QStringLiteral("layout_direction"),     QStringLiteral("animation_speed"),
    QStringLiteral("detailed_diagnostics"), QStringLiteral("detailed_expiry_utc"),
    QStringLiteral("log_time_start_utc"),   QStringLiteral("log_time_end_utc"),
    QStringLiteral("dropped_events"),       QStringLiteral("failure_code"),
};

// The CRC-32 of ZIP, bit by bit, apart from the writer's table.
quint32 bitwiseCrc32(const QByteArray &data)
{
    // Starts with all bits set and is inverted at the end, so empty data gives ~0xFFFFFFFF, which
    // is 0, as the "empty" row of checksum_data expects.
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : data) {
        // Without the cast a byte such as 0x80 would be sign-extended where char is signed, and
        // would flip the upper 24 bits as well.
        crc ^= quint8(byte);
        // 0U - (crc & 1U) is a mask without a branch: all ones when the bit about to be shifted
        // out is 1, so the polynomial is applied, and zero when it is 0.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// Reads a stored ZIP archive back and checks every field the writer must fill in; error() names
// the first that is wrong.
class ZipInspector
{
public:
    // One archive member. The crc is the value the archive states, which inspect() compares with
    // one computed from data.
    struct Entry
    {
        QByteArray name;
        QByteArray data;
        quint32 crc = 0;
    };

    // Parses at once, so error() and entries() are final when the constructor returns. An empty
    // array, as saved() passes after a failed save, ends with the end record error.
    explicit ZipInspector(QByteArray archive)
        : m_archive(std::move(archive))
    {
        inspect();
    }

    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QList<Entry> entries() const { return m_entries; }
    // Gives an empty array for an unknown name too, so an empty result alone does not prove that
    // the entry exists.
    [[nodiscard]] QByteArray data(const QByteArray &name) const
    {
        for (const Entry &entry : m_entries) {
            if (entry.name == name)
                return entry.data;
        }
        return {};
    }
    [[nodiscard]] QStringList names() const
    {
        QStringList list;
        for (const Entry &entry : m_entries)
            list.append(QString::fromUtf8(entry.name));
        return list;
    }

private:
    QByteArray m_archive;
    QList<Entry> m_entries;
    QString m_error;

    // Past the end it gives all ones, which matches none of the signatures, so a cut archive fails
    // a check instead of being read out of bounds. The pointer form of qFromLittleEndian also
    // copes with unaligned offsets, which names of odd length bring about.
    [[nodiscard]] quint32 read32(qsizetype at) const
    {
        return at + 4 <= m_archive.size() ? qFromLittleEndian<quint32>(m_archive.constData() + at)
                                          : 0xFFFFFFFFU;
    }
    [[nodiscard]] quint16 read16(qsizetype at) const
    {
        return at + 2 <= m_archive.size() ? qFromLittleEndian<quint16>(m_archive.constData() + at) : 0xFFFFU;
    }
    // Keeps the first failure only, since later ones often follow from it. The result lets
    // inspect() stop where the next offsets would rest on a wrong value; where it is ignored, the
    // inspection goes on.
    bool expect(bool holds, const QString &what)
    {
        if (!holds && m_error.isEmpty())
            m_error = what;
        return holds;
    }

    void inspect()
    {
        // The end record is 22 bytes long without a comment, so it is looked for at that one
        // place. An archive shorter than that gives a negative offset, which is refused before
        // anything is read.
        const qsizetype end = m_archive.size() - 22;
        if (!expect(end >= 0 && read32(end) == 0x06054b50, QStringLiteral("end record signature")))
            return;
        const quint16 count = read16(end + 8);
        expect(read16(end + 4) == 0 && read16(end + 6) == 0, QStringLiteral("end record disks"));
        expect(read16(end + 10) == count, QStringLiteral("end record total count"));
        expect(read16(end + 20) == 0, QStringLiteral("archive comment"));
        const quint32 centralSize = read32(end + 12);
        const quint32 centralOffset = read32(end + 16);
        // The directory has to reach exactly to the end record, with no gap between them. The
        // offset is widened first so that adding two large 32-bit values does not wrap on a 64-bit
        // system.
        if (!expect(qsizetype(centralOffset) + centralSize == end,
                    QStringLiteral("central directory bounds")))
            return;

        // Two positions advance together: record through the central directory and nextLocal
        // through the local headers and their data. After the last entry the first must have
        // reached the end record and the second the start of the directory.
        qsizetype record = centralOffset;
        qsizetype nextLocal = 0;
        for (int index = 0; index < count; ++index) {
            if (!expect(read32(record) == 0x02014b50, QStringLiteral("central record signature")))
                return;
            expect(read16(record + 4) == 20 && read16(record + 6) == 20, QStringLiteral("central versions"));
            // Method 0 means stored, so the data can be compared without unpacking it.
            expect(read16(record + 8) == 0 && read16(record + 10) == 0,
                   QStringLiteral("central flags/method"));
            // Zero stamps are what Python later lists as (1980, 0, 0, 0, 0, 0).
            expect(read16(record + 12) == 0 && read16(record + 14) == 0, QStringLiteral("central time/date"));
            const quint32 crc = read32(record + 16);
            const quint32 size = read32(record + 20);
            // Stored data has the same compressed and uncompressed size.
            expect(read32(record + 24) == size, QStringLiteral("central sizes"));
            const quint16 nameLength = read16(record + 28);
            expect(read16(record + 30) == 0 && read16(record + 32) == 0,
                   QStringLiteral("central extra/comment"));
            expect(read16(record + 34) == 0 && read16(record + 36) == 0 && read32(record + 38) == 0,
                   QStringLiteral("central disk and attributes"));
            const quint32 local = read32(record + 42);
            const QByteArray name = m_archive.mid(record + 46, nameLength);
            // A central record has 46 fixed bytes before the name; extra field and comment were
            // required to be empty above. For "system.txt" the step is 46 + 10 = 56 bytes.
            record += 46 + nameLength;

            // Local headers follow one another from the start, in the central directory's order.
            if (!expect(local == nextLocal && read32(local) == 0x04034b50,
                        QStringLiteral("local header offset")))
                return;
            expect(read16(local + 4) == 20 && read16(local + 6) == 0 && read16(local + 8) == 0,
                   QStringLiteral("local version/flags/method"));
            expect(read16(local + 10) == 0 && read16(local + 12) == 0, QStringLiteral("local time/date"));
            // The local header repeats the CRC and both sizes. With flags of 0 they must stand
            // here and cannot be left to a data descriptor behind the data.
            expect(read32(local + 14) == crc && read32(local + 18) == size && read32(local + 22) == size,
                   QStringLiteral("local CRC and sizes"));
            expect(read16(local + 26) == nameLength && read16(local + 28) == 0,
                   QStringLiteral("local name/extra"));
            expect(m_archive.mid(local + 30, nameLength) == name, QStringLiteral("local name"));
            // mid() returns what there is when the size reaches past the end, so a cut entry shows
            // up in the checks that follow.
            const QByteArray data = m_archive.mid(local + 30 + nameLength, size);
            expect(bitwiseCrc32(data) == crc, QStringLiteral("CRC-32 of ") + QString::fromUtf8(name));
            // A local header has 30 fixed bytes before the name. With "system.txt" holding 300
            // bytes at offset 0, the next header must be at 30 + 10 + 300 = 340.
            nextLocal = local + 30 + nameLength + size;
            m_entries.append({name, data, crc});
        }
        // Catches stray bytes between the last entry's data and the directory.
        expect(nextLocal == centralOffset, QStringLiteral("central directory offset"));
        // Catches a count in the end record that is lower than the number of records in the
        // directory.
        expect(record == end, QStringLiteral("central directory size"));
    }
};

// The exit code stays -1 when the tool does not start, crashes or takes longer than a minute, so
// comparing it with 0 fails in those cases too.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error output is merged in, so a complaint is found by the text checks whichever stream the
    // tool uses for it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// A file that cannot be opened reads as empty, which ZipInspector then reports as an error.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the key=value lines below the title line. A line is split at its first '=', so a value may
// hold more of them, and lines without a key are left out.
QMap<QString, QString> systemValues(const QString &text)
{
    QMap<QString, QString> values;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines.mid(1)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

// Unlike systemValues, keeps the order, repeated keys and lines without '=', which are listed
// whole. A stray or doubled line therefore breaks the comparison with kSystemKeys.
QStringList systemKeys(const QString &text)
{
    QStringList keys;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines.mid(1)) {
        if (!line.isEmpty())
            keys.append(line.section(QLatin1Char('='), 0, 0));
    }
    return keys;
}

// Every file below a folder, by path, with its contents.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files are listed too, so that a temporary file with a leading dot left behind by a
    // failed save is noticed.
    QDirIterator iterator(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        files.insert(path, readAll(path));
    }
    return files;
}

} // namespace

// Captures what the controller asks the file manager to open.
class OpenedFolders : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Found by its name, "open", through the meta-object system, so it has to remain a slot or
    // invokable method that takes a QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Diagnostic bundles written by the settings controller from log files the test puts where the
// diagnostics log keeps them, read back by the test, by unzip and by Python's zipfile.
class tst_DiagnosticBundle : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SettingsController> m_settings;
    OpenedFolders m_opened;

    // An empty suffix is the current log; ".1", ".2" and so on are the older ones.
    static QString logPath(const QString &suffix = QString())
    {
        return DiagnosticLogger::logFilePath() + suffix;
    }
    // cleanup() deletes this folder with everything in it, and one test puts a plain file in its
    // place.
    static QString downloads() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

    // Writes straight to the file, past DiagnosticLogger, so the content arrives in exactly the
    // form given here. Without a valid time the file keeps the time of writing. False means that a
    // step failed, so callers wrap the call in QVERIFY.
    static bool writeLog(const QString &suffix, const QByteArray &content, const QDateTime &modified = {})
    {
        QDir().mkpath(QFileInfo(logPath()).absolutePath());
        QFile file(logPath(suffix));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return false;
        // Written out first, or closing the file would stamp it again.
        return file.flush() &&
               (!modified.isValid() || file.setFileTime(modified, QFileDevice::FileModificationTime));
    }

    // Saves a bundle and reads it back; an empty inspector on a failed save.
    ZipInspector saved(const QString &failureCode = QString())
    {
        const QString path = m_settings->saveDiagnosticBundle(failureCode);
        return ZipInspector(path.isEmpty() ? QByteArray() : readAll(path));
    }

    QString savedSystemText(const QString &failureCode = QString())
    {
        // Any fault in the archive gives an empty text, so systemDescription already fails at its
        // check of the title line.
        const ZipInspector archive = saved(failureCode);
        return archive.error().isEmpty() ? QString::fromUtf8(archive.data("system.txt")) : QString();
    }

private Q_SLOTS:
    // The names come before anything asks for a standard path, because application folders are
    // built from them. The version set here is the one systemDescription expects in app_version.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        // Sends file URLs opened through QDesktopServices to m_opened instead of the desktop,
        // where init() clears them before each test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
    }

    // The handler must not outlast m_opened, which is destroyed with the test object.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        m_settings = SettingsController::createWithStore(&quorin::PreferencesStore::open);
        // Language and speed are set explicitly, so that Arabic or quarter speed from a
        // systemDescription row cannot carry over into another test.
        m_settings->setLanguage(QStringLiteral("en"));
        m_settings->setAnimationSpeedMultiplier(1.0F);
        m_opened.urls.clear();
    }

    void cleanup()
    {
        // The controller goes first, so that it no longer exists when its folders are removed.
        m_settings.reset();
        QDir(QFileInfo(logPath()).absolutePath()).removeRecursively();
        // After the "folder" row of failedSaveLeavesNoPathAndNoFile the downloads path is a plain
        // file, which removeRecursively would not delete. The casts give both branches the type
        // void and drop their results.
        QFileInfo(downloads()).isDir() ? (void)QDir(downloads()).removeRecursively()
                                       : (void)QFile::remove(downloads());
    }

    void checksum_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("crc");
        // The usual check value for this CRC: the nine digits as ASCII text.
        QTest::newRow("check value") << QByteArray("123456789") << quint32(0xCBF43926U);
        QTest::newRow("empty") << QByteArray() << quint32(0);
        QTest::newRow("one byte") << QByteArray("a") << quint32(0xE8B7BE43U);
        // Includes the bytes from 0x80 up, which are negative where char is signed and go wrong if
        // they are not taken as unsigned.
        QTest::newRow("every byte value") << [] {
            QByteArray all;
            for (int value = 0; value < 256; ++value)
                all.append(char(value));
            return all;
        }() << quint32(0x29058C73U);
    }

    // Checks both implementations against fixed numbers, so a mistake shared by the writer and the
    // inspector's own CRC cannot pass unseen.
    void checksum()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint32, crc);
        QCOMPARE(StoredZipWriter::crc32(data), crc);
        QCOMPARE(bitwiseCrc32(data), crc);
    }

    void archiveHoldsTheDescriptionAndTheLogFiles()
    {
        QVERIFY(writeLog(QString(), "current record\n"));
        // There is no ".1" here: a gap in the numbering must not end the search for older logs.
        QVERIFY(writeLog(QStringLiteral(".2"), "older record\n"));
        QSignalSpy changed(m_settings.get(), &SettingsController::diagnosticBundleChanged);
        const QString path = m_settings->saveDiagnosticBundle(QStringLiteral("AUTH_FAILED"));
        QVERIFY(!path.isEmpty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_settings->lastDiagnosticBundlePath(), path);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(downloads()).absoluteFilePath());
        // The name carries the time only to the second, which is why two quick saves can meet on
        // one name, as secondSaveInTheSameSecondReplacesTheFirst expects.
        QVERIFY(QRegularExpression(QStringLiteral("^quorin-diagnostics-\\d{8}-\\d{6}\\.zip$"))
                    .match(QFileInfo(path).fileName())
                    .hasMatch());

        const ZipInspector archive(readAll(path));
        QVERIFY2(archive.error().isEmpty(), qPrintable(archive.error()));
        // The order counts: first the description, then the current log, then the older ones.
        QCOMPARE(archive.names(),
                 (QStringList{QStringLiteral("system.txt"), QStringLiteral("logs/quorin.log"),
                              QStringLiteral("logs/quorin.log.2")}));
        QCOMPARE(archive.data("logs/quorin.log"), QByteArray("current record\n"));
        QCOMPARE(archive.data("logs/quorin.log.2"), QByteArray("older record\n"));

        // Independent readers judge the archive as well, since ZipInspector could share a
        // misreading of the format with the writer.
        const ToolRun unzip = runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
        QCOMPARE(unzip.exitCode, 0);
        QVERIFY2(unzip.output.contains(QLatin1String("No errors detected")), qPrintable(unzip.output));
        // zipfile -t exits 0 even when a CRC does not match; it says so in its output.
        const ToolRun zipTest =
            runTool(QStringLiteral("python3"),
                    {QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), path});
        QCOMPARE(zipTest.exitCode, 0);
        QVERIFY2(!zipTest.output.contains(QLatin1String("corrupted")), qPrintable(zipTest.output));
        // Prints each entry's name, time and method. Zero date fields are listed as 1980 with
        // month and day 0, and the last 0 is the stored method.
        const ToolRun listing =
            runTool(QStringLiteral("python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral("import sys, zipfile\n"
                                    "for info in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                    "    print(info.filename, info.date_time, info.compress_type)\n"),
                     path});
        QCOMPARE(listing.exitCode, 0);
        QCOMPARE(listing.output, QStringLiteral("system.txt (1980, 0, 0, 0, 0, 0) 0\n"
                                                "logs/quorin.log (1980, 0, 0, 0, 0, 0) 0\n"
                                                "logs/quorin.log.2 (1980, 0, 0, 0, 0, 0) 0\n"));
        // The copy holds the log's contents: only the owner may read it.
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // Only the permission bits are kept, and they are compared as octal text so that a failure
        // prints a readable mode.
        QCOMPARE(QString::number(status.st_mode & 0777, 8), QStringLiteral("600"));
    }

    // An empty log still gets its entry, with a size and a CRC of 0, rather than being left out.
    void emptyLogFileGivesAnEmptyEntry()
    {
        QVERIFY(writeLog(QString(), QByteArray()));
        const ZipInspector archive = saved();
        QVERIFY2(archive.error().isEmpty(), qPrintable(archive.error()));
        QCOMPARE(archive.entries().size(), 2);
        QCOMPARE(archive.entries().last().data.size(), 0);
        QCOMPARE(archive.entries().last().crc, quint32(0));
    }

    void systemDescription_data()
    {
        QTest::addColumn<QString>("failureCode");
        QTest::addColumn<QByteArray>("mediaBackend"); // null: unset
        QTest::addColumn<float>("animationSpeed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<SystemValues>("expected");

        // Names the five values that depend on the row; systemDescription checks those that are
        // the same for every row by itself.
        const auto values = [](const QString &code, const QString &media, const QString &speed,
                               const QString &locale, const QString &direction) {
            return QMap<QString, QString>{{QStringLiteral("failure_code"), code},
                                          {QStringLiteral("media_backend"), media},
                                          {QStringLiteral("animation_speed"), speed},
                                          {QStringLiteral("locale"), locale},
                                          {QStringLiteral("layout_direction"), direction}};
        };
        // The code is expected as its fingerprint, not as the text passed in.
        QTest::newRow("failure code, defaults")
            << QStringLiteral("AUTH_FAILED") << QByteArray() << 1.0F << QStringLiteral("en")
            << values(DiagnosticLogger::fingerprint(QStringLiteral("AUTH_FAILED")), QStringLiteral("default"),
                      QStringLiteral("1"), QStringLiteral("en_US"), QStringLiteral("ltr"));
        // The language decides both locale and direction: "ar" gives ar_EG and rtl, "en" gives
        // en_US and ltr. The speeds 0.5 and 0.25 are exact as floats, so they print without
        // rounding digits.
        QTest::newRow("no failure code, media backend set, half speed, Arabic")
            << QString() << QByteArray("gstreamer") << 0.5F << QStringLiteral("ar")
            << values(QStringLiteral("none"), QStringLiteral("gstreamer"), QStringLiteral("0.5"),
                      QStringLiteral("ar_EG"), QStringLiteral("rtl"));
        QTest::newRow("quarter speed")
            << QStringLiteral("X") << QByteArray("ffmpeg") << 0.25F << QStringLiteral("en")
            << values(DiagnosticLogger::fingerprint(QStringLiteral("X")), QStringLiteral("ffmpeg"),
                      QStringLiteral("0.25"), QStringLiteral("en_US"), QStringLiteral("ltr"));
    }

    void systemDescription()
    {
        QFETCH(QString, failureCode);
        QFETCH(QByteArray, mediaBackend);
        QFETCH(float, animationSpeed);
        QFETCH(QString, language);
        // The alias is needed here because the comma in QMap<QString, QString> would split the
        // macro's arguments.
        QFETCH(SystemValues, expected);

        const QByteArray previousBackend = qgetenv("QT_MEDIA_BACKEND");
        // A null column means that the variable does not exist at all, which the description has
        // to report as "default".
        if (mediaBackend.isNull())
            qunsetenv("QT_MEDIA_BACKEND");
        else
            qputenv("QT_MEDIA_BACKEND", mediaBackend);
        m_settings->setAnimationSpeedMultiplier(animationSpeed);
        m_settings->setLanguage(language);
        const QString text = savedSystemText(failureCode);
        // Done before the first check, because a failing QVERIFY returns from the function at once
        // and would leave the row's value in the environment for later tests.
        qputenv("QT_MEDIA_BACKEND", previousBackend);

        QVERIFY(text.startsWith(QLatin1String("Quorin desktop diagnostic bundle\n")));
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY(!text.contains(QLatin1Char('\r')));
        // Asks for exactly these keys in this order, so a missing, extra or repeated line fails
        // even if the values checked below are right.
        QCOMPARE(systemKeys(text), kSystemKeys);
        const QMap<QString, QString> values = systemValues(text);
        for (auto item = expected.cbegin(); item != expected.cend(); ++item)
            QCOMPARE(values.value(item.key()), item.value());
        QCOMPARE(values.value(QStringLiteral("app_version")), QStringLiteral("1.0.8"));
        QCOMPARE(values.value(QStringLiteral("build_number")), QStringLiteral(QUORIN_EXPECTED_BUILD_NUMBER));
        QCOMPARE(values.value(QStringLiteral("source_commit")),
                 QStringLiteral(QUORIN_EXPECTED_SOURCE_COMMIT));
        // The comparison above would also pass if both sides held the same placeholder, so the
        // form is checked too: twelve lowercase hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$"))
                    .match(values.value(QStringLiteral("source_commit")))
                    .hasMatch());
        QCOMPARE(values.value(QStringLiteral("qt_version")), QString::fromLatin1(qVersion()));
        // Holds only when the test runs on Qt's offscreen platform.
        QCOMPARE(values.value(QStringLiteral("platform_plugin")), QStringLiteral("offscreen"));
        QCOMPARE(values.value(QStringLiteral("render_backend")),
                 QString::number(int(QQuickWindow::graphicsApi())));
        QCOMPARE(values.value(QStringLiteral("detailed_diagnostics")), QStringLiteral("0"));
        // With detailed diagnostics off, the expiry is written as time zero rather than left
        // empty.
        QCOMPARE(values.value(QStringLiteral("detailed_expiry_utc")), QStringLiteral("1970-01-01T00:00:00Z"));
        QCOMPARE(values.value(QStringLiteral("dropped_events")), QStringLiteral("0"));
        // A code as short as "X" may well occur inside other words, so it is looked for only at
        // the end of a line, where a value written in the clear would stand.
        if (!failureCode.isEmpty())
            QVERIFY(!text.contains(failureCode + QLatin1Char('\n')) &&
                    !text.contains(QLatin1String("AUTH_FAILED")));
    }

    // Leaving the argument out must give the same "none" as the empty code in systemDescription.
    void overloadWithoutArgumentHasNoFailureCode()
    {
        const QString path = m_settings->saveDiagnosticBundle();
        QVERIFY(!path.isEmpty());
        const ZipInspector archive(readAll(path));
        QCOMPARE(
            systemValues(QString::fromUtf8(archive.data("system.txt"))).value(QStringLiteral("failure_code")),
            QStringLiteral("none"));
    }

    // The period runs from the earliest to the latest modification time, whatever a file's number.
    // Here the current log is the latest, ".4" the earliest, and ".1" lies an hour after the
    // earliest, so it must not show in either value. The contents hold no times that could be used
    // instead.
    void logPeriodComesFromTheFilesModificationTimes()
    {
        const QDateTime earliest(QDate(2024, 3, 1), QTime(8, 15, 30), Qt::UTC);
        const QDateTime latest(QDate(2024, 3, 2), QTime(21, 0, 5), Qt::UTC);
        QVERIFY(writeLog(QString(), "a\n", latest));
        QVERIFY(writeLog(QStringLiteral(".1"), "b\n", earliest.addSecs(3600)));
        QVERIFY(writeLog(QStringLiteral(".4"), "c\n", earliest));
        const ZipInspector archive = saved();
        QCOMPARE(archive.names(),
                 (QStringList{QStringLiteral("system.txt"), QStringLiteral("logs/quorin.log"),
                              QStringLiteral("logs/quorin.log.1"), QStringLiteral("logs/quorin.log.4")}));
        const QMap<QString, QString> values = systemValues(QString::fromUtf8(archive.data("system.txt")));
        QCOMPARE(values.value(QStringLiteral("log_time_start_utc")), QStringLiteral("2024-03-01T08:15:30Z"));
        QCOMPARE(values.value(QStringLiteral("log_time_end_utc")), QStringLiteral("2024-03-02T21:00:05Z"));
    }

    void withoutLogFilesOnlyTheDescription()
    {
        const ZipInspector archive = saved();
        QVERIFY2(archive.error().isEmpty(), qPrintable(archive.error()));
        QCOMPARE(archive.names(), QStringList{QStringLiteral("system.txt")});
        const QString text = QString::fromUtf8(archive.data("system.txt"));
        // The line breaks on both sides show that the key is present and its value empty; a
        // missing line would not match.
        QVERIFY(text.contains(QLatin1String("\nlog_time_start_utc=\n")));
        QVERIFY(text.contains(QLatin1String("\nlog_time_end_utc=\n")));
    }

    // The lines are written without the logger's masking, so what is masked in the archive was
    // masked during the save. The long line has 3000 bytes and is cut to 2048 plus the 11 of
    // "[truncated]", and the lines after it must come through whole.
    void logLinesAreMaskedAgainEachOnItsOwnLine()
    {
        const QByteArray longLine = QByteArray("ab ").repeated(1000);
        QVERIFY(writeLog(QString(), "called 01012345678 today\n"
                                    "fetched https://media.quorin.example/lecture.m3u8 at once\n" +
                                        longLine + "\nnext record\nlast line without end"));
        const ZipInspector archive = saved();
        const QList<QByteArray> lines = archive.data("logs/quorin.log").split('\n');
        // Four line breaks split into five parts; a break added after the unfinished last line
        // would make six.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QByteArray("called [redacted-phone] today"));
        QCOMPARE(lines.at(1), QByteArray("fetched [redacted-url] at once"));
        QCOMPARE(lines.at(2), longLine.left(2048) + "[truncated]");
        QCOMPARE(lines.at(3), QByteArray("next record"));
        QCOMPARE(lines.at(4), QByteArray("last line without end"));
    }

    void failedSaveLeavesNoPathAndNoFile_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("a file where the downloads folder should be") << QStringLiteral("folder");
        QTest::newRow("the disk takes only part of the archive") << QStringLiteral("partial write");
    }

    void failedSaveLeavesNoPathAndNoFile()
    {
        QFETCH(QString, failure);

        QVERIFY(writeLog(QString(), "record\n"));
        // A good save comes first, so that there is a path for the failing one to clear. In the
        // partial write row its file also stays in the folder and must survive unchanged.
        const QString first = m_settings->saveDiagnosticBundle();
        QVERIFY(!first.isEmpty());
        QVERIFY(!m_settings->lastDiagnosticBundlePath().isEmpty());
        // Large enough that a write limited to 4 KiB cannot finish it.
        QVERIFY(writeLog(QStringLiteral(".1"), QByteArray("older record\n").repeated(2000)));

        // Held by pointer because only one row needs it, and so that it can be lifted as soon as
        // the save has returned.
        std::unique_ptr<quorin::test::FileSizeLimit> limit;
        if (failure == QLatin1String("folder")) {
            QVERIFY(QDir(downloads()).removeRecursively());
            QFile blocker(downloads());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.write("not a folder");
        } else {
            // The older log alone has 13 * 2000 = 26000 bytes, while the limit is 4096.
            limit = std::make_unique<quorin::test::FileSizeLimit>(4096);
            QVERIFY(limit->active());
        }
        // Taken once the obstacle is in place, so the blocking file counts as part of what must
        // stay the same.
        const QMap<QString, QByteArray> before = filesUnder(QDir::homePath());

        QSignalSpy changed(m_settings.get(), &SettingsController::diagnosticBundleChanged);
        QCOMPARE(m_settings->saveDiagnosticBundle(QStringLiteral("AUTH_FAILED")), QString());
        limit.reset();
        QCOMPARE(m_settings->lastDiagnosticBundlePath(), QString());
        // A failure is announced as well, exactly once, since the path has changed to empty.
        QCOMPARE(changed.size(), 1);
        // Nothing half-written anywhere; what was there before stays as it was.
        QCOMPARE(filesUnder(QDir::homePath()), before);
        // With no bundle there is nothing to reveal.
        m_settings->revealDiagnosticBundle();
        QCOMPARE(m_opened.urls.size(), 0);
    }

    // A save that cannot be made is said: the path is gone, the folder it was to go to is named
    // for the interface and, by its kind, in the log, and nothing is left in the folder: not on a
    // read-only volume, and not on a full one, where the archive is smaller than Qt's write buffer
    // so that only a checked flush meets the full disk.
    void failedSaveIsSaid_data()
    {
        QTest::addColumn<quorin::test::SmallVolume::Mode>("mode");
        QTest::newRow("a read-only downloads folder") << quorin::test::SmallVolume::Mode::ReadOnly;
        QTest::newRow("a downloads folder that cannot hold the bundle")
            << quorin::test::SmallVolume::Mode::Writable;
    }

    void failedSaveIsSaid()
    {
        QFETCH(quorin::test::SmallVolume::Mode, mode);
        // Leaves the test as skipped, not failed, where mounting is not permitted.
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        // About 10 KiB of archive: more than the volume's 8 KiB.
        QVERIFY(writeLog(QString(), QByteArray("record of the run\n").repeated(520)));
        // Mounted over the downloads folder, so the save meets it at its usual path. The log has
        // 18 * 520 = 9360 bytes, which is more than the 8192 of the volume even before the headers
        // and system.txt.
        quorin::test::SmallVolume volume(downloads(), 8192, mode);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        DiagnosticLogger::initialize();
        // Runs however the test ends, also after a failed check. Locals are destroyed in reverse
        // order, so the recorder goes before the logger is shut down, and the volume goes last.
        const auto stopLog = qScopeGuard([] { DiagnosticLogger::shutdown(); });
        const quorin::test::LogRecorder log;

        QSignalSpy changed(m_settings.get(), &SettingsController::diagnosticBundleChanged);
        QCOMPARE(m_settings->saveDiagnosticBundle(QStringLiteral("AUTH_FAILED")), QString());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_settings->lastDiagnosticBundlePath(), QString());
        QCOMPARE(m_settings->failedDiagnosticBundleFolder(), downloads());
        QVERIFY(
            QDir(downloads()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // The save must log the event once, as a warning and with some error text; the wording is
        // left open because it differs between the two modes.
        const QList<quorin::test::LogRecorder::Record> records =
            log.withEvent(QStringLiteral("diagnostic_bundle_save_failed"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().level, QStringLiteral("warning"));
        QCOMPARE(records.first().field(QStringLiteral("folder")), QStringLiteral("downloads"));
        QVERIFY(!records.first().field(QStringLiteral("error")).isEmpty());
        m_settings->revealDiagnosticBundle();
        QCOMPARE(m_opened.urls.size(), 0);

        // Once the folder can take it, the next save is whole and the failure is no longer said.
        QVERIFY(writeLog(QString(), "record\n"));
        // Needed for the read-only row. In the other row the log, now only 7 bytes long, is what
        // makes the bundle fit.
        QVERIFY2(volume.remount(quorin::test::SmallVolume::Mode::Writable), qPrintable(volume.error()));
        const QString saved = m_settings->saveDiagnosticBundle();
        QVERIFY(!saved.isEmpty());
        // Success must clear the failed folder, or the interface would go on naming an old
        // failure.
        QCOMPARE(m_settings->failedDiagnosticBundleFolder(), QString());
        QCOMPARE(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), saved}).exitCode, 0);
    }

    void secondSaveInTheSameSecondReplacesTheFirst()
    {
        QString first;
        QString second;
        // Two saves take milliseconds; try again in the rare case they straddle a second.
        for (int attempt = 0; attempt < 5 && (first.isEmpty() || first != second); ++attempt) {
            // Emptied for each attempt, so that a bundle from an earlier second does not count in
            // the listing below.
            QDir(downloads()).removeRecursively();
            first = m_settings->saveDiagnosticBundle(QStringLiteral("FIRST"));
            second = m_settings->saveDiagnosticBundle(QStringLiteral("SECOND"));
        }
        QVERIFY(!first.isEmpty());
        QCOMPARE(second, first);
        // Exactly one file may remain, hidden ones included: neither the first bundle under
        // another name nor a temporary file.
        QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(second).fileName()});
        const ZipInspector archive(readAll(second));
        QVERIFY2(archive.error().isEmpty(), qPrintable(archive.error()));
        // The equal paths do not tell which save won; the failure code in the archive does.
        QCOMPARE(
            systemValues(QString::fromUtf8(archive.data("system.txt"))).value(QStringLiteral("failure_code")),
            DiagnosticLogger::fingerprint(QStringLiteral("SECOND")));
        QCOMPARE(runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), second}).exitCode, 0);
    }

    // Before a save there is no path, so nothing may be opened. Afterwards the URL is that of the
    // folder, not of the bundle itself.
    void revealOpensTheBundlesFolder()
    {
        m_settings->revealDiagnosticBundle();
        QCOMPARE(m_opened.urls.size(), 0);
        const QString path = m_settings->saveDiagnosticBundle();
        QVERIFY(!path.isEmpty());
        m_settings->revealDiagnosticBundle();
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(path).absolutePath())});
    }
};

// Unlike QTEST_GUILESS_MAIN, this creates a GUI application, which the desktop services and the
// platform plugin's name depend on.
QTEST_MAIN(tst_DiagnosticBundle)
#include "tst_DiagnosticBundle.moc"
