import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's saved view: what is kept per student and course, when it is written, and the
// view a later visit opens, its fallbacks included, on the real page and the real preferences.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    Component {
        id: basePage

        Item {
            objectName: "basePage"
        }
    }

    SignalSpy {
        id: saves

        signalName: "triggered"
    }

    TestCase {
        id: testCase

        name: "CourseViewState"
        when: windowShown

        property int userSerial: 0

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            userSerial += 1
            LearningProgress.setUserId("viewer-" + userSerial)
            host.stack.push(basePage, {}, StackView.Immediate)
            saves.clear()
            saves.target = null
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            SettingsController.animationSpeedMultiplier = 1
        }

        // A course the fixture answers on every visit.
        function serve(sections, courseId) {
            const id = courseId || host.nextCourseId()
            Fixture.respond(host.pathOf(id), 200, host.body(id, sections))
            return id
        }

        function settled(page) {
            compare(TestSetup.unmetWithin({
                "host.loaded(page)": () => host.loaded(page),
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            compare(TestSetup.unmetWithin({
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "!page.restoringView": () => !page.restoringView
            }, 60000), "")
            return page
        }

        function visit(courseId) {
            return settled(host.push(courseId))
        }

        function list(page) {
            return findChild(page, "resourceScroll")
        }

        function rowOffset(page, id) {
            const index = page.presentationSnapshot.sectionRowIndexes[id]
            return index === undefined ? NaN : page.presentationSnapshot.targetRows[index].yOffset
        }

        function stored(courseId) {
            return SettingsController.courseViewState(LearningProgress.userId, courseId)
        }

        function watchSaves(page) {
            saves.target = findChild(page, "viewSaveTimer")
            saves.clear()
        }

        function leave(page) {
            mouseClick(findChild(page, "courseBreadcrumbHome"))
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
        }

        // Scrolls the folded list to a place and waits until the view saved there is stored.
        function scrollAndKeep(page, courseId, position, sectionId) {
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            list(page).contentY = position
            tryCompare(page, "selectedSectionId", sectionId, 60000)
            compare(TestSetup.unmetWithin({
                "stored(courseId).sectionId === sectionId": () => stored(courseId).sectionId === sectionId,
                "Math.abs(stored(courseId).anchorOffset - (position - rowOffset(page, sectionId))) < 0.5": () => Math.abs(stored(courseId).anchorOffset - (position - rowOffset(page, sectionId))) < 0.5
            }, 60000), "")
        }

        function test_firstVisitOpensTheDefaultView() {
            const page = visit(serve(Bodies.twoBranches()))
            compare(page.selectedTopId, "first")
            compare(page.selectedSectionId, "first")
            compare(page.collapsedSections, {})
            compare(list(page).contentY, list(page).originY)
            verify(page.headerExpanded)
            compare(Object.keys(stored(page.courseId)).length, 0, "opening alone saves nothing")
        }

        function test_aVisitComesBackWhereItWasLeft() {
            const id = serve(Bodies.scrolling())
            const first = visit(id)
            const halfway = rowOffset(first, "mid") + 600
            scrollAndKeep(first, id, halfway, "mid")
            const kept = list(first).contentY
            leave(first)

            const again = host.push(id)
            let headerAtFirstRows = null
            again.initialPresentationPendingChanged.connect(() => {
                if (!again.initialPresentationPending && headerAtFirstRows === null)
                    headerAtFirstRows = again.headerExpanded
            })
            settled(again)
            compare(headerAtFirstRows, false, "the header is folded from the first rows on")
            verify(!again.headerExpanded)
            compare(again.selectedSectionId, "mid")
            compare(again.selectedTopId, "top")
            verify(Math.abs(list(again).contentY - kept) <= 0.5, list(again).contentY + " " + kept)
        }

        // "Home" keeps a scroll whose own save has not come yet.
        function test_homeRightAfterAScrollKeepsIt() {
            const id = serve(Bodies.scrolling())
            const first = visit(id)
            scrollAndKeep(first, id, rowOffset(first, "mid") + 600, "mid")
            const place = rowOffset(first, "top") + 250
            // The scroll's own save waits on the held clock, so it cannot come first.
            TestSetup.holdAnimations()
            list(first).contentY = place
            wait(50)
            compare(stored(id).sectionId, "mid", "the scroll's own save has not come yet")
            mouseClick(findChild(first, "courseBreadcrumbHome"))
            compare(stored(id).sectionId, first.selectedSectionId, "Home saves before the page goes")
            verify(Math.abs(stored(id).anchorOffset - (place - rowOffset(first, first.selectedSectionId))) < 0.5)
            TestSetup.releaseAnimations()
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")

            const again = visit(id)
            verify(Math.abs(list(again).contentY - place) <= 0.5, list(again).contentY + " " + place)
        }

        function test_aBurstOfTogglesIsSavedOnce() {
            const page = visit(serve(Bodies.threeRoots()))
            watchSaves(page)
            TestSetup.holdAnimations()
            page.toggleSection("r1-1-1")
            TestSetup.advanceAnimations(50)
            page.toggleSection("r1-1")
            TestSetup.advanceAnimations(50)
            page.toggleSection("r2")
            // The save comes 300 ms after the last change: each change restarts the wait.
            TestSetup.advanceAnimations(299)
            wait(0)
            compare(saves.count, 0, "each change restarts the wait")
            compare(Object.keys(stored(page.courseId)).length, 0)
            TestSetup.advanceAnimations(1)
            tryCompare(saves, "count", 1, 60000)
            compare(stored(page.courseId).collapsed.slice().sort(), ["r1-1", "r1-1-1", "r2"])
            verify(!saves.target.running)
        }

        function test_nothingIsStoredDuringASearch() {
            const page = visit(serve(Bodies.scrolling()))
            watchSaves(page)
            findChild(page, "sectionSearchField").text = "Lecture"
            compare(TestSetup.unmetWithin({
                "page.searchActive()": () => page.searchActive(),
                "!page.branchReplacing": () => !page.branchReplacing
            }, 60000), "")
            page.toggleSection("mid")
            verify(!saves.target.running, "a collapse within a search is not the student's view")
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            list(page).contentY = rowOffset(page, "mid") + 300
            tryCompare(saves, "count", 1, 60000)
            compare(Object.keys(stored(page.courseId)).length, 0)
            leave(page)
            compare(Object.keys(stored(page.courseId)).length, 0, "nor is it kept on leaving")
        }

        function test_nothingIsStoredWhileRestoring() {
            const page = visit(serve(Bodies.scrolling()))
            const timer = findChild(page, "viewSaveTimer")
            let checked = false
            page.restoringViewChanged.connect(() => {
                if (!page.restoringView || checked)
                    return
                checked = true
                page.scheduleViewSave()
                verify(!timer.running)
                page.saveViewState()
            })
            LearningProgress.setUserId("viewer-" + userSerial + "-other")
            verify(checked, "a change of student restores that student's view")
            compare(Object.keys(stored(page.courseId)).length, 0)
            tryVerify(() => !page.restoringView, 60000)
            compare(Object.keys(stored(page.courseId)).length, 0)
        }

        function test_fallbacks_data() {
            return [
                { tag: "a removed anchor: the saved top with the saved offset",
                  record: { topId: "second", sectionId: "gone", anchorOffset: 120, collapsed: [] },
                  top: "second", section: "second", offset: 120, collapsed: {} },
                { tag: "a removed top too: the first root",
                  record: { topId: "gone", sectionId: "gone too", anchorOffset: 0, collapsed: [] },
                  top: "first", section: "first", offset: 0, collapsed: {} },
                { tag: "stale collapsed ids are dropped",
                  record: { topId: "second", sectionId: "deep", anchorOffset: -10, collapsed: ["gone", "deeper", "first"] },
                  top: "second", section: "deep", offset: -10, collapsed: { deeper: true, first: true } },
                { tag: "a collapsed ancestor of the anchor opens",
                  record: { topId: "second", sectionId: "deeper", anchorOffset: 0, collapsed: ["deep", "second"] },
                  top: "second", section: "deeper", offset: 0, collapsed: {} },
                { tag: "an offset that is no number",
                  record: { topId: "second", sectionId: "deep", anchorOffset: "far", collapsed: "deep" },
                  top: "second", section: "deep", offset: 0, collapsed: {} }
            ]
        }

        function test_fallbacks(row) {
            const id = serve(Bodies.twoBranches())
            SettingsController.saveCourseViewState(LearningProgress.userId, id, row.record)
            const page = visit(id)
            // Nothing the restore moved is followed after it: the restored section stays active.
            verify(!findChild(page, "activeSectionTimer").running, "no update of the active section pending")
            compare(page.selectedTopId, row.top)
            compare(page.selectedSectionId, row.section)
            compare(page.collapsedSections, row.collapsed)
            const view = list(page)
            const furthest = Math.max(view.originY, view.contentHeight - view.height)
            const expected = Math.min(Math.max(rowOffset(page, row.section) + row.offset, view.originY), furthest)
            verify(Math.abs(view.contentY - expected) <= 0.5, view.contentY + " " + expected)
        }

        // A stored text that is no object is no view: the default one opens.
        function test_aStoredListReadsAsNoView() {
            // The key of "u-7" and "c-42", worked out apart from the code under test.
            const key = "courseView/727d09b4b83191d4dde83624fed2f86a8ef311c42ff4141502fd50efeff54b6f"
            LearningProgress.setUserId("u-7")
            const id = serve(Bodies.twoBranches(), "c-42")
            SettingsController.saveCourseViewState("u-7", id, { topId: "second", sectionId: "deep", anchorOffset: 0,
                                                                collapsed: ["first"] })
            compare(stored(id).sectionId, "deep")
            TestSetup.setStoredPreference(key, "[1]")
            compare(Object.keys(stored(id)).length, 0, "the record under that key is gone")
            const page = visit(id)
            compare(page.selectedTopId, "first")
            compare(page.selectedSectionId, "first")
            compare(page.collapsedSections, {})
            verify(page.headerExpanded)
        }

        function test_studentsKeepViewsOfTheirOwn() {
            const id = serve(Bodies.scrolling())
            const first = "viewer-" + userSerial
            const second = first + "-second"
            const page = visit(id)
            scrollAndKeep(page, id, rowOffset(page, "mid") + 400, "mid")
            const firstPlace = list(page).contentY

            LearningProgress.setUserId(second)
            compare(TestSetup.unmetWithin({
                "!page.restoringView": () => !page.restoringView,
                "!page.programmaticNavigation": () => !page.programmaticNavigation
            }, 60000), "")
            compare(page.selectedSectionId, "top", "the second student has no view yet")
            compare(list(page).contentY, list(page).originY)
            scrollAndKeep(page, id, rowOffset(page, "end"), "end")

            LearningProgress.setUserId(first)
            compare(TestSetup.unmetWithin({
                "!page.restoringView": () => !page.restoringView,
                "!page.programmaticNavigation": () => !page.programmaticNavigation
            }, 60000), "")
            compare(page.selectedSectionId, "mid")
            verify(Math.abs(list(page).contentY - firstPlace) <= 0.5, list(page).contentY + " " + firstPlace)
            compare(SettingsController.courseViewState(second, id).sectionId, "end")
            compare(SettingsController.courseViewState(first, id).sectionId, "mid")
        }

        function test_restoreFinishesAfterTheAnimationTime() {
            const page = visit(serve(Bodies.scrolling()))
            const finish = findChild(page, "restoreFinishTimer")
            compare(finish.interval, 1, "with animations off it ends 1 ms after its positioning")
            SettingsController.animationSpeedMultiplier = 1
            compare(finish.interval, 250)
            SettingsController.animationSpeedMultiplier = 0.5
            compare(finish.interval, 125)
        }
    }
}
