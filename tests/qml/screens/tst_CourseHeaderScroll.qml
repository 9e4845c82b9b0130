import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's header folding, the wheel, drag and key rules of its two panes, the section
// being read and the breadcrumb, on the real page against the fixture server.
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

    TestCase {
        id: testCase

        name: "CourseHeaderScroll"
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
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            SettingsController.animationSpeedMultiplier = 1
            root.height = 760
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
            tryVerify(() => !page.programmaticNavigation, 60000)
            return page
        }

        function rowOffset(page, id) {
            const index = page.presentationSnapshot.sectionRowIndexes[id]
            return index === undefined ? NaN : page.presentationSnapshot.targetRows[index].yOffset
        }

        function pixelWheel(pixels) {
            return { angleDelta: Qt.point(0, 0), pixelDelta: Qt.point(0, pixels) }
        }

        function test_wheelTable() {
            const page = openLoaded(Bodies.scrolling())
            const list = findChild(page, "resourceScroll")
            const tree = findChild(page, "sectionScroll")
            verify(page.headerExpanded)

            // Unfolded: a notch down only folds.
            mouseWheel(list, 50, 50, 0, -120)
            verify(!page.headerExpanded)
            compare(list.contentY, list.originY)
            compare(tree.contentY, tree.originY)

            // Folded: a notch scrolls 60, a pixel delta of 30 scrolls 30.
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 50, 50, 0, -120)
            compare(list.contentY, 60)
            verify(page.applyPaneWheel(list, pixelWheel(-30)))
            compare(list.contentY, 90)

            // Folded, the outline at its top and the list at 40: one notch up reaches the top and
            // unfolds in the same step.
            list.contentY = 40
            mouseWheel(list, 50, 50, 0, 120)
            compare(list.contentY, 0)
            verify(page.headerExpanded)

            // Folded with both panes at the top: a notch up, over the tree, unfolds alone.
            mouseWheel(tree, 20, 20, 0, -120)
            verify(!page.headerExpanded, "the tree's wheel folds too")
            compare(tree.contentY, tree.originY)
            mouseWheel(tree, 20, 20, 0, 120)
            verify(page.headerExpanded)
            compare(list.contentY, 0)
            compare(tree.contentY, tree.originY)
        }

        // The tree takes the wheel through its area and scrolls.
        function test_treeScrollsByWheel() {
            const page = openLoaded(Bodies.fortyRoots())
            const tree = findChild(page, "sectionScroll")
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            mouseWheel(tree, 20, 20, 0, -120)
            compare(tree.contentY, tree.originY + 60)
            verify(page.headerExpanded === false)
        }

        function test_dragFoldsFirst() {
            const page = openLoaded(Bodies.scrolling())
            const list = findChild(page, "resourceScroll")
            mouseDrag(list, list.width / 2, list.height - 20, 0, -150)
            verify(!page.headerExpanded)
            tryVerify(() => !list.moving, 60000)
            compare(list.contentY, list.originY)
            verify(TestSetup.waitForLayout(page))
            mouseDrag(list, list.width / 2, list.height - 20, 0, -150)
            tryVerify(() => list.contentY > list.originY + 0.5, 60000, "folded, the drag scrolls")
        }

        function test_keys_data() {
            return [
                { tag: "down", key: Qt.Key_Down },
                { tag: "page down", key: Qt.Key_PageDown },
                { tag: "end", key: Qt.Key_End }
            ]
        }

        function test_keys(row) {
            const page = openLoaded(Bodies.scrolling())
            const list = findChild(page, "resourceScroll")
            const tree = findChild(page, "sectionScroll")
            list.forceActiveFocus()
            keyClick(row.key)
            verify(!page.headerExpanded)
            compare(list.contentY, list.originY)

            // Home with both panes at the top unfolds.
            tree.forceActiveFocus()
            keyClick(Qt.Key_Home)
            verify(page.headerExpanded)

            // With the other pane scrolled, it stays folded.
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            list.contentY = 100
            keyClick(Qt.Key_Home)
            verify(!page.headerExpanded)
        }

        function test_activeSectionFollowsTheList() {
            const page = openLoaded(Bodies.scrolling())
            const list = findChild(page, "resourceScroll")
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            compare(page.selectedSectionId, "top")
            list.contentY = rowOffset(page, "mid") + 100
            tryCompare(page, "selectedSectionId", "mid", 60000)
            const tree = findChild(page, "sectionScroll")
            const row = findChild(page, "courseTreeNode-mid")
            verify(row.y >= tree.contentY, "row.y >= tree.contentY")
            verify(row.y + row.height <= tree.contentY + tree.height, "row.y + row.height <= tree.contentY + tree.height")

            // A click pins the selection until the user's first wheel step.
            mouseClick(findChild(page, "courseTreeNode-top"))
            compare(page.pinnedNavigationSectionId, "top")
            compare(page.selectedSectionId, "top")
            // The page's own jump to the node, and its end, leave the selection alone.
            compare(TestSetup.unmetWithin({
                "page.pendingSectionNavigationId === \"\"": () => page.pendingSectionNavigationId === "",
                "!page.programmaticNavigation": () => !page.programmaticNavigation,
                "list.contentY === list.originY": () => list.contentY === list.originY
            }, 60000), "")
            page.updateActiveSection()
            compare(page.selectedSectionId, "top")
            compare(page.pinnedNavigationSectionId, "top")
            page.collapseHeader()
            verify(TestSetup.waitForLayout(page))
            mouseWheel(list, 50, 50, 0, -120)
            compare(list.contentY, list.originY + 60)
            compare(page.pinnedNavigationSectionId, "")
            list.contentY = rowOffset(page, "mid") + 100
            tryCompare(page, "selectedSectionId", "mid", 60000)
        }

        function test_tallHeaderIsClipped() {
            root.height = 420
            const page = openLoaded(Bodies.workedExample())
            const header = findChild(page, "courseScroll")
            verify(header.clip)
            tryCompare(header, "height", Math.min(page.height * 0.46, header.children[0].implicitHeight), 60000)
            verify(header.height < findChild(page, "courseHero").height + 1 || header.height <= page.height * 0.46)
            verify(header.height <= page.height * 0.46 + 0.5)
        }

        function test_headerAnimations() {
            SettingsController.animationSpeedMultiplier = 1
            const page = openLoaded(Bodies.workedExample())
            const header = findChild(page, "courseScroll")
            const full = header.height
            verify(full > 0)
            TestSetup.holdAnimations()
            page.collapseHeader()
            for (let step = 0; step < 50 && header.opacity > 0; ++step) {
                TestSetup.advanceAnimations(10)
                wait(0)
            }
            compare(header.opacity, 0)
            verify(header.height > 0, "the height takes longer than the opacity")
            for (let step = 0; step < 100 && header.height > 0; ++step) {
                TestSetup.advanceAnimations(10)
                wait(0)
            }
            compare(header.height, 0)
            TestSetup.releaseAnimations()

            // At multiplier 0 both change at once.
            SettingsController.animationSpeedMultiplier = 0
            page.headerExpanded = true
            compare(header.height, full)
            compare(header.opacity, 1)
            page.collapseHeader()
            compare(header.height, 0)
            compare(header.opacity, 0)
        }

        function test_breadcrumbWhileLoadingAndHome() {
            host.stack.push(basePage, {}, StackView.Immediate)
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, Bodies.workedExample()), held: true }])
            const page = host.push(id)
            compare(findChild(page, "courseBreadcrumbTitle").text, "Loading...")
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            tryVerify(() => !host.stack.busy, 60000)
            mouseClick(findChild(page, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1, 60000)
            compare(host.stack.currentItem.objectName, "basePage")
            Fixture.release(host.pathOf(id))
        }

        // The separator is a faint mark, but it must still stand apart from the pill in each theme.
        function test_separatorShowsOnThePill_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" }]
        }

        function test_separatorShowsOnThePill(row) {
            SettingsController.themeMode = row.theme
            const page = openLoaded(Bodies.workedExample())
            const body = findChild(page, "breadcrumbBody").color
            const mark = findChild(page, "courseBreadcrumbSeparator").color
            const drawn = v => mark.a * v + (1 - mark.a) * body.hslLightness
            verify(Math.abs(drawn(mark.hslLightness) - body.hslLightness) > 0.15,
                   "the separator blends into the pill: " + mark + " on " + body)
            SettingsController.themeMode = "light"
        }

        // "Home", the separator and the title read in the interface's direction, the separator
        // pointing from "Home" to the course.
        function test_separatorPointsToTheCourse_data() {
            return [
                { tag: "English", language: "en", separator: "\u203a", homeOnTheLeft: true },
                { tag: "Arabic", language: "ar", separator: "\u2039", homeOnTheLeft: false }
            ]
        }

        function test_separatorPointsToTheCourse(row) {
            SettingsController.language = row.language
            const page = openLoaded(Bodies.workedExample())
            const home = findChild(page, "courseBreadcrumbHome")
            const separator = findChild(page, "courseBreadcrumbSeparator")
            const title = findChild(page, "courseBreadcrumbTitle")
            compare(separator.text, row.separator)
            const x = item => item.mapToItem(page, 0, 0).x
            compare(x(home) < x(separator) && x(separator) < x(title), row.homeOnTheLeft)
            compare(x(title) < x(separator) && x(separator) < x(home), !row.homeOnTheLeft)
            SettingsController.language = "en"
        }

        function test_longTitleElides() {
            const title = "A course title far longer than almost half of the page could ever show in one line of text"
            const page = openLoaded(Bodies.workedExample(), { title: title })
            const label = findChild(page, "courseBreadcrumbTitle")
            compare(label.text, title)
            verify(label.truncated)
            verify(label.width <= page.width * 0.45 + 0.5)
            const pill = findChild(page, "breadcrumbPill")
            compare(pill.height, 36)
            compare(pill.y, 12)
            const tip = findChild(label, "courseBreadcrumbTitleToolTip")
            mouseMove(label, 20, label.height / 2)
            tryVerify(() => tip.visible, 60000)
            compare(tip.text, title)
        }
    }
}
