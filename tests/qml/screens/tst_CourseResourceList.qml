import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's resource list: its presentation snapshots, the animated changes driven by one
// shared progress value, scrolling to a section, lookups, group backgrounds, tiles and the
// placeholder, on the real page against the fixture server.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    TestCase {
        id: testCase

        name: "CourseResourceList"
        when: windowShown

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        property int userSerial: 0

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            userSerial += 1
            LearningProgress.setUserId("user-" + userSerial)
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function openLoaded(sections, extra) {
            const page = host.open(sections, extra)
            compare(TestSetup.unmetWithin({
                "host.loaded(page)": () => host.loaded(page),
                "page.selectedTopId !== \"\"": () => page.selectedTopId !== ""
            }, 60000), "")
            tryCompare(page, "initialPresentationPending", false, 60000)
            return page
        }

        function modelOf(page) {
            return page.presentationSnapshot.modelIds
        }

        function rowsOf(page) {
            return page.visibleResourceRows.map(row => row.stableId)
        }

        function delegate(page, stableId) {
            const index = modelOf(page).indexOf(stableId)
            return index < 0 ? null : findChild(page, "resourceScroll").itemAtIndex(index)
        }

        // The held clock moves an animation only once it has registered, on a later turn: these
        // advance it in steps until it has moved, or has ended.
        function advanceUntilMoving(page) {
            for (let step = 0; step < 100 && page.presentationProgress === 0; ++step)
                TestSetup.advanceAnimations(5)
            verify(page.presentationProgress > 0, "the transition moves")
        }

        function advanceUntilSettled(page) {
            for (let step = 0; step < 100 && page.resourceTransitionActive; ++step)
                TestSetup.advanceAnimations(50)
            verify(!page.resourceTransitionActive, "the transition ends")
        }

        function advanceUntilScrolled(page) {
            for (let step = 0; step < 100 && page.programmaticNavigation; ++step)
                TestSetup.advanceAnimations(50)
            verify(!page.programmaticNavigation, "the scroll ends")
        }

        function test_firstRowsAppearUnanimated() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.workedExample())
            verify(!page.resourceTransitionActive)
            compare(page.presentationProgress, 1)
            compare(modelOf(page), ["group:top", "resource:top:a", "resource:top:b", "group:S", "resource:S:c",
                                    "resource:S:d"])
            compare(delegate(page, "resource:top:a").height, 100)

            // Rows after an empty list come at once too.
            SettingsController.animationSpeedMultiplier = 0
            page.sectionQuery = "nothing matches this"
            compare(modelOf(page), [])
            SettingsController.animationSpeedMultiplier = 1
            page.sectionQuery = ""
            verify(!page.resourceTransitionActive)
            compare(modelOf(page).length, 6)
        }

        function test_collapsingAnimatesAndKeepsTheOtherDelegates() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.collapsible())
            const ids = modelOf(page)
            compare(ids, ["group:top", "resource:top:a", "resource:top:b", "group:S", "resource:S:c",
                          "resource:S:d", "resource:top:e"])
            const kept = {}
            for (const id of ["group:top", "resource:top:a", "resource:top:b", "group:S", "resource:top:e"])
                kept[id] = delegate(page, id)
            const c = delegate(page, "resource:S:c")
            findChild(page, "resourceScroll").forceLayout()
            const eBefore = kept["resource:top:e"].y
            compare(eBefore, 473)

            TestSetup.holdAnimations()
            page.toggleSection("S")
            verify(page.resourceTransitionActive)
            compare(modelOf(page), ids, "leaving rows keep their places while they shrink")
            advanceUntilMoving(page)
            TestSetup.advanceAnimations(30)
            findChild(page, "resourceScroll").forceLayout()
            verify(page.presentationProgress > 0 && page.presentationProgress < 1, "progress " + page.presentationProgress + " " + page.resourceTransitionActive)
            verify(c.height > 0 && c.height < 100, "mid-way height " + c.height)
            verify(c.opacity > 0, "c.opacity > 0")
            verify(c.opacity < 1, "c.opacity < 1")
            verify(kept["resource:top:e"].y < eBefore, "the rows below move up: " + kept["resource:top:e"].y + " " + eBefore + " " + page.presentationProgress)
            verify(!c.enabled, "a leaving row takes no input")
            // A second change while this one runs is not applied.
            page.toggleSection("S")
            compare(page.collapsedSections, { S: true })

            advanceUntilSettled(page)
            compare(modelOf(page), ["group:top", "resource:top:a", "resource:top:b", "group:S", "resource:top:e"])
            for (const id in kept)
                verify(delegate(page, id) === kept[id], id + " is the same delegate")
            compare(kept["group:S"].height, 72)

            // Expanding puts the rows right after the header row, growing from nothing.
            page.toggleSection("S")
            verify(page.resourceTransitionActive)
            compare(modelOf(page), ["group:top", "resource:top:a", "resource:top:b", "group:S", "resource:S:c",
                                    "resource:S:d", "resource:top:e"])
            compare(delegate(page, "resource:S:c").height, 0)
            advanceUntilSettled(page)
            compare(delegate(page, "resource:S:c").height, 100)
        }

        function test_sameIdsChangeNothingUntilTheSignatureIsCleared() {
            const page = openLoaded(Bodies.workedExample())
            const generation = page.presentationGeneration
            page.syncResourceRowsModel()
            compare(page.presentationGeneration, generation)
            page.activeResourceTargetSignature = ""
            page.syncResourceRowsModel()
            compare(page.presentationGeneration, generation + 1)
        }

        function test_withoutAnimationsChangesApplyAtOnce() {
            const page = openLoaded(Bodies.collapsible())
            page.pendingSectionNavigationId = "S"
            page.toggleSection("S")
            verify(!page.resourceTransitionActive)
            compare(rowsOf(page), modelOf(page))
            compare(page.pendingSectionNavigationId, "S", "the pending navigation waits for the next turn")
            tryCompare(page, "pendingSectionNavigationId", "", 60000)
        }

        // A row list that arrives while a transition runs (a restored view changes the collapse map
        // while the controls are blocked) is shown when the transition ends.
        function test_rowsArrivingDuringATransitionShowWhenItEnds() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.collapsible())
            TestSetup.holdAnimations()
            page.toggleSection("S")
            verify(page.resourceTransitionActive)
            page.collapsedSections = ({})
            compare(rowsOf(page).length, 7)
            advanceUntilSettled(page)
            // The list that was not applied then comes, as a change of its own.
            compare(TestSetup.unmetWithin({
                "page.resourceTransitionActive": () => page.resourceTransitionActive,
                "modelOf(page).length === 7": () => modelOf(page).length === 7
            }, 60000), "")
            advanceUntilSettled(page)
            compare(modelOf(page), rowsOf(page))
            compare(page.presentationSnapshot.sectionRowIndexes, page.visibleResourceRows.sectionRowIndexes)
        }

        function test_scrollToSection() {
            root.height = 760
            const page = openLoaded(Bodies.scrolling())
            const view = findChild(page, "resourceScroll")
            view.forceLayout()
            verify(view.contentHeight > view.height)

            page.scrollToSection("unknown", 0, false)
            compare(view.contentY, view.originY)
            verify(page.headerExpanded)

            // Within half a pixel it jumps, even when asked to animate while animations run.
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.holdAnimations()
            page.scrollToSection("top", 0.2, true)
            compare(view.contentY, view.originY + 0.2)
            verify(page.headerExpanded)
            tryCompare(page, "programmaticNavigation", false, 60000)
            TestSetup.releaseAnimations()
            SettingsController.animationSpeedMultiplier = 0

            page.scrollToSection("mid", 0, false)
            verify(!page.headerExpanded, "a destination below the origin collapses the header")
            view.forceLayout()
            compare(view.contentY, page.presentationSnapshot.targetRows[page.presentationSnapshot.sectionRowIndexes["mid"]].yOffset)

            page.scrollToSection("end", 100000, false)
            tryVerify(() => view.contentY === Math.max(view.originY, view.contentHeight - view.height), 60000)
            tryCompare(page, "programmaticNavigation", false, 60000)

            // The same half pixel, from either side of it: 0.5 px away it jumps, 0.6 px away it
            // animates and stays where it was until the clock moves.
            const mid = page.presentationSnapshot.targetRows[page.presentationSnapshot.sectionRowIndexes["mid"]].yOffset
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.holdAnimations()
            page.scrollToSection("mid", 0, true)
            verify(page.programmaticNavigation)
            verify(view.contentY > mid, "a long way animates")
            advanceUntilScrolled(page)
            compare(view.contentY, mid)
            page.scrollToSection("mid", 0.5, true)
            compare(view.contentY, mid + 0.5)
            tryCompare(page, "programmaticNavigation", false, 60000)
            page.scrollToSection("mid", 1.1, true)
            compare(view.contentY, mid + 0.5)
            verify(page.programmaticNavigation)
            advanceUntilScrolled(page)
            compare(view.contentY, mid + 1.1)
        }

        function test_lookupsGiveTheFirstOccurrence() {
            const page = openLoaded(Bodies.threeRoots())
            const row = page.resourceDelegateForId("m1")
            verify(row)
            compare(row.objectName, "courseResourceRow-resource:r1:m1")
            compare(page.resourceDelegateForId("unknown"), null)
            const location = page.resourceLocation("m1")
            compare(location.section.id, "r1")
            compare(location.resource.title, "Velocity")
            compare(page.resourceLocation("unknown"), null)
            compare(page.resourceLocation(""), null)
        }

        function test_groupBackgrounds_data() {
            return [
                { tag: "left to right", language: "en", x: 14, mirrored: false },
                { tag: "right to left", language: "ar", x: 8, mirrored: true }
            ]
        }

        function test_groupBackgrounds(row) {
            SettingsController.language = row.language
            const page = openLoaded(Bodies.workedExample())
            const span = findChild(page, "courseGroupSpan-S")
            verify(span)
            compare(span.y, 209)
            compare(span.height, 264)
            compare(span.x, row.x)
            compare(span.width, findChild(page, "resourceScroll").width - 14 - 8)
            compare(span.color, Theme.surfaceElevated)
            compare(span.border.color, Theme.border)
            page.selectedSectionId = "S"
            compare(span.border.color, Theme.primary)
            const tileRow = delegate(page, "resource:S:c")
            const loaded = findChild(tileRow, "resourceListTileVisual")
            verify(loaded)

            // The tile reads from the reading start, its icon first and its check box last, and the
            // section list indents nested sections from that side too.
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            const icon = findChild(tileRow, "resourceIconWell")
            const box = findChild(tileRow, "resourceCompletionPlace")
            const iconX = icon.mapToItem(tileRow, 0, 0).x
            const boxX = box.mapToItem(tileRow, 0, 0).x
            verify(row.mirrored ? iconX > boxX : iconX < boxX, "icon at " + iconX + ", check box at " + boxX)
            const node = findChild(page, "courseTreeNode-S")
            const text = findChild(node, "courseTreeTitle-S")
            const guide = findChild(node, "courseTreeGuide-S")
            const textX = text.mapToItem(node, 0, 0).x
            const leading = row.mirrored ? node.width - textX - text.width : textX
            compare(leading, guide.implicitWidth + (node.compact ? 12 : 16))
            const guideLeading = row.mirrored ? node.width - guide.x - guide.width : guide.x
            compare(guideLeading, 8)
            // Latin titles start at the reading start too, where the indent and the icon are.
            const expected = row.mirrored ? Text.AlignRight : Text.AlignLeft
            compare(text.effectiveHorizontalAlignment, expected)
            compare(findChild(tileRow, "resourceTitleLabel").effectiveHorizontalAlignment, expected)
            compare(findChild(page, "courseTitle").effectiveHorizontalAlignment, expected)
        }

        // Nested groups alternate their fill level by level and step in 14 pixels a level from the
        // reading start. At the reading end a frame stands where the cards of the level holding it
        // end, and its own cards end 8 pixels inside it: no frame reaches past the cards beside it.
        function test_deeperGroupBackgrounds_data() {
            return test_groupBackgrounds_data()
        }

        function test_deeperGroupBackgrounds(row) {
            SettingsController.language = row.language
            const page = openLoaded(Bodies.threeRoots())
            compare(page.selectedTopId, "r1")
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            const list = findChild(page, "resourceScroll")
            const levels = [
                { id: "r1-1", depth: 1, fill: Theme.surfaceElevated, beside: "resource:r1:m1", inside: "resource:r1-1:w1" },
                { id: "r1-1-1", depth: 2, fill: Theme.backgroundElevated, beside: "resource:r1-1:w1",
                  inside: "resource:r1-1-1:x1" },
                { id: "r1-1-1-1", depth: 3, fill: Theme.surfaceElevated, beside: "resource:r1-1-1:x1",
                  inside: "resource:r1-1-1-1:x2" }
            ]
            verify(!Qt.colorEqual(Theme.surfaceElevated, Theme.backgroundElevated))
            // The side of an item, in the list's coordinates, at the reading start or end.
            function edge(item, end) {
                const left = item.mapToItem(list, 0, 0).x
                return (end !== row.mirrored) ? left + item.width : left
            }
            for (const level of levels) {
                const span = findChild(page, "courseGroupSpan-" + level.id)
                verify(span, level.id)
                const indent = 14 * level.depth
                compare(row.mirrored ? list.width - edge(span, false) : edge(span, false), indent, level.id + " is indented")
                const beside = findChild(delegate(page, level.beside), "resourceListTileVisual")
                const inside = findChild(delegate(page, level.inside), "resourceListTileVisual")
                verify(beside && inside, level.id)
                compare(edge(span, true), edge(beside, true),
                        level.id + " ends where the cards beside it end")
                compare(Math.abs(edge(span, true) - edge(inside, true)), 8, level.id + "'s own cards end 8 inside it")
                verify(Qt.colorEqual(span.color, level.fill), level.id + " has " + span.color)
            }
        }

        function test_tileFollowsTheStoreWithoutANewDelegate() {
            const page = openLoaded(Bodies.workedExample())
            const path = "contents/a/progress"
            Fixture.script(path, [{ status: 200, body: {}, held: true }])
            const row = delegate(page, "resource:top:a")
            const strip = findChild(row, "resourceProgressStrip")
            verify(strip.width > 0)
            // At rest: the empty box and the bare track.
            compare(findChild(row, "resourceCompletionCheckBox"), null)
            compare(findChild(row, "resourceProgressFill"), null)
            LearningProgress.setCompleted("a", page.courseId, true)
            const box = findChild(row, "resourceCompletionCheckBox")
            const fill = findChild(row, "resourceProgressFill")
            verify(box.checked)
            verify(box.pending)
            compare(fill.width, strip.width, "a completed resource fills its strip")
            tryVerify(() => Fixture.requestCount(path) === 1, 60000)
            Fixture.release(path)
            tryVerify(() => !box.pending, 60000)
            verify(box.checked)
            compare(fill.width, strip.width)
            verify(delegate(page, "resource:top:a") === row)
        }

        function test_placeholderWhileLoading() {
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, Bodies.workedExample()), held: true }])
            SettingsController.animationSpeedMultiplier = 1
            const page = host.push(id)
            const shimmer = findChild(page, "courseBranchShimmer")
            verify(shimmer.visible)
            tryVerify(() => shimmer.pulse > 0.45, 60000)
            verify(shimmer.pulse >= 0.45, "shimmer.pulse >= 0.45")
            verify(shimmer.pulse <= 0.75, "shimmer.pulse <= 0.75")
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            Fixture.release(host.pathOf(id))
            tryVerify(() => !shimmer.visible, 60000)
            tryVerify(() => modelOf(page).length > 0, 60000)
        }

        function test_placeholderStillWithoutAnimations() {
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 503, body: {}, held: true }])
            const page = host.push(id)
            const shimmer = findChild(page, "courseBranchShimmer")
            verify(shimmer.visible)
            compare(shimmer.pulse, 0.45)
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            Fixture.release(host.pathOf(id))
            tryCompare(findChild(page, "courseLoadFailure"), "visible", true, 60000)
            verify(!shimmer.visible, "a failed load leaves no placeholder")
        }

        // Each row's delegate shows that row: its tile names the row's resource, its header the
        // row's section, none is left empty.
        function verifyRowsShowTheirOwn(page) {
            const ids = modelOf(page)
            const scroll = findChild(page, "resourceScroll")
            for (let index = 0; index < ids.length; ++index) {
                const row = page.presentationSnapshot.rowById[ids[index]]
                const item = scroll.itemAtIndex(index)
                compare(item.stableId, ids[index])
                const shown = item.children[0].item
                verify(shown !== null, ids[index] + " shows something")
                if (row.rowType === "group") {
                    compare(shown.ownerId, row.ownerId)
                    compare(shown.title, row.node.title)
                } else {
                    compare(shown.resourceId, String(row.item.id))
                    compare(shown.title, row.item.title)
                }
            }
        }

        function test_aReplacedBranchReusesTheDelegatesItHad_data() {
            return [
                // Both branches match the first query, only the second branch the next one.
                { tag: "a search moving to another branch", body: "twoBranches", first: "lecture", query: "lecture s",
                  back: "lecture f" },
                { tag: "another top chosen", body: "threeRoots", top: "r2" }
            ]
        }

        function test_aReplacedBranchReusesTheDelegatesItHad(data) {
            const page = openLoaded(Bodies[data.body]())
            if (data.first !== undefined) {
                page.sectionQuery = data.first
                tryVerify(() => !page.branchReplacing, 60000)
            }
            const scroll = findChild(page, "resourceScroll")
            // What each row's delegate shows: the tile or header it has made.
            const shownAt = index => scroll.itemAtIndex(index).children[0].item
            const before = modelOf(page).map((id, index) => shownAt(index))
            const ids = modelOf(page).slice()
            if (data.query !== undefined)
                page.sectionQuery = data.query
            else
                page.selectNode(page.outline.byId[data.top])
            tryVerify(() => !page.branchReplacing, 60000)
            const after = modelOf(page)
            verify(after.length > 0)
            verify(after.every(id => ids.indexOf(id) < 0), "the branches share no row")
            verifyRowsShowTheirOwn(page)
            const kept = Math.min(before.length, after.length)
            for (let index = 0; index < kept; ++index)
                verify(shownAt(index) === before[index], "row " + index + " keeps what its delegate made")
            // And back: the rows the first branch had show again, each in its own delegate.
            if (data.query !== undefined)
                page.sectionQuery = data.back
            else
                page.selectNode(page.outline.roots[0])
            tryVerify(() => !page.branchReplacing, 60000)
            compare(modelOf(page), ids)
            verifyRowsShowTheirOwn(page)
        }

        function test_searchMatchingNothing() {
            const page = openLoaded(Bodies.workedExample())
            const noMatch = findChild(page, "courseNoMatch")
            verify(!noMatch.visible)
            page.sectionQuery = "nothing matches this"
            compare(modelOf(page), [])
            verify(noMatch.visible)
            compare(noMatch.text, "No lessons or sections match your search.")
        }
    }
}
