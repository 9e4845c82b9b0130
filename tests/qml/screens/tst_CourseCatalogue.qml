import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The home page's "Your courses" on the real identity and learning-progress controllers against
// the fixture server: each card's percentage (the enrollment's, until the course page has recorded
// the course), opening the course by pointer and keyboard, what a card shows of its record, the
// empty states, the grid's columns and mirroring, the hover, and server texts shown as text.
Item {
    id: root

    width: 1280
    height: 800

    readonly property string profilePath: "users/me?include=enrollments"

    Component {
        id: hostComponent

        HomePageHost {}
    }

    Component {
        id: cardComponent

        CourseCard {}
    }

    // A page the stack shows over the home page while the cards below stay in sight.
    Component {
        id: seeThroughPage

        Item {
            objectName: "seeThroughPage"
        }
    }

    // A page stack of its own whose first page is the home page, sized before it completes, as
    // the application's window shows it.
    Component {
        id: stackWithHome

        Item {
            property alias stack: stack

            StackView {
                id: stack

                anchors.fill: parent
                initialItem: Home {}
            }
        }
    }

    Component {
        id: richTextProbe

        Text {}
    }

    TestCase {
        id: testCase

        name: "CourseCatalogue"
        when: windowShown

        property int learnerSerial: 0

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.reset()
            Fixture.respond("notifications/unread-count", 200, { count: 0 })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            // A learner of its own for each test, so no course recorded by an earlier one counts.
            learnerSerial += 1
            LearningProgress.setUserId("catalogue-" + learnerSerial)
        }

        function cleanup() {
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function profileWith(enrollments) {
            return { id: "u-1", fullName: "Sara Omar", enrollments: enrollments }
        }

        function enrollment(courseId, progress, course) {
            return { courseId: courseId, progress: progress,
                     course: Object.assign({ id: courseId, title: "Course " + courseId }, course || {}) }
        }

        // The home page in the application's page stack, its profile answered with these
        // enrollments and fetched.
        function makeHome(enrollments, width, height) {
            Fixture.respond(root.profilePath, 200, profileWith(enrollments))
            const host = createTemporaryObject(hostComponent, root, { width: width || 1280, height: height || 800 })
            verify(host)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            tryCompare(host.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            return host
        }

        function card(host, courseId) {
            const found = named(host.page, "courseCard-" + courseId)
            // Clicks land where the grids placed the cards.
            tryVerify(() => named(found, "courseCardVisual").width > 0, 60000)
            scrollIntoView(host.page, found)
            return found
        }

        function scrollIntoView(page, item) {
            const view = named(page, "homeCourseScrollView").contentItem
            const top = item.mapToItem(view.contentItem, 0, 0).y
            view.contentY = Math.max(0, Math.min(top - 16, view.contentHeight - view.height))
        }

        function percentOf(courseCard) {
            return named(courseCard, "courseCardPercentage").text
        }

        function loaded(page) {
            return !page.courseController.isLoading && page.displaySections.length > 0 && page.selectedTopId !== ""
                    && !page.restoringView
        }

        function backHome(host) {
            host.stack.pop(StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            tryVerify(() => host.page.enabled, 60000)
        }

        function test_percentageWithoutStoredFigure_data() {
            return [
                { tag: "a fraction", progress: 0.42, percent: 42 },
                { tag: "complete", progress: 1, percent: 100 },
                { tag: "1.5 is a percentage", progress: 1.5, percent: 2 },
                { tag: "half up", progress: 12.5, percent: 13 },
                { tag: "above 100", progress: 250, percent: 100 },
                { tag: "negative", progress: -5, percent: 0 }
            ]
        }

        function test_percentageWithoutStoredFigure(row) {
            const host = makeHome([enrollment("pct", row.progress)])
            const shown = card(host, "pct")
            compare(shown.progress, row.percent)
            compare(percentOf(shown), row.percent + "%")
            compare(named(shown, "courseCardProgressBar").value, row.percent / 100)
        }

        // Once the course page has recorded the course, the card shows the course's own share,
        // while a click still hands the page the enrollment's progress.
        function test_storeFigureWins() {
            const lessons = [Bodies.lecture("l1", "One", { ContentProgress: [{ isCompleted: true }] }),
                             Bodies.lecture("l2", "Two"), Bodies.notes("l3", "Three"), Bodies.lecture("l4", "Four")]
            const body = Bodies.course("c1", [{ id: "s1", title: "Only", content: lessons }])
            Fixture.respond("courses/c1", 200, body)
            const host = makeHome([enrollment("c1", 42)])
            compare(percentOf(card(host, "c1")), "42%")

            mouseClick(card(host, "c1"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryVerify(() => loaded(host.stack.currentItem), 60000)
            backHome(host)
            compare(percentOf(card(host, "c1")), "25%")

            Fixture.script("courses/c1", [{ status: 200, body: body, held: true }])
            mouseClick(card(host, "c1"))
            tryCompare(host.stack, "depth", 2, 60000)
            const course = host.stack.currentItem
            compare(course.objectName, "coursePage")
            compare(course.courseId, "c1")
            tryVerify(() => Fixture.requestCount("courses/c1") === 2, 60000)
            compare(course.courseProgress, 0.42)
            Fixture.release("courses/c1")
            tryVerify(() => loaded(course), 60000)
            backHome(host)
        }

        function test_activation_data() {
            return [
                { tag: "click" },
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter", key: Qt.Key_Enter },
                { tag: "Space", key: Qt.Key_Space }
            ]
        }

        function test_activation(row) {
            Fixture.respond("courses/c-act", 200, Bodies.course("c-act", Bodies.longBranch(2)))
            const host = makeHome([enrollment("c-act", 0.3)])
            const shown = card(host, "c-act")
            if (row.key === undefined) {
                mouseClick(shown)
            } else {
                shown.forceActiveFocus(Qt.TabFocusReason)
                verify(named(shown, "courseCardFocusRing").visible)
                keyClick(row.key)
            }
            compare(host.stack.depth, 2, "one page pushed")
            compare(host.stack.currentItem.objectName, "coursePage")
            compare(host.stack.currentItem.courseId, "c-act")
            // Until the course has loaded, the page shows the enrollment's progress.
            compare(host.stack.currentItem.courseProgress, 0.3)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.depth, 2)
            tryVerify(() => loaded(host.stack.currentItem), 60000)
            backHome(host)
        }

        function test_recordWithOnlyTheCourseId() {
            Fixture.respond("courses/c9", 200, Bodies.course("c9", Bodies.longBranch(1)))
            const host = makeHome([{ progress: 0.5, course: { id: "c9", title: "Nine" } }])
            mouseClick(card(host, "c9"))
            compare(host.stack.depth, 2)
            compare(host.stack.currentItem.courseId, "c9")
            compare(host.stack.currentItem.courseProgress, 0.5)
            tryVerify(() => loaded(host.stack.currentItem), 60000)
            backHome(host)
        }

        function test_recordWithoutCourse() {
            const host = makeHome([{ courseId: "c10", progress: 0.5 }])
            const shown = card(host, "c10")
            compare(named(shown, "courseCardTitle").text, "Unknown")
            compare(named(shown, "courseCardAuthor").text, "Unknown author")
            verify(!named(shown, "courseCardInstitution").visible)
            compare(String(named(shown, "courseCardImage").source), "qrc:/qt/qml/Quorin/assets/logo.png")
            compare(percentOf(shown), "50%")
        }

        function test_coveredHomeTakesNoClick() {
            const host = makeHome([enrollment("c-cov", 0)])
            const shown = card(host, "c-cov")
            host.stack.push(seeThroughPage, {}, StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            verify(!host.page.enabled)
            mouseClick(shown)
            compare(host.stack.depth, 2)
            compare(host.stack.currentItem.objectName, "seeThroughPage")
            verify(!shown.pointerHovered)
            host.stack.pop(StackView.Immediate)
        }

        function test_institution_data() {
            return [
                { tag: "the course's", course: { institution: { name: "Quorin Academy" }, year: { institution: { name: "Other" } } },
                  shown: "Quorin Academy" },
                { tag: "the year's", course: { year: { id: "y", institution: { name: "Cairo University" } } },
                  shown: "Cairo University" },
                { tag: "none", course: { year: { id: "y" } }, shown: "" }
            ]
        }

        function test_institution(row) {
            const host = makeHome([enrollment("c-inst", 0, Object.assign({ author: { fullName: "Dr. Mona" } }, row.course))])
            const label = named(card(host, "c-inst"), "courseCardInstitution")
            compare(label.text, row.shown)
            compare(label.visible, row.shown !== "")
            compare(named(card(host, "c-inst"), "courseCardAuthor").text, "Dr. Mona")
        }

        // While the first profile is on its way the section shows its heading alone; a failure
        // with no saved list, or an empty list, says so under it.
        function test_emptyStates() {
            // Nothing saved for the user from here on.
            let host = makeHome([])
            host.destroy()

            Fixture.script(root.profilePath, [{ status: 200, body: profileWith([]), held: true }])
            host = createTemporaryObject(hostComponent, root, { width: 1280, height: 800 })
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            verify(UserIdentity.loading)
            const catalogue = named(host.page, "homeCourseCatalogue")
            verify(named(catalogue, "homeCatalogueHeading").visible)
            compare(findChild(catalogue, "homeCategoryGroup"), null)
            verify(!named(catalogue, "homeCatalogueEmpty").visible)
            Fixture.release(root.profilePath)
            tryCompare(UserIdentity, "loading", false, 60000)
            const empty = named(catalogue, "homeCatalogueEmpty")
            verify(empty.visible)
            compare(empty.text, "No courses are available yet.")
            compare(empty.color, Theme.textSecondary)
            compare(empty.textFormat, Text.PlainText)
            host.destroy()

            Fixture.respond(root.profilePath, 500, { error: "boom" })
            host = createTemporaryObject(hostComponent, root, { width: 1280, height: 800 })
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            tryCompare(UserIdentity, "loading", false, 60000)
            const failed = named(host.page, "homeCatalogueEmpty")
            verify(failed.visible)
            compare(failed.text, "The server is temporarily unavailable. Courses could not be refreshed.")
            compare(failed.color, Theme.warning)
        }

        function test_layout_data() {
            return [
                { tag: "English", language: "en" },
                { tag: "Arabic", language: "ar" }
            ]
        }

        // A 640 px column: five cards in two columns of 320, three rows of 140; in Arabic the
        // first card stands at the right edge with its cover on its right, its fill still from
        // the left.
        function test_layout(row) {
            SettingsController.language = row.language
            const list = []
            for (let index = 0; index < 5; ++index)
                list.push(enrollment("grid-" + index, 0.5))
            const host = makeHome(list, 704, 800)
            compare(named(host.page, "homeCourseColumn").width, 640)
            const grid = named(host.page, "homeCourseGrid")
            // The grid's layout hands it the column's width, and then the rows' height, in its
            // polish passes, which a loaded machine may not have run when the courses arrive.
            tryCompare(grid, "width", 640, 60000)
            tryCompare(grid, "height", 420, 60000)
            compare(grid.columnCount, 2)
            compare(grid.cellWidth, 320)
            const group = named(host.page, "homeCategoryGroup")
            verify(!named(group, "homeCategoryHeading").visible, "the only group, uncategorised, is bare")
            compare(group.border.width, 0)

            const first = card(host, "grid-0")
            const second = card(host, "grid-1")
            tryCompare(first, "width", 320, 60000)
            compare(first.height, 140)
            const cover = named(first, "courseCardCover")
            const coverCentre = cover.mapToItem(first, cover.width / 2, 0).x
            const fill = named(named(first, "courseCardProgressBar"), "progressFill")
            compare(fill.x, 0)
            verify(fill.width > 0)
            if (row.language === "ar") {
                tryCompare(first, "x", 320, 60000)
                compare(second.x, 0)
                verify(coverCentre > first.width / 2, "the cover on the right")
            } else {
                tryCompare(first, "x", 0, 60000)
                compare(second.x, 320)
                verify(coverCentre < first.width / 2, "the cover on the left")
            }
            compare(card(host, "grid-4").y, 280)
        }

        function test_maximumSafeScale_data() {
            return [
                { tag: "implicit size", width: 400, height: 140, scale: 1.01 },
                { tag: "wide", width: 2000, height: 140, scale: 2000 / 1984 },
                { tag: "16 wide", width: 16, height: 140, scale: 1 },
                { tag: "10 high", width: 400, height: 10, scale: 1 }
            ]
        }

        function test_maximumSafeScale(row) {
            const shown = createTemporaryObject(cardComponent, root, { width: row.width, height: row.height })
            fuzzyCompare(shown.maximumSafeScale, row.scale, 1e-9)
        }

        function test_hover_data() {
            return [
                { tag: "light", theme: "light", shade: 0.22 },
                { tag: "dark", theme: "dark", shade: 0.32 }
            ]
        }

        function test_hover(row) {
            SettingsController.themeMode = row.theme
            const shown = createTemporaryObject(cardComponent, root, { x: 20, y: 20 })
            const frame = named(shown, "courseCardVisual")
            const shade = named(shown, "courseCardShade")
            compare(frame.border.color, Theme.border)
            compare(shade.opacity, 0)
            mouseMove(shown, shown.width / 2, shown.height / 2)
            tryVerify(() => shown.pointerHovered, 60000)
            compare(frame.border.color, Theme.primary)
            compare(shade.opacity, row.shade)
            compare(frame.scale, 1.01)
            compare(frame.color, row.theme === "dark" ? Qt.darker(Theme.surfaceMuted, 1.12) : Qt.darker(Theme.surface, 1.06))
            compare(named(shown, "courseCardCoverBorder").border.width, 1)
            mouseMove(root, root.width - 2, root.height - 2)
            tryVerify(() => !shown.pointerHovered, 60000)
            compare(frame.scale, 1)
        }

        // Markup in the server's texts shows as it is: no image it names is fetched.
        function test_plainText() {
            const picture = name => "<img src=\"" + Fixture.url("/" + name + ".png") + "\">"
            const title = "<b>x</b>" + picture("pixel")
            const record = enrollment("c-markup", 0, {
                title: title,
                author: { fullName: "<i>A</i>" + picture("author") },
                institution: { name: picture("institution") },
                category: { id: 3, name: "<u>G</u>" + picture("group") }
            })
            const host = makeHome([record])
            const shown = card(host, "c-markup")
            const titleLabel = named(shown, "courseCardTitle")
            compare(titleLabel.text, title)
            compare(titleLabel.textFormat, Text.PlainText)
            compare(named(shown, "courseCardAuthor").textFormat, Text.PlainText)
            compare(named(shown, "courseCardInstitution").textFormat, Text.PlainText)
            const heading = named(host.page, "homeCategoryHeading")
            compare(heading.text, "<u>G</u>" + picture("group"))
            compare(heading.textFormat, Text.PlainText)

            // The barrier: an image laid out as rich text now, on the same engine, reaches the
            // server; one the card had asked for would have reached it first.
            const probePath = "/media/images/physics.png?probe=catalogue"
            const probe = createTemporaryObject(richTextProbe, root, { text: "<img src=\"" + Fixture.url(probePath) + "\">" })
            verify(probe)
            tryVerify(() => Fixture.requestCount(probePath) === 1, 60000, "the probe's image is fetched")
            verify(Fixture.settle())
            for (const name of ["pixel", "author", "institution", "group"])
                compare(Fixture.requestCount("/" + name + ".png"), 0, name)
        }

        // Opened with the courses already known (saved from an earlier session), in a window wide
        // enough for it: the side drawer takes its place beside the courses.
        function test_drawerTakesItsPlaceBesideKnownCourses() {
            const list = []
            for (let index = 0; index < 6; ++index)
                list.push(enrollment("wide-" + index, 0.1, { category: index < 3 ? "A" : "B" }))
            makeHome(list).destroy()
            const scene = createTemporaryObject(stackWithHome, root, { width: 1280, height: 800 })
            const page = scene.stack.currentItem
            tryCompare(UserIdentity, "loading", false, 60000)
            verify(page.vaultOpen)
            const drawer = named(page, "homeWideVaultDrawer")
            const row = named(page, "homeContentRow")
            tryCompare(drawer, "width", page.vaultWidth, 60000)
            // The layout places the drawer on whole pixels.
            tryVerify(() => Math.abs(drawer.x - (row.width - page.vaultWidth)) <= 0.5, 60000, "the drawer at the end")
            fuzzyCompare(named(page, "homeCourseScrollView").width, row.width - page.vaultWidth - 32 - 2 * 16, 0.5)
        }
    }
}
