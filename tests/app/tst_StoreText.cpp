#include "app/StoreText.h"

#include <QTest>

using quorin::StoreText;

Q_DECLARE_METATYPE(QSettings::SettingsMap)

namespace {

const QByteArray kAccessToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEwMDEifQ.q8Vw3ZtN0pLr5XkD2mYc7HbF1sGj9QeA4u";
const QByteArray kRefreshToken = "rt-7f3c91d2a4b84e06b5c1f0e9d8a7c6b5";

// A student's values beside the tokens an earlier release kept in the file, and the activity a
// token may be copied into.
QSettings::SettingsMap valuesWithTokens()
{
    return {{QStringLiteral("OfflineDownloads"),
             QStringLiteral("[{\"lectureId\":\"lec-1\",\"title\":\"Motion\"}]")},
            {QStringLiteral("accessToken"), QString::fromLatin1(kAccessToken)},
            {QStringLiteral("animationSpeedMultiplier"), 0.75},
            {QStringLiteral("language"), QStringLiteral("ar")},
            {QStringLiteral("refreshToken"), QString::fromLatin1(kRefreshToken)},
            {QStringLiteral("signedOut"), true},
            {QStringLiteral("learningActivity/u-1"),
             QStringLiteral("[{\"r_id\":\"r-1\",\"title\":\"Vectors of motion in two dimensions\"}]")}};
}

QByteArray replacedOnce(QByteArray text, const QByteArray &what, const QByteArray &with)
{
    const qsizetype at = text.indexOf(what);
    return at < 0 ? QByteArray() : text.replace(at, what.size(), with);
}

// The text without its line that starts with the bytes (after a line break).
QByteArray withoutLine(const QByteArray &text, const QByteArray &start)
{
    const qsizetype at = text.indexOf("\n" + start) + 1;
    return at <= 0 ? QByteArray() : QByteArray(text).remove(at, text.indexOf('\n', at) + 1 - at);
}

} // namespace

