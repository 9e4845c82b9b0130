/*
 * Checks the arithmetic that sizes a small video window and places it by its distance from the
 * right and bottom edges of a screen area. restored() turns a saved width, two offsets and an
 * aspect ratio into a rectangle, savedOffsets() goes the other way, and saved() runs one after the
 * other to show that they agree. Two more tables cover the detection of Wayland by platform name
 * and the conversion between width and height at a fixed ratio.
 */
#include "qml/Quorin/ui/PipGeometry.h"

#include <QTest>

// The picture-in-picture window's size and place, as tables over screen areas: the window's
// screen is only an available rectangle here, so layouts of several screens need no real ones.
class tst_PipGeometry : public QObject
{
    Q_OBJECT

    PipGeometry m_geometry;

    static constexpr double kWide = 16.0 / 9.0;

private Q_SLOTS:
    void restored_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<int>("savedWidth");
        QTest::addColumn<int>("rightOffset");
        QTest::addColumn<int>("bottomOffset");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("window");
        const QRect laptop(0, 0, 1280, 800);
        // The height is 480 / (16/9) = 270, x is 1280 - 480 - 24 = 776 and y is 800 - 270 - 24 =
        // 506.
        QTest::newRow("defaults") << laptop << 480 << 24 << 24 << kWide << QRect(776, 506, 480, 270);
        QTest::newRow("a 640 x 480 stream")
            << laptop << 480 << 24 << 24 << 640.0 / 480.0 << QRect(776, 416, 480, 360);
        // 200 is raised to the minimum of 320, which gives a height of 180; x is 1280 - 320 - 24 =
        // 936 and y is 800 - 180 - 24 = 596.
        QTest::newRow("below the minimum width")
            << laptop << 200 << 24 << 24 << kWide << QRect(936, 596, 320, 180);
        // 5000 is cut to the 1280 of the area and the height follows as 720. No room is left at
        // the side, so the right offset of 24 shrinks to 0, while the bottom one still fits: 800 -
        // 720 - 24 = 56.
        QTest::newRow("wider than the area")
            << laptop << 5000 << 24 << 24 << kWide << QRect(0, 56, 1280, 720);
        // The ratio asks for a height of 562.5, which is cut to 400. The width stays at 1000, so
        // this window doesn't keep the ratio.
        QTest::newRow("a height capped keeps the width")
            << QRect(0, 0, 1280, 400) << 1000 << 0 << 0 << kWide << QRect(280, 0, 1000, 400);
        // The offsets stop at the free room, 1280 - 480 = 800 and 800 - 270 = 530, which puts the
        // window in the top left corner.
        QTest::newRow("an offset past the room")
            << laptop << 480 << 5000 << 5000 << kWide << QRect(0, 0, 480, 270);
        QTest::newRow("a negative offset acts as 0")
            << laptop << 480 << -50 << -50 << kWide << QRect(800, 530, 480, 270);
        // The bottom edge is still 28 + 772 = 800, so the place is the same as in the defaults
        // row.
        QTest::newRow("an area below a top bar")
            << QRect(0, 28, 1280, 772) << 480 << 24 << 24 << kWide << QRect(776, 506, 480, 270);
        // The right of two 1920-pixel screens: the window stays on that screen.
        QTest::newRow("the second of two screens")
            << QRect(1920, 0, 1920, 1080) << 480 << 24 << 24 << kWide << QRect(3336, 786, 480, 270);
        QTest::newRow("an unknown ratio is 16:9")
            << laptop << 480 << 24 << 24 << 0.0 << QRect(776, 506, 480, 270);
    }

    void restored()
    {
        QFETCH(QRect, area);
        QFETCH(int, savedWidth);
        QFETCH(int, rightOffset);
        QFETCH(int, bottomOffset);
        QFETCH(double, ratio);
        QFETCH(QRect, window);
        // The 320 is the minimum width for every row, and the last argument tells whether the
        // platform is Wayland.
        const QVariantMap placed =
            m_geometry.restored(area, savedWidth, rightOffset, bottomOffset, 320, ratio, false);
        QCOMPARE(placed.value("positioned").toBool(), true);
        QCOMPARE(QRect(placed.value("x").toInt(), placed.value("y").toInt(), placed.value("width").toInt(),
                       placed.value("height").toInt()),
                 window);

        // Under Wayland the same size, and no place at all.
        const QVariantMap sized =
            m_geometry.restored(area, savedWidth, rightOffset, bottomOffset, 320, ratio, true);
        QCOMPARE(sized.value("positioned").toBool(), false);
        // A missing key would read as 0, which is a valid coordinate, so its absence has to be
        // checked directly.
        QVERIFY(!sized.contains("x"));
        QVERIFY(!sized.contains("y"));
        QCOMPARE(QSize(sized.value("width").toInt(), sized.value("height").toInt()), window.size());
    }

    void saved_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<int>("rightOffset");
        QTest::addColumn<int>("bottomOffset");
        // The offsets are the gaps at the far edges: 1280 - (776 + 480) = 24 and 800 - (506 + 270)
        // = 24.
        QTest::newRow("the default place") << QRect(0, 0, 1280, 800) << QRect(776, 506, 480, 270) << 24 << 24;
        // The window ends at 1380 and 870, outside the area, and such negative gaps are saved as
        // 0.
        QTest::newRow("past the corner") << QRect(0, 0, 1280, 800) << QRect(900, 600, 480, 270) << 0 << 0;
        // The area ends at 1920 + 1920 = 3840 and the window at 2480, which leaves 1360; below it,
        // 1080 - 370 = 710.
        QTest::newRow("on the second screen")
            << QRect(1920, 0, 1920, 1080) << QRect(2000, 100, 480, 270) << 1360 << 710;
    }

    void saved()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, window);
        QFETCH(int, rightOffset);
        QFETCH(int, bottomOffset);
        const QVariantMap offsets = m_geometry.savedOffsets(area, window);
        QCOMPARE(offsets.value("rightOffset").toInt(), rightOffset);
        QCOMPARE(offsets.value("bottomOffset").toInt(), bottomOffset);
        // Restored on the same screen, the window comes back where it was saved.
        if (rightOffset > 0 && bottomOffset > 0) {
            // The ratio is taken from the window, so the height comes back too. Without the cast
            // to double, 480 / 270 would be the whole number 1.
            const QVariantMap placed =
                m_geometry.restored(area, window.width(), rightOffset, bottomOffset, 320,
                                    double(window.width()) / window.height(), false);
            QCOMPARE(QPoint(placed.value("x").toInt(), placed.value("y").toInt()), window.topLeft());
        }
    }

    void wayland_data()
    {
        QTest::addColumn<QString>("platformName");
        QTest::addColumn<bool>("wayland");
        // The name may hold "wayland" at any place and in any case, as this row and the next two
        // show.
        QTest::newRow("wayland") << "wayland" << true;
        QTest::newRow("a suffix, upper case") << "WAYLAND-egl" << true;
        QTest::newRow("a prefix") << "qwayland" << true;
        QTest::newRow("xcb") << "xcb" << false;
        QTest::newRow("cocoa") << "cocoa" << false;
        QTest::newRow("offscreen") << "offscreen" << false;
    }

    void wayland()
    {
        QFETCH(QString, platformName);
        QFETCH(bool, wayland);
        QCOMPARE(m_geometry.isWayland(platformName), wayland);
    }

    void aspectLock_data()
    {
        QTest::addColumn<QSize>("resolution");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("derivedHeight");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("derivedWidth");
        // Results are rounded to the nearest pixel: 600 / (16/9) = 337.5 gives 338, and 300 * 16/9
        // = 533.3 gives 533.
        QTest::newRow("16:9") << QSize(1920, 1080) << 600 << 338 << 300 << 533;
        QTest::newRow("no resolution is 16:9") << QSize() << 600 << 338 << 300 << 533;
        QTest::newRow("4:3, the minimum height") << QSize(640, 480) << 320 << 240 << 300 << 400;
        // A width of 4000 asks for a height of 2250, cut to 1080; a height of 100 asks for a width
        // of 177.8, raised to 320.
        QTest::newRow("clamped to the limits") << QSize(1920, 1080) << 4000 << 1080 << 100 << 320;
    }

    void aspectLock()
    {
        QFETCH(QSize, resolution);
        QFETCH(int, width);
        QFETCH(int, derivedHeight);
        QFETCH(int, height);
        QFETCH(int, derivedWidth);
        const double ratio = m_geometry.aspectRatio(resolution);
        QCOMPARE(m_geometry.heightForWidth(width, ratio, 1080), derivedHeight);
        QCOMPARE(m_geometry.widthForHeight(height, ratio, 320, 1920), derivedWidth);
    }
};

// Rectangles and sizes belong to QtCore, so no GUI application is needed.
QTEST_GUILESS_MAIN(tst_PipGeometry)
#include "tst_PipGeometry.moc"
