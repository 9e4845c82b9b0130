import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 600
    height: 900

    // An outline: a section with a resource and a subsection, which holds a sub-subsection.
    function outline(prefix) {
        const leaf = { id: prefix + "-c", title: "Third level", itemCount: 1, entries: [
            { kind: "resource", item: { id: prefix + "-r3", title: "Deep lecture", type: "VIDEO" } }] }
        const middle = { id: prefix + "-b", title: "Second level", itemCount: 2, entries: [
            { kind: "resource", item: { id: prefix + "-r2", title: "Notes", type: "PDF", _sectionId: "elsewhere" } },
            { kind: "section", section: leaf }] }
        return { id: prefix + "-a", title: "First level", itemCount: 4, entries: [
            { kind: "resource", item: { id: prefix + "-r1", title: "Intro", type: "VIDEO", isCompleted: false } },
            { kind: "section", section: middle },
            { kind: "resource", item: {} }] }
    }

    // A navigator with every operation, recording the calls the group makes.
    Component {
        id: navigatorComponent

        QtObject {
            property var calls: []
            property var collapsed: ({})
            property var hidden: ({})
            property var matched: ({})
            property string selectedSectionId: ""
            property string courseId: "course-1"

            function note(call) { calls = calls.concat([call]) }
            function registerGroup(id, group) { note("register:" + id) }
            function unregisterGroup(id, group) { note("unregister:" + id) }
            function sectionExpanded(id) { return collapsed[id] !== true }
            function sectionVisible(id) { return hidden[id] !== true }
            function sectionMatched(id) { return matched[id] === true }
            function toggleSection(id) {
                note("toggle:" + id)
                const next = Object.assign({}, collapsed)
                next[id] = !(collapsed[id] === true)
                collapsed = next
            }
            function resourceUrl(item) { return "https://media.example/" + (item.id || "none") + ".mp4" }
            function quizStartsLater(item) { return false }
            function quizAvailabilityText(item) { return "" }
            function resourceMetadata(item) { return "meta " + (item.id || "") }
            function resourceMatched(id) { return false }
            function openResource(item) { note("open:" + item.id) }
            function downloadResource(item) { note("download:" + item.id) }
        }
    }

    // What the course page offers: no match query and no registration operations.
    Component {
        id: pageLikeNavigatorComponent

        QtObject {
            property bool matching: false
            property string selectedSectionId: ""
            property string courseId: "course-1"

            function sectionExpanded(id) { return true }
            function sectionVisible(id) { return true }
            function toggleSection(id) {}
            function resourceUrl(item) { return "" }
            function quizStartsLater(item) { return false }
            function quizAvailabilityText(item) { return "" }
            function resourceMetadata(item) { return "" }
            function resourceMatched(id) { return false }
            function openResource(item) {}
            function downloadResource(item) {}
        }
    }

    Component {
        id: groupComponent

        CourseResourceGroup {
            width: 560
        }
    }

    TestCase {
        id: testCase

        name: "CourseResourceGroup"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.clearRequests()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function navigator() {
            return createTemporaryObject(navigatorComponent, testCase)
        }

        // Layouts place the entries on the next frame.
        function group(properties) {
            const made = createTemporaryObject(groupComponent, root, properties)
            waitForRendering(made)
            return made
        }

        function nested(top, id) {
            return findChild(top, "courseResourceGroup-" + id)
        }

        function test_registrationFollowsNodeAndNavigator() {
            const first = navigator()
            const second = navigator()
            const g = group({ node: { id: "A", title: "A", entries: [] }, navigator: first })
            compare(first.calls[first.calls.length - 1], "register:A")
            first.calls = []
            g.node = { id: "B", title: "B", entries: [] }
            compare(first.calls, ["unregister:A", "register:B"])
            first.calls = []
            g.navigator = second
            compare(first.calls, ["unregister:B"])
            compare(second.calls, ["register:B"])
            second.calls = []
            g.node = { title: "no id", entries: [] }
            compare(g.objectName, "courseResourceGroup-")
            compare(second.calls, ["unregister:B"], "a node without an id drops the registration")
            g.node = { id: "C", title: "C", entries: [] }
            second.calls = []
            g.destroy()
            tryCompare(second, "calls", ["unregister:C"], 60000)
        }

        function test_nullNavigatorRegistersNothing() {
            const g = group({ node: { id: "A", title: "A", entries: [] } })
            compare(g.registeredNavigator, null)
            compare(g.registeredId, "A")
        }

        function test_topLevelGroup() {
            const nav = navigator()
            nav.collapsed = { "t-a": true }
            const g = group({ node: outline("t"), navigator: nav })
            verify(g.expanded, "a top-level group is always expanded")
            verify(!findChild(g, "courseGroupHeading-t-a").visible, "no heading")
            compare(g.color, Qt.rgba(0, 0, 0, 0))
            compare(g.border.width, 0)
            verify(nested(g, "t-b") !== null, "every level is built")
            verify(nested(g, "t-c") !== null)
            nav.hidden = { "t-a": true }
            verify(!g.visible, "hidden by the navigator")
        }

        function test_nestedLook_data() {
            return [
                { tag: "depth 1", depth: 1, alpha: 0.72, title: 16 },
                { tag: "depth 2", depth: 2, alpha: 0.48, title: 15 },
                { tag: "depth 3", depth: 3, alpha: 0.72, title: 14 },
                { tag: "depth 4", depth: 4, alpha: 0.48, title: 14 }
            ]
        }

        function test_nestedLook(data) {
            const nav = navigator()
            const g = group({ node: { id: "n", title: "Nested", itemCount: 3, entries: [] }, navigator: nav,
                              depth: data.depth })
            fuzzyCompare(g.color.a, data.alpha, 0.003)
            compare(findChild(g, "courseGroupTitle").font.pixelSize, data.title)
            compare(g.border.color, Theme.border)
            nav.selectedSectionId = "n"
            tryCompare(g.border, "color", Theme.primary, 60000)
            const heading = findChild(g, "courseGroupHeading-n")
            compare(heading.Accessible.name, "Nested, 3 items")
            compare(heading.Accessible.description, "Expanded")
        }

        function test_headingToggles_data() {
            return [{ tag: "tap" }, { tag: "return", key: Qt.Key_Return }, { tag: "space", key: Qt.Key_Space }]
        }

        function test_headingToggles(data) {
            const nav = navigator()
            const g = group({ node: outline("h"), navigator: nav })
            const heading = findChild(g, "courseGroupHeading-h-b")
            if (data.key === undefined) {
                mouseClick(heading, heading.width / 2, heading.height / 2)
            } else {
                heading.forceActiveFocus()
                keyClick(data.key)
            }
            compare(nav.calls.filter(call => call.startsWith("toggle:")), ["toggle:h-b"])
        }

        function test_collapsingKeepsTheEntries() {
            const nav = navigator()
            const g = group({ node: outline("k"), navigator: nav })
            SettingsController.animationSpeedMultiplier = 1
            const inner = nested(g, "k-b")
            const viewport = findChild(inner, "courseGroupEntries")
            verify(viewport.height > 0)
            TestSetup.holdAnimations()
            nav.toggleSection("k-b")
            verify(!inner.expanded)
            TestSetup.advanceAnimations(Theme.animDuration / 2)
            verify(viewport.openHeight > 0, "still closing")
            TestSetup.advanceAnimations(Theme.animDuration)
            compare(viewport.openHeight, 0)
            compare(viewport.opacity, 0)
            tryCompare(viewport, "height", 0, 60000)
            verify(nested(g, "k-c") !== null, "the entries stay")
        }

        function test_collapsingAtOnceWithoutAnimations() {
            const nav = navigator()
            const g = group({ node: outline("z"), navigator: nav })
            const viewport = findChild(nested(g, "z-b"), "courseGroupEntries")
            nav.toggleSection("z-b")
            compare(viewport.openHeight, 0)
            compare(viewport.opacity, 0)
            waitForRendering(g)
            compare(viewport.height, 0)
        }

        function test_hiddenNestedGroupTakesNoSpace() {
            const nav = navigator()
            const g = group({ node: outline("s"), navigator: nav })
            const inner = nested(g, "s-b")
            const holder = inner.parent.parent
            verify(holder.height > 0)
            const before = g.implicitHeight
            nav.hidden = { "s-b": true }
            compare(holder.height, 0)
            tryVerify(() => g.implicitHeight <= before - inner.implicitHeight, 60000, "its place is given up")
        }

        function test_tilesFromTheNavigator() {
            const nav = navigator()
            const g = group({ node: outline("v"), navigator: nav })
            const tiles = []
            const find = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.resourceId !== undefined && child.completionToggled !== undefined)
                        tiles.push(child)
                    else
                        find(child)
                }
            }
            find(g)
            const byTitle = {}
            for (const tile of tiles)
                byTitle[tile.title] = tile
            compare(byTitle["Intro"].url, "https://media.example/v-r1.mp4")
            compare(byTitle["Intro"].metadata, "meta v-r1")
            compare(byTitle["Intro"].courseId, "course-1")
            compare(byTitle["Intro"].sectionId, "v-a")
            compare(byTitle["Notes"].sectionId, "elsewhere")
            compare(byTitle["Lesson"].type, "VIDEO")
            compare(byTitle["Lesson"].resourceId, "")
            mouseClick(byTitle["Intro"], 40, 40)
            compare(nav.calls.filter(call => call.startsWith("open:")), ["open:v-r1"])
        }

        function test_checkBoxSendsTheCompletion() {
            Fixture.script("contents/g-r1/progress", [{ status: 200, body: {}, held: true }])
            const nav = navigator()
            const g = group({ node: outline("g"), navigator: nav })
            // At rest the tile draws the empty box; the press makes the check box, which takes it.
            verify(findChild(g, "resourceCompletionCheckBox") === null)
            mouseClick(findChild(g, "resourceCompletionPlace"), 10, 10)
            const box = findChild(g, "resourceCompletionCheckBox")
            tryVerify(() => Fixture.requests("contents/g-r1/progress").length === 1, 60000)
            const request = Fixture.requests("contents/g-r1/progress")[0]
            compare(request.method, "POST")
            compare(request.body, { isCompleted: true })
            verify(box.checked, "marked at once")
            verify(box.pending, "pending until the server answers")
            Fixture.release("contents/g-r1/progress")
            tryVerify(() => !box.pending, 60000)
            verify(box.checked)
        }

        // The course page has neither registration operation nor a match query.
        function test_navigatorWithoutOptionalOperations() {
            const nav = createTemporaryObject(pageLikeNavigatorComponent, testCase)
            const g = group({ node: outline("p"), navigator: nav })
            verify(nested(g, "p-c") !== null, "three levels built")
            const heading = findChild(g, "courseGroupHeading-p-b")
            compare(heading.color, Qt.rgba(0, 0, 0, 0))
            g.destroy()
        }

        function test_matchedHeadingTints() {
            const nav = navigator()
            nav.matched = { "m-b": true }
            const g = group({ node: outline("m"), navigator: nav })
            const heading = findChild(g, "courseGroupHeading-m-b")
            tryVerify(() => Math.abs(heading.color.a - 0.1) < 0.003, 60000)
            compare(heading.color.r, Theme.primary.r)
        }
    }
}
