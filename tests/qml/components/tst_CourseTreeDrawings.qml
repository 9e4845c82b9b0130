import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 400
    height: 300
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component {
        id: guideComponent

        CourseTreeGuide {
            height: 48
        }
    }

    Component {
        id: chevronComponent

        CourseTreeChevron {}
    }

    TestCase {
        name: "CourseTreeDrawings"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function child(item, name) {
            for (let i = 0; i < item.children.length; ++i) {
                const candidate = item.children[i]
                if (candidate.objectName === name)
                    return candidate
                const deeper = child(candidate, name)
                if (deeper)
                    return deeper
            }
            return null
        }

        function geometry(element) {
            return element.visible ? [element.x, element.y, element.width, element.height] : null
        }

        // Each element as [x, y, width, height], or null where it is not drawn.
        function test_guideElements_data() {
            return [
                { tag: "depth 0", depth: 0, flags: [], last: true, mirrored: false, width: 16,
                  dot: [9, 21, 6, 6], connector: null, stub: null, lines: [] },
                { tag: "depth 0 mirrored", depth: 0, flags: [], last: true, mirrored: true, width: 16,
                  dot: [2, 21, 6, 6], connector: null, stub: null, lines: [] },
                { tag: "depth 1 last", depth: 1, flags: [true], last: true, mirrored: false, width: 34,
                  dot: [27, 21, 6, 6], connector: [8, 0, 1, 24], stub: [8, 24, 9, 1], lines: [[8, 0, 1, 48]] },
                { tag: "depth 1 with a later sibling", depth: 1, flags: [false], last: false, mirrored: false,
                  width: 34, dot: [27, 21, 6, 6], connector: [8, 0, 1, 48], stub: [8, 24, 9, 1], lines: [null] },
                { tag: "depth 1 mirrored", depth: 1, flags: [true], last: true, mirrored: true, width: 34,
                  dot: [2, 21, 6, 6], connector: [16, 0, 1, 24], stub: [8, 24, 9, 1], lines: [[16, 0, 1, 48]] },
                { tag: "depth 2, first level continues", depth: 2, flags: [true, false], last: true,
                  mirrored: false, width: 52, dot: [45, 21, 6, 6], connector: [26, 0, 1, 24],
                  stub: [26, 24, 9, 1], lines: [[8, 0, 1, 48], null] },
                { tag: "depth 2 mirrored", depth: 2, flags: [true, false], last: true, mirrored: true,
                  width: 52, dot: [2, 21, 6, 6], connector: [16, 0, 1, 24], stub: [8, 24, 9, 1],
                  lines: [[34, 0, 1, 48], null] },
                { tag: "depth 3, flags shorter than the depth", depth: 3, flags: [true], last: false,
                  mirrored: false, width: 70, dot: [63, 21, 6, 6], connector: [44, 0, 1, 48],
                  stub: [44, 24, 9, 1], lines: [[8, 0, 1, 48], null, null] }
            ]
        }

        function test_guideElements(data) {
            const guide = createTemporaryObject(guideComponent, root, {
                depth: data.depth, ancestorContinues: data.flags, isLastSibling: data.last, mirrored: data.mirrored
            })
            compare(guide.width, data.width)
            compare(geometry(child(guide, "courseTreeGuideDot")), data.dot, "dot")
            compare(geometry(child(guide, "courseTreeGuideConnector")), data.connector, "connector")
            compare(geometry(child(guide, "courseTreeGuideStub")), data.stub, "stub")
            for (let k = 0; k < data.lines.length; ++k)
                compare(geometry(child(guide, "courseTreeGuideLine-" + k)), data.lines[k], "line " + k)
            verify(!child(guide, "courseTreeGuideLine-" + data.depth), "no line beyond the depth")
        }

        function test_guideColour() {
            const guide = createTemporaryObject(guideComponent, root, { depth: 1, ancestorContinues: [true] })
            for (const name of ["courseTreeGuideDot", "courseTreeGuideConnector", "courseTreeGuideStub",
                                "courseTreeGuideLine-0"])
                compare(child(guide, name).color, Theme.borderStrong, name)
            guide.selected = true
            for (const name of ["courseTreeGuideDot", "courseTreeGuideConnector", "courseTreeGuideStub",
                                "courseTreeGuideLine-0"])
                compare(child(guide, name).color, Theme.primary, name + " selected")
        }

        function test_chevronAngle_data() {
            return [
                { tag: "collapsed", expanded: false, mirrored: false, angle: 0 },
                { tag: "collapsed, mirrored", expanded: false, mirrored: true, angle: 180 },
                { tag: "expanded", expanded: true, mirrored: false, angle: 90 },
                { tag: "expanded, mirrored", expanded: true, mirrored: true, angle: 90 }
            ]
        }

        function test_chevronAngle(data) {
            const chevron = createTemporaryObject(chevronComponent, root, {
                expanded: data.expanded, mirrored: data.mirrored
            })
            compare(child(chevron, "courseTreeChevronBox").rotation, data.angle)
        }

        function test_chevronTurnsOverTheShortDuration() {
            const chevron = createTemporaryObject(chevronComponent, root, { mirrored: true })
            const box = child(chevron, "courseTreeChevronBox")
            compare(box.rotation, 180)
            TestSetup.holdAnimations()
            chevron.expanded = true
            TestSetup.advanceAnimations(Theme.animDurationShort / 2)
            verify(box.rotation < 180 && box.rotation > 90, "mid-way from 180 back to 90: " + box.rotation)
            TestSetup.advanceAnimations(Theme.animDurationShort)
            compare(box.rotation, 90)
        }

        function test_chevronTurnsAtOnceWithoutAnimations() {
            SettingsController.animationSpeedMultiplier = 0
            const chevron = createTemporaryObject(chevronComponent, root)
            chevron.expanded = true
            compare(child(chevron, "courseTreeChevronBox").rotation, 90)
        }

        function test_drawingsKeepTheirOwnDirectionInAMirroredWindow() {
            SettingsController.language = "ar"
            compare(SettingsController.layoutDirection, Qt.RightToLeft)
            const chevron = createTemporaryObject(chevronComponent, root)
            const guide = createTemporaryObject(guideComponent, root, { depth: 1, ancestorContinues: [true] })
            verify(chevron.mirrored, "the chevron follows the language by default")
            verify(guide.mirrored, "the guide follows the language by default")
            verify(!chevron.LayoutMirroring.enabled && !guide.LayoutMirroring.enabled)
            // Drawn where the table puts them, not reflected by the window's mirroring.
            compare(geometry(child(guide, "courseTreeGuideDot")), [2, 21, 6, 6])
            compare(geometry(child(guide, "courseTreeGuideConnector")), [16, 0, 1, 24])
            compare(child(chevron, "courseTreeChevronBox").rotation, 180)
        }
    }
}
