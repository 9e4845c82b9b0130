#include "app/SettingsController.h"
#include "testsupport/GalleryScene.h"
#include "testsupport/QtMessageRecorder.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// Every control gallery loads in both themes and both languages, and a gallery that follows the
// window in both of its sizes, without a single warning: a gallery that prints one would hide a
// broken binding behind a screenshot that looks fine. The shell's set-up gives the galleries of
// the screens their controllers; the quiz pages' controllers ask its fixture server, which knows
// no quiz, so those galleries settle in the failed state.
class tst_ControlGalleries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_setup.applicationAvailable(); }

    void everyGalleryLoadsCleanly_data()
    {
        QTest::addColumn<QString>("gallery");
        QTest::addColumn<QString>("themeMode");
        QTest::addColumn<QString>("language");
        for (const QString &gallery : shardGalleries()) {
            for (const char *theme : {"light", "dark"}) {
                for (const char *language : {"en", "ar"}) {
                    QTest::addRow("%s %s %s", qPrintable(gallery), theme, language)
                        << gallery << QString::fromLatin1(theme) << QString::fromLatin1(language);
                }
            }
        }
    }

    void everyGalleryLoadsCleanly()
    {
        QFETCH(QString, gallery);
        QFETCH(QString, themeMode);
        QFETCH(QString, language);

        const QString path =
            QDir(QStringLiteral(QUORIN_CONTROL_GALLERY_DIR)).filePath(gallery + QStringLiteral(".qml"));
        QVERIFY2(QFile::exists(path), qPrintable(path));

        quorin::test::QtMessageRecorder recorder;
        {
            QQmlEngine engine;
            m_setup.qmlEngineAvailable(&engine);
            quorin::test::GalleryScene scene(engine);
            // The first load, at the first size, tells whether the gallery follows the window;
            // one that does not keeps its own size.
            const auto sizes = quorin::test::GalleryScene::windowSizes();
            for (const auto &size : sizes) {
                QVERIFY2(scene.load(QUrl::fromLocalFile(path), themeMode, language, size.size),
                         qPrintable(scene.errorString()));
                const bool followsWindow = scene.followsWindowSize();
                QCOMPARE(scene.root()->size(), QSizeF(followsWindow ? size.size : QSize(1024, 768)));
                QCOMPARE(scene.window()->size(), followsWindow ? size.size : QSize(1024, 768));
                QVERIFY2(scene.waitUntilReady(), qPrintable(scene.errorString()));
                // Let pop-ups open, transitions run and a few frames draw.
                QTest::qWait(400);
                QVERIFY(scene.window()->isExposed());
                if (!followsWindow)
                    break;
            }
        }
        const QStringList warnings = recorder.messages(QtWarningMsg);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase()
    {
        SettingsController::instance()->setLanguage(QStringLiteral("en"));
        SettingsController::instance()->setThemeMode(QStringLiteral("system"));
        m_setup.cleanupTestCase();
    }

private:
    // QUORIN_GALLERY_SHARD "k/n": n runs side by side share the galleries; without it, the run
    // takes them all.
    static QStringList shardGalleries()
    {
        return quorin::test::GalleryScene::shareOf(
            QStringLiteral(QUORIN_CONTROL_GALLERIES).split(QLatin1Char(',')),
            qEnvironmentVariable("QUORIN_GALLERY_SHARD"));
    }

    quorin::test::QuizPageTestSetup m_setup;
};

QTEST_MAIN(tst_ControlGalleries)
#include "tst_ControlGalleries.moc"
