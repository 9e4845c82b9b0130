/*
 * Checks how DamagedName reasons about settings text that is partly unreadable. In most tables
 * damage is written as "?", which shown() turns into the class's own mark before a name is built
 * and asked whether it may be a given key or the root section. Other cases pass raw control
 * characters or bytes, to fix what counts as damage and where it begins.
 */
#include "app/DamagedName.h"

#include <QTest>

using quorin::DamagedName;

// Lets Part be stored in a test table and fetched again. The macro has to stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(quorin::DamagedName::Part)

namespace {

// "?" in a table stands for a stretch damage made unreadable.
QString shown(const char *text)
{
    // Replaces each "?", so a table text can't contain a real question mark.
    return QString::fromUtf8(text).replace(u'?', QChar(DamagedName::kUnreadable));
}

} // namespace

// Which keys a damaged settings line may have been, by every character its name still shows.
class tst_DamagedName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mayBe_data()
    {
        QTest::addColumn<QString>("name");
        // Whether the name's end was seen. If not, the text may be just the beginning of a longer
        // key: "s?" without its end may still be signedOut.
        QTest::addColumn<bool>("endShown");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("mayBe");

        // The key is passed on as written, without shown(), because it is the intact name being
        // asked for.
        const auto row = [](const char *title, const char *name, bool endShown, const char *key, bool mayBe) {
            QTest::newRow(title) << shown(name) << endShown << QString::fromLatin1(key) << mayBe;
        };
        row("the mark, its first letter damaged", "?ignedOut", true, "signedOut", true);
        row("the mark, its second letter damaged", "s?gnedOut", true, "signedOut", true);
        row("the mark, a middle letter damaged", "sign?dOut", true, "signedOut", true);
        row("the mark, its last letter damaged", "signedOu?", true, "signedOut", true);
        row("the mark, its value damaged", "signedOut", true, "signedOut", true);
        row("a longer key than the one shown whole", "signedOut", true, "signedOutAt", false);
        row("another name's second letter damaged, asked for the mark", "s?enEntryIds", true, "signedOut",
            false);
        row("another name's second letter damaged, asked for itself", "s?enEntryIds", true, "seenEntryIds",
            true);
        // A stretch may hide letters, but those still readable must fit: signedOut does not end in
        // "eenEntryIds".
        row("another name's first letter damaged", "?eenEntryIds", true, "signedOut", false);
        row("the speed's second letter damaged, asked for a token", "a?imationSpeedMultiplier", true,
            "accessToken", false);
        row("a token's first letter damaged", "?ccessToken", true, "accessToken", true);
        row("a token's first letter damaged, asked for the other", "?ccessToken", true, "refreshToken",
            false);
        // The single "?" covers six letters here: "acc", then "essTok", then "en".
        row("a stretch standing for several letters", "acc?en", true, "accessToken", true);
        row("the equals sign replaced", "signedOut", false, "signedOut", true);
        // The damage sits where the equals sign was, so "true" belongs to the value. The nine
        // letters before it still identify the key.
        row("the equals sign damaged", "signedOut?true", false, "signedOut", true);
        row("a name cut short by damage at the end", "s?", false, "signedOut", true);
        row("a name cut short, asked for another", "s?", false, "themeMode", false);
        row("damage and letters of no key", "?PNG", false, "signedOut", false);
        // Damage alone would fit any key, so at least one readable character is required before a
        // name may be taken for one.
        row("damage alone", "?", true, "signedOut", false);
        row("damage alone, without its end", "?", false, "signedOut", false);
        row("a key of a section", "quiz/auto?dvance", true, "quiz/autoAdvance", true);
        row("a key of a section, asked for the root's", "quiz/auto?dvance", true, "autoAdvance", false);
        // A key ending in "/" asks for a group, meaning any key below it. The lost section may be
        // watermarkPhone, but signedOut has no slash and so can't match the next row.
        row("a key under a section whose name is lost, asked for a group", "?/d41d8cd9", true,
            "watermarkPhone/", true);
        row("a key under a section whose name is lost, asked for the root's", "?/d41d8cd9", true, "signedOut",
            false);
        row("a group's name damaged", "watermarkPh?ne/d41d8cd9", true, "watermarkPhone/", true);
        row("a group's name cut short", "watermarkPho", false, "watermarkPhone/", true);
        row("another group", "courseView/5e0f?c2d", true, "watermarkPhone/", false);
        // A piece of a value a line break cut off inside a character: its damage and a "/" end
        // where its quote stands, and no key of a group is a group's name alone.
        row("damage and a slash, its end shown, asked for a group", "?/", true, "watermarkPhone/", false);
        // With its end unseen, more may follow the slash, so a key of the group is possible again.
        row("damage and a slash, without its end, asked for a group", "?/", false, "watermarkPhone/", true);
        row("a group's name alone", "watermarkPhone/", true, "watermarkPhone/", false);
        // The damage after the slash stands for at least one lost character, which makes this a
        // key inside the group and not the bare group name.
        row("a group's name and damage", "watermarkPhone/?", true, "watermarkPhone/", true);
    }

    void mayBe()
    {
        QFETCH(QString, name);
        QFETCH(bool, endShown);
        QFETCH(QString, key);
        QFETCH(bool, mayBe);
        QCOMPARE(DamagedName(name, endShown).mayBe(key), mayBe);
    }

    // A control character is damage as a byte that is not UTF-8 is, and a run of it one stretch.
    void controlCharactersAreDamage()
    {
        // The literal is split because "d" is a hex digit and would otherwise be read into the
        // \x02 escape. Two control characters stand here for the one letter "e": the length of a
        // stretch says nothing about how many letters were lost.
        const DamagedName name(QString::fromLatin1("sign\x01\x02"
                                                   "dOut"),
                               true);
        QCOMPARE(name.shown(), shown("sign?dOut"));
        QVERIFY(name.mayBe(QStringLiteral("signedOut")));
        QVERIFY(!DamagedName(QString::fromLatin1("\x01\x02\x03"), false).namesSomething());
    }

    // What damage is, wherever the settings text is read: bytes that are not UTF-8 and control
    // characters anywhere, and DEL and U+FFFD in a name, which the writers escape there.
    void firstDamage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<DamagedName::Part>("part");
        // A byte offset, not a character index, with -1 for no damage.
        QTest::addColumn<qsizetype>("at");

        const auto row = [](const char *title, const QByteArray &text, DamagedName::Part part, qsizetype at) {
            QTest::newRow(title) << text << part << at;
        };
        using Part = DamagedName::Part;
        row("letters", "signedOut", Part::Name, -1);
        row("a TAB", "\tignedOut", Part::Name, 0);
        row("a VT", "signe\vOut", Part::Name, 5);
        row("an FF", "signedOu\f", Part::Name, 8);
        // The explicit length of 9 keeps the text whole; built from the bare literal it would stop
        // at the NUL.
        row("a NUL", QByteArray("sign\0dOut", 9), Part::Name, 4);
        // 0x8a is a line feed, 0x0a, with its top bit set. That is a continuation byte with no
        // lead byte, so it is not valid UTF-8.
        row("a line break with a bit changed", "sign\x8a", Part::Name, 4);
        row("DEL in a name", "sign\x7f", Part::Name, 4);
        row("DEL in a value",
            "a\x7f"
            "b",
            Part::Value, -1);
        row("a control character in a value", "tr\x01e", Part::Value, 2);
        // These three bytes are valid UTF-8 for U+FFFD, so the name and value rows differ by the
        // part alone.
        row("U+FFFD in a name", "a\xef\xbf\xbd", Part::Name, 1);
        row("U+FFFD in a value", "a\xef\xbf\xbd", Part::Value, -1);
        row("Arabic and an emoji", "\xd8\xb3\xd8\xa7\xf0\x9f\x98\x80", Part::Value, -1);
        // The first two bytes form a whole character, so the damage starts at the lone lead byte,
        // offset 2.
        row("a character cut short", "\xd8\xb3\xd8", Part::Value, 2);
        row("a lead byte before a letter",
            "\xd8"
            "a",
            Part::Value, 0);
        // 0xc0 0xaf would spell "/" in two bytes where one is enough, which UTF-8 forbids.
        row("an overlong form", "a\xc0\xaf", Part::Value, 1);
        row("a surrogate", "a\xed\xa0\x80", Part::Value, 1);
        // Decodes to U+110000, the first value past the Unicode range.
        row("beyond U+10FFFF", "\xf4\x90\x80\x80", Part::Value, 0);
    }

    void firstDamage()
    {
        QFETCH(QByteArray, text);
        QFETCH(DamagedName::Part, part);
        QFETCH(qsizetype, at);
        // Works on the undecoded bytes: once decoded, an invalid sequence has become a replacement
        // character and its offset is lost.
        QCOMPARE(DamagedName::firstDamage(text, part), at);
    }

    void mayBeTheRootSection_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("root");
        QTest::newRow("a middle letter") << shown("Gen?ral") << true;
        QTest::newRow("the first letter") << shown("?eneral") << true;
        // Differs from mayBe(), where damage alone matches no key: a header with nothing readable
        // may still be the root section.
        QTest::newRow("nothing left") << shown("?") << true;
        QTest::newRow("a DEL for a letter") << QStringLiteral("Gen\x7fral") << true;
        QTest::newRow("a control character for its last letter") << QStringLiteral("Genera\x01") << true;
        QTest::newRow("another section") << shown("qu?z") << false;
        // QSettings writes a section that is itself called General as "%General". The readable "%"
        // is enough to rule out the root.
        QTest::newRow("a section called so") << shown("%Gen?ral") << false;
    }

    void mayBeTheRootSection()
    {
        QFETCH(QString, header);
        QFETCH(bool, root);
        QCOMPARE(DamagedName(header, true).mayBeTheRootSection(), root);
    }
};

// No application object is needed, since the tests handle just strings and bytes.
QTEST_APPLESS_MAIN(tst_DamagedName)
#include "tst_DamagedName.moc"
