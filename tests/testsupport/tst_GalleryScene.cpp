/*
 * Loads two small galleries, written to a temporary folder, through one GalleryScene and checks
 * what a later load leaves of an earlier one. A fixed-size gallery with an open pop-up comes
 * first, then one that follows the window, in each of the offered sizes. The window object has to
 * stay the same throughout, while the first gallery and its pop-up disappear.
 */
#include "testsupport/GalleryScene.h"
#include "testsupport/NamedObjectFinder.h"
#include "testsupport/QmlTestSetup.h"

#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using quorin::test::GalleryScene;

namespace {

// A fixed-size gallery that leaves a pop-up open in the window's overlay, outside its own items.
constexpr char kPopupGallery[] = R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 1024
    height: 768
    Popup {
        id: popup
        width: 200
        height: 100
        contentItem: Item { objectName: "popupContent" }
    }
    Component.onCompleted: popup.open()
}
)";

// Gives no size of its own, so the size the test finds on its root must have come from the scene.
constexpr char kFollowingGallery[] = R"(
import QtQuick
Item {
    property bool followsWindowSize: true
}
)";

// Searches from the window's content item rather than the gallery's root, because the pop-up sits
// outside that root.
QObject *namedIn(QQuickWindow *window, const char *name)
{
    return quorin::test::findNamedObject(window->contentItem(), QString::fromLatin1(name));
}

} // namespace

// The screenshot program and the gallery test show a gallery's variants one after another in
// the same window: what one variant showed must be gone when the next is taken, and the window
// must have the next one's size by then.
class tst_GalleryScene : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_setup.applicationAvailable();
        QVERIFY(m_folder.isValid());
        // The loads read these files from disk, so both must be written before a test runs.
        QVERIFY(write(QStringLiteral("PopupGallery.qml"), kPopupGallery));
        QVERIFY(write(QStringLiteral("FollowingGallery.qml"), kFollowingGallery));
    }

    void aNewLoadReplacesTheGalleryInTheSameWindow()
    {
        QQmlEngine engine;
        m_setup.qmlEngineAvailable(&engine);
        GalleryScene scene(engine);

        QVERIFY2(scene.load(gallery("PopupGallery"), QStringLiteral("light"), QStringLiteral("en")),
                 qPrintable(scene.errorString()));
        QPointer<QQuickWindow> window = scene.window();
        // A QPointer turns null when its object is deleted, which is how the test later learns
        // that the first gallery is gone.
        QPointer<QQuickItem> first = scene.root();
        // The pop-up must have been there once, or its absence at the end would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(namedIn(window, "popupContent") != nullptr, 60000);
        QCOMPARE(window->size(), QSize(1024, 768));

        const QList<GalleryScene::WindowSize> sizes = GalleryScene::windowSizes();
        for (const GalleryScene::WindowSize &size : sizes) {
            QVERIFY2(scene.load(gallery("FollowingGallery"), QStringLiteral("dark"), QStringLiteral("ar"),
                                size.size),
                     qPrintable(scene.errorString()));
            QCOMPARE(scene.window(), window.data());
            QCOMPARE(window->size(), size.size);
            QCOMPARE(scene.root()->size(), QSizeF(size.size));
            QVERIFY(window->isExposed());
        }
        QVERIFY(first.isNull());
        QCOMPARE(namedIn(window, "popupContent"), nullptr);
    }

private:
    bool write(const QString &name, const char *document)
    {
        QFile file(m_folder.filePath(name));
        // The flush brings a failed write to light here instead of in a later load.
        return file.open(QIODevice::WriteOnly) && file.write(document) == qint64(qstrlen(document)) &&
               file.flush();
    }

    QUrl gallery(const char *name) const
    {
        return QUrl::fromLocalFile(m_folder.filePath(QString::fromLatin1(name) + QStringLiteral(".qml")));
    }

    quorin::test::QmlTestSetup m_setup;
    QTemporaryDir m_folder;
};

QTEST_MAIN(tst_GalleryScene)
#include "tst_GalleryScene.moc"
