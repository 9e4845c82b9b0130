/*
 * Loads the client's root document in a real window and follows it until the login page is current
 * and the splash is gone, then fails if a recorded warning names a document of the module. The
 * order of the set-up counts: application names and keychain first, then the controllers, and only
 * then an engine that loads documents.
 */
#include "app/startup/ControllerRegistration.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/QtMessageRecorder.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// A statically linked QML plugin is known to the engine only if it is imported like this.
Q_IMPORT_QML_PLUGIN(QuorinPlugin)

// The root document with the controllers the client registers: it opens its window and puts the
// sign-in page on its page stack, and nothing of the interface prints a warning on the way.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings and QStandardPaths build their locations from these names, so they are set
        // before the controllers are registered.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // Nobody is signed in, and nothing reaches for a real keychain.
        m_keychain.installAsNative();
        quorin::registerControllers();
    }

    void opensOnTheSignInPage()
    {
        // Declared outside the inner block, so it outlives the engine and also records warnings
        // printed while the interface is torn down.
        quorin::test::QtMessageRecorder recorder;
        {
            QQmlApplicationEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
            engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Quorin/ui/screens/Main.qml")));
            // load() returns nothing; a document that failed shows only as an empty list of root
            // objects.
            QCOMPARE(engine.rootObjects().size(), 1);
            auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
            QVERIFY(window);
            QCOMPARE(window->title(), QStringLiteral("Quorin Desktop"));
            QVERIFY(QTest::qWaitForWindowExposed(window));

            auto *loader = window->findChild<QQuickItem *>(QStringLiteral("pageStackLoader"));
            QVERIFY(loader);
            // The loader's item is null until its content is ready. The wait ends as soon as there
            // is one, and 60000 milliseconds is just the limit.
            QTRY_VERIFY_WITH_TIMEOUT(loader->property("item").value<QQuickItem *>(), 60000);
            auto *stack = loader->findChild<QQuickItem *>(QStringLiteral("stackView"));
            QVERIFY(stack);
            QTRY_COMPARE_WITH_TIMEOUT(stack->property("currentItem").value<QQuickItem *>()->objectName(),
                                      QStringLiteral("loginPage"), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QQuickItem *>(QStringLiteral("splash"))->isVisible(),
                                     60000);
        }
        QStringList interfaceWarnings;
        for (const QString &message : recorder.messages(QtWarningMsg)) {
            // Warnings from the platform or from Qt itself don't name a module document and are
            // left out.
            if (message.contains(QStringLiteral("qrc:/qt/qml/")))
                interfaceWarnings.append(message);
        }
        QVERIFY2(interfaceWarnings.isEmpty(), qPrintable(interfaceWarnings.join(QLatin1Char('\n'))));
    }

private:
    quorin::test::InMemoryKeychain m_keychain;
};

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
