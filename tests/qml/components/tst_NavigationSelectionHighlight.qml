import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "ControlChecks.js" as Checks

Item {
    id: root

    width: 800
    height: 600

    // A side list as the settings page builds it: rows of 48 over the highlight.
    Item {
        id: list

        width: 240
        height: 480
    }

    Component {
        id: highlightComponent

        NavigationSelectionHighlight {}
    }

    TestCase {
        name: "NavigationSelectionHighlight"
        when: windowShown

        function init() {
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 1
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        // The share of its way an out-cubic glide has done at the share t of its time.
        function outCubic(t) {
            return 1 - Math.pow(1 - t, 3)
        }

        function makeHighlight(properties) {
            const highlight = createTemporaryObject(highlightComponent, list, properties || {})
            verify(highlight)
            return highlight
        }

        // Every value `property` takes from now on.
        function track(highlight, property) {
            const values = []
            highlight[property + "Changed"].connect(() => values.push(highlight[property]))
            return values
        }

        function test_look() {
            const highlight = makeHighlight({ targetY: 96, targetHeight: 48 })
            compare(highlight.width, list.width)
            compare(highlight.x, 0)
            compare(highlight.radius, Theme.radius)
            compare(highlight.border.width, 0)
            verify(Checks.coloursClose(highlight.color, Theme.navigationHighlight, 0))
            verify(Checks.coloursClose(highlight.color, Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1), 1))
            list.width = 300
            compare(highlight.width, 300)
            list.width = 240
        }

        function test_widthWithoutParent() {
            const highlight = createTemporaryObject(highlightComponent, null)
            verify(highlight)
            compare(highlight.width, 0)
            highlight.parent = list
            compare(highlight.width, list.width)
        }

        function test_movementFollowsTheCurve_data() {
            return [
                { tag: "y", target: "targetY", property: "y", to: 144 },
                { tag: "height", target: "targetHeight", property: "height", to: 48 }
            ]
        }

        // On the held clock every value is the one the animation has at that moment of its run:
        // out-cubic over 250 ms, sampled every 10 ms, never past the target, there at 250 ms.
        function test_movementFollowsTheCurve(row) {
            TestSetup.holdAnimations()
            const highlight = makeHighlight()
            const values = track(highlight, row.property)
            highlight[row.target] = row.to
            compare(highlight[row.property], 0, "not there at once")
            for (let at = 10; at < 250; at += 10) {
                TestSetup.advanceAnimations(10)
                fuzzyCompare(highlight[row.property], row.to * outCubic(at / 250), 1e-6, at + " ms in")
            }
            TestSetup.advanceAnimations(10)
            compare(highlight[row.property], row.to, "there after 250 ms")
            TestSetup.advanceAnimations(100)
            compare(highlight[row.property], row.to, "and stays")
            verify(values.every(value => value >= 0 && value <= row.to), "overshoot: " + values)
        }

        function test_durationFollowsTheSpeed_data() {
            return [
                { tag: "double", multiplier: 2, duration: 500 },
                { tag: "half", multiplier: 0.5, duration: 125 }
            ]
        }

        function test_durationFollowsTheSpeed(row) {
            SettingsController.animationSpeedMultiplier = row.multiplier
            TestSetup.holdAnimations()
            const highlight = makeHighlight()
            highlight.targetY = 96
            const half = Math.floor(row.duration / 2)
            TestSetup.advanceAnimations(half)
            fuzzyCompare(highlight.y, 96 * outCubic(half / row.duration), 1e-6, "half-way in time")
            TestSetup.advanceAnimations(row.duration - half - 1)
            fuzzyCompare(highlight.y, 96 * outCubic(1 - 1 / row.duration), 1e-6, "a millisecond before the end")
            verify(highlight.y < 96, "not there yet")
            TestSetup.advanceAnimations(1)
            compare(highlight.y, 96)
        }

        // Sent elsewhere mid-way, the bar sets off from where it is, on a whole new glide.
        function test_thirdTargetContinuesFromWhereItIs() {
            TestSetup.holdAnimations()
            const highlight = makeHighlight()
            highlight.targetY = 192
            TestSetup.advanceAnimations(100)
            const midway = 192 * outCubic(0.4)
            fuzzyCompare(highlight.y, midway, 1e-6, "mid-way")
            const values = track(highlight, "y")
            highlight.targetY = 48
            fuzzyCompare(highlight.y, midway, 1e-6, "no jump when retargeted")
            TestSetup.advanceAnimations(100)
            fuzzyCompare(highlight.y, midway + (48 - midway) * outCubic(0.4), 1e-6, "100 ms into the new glide")
            TestSetup.advanceAnimations(149)
            verify(highlight.y > 48, "the new glide lasts its whole time: " + highlight.y)
            TestSetup.advanceAnimations(1)
            compare(highlight.y, 48)
            verify(values.every(value => value >= 48 && value <= midway + 1e-6),
                   "left the way from " + midway + " to 48: " + values)
        }

        function test_jumpsWithAnimationsOff() {
            SettingsController.animationSpeedMultiplier = 0
            const highlight = makeHighlight()
            highlight.targetY = 240
            highlight.targetHeight = 48
            compare(highlight.y, 240)
            compare(highlight.height, 48)
        }
    }
}
