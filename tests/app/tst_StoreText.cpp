#include "app/StoreText.h"

#include <QTest>

using quorin::StoreText;

Q_DECLARE_METATYPE(QSettings::SettingsMap)

// The values a checked write lays over what the store's file holds, as QSettings lays its own
// changes: a value sets its key, and no value removes the key with every key of its group.
class tst_StoreText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
