/*
 * Checks how QuizDomain names, writes and reads the files of saved quiz sessions. The save tests
 * take their location from sessionPath(), save there, and compare bytes, file modes and folder
 * listings with what is expected. Those that provoke a failure follow one pattern: record the old
 * state, make the save fail, and demand that nothing on disk has changed. Loading is tested apart,
 * on hand-written bytes at a plain file name. Each test and each data row works in a temporary
 * folder of its own, set up by init().
 */
#include "quiz/QuizDomain.h"
#include "testsupport/FileModes.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/SmallVolume.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using quorin::test::FileModes;

namespace {

// The name an empty id gets. Rows below put it in the user's, the quiz's and the attempt's place,
// so an empty id still fills its level of the path instead of dropping out.
const QString EmptyDigest =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
const QString InvalidSession = QStringLiteral("Invalid saved quiz session");

QJsonObject session(const QString &attemptId)
{
    // The values span the JSON types: numbers, text, true, null, nested objects, a filled array
    // and an empty one, so a lossy save shows up when the loaded object is compared. The line
    // break in q5 matters too: JSON writes it as an escape, which lets savesAndLoads() demand a
    // file without any raw newline.
    return {
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("quizId"), QStringLiteral("qz-201")},
        {QStringLiteral("attemptId"), attemptId},
        {QStringLiteral("attempt"), QJsonObject{{QStringLiteral("id"), attemptId},
                                                {QStringLiteral("revision"), 4},
                                                {QStringLiteral("status"), QStringLiteral("ACTIVE")}}},
        {QStringLiteral("answers"),
         QJsonObject{{QStringLiteral("q1"), 2},
                     {QStringLiteral("q5"), QStringLiteral("line one\nline two")}}},
        {QStringLiteral("pending"), QJsonObject{{QStringLiteral("q5"), QJsonValue::Null}}},
        {QStringLiteral("selfGrades"), QJsonObject{{QStringLiteral("q5"), true}}},
        {QStringLiteral("markedQuestionIds"), QJsonArray{QStringLiteral("q2")}},
        {QStringLiteral("eliminatedOptions"), QJsonObject{{QStringLiteral("q1"), QJsonArray{0, 3}}}},
        {QStringLiteral("currentQuestionIndex"), 3},
        {QStringLiteral("reviewQuestionIds"), QJsonArray()},
    };
}

// A session whose compact JSON is about the given number of bytes.
QJsonObject largeSession(qsizetype bytes)
{
    QJsonObject large = session(QStringLiteral("att-large"));
    // Replaces the answers of session() with a single one. Each x takes one byte in JSON, so the
    // file is the given count plus the other members.
    large.insert(QStringLiteral("answers"), QJsonObject{{QStringLiteral("q5"), QString(bytes, u'x')}});
    return large;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every file and folder below the folder, relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    // Hidden and system entries are listed too, so a temporary file left behind by a save would
    // show up whatever its name.
    QDirIterator iterator(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext())
        entries.append(QDir(folder).relativeFilePath(iterator.next()));
    entries.sort();
    return entries;
}

} // namespace

class tst_QuizSessionFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void namesFilesByDigests_data();
    void namesFilesByDigests();
    void keepsThePathStable();
    void savesAndLoads_data();
    void savesAndLoads();
    void refusesWhenTheQuizFolderIsBlocked();
    void keepsTheEarlierFileWhenAWriteFails_data();
    void keepsTheEarlierFileWhenAWriteFails();
    void keepsTheEarlierFileOnAFullVolume();
    void loads_data();
    void loads();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Qt Test calls this before each test function and again before each data row, so no row sees the
