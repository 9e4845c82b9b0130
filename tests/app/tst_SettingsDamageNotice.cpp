#include "app/SettingsDamageNotice.h"
#include "app/StoreText.h"

#include <QLocale>
#include <QTest>
#include <QTranslator>

using quorin::SettingsDamageNotice;
using quorin::SettingsFileCodec;
using quorin::StoreText;
using Area = SettingsDamageNotice::Area;

Q_DECLARE_METATYPE(QList<SettingsDamageNotice::Area>)

namespace {

const QString kKept = QStringLiteral("desktop.conf.unreadable-20261218.101500");

// A student's settings: the list, the preferences, the sign-out mark, the learning activity, a PDF's
// strokes, the interface's categories, and what the client keeps for itself (the cached profile, the
// notes already seen).
QSettings::SettingsMap storedValues()
{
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
    return StoreText::written(storedValues());
}

// As an earlier release wrote it: the lines alone, and the tokens it kept in the file.
QByteArray earlierRelease()
{
    QSettings::SettingsMap values = storedValues();
    values.insert(QStringLiteral("accessToken"),
                  QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2ln"));
    values.insert(QStringLiteral("refreshToken"), QStringLiteral("rt-7f3c91d2a4b84e06b5c1f0e9d8a7c6b5"));
    return SettingsFileCodec::serialize(values);
}

QByteArray replacedOnce(QByteArray text, const QByteArray &what, const QByteArray &with)
{
    const qsizetype at = text.indexOf(what);
    return at < 0 ? QByteArray() : text.replace(at, what.size(), with);
}

// What the copy kept aside of the text is told as.
SettingsFileCodec::Damage damageOf(const QByteArray &text)
{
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
    void initTestCase() { QVERIFY(m_arabic.load(QStringLiteral(":/i18n/quorin_ar.qm"))); }

    void cleanup()
    {
        QCoreApplication::removeTranslator(&m_arabic);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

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
        row("the line ends turned to CRLF", QByteArray(checked).replace("\n", "\r\n"), {});
        row("a byte of the check", replacedOnce(checked, ";quorin-check 1", ";quorin-check 1X"), {});
        row("the line break after the root's header made J",
            replacedOnce(checked, "[General]\n", "[General]J"), {});
        row("the root's header damaged", replacedOnce(checked, "[General]", "[Gen\x01ral]"), {});
        // Its lines read as the root's, but the tokens under a header damage reached are withheld.
        row("the root's header damaged, an earlier release's",
            replacedOnce(earlier, "[General]", "[Gen\x01ral]"), {Area::SignIn});
        // What did not read, by what it belongs to.
        row("the theme's name damaged", replacedOnce(checked, "themeMode=", "theme\x01ode="),
            {Area::Preferences});
        row("a quiz setting's name damaged", replacedOnce(checked, "autoAdvance=", "auto\x01dvance="),
            {Area::Preferences});
        row("the list's line zeroed", replacedOnce(checked, "OfflineDownloads=", QByteArray(17, '\0')),
            {Area::OfflineDownloads});
        row("the activity's name damaged",
            replacedOnce(checked, "[learningActivity]\nu-1=", "[learningActivity]\nu\x01\x01="),
            {Area::LearningProgress});
        row("a PDF's strokes' name damaged", replacedOnce(checked, "annotationsJson=", "annotations\x01son="),
            {Area::PdfDrawings});
        row("the mark's name damaged", replacedOnce(checked, "signedOut=", "signed\x01ut="), {Area::SignIn});
        row("the list's and the theme's names damaged",
            replacedOnce(replacedOnce(checked, "themeMode=", "theme\x01ode="),
                         "OfflineDownloads=", "Offline\x01ownloads="),
            {Area::OfflineDownloads, Area::Preferences});
        row("an earlier release's token, its name damaged",
            replacedOnce(earlier, "accessToken=", "acc\xffssToken="), {Area::SignIn});
        row("the cached profile's name damaged", replacedOnce(checked, "fullName=", "full\x01ame="),
            {Area::Other});
        row("NUL bytes after an earlier release's text", earlier + QByteArray(48, '\0'), {Area::Other});
    }

    void namesWhatDidNotRead()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<Area>, lost);
        QVERIFY2(!text.isEmpty(), "the damage found no place in the text");
        const SettingsFileCodec::Damage damage = damageOf(text);
        QVERIFY(!damage.isEmpty());
        QCOMPARE(damage.everyValueRead(), lost.isEmpty());
        QCOMPARE(SettingsDamageNotice::areasLost(damage), lost);
    }

    void saysItInTheStudentsLanguage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("arabic");
        QTest::addColumn<QString>("said");

        const QString kept = QChar(0x2066) + kKept + QChar(0x2069);
        const QByteArray handEdited = replacedOnce(thisRelease(), "themeMode=dark", "themeMode=light");
        const QByteArray twoLost = replacedOnce(replacedOnce(thisRelease(), "themeMode=", "theme\x01ode="),
                                                "OfflineDownloads=", "Offline\x01ownloads=");
        const QByteArray unknown = earlierRelease() + QByteArray(48, '\0');
        QTest::newRow("every value read, English")
            << handEdited << false
            << QStringLiteral(
                   "Your settings file was not as Quorin saved it, but every setting in it was read. "
                   "A copy of it was kept as %1.")
                   .arg(kept);
        QTest::newRow("every value read, Arabic")
            << handEdited << true
            << QString::fromUtf8("لم يكن ملف إعداداتك كما حفظه Quorin، لكن كل إعداد فيه قُرئ. احتُفظ بنسخة منه "
                                 "باسم %1.")
                   .arg(kept);
        QTest::newRow("two things lost, English")
            << twoLost << false
            << QStringLiteral(
                   "Some of your settings could not be read and are back to their defaults: your "
                   "list of offline downloads and your preferences. A copy of the damaged settings "
                   "file was kept as %1.")
                   .arg(kept);
        QTest::newRow("two things lost, Arabic")
            << twoLost << true
            << QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية: قائمة تنزيلاتك دون "
                                 "اتصال وتفضيلاتك. احتُفظ بنسخة من ملف الإعدادات التالف باسم %1.")
                   .arg(kept);
        QTest::newRow("what was lost not known, English")
            << unknown << false
            << QStringLiteral(
                   "Some of your settings could not be read and are back to their defaults. A copy "
                   "of the damaged settings file was kept as %1.")
                   .arg(kept);
        QTest::newRow("what was lost not known, Arabic")
            << unknown << true
            << QString::fromUtf8("تعذّرت قراءة بعض إعداداتك فعادت إلى قيمها الافتراضية. احتُفظ بنسخة من ملف "
                                 "الإعدادات التالف باسم %1.")
                   .arg(kept);
    }

    void saysItInTheStudentsLanguage()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, arabic);
        QFETCH(QString, said);
        if (arabic) {
            QVERIFY(QCoreApplication::installTranslator(&m_arabic));
            QLocale::setDefault(QLocale(QStringLiteral("ar_EG")));
        }
        QCOMPARE(SettingsDamageNotice::text(kKept, damageOf(text)), said);
    }
};

QTEST_GUILESS_MAIN(tst_SettingsDamageNotice)
#include "tst_SettingsDamageNotice.moc"
