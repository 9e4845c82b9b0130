import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The pop that confirms a player action, on the test's own animation clock: a new call restarts it
// with its icon at once, a pop takes 600 ms at the normal speed, the hold keeps its 300 ms when
// animations are off, and nothing is drawn between pops.
Item {
    id: root

    width: 400
    height: 300

    readonly property string pauseIcon: "qrc:/qt/qml/Quorin/assets/icons/pause.svg"
    readonly property string playIcon: "qrc:/qt/qml/Quorin/assets/icons/play.svg"

    Component {
        id: overlayComponent

        ActionFeedbackOverlay {}
    }

    TestCase {
        id: testCase

        name: "ActionFeedbackOverlay"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.holdAnimations()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            SettingsController.animationSpeedMultiplier = 1
        }

        function make() {
            const overlay = createTemporaryObject(overlayComponent, root)
            verify(overlay)
            return overlay
        }

        function icon(overlay) {
            return findChild(overlay, "actionFeedbackIcon")
        }

        function disc(overlay) {
            return findChild(overlay, "actionFeedbackDisc")
        }

        function test_restingAndPlaced() {
            const overlay = make()
            compare(overlay.width, 80)
            compare(overlay.height, 80)
            compare(overlay.z, 9999)
            compare(overlay.x, (root.width - 80) / 2)
            compare(overlay.y, (root.height - 80) / 2)
            compare(overlay.opacity, 0)
            verify(!overlay.visible, "nothing drawn before a pop")
            compare(disc(overlay).radius, 40)
            compare(icon(overlay).sourceSize.width, 48)
            compare(icon(overlay).opacity, 0.9)
        }

        function test_aSecondCallRestartsThePop() {
            const overlay = make()
            overlay.show(root.pauseIcon)
            TestSetup.advanceAnimations(100)
            verify(overlay.opacity > 0.5, "popping in: " + overlay.opacity)
            verify(overlay.visible)

            overlay.show(root.playIcon)
            compare(String(icon(overlay).source), root.playIcon, "the new icon at once")
            compare(overlay.opacity, 0)
            compare(overlay.scale, 0.5)
            TestSetup.advanceAnimations(150)
            compare(overlay.opacity, 1)
            compare(overlay.scale, 1)
            // The disc follows the overlay's opacity on top of what it inherits.
            compare(disc(overlay).opacity, overlay.opacity)
            TestSetup.advanceAnimations(300)
            compare(overlay.opacity, 1, "held")
            TestSetup.advanceAnimations(75)
            verify(overlay.opacity > 0 && overlay.opacity < 1, "popping out: " + overlay.opacity)
            compare(disc(overlay).opacity, overlay.opacity)
            verify(overlay.scale > 1 && overlay.scale < 1.2, "growing: " + overlay.scale)
            TestSetup.advanceAnimations(75)
            // 600 ms after the second call: gone, at its end values.
            compare(overlay.opacity, 0)
            compare(overlay.scale, 1.2)
            verify(!overlay.visible, "nothing drawn between pops")
        }

        function test_withoutAnimationsTheHoldStays() {
            SettingsController.animationSpeedMultiplier = 0
            compare(Theme.animDurationShort, 0)
            const overlay = make()
            overlay.show(root.pauseIcon)
            TestSetup.advanceAnimations(0)
            compare(overlay.opacity, 1, "shown at once")
            compare(overlay.scale, 1, "at full size")
            verify(overlay.visible)
            TestSetup.advanceAnimations(290)
            compare(overlay.opacity, 1, "still held")
            TestSetup.advanceAnimations(20)
            compare(overlay.opacity, 0, "gone at once")
            verify(!overlay.visible)
        }
    }
}