// files of another.
void tst_QuizSessionFile::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void tst_QuizSessionFile::namesFilesByDigests_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("quizId");
    QTest::addColumn<QString>("attemptId");
    // Expected path below the storage folder, written out in full. A changed naming scheme fails
    // here; it would also leave sessions already saved under paths that sessionPath() no longer
    // gives.
    QTest::addColumn<QString>("relativePath");

    QTest::newRow("sample ids")
        << "u-1001"
        << "qz-201"
        << "att-9"
        << "quiz-sessions/1bee97acdddc9ff5bca4d04ea02cfd05e4b460aa4aa00e0e5fb32a4a5f1d5ccc/"
           "f9c13840b255bc7e8b6dcaaf56adecb5743adad6790fb8a02432c5f122f1046e/"
           "0bb386337a16927c1a65620cab6f32569727d2efc177368af5d6c92dd04b7d3f.json";
    QTest::newRow("empty user id")
        << ""
        << "qz-201"
        << "att-9"
        << "quiz-sessions/" + EmptyDigest +
               "/f9c13840b255bc7e8b6dcaaf56adecb5743adad6790fb8a02432c5f122f1046e/"
               "0bb386337a16927c1a65620cab6f32569727d2efc177368af5d6c92dd04b7d3f.json";
    // The leading blank is part of the id: " q1" here and "q1" in the next row must end up in
    // different folders, which trimming would merge.
    QTest::newRow("ids are not trimmed")
        << "u-1001"
        << " q1"
        << ""
        << "quiz-sessions/1bee97acdddc9ff5bca4d04ea02cfd05e4b460aa4aa00e0e5fb32a4a5f1d5ccc/"
           "5c9a7d4861ff54271e717af702167f130291fe7a915517aedd789a9281a0adde/" +
               EmptyDigest + ".json";
    QTest::newRow("untrimmed id's neighbour")
        << "u-1001"
        << "q1"
        << ""
        << "quiz-sessions/1bee97acdddc9ff5bca4d04ea02cfd05e4b460aa4aa00e0e5fb32a4a5f1d5ccc/"
           "c75de8c1b7c3ae5252091267a736a9bf57001d80e82668b3cb3cd09e2f6a43cb/" +
               EmptyDigest + ".json";
    QTest::newRow("UTF-8 of a non-Latin id")
        << QStringLiteral("اختبار") << ""
        << ""
        << "quiz-sessions/fa1333522f373b96fa6ac85e7e498219bc21978ee175100a7b38892646c6d9aa/" + EmptyDigest +
               "/" + EmptyDigest + ".json";
}

void tst_QuizSessionFile::namesFilesByDigests()
{
    QFETCH(QString, userId);
    QFETCH(QString, quizId);
    QFETCH(QString, attemptId);
    QFETCH(QString, relativePath);

    const QString folder = m_folder->path();
    const QString path = QuizDomain::sessionPath(folder, userId, quizId, attemptId);
    QCOMPARE(path, folder + u'/' + relativePath);

    static const QRegularExpression digestName(QStringLiteral("^[0-9a-f]{64}$"));
    // Splits into quiz-sessions, user, quiz and attempt. The count is checked first because at(3)
    // needs a fourth part; chopped(5) then takes off ".json".
    const QStringList parts = QDir(folder).relativeFilePath(path).split(u'/');
    QCOMPARE(parts.size(), 4);
    for (const QString &name : {parts.at(1), parts.at(2), parts.at(3).chopped(5)})
        QVERIFY2(digestName.match(name).hasMatch(), qPrintable(name));
}

// A second call with equal ids must give the first one's path, or a saved session could not be
// found again. Changing just the attempt id has to change the path, or two attempts would
// overwrite each other.
void tst_QuizSessionFile::keepsThePathStable()
{
    const QString folder = m_folder->path();
    const QString first =
        QuizDomain::sessionPath(folder, QStringLiteral("u"), QStringLiteral("q"), QStringLiteral("a"));
    QCOMPARE(QuizDomain::sessionPath(folder, QStringLiteral("u"), QStringLiteral("q"), QStringLiteral("a")),
             first);
    QVERIFY(QuizDomain::sessionPath(folder, QStringLiteral("u"), QStringLiteral("q"), QStringLiteral("b")) !=
            first);
}

void tst_QuizSessionFile::savesAndLoads_data()
{
    QTest::addColumn<bool>("userFolderExists");
    QTest::addColumn<bool>("earlierWideFile");

    QTest::newRow("nothing there yet") << false << false;
    QTest::newRow("the user's folder there") << true << false;
    QTest::newRow("over a 0644 file in a 0755 folder") << true << true;
}