// The values a checked write lays over what the store's file holds, as QSettings lays its own
// changes: a value sets its key, and no value removes the key with every key of its group. What a
// copy kept aside of a damaged text holds: every byte but those of the keychain's secrets.
class tst_StoreText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A token's line that damage reached by a byte or two no name holds is still the token's: the
    // copy kept aside lacks it, and every other line of the text stays as damage left it.
    void aKeptCopyHoldsNoTokenLineDamageLeft_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QByteArray>("kept");

        const QByteArray earlier = quorin::SettingsFileCodec::serialize(valuesWithTokens());
        // The other token's line reads whole, and goes too: no line of a token stays.
        const auto row = [&earlier](const char *name, const QByteArray &line, const QByteArray &damagedLine,
                                    const QByteArray &other) {
            QByteArray damaged = replacedOnce(earlier, "\n" + line, "\n" + damagedLine);
            // Damage elsewhere, that the reading sees, has the text kept aside.
            damaged = replacedOnce(damaged, "\nlanguage=ar", "\nlangu\x01ge=ar");
            QTest::newRow(name) << damaged << withoutLine(withoutLine(damaged, damagedLine), other);
        };
        row("a quote put in the access token's name", "accessToken=", "acc\"essToken=", "refreshToken=");
        row("a backslash before the refresh token's =", "refreshToken=", "refreshToken\\=", "accessToken=");
        row("the access token's line made a comment", "accessToken=", ";ccessToken=", "refreshToken=");
        row("a # in place of the refresh token's first letter",
            "refreshToken=", "#efreshToken=", "accessToken=");
        row("a blank in the access token's name", "accessToken=", "access Token=", "refreshToken=");
        row("an = put in the refresh token's name", "refreshToken=", "ref=reshToken=", "accessToken=");
        row("the access token's last letter and = made **", "accessToken=", "accessToke**", "refreshToken=");
        // Under a header damage put before it, a token's line is no group's key.
        QByteArray moved = replacedOnce(earlier, "\naccessToken=", "\n[lec-1\"}]\naccessToken=");
        moved = replacedOnce(moved, "\nlanguage=ar", "\nlangu\x01ge=ar");
        QTest::newRow("a header put before the tokens' lines")
            << moved << withoutLine(withoutLine(moved, "accessToken="), "refreshToken=");

        // The check tells the token's line: with its = taken out, what follows its name is the
        // token, whose copy in another line's value damage put there goes from the copy on.
        const QByteArray checked = StoreText::written(valuesWithTokens());
        QByteArray copied =
            replacedOnce(checked, "Vectors of motion in two dimensions", kRefreshToken.left(35));
        copied = replacedOnce(copied, "\nrefreshToken=", "\nrefreshToken");
        const qsizetype copy = copied.indexOf(kRefreshToken, copied.indexOf("[learningActivity]"));
        const qsizetype activityEnd = copied.indexOf('\n', copy);
        QTest::newRow("this release's, a token's = taken out beside a copy of it")
            << copied
            << withoutLine(withoutLine(QByteArray(copied).remove(copy, activityEnd - copy), "refreshToken"),
                           "accessToken=");
    }

    void aKeptCopyHoldsNoTokenLineDamageLeft()
    {
        QFETCH(QByteArray, damaged);
        QFETCH(QByteArray, kept);
        QVERIFY2(!damaged.isEmpty() && !kept.isEmpty(), "the damage found no place in the text");
        QSettings::SettingsMap values;
        QByteArray copy;
        QVERIFY2(!StoreText::read(damaged, values, &copy).isEmpty(), "the reading sees no damage");
        QCOMPARE(copy, kept);
        QCOMPARE(StoreText::keptCopy(damaged), kept);
        for (const QByteArray &token : {kAccessToken, kRefreshToken}) {
            QVERIFY2(!copy.contains(token), token.constData());
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                QVERIFY2(!value.value().toString().toLatin1().contains(token), qPrintable(value.key()));
        }
    }

    void changesAreLaidOverTheValues_data()
    {
        QTest::addColumn<QSettings::SettingsMap>("values");
        QTest::addColumn<QVariantMap>("changes");
        QTest::addColumn<QSettings::SettingsMap>("expected");
        const QSettings::SettingsMap values{{QStringLiteral("a"), QStringLiteral("1")},
                                            {QStringLiteral("a/b"), QStringLiteral("2")},
                                            {QStringLiteral("a/b/c"), QStringLiteral("3")},
                                            {QStringLiteral("ab"), QStringLiteral("4")},
                                            {QStringLiteral("z"), QStringLiteral("5")}};
        QSettings::SettingsMap set = values;
        set.insert(QStringLiteral("a/b"), QStringLiteral("9"));
        set.insert(QStringLiteral("new"), true);
        QTest::newRow("a value sets its key, new or not")
            << values
            << QVariantMap{{QStringLiteral("a/b"), QStringLiteral("9")}, {QStringLiteral("new"), true}}
            << set;
        QTest::newRow("no value removes the key and its group, not a key that starts alike")
            << values << QVariantMap{{QStringLiteral("a"), QVariant()}}
            << QSettings::SettingsMap{{QStringLiteral("ab"), QStringLiteral("4")},
                                      {QStringLiteral("z"), QStringLiteral("5")}};
        QSettings::SettingsMap inner = values;
        inner.remove(QStringLiteral("a/b"));
        inner.remove(QStringLiteral("a/b/c"));
        QTest::newRow("a group within a group")
            << values << QVariantMap{{QStringLiteral("a/b"), QVariant()}} << inner;
        QTest::newRow("no value for a key the values lack changes nothing")
            << values << QVariantMap{{QStringLiteral("absent"), QVariant()}} << values;
        QTest::newRow("the last group of the values")
            << values << QVariantMap{{QStringLiteral("z"), QVariant()}, {QStringLiteral("a/b/c"), QVariant()}}
            << QSettings::SettingsMap{{QStringLiteral("a"), QStringLiteral("1")},
                                      {QStringLiteral("a/b"), QStringLiteral("2")},
                                      {QStringLiteral("ab"), QStringLiteral("4")}};
    }

    void changesAreLaidOverTheValues()
    {
        QFETCH(QSettings::SettingsMap, values);
        QFETCH(QVariantMap, changes);
        QFETCH(QSettings::SettingsMap, expected);
        QCOMPARE(StoreText::changed(values, changes), expected);
    }
};

QTEST_GUILESS_MAIN(tst_StoreText)
#include "tst_StoreText.moc"
