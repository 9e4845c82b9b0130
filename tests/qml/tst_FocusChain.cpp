/*
 * Checks, against a real active window, which keys the focused control keeps for itself and when
 * the page may act on its shortcuts. One engine and one window are built in initTestCase and
 * shared by the other functions, so a function that hides the page or takes activation away has to
 * undo it. The table-driven test focuses one item by its objectName, sets the state of the page,
 * and then puts four questions to a FocusChain. The two functions after it cover an inactive
 * window, a null page and items that belong to no window.
 */
#include "qml/Quorin/ui/FocusChain.h"
#include "testsupport/QmlTestSetup.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

namespace {

// A page of the module's own controls in an active window, and an item beside the page.
const char *const kScene = R"(
import QtQuick
import QtQuick.Window
import Quorin

Window {
    width: 480
    height: 360
    visible: true

    Item {
        objectName: "page"
        width: 400
        height: 360
        focus: true

        QuorinButton {
            objectName: "button"
            text: "Button"
        }
        QuorinSlider {
            objectName: "videoSeekSlider"
            y: 50
        }
        QuorinTextField {
            objectName: "textField"
            y: 100
            width: 160
        }
        QuorinComboBox {
            objectName: "comboBox"
            y: 150
            model: ["One", "Two"]
        }
    }

    Item {
        objectName: "outside"
        x: 400
        width: 80
        height: 80
    }
}
)";

} // namespace

