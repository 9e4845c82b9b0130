#include "app/StoredPreferences.h"

#include <QTest>

using quorin::StoredPreferences;

// Which stored values the preferences take as they stand, and which read as their defaults: those
// did not read, whatever the text's reader made of their lines.
class tst_StoredPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void takesWhatItsReaderReads_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("taken");
        const auto row = [](const char *name, const char *key, const QVariant &stored, bool taken) {
            QTest::newRow(name) << QString::fromLatin1(key) << stored << taken;
        };
        row("a theme", "themeMode", QStringLiteral("dark"), true);
        row("a theme in capitals", "themeMode", QStringLiteral("Light"), true);
        row("the system's theme", "themeMode", QStringLiteral("system"), true);
        row("a theme damage changed", "themeMode", QStringLiteral("d~rk"), false);
        row("a theme with a blank", "themeMode", QStringLiteral(" dark"), false);
        row("an empty theme", "themeMode", QString(), false);
        row("no theme", "themeMode", QVariant(), true);
        row("Arabic", "language", QStringLiteral("ar"), true);
        row("English, padded", "language", QStringLiteral(" EN "), true);
        row("a language damage changed", "language", QStringLiteral("a\u0001"), false);
        row("a language of no such word", "language", QStringLiteral("arabic"), false);
        row("a switch on", "notificationsEnabled", QStringLiteral("true"), true);
        row("a switch off, typed", "usageTelemetryEnabled", false, true);
        row("a switch damage changed", "notificationsEnabled", QStringLiteral("tr~e"), false);
        row("a number", "animationSpeedMultiplier", QStringLiteral("0.75"), true);
        row("a number, typed", "animationSpeedMultiplier", 0.5F, true);
        row("a number damage changed", "animationSpeedMultiplier", QStringLiteral("0.~5"), false);
        row("a key of no preference", "quiz/autoAdvance", QStringLiteral("maybe"), true);
    }

    void takesWhatItsReaderReads()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, taken);
        QCOMPARE(StoredPreferences::takes(key, stored), taken);
    }

    void tellsEveryKeyNotTaken()
    {
        const QVariantMap stored{{QStringLiteral("themeMode"), QStringLiteral("d~rk")},
                                 {QStringLiteral("language"), QStringLiteral("ar")},
                                 {QStringLiteral("animationSpeedMultiplier"), QStringLiteral("x")}};
        QCOMPARE(StoredPreferences::notTaken([&stored](const QString &key) { return stored.value(key); }),
                 (QStringList{QStringLiteral("themeMode"), QStringLiteral("animationSpeedMultiplier")}));
    }
};

QTEST_GUILESS_MAIN(tst_StoredPreferences)
#include "tst_StoredPreferences.moc"
