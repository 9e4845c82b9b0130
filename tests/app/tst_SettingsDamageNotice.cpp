/*
 * Checks what a student is told when a settings file was damaged and a copy of it kept aside. Most
 * tests build the file's text in memory, spoil a few bytes of it, read it back for its damage, and
 * compare the areas or the sentence SettingsDamageNotice makes of that damage and of the keys
 * whose owners refused their value. The last test takes the whole path instead: a spoiled file on
 * disk, the store setting it aside, a SettingsController reading it, and owners reporting through
 * ValuesNotTaken. The tests share the translator and the default locale, which are put back after
 * each row.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/SettingsDamageNotice.h"
#include "app/StoreText.h"
#include "app/ValuesNotTaken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using quorin::SettingsDamageNotice;
using quorin::SettingsFileCodec;
using quorin::StoreText;
using Area = SettingsDamageNotice::Area;

// The data tables below carry lists of areas as columns, and QTest keeps column values by
// metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<SettingsDamageNotice::Area>)

namespace {

// Only a name handed to SettingsDamageNotice::text; no test creates a file of it.
const QString kKept = QStringLiteral("desktop.conf.unreadable-20261218.101500");

// A student's settings: the list, the preferences, the sign-out mark, the learning activity, a PDF's
// strokes, the interface's categories, and what the client keeps for itself (the cached profile, the
// notes already seen).
QSettings::SettingsMap storedValues()
{
    // A key without a slash is written under [General], one with a slash under a header of its
    // own: learningActivity/u-1 becomes [learningActivity] and then u-1=. The rows below search
    // for these spellings, so renaming a key or changing a value here can leave a row with nothing
    // to damage, which fails it.
    return {{QStringLiteral("OfflineDownloads"),
             QStringLiteral("[{\"lectureId\":\"lec-1\",\"title\":\"Motion\"}]")},
            {QStringLiteral("themeMode"), QStringLiteral("dark")},
            {QStringLiteral("language"), QStringLiteral("ar")},
            {QStringLiteral("signedOut"), false},
            {QStringLiteral("learningActivity/u-1"), QStringLiteral("[{\"r_id\":\"r-1\"}]")},
            {QStringLiteral("annotations_Vectors/annotationsJson"), QStringLiteral("[{\"page\":0}]")},
            {QStringLiteral("quiz/autoAdvance"), false},
            {QStringLiteral("profileCache/3f2a/fullName"), QStringLiteral("Sara Adel")},
            {QStringLiteral("changelog/seenEntryIds"), QStringLiteral("1.0.8")}};
}

QByteArray thisRelease()
{
    // Besides the values, this text carries a ;quorin-check line. That is how a value edited by
    // hand counts as damage even though every line still reads.
    return StoreText::written(storedValues());
}

// As an earlier release wrote it: the lines alone, and the tokens it kept in the file.
QByteArray earlierRelease()
{
    QSettings::SettingsMap values = storedValues();
    // The tokens are in this text alone, so the rows about a withheld or damaged token have to
    // start from it.
    values.insert(QStringLiteral("accessToken"),
                  QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2ln"));
    values.insert(QStringLiteral("refreshToken"), QStringLiteral("rt-7f3c91d2a4b84e06b5c1f0e9d8a7c6b5"));
    return SettingsFileCodec::serialize(values);
}

// Replaces the first match only and gives an empty text when there is none, which the tests take
// as a failure. Calls can be nested: if the inner one finds nothing, the outer one searches an
// empty text and gives an empty one too, so a missed place is not hidden by a later hit.
QByteArray replacedOnce(QByteArray text, const QByteArray &what, const QByteArray &with)
{
    const qsizetype at = text.indexOf(what);
    return at < 0 ? QByteArray() : text.replace(at, what.size(), with);
}

// What the copy kept aside of the text is told as.
SettingsFileCodec::Damage damageOf(const QByteArray &text)
{
    // The values that did read are dropped; the tests need only the damage that read() returns.
    QSettings::SettingsMap values;
    return StoreText::read(text, values);
}

} // namespace

// What the student is told of a settings file kept aside: what did not read, named as the student
// knows it, or only that a copy was kept when every value read.
class tst_SettingsDamageNotice : public QObject
{
    Q_OBJECT

    QTranslator m_arabic;

private Q_SLOTS:
    void initTestCase()
    {
        // Loaded once but not installed: only the Arabic rows install it. A failure here ends the
        // run before any test starts.
        QVERIFY(m_arabic.load(QStringLiteral(":/i18n/quorin_ar.qm")));
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
    }

    void cleanupTestCase() { DiagnosticLogger::shutdown(); }

    void cleanup()
    {
        // Runs after every row, also after one that failed halfway, so an Arabic row can't leave
        // its language to the next one. Removing a translator that was not installed does nothing.
        QCoreApplication::removeTranslator(&m_arabic);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    // An empty list of lost areas stands for "every value read". The lists are compared in order,
    // so a row with two areas must name them in the order areasLost gives.
    void namesWhatDidNotRead_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<Area>>("lost");

        const QByteArray checked = thisRelease();
        const QByteArray earlier = earlierRelease();
        const auto row = [](const char *name, const QByteArray &text, const QList<Area> &lost) {
            QTest::newRow(name) << text << lost;
        };
        // Every value read: the file was not as written, and nothing of it is lost.
        row("a value edited by hand", replacedOnce(checked, "themeMode=dark", "themeMode=light"), {});
        // The copy is needed because QByteArray::replace changes the array it is called on, and
        // the rows after this one still need the text as written.
        row("the line ends turned to CRLF", QByteArray(checked).replace("\n", "\r\n"), {});
        row("a byte of the check", replacedOnce(checked, ";quorin-check 1", ";quorin-check 1X"), {});
        // A line feed is 0x0A and J is 0x4A, so this is a single flipped bit. It joins the header
        // to the line after it, and still no value may be lost.
        row("the line break after the root's header made J",
            replacedOnce(checked, "[General]\n", "[General]J"), {});
        // A hex escape in C++ runs on over every hex digit that follows. Here the r ends it, so
        // exactly one byte, 0x01, takes the place of the second e in General.
        row("the root's header damaged", replacedOnce(checked, "[General]", "[Gen\x01ral]"), {});
        // Its lines read as the root's, but the tokens under a header damage reached are withheld.
        row("the root's header damaged, an earlier release's",
            replacedOnce(earlier, "[General]", "[Gen\x01ral]"), {Area::SignIn});
        // What did not read, by what it belongs to.
        row("the theme's name damaged", replacedOnce(checked, "themeMode=", "theme\x01ode="),
            {Area::Preferences});
        // The quiz settings are stored under a header of their own, yet the student is told of
        // them as preferences.
        row("a quiz setting's name damaged", replacedOnce(checked, "autoAdvance=", "auto\x01dvance="),
            {Area::Preferences});
        // OfflineDownloads= is 17 bytes long, so the NUL bytes cover the name and the equals sign
        // exactly, and the value after them stays.
        row("the list's line zeroed", replacedOnce(checked, "OfflineDownloads=", QByteArray(17, '\0')),
            {Area::OfflineDownloads});
        // The header stays whole and only the name under it is spoiled, so the area has to be told
        // without the full key.
        row("the activity's name damaged",
            replacedOnce(checked, "[learningActivity]\nu-1=", "[learningActivity]\nu\x01\x01="),
            {Area::LearningProgress});
        row("a PDF's strokes' name damaged", replacedOnce(checked, "annotationsJson=", "annotations\x01son="),
            {Area::PdfDrawings});
        row("the mark's name damaged", replacedOnce(checked, "signedOut=", "signed\x01ut="), {Area::SignIn});
        // The theme is damaged first, yet the downloads are expected first: the order of the areas
        // does not follow the order of the damage.
        row("the list's and the theme's names damaged",
            replacedOnce(replacedOnce(checked, "themeMode=", "theme\x01ode="),
                         "OfflineDownloads=", "Offline\x01ownloads="),
            {Area::OfflineDownloads, Area::Preferences});
        row("an earlier release's token, its name damaged",
            replacedOnce(earlier, "accessToken=", "acc\xffssToken="), {Area::SignIn});
        row("the cached profile's name damaged", replacedOnce(checked, "fullName=", "full\x01ame="),
            {Area::Other});
        // The bytes come after a complete text and belong to no key, so no area can be named for
        // them.
        row("NUL bytes after an earlier release's text", earlier + QByteArray(48, '\0'), {Area::Other});
    }

    void namesWhatDidNotRead()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<Area>, lost);
        // An empty text is replacedOnce's sign that it found nothing to replace. Without this
        // check, a row whose search text has gone stale would be judged on an empty file.
        QVERIFY2(!text.isEmpty(), "the damage found no place in the text");
        const SettingsFileCodec::Damage damage = damageOf(text);
        // Damage and loss are separate questions. With themeMode edited from dark to light, the
        // damage is not empty and yet everyValueRead() is true.
        QVERIFY(!damage.isEmpty());
        QCOMPARE(damage.everyValueRead(), lost.isEmpty());
        QCOMPARE(SettingsDamageNotice::areasLost(damage), lost);
    }

    // A value that read as text, but that its owner did not take whole, did not read either: the
    // notice names what the owner lost, where the text's reader alone would have said every value
    // read, and beside what the reader lost.
    void namesWhatTheOwnersDidNotTake_data()
    {
        // The keys not taken are given in full, with their group, as in learningActivity/u-1.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("notTaken");
        QTest::addColumn<QList<Area>>("lost");

        const QByteArray checked = thisRelease();
        // Quotes inside a value are stored with a backslash, so the search is for \"title\" as it
        // stands in the file. The extra escaped quote leaves the line readable as a setting, but
        // the JSON in it is broken.
        const QByteArray recordDamaged = replacedOnce(checked, "\\\"title\\\"", "\\\"ti\\\"le\\\"");
        const QByteArray themeDamaged = replacedOnce(checked, "themeMode=dark", "themeMode=d~rk");
        // The JSON stays well formed here; only the name of a record's field is changed.
        const QByteArray activityDamaged = replacedOnce(checked, "r_id", "r_i~");
        const auto row = [](const char *name, const QByteArray &text, const QStringList &notTaken,
                            const QList<Area> &lost) { QTest::newRow(name) << text << notTaken << lost; };
        row("a record of the list the downloads did not take", recordDamaged,
            {QStringLiteral("OfflineDownloads")}, {Area::OfflineDownloads});
        row("a theme the preferences did not take", themeDamaged, {QStringLiteral("themeMode")},
            {Area::Preferences});
        row("an activity the learning progress did not take", activityDamaged,
            {QStringLiteral("learningActivity/u-1")}, {Area::LearningProgress});
        // The text is left as written, so the area can come only from the key passed as not taken.
        row("a drawing's strokes the PDF did not take", checked,
            {QStringLiteral("annotations_Vectors/annotationsJson")}, {Area::PdfDrawings});
        row("a value of no area's not taken", checked, {QStringLiteral("profileCache/3f2a/fullName")},
            {Area::Other});
        row("taken or not, the theme beside a name damage took",
            replacedOnce(themeDamaged, "OfflineDownloads=", "Offline\x01ownloads="),
            {QStringLiteral("themeMode")}, {Area::OfflineDownloads, Area::Preferences});
        // The same d~rk text as in the theme row, but with no key reported. Nothing counts as
        // lost, because areasLost goes by what the owners tell and does not judge the value
        // itself.
        row("every value taken", themeDamaged, {}, {});
    }

    void namesWhatTheOwnersDidNotTake()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, notTaken);
        QFETCH(QList<Area>, lost);
        QVERIFY2(!text.isEmpty(), "the damage found no place in the text");
        QCOMPARE(SettingsDamageNotice::areasLost(damageOf(text), notTaken), lost);
    }

    void saysItInTheStudentsLanguage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("notTaken");
        QTest::addColumn<bool>("arabic");
        QTest::addColumn<QString>("said");

        // U+2066 and U+2069 are Unicode's left-to-right isolate and its end. They keep the file
        // name in one piece and in its own order inside a right-to-left sentence, and the English
        // text is expected to have them too.
        const QString kept = QChar(0x2066) + kKept + QChar(0x2069);
        const QByteArray handEdited = replacedOnce(thisRelease(), "themeMode=dark", "themeMode=light");
        const QByteArray twoLost = replacedOnce(replacedOnce(thisRelease(), "themeMode=", "theme\x01ode="),
                                                "OfflineDownloads=", "Offline\x01ownloads=");
        // Damage that belongs to no known key gives Area::Other, which has no name to show: the
        // sentence then ends after the defaults, without a colon and a list.
        const QByteArray unknown = earlierRelease() + QByteArray(48, '\0');
        QTest::newRow("every value read, English")
            << handEdited << QStringList() << false
            << QStringLiteral(
                   "Your settings file was not as Quorin saved it, but every setting in it was read. "
                   "A copy of it was kept as %1.")
                   .arg(kept);
        QTest::newRow("every value read, Arabic")
            << handEdited << QStringList() << true
            << QString::fromUtf8("لم يكن ملف إعداداتك كما حفظه Quorin، لكن كل إعداد فيه قُرئ. احتُفظ بنسخة منه "
                                 "باسم %1.")
                   .arg(kept);
        QTest::newRow("two things lost, English")
            << twoLost << QStringList() << false
            << QStringLiteral(
                   "Some of your settings could not be read and are back to their defaults: your "
                   "list of offline downloads and your preferences. A copy of the damaged settings "
                   "file was kept as %1.")
                   .arg(kept);
        // In Arabic, "and" is a letter joined to the word after it, so the preferences read
        // وتفضيلاتك here and تفضيلاتك when they stand alone.
        QTest::newRow("two things lost, Arabic")
            << twoLost << QStringList() << true
            << QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: قائمة تنزيلاتك دون "
                                 "اتصال وتفضيلاتك. احتُفظ بنسخة من ملف الإعدادات التالف باسم %1.")
                   .arg(kept);
        QTest::newRow("what was lost not known, English")
            << unknown << QStringList() << false
            << QStringLiteral(
                   "Some of your settings could not be read and are back to their defaults. A copy "
                   "of the damaged settings file was kept as %1.")
                   .arg(kept);
        QTest::newRow("what was lost not known, Arabic")
            << unknown << QStringList() << true
            << QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية. احتُفظ بنسخة من ملف "
                                 "الإعدادات التالف باسم %1.")
                   .arg(kept);
        // Every line read, but what the owners did not take did not.
        const QByteArray recordDamaged = replacedOnce(thisRelease(), "\\\"title\\\"", "\\\"ti\\\"le\\\"");
        const QByteArray themeDamaged = replacedOnce(thisRelease(), "themeMode=dark", "themeMode=d~rk");
        const QByteArray activityDamaged = replacedOnce(thisRelease(), "r_id", "r_i~");
        // Each entry gives two rows, one for each language, from the same damaged text and key.
        const struct
        {
            const char *name;
            QByteArray text;
            QString key;
            const char *english;
            const char *arabic;
        } notRead[] = {
            {"a record of the list not taken", recordDamaged, QStringLiteral("OfflineDownloads"),
             "your list of offline downloads", "قائمة تنزيلاتك دون اتصال"},
            {"a theme not taken", themeDamaged, QStringLiteral("themeMode"), "your preferences", "تفضيلاتك"},
            {"an activity not taken", activityDamaged, QStringLiteral("learningActivity/u-1"),
             "your learning progress", "تقدّمك في التعلّم"},
        };
        for (const auto &[name, damaged, key, english, arabic] : notRead) {
            // addRow formats the row's name as printf does. The two-argument arg() fills %1 and %2
            // in one pass, so nothing in the area's name can be taken for a place marker.
            QTest::addRow("%s, English", name)
                << damaged << QStringList{key} << false
                << QStringLiteral(
                       "Some of your settings could not be read and are back to their defaults: %1. "
                       "A copy of the damaged settings file was kept as %2.")
                       .arg(QString::fromUtf8(english), kept);
            QTest::addRow("%s, Arabic", name)
                << damaged << QStringList{key} << true
                << QString::fromUtf8(
                       "تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: %1. احتُفظ بنسخة من ملف "
                       "الإعدادات التالف باسم %2.")
                       .arg(QString::fromUtf8(arabic), kept);
        }
    }

    void saysItInTheStudentsLanguage()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, notTaken);
        QFETCH(bool, arabic);
        QFETCH(QString, said);
        // The translator and the locale must be in place before text() is called, since the
        // sentence is put together in that call. cleanup() undoes both.
        if (arabic) {
            QVERIFY(QCoreApplication::installTranslator(&m_arabic));
            QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
        }
        QCOMPARE(SettingsDamageNotice::text(kKept, damageOf(text), notTaken), said);
    }

    // Start-up keeps aside a file whose theme damage made no theme: every line of it read, yet the
    // preferences did not take the theme, and the notice says so. An owner that reads its value later
    // (the list of downloads) and does not take it has the notice say that too.
    void theNoticeNamesWhatTheOwnersDidNotTakeWhenTheyTell()
    {
        // The path is asked of the store itself, so the damaged bytes go into the very file the
        // store opens. Whatever was at that path is overwritten, and the file is removed at the
        // end.
        const QString path = quorin::PreferencesStore::open()->fileName();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray damaged = replacedOnce(thisRelease(), "themeMode=dark", "themeMode=d~rk");
        {
            // The inner block closes the file, and so flushes it, before the store is asked to set
            // it aside.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(damaged), damaged.size());
        }
        // A guard, because a failed QVERIFY or QCOMPARE returns from the test at once. Locals are
        // destroyed in reverse order, so the controller, created later, is gone before the files
        // are removed.
        const auto removeCopies = qScopeGuard([&path] {
            for (const QString &copy : quorin::PreferencesStore::keptCopies())
                QFile::remove(copy);
            QFile::remove(path);
        });
        const QString kept = QFileInfo(quorin::PreferencesStore::setAsideDamaged()).fileName();
        QVERIFY(!kept.isEmpty());
        // The reader alone finds nothing lost in this file. Whatever area the notice names further
        // down must therefore come from an owner's report.
        QVERIFY2(quorin::PreferencesStore::keptAsideDamage().everyValueRead(),
                 "a line of the file did not read");
        // The spy has to exist before the controller: the theme is refused while the controller is
        // being created, and a spy records only what is emitted after it connects.
        QSignalSpy noted(quorin::ValuesNotTaken::instance(), &quorin::ValuesNotTaken::noted);

        const auto controller =
            SettingsController::createWithStore(&quorin::PreferencesStore::open, [] { return 8; });
        // d~rk is no theme, so the controller falls back to "system" and reports the key once.
        QCOMPARE(controller->themeMode(), QStringLiteral("system"));
        QCOMPARE(noted.size(), 1);
        QCOMPARE(noted.first().first().toString(), QStringLiteral("themeMode"));
        const QString file = QChar(0x2066) + kept + QChar(0x2069);
        // The file's language is the student's: Arabic.
        QCOMPARE(controller->language(), QStringLiteral("ar"));
        // This test installs no translator of its own: the Arabic follows from the language the
        // controller read from the same damaged file.
        QCOMPARE(
            controller->unreadablePreferencesNotice(),
            QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: تفضيلاتك. احتُفظ بنسخة من "
                              "ملف الإعدادات التالف باسم %1.")
                .arg(file));

        // Created only now, so that it counts the change caused by the next report and not those
        // of start-up.
        QSignalSpy changed(controller.get(), &SettingsController::unreadablePreferencesNoticeChanged);
        // Plays the part of the downloads list, which reads its value later than the controller
        // does.
        quorin::ValuesNotTaken::instance()->note(QStringLiteral("OfflineDownloads"));
        QCOMPARE(changed.size(), 1);
        // The theme was reported first, but the downloads are named first: the notice keeps its
        // own order, whichever owner tells first.
        QCOMPARE(
            controller->unreadablePreferencesNotice(),
            QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: قائمة تنزيلاتك دون اتصال "
                              "وتفضيلاتك. احتُفظ بنسخة من ملف الإعدادات التالف باسم %1.")
                .arg(file));
        // Nothing new is reported here. The same two areas must now be told in English, so the
        // notice has to follow a change of language.
        controller->setLanguage(QStringLiteral("en"));
        QCOMPARE(
            controller->unreadablePreferencesNotice(),
            QStringLiteral("Some of your settings could not be read and are back to their defaults: your "
                           "list of offline downloads and your preferences. A copy of the damaged "
                           "settings file was kept as %1.")
                .arg(file));
    }
};

// Supplies main() and the application object that the translator calls rely on. The .moc file is
// included after it because a class with Q_OBJECT declared in a .cpp file needs its generated code
// in the same file.
QTEST_MAIN(tst_SettingsDamageNotice)
#include "tst_SettingsDamageNotice.moc"
