import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "ControlChecks.js" as Checks

Item {
    id: root

    width: 800
    height: 600

    // A list with its bar attached, as the pages use it. Each row takes clicks.
    Component {
        id: listComponent

        ListView {
            property int rowClicks: 0

            x: 20
            y: 20
            width: 200
            height: 104
            model: 40

            delegate: MouseArea {
                required property int index

                width: ListView.view.width
                height: 52
                onClicked: ListView.view.rowClicks += 1
            }

            ScrollBar.vertical: QuorinScrollBar {}
        }
    }

    // A view with a bar of its own as a direct child, driven by the view: only the view's
    // movement keeps it shown.
    Component {
        id: flickableComponent

        Flickable {
            x: 300
            y: 20
            width: 200
            height: 200
            contentHeight: 200000
            flickDeceleration: 150
            maximumFlickVelocity: 20000
        }
    }

    Component {
        id: childBarComponent

        QuorinScrollBar {
            x: 192
            height: 200
            orientation: Qt.Vertical
            size: 0.001
        }
    }

    Component {
        id: freeBarComponent

        QuorinScrollBar {
            x: 600
            y: 20
            width: 8
            orientation: Qt.Vertical
            size: 0.25
        }
    }

    TestCase {
        id: bars

        name: "QuorinScrollBar"
        when: windowShown

        function init() {
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 1
            mouseMove(root, 790, 590)
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function makeList(properties) {
            const list = createTemporaryObject(listComponent, root, properties || {})
            verify(list)
            return list
        }

        function thumbOf(bar) {
            return bar.contentItem
        }

        function test_shapeAndDefaults() {
            const list = makeList()
            const bar = list.ScrollBar.vertical
            compare(bar.objectName, "quorinScrollBar")
            verify(bar.quorinStyled)
            compare(bar.width, 8)
            compare(thumbOf(bar).width, 4)
            compare(thumbOf(bar).objectName, "quorinScrollBarThumb")
            compare(bar.background.objectName, "quorinScrollBarTrack")
            compare(bar.policy, ScrollBar.AsNeeded)
            verify(bar.interactive)
            compare(bar.attachedFlickable, list)
            compare(thumbOf(bar).radius, 2)
        }

        function test_minimumThumb_data() {
            return [
                { tag: "104 px bar over twenty views", height: 104, rows: 40, rowHeight: 52, thumb: 24 },
                { tag: "24 px bar: the track is filled", height: 24, rows: 40, rowHeight: 52, thumb: 20 },
                { tag: "a long thumb keeps its share", height: 104, rows: 4, rowHeight: 52, thumb: 50 }
            ]
        }

        function test_minimumThumb(row) {
            const list = makeList({ height: row.height, model: row.rows })
            const bar = list.ScrollBar.vertical
            compare(bar.height, row.height)
            fuzzyCompare(thumbOf(bar).height, row.thumb, 0.01)
            compare(thumbOf(bar).width, 4)
        }

        function test_horizontalBar() {
            const bar = createTemporaryObject(freeBarComponent, root, { orientation: Qt.Horizontal })
            compare(bar.implicitHeight, 8)
            compare(bar.implicitWidth, 80)
        }

        function test_contentThatFitsHasNoBar() {
            const list = makeList({ model: 2 })
            const bar = list.ScrollBar.vertical
            verify(!bar.scrollable)
            verify(!bar.visible)
            mouseClick(list, list.width - 4, 20)
            compare(list.rowClicks, 1, "the click did not reach the row")
            list.model = 40
            verify(bar.visible, "shown again when the content grows")
        }

        // Shown at rest, the bar stays while the content can scroll, untouched, and goes once it
        // fits.
        function test_shownAtRest() {
            const list = makeList()
            const bar = list.ScrollBar.vertical
            compare(bar.opacity, 0, "hidden at rest by default")
            bar.shownAtRest = true
            tryCompare(bar, "opacity", 1, 60000)
            verify(!bar.active && !bar.hovered && !bar.lingering)
            list.model = 2
            verify(!bar.visible, "no bar for content that fits")
            tryCompare(bar, "opacity", 0, 60000)
        }

        // 700 ms after the scrolling stops the bar fades; the fade never drops below 120 ms.
        function test_lingersThenFades_data() {
            return [
                { tag: "normal speed", multiplier: 1, fade: 250 },
                { tag: "half speed", multiplier: 0.5, fade: 125 },
                { tag: "animations off", multiplier: 0, fade: 120 }
            ]
        }

        function test_lingersThenFades(row) {
            SettingsController.animationSpeedMultiplier = row.multiplier
            const list = makeList()
            const bar = list.ScrollBar.vertical
            const fade = findChild(bar, "quorinScrollBarFade")
            compare(fade.duration, row.fade)
            // The flick, the wait and the fade run on the test's clock, which a loaded machine
            // neither stretches nor skips.
            TestSetup.holdAnimations()
            let everyStepAnimated = true
            bar.opacityChanged.connect(() => {
                if (!fade.running)
                    everyStepAnimated = false
            })
            list.flick(0, -1500)
            for (let step = 0; step < 500 && list.moving; ++step)
                TestSetup.advanceAnimations(20)
            verify(!list.moving, "the view stopped")
            compare(bar.opacity, 1, "scrolling shows the bar")
            TestSetup.advanceAnimations(699)
            wait(0)
            compare(bar.opacity, 1, "faded before 700 ms")
            verify(bar.lingering)
            TestSetup.advanceAnimations(1)
            wait(0)
            verify(!bar.lingering)
            TestSetup.advanceAnimations(row.fade - 1)
            verify(bar.opacity > 0, "gone before the fade's end")
            TestSetup.advanceAnimations(1)
            compare(bar.opacity, 0)
            verify(everyStepAnimated, "the opacity jumped outside the fade")
        }

        function test_aMovingViewKeepsItShown() {
            const view = createTemporaryObject(flickableComponent, root)
            const bar = createTemporaryObject(childBarComponent, view)
            compare(bar.attachedFlickable, view)
            compare(bar.opacity, 0)
            // On the test's clock, the view moves for as long as the test says.
            TestSetup.holdAnimations()
            view.flick(0, -15000)
            verify(view.moving)
            verify(!bar.active, "the bar itself is not active: only the view's movement counts")
            TestSetup.advanceAnimations(250)
            compare(bar.opacity, 1)
            for (let elapsed = 0; elapsed < 1200; elapsed += 100) {
                TestSetup.advanceAnimations(100)
                wait(0)
                verify(view.moving, "the view stopped too early for this test")
                compare(bar.opacity, 1, "hidden while the view still moves")
            }
            view.cancelFlick()
            tryCompare(view, "moving", false, 60000)
            verify(bar.lingering)
            TestSetup.advanceAnimations(700)
            wait(0)
            verify(!bar.lingering)
            TestSetup.advanceAnimations(250)
            compare(bar.opacity, 0)
        }

        function test_pointingShowsAndLeavingLingers() {
            TestSetup.holdAnimations()
            const bar = createTemporaryObject(freeBarComponent, root, { height: 200 })
            compare(bar.opacity, 0)
            mouseMove(bar, 4, 20)
            verify(bar.hovered)
            TestSetup.advanceAnimations(250)
            compare(bar.opacity, 1)
            mouseMove(root, 790, 590)
            verify(bar.lingering)
            TestSetup.advanceAnimations(699)
            wait(0)
            verify(bar.lingering)
            compare(bar.opacity, 1, "gone before 700 ms")
            // Pointed at again and left, it waits its 700 ms afresh.
            mouseMove(bar, 4, 20)
            mouseMove(root, 790, 590)
            TestSetup.advanceAnimations(699)
            wait(0)
            compare(bar.opacity, 1, "the wait started again")
            TestSetup.advanceAnimations(1)
            wait(0)
            verify(!bar.lingering)
            TestSetup.advanceAnimations(250)
            compare(bar.opacity, 0)
        }

        // Shown at rest, the bar stays shown through a scroll and after the linger that follows it,
        // a second time too: the scroll leaves nothing that hides it.
        function test_shownAtRestOutlastsAScroll() {
            const list = makeList()
            const bar = list.ScrollBar.vertical
            const fade = findChild(bar, "quorinScrollBarFade")
            bar.shownAtRest = true
            tryCompare(bar, "opacity", 1, 60000)
            for (const velocity of [-1500, 1500]) {
                list.flick(0, velocity)
                tryVerify(() => bar.lingering || list.moving, 60000, "the bar's linger began")
                tryVerify(() => !list.moving && !bar.active && !bar.lingering && !fade.running, 60000,
                          "the bar at rest")
                compare(bar.opacity, 1)
            }
        }

        function test_thumbColours_data() {
            return [
                { tag: "light", theme: "light", normal: "#64748b", hover: "#94a3b8", pressed: "#0f9f92" },
                { tag: "dark", theme: "dark", normal: "#8493aa", hover: "#50627d", pressed: "#0f9f92" }
            ]
        }

        function test_thumbColours(row) {
            SettingsController.themeMode = row.theme
            SettingsController.animationSpeedMultiplier = 0
            const bar = createTemporaryObject(freeBarComponent, root, { height: 200 })
            const thumb = thumbOf(bar)
            verify(Checks.coloursClose(thumb.color, row.normal, 0), Checks.describe(thumb.color, row.normal))
            mouseMove(bar, 4, 20)
            verify(Checks.coloursClose(thumb.color, row.hover, 0), Checks.describe(thumb.color, row.hover))
            mousePress(bar, 4, 20)
            verify(Checks.coloursClose(thumb.color, row.pressed, 0), Checks.describe(thumb.color, row.pressed))
            mouseRelease(bar, 4, 20)
        }
    }
}
