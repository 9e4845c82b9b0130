#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "app/SettingsController.h"
#include "app/SettingsFileCodec.h"
#include "app/StoreReturnWatch.h"
#include "testsupport/AnotherProgramsSave.h"
#include "testsupport/RefusedWriteRows.h"
#include "testsupport/SmallVolume.h"
#include "testsupport/StoreObstacle.h"
#include "testsupport/StoreObstacleRows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kDetailedUntilKey = QStringLiteral("diagnostics/detailedUntilUtcMs");

// The detailed window as the preferences store holds it.
QVariant storedDetailedUntil()
{
    return quorin::PreferencesStore::open()->value(kDetailedUntilKey);
}

// While it lives, the application's default store is a file of another organisation's, so a
// value that lands there did not go through the preferences store.
class DefaultStoreElsewhere
{
public:
    DefaultStoreElsewhere() { QCoreApplication::setOrganizationName(QStringLiteral("elsewhere")); }
    ~DefaultStoreElsewhere() { QCoreApplication::setOrganizationName(m_organisation); }
    DefaultStoreElsewhere(const DefaultStoreElsewhere &) = delete;
    DefaultStoreElsewhere &operator=(const DefaultStoreElsewhere &) = delete;

private:
    const QString m_organisation = QCoreApplication::organizationName();
};

QString productionStorePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quorin/desktop.conf");
}

QVariant productionValue(const QString &key)
{
    return quorin::PreferencesStore::open()->value(key);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the store's file holds, read from its bytes: nothing Qt holds of the file answers.
QVariantMap fileValues()
{
    QSettings::SettingsMap values;
    (void)quorin::SettingsFileCodec::parse(contentOf(productionStorePath()), values);
    return values;
}

bool verboseEnvironment()
{
    return qEnvironmentVariable("QUORIN_DIAGNOSTICS")
               .compare(QLatin1String("verbose"), Qt::CaseInsensitive) == 0;
}

} // namespace

