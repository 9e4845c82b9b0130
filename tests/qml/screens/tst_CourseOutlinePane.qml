import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's outline pane: selection, expand and collapse, keys, the search and the
// pane's layout, on the real page against the fixture server.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    TestCase {
        id: testCase

        name: "CourseOutlinePane"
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
            root.width = 1000
            root.height = 760
            host.unhandledKeys = []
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
            tryVerify(() => !host.stack.busy, 60000)
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return page
        }

        function treeRow(page, id) {
            return findChild(page, "courseTreeNode-" + id)
        }

        // Waits until the tree has made the rows of the sections: those past its height, in its
        // cache, are made in the idle time after its layout, which a loaded machine leaves late.
        function waitForTreeRows(page, ids) {
            const made = {}
            for (const id of ids)
                made["the row of " + id] = () => treeRow(page, id) !== null
            compare(TestSetup.unmetWithin(made, 60000), "", "every row is made")
            verify(TestSetup.waitForLayout(page), "the rows are laid out")
        }

        function treeIds(page) {
            return page.navigationSections.map(node => node.id)
        }

        function rowsOf(page) {
            return page.visibleResourceRows.map(row => row.stableId)
        }

        function rowOffset(page, id) {
            const rows = page.presentationSnapshot.targetRows
            const index = page.presentationSnapshot.sectionRowIndexes[id]
            return index === undefined ? NaN : rows[index].yOffset
        }

        function clickToggle(page, id) {
            const toggle = findChild(page, "courseTreeToggle-" + id)
            verify(toggle, "toggle of " + id)
            mouseClick(toggle)
        }

        function searchFor(page, text) {
            const field = findChild(page, "sectionSearchField")
            field.forceActiveFocus()
            field.selectAll()
            if (text === "") {
                keyClick(Qt.Key_Backspace)
            } else {
                for (const letter of text)
                    keyClick(letter)
            }
            tryVerify(() => !page.branchReplacing, 60000)
            return field
        }

        function advanceUntil(condition, step) {
            for (let turn = 0; turn < 200 && !condition(); ++turn) {
                TestSetup.advanceAnimations(step)
                wait(0)
            }
            return condition()
        }

        // Another branch: replaced without a transition, at its top, then scrolled to the row.
        function test_sectionOfAnotherBranchScrollsAfterTheReplacement() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.twoBranches())
            compare(page.selectedTopId, "first")
            const scroll = findChild(page, "resourceScroll")
            TestSetup.holdAnimations()
            mouseClick(treeRow(page, "deep"))
            compare(page.selectedTopId, "second")
            compare(page.selectedSectionId, "deep")
            compare(page.pinnedNavigationSectionId, "deep")
            verify(!page.resourceTransitionActive, "the branch is replaced without a transition")
            compare(scroll.contentY, scroll.originY)
            const target = Math.min(rowOffset(page, "deep"), scroll.contentHeight - scroll.height)
            verify(target > 100, "the row lies below the top: " + target)
            verify(advanceUntil(() => scroll.contentY > 0.5, 5), "the scroll starts")
            verify(scroll.contentY < target - 0.5, "mid-way at " + scroll.contentY + " of " + target)
            verify(advanceUntil(() => Math.abs(scroll.contentY - target) < 0.5, 50), "the scroll ends at the row")
        }

        // The shown branch with collapsed ancestors: the rows animate in first, then the scroll.
        function test_sectionOfTheShownBranchWaitsForItsRows() {
            const page = openLoaded(Bodies.twoBranches())
            mouseClick(treeRow(page, "second"))
            clickToggle(page, "deep")
            verify(!page.sectionExpanded("deep"))
            verify(rowsOf(page).indexOf("group:deeper") < 0)
            SettingsController.animationSpeedMultiplier = 1
            const scroll = findChild(page, "resourceScroll")
            const before = scroll.contentY
            TestSetup.holdAnimations()
            page.selectNode(page.outline.byId["deeper"])
            verify(page.resourceTransitionActive, "the new rows animate in")
            verify(page.sectionExpanded("deep"), "page.sectionExpanded(\"deep\")")
            verify(page.sectionExpanded("deeper"), "page.sectionExpanded(\"deeper\")")
            compare(page.collapsedSections["deep"], undefined)
            compare(scroll.contentY, before)
            // A click while the transition runs does nothing.
            mouseClick(treeRow(page, "first"))
            compare(page.selectedTopId, "second")
            compare(page.selectedSectionId, "deeper")
            verify(advanceUntil(() => !page.resourceTransitionActive, 50), "the transition ends")
            compare(scroll.contentY, before)
            const target = Math.min(rowOffset(page, "deeper"), scroll.contentHeight - scroll.height)
            verify(advanceUntil(() => Math.abs(scroll.contentY - target) < 0.5, 50), "then the list scrolls")
        }

        function test_toggleAll() {
            const page = openLoaded(Bodies.threeRoots())
            const button = findChild(page, "toggleAllCourseGroups")
            compare(button.text, "Collapse all")
            mouseClick(button)
            compare(Object.keys(page.collapsedSections).sort(), page.outline.flat.map(node => node.id).sort())
            compare(treeIds(page), ["r1", "r2", "r3"])
            // The top node's own items and the header row of each of its groups.
            compare(rowsOf(page).filter(id => id.startsWith("group:")), ["group:r1", "group:r1-1"])
            verify(rowsOf(page).indexOf("resource:r1:m1") >= 0)
            verify(rowsOf(page).indexOf("resource:r1-1:w1") < 0)
            compare(button.text, "Expand all")
            mouseClick(button)
            compare(page.collapsedSections, {})
            compare(button.text, "Collapse all")
            // One collapsed anywhere reads "Expand all".
            clickToggle(page, "r1-1-1")
            compare(button.text, "Expand all")
            mouseClick(button)
            verify(page.sectionExpanded("r1-1-1"))
        }

        function test_toggleAllOnAnEmptyOutline() {
            const page = host.open([])
            compare(TestSetup.unmetWithin({
                "page.courseAnswered": () => page.courseAnswered,
                "!page.courseController.isLoading": () => !page.courseController.isLoading
            }, 60000), "")
            tryVerify(() => !host.stack.busy, 60000)
            const button = findChild(page, "toggleAllCourseGroups")
            compare(button.text, "Collapse all")
            mouseClick(button)
            compare(page.collapsedSections, {})
            compare(button.text, "Collapse all")
        }

        function test_treeKeys_data() {
            const cases = [
                { tag: "toward the children expands a collapsed node", node: "r1-1", collapsed: true, toward: true,
                  expanded: true, selected: "r1-1" },
                { tag: "toward the children on an expanded node", node: "r1-1", collapsed: false, toward: true,
                  expanded: true, selected: "r1-1" },
                { tag: "toward the children on a childless node", node: "r2", collapsed: false, toward: true,
                  expanded: true, selected: "r2" },
                { tag: "away collapses an expanded node", node: "r1-1", collapsed: false, toward: false,
                  expanded: false, selected: "r1-1" },
                { tag: "away from a collapsed node selects its parent", node: "r1-1", collapsed: true, toward: false,
                  expanded: false, selected: "r1" },
                { tag: "away from a leaf selects its parent", node: "r1-1-1-1", collapsed: false, toward: false,
                  expanded: true, selected: "r1-1-1" },
                { tag: "away on a top-level leaf does nothing", node: "r2", collapsed: false, toward: false,
                  expanded: true, selected: "r2" }
            ]
            const rows = []
            for (const language of ["en", "ar"]) {
                for (const entry of cases)
                    rows.push(Object.assign({}, entry, { tag: language + ": " + entry.tag, language: language }))
            }
            return rows
        }

        function test_treeKeys(row) {
            SettingsController.language = row.language
            const page = openLoaded(Bodies.threeRoots())
            const node = page.outline.byId[row.node]
            page.selectNode(node)
            if (row.collapsed)
                page.setSectionExpanded(row.node, false, false)
            const item = treeRow(page, row.node)
            item.forceActiveFocus()
            verify(item.activeFocus)
            const rightToLeft = row.language === "ar"
            keyClick(row.toward !== rightToLeft ? Qt.Key_Right : Qt.Key_Left)
            compare(page.sectionExpanded(row.node), row.expanded)
            compare(page.selectedSectionId, row.selected)
            compare(host.unhandledKeys, [], "the row took the key")
            // The rows are made anew when the tree changes; the key's row keeps the focus.
            compare(TestSetup.unmetWithin({
                "treeRow(page, row.selected)": () => treeRow(page, row.selected),
                "treeRow(page, row.selected).activeFocus": () => treeRow(page, row.selected).activeFocus
            }, 60000), "", "focus on " + (root.Window.activeFocusItem ? root.Window.activeFocusItem.objectName : "none"))
        }

        function test_toggleAreaAndRowTexts() {
            const page = openLoaded(Bodies.threeRoots())
            const node = page.outline.byId["r1-1"]
            let toggle = findChild(page, "courseTreeToggle-r1-1")
            let row = treeRow(page, "r1-1")
            compare(row.Accessible.name, "Worked examples, " + node.itemCount + " items")
            compare(row.Accessible.description, "Expanded")
            compare(toggle.Accessible.name, "Collapse Worked examples")
            mouseClick(toggle)
            verify(!page.sectionExpanded("r1-1"), "the area left the node collapsed, as it announced")
            compare(page.selectedSectionId, "r1")
            toggle = findChild(page, "courseTreeToggle-r1-1")
            row = treeRow(page, "r1-1")
            compare(row.Accessible.description, "Collapsed")
            compare(toggle.Accessible.name, "Expand Worked examples")
            mouseClick(toggle)
            verify(page.sectionExpanded("r1-1"))
            compare(page.selectedSectionId, "r1")
            // A leaf has no visible toggle and no description.
            compare(treeRow(page, "r2").Accessible.description, "")
        }

        function test_collapsingAnAncestorOfTheSelection() {
            const page = openLoaded(Bodies.threeRoots())
            mouseClick(treeRow(page, "r1-1-1"))
            compare(page.selectedSectionId, "r1-1-1")
            const highlight = findChild(page, "courseNavigationHighlight")
            const current = treeRow(page, "r1-1-1")
            compare(highlight.targetY, current.y)
            compare(highlight.targetHeight, current.height)
            clickToggle(page, "r1-1")
            compare(page.selectedNavigationIndex, -1)
            compare(page.selectedSectionId, "r1-1-1")
            compare(highlight.targetHeight, 0)
        }

        // P (P1 with P1a, then P2), Q with Q1, R with R1: eight tree rows, P at 0, P1a at 2 and R1 last.
        function nestedRoots() {
            const leaf = (id, title, children) => ({ id: id, title: title, content: [Bodies.lecture(id + "-a", title + " lesson")],
                                                     children: children || [] })
            return [Object.assign(leaf("P", "Particles", [leaf("P1", "Pressure", [leaf("P1a", "Pascal")]), leaf("P2", "Phases")]),
                                  { order: 1 }),
                    Object.assign(leaf("Q", "Quanta", [leaf("Q1", "Quarks")]), { order: 2 }),
                    Object.assign(leaf("R", "Rays", [leaf("R1", "Refraction")]), { order: 3 })]
        }

        // The current row and the highlight sit on the selected section's row.
        function verifyHighlightOnSelection(page, what) {
            const tree = findChild(page, "sectionScroll")
            const index = page.selectedNavigationIndex
            verify(index >= 0, what + ": the selection has a row")
            compare(page.navigationSections[index].id, page.selectedSectionId)
            compare(tree.currentIndex, index, what + ": the current row")
            const row = treeRow(page, page.selectedSectionId)
            verify(row, what + ": the selected row")
            verify(tree.currentItem === row, what + ": the current item is the selected row")
            const highlight = findChild(page, "courseNavigationHighlight")
            compare(highlight.y, row.y, what + ": the highlight's place")
            compare(highlight.height, row.height, what + ": the highlight's height")
        }

        // Another section collapsed and expanded again, by its toggle or by the arrow keys on its
        // row: the tree is made anew, and the highlight stays on the selection.
        function test_highlightFollowsTheSelectionThroughAnotherSectionsToggle_data() {
            const rows = []
            for (const selection of [{ at: "the first row", id: "P" }, { at: "the third row", id: "P1a" },
                                     { at: "the last row", id: "R1" }]) {
                for (const means of ["toggle", "keys"])
                    rows.push({ tag: "selection on " + selection.at + ", Q by " + means, selected: selection.id,
                                means: means })
            }
            return rows
        }

        function test_highlightFollowsTheSelectionThroughAnotherSectionsToggle(row) {
            const page = openLoaded(nestedRoots())
            page.selectNode(page.outline.byId[row.selected])
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            verifyHighlightOnSelection(page, "selected")
            for (const expand of [false, true]) {
                if (row.means === "toggle") {
                    clickToggle(page, "Q")
                } else {
                    treeRow(page, "Q").forceActiveFocus()
                    keyClick(expand ? Qt.Key_Right : Qt.Key_Left)
                }
                compare(page.sectionExpanded("Q"), expand)
                compare(page.selectedSectionId, row.selected)
                verify(TestSetup.waitForLayout(page))
                verifyHighlightOnSelection(page, expand ? "expanded" : "collapsed")
            }
        }

        // A group row's click selects its section and folds it: the tree loses the section's
        // children, and the highlight moves to the section.
        function test_highlightFollowsAGroupRowsClick() {
            const page = openLoaded(nestedRoots())
            verifyHighlightOnSelection(page, "opened")
            mouseClick(findChild(page, "courseFlatGroupVisual-P1"))
            compare(page.selectedSectionId, "P1")
            verify(!page.sectionExpanded("P1"))
            verify(treeRow(page, "P1a") === null, "the child's row is gone")
            verify(TestSetup.waitForLayout(page))
            verifyHighlightOnSelection(page, "folded")
        }

        function test_deepRowScrollsTheTreeJustEnough() {
            const page = openLoaded(Bodies.fortyRoots())
            const tree = findChild(page, "sectionScroll")
            verify(page.headerExpanded)
            compare(tree.contentY, tree.originY)
            page.selectNode(page.outline.byId["s30"])
            verify(!page.headerExpanded, "the header folds")
            tryVerify(() => treeRow(page, "s30") !== null, 60000)
            verify(TestSetup.waitForLayout(page))
            const row = treeRow(page, "s30")
            verify(tree.contentY > tree.originY + 0.5, "the tree scrolled")
            verify(row.y >= tree.contentY - 0.5 && row.y + row.height <= tree.contentY + tree.height + 0.5,
                   "the row is in view")
        }

        function test_hoverIsSuppressedWhileDisabledUnderThePointer() {
            const page = openLoaded(Bodies.threeRoots())
            const row = treeRow(page, "r2")
            mouseMove(row, 20, 10)
            tryVerify(() => row.rowHovered, 60000)
            compare(row.color, Theme.hover)
            page.branchReplacing = true
            verify(!row.enabled)
            verify(!row.rowHovered)
            page.branchReplacing = false
            mouseMove(row, 24, 12)
            wait(0)
            verify(!row.rowHovered, "no hover until the pointer leaves")
            mouseMove(treeRow(page, "r3"), 20, 10)
            mouseMove(row, 20, 10)
            tryVerify(() => row.rowHovered, 60000)
        }

        function test_elidedTitleShowsItsToolTip() {
            const longTitle = "A section whose title is far too long to be shown in full in the outline pane"
            const page = openLoaded([{ id: "t", title: longTitle, content: [Bodies.lecture("l", "Lesson")] }])
            const row = treeRow(page, "t")
            verify(findChild(row, "courseTreeTitle-t").truncated)
            compare(row.toolTip, null, "made when first pointed at")
            mouseMove(row, 30, 10)
            const tip = row.toolTip
            verify(tip)
            compare(tip.objectName, "courseNavigationToolTip-t")
            tryVerify(() => tip.visible, 60000)
            compare(tip.text, longTitle)
        }

        // A second letter changes only the search; clearing the field returns to the same place.
        function test_searchKeepsAndRestoresTheView() {
            const page = openLoaded(Bodies.twoBranches())
            mouseClick(treeRow(page, "deep"))
            page.setSectionExpanded("first", false, true)
            const scroll = findChild(page, "resourceScroll")
            tryVerify(() => !page.programmaticNavigation, 60000)
            scroll.contentY = rowOffset(page, "deep") + 37
            // Held on "deep", as after a click, so the section being read does not move it.
            page.pinnedNavigationSectionId = "deep"
            const offset = scroll.contentY - rowOffset(page, "deep")
            searchFor(page, "e")
            const saved = page.preSearchState
            compare(saved.topId, "second")
            compare(saved.sectionId, "deep")
            compare(saved.anchorOffset, offset)
            compare(saved.collapsed, ["first"])
            searchFor(page, "ep")
            verify(page.preSearchState === saved, "the second letter keeps the state of the first")
            verify(page.searchResult.active)
            searchFor(page, "")
            compare(page.preSearchState, {})
            compare(page.selectedTopId, "second")
            compare(page.selectedSectionId, "deep")
            tryVerify(() => Math.abs(scroll.contentY - rowOffset(page, "deep") - offset) <= 0.5, 60000)
            compare(page.collapsedSections, { first: true })
        }

        function test_searchSwitchesToTheMatchingBranch() {
            const page = openLoaded(Bodies.twoBranches())
            compare(page.selectedTopId, "first")
            searchFor(page, "ocean")
            compare(page.selectedTopId, "second")
            compare(page.selectedSectionId, "second")
            compare(treeIds(page), ["second", "deep", "deeper"])
            verify(page.sectionMatched("deep"))
            verify(!page.sectionMatched("deeper"))
            searchFor(page, "")
            compare(page.selectedTopId, "first")
            // Blanks count as empty.
            searchFor(page, "   ")
            verify(!page.searchResult.active)
            compare(page.preSearchState, {})
            compare(page.selectedTopId, "first")
            compare(treeIds(page), ["first", "second", "deep", "deeper"])
        }

        function test_searchWithoutAMatch() {
            const page = openLoaded(Bodies.twoBranches())
            searchFor(page, "zzz")
            compare(treeIds(page), [])
            compare(page.presentationSnapshot.modelIds, [])
            verify(findChild(page, "courseNoMatch").visible)
        }

        function test_collapsesMadeDuringASearchEndWithIt() {
            const page = openLoaded(Bodies.twoBranches())
            searchFor(page, "ocean")
            clickToggle(page, "deep")
            verify(!page.sectionExpanded("deep"))
            compare(page.collapsedSections, {})
            // A group row during a search changes the tree and the toggle, not the filtered list.
            const rows = rowsOf(page)
            page.activateResourceGroup(page.outline.byId["deep"])
            verify(page.sectionExpanded("deep"))
            compare(rowsOf(page), rows)
            page.activateResourceGroup(page.outline.byId["deep"])
            verify(!page.sectionExpanded("deep"))
            compare(rowsOf(page), rows)
            searchFor(page, "")
            verify(page.sectionExpanded("deep"))
            compare(page.collapsedSections, {})
        }

        // Letters typed while a collapse animates reach the field and the search.
        function test_typingDuringACollapseKeepsTheLetters() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.threeRoots())
            const field = findChild(page, "sectionSearchField")
            mouseClick(field)
            verify(field.activeFocus)
            TestSetup.holdAnimations()
            clickToggle(page, "r1-1")
            verify(page.resourceTransitionActive, "the collapse animates")
            keyClick("a")
            keyClick("b")
            compare(field.text, "ab")
            verify(field.activeFocus)
            compare(page.sectionQuery, "ab")
            verify(page.searchResult.active)
            TestSetup.releaseAnimations()
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            compare(field.text, "ab")
            verify(field.activeFocus)
        }

        // Titles that fit the share of the body leave the pane at that share.
        function test_paneLayout_data() {
            return [
                { tag: "narrow", width: 700, pane: 200, language: "en" },
                { tag: "at the minimum", width: 800, pane: 250, language: "en" },
                { tag: "a share of the body", width: 1000, pane: (1000 - 32) * 0.28, language: "ar" },
                { tag: "at the maximum", width: 1400, pane: 320, language: "en" }
            ]
        }

        function test_paneLayout(row) {
            SettingsController.language = row.language
            root.width = row.width
            const page = openLoaded(Bodies.collapsible())
            const pane = findChild(page, "courseNavigationPane")
            const tree = findChild(page, "sectionScroll")
            tryCompare(pane, "width", row.pane, 60000)
            const rightToLeft = row.language === "ar"
            // The scroll bar's margin lies on the reading end.
            const treeX = tree.mapToItem(pane, 0, 0).x
            const leftGap = treeX
            const rightGap = pane.width - treeX - tree.width
            verify(rightToLeft ? leftGap > rightGap + 8 : rightGap > leftGap + 8, leftGap + " / " + rightGap)
            const paneX = pane.mapToItem(page, 0, 0).x
            const resourceX = findChild(page, "courseResourcePane").mapToItem(page, 0, 0).x
            verify(rightToLeft ? paneX > resourceX : paneX < resourceX, "the pane stands on the reading start")
        }

        // The sample course's outline in shape, its longest title far longer than any pane.
        function sampleOutline() {
            const further = "Further reading: the history, the everyday uses and a last review of energy and power"
            return [
                { id: "motion", title: "Motion and forces", order: 1, content: [Bodies.lecture("a", "Velocity")],
                  children: [{ id: "worked", title: "Worked examples", order: 1, content: [Bodies.lecture("b", "Free fall")],
                               children: [{ id: "extra", title: "Extra practice", content: [Bodies.notes("c", "Sheet")] }] }] },
                { id: "challenges", title: "Challenges", order: 2, content: [Bodies.lecture("d", "Hard")] },
                { id: "energy", title: "Energy and work", order: 3, content: [Bodies.lecture("e", "Work")],
                  children: [{ id: "conservation", title: "Conservation of energy", order: 1,
                               content: [Bodies.lecture("f", "Energy")],
                               children: [{ id: "collisions", title: "Collisions", content: [Bodies.lecture("g", "Momentum")],
                                            children: [{ id: "elastic", title: "Elastic collisions",
                                                         content: [Bodies.lecture("h", "In one dimension")] }] }] },
                             { id: "diagrams", title: "Diagram practice", order: 2, content: [Bodies.lecture("i", "Forces")] },
                             { id: "further", title: further, order: 3, content: [Bodies.notes("j", "Reading")] }] }
            ]
        }

        function test_titlesAreCutOnlyWhereTheBodyIsShort_data() {
            return [
                { tag: "1600 wide", width: 1600, height: 1000, language: "en", whole: ["conservation", "elastic"] },
                { tag: "1600 wide, right to left", width: 1600, height: 1000, language: "ar",
                  whole: ["conservation", "elastic"] },
                { tag: "1280 wide", width: 1280, height: 800, language: "en", whole: ["conservation", "elastic"] },
                { tag: "1000 wide", width: 1000, height: 760, language: "en", whole: [] },
                { tag: "800 wide", width: 800, height: 760, language: "ar", whole: [] }
            ]
        }

        // The pane keeps its share of the body, widened as far as its titles need up to 0.36 of the
        // body and 440 pixels: a title is cut only when the pane stands at that bound, and then
        // has all the room its row leaves it.
        function test_titlesAreCutOnlyWhereTheBodyIsShort(row) {
            SettingsController.language = row.language
            root.width = row.width
            root.height = row.height
            const page = openLoaded(sampleOutline())
            page.selectNode(page.outline.byId["energy"])
            page.selectNode(page.outline.byId["motion"])
            compare(TestSetup.unmetWithin({
                "!page.branchReplacing": () => !page.branchReplacing,
                "!page.resourceTransitionActive": () => !page.resourceTransitionActive
            }, 60000), "")
            const ids = ["motion", "worked", "extra", "challenges", "energy", "conservation", "collisions", "elastic",
                         "diagrams", "further"]
            compare(treeIds(page), ids, "every section shows in the tree")
            const pane = findChild(page, "courseNavigationPane")
            const body = findChild(page, "courseBody").width
            const share = Math.max(250, Math.min(320, body * 0.28))
            const bound = Math.min(body * 0.36, 440)
            waitForTreeRows(page, ids)
            let cut = 0
            for (const id of ids) {
                const title = findChild(page, "courseTreeTitle-" + id)
                verify(title, "the title of " + id)
                if (row.whole.includes(id))
                    verify(!title.truncated, id + " is whole: " + title.width + " of " + title.implicitWidth + " px")
                if (!title.truncated)
                    continue
                ++cut
                fuzzyCompare(pane.width, Math.max(share, bound), 0.01,
                             id + " is cut while the pane could still widen: " + pane.width + " px")
                // The row's room, all of it, goes to the title.
                const node = treeRow(page, id)
                const guide = findChild(page, "courseTreeGuide-" + id)
                const room = node.width - (guide.implicitWidth + 16) - 10 - 36 - 44 - 2 * Theme.smallSpacing
                fuzzyCompare(title.width, room, 0.5, id + " is given " + title.width + " of " + room + " px")
            }
            verify(cut > 0, "the longest title is cut at every width")
            verify(findChild(page, "courseTreeTitle-further").truncated)
            verify(pane.width >= share - 0.01, "the pane of " + pane.width + " px keeps its share of " + share + " px")
            verify(pane.width <= Math.max(share, bound) + 0.01,
                   "the pane of " + pane.width + " px stays within " + Math.max(share, bound) + " px")
        }

        function test_narrowPaneKeepsNestedTitlesReadable_data() {
            return [{ tag: "en", language: "en" }, { tag: "ar", language: "ar" }]
        }

        // Four levels deep in the 200-pixel pane, every row still shows part of its title.
        function test_narrowPaneKeepsNestedTitlesReadable(row) {
            SettingsController.language = row.language
            root.width = 700
            const page = openLoaded(Bodies.threeRoots())
            tryCompare(findChild(page, "courseNavigationPane"), "width", 200, 60000)
            waitForTreeRows(page, ["r1", "r1-1", "r1-1-1", "r1-1-1-1", "r2"])
            for (const id of ["r1", "r1-1", "r1-1-1", "r1-1-1-1", "r2"]) {
                const title = findChild(page, "courseTreeTitle-" + id)
                verify(title, "title of " + id)
                verify(title.width >= 40, id + " keeps " + title.width + " px for its title")
                const toggle = findChild(page, "courseTreeToggle-" + id)
                const rowItem = treeRow(page, id)
                const toggleX = toggle.mapToItem(rowItem, 0, 0).x
                verify(toggleX >= 0 && toggleX + toggle.width <= rowItem.width, id + "'s toggle stays inside its row")
                // The title reads apart from the row's dot, on whichever side the dot stands.
                const dot = findChild(findChild(page, "courseTreeGuide-" + id), "courseTreeGuideDot")
                const dotX = dot.mapToItem(rowItem, 0, 0).x
                const titleX = title.mapToItem(rowItem, 0, 0).x
                const gap = row.language === "ar" ? dotX - (titleX + title.width) : titleX - (dotX + dot.width)
                verify(gap >= 4, id + "'s title stands " + gap + " px from its dot")
            }
            if (row.language === "en")
                compare(treeRow(page, "r1-1-1-1").Accessible.name, "Challenge, 1 items")
        }
    }
}