void tst_QuizSessionFile::savesAndLoads()
{
    QFETCH(bool, userFolderExists);
    QFETCH(bool, earlierWideFile);

    const QString path = QuizDomain::sessionPath(m_folder->path(), QStringLiteral("u-1001"),
                                                 QStringLiteral("qz-201"), QStringLiteral("att-9"));
    const QString quizFolder = QFileInfo(path).absolutePath();
    const QString userFolder = QFileInfo(quizFolder).absolutePath();
    // Folders the save makes above the quiz's take the umask's mode; an existing one keeps its own.
    const mode_t umaskBits = ::umask(0);
    ::umask(umaskBits);
    // umask() can be read only by setting it, hence the two calls above. With a umask of 022 this
    // gives 0777 & ~022 = 0755, printed in octal with four digits as "0755", the form
    // FileModes::of() is compared in.
    QString userFolderMode = QStringLiteral("%1").arg(int(0777 & ~umaskBits), 4, 8, QLatin1Char('0'));
    if (userFolderExists) {
        QVERIFY(QDir().mkpath(userFolder));
        // Under a umask of 022, 0750 differs from both the 0755 of a new folder and the 0700 of
        // the quiz's, so a save that touched this folder's mode would be noticed.
        QVERIFY(FileModes::set(userFolder, 0750));
        userFolderMode = QStringLiteral("0750");
    }
    if (earlierWideFile) {
        QVERIFY(QDir().mkpath(quizFolder));
        QVERIFY(FileModes::set(quizFolder, 0755));
        QVERIFY(writeFile(path, R"({"schemaVersion":1,"attemptId":"older"})"));
        QVERIFY(FileModes::set(path, 0644));
    }

    const QJsonObject saved = session(QStringLiteral("att-9"));
    // Preset so that the checks prove a successful call clears the text rather than merely not
    // setting it.
    QString error = QStringLiteral("earlier error");
    QVERIFY(QuizDomain::saveSession(path, saved, &error));
    QVERIFY(error.isEmpty());

    const QByteArray content = contentOf(path);
    QVERIFY(!content.isEmpty());
    QVERIFY(!content.contains('\n'));
    QCOMPARE(FileModes::of(quizFolder), QStringLiteral("0700"));
    QCOMPARE(FileModes::of(path), QStringLiteral("0600"));
    QCOMPARE(FileModes::of(userFolder), userFolderMode);
    // The replaced file leaves nothing beside the new one.
    QCOMPARE(QDir(quizFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(path).fileName()});

    error = QStringLiteral("earlier error");
    QCOMPARE(QuizDomain::loadSession(path, &error), saved);
    QVERIFY(error.isEmpty());
    QCOMPARE(QuizDomain::loadSession(path), saved);
}

// A regular file at the quiz folder's path makes the folder impossible to create. The save must
// report that, with or without an error pointer, and must neither delete nor change what blocks
// it.
void tst_QuizSessionFile::refusesWhenTheQuizFolderIsBlocked()
{
    const QString path = QuizDomain::sessionPath(m_folder->path(), QStringLiteral("u-1001"),
                                                 QStringLiteral("qz-201"), QStringLiteral("att-9"));
    const QString quizFolder = QFileInfo(path).absolutePath();
    QVERIFY(QDir().mkpath(QFileInfo(quizFolder).absolutePath()));
    QVERIFY(writeFile(quizFolder, "in the way"));
    const QStringList before = entriesBelow(m_folder->path());

    QString error;
    QVERIFY(!QuizDomain::saveSession(path, session(QStringLiteral("att-9")), &error));
    QCOMPARE(error, QStringLiteral("Could not create quiz storage"));
    QVERIFY(!QuizDomain::saveSession(path, session(QStringLiteral("att-9"))));

    QCOMPARE(entriesBelow(m_folder->path()), before);
    QCOMPARE(contentOf(quizFolder), QByteArray("in the way"));
}

void tst_QuizSessionFile::keepsTheEarlierFileWhenAWriteFails_data()
{
    // Length of the long answer. Both values exceed the 4096 bytes the test permits, but 6 * 1024
    // = 6144 stays below the 16384-byte buffer while 256 * 1024 = 262144 goes past it.
    QTest::addColumn<qsizetype>("sessionBytes");

    // Qt keeps writes below its 16 KiB buffer until the commit flushes them; larger ones go to
    // the file at once. Both must fail the save.
    QTest::newRow("cut short while flushing the buffer") << qsizetype(6 * 1024);
    QTest::newRow("cut short in the write") << qsizetype(256 * 1024);
}

// The earlier session must stay readable when a save breaks off halfway, so new content may take
// the old file's place only once it is complete.
void tst_QuizSessionFile::keepsTheEarlierFileWhenAWriteFails()
{
    QFETCH(qsizetype, sessionBytes);

    const QString path = QuizDomain::sessionPath(m_folder->path(), QStringLiteral("u-1001"),
                                                 QStringLiteral("qz-201"), QStringLiteral("att-9"));
    QVERIFY(QuizDomain::saveSession(path, session(QStringLiteral("att-9"))));
    const QByteArray earlier = contentOf(path);
    const QStringList entries = entriesBelow(m_folder->path());

    // The earlier file is below the limit and the new one above it.
    const rlim_t limitBytes = 4096;
    QVERIFY(earlier.size() < qsizetype(limitBytes));
    const QJsonObject large = largeSession(sessionBytes);
    bool saved = true;
    QString error;
    {
        // Lifted at the closing brace. The checks and the second save below need to run without
        // it.
        const quorin::test::FileSizeLimit limit(limitBytes);
        QVERIFY(limit.active());
        saved = QuizDomain::saveSession(path, large, &error);
    }
    QVERIFY(!saved);
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(path), earlier);
    QCOMPARE(entriesBelow(m_folder->path()), entries);

    // The same save succeeds once the limit is gone, so the limit alone made it fail.
    QVERIFY(QuizDomain::saveSession(path, large, &error));
    QCOMPARE(QuizDomain::loadSession(path), large);
}

