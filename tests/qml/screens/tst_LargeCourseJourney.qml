import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The sample platform's large course (300 lectures and PDFs in five parts of five units), opened
// from its card on the home page as the sample account opens it, with the event loop watched as
// the client's start-up watches it: the outline and the first tiles are drawn, with nothing made
// that only an interaction needs, and the stalls the watch saw are printed.
Item {
    id: root

    width: 1200
    height: 768

    Component {
        id: hostComponent

        HomePageHost {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "LargeCourseJourney"
        when: windowShown

        function initTestCase() {
            SettingsController.language = "en"
            TestSetup.attachPerformanceWindow(root.Window.window)
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function init() {
            failOnWarning(/.*/)
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        // Scrolls the home page's course column until the item shows, and returns it.
        function shown(page, item) {
            const view = named(page, "homeCourseScrollView").contentItem
            const top = item.mapToItem(view.contentItem, 0, 0).y
            view.contentY = Math.max(0, Math.min(top - 16, view.contentHeight - view.height))
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return item
        }

        // Whether the picture of the page shows something along the middle of the label's line:
        // more than one colour there is drawn text.
        function drawn(picture, page, label) {
            const start = label.mapToItem(page, 0, label.height / 2)
            const colours = new Set()
            for (let x = 0; x < Math.min(label.width, 200); ++x)
                colours.add(picture.pixel(Math.round(start.x + x), Math.round(start.y)).toString())
            return colours.size > 1
        }

        // The stalls the log holds, each a map with its "duration_ms".
        function stalls() {
            TestSetup.checkEventLoopStalls()
            return TestSetup.logRecords("event_loop_stall")
        }

        function test_theLargeCourseOpensWithLightTiles() {
            // The home page's cards take their places at once, so the click lands on the card; the
            // course opens at the ordinary speed.
            SettingsController.animationSpeedMultiplier = 0
            LearningProgress.setUserId("journey-large-course")
            const host = createTemporaryObject(hostComponent, root)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            const home = host.page
            tryCompare(UserIdentity, "loading", false, 60000)
            const card = named(home, "courseCard-c-102")
            tryVerify(() => named(card, "courseCardVisual").width > 0, 60000)
            shown(home, card)
            SettingsController.animationSpeedMultiplier = 1
            // Whatever the sign-in and the home page cost is not the course's.
            const before = stalls().length

            mouseClick(card)
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"coursePage\"": () => host.stack.currentItem.objectName === "coursePage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            const course = host.stack.currentItem
            compare(course.courseId, "c-102")
            compare(TestSetup.unmetWithin({
                "!course.courseController.isLoading": () => !course.courseController.isLoading,
                "course.selectedTopId !== \"\"": () => course.selectedTopId !== "",
                "!course.initialPresentationPending": () => !course.initialPresentationPending,
                "!course.restoringView": () => !course.restoringView
            }, 60000), "")
            compare(course.outline.flat.length, 30)
            // The first part and its first units head the tree.
            for (const id of ["c102-s-1", "c102-s-1-1", "c102-s-1-2"])
                verify(named(course, "courseTreeNode-" + id).visible, id)
            const firstTile = named(course, "courseResourceRow-resource:c102-s-1:c102-r-0001")
            verify(firstTile.height > 0 && firstTile.opacity > 0, "the first tile shows")
            const title = named(firstTile, "resourceTitleLabel")
            compare(title.text, "Lesson 1")
            verify(TestSetup.waitForLayout(course), "the page is laid out")
            const picture = grabImage(course)
            verify(drawn(picture, course, named(course, "courseTreeTitle-c102-s-1")), "the tree is drawn")
            verify(drawn(picture, course, title), "the first tile is drawn")

            // Opening this course froze the GUI thread for over a second while every tile was made
            // whole, with what only an interaction needs. How long the opening takes is the
            // benchmark's to say (bench/course_page_bench): on a slow or busy machine any bound
            // here would fail by the machine. What the test holds is the cause: no tile has made its
            // removal dialog, and the stalls the watch saw are in the log for whoever reads it.
            compare(findChild(course, "downloadRemovalDialog"), null, "a removal dialog made before it was asked for")
            const during = stalls().slice(before)
            console.log("event loop stalls while the course opened: "
                        + (during.length ? during.map(record => record.duration_ms + " ms").join(", ") : "none"))
        }
    }
}
