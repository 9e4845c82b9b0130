import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page opened from a notification: the target selected in a clean view, both panes
// moved to centre it, the tile highlighted and focused; what cancels it, and what it leaves
// saved; on the real page against the fixture server.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    SignalSpy {
        id: transitions

        signalName: "resourceTransitionActiveChanged"
    }

    SignalSpy {
        id: sequenceTicks

        signalName: "triggered"
    }

    TestCase {
        id: testCase

        name: "CourseDeepLink"
        when: windowShown

        property int userSerial: 0

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        function init() {
            // The player stand-in's audio output finds no audio server here, and says so.
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
            Fixture.reset()
            Snackbar.clear()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            userSerial += 1
            LearningProgress.setUserId("linked-" + userSerial)
            transitions.clear()
            transitions.target = null
            sequenceTicks.clear()
            sequenceTicks.target = null
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            Snackbar.clear()
            SettingsController.animationSpeedMultiplier = 1
        }

        function lectures(prefix, count) {
            const list = []
            for (let index = 0; index < count; ++index)
                list.push(Bodies.lecture(prefix + index, "Lecture " + prefix + index, { order: index }))
            return list
        }

        function units(rootId, count) {
            const list = []
            for (let index = 1; index <= count; ++index)
                list.push({ id: rootId + "-" + index, title: "Unit " + rootId + "-" + index, order: 10 + index,
                            content: lectures(rootId + "u" + index + "l", 2) })
            return list
        }

        // Four roots of units; under the third, "r3-2-1" nested two deep holds "target" among ten
        // lectures, and "r3-4" ends the branch with "last".
        function deepCourse() {
            const nested = lectures("n", 10)
            nested[5] = Bodies.lecture("target", "The linked lecture", { order: 5 })
            const ending = lectures("z", 2)
            ending[1] = Bodies.lecture("last", "The last lecture", { order: 1 })
            return [
                { id: "r1", title: "One", order: 1, content: lectures("a", 2), children: units("r1", 8) },
                { id: "r2", title: "Two", order: 2, content: lectures("b", 2), children: units("r2", 8) },
                { id: "r3", title: "Three", order: 3, content: lectures("c", 2),
                  children: [{ id: "r3-1", title: "Unit r3-1", order: 11, content: lectures("d", 2) },
                             { id: "r3-2", title: "Unit r3-2", order: 12, content: lectures("e", 2),
                               children: [{ id: "r3-2-1", title: "Nested", order: 10, content: nested }] },
                             { id: "r3-3", title: "Unit r3-3", order: 13, content: lectures("f", 2) },
                             { id: "r3-4", title: "Unit r3-4", order: 14, content: ending }] },
                { id: "r4", title: "Four", order: 4, content: lectures("g", 2), children: units("r4", 6) }
            ]
        }

        function serve(sections) {
            const id = host.nextCourseId()
            Fixture.respond(host.pathOf(id), 200, host.body(id, sections || deepCourse()))
            return id
        }

        // Pushes a page linked to section and resource; the spies watch it from its start.
        function openLinked(sectionId, resourceId, sections) {
            const page = host.push(serve(sections), { initialSectionId: sectionId, initialResourceId: resourceId })
            transitions.target = page
            sequenceTicks.target = findChild(page, "notificationSequenceTimer")
            return page
        }

        function navigated(page) {
            compare(TestSetup.unmetWithin({
                "!page.courseController.isLoading": () => !page.courseController.isLoading,
                "page.displaySections.length > 0": () => page.displaySections.length > 0,
                "sequenceTicks.count > 0": () => sequenceTicks.count > 0,
                "!page.notificationNavigationActive": () => !page.notificationNavigationActive
            }, 60000), "")
            verify(TestSetup.waitForLayout(page), "the panes have their final size")
            return page
        }

        function tree(page) {
            return findChild(page, "sectionScroll")
        }

        function list(page) {
            return findChild(page, "resourceScroll")
        }

        function clamped(pane, position) {
            return Math.min(Math.max(position, pane.originY), Math.max(pane.originY, pane.contentHeight - pane.height))
        }

        function expectedTreePosition(page, sectionId) {
            const index = page.navigationSections.findIndex(node => node.id === sectionId)
            verify(index >= 0, sectionId)
            return clamped(tree(page), index * 50 + 24 - tree(page).height / 2)
        }

        function expectedListPosition(page, resourceId) {
            const row = page.visibleResourceRows.find(candidate => candidate.rowType === "resource"
                                                      && candidate.item.id === resourceId)
            verify(row, resourceId)
            return clamped(list(page), row.yOffset + row.deterministicHeight / 2 - list(page).height / 2)
        }

        function near(actual, expected, what) {
            verify(Math.abs(actual - expected) <= 0.5, what + ": " + actual + " instead of " + expected)
        }

        function tileRow(page, sectionId, resourceId) {
            return findChild(page, "courseResourceRow-resource:" + sectionId + ":" + resourceId)
        }

        function test_aNestedResourceIsCentredHighlightedAndFocused_data() {
            return [
                { tag: "in the middle", resource: "target", section: "r3-2-1", listClamped: false },
                { tag: "near the end", resource: "last", section: "r3-4", listClamped: true }
            ]
        }

        function test_aNestedResourceIsCentredHighlightedAndFocused(row) {
            const page = openLinked("r1", row.resource)
            navigated(page)
            compare(transitions.count, 0, "the branch is replaced without a transition")
            compare(page.selectedTopId, "r3")
            for (const id of ["r3", "r3-2", row.section])
                verify(page.sectionExpanded(id), id)
            compare(page.notificationTargetSection.id, row.section, "a located resource decides the section")
            verify(!page.headerExpanded)
            near(tree(page).contentY, expectedTreePosition(page, row.section), "the tree")
            const listDestination = expectedListPosition(page, row.resource)
            near(list(page).contentY, listDestination, "the list")
            if (row.listClamped)
                near(listDestination, list(page).contentHeight - list(page).height, "clamped at the end")
            else
                verify(listDestination < list(page).contentHeight - list(page).height - 1)

            compare(page.notificationHighlightResourceId, row.resource)
            verify(page.notificationHighlightActive)
            const linked = tileRow(page, row.section, row.resource)
            verify(linked)
            tryVerify(() => findChild(linked, "resourceListTileFocusRing").visible, 60000, "the tile takes the focus")
            compare(findChild(page, "notificationHighlightTimer").interval, 3000)
            tryVerify(() => !page.notificationHighlightActive, 60000, "the highlight ends")
            compare(page.notificationHighlightResourceId, "")
            compare(Snackbar.message, "")
        }

        // The tree of three rows stands still; only the list moves, and the header folds as it does:
        // the list is centred for the folded header, so the tile ends in the middle of the list.
        function test_aResourceIsCentredWhenTheTreeStaysPut() {
            TestSetup.holdAnimations()
            const page = openLinked("mid", "m6", Bodies.scrolling())
            compare(TestSetup.unmetWithin({
                "!page.courseController.isLoading": () => !page.courseController.isLoading,
                "page.notificationNavigationActive": () => page.notificationNavigationActive
            }, 60000), "")
            for (let step = 0; step < 400 && (page.notificationNavigationActive || page.programmaticNavigation); ++step) {
                TestSetup.advanceAnimations(25)
                wait(0)
            }
            verify(!page.notificationNavigationActive, "the motion ended")
            // The header's fold takes as long as the list's motion, which began after it.
            TestSetup.advanceAnimations(Theme.animDuration + 25)
            wait(0)
            verify(TestSetup.waitForLayout(page), "the panes have their final size")
            compare(tree(page).contentY, tree(page).originY, "the tree stayed put")
            verify(!page.headerExpanded)
            compare(page.notificationHighlightResourceId, "m6")
            const row = tileRow(page, "mid", "m6")
            verify(row)
            const centre = row.mapToItem(list(page), 0, row.height / 2).y
            verify(Math.abs(centre - list(page).height / 2) <= 2,
                   "the tile's centre at " + centre + " in a list " + list(page).height + " high")
        }

        // A one-lecture section below a six-lecture one: at the list's end the long section fills
        // most of the view, and its rows passed the list's top all through the motion. The link's
        // section stays selected, in the tree too, and is the view kept, on the page's own timers.
        function test_aShortSectionBelowALongOneKeepsTheSelection_data() {
            return [
                { tag: "animated", speed: 1 },
                { tag: "without animations", speed: 0 }
            ]
        }

        function test_aShortSectionBelowALongOneKeepsTheSelection(row) {
            SettingsController.animationSpeedMultiplier = row.speed
            TestSetup.holdAnimations()
            const sections = [{ id: "top", title: "Forces", order: 0,
                                children: [{ id: "long", title: "Motion and forces", order: 1, content: lectures("m", 6) },
                                           { id: "short", title: "Extra practice", order: 2,
                                             content: [Bodies.lecture("sheet", "Practice sheet", { order: 0 })] }] }]
            const id = serve(sections)
            const page = host.push(id, { initialSectionId: "short", initialResourceId: "sheet" })
            compare(TestSetup.unmetWithin({
                "!page.courseController.isLoading": () => !page.courseController.isLoading,
                "page.notificationNavigationActive": () => page.notificationNavigationActive
            }, 60000), "")
            let moved = false
            list(page).contentYChanged.connect(() => { moved = true })
            for (let step = 0; step < 400 && (page.notificationNavigationActive || page.programmaticNavigation); ++step) {
                TestSetup.advanceAnimations(25)
                wait(0)
            }
            verify(!page.notificationNavigationActive, "the motion ended")
            verify(moved, "the list moved to the lecture")
            verify(TestSetup.waitForLayout(page))
            near(list(page).contentY, list(page).contentHeight - list(page).height, "the list stands at its end")
            compare(page.selectedSectionId, "short")

            for (let elapsed = 0; elapsed < 2500; elapsed += 50) {
                TestSetup.advanceAnimations(50)
                wait(0)
            }
            compare(page.selectedSectionId, "short", "still selected 2.5 s after the motion")
            compare(page.navigationSections[page.selectedNavigationIndex].id, "short", "the tree's highlight")
            const kept = SettingsController.courseViewState(LearningProgress.userId, id)
            compare(kept.topId, "top")
            compare(kept.sectionId, "short", "the view kept names the link's section")
            near(kept.anchorOffset, list(page).contentY - page.visibleResourceRows[page.visibleResourceRows.sectionRowIndexes["short"]].yOffset,
                 "the view kept is the one the motion ended on")
        }

        function test_aMissingResourceGoesToItsSection() {
            const page = openLinked("r3-3", "no-such-lecture")
            compare(Snackbar.message, "")
            navigated(page)
            compare(Snackbar.message, "This resource is no longer available.")
            compare(Snackbar.severity, "warning")
            compare(page.notificationTargetSection.id, "r3-3")
            compare(page.notificationTargetResource, null)
            near(tree(page).contentY, expectedTreePosition(page, "r3-3"), "the tree")
            verify(!page.notificationHighlightActive)
            compare(page.notificationHighlightResourceId, "")
        }

        function test_aSectionAloneLeavesTheListAtItsTop() {
            const page = openLinked("r4-3", "")
            navigated(page)
            compare(page.selectedTopId, "r4")
            compare(page.selectedSectionId, "r4-3")
            near(tree(page).contentY, expectedTreePosition(page, "r4-3"), "the tree")
            compare(list(page).contentY, list(page).originY)
            verify(!page.notificationHighlightActive)
            compare(Snackbar.message, "")
        }

        function test_anUnknownSectionGoesToTheFirstRoot() {
            const page = openLinked("gone", "")
            navigated(page)
            compare(page.selectedTopId, "r1")
            compare(page.notificationTargetSection.id, "r1")
            compare(Snackbar.message, "", "a missing section is not announced")
        }

        function test_aCourseWithoutSectionsDoesNothing() {
            const page = host.push(serve([]), { initialSectionId: "r1", initialResourceId: "target" })
            compare(TestSetup.unmetWithin({
                "!page.courseController.isLoading": () => !page.courseController.isLoading,
                "page.courseAnswered": () => page.courseAnswered
            }, 60000), "")
            verify(Fixture.settle())
            wait(0)
            verify(!page.notificationNavigationActive)
            compare(page.selectedTopId, "")
            compare(Snackbar.message, "")
        }

        function treeRows(item) {
            let found = []
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (String(child.objectName || "").startsWith("courseTreeNode-") && child.visible)
                    found.push(child)
                found = found.concat(treeRows(child))
            }
            return found
        }

        function test_aTreeClickDuringTheMotionStopsIt() {
            const page = openLinked("r1", "target")
            // Held once it has begun, the motion stays where it is (a held clock stops the page's
            // timers too, so it is held no earlier).
            const treeMotion = findChild(page, "notificationTocAnimation")
            treeMotion.runningChanged.connect(() => {
                if (treeMotion.running)
                    TestSetup.holdAnimations()
            })
            compare(TestSetup.unmetWithin({
                "treeMotion.running": () => treeMotion.running,
                "page.programmaticNavigation": () => page.programmaticNavigation
            }, 60000), "")
            verify(page.notificationNavigationActive)
            // What a click on a row does (the rows move with the held motion, so it is not aimed).
            // Whichever rows stand in view where the held motion stopped: "r1" may have scrolled out.
            const rows = treeRows(page)
            verify(rows.length > 0, "the tree shows rows during the motion")
            verify(rows.every(row => row.enabled), "the tree takes clicks during the motion")
            page.selectNode(page.outline.byId["r1-2"])
            verify(!page.notificationNavigationActive)
            verify(!treeMotion.running)
            compare(page.selectedSectionId, "r1-2")
            TestSetup.releaseAnimations()
            compare(TestSetup.unmetWithin({
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "page.pendingSectionNavigationId === \"\"": () => page.pendingSectionNavigationId === ""
            }, 60000), "")
            verify(!page.notificationHighlightActive, "nothing is highlighted")
            compare(page.notificationHighlightResourceId, "")
        }

        function test_aKeystrokeEndsTheHighlight() {
            const page = navigated(openLinked("r1", "target"))
            verify(page.notificationHighlightActive)
            const field = findChild(page, "sectionSearchField")
            field.forceActiveFocus()
            keyClick(Qt.Key_L)
            verify(!page.notificationHighlightActive)
            compare(page.notificationHighlightResourceId, "")
        }

        function test_withoutAnimationsBothPanesJump() {
            SettingsController.animationSpeedMultiplier = 0
            const page = openLinked("r1", "target")
            let atHighlight = null
            page.notificationHighlightActiveChanged.connect(() => {
                if (page.notificationHighlightActive && atHighlight === null)
                    atHighlight = { ticks: sequenceTicks.count, tree: tree(page).contentY, list: list(page).contentY }
            })
            navigated(page)
            verify(atHighlight !== null)
            // The spy counts a tick once the page has handled it: the highlight came within the first.
            compare(atHighlight.ticks, 0, "the highlight follows the first quiet tick")
            compare(sequenceTicks.count, 1)
            near(atHighlight.tree, expectedTreePosition(page, "r3-2-1"), "the tree")
            near(atHighlight.list, expectedListPosition(page, "target"), "the list")
            tryVerify(() => findChild(tileRow(page, "r3-2-1", "target"), "resourceListTileFocusRing").visible, 60000)
        }

        // The deep link's view replaces the stored one; a later change of student restores nothing.
        function test_theLinkedViewIsKept() {
            const sections = deepCourse()
            const id = serve(sections)
            SettingsController.saveCourseViewState(LearningProgress.userId, id,
                                                   { topId: "r1", sectionId: "r1-2", anchorOffset: 40, collapsed: ["r3"] })
            const page = host.push(id, { initialSectionId: "r3-2-1", initialResourceId: "target" })
            sequenceTicks.target = findChild(page, "notificationSequenceTimer")
            navigated(page)
            tryVerify(() => SettingsController.courseViewState(LearningProgress.userId, id).topId === "r3", 60000)
            const kept = SettingsController.courseViewState(LearningProgress.userId, id)
            compare(kept.collapsed, [])
            compare(page.collapsedSections, {})

            let restored = false
            page.restoringViewChanged.connect(() => { restored = restored || page.restoringView })
            LearningProgress.setUserId("linked-" + userSerial + "-later")
            verify(!restored, "a linked page never restores a saved view")
            compare(page.selectedTopId, "r3")
        }

        // A navigation cancelled before its first quiet tick gives back the tree and the list.
        function test_aCancelBeforeTheMotionFreesTheOutline() {
            const id = serve()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, deepCourse()), held: true }])
            const page = host.push(id, { initialSectionId: "", initialResourceId: "c1" })
            // The first quiet tick never comes within the test.
            findChild(page, "notificationSequenceTimer").interval = 600000
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            Fixture.release(host.pathOf(id))
            compare(TestSetup.unmetWithin({
                "page.notificationNavigationActive": () => page.notificationNavigationActive,
                "page.branchReplacing": () => page.branchReplacing
            }, 60000), "")
            verify(TestSetup.waitForLayout(page))

            mouseClick(findChild(tileRow(page, "r3", "c1"), "resourceListTilePointer"))
            verify(!page.notificationNavigationActive)
            verify(!page.branchReplacing, "the cancel gives back the branch replacement")
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.lectureId, "c1")
            host.stack.pop(StackView.Immediate)
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "page.enabled": () => page.enabled,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            verify(TestSetup.waitForLayout(page))
            // The tree shows the link's section, deep in the course: the student scrolls the tree
            // to the row before choosing it (the header's fold may still move the tree until then).
            const treeList = tree(page)
            treeList.positionViewAtIndex(page.navigationSections.findIndex(node => node.id === "r1-2"),
                                         ListView.Contain)
            verify(TestSetup.waitForLayout(page))
            const row = findChild(page, "courseTreeNode-r1-2")
            const rowInTree = row.mapToItem(treeList, 0, row.height / 2)
            verify(rowInTree.y >= 0 && rowInTree.y <= treeList.height, "the row is in the tree's view")
            verify(row.enabled)
            mouseClick(row)
            compare(page.selectedSectionId, "r1-2")
            compare(page.selectedTopId, "r1")
            verify(findChild(page, "toggleAllCourseGroups").enabled)
        }

        function test_aSearchBeforeTheMotionReplacesTheListUnanimated() {
            const id = serve()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, deepCourse()), held: true }])
            const page = host.push(id, { initialSectionId: "r3-1", initialResourceId: "" })
            findChild(page, "notificationSequenceTimer").interval = 600000
            transitions.target = page
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            Fixture.release(host.pathOf(id))
            compare(TestSetup.unmetWithin({
                "page.notificationNavigationActive": () => page.notificationNavigationActive,
                "page.branchReplacing": () => page.branchReplacing
            }, 60000), "")
            compare(transitions.count, 0)

            const field = findChild(page, "sectionSearchField")
            field.forceActiveFocus()
            keyClick(Qt.Key_N)
            verify(!page.notificationNavigationActive)
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "page.searchActive()": () => page.searchActive()
            }, 60000), "")
            compare(transitions.count, 0, "without a transition")
        }
    }
}