class tst_SettingsController : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    int m_storeNumber = 0;

    [[nodiscard]] QString storePath(int number) const
    {
        return m_folder.filePath(QStringLiteral("preferences-%1.conf").arg(number));
    }

    // A store of its own per controller, prepared with the given values; the controller opens it
    // for each read and write.
    SettingsController::StoreOpener freshStore(const QVariantMap &values = {})
    {
        const QString path = storePath(++m_storeNumber);
        {
            QSettings store(path, QSettings::IniFormat);
            for (auto value = values.cbegin(); value != values.cend(); ++value)
                store.setValue(value.key(), value.value());
        }
        return [path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); };
    }

    std::unique_ptr<SettingsController> freshController(const QVariantMap &values = {}, int processors = 8)
    {
        return SettingsController::createWithStore(freshStore(values), [processors] { return processors; });
    }

    // What the controller left in its store, read back from the file.
    [[nodiscard]] QVariant storedValue(const QString &key) const
    {
        return QSettings(storePath(m_storeNumber), QSettings::IniFormat).value(key);
    }

    [[nodiscard]] bool storeContains(const QString &key) const
    {
        return QSettings(storePath(m_storeNumber), QSettings::IniFormat).contains(key);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("quorin.example"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
    }

    void cleanupTestCase() { DiagnosticLogger::shutdown(); }

    void themeMigration_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("themeMode");

        QTest::newRow("legacy dark") << QVariantMap{{"isDarkTheme", true}} << "dark";
        QTest::newRow("legacy light") << QVariantMap{{"isDarkTheme", false}} << "light";
        QTest::newRow("empty store") << QVariantMap{} << "system";
    }

    void themeMigration()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, themeMode);
        const auto controller = freshController(stored);
        QCOMPARE(controller->themeMode(), themeMode);
        QCOMPARE(storedValue(QStringLiteral("themeMode")).toString(), themeMode);
        QVERIFY(!storeContains(QStringLiteral("isDarkTheme")));
    }

    void storedThemeModeWinsOverTheLegacyFlag()
    {
        const auto controller = freshController({{"themeMode", "light"}, {"isDarkTheme", true}});
        QCOMPARE(controller->themeMode(), QStringLiteral("light"));
    }

    void readingTheThemeMode_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("themeMode");
        QTest::newRow("Dark") << "Dark"
                              << "dark";
        QTest::newRow("LIGHT") << "LIGHT"
                               << "light";
        QTest::newRow("purple") << "purple"
                                << "system";
        QTest::newRow("padded") << " dark"
                                << "system";
    }

    void readingTheThemeMode()
    {
        QFETCH(QString, stored);
        QFETCH(QString, themeMode);
        const auto controller = freshController({{"themeMode", stored}});
        QCOMPARE(controller->themeMode(), themeMode);
    }

    void writingTheThemeMode_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("themeMode");
        QTest::addColumn<int>("emitted");
        QTest::newRow("capitals are lowered") << "DARK"
                                              << "dark" << 1;
        QTest::newRow("light") << "light"
                               << "light" << 1;
        QTest::newRow("leading space is ignored") << " dark"
                                                  << "system" << 0;
        QTest::newRow("unknown word is ignored") << "purple"
                                                 << "system" << 0;
        QTest::newRow("current value") << "system"
                                       << "system" << 0;
    }

    void writingTheThemeMode()
    {
        QFETCH(QString, requested);
        QFETCH(QString, themeMode);
        QFETCH(int, emitted);
        const auto controller = freshController();
        QSignalSpy changed(controller.get(), &SettingsController::themeChanged);
        controller->setThemeMode(requested);
        QCOMPARE(controller->themeMode(), themeMode);
        QCOMPARE(storedValue(QStringLiteral("themeMode")).toString(), themeMode);
        QCOMPARE(changed.count(), emitted);
    }

    void paletteChangeMattersOnlyWhenFollowingTheSystem()
    {
        const auto controller = freshController();
        QSignalSpy changed(controller.get(), &SettingsController::themeChanged);
        QEvent paletteChange(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(qApp, &paletteChange);
        QCOMPARE(changed.count(), 1);

        // The same event type aimed at another object is not the application's palette.
        QObject other;
        QCoreApplication::sendEvent(&other, &paletteChange);
        QCOMPARE(changed.count(), 1);

        controller->setThemeMode(QStringLiteral("dark"));
        changed.clear();
        QCoreApplication::sendEvent(qApp, &paletteChange);
        QCOMPARE(changed.count(), 0);
    }

    void effectiveDarkFollowsTheApplicationPalette()
    {
        const auto controller = freshController();
        const QPalette original = QGuiApplication::palette();
        QSignalSpy changed(controller.get(), &SettingsController::themeChanged);

        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(20, 20, 24));
        QGuiApplication::setPalette(dark);
        QVERIFY(changed.count() >= 1);
        QVERIFY(controller->effectiveDark());

        QPalette light = original;
        light.setColor(QPalette::Window, QColor(250, 250, 250));
        QGuiApplication::setPalette(light);
        QVERIFY(!controller->effectiveDark());
        controller->setThemeMode(QStringLiteral("dark"));
        QVERIFY(controller->effectiveDark());

        QGuiApplication::setPalette(original);
    }

    void normalizedLanguage_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("language");
        QTest::newRow("Arabic") << "Arabic"
                                << "ar";
        QTest::newRow("padded AR") << " AR "
                                   << "ar";
        QTest::newRow("ar_EG") << "ar_EG"
                               << "ar";
        QTest::newRow("fr") << "fr"
                            << "en";
        QTest::newRow("empty") << ""
                               << "en";
    }

    void normalizedLanguage()
    {
        QFETCH(QString, given);
        QFETCH(QString, language);
        QCOMPARE(SettingsController::normalizedLanguage(given), language);
    }

    void languageSetsLocaleDirectionAndTranslation()
    {
        const auto controller = freshController();
        QCOMPARE(controller->language(), QStringLiteral("en"));
        QSignalSpy languageChanged(controller.get(), &SettingsController::languageChanged);
        QSignalSpy directionChanged(controller.get(), &SettingsController::layoutDirectionChanged);
        const QString english = QStringLiteral("Preferences");
        QCOMPARE(QCoreApplication::translate("tst_SettingsController", "Preferences"), english);

        controller->setLanguage(QStringLiteral(" Arabic"));
        QCOMPARE(controller->language(), QStringLiteral("ar"));
        QCOMPARE(storedValue(QStringLiteral("language")).toString(), QStringLiteral("ar"));
        QCOMPARE(QLocale().name(), QStringLiteral("ar_EG"));
        QCOMPARE(controller->layoutDirection(), 1);
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        QCOMPARE(languageChanged.count(), 1);
        QCOMPARE(directionChanged.count(), 1);
        QCOMPARE(QCoreApplication::translate("tst_SettingsController", "Preferences"),
                 QString::fromUtf8("التفضيلات"));
        // Qt's own texts, such as its dialogs' buttons, from the system's Qt catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("ألغِ"));

        controller->setLanguage(QStringLiteral("AR"));
        QCOMPARE(languageChanged.count(), 1);

        controller->setLanguage(QStringLiteral("fr"));
        QCOMPARE(controller->language(), QStringLiteral("en"));
        QCOMPARE(QLocale().name(), QStringLiteral("en_US"));
        QCOMPARE(controller->layoutDirection(), 0);
        QCOMPARE(languageChanged.count(), 2);
        QCOMPARE(directionChanged.count(), 2);
        QCOMPARE(QCoreApplication::translate("tst_SettingsController", "Preferences"), english);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

        controller->setLanguage(QStringLiteral("en"));
        QCOMPARE(languageChanged.count(), 2);
        QCOMPARE(directionChanged.count(), 2);
    }

    void storedLanguageIsAppliedAtConstruction()
    {
        const auto controller = freshController({{"language", "AR"}});
        QCOMPARE(controller->language(), QStringLiteral("ar"));
        QCOMPARE(QLocale().name(), QStringLiteral("ar_EG"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
        controller->setLanguage(QStringLiteral("en"));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }

    void animationDefaultFromProcessors_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<float>("multiplier");
        QTest::newRow("16") << 16 << 1.0F;
        QTest::newRow("8") << 8 << 1.0F;
        QTest::newRow("6") << 6 << 0.5F;
        QTest::newRow("4") << 4 << 0.5F;
        QTest::newRow("3") << 3 << 0.0F;
        QTest::newRow("2") << 2 << 0.0F;
    }

    void animationDefaultFromProcessors()
    {
        QFETCH(int, processors);
        QFETCH(float, multiplier);
        const auto controller = freshController({}, processors);
        QCOMPARE(controller->animationSpeedMultiplier(), multiplier);
        QCOMPARE(storedValue(QStringLiteral("animationSpeedMultiplier")).toFloat(), multiplier);
    }

    void storedAnimationSpeedIsKept()
    {
        const auto controller = freshController({{"animationSpeedMultiplier", 1.75}}, 2);
        QCOMPARE(controller->animationSpeedMultiplier(), 1.75F);
    }

    void animationSpeedChanges_data()
    {
        QTest::addColumn<float>("from");
        QTest::addColumn<float>("to");
        QTest::addColumn<bool>("changes");
        QTest::newRow("1.0 to 1.000001") << 1.0F << 1.000001F << false;
        QTest::newRow("0 to 0.25") << 0.0F << 0.25F << true;
        QTest::newRow("0 to 0") << 0.0F << 0.0F << false;
        QTest::newRow("1.0 to 1.25") << 1.0F << 1.25F << true;
        QTest::newRow("0.5 to 0") << 0.5F << 0.0F << true;
    }

    void animationSpeedChanges()
    {
        QFETCH(float, from);
        QFETCH(float, to);
        QFETCH(bool, changes);
        const auto controller = freshController({{"animationSpeedMultiplier", from}});
        QSignalSpy changed(controller.get(), &SettingsController::animationSpeedMultiplierChanged);
        controller->setAnimationSpeedMultiplier(to);
        QCOMPARE(changed.count(), changes ? 1 : 0);
        QCOMPARE(storedValue(QStringLiteral("animationSpeedMultiplier")).toFloat(), changes ? to : from);
    }

    void notificationsAlwaysAnnounce()
    {
        const auto controller = freshController();
        QVERIFY(controller->notificationsEnabled());
        QSignalSpy changed(controller.get(), &SettingsController::notificationsChanged);
        controller->setNotificationsEnabled(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedValue(QStringLiteral("notificationsEnabled")).toBool(), true);
        controller->setNotificationsEnabled(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!controller->notificationsEnabled());
    }

    void usageTelemetryAnnouncesOnlyChanges()
    {
        const auto controller = freshController();
        QVERIFY(controller->usageTelemetryEnabled());
        QSignalSpy changed(controller.get(), &SettingsController::usageTelemetryChanged);
        controller->setUsageTelemetryEnabled(true);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!storeContains(QStringLiteral("usageTelemetryEnabled")));

        controller->setUsageTelemetryEnabled(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedValue(QStringLiteral("usageTelemetryEnabled")).toBool(), false);
        QVERIFY(!controller->usageTelemetryEnabled());
    }

    void detailedDiagnosticsWindow()
    {
        if (verboseEnvironment())
            QSKIP("runs without QUORIN_DIAGNOSTICS=verbose");
        const auto controller = freshController();
        const DefaultStoreElsewhere elsewhere;
        QVERIFY(!controller->detailedDiagnosticsEnabled());
        QSignalSpy changed(controller.get(), &SettingsController::detailedDiagnosticsChanged);

        const QDateTime before = QDateTime::currentDateTimeUtc();
        controller->setDetailedDiagnosticsEnabled(true);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(changed.count(), 1);
        QVERIFY(controller->detailedDiagnosticsEnabled());
        const QDateTime until = DiagnosticLogger::detailedUntil();
        QCOMPARE(controller->detailedDiagnosticsExpiry(), until);
        QVERIFY(until >= before.addSecs(10800).addMSecs(-1));
        QVERIFY(until <= after.addSecs(10800));
        QCOMPARE(storedDetailedUntil().toLongLong(), until.toMSecsSinceEpoch());
        QVERIFY(!QSettings().contains(kDetailedUntilKey));

        controller->setDetailedDiagnosticsEnabled(true);
        QCOMPARE(changed.count(), 1);

        controller->setDetailedDiagnosticsEnabled(false);
        QCOMPARE(changed.count(), 2);
        QVERIFY(!controller->detailedDiagnosticsEnabled());
        QCOMPARE(storedDetailedUntil().toLongLong(), 0);
        QVERIFY(!QSettings().contains(kDetailedUntilKey));
        QCOMPARE(controller->detailedDiagnosticsExpiry().toMSecsSinceEpoch(), 0);
    }

    // Registered a second time with QUORIN_DIAGNOSTICS=verbose.
    void detailedDiagnosticsForcedByTheEnvironment()
    {
        if (!verboseEnvironment())
            QSKIP("runs with QUORIN_DIAGNOSTICS=verbose");
        const auto controller = freshController();
        QVERIFY(controller->detailedDiagnosticsEnabled());
        QSignalSpy changed(controller.get(), &SettingsController::detailedDiagnosticsChanged);
        quorin::PreferencesStore::open()->setValue(kDetailedUntilKey, 12345);

        controller->setDetailedDiagnosticsEnabled(true);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(storedDetailedUntil().toLongLong(), 12345);

        controller->setDetailedDiagnosticsEnabled(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(storedDetailedUntil().toLongLong(), 0);
        QVERIFY(controller->detailedDiagnosticsEnabled());
    }

    void storeThatCannotBeReadComesBack_data() { quorin::test::addStoreObstacleRows(); }

    // The preferences store cannot be read when the controller starts, and comes back in the same
    // run. Meanwhile the preferences read as their defaults and a change is shown, said not saved
    // and kept; nothing waits on what stands in the store's place. Once the file is back, what it
    // holds is read again, the change made meanwhile joins it, and a change made then is saved.
    void storeThatCannotBeReadComesBack()
    {
        QFETCH(QString, object);
        QCOMPARE(
            quorin::PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("dark")},
                                                   {QStringLiteral("notificationsEnabled"), false},
                                                   {QStringLiteral("usageTelemetryEnabled"), QVariant()}}),
            quorin::PreferencesStore::Write::Written);
        const QByteArray before = [] {
            QFile file(productionStorePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        quorin::test::StoreObstacle obstacle(productionStorePath(),
                                             quorin::test::StoreObstacle::kindNamed(object));
        QVERIFY(obstacle.standing());
        auto controller =
            SettingsController::createWithStore(&quorin::PreferencesStore::open, [] { return 8; });
        QCOMPARE(controller->themeMode(), QStringLiteral("system"));
        QSignalSpy notSaved(controller.get(), SIGNAL(preferencesNotSaved(AppFailure)));

        controller->setAnimationSpeedMultiplier(0.25F);
        QCOMPARE(controller->animationSpeedMultiplier(), 0.25F);
        controller->saveCourseViewState(QStringLiteral("u1"), QStringLiteral("c1"),
                                        {{QStringLiteral("topId"), QStringLiteral("s1")}});
        QCoreApplication::processEvents();
        QCOMPARE(obstacle.readersMet(), 0);

        QVERIFY(obstacle.bringBack());
        {
            QFile file(productionStorePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
        controller->setUsageTelemetryEnabled(false);
        QCoreApplication::processEvents();
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        QCOMPARE(controller->notificationsEnabled(), false);
        QCOMPARE(productionValue(QStringLiteral("usageTelemetryEnabled")).toBool(), false);
        QCOMPARE(productionValue(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        QCOMPARE(productionValue(QStringLiteral("notificationsEnabled")).toBool(), false);
        QCOMPARE(productionValue(QStringLiteral("animationSpeedMultiplier")).toFloat(), 0.25F);
        QCOMPARE(controller->courseViewState(QStringLiteral("u1"), QStringLiteral("c1")),
                 (QVariantMap{{QStringLiteral("topId"), QStringLiteral("s1")}}));
        QVERIFY(notSaved.isValid());
        QCOMPARE(notSaved.count(), 1);
        controller.reset();
        QCOMPARE(obstacle.readersMet(), 0);
    }

    void aThemeChosenWhileTheFileIsAwayReachesIt_data()
    {
        QTest::addColumn<QString>("back");
        QTest::newRow("the file back as it was") << QStringLiteral("as it was");
        QTest::newRow("a copy back that holds another text") << QStringLiteral("another text");
        QTest::newRow("the file never back: the client quits") << QStringLiteral("never");
    }

    // The file the controller read is taken away for a moment (another program's save by rename,
    // a sync tool, a restore) and the student chooses a theme meanwhile. It is shown, said not
    // saved, and nothing is made in the file's place; once a file is back, what it holds is read
    // and the theme is written over it, the file's own keys kept. A file that never comes back
    // gets the theme as the client quits.
    void aThemeChosenWhileTheFileIsAwayReachesIt()
    {
        QFETCH(QString, back);
        const QString path = productionStorePath();
        QCOMPARE(
            quorin::PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("light")},
                                                   {QStringLiteral("notificationsEnabled"), false}}),
            quorin::PreferencesStore::Write::Written);
        // The file as it was before its notifications were turned on: another text than the one read.
        const QString other = path + QStringLiteral(".other");
        // Pass or fail, no copy is left for the next row.
        const auto removeOther = qScopeGuard([&other] { QFile::remove(other); });
        QVERIFY(QFile::copy(path, other));
        QCOMPARE(quorin::PreferencesStore::writeValues({{QStringLiteral("notificationsEnabled"), true}}),
                 quorin::PreferencesStore::Write::Written);
        auto controller =
            SettingsController::createWithStore(&quorin::PreferencesStore::open, [] { return 8; });
        QCOMPARE(controller->themeMode(), QStringLiteral("light"));
        QCOMPARE(controller->notificationsEnabled(), true);
        QSignalSpy notSaved(controller.get(), SIGNAL(preferencesNotSaved(AppFailure)));

        quorin::test::StoreObstacle away(path, quorin::test::StoreObstacle::Kind::Nothing);
        QVERIFY(away.standing());
        controller->setThemeMode(QStringLiteral("dark"));
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        QCOMPARE(notSaved.count(), 1);
        QVERIFY2(!QFileInfo::exists(path), "a file was made while none was there");

        if (back == QLatin1String("never")) {
            QVERIFY(quorin::StoreReturnWatch::instance()->lastLook());
            QCOMPARE(productionValue(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
            QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
            return;
        }
        if (back == QLatin1String("another text"))
            QVERIFY(QDir().rename(other, path));
        else
            QVERIFY(away.bringBack());
        QVERIFY(quorin::StoreReturnWatch::instance()->lookNow());
        const bool notifications = back != QLatin1String("another text");
        QCOMPARE(productionValue(QStringLiteral("themeMode")).toString(), QStringLiteral("dark"));
        QCOMPARE(productionValue(QStringLiteral("notificationsEnabled")).toBool(), notifications);
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        QCOMPARE(controller->notificationsEnabled(), notifications);
        QCOMPARE(notSaved.count(), 1);
    }

    void aThemeAFullDiskRefusedReachesTheFile_data() { quorin::test::addRefusedWriteRows(); }

    // The student chooses a theme while the store's disk is full: it is shown, said not saved and
    // kept. Room made, and the file as it was or as another program saved it since, the next write
    // of any key that lands, or the quit, writes the theme over what the file holds: the other
    // program's keys stay, and its theme gives way to the one the student chose.
    void aThemeAFullDiskRefusedReachesTheFile()
    {
        QFETCH(QString, returning);
        QFETCH(QString, next);
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        const QString path = productionStorePath();
        const QByteArray text = contentOf(path);
        quorin::test::SmallVolume volume(QFileInfo(path).absolutePath(), 64 * 1024);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        {
            // The file as it was before the mount hid it: no file there would be the file gone.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        QCOMPARE(
            quorin::PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("light")},
                                                   {QStringLiteral("notificationsEnabled"), false}}),
            quorin::PreferencesStore::Write::Written);
        auto controller =
            SettingsController::createWithStore(&quorin::PreferencesStore::open, [] { return 8; });
        QCOMPARE(controller->themeMode(), QStringLiteral("light"));
        QSignalSpy notSaved(controller.get(), SIGNAL(preferencesNotSaved(AppFailure)));

        QVERIFY(volume.fill());
        controller->setThemeMode(QStringLiteral("dark"));
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        QCOMPARE(notSaved.count(), 1);
        QCOMPARE(fileValues().value(QStringLiteral("themeMode")), QStringLiteral("light"));
        QVERIFY(volume.makeRoom());

        QVariantMap expected = fileValues();
        QVariantMap saved;
        if (returning == QLatin1String("another key changed"))
            saved = {{QStringLiteral("notificationsEnabled"), QStringLiteral("true")}};
        else if (returning == QLatin1String("the same key changed"))
            saved = {{QStringLiteral("themeMode"), QStringLiteral("system")}};
        if (!saved.isEmpty()) {
            saved.insert(QStringLiteral("restoredBy"), QStringLiteral("another program"));
            QVERIFY(quorin::test::AnotherProgramsSave::save(path, saved));
            expected.insert(saved);
        }
        if (next == QLatin1String("a write of another key")) {
            QCOMPARE(quorin::PreferencesStore::writeValues({{QStringLiteral("volume"), QStringLiteral("3")}}),
                     quorin::PreferencesStore::Write::Written);
            expected.insert(QStringLiteral("volume"), QStringLiteral("3"));
        } else {
            QVERIFY(quorin::StoreReturnWatch::instance()->lastLook());
        }
        expected.insert(QStringLiteral("themeMode"), QStringLiteral("dark"));
        QTRY_COMPARE(fileValues(), expected);
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        QCOMPARE(controller->notificationsEnabled(), returning == QLatin1String("another key changed"));
        QCOMPARE(notSaved.count(), 1);
    }

    // A FIFO put in the store's place while the client runs: the next changes, a course's view
    // state as a click in its outline saves it and a theme, wait on nothing, and are said not saved.
    void fifoAppearingWhileRunningHoldsNothingUp()
    {
        QCOMPARE(
            quorin::PreferencesStore::writeValues({{QStringLiteral("themeMode"), QStringLiteral("dark")}}),
            quorin::PreferencesStore::Write::Written);
        auto controller =
            SettingsController::createWithStore(&quorin::PreferencesStore::open, [] { return 8; });
        QCOMPARE(controller->themeMode(), QStringLiteral("dark"));
        quorin::test::StoreObstacle obstacle(productionStorePath(), quorin::test::StoreObstacle::Kind::Fifo);
        QVERIFY(obstacle.standing());
        QSignalSpy notSaved(controller.get(), SIGNAL(preferencesNotSaved(AppFailure)));

        controller->saveCourseViewState(QStringLiteral("u1"), QStringLiteral("c1"),
                                        {{QStringLiteral("topId"), QStringLiteral("s2")}});
        controller->setThemeMode(QStringLiteral("light"));
        QCoreApplication::processEvents();
        QCOMPARE(controller->themeMode(), QStringLiteral("light"));
        controller.reset();
        QCOMPARE(obstacle.readersMet(), 0);
        QVERIFY(notSaved.isValid());
        QCOMPARE(notSaved.count(), 1);
    }

    void instanceIsOneProcessWideObject()
    {
        SettingsController *controller = SettingsController::instance();
        QCOMPARE(SettingsController::instance(), controller);
        QCOMPARE(controller->parent(), nullptr);
        const QMetaObject *meta = controller->metaObject();
        QCOMPARE(meta->classInfo(meta->indexOfClassInfo("QML.Element")).value(), "SettingsController");
        QCOMPARE(meta->classInfo(meta->indexOfClassInfo("QML.Singleton")).value(), "true");
    }
};

QTEST_MAIN(tst_SettingsController)
#include "tst_SettingsController.moc"