class tst_FocusChain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_setup.applicationAvailable();
        m_setup.qmlEngineAvailable(&m_engine);
        QQmlComponent component(&m_engine);
        // The source comes from memory, so no file of this name has to exist. The URL only places
        // the document in the module's folder and names it in error messages.
        component.setData(kScene, QUrl(QStringLiteral("qrc:/qt/qml/Quorin/FocusChainProbe.qml")));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        // A failed compile makes create() return null and the cast keeps it null, so the
        // component's own error text is shown here.
        QVERIFY2(m_window, qPrintable(component.errorString()));
        m_window->requestActivate();
        // Activation is granted later by the window system, and shortcutContextOwned answers true
        // only for an active window, so the tests must not start before it.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_page = m_window->findChild<QQuickItem *>(QStringLiteral("page"));
        QVERIFY(m_page);
    }

    // The first column is the objectName of the item to focus, empty for none. The second names
    // what covers or hides the page, and the last four are the expected answers.
    void answers_data()
    {
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("activation");
        QTest::addColumn<bool>("navigation");
        QTest::addColumn<bool>("context");
        QTest::addColumn<bool>("textEntry");

        QTest::newRow("the page") << "page"
                                  << "" << false << false << true << false;
        QTest::newRow("a button") << "button"
                                  << "" << true << false << true << false;
        QTest::newRow("the seek bar") << "videoSeekSlider"
                                      << "" << true << true << true << false;
        // A text field and a combo box take the shortcut context away with nothing open over the
        // page, while a button and the seek bar leave it.
        QTest::newRow("a text field") << "textField"
                                      << "" << true << false << false << true;
        QTest::newRow("a combo box") << "comboBox"
                                     << "" << true << true << false << false;
        // The page stack can leave the focus on the hidden page below: the page keeps its keys.
        QTest::newRow("an item outside the page") << "outside"
                                                  << "" << false << false << true << false;
        QTest::newRow("none (the window's root)") << ""
                                                  << "" << false << false << true << false;
        QTest::newRow("the settings menu open") << "page"
                                                << "menu" << false << false << false << false;
        QTest::newRow("the shortcuts sheet open") << "page"
                                                  << "sheet" << false << false << false << false;
        QTest::newRow("the download popup open") << "page"
                                                 << "download" << false << false << false << false;
        QTest::newRow("a dialog shown") << "page"
                                        << "dialog" << false << false << false << false;
        // The first two queries are told nothing of the dialog, so they answer as in the plain
        // seek bar row; only the context turns from true to false.
        QTest::newRow("a dialog over the seek bar") << "videoSeekSlider"
                                                    << "dialog" << true << true << false << false;
        QTest::newRow("the page hidden") << "page"
                                         << "hidden" << false << false << false << false;
    }

    void answers()
    {
        QFETCH(QString, focused);
        QFETCH(QString, holder);
        QFETCH(bool, activation);
        QFETCH(bool, navigation);
        QFETCH(bool, context);
        QFETCH(bool, textEntry);

        if (focused.isEmpty()) {
            // Every item lets go: the window's root has the focus, or nothing.
            for (int step = 0; step < 10; ++step) {
                // Letting go of the focus inside a focus scope hands it to the scope, so one step
                // may not be enough. The limit of ten keeps the loop finite, and the check after
                // it catches a focus that never reached the root.
                QQuickItem *active = m_window->activeFocusItem();
                if (active == nullptr || active == m_window->contentItem())
                    break;
                active->setFocus(false);
            }
            const QQuickItem *active = m_window->activeFocusItem();
            QVERIFY(active == nullptr || active == m_window->contentItem());
        } else {
            QQuickItem *target = m_window->findChild<QQuickItem *>(focused);
            QVERIFY2(target, qPrintable(focused));
            target->forceActiveFocus();
            // This makes sure the named item itself has the focus, not a child it passed the focus
            // on to.
            QCOMPARE(m_window->activeFocusItem(), target);
        }
        m_page->setVisible(holder != QLatin1String("hidden"));

        const FocusChain chain;
        // Read after the page's visibility is set, so the queries get the item the window reports
        // in that state.
        QQuickItem *const focusItem = m_window->activeFocusItem();
        QCOMPARE(chain.focusedControlOwnsActivation(m_page, focusItem), activation);
        QCOMPARE(chain.focusedControlOwnsNavigation(m_page, focusItem), navigation);
        // The holder becomes three flags and a dialog count. For "hidden", as for an empty holder,
        // all of them are false or 0, so that row depends on the page's own visibility.
        QCOMPARE(chain.shortcutContextOwned(
                     m_page, focusItem, holder == QLatin1String("menu"), holder == QLatin1String("sheet"),
                     holder == QLatin1String("download"), holder == QLatin1String("dialog") ? 1 : 0),
                 context);
        QCOMPARE(chain.textEntryFocused(focusItem), textEntry);
        // The window is shared, and the functions that follow expect a visible page.
        m_page->setVisible(true);
    }

    // Keys reach only the active window; so do the page's shortcuts.
    void inactiveWindowOwnsNoShortcuts()
    {
        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        const FocusChain chain;
        // An item can be given the focus within a window that is not active, so the false answer
        // below comes from the window's state and not from a missing focus.
        m_page->forceActiveFocus();
        QVERIFY(!chain.shortcutContextOwned(m_page, m_page, false, false, false, 0));
        other.close();
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The same question is answered with true once the window is active again, which shows
        // that activation made the difference. It also leaves the window as the next function
        // expects it.
        QVERIFY(chain.shortcutContextOwned(m_page, m_window->activeFocusItem(), false, false, false, 0));
    }

    void withoutPageOrWindow()
    {
        const FocusChain chain;
        QVERIFY(!chain.shortcutContextOwned(nullptr, m_page, false, false, false, 0));
        QVERIFY(!chain.focusedControlOwnsActivation(nullptr, m_page));
        QVERIFY(!chain.focusedControlOwnsNavigation(nullptr, m_page));
        QVERIFY(!chain.textEntryFocused(nullptr));
        // A page in no window owns no shortcuts, and no focus item of a window is inside it.
        QQuickItem loose;
        // The parent is both the owner and the visual parent. The child is declared second and so
        // destroyed first, which keeps the parent from deleting an object on the stack.
        QQuickItem child(&loose);
        QVERIFY(!chain.shortcutContextOwned(&loose, &child, false, false, false, 0));
        QVERIFY(!chain.focusedControlOwnsActivation(&loose, nullptr));
        // Being below the page is enough here, even without a window. The plain "outside" item in
        // answers, which stands beside the page, gets false.
        QVERIFY(chain.focusedControlOwnsActivation(&loose, &child));
    }

private:
    quorin::test::QmlTestSetup m_setup;
    QQmlEngine m_engine;
    // Declared after the engine and so destroyed before it: objects made by an engine should not
    // outlive it.
    std::unique_ptr<QQuickWindow> m_window;
    // Not owned: the page belongs to the window's object tree.
    QQuickItem *m_page = nullptr;
};

QTEST_MAIN(tst_FocusChain)
#include "tst_FocusChain.moc"
