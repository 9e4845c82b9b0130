import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 1200
    height: 900

    Item {
        id: plainArea

        width: 1000
        height: 800
    }

    Item {
        id: mirroredArea

        width: 1000
        height: 800
        LayoutMirroring.enabled: true
        LayoutMirroring.childrenInherit: true
    }

    Component {
        id: badgeComponent

        QuorinWatermark {
            watermarkText: "+201012345678"
        }
    }

    // What lies beneath a badge: it counts the clicks and the hover it gets and can be dragged.
    Component {
        id: contentComponent

        MouseArea {
            property int clicks: 0
            readonly property Item dragged: draggedItem

            anchors.fill: parent
            hoverEnabled: true
            drag.target: draggedItem
            drag.threshold: 1
            onClicked: clicks += 1

            Item {
                id: draggedItem

                width: 10
                height: 10
            }
        }
    }

    // Counts the ticks of a period as long as the badge's, started when asked.
    TestCase {
        name: "QuorinWatermark"
        when: windowShown

        function init() {
            plainArea.width = 1000
            plainArea.height = 800
            mirroredArea.width = 1000
            mirroredArea.height = 800
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            SettingsController.animationSpeedMultiplier = 1
            plainArea.visible = true
        }

        function makeBadge(area, properties) {
            const badge = createTemporaryObject(badgeComponent, area || plainArea, properties || {})
            verify(badge)
            return badge
        }

        function pill(badge) {
            const found = findChild(badge, "watermarkBadge")
            verify(found)
            return found
        }

        function moveTimer(badge) {
            const found = findChild(badge, "watermarkMoveTimer")
            verify(found)
            return found
        }

        function test_displayText_data() {
            return [
                { tag: "letters and separators", text: "ab12-34c567", shown: "34567" },
                { tag: "five digits", text: "12345", shown: "12345" },
                { tag: "four digits", text: "1234", shown: "" },
                { tag: "empty", text: "", shown: "" },
                { tag: "Arabic-Indic digits", text: "٠١٠١٢٣٤٥٦٧٨", shown: "45678" },
                { tag: "extended Arabic-Indic digits", text: "۱۲۳۴۵", shown: "12345" },
                { tag: "mixed scripts", text: "+٢٠ 10 ۱۲۳ 45", shown: "12345" },
                { tag: "international number", text: "+201012345678", shown: "45678" }
            ]
        }

        function test_displayText(row) {
            const badge = makeBadge(plainArea, { watermarkText: row.text })
            compare(badge.displayText, row.shown)
            compare(badge.visible, row.shown !== "", "the default rule follows the text")
            compare(moveTimer(badge).running, row.shown !== "", "the timer runs exactly while shown")
            compare(findChild(badge, "watermarkLabel").text, row.shown)
        }

        function test_textChangeShowsAndHides() {
            const badge = makeBadge(plainArea, { watermarkText: "" })
            verify(!badge.visible)
            verify(!moveTimer(badge).running)
            badge.watermarkText = "٠١٠١٢٣٤٥٦٧٨"
            verify(badge.visible)
            verify(moveTimer(badge).running)
            badge.watermarkText = "12"
            verify(!badge.visible)
            verify(!moveTimer(badge).running)
        }

        function test_pillLooks() {
            const badge = makeBadge()
            const rectangle = pill(badge)
            const label = findChild(badge, "watermarkLabel")
            compare(badge.z, 9999)
            verify(!badge.enabled, "the badge takes no input")
            compare(rectangle.width, label.implicitWidth + 18)
            compare(rectangle.height, label.implicitHeight + 10)
            compare(rectangle.radius, rectangle.height / 2)
            compare(rectangle.color, Qt.rgba(0, 0, 0, 0x66 / 255))
            compare(rectangle.border.width, 1)
            compare(rectangle.border.color, Qt.rgba(1, 1, 1, 0x40 / 255))
            compare(rectangle.opacity, 0.58)
            compare(label.color, Qt.rgba(1, 1, 1, 1))
            compare(label.font.pixelSize, 12)
            verify(label.font.bold)
            fuzzyCompare(label.font.letterSpacing, 1.2, 0.02)
            compare(label.font.family, Theme.fontFamily)
            compare(badge.moveIntervalMs, 30000)
            compare(moveTimer(badge).interval, 30000)
        }

        // A host that shows the badge by its own rule with nothing to show draws an empty pill.
        function test_hostRuleWithoutDigits() {
            const badge = makeBadge(plainArea, { watermarkText: "12", visible: true })
            verify(badge.visible)
            compare(pill(badge).width, 18)
            verify(moveTimer(badge).running, "the host's rule runs the timer")
        }

        function test_placement_data() {
            return [
                { tag: "small area", width: 100, height: 50, mirrored: false },
                { tag: "small area, mirrored", width: 100, height: 50, mirrored: true },
                { tag: "large area", width: 1000, height: 800, mirrored: false },
                { tag: "large area, mirrored", width: 1000, height: 800, mirrored: true },
                { tag: "narrower than badge and margins", width: 60, height: 800, mirrored: false }
            ]
        }

        function test_placement(row) {
            const area = row.mirrored ? mirroredArea : plainArea
            area.width = row.width
            area.height = row.height
            const badge = makeBadge(area)
            const rectangle = pill(badge)
            compare(badge.width, row.width)
            compare(badge.height, row.height)
            const expectedX = Math.max(20, Math.min(row.width - rectangle.width - 20, row.width * 0.72))
            const expectedY = Math.max(20, Math.min(row.height - rectangle.height - 20, row.height * 0.82))
            compare(rectangle.x, expectedX)
            compare(rectangle.y, expectedY)
            if (row.width === 100) {
                compare(rectangle.x, 20)
                compare(rectangle.y, 20)
            }
            if (row.width === 1000) {
                compare(rectangle.x, Math.min(1000 - rectangle.width - 20, 720))
                compare(rectangle.y, Math.min(800 - rectangle.height - 20, 656))
            }
            if (row.width === 60)
                compare(rectangle.x, 20, "a too narrow area keeps the left margin")
        }

        function test_resizeGlidesOverAFixedTime() {
            SettingsController.animationSpeedMultiplier = 0
            TestSetup.holdAnimations()
            const badge = makeBadge()
            const rectangle = pill(badge)
            compare(rectangle.x, 720)
            plainArea.width = 500
            // In and out over 600 ms: an eighth of the way at a quarter of the time, where a linear
            // glide would be a quarter of the way.
            TestSetup.advanceAnimations(150)
            fuzzyCompare(rectangle.x, 720 - 360 / 8, 1e-6, "an eased start, not a linear one")
            TestSetup.advanceAnimations(150)
            fuzzyCompare(rectangle.x, (720 + 360) / 2, 1e-6)
            TestSetup.advanceAnimations(299)
            verify(rectangle.x > 360, "there before 600 ms")
            TestSetup.advanceAnimations(1)
            compare(rectangle.x, 360)
        }

        function test_movesStayInsideTheBand() {
            // Twenty periods on the test's clock.
            TestSetup.holdAnimations()
            const badge = makeBadge(plainArea, { moveIntervalMs: 50 })
            let moves = 0
            const seen = []
            badge.positionRatioYChanged.connect(() => {
                moves += 1
                seen.push({ x: badge.positionRatioX, y: badge.positionRatioY })
            })
            for (let period = 0; period < 20; ++period) {
                TestSetup.advanceAnimations(50)
                wait(0)
            }
            compare(moves, 20)
            for (const place of seen) {
                verify(place.x >= 0.08 && place.x < 0.86, "x ratio " + place.x)
                verify(place.y >= 0.10 && place.y < 0.78, "y ratio " + place.y)
            }
            verify(seen[0].x !== 0.72 && seen[0].y !== 0.82, "both axes move")
        }

        function test_hiddenBadgeStaysAndRestartsAFullPeriod() {
            // On the test's clock, the periods are exact however loaded the machine.
            TestSetup.holdAnimations()
            const interval = 200
            const badge = makeBadge(plainArea, { moveIntervalMs: interval })
            let moves = 0
            badge.positionRatioXChanged.connect(() => moves += 1)
            plainArea.visible = false
            verify(!moveTimer(badge).running, "a hidden parent stops the timer")
            const placeX = badge.positionRatioX
            const placeY = badge.positionRatioY
            // Three periods while hidden: its own timer would have moved it.
            TestSetup.advanceAnimations(3 * interval)
            wait(0)
            compare(moves, 0)
            compare(badge.positionRatioX, placeX)
            compare(badge.positionRatioY, placeY)

            // Shown again, the first move waits a whole period.
            plainArea.visible = true
            TestSetup.advanceAnimations(interval - 1)
            wait(0)
            compare(moves, 0, "moved before a whole period")
            TestSetup.advanceAnimations(1)
            wait(0)
            compare(moves, 1)
        }

        function test_contentBeneathKeepsThePointer() {
            const content = createTemporaryObject(contentComponent, plainArea)
            const badge = makeBadge()
            const rectangle = pill(badge)
            const centreX = rectangle.x + rectangle.width / 2
            const centreY = rectangle.y + rectangle.height / 2
            verify(badge.childAt(centreX, centreY) === rectangle, "the pill lies on the point")

            mouseMove(plainArea, centreX, centreY)
            tryVerify(() => content.containsMouse, 60000, "hover reaches the content")
            mouseClick(plainArea, centreX, centreY)
            compare(content.clicks, 1)

            mousePress(plainArea, centreX, centreY)
            mouseMove(plainArea, centreX + 20, centreY + 10)
            mouseMove(plainArea, centreX + 40, centreY + 20)
            mouseRelease(plainArea, centreX + 40, centreY + 20)
            verify(content.dragged.x > 0 && content.dragged.y > 0, "the drag reaches the content")
        }
    }
}