// The same on a real volume that fills up, with a session small enough for Qt to buffer whole:
// only a checked flush meets the full disk before the commit.
void tst_QuizSessionFile::keepsTheEarlierFileOnAFullVolume()
{
    if (!quorin::test::SmallVolume::mountingAllowed())
        QSKIP("mounting a small volume needs root");
    // Lives below m_folder and, as a local, is gone before init() replaces that folder. Its size
    // must hold the first small session but not a further one with a 6144-character answer.
    const quorin::test::SmallVolume volume(m_folder->filePath(QStringLiteral("volume")), 8192);
    QVERIFY2(volume.mounted(), qPrintable(volume.error()));
    const QString path = QuizDomain::sessionPath(volume.folder(), QStringLiteral("u-1001"),
                                                 QStringLiteral("qz-201"), QStringLiteral("att-9"));
    QVERIFY(QuizDomain::saveSession(path, session(QStringLiteral("att-9"))));
    const QByteArray earlier = contentOf(path);
    const QStringList entries = entriesBelow(volume.folder());

    QString error;
    QVERIFY(!QuizDomain::saveSession(path, largeSession(6 * 1024), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(path), earlier);
    QCOMPARE(entriesBelow(volume.folder()), entries);
}

void tst_QuizSessionFile::loads_data()
{
    QTest::addColumn<QString>("kind"); // "missing", "folder" or "file"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("error"); // for a refused file: the text expected

    // A missing file is no error: an empty object comes back and the text preset in loads() stays
    // as it was. An existing but empty file, by contrast, is refused as invalid.
    QTest::newRow("missing") << "missing" << QByteArray() << false << "caller's text";
    QTest::newRow("not JSON") << "file" << QByteArray("not json") << false << InvalidSession;
    QTest::newRow("array") << "file" << QByteArray("[]") << false << InvalidSession;
    QTest::newRow("empty file") << "file" << QByteArray() << false << InvalidSession;
    QTest::newRow("no schema version")
        << "file" << QByteArray(R"({"attemptId":"a"})") << false << InvalidSession;
    QTest::newRow("schema version 2")
        << "file" << QByteArray(R"({"schemaVersion":2})") << false << InvalidSession;
    QTest::newRow("schema version as text")
        << "file" << QByteArray(R"({"schemaVersion":"1"})") << false << InvalidSession;
    // Cutting the number to an integer would turn 1.5 into 1 and let this file through.
    QTest::newRow("schema version 1.5")
        << "file" << QByteArray(R"({"schemaVersion":1.5})") << false << InvalidSession;
    QTest::newRow("truncated") << "file" << QByteArray(R"({"schemaVersion":1,"attemptId":"a")") << false
                               << InvalidSession;
    // The empty text is not compared; loads() takes the expected message for a folder from QFile
    // instead.
    QTest::newRow("a folder at the path") << "folder" << QByteArray() << false << "";
    QTest::newRow("schema version 1")
        << "file" << QByteArray(R"({"schemaVersion":1,"attemptId":"a"})") << true << "";
    QTest::newRow("schema version written 1.0")
        << "file" << QByteArray(R"({"schemaVersion":1.0})") << true << "";
}

void tst_QuizSessionFile::loads()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(QString, error);

    const QString path = m_folder->filePath(QStringLiteral("session.json"));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(path, content));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));

    QString reported = QStringLiteral("caller's text");
    const QJsonObject loaded = QuizDomain::loadSession(path, &reported);
    QCOMPARE(QuizDomain::loadSession(path), loaded);
    if (valid) {
        QCOMPARE(loaded, QJsonDocument::fromJson(content).object());
        QVERIFY(reported.isEmpty());
        return;
    }
    // Each refusal gives an empty object, as does a missing file; the error text is what sets the
    // cases apart.
    QCOMPARE(loaded, QJsonObject());
    if (kind == QLatin1String("folder")) {
        QFile folder(path);
        // errorString() describes the last failed operation, so the open has to fail first. Asking
        // QFile keeps the test independent of the system's wording.
        QVERIFY(!folder.open(QIODevice::ReadOnly));
        QVERIFY(!reported.isEmpty());
        QCOMPARE(reported, folder.errorString());
    } else {
        QCOMPARE(reported, error);
    }
}

// No application object is created: none of these tests needs an event loop.
QTEST_APPLESS_MAIN(tst_QuizSessionFile)
#include "tst_QuizSessionFile.moc"
