import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's loading, header, completion figure and messages, on the real course
// controller and learning progress against the fixture server.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    FontLoader {
        id: interfaceFace

        source: "qrc:/qt/qml/Quorin/assets/fonts/IBMPlexSansArabic-Bold.ttf"
    }

    Component {
        id: basePage

        Item {
            objectName: "basePage"
        }
    }

    // The home page as the course page meets it under itself: it opens its vault when asked.
    Component {
        id: homeStandIn

        Item {
            property int vaultOpenings: 0

            function openVault() {
                vaultOpenings += 1
            }

            objectName: "homeStandIn"
        }
    }

    TestCase {
        id: testCase

        name: "CoursePageLoad"
        when: windowShown

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
        }

        property int userSerial: 0

        function init() {
            failOnWarning(/.*/)
            Fixture.reset()
            Snackbar.clear()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            // A user of its own for each test, so no completion of an earlier one is in force.
            userSerial += 1
            LearningProgress.setUserId("user-" + userSerial)
            root.width = 1000
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            verify(Fixture.settle())
            Snackbar.clear()
            SettingsController.animationSpeedMultiplier = 1
        }

        function courseRequests() {
            return Fixture.requests().filter(request => request.path.startsWith("courses/"))
        }

        function openLoaded(sections, extra, properties) {
            const page = host.open(sections, extra, properties)
            compare(TestSetup.unmetWithin({
                "host.loaded(page)": () => host.loaded(page),
                "page.selectedTopId !== \"\"": () => page.selectedTopId !== ""
            }, 60000), "")
            return page
        }

        function test_pushedIdSendsOneRequest() {
            const page = openLoaded(Bodies.workedExample())
            verify(Fixture.settle())
            compare(courseRequests().length, 1)
            compare(courseRequests()[0].path, "courses/" + page.courseId)
            compare(courseRequests()[0].method, "GET")
        }

        function test_emptyIdSendsNothing() {
            const page = host.push("")
            verify(Fixture.settle())
            compare(courseRequests().length, 0)
            verify(!findChild(page, "courseBranchShimmer").visible)
            verify(!findChild(page, "courseLoadFailure").visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, "")
        }

        // The reply of a page that is gone reaches a controller that died with it: nothing is
        // said about it.
        function test_pageDestroyedWhileItsRequestIsHeld() {
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, Bodies.workedExample()), held: true }])
            const page = host.push(id)
            verify(findChild(page, "courseBranchShimmer").visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, "Loading...")
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            host.stack.clear(StackView.Immediate)
            Fixture.release(host.pathOf(id))
            verify(Fixture.settle())
            verify(Fixture.settle())
        }

        function test_cardFigureUntilLoadThenTheSnapshotShare() {
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 200, body: host.body(id, Bodies.threeRoots()), held: true }])
            const page = host.push(id, { courseProgress: 0.4 })
            const percent = findChild(page, "courseProgressPercent")
            compare(percent.text, "40%")
            // A fallback no stored share can give tells whether a snapshot is stored.
            const unstored = 0.77
            let withinLoad = null
            page.courseController.courseLoaded.connect(() => {
                withinLoad = { figure: page.courseProgress, stored: LearningProgress.courseProgress(id, unstored) }
            })
            tryVerify(() => Fixture.requestCount(host.pathOf(id)) === 1, 60000)
            Fixture.release(host.pathOf(id))
            tryVerify(() => withinLoad !== null, 60000)
            compare(withinLoad.figure, 0.4)
            compare(withinLoad.stored, unstored, "nothing is stored within the load's own turn")

            // Each counted resource once: no quiz, no hidden lecture, the lecture of two sections once.
            tryVerify(() => LearningProgress.courseProgress(id, unstored) !== unstored, 60000)
            compare(page.courseSnapshot().map(item => item.id), ["m1", "m2", "w1", "x1", "x2", "v1", "v2", "e1"])
            compare(page.courseSnapshot().filter(item => item.completed).map(item => item.id), ["m2"])
            compare(LearningProgress.courseProgress(id, unstored), 1 / 8)
            compare(page.courseProgress, 1 / 8)
            compare(percent.text, DisplayFormat.percent(1 / 8))
        }

        function test_quizOnlyCourseKeepsTheCardFigure() {
            const page = openLoaded(Bodies.quizzesOnly(), {}, { courseProgress: 0.4 })
            verify(Fixture.settle())
            compare(page.courseSnapshot(), [])
            compare(findChild(page, "courseProgressPercent").text, "40%")
        }

        // The row column places its rows when it is polished: before that every row lies at the
        // top and a click meant for one lands on the last, which is drawn over the others.
        // A tile at rest draws the empty box; a press on it makes the check box, which takes it.
        function tileCheckBox(page, rowId) {
            verify(TestSetup.waitForLayout(page), "the rows are laid out")
            const row = findChild(page, "courseResourceRow-" + rowId)
            verify(row, rowId)
            return findChild(row, "resourceCompletionCheckBox") || findChild(row, "resourceCompletionPlace")
        }

        function test_tickingALectureMovesThePercentage() {
            const page = openLoaded(Bodies.workedExample(), {}, { courseProgress: 0.9 })
            const path = "contents/a/progress"
            Fixture.respond(path, 200, {})
            tryCompare(findChild(page, "courseProgressPercent"), "text", "0%", 60000)
            mouseClick(tileCheckBox(page, "resource:top:a"))
            tryCompare(findChild(page, "courseProgressPercent"), "text", "25%", 60000)
            const box = tileCheckBox(page, "resource:top:a")
            compare(box.objectName, "resourceCompletionCheckBox")
            tryCompare(box, "checked", true, 60000)
            tryVerify(() => Fixture.requestCount(path) === 1, 60000)
            compare(Fixture.requests(path)[0].body.isCompleted, true)
            compare(Fixture.requestCount(host.pathOf(page.courseId)), 1, "no reload")
        }

        function test_refusedAndDelayedChangesShowTheirMessages_data() {
            return [
                { tag: "no user", user: "", status: 200, severity: "error",
                  message: "Your account identity is not available yet.", reached: 0 },
                { tag: "server unavailable", user: "u1", status: 503, severity: "warning",
                  message: "The server is unavailable. Your change is saved and will sync automatically.", reached: 1 }
            ]
        }

        function test_refusedAndDelayedChangesShowTheirMessages(row) {
            const page = openLoaded(Bodies.workedExample())
            const path = "contents/b/progress"
            Fixture.respond(path, row.status, {})
            if (row.user === "")
                LearningProgress.setUserId("")
            mouseClick(tileCheckBox(page, "resource:top:b"))
            tryCompare(Snackbar, "message", row.message, 60000)
            compare(Snackbar.severity, row.severity)
            verify(Fixture.settle())
            if (row.reached === 0) {
                compare(Fixture.requestCount(path), 0, "a refused change reaches nobody")
                return
            }
            verify(Fixture.requestCount(path) >= 1)
            // The kept change syncs once the server answers again.
            Fixture.respond(path, 200, {})
            tryVerify(() => !LearningProgress.isPending("b"), 60000)
        }

        function test_header_data() {
            return [
                { tag: "fallbacks", extra: { author: { fullName: "" }, year: {}, imageUrl: "" }, width: 1000,
                  author: "Unknown author", level: false, cover: true, hero: 240, logo: true },
                { tag: "full", extra: {}, width: 1000, author: "Dr. Test Author", level: true, cover: true,
                  hero: 240, logo: false },
                { tag: "759 wide", extra: {}, width: 759, author: "Dr. Test Author", level: true, cover: false,
                  hero: 180, logo: false },
                { tag: "760 wide", extra: {}, width: 760, author: "Dr. Test Author", level: true, cover: true,
                  hero: 240, logo: false },
                { tag: "narrow with a long title", width: 700, author: "Dr. Test Author", level: true, cover: false,
                  hero: 180, logo: false,
                  extra: { title: "A very long course title that needs more than one line to be shown in full here" } },
                { tag: "wide with a two-line title", width: 1000, author: "Dr. Test Author", level: true, cover: true,
                  hero: 240, logo: false, titleLines: 2,
                  extra: { title: "A very long course title that needs two lines beside the cover of a wide window, and more" } }
            ]
        }

        function test_header(row) {
            root.width = row.width
            const extra = Object.assign({}, row.extra)
            if (!row.logo)
                extra.imageUrl = Fixture.url("/media/images/physics.png")
            const page = openLoaded(Bodies.workedExample(), extra)
            compare(page.compactLayout, row.width < 760)
            const author = findChild(page, "courseAuthorPill")
            compare(author.label, row.author)
            compare(findChild(page, "courseLevelPill").visible, row.level)
            compare(findChild(page, "courseCover").visible, row.cover)
            compare(findChild(page, "courseHero").height, row.hero)
            const image = findChild(page, "courseCoverImage")
            compare(String(image.source).endsWith("/assets/logo.png"), row.logo)
            compare(image.fillMode, row.logo ? Image.Pad : Image.PreserveAspectCrop)
            if (row.logo && row.cover) {
                // Unscaled, yet whole inside the cover.
                tryCompare(image, "status", Image.Ready, 60000)
                verify(image.paintedHeight <= findChild(page, "courseCover").height, "logo " + image.paintedHeight)
                verify(image.paintedWidth <= findChild(page, "courseCover").width)
            }
            const title = findChild(page, "courseTitle")
            compare(title.textFormat, Text.PlainText)
            if (row.titleLines !== undefined) {
                // The client's own face, whose lines are taller than the test platform's: the
                // tests run without the application font the start-up sets.
                tryCompare(interfaceFace, "status", FontLoader.Ready, 60000)
                title.font.family = interfaceFace.name
                tryCompare(title, "lineCount", row.titleLines, 60000)
            }
            // The progress card stays inside the hero card, however narrow.
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            const hero = findChild(page, "courseHero")
            const card = findChild(page, "courseProgressCard")
            const bottom = card.mapToItem(hero, 0, card.height).y
            verify(bottom <= hero.height, "the card ends at " + bottom + " of " + hero.height)
        }

        // A failed load shows what failed and offers Retry, instead of a load that never ends.
        function test_failedLoadOffersRetry() {
            const id = host.nextCourseId()
            Fixture.script(host.pathOf(id), [{ status: 503, body: {} }, { status: 200, body: host.body(id, Bodies.workedExample()) }])
            const page = host.push(id)
            const failure = findChild(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 60000)
            verify(failure.message !== "")
            compare(findChild(failure, "failureStateCode").text, "Error code: \u2066HTTP_503\u2069")
            // A server that answers with an error is no offline device.
            compare(failure.title, "Content unavailable")
            verify(!findChild(failure, "failureStateOtherButton").visible)
            verify(findChild(failure, "failureStateRetryButton").visible)
            verify(!findChild(page, "courseBranchShimmer").visible)
            verify(!findChild(page, "courseAuthorPill").visible, "no author is made up for a course that failed")
            verify(!findChild(page, "courseHero").visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, failure.title)

            mouseClick(findChild(failure, "failureStateRetryButton"))
            verify(!failure.visible, "the failure hides when a load starts")
            compare(findChild(page, "courseBreadcrumbTitle").text, "Loading...")
            tryVerify(() => host.loaded(page), 60000)
            verify(!failure.visible)
            verify(Fixture.settle())
            compare(Fixture.requestCount(host.pathOf(id)), 2)
            compare(findChild(page, "courseBreadcrumbTitle").text, "Course " + id)
            verify(findChild(page, "courseAuthorPill").visible)
            compare(findChild(page, "courseAuthorPill").label, "Dr. Test Author")
        }

        // Without a connection the page says the device is offline, leads to the downloads in the
        // home page's vault, and Retry loads the course once the server answers again.
        function test_offlineLoadLeadsToTheVault() {
            host.stack.push(homeStandIn, {}, StackView.Immediate)
            const home = host.stack.currentItem
            const id = host.nextCourseId()
            // Every connection closes unanswered, as when the network is gone.
            Fixture.script(host.pathOf(id), [{ drop: true }])
            const page = host.push(id)
            const failure = findChild(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 60000)
            compare(failure.title, "You're offline")
            compare(findChild(failure, "failureStateMessage").text,
                    "This device is offline, so the course cannot be loaded. Lectures and documents you downloaded are in the offline vault.")
            verify(!findChild(failure, "failureStateCode").visible, "no code the user cannot act on")
            compare(findChild(page, "courseBreadcrumbTitle").text, "You're offline")
            verify(findChild(failure, "failureStateRetryButton").visible)
            const vaultButton = findChild(failure, "failureStateOtherButton")
            verify(vaultButton.visible)
            compare(vaultButton.text, "Open the offline vault")

            // Retry, once the server answers again, loads the course.
            Fixture.respond(host.pathOf(id), 200, host.body(id, Bodies.workedExample()))
            verify(TestSetup.waitForLayout(page), "the buttons stand where a click finds them")
            mouseClick(findChild(failure, "failureStateRetryButton"))
            tryVerify(() => host.loaded(page), 60000)
            verify(!failure.visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, "Course " + id)

            // Another course, still offline: the vault button goes home and opens the vault there.
            const other = host.nextCourseId()
            Fixture.script(host.pathOf(other), [{ drop: true }])
            host.stack.pop(null, StackView.Immediate)
            const second = host.push(other)
            const secondFailure = findChild(second, "courseLoadFailure")
            tryCompare(secondFailure, "visible", true, 60000)
            compare(home.vaultOpenings, 0)
            verify(TestSetup.waitForLayout(second), "the buttons stand where a click finds them")
            mouseClick(findChild(secondFailure, "failureStateOtherButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            compare(host.stack.currentItem, home)
            compare(home.vaultOpenings, 1)
        }

        // A token refresh given up by its time-out is no lost connection: the network may be up and
        // the server answer a moment later. The page says that the server did not answer in time,
        // never that the device is offline, in either language, still leads to the downloads, and
        // Retry loads the course.
        function test_aRefreshGivenUpByItsTimeOutIsSaidAsATimeOut_data() {
            return [
                { tag: "en", language: "en", title: "No answer from the server",
                  message: "The server did not answer in time, so the course could not be loaded. Try again in a moment; lectures and documents you downloaded are in the offline vault.",
                  vault: "Open the offline vault" },
                { tag: "ar", language: "ar", title: "لا ردّ من الخادم",
                  message: "لم يستجب الخادم في الوقت المحدد، لذا تعذّر تحميل الدورة. حاول مرة أخرى بعد قليل؛ المحاضرات والمستندات التي نزّلتها موجودة في الخزنة دون اتصال.",
                  vault: "فتح الخزنة دون اتصال" }
            ]
        }

        function test_aRefreshGivenUpByItsTimeOutIsSaidAsATimeOut(data) {
            SettingsController.language = data.language
            const id = host.nextCourseId()
            // The token is refused, and the refresh it asks for gets no answer before its time-out.
            Fixture.script(host.pathOf(id), [{ status: 401, body: { error: "token-expired" } },
                                             { status: 200, body: host.body(id, Bodies.workedExample()) }])
            Fixture.script("auth/refresh", [{ held: true, status: 503, body: {} }])
            const page = host.push(id)
            tryVerify(() => Fixture.requestCount("auth/refresh") === 1, 60000, "the refresh is under way")
            const ended = TestSetup.timeOutTokenRefresh()
            Fixture.release("auth/refresh")
            verify(ended, "a refresh was under way")
            const failure = findChild(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 60000)
            compare(failure.title, data.title)
            compare(findChild(failure, "failureStateMessage").text, data.message)
            verify(!findChild(failure, "failureStateCode").visible, "no code the user cannot act on")
            compare(findChild(page, "courseBreadcrumbTitle").text, data.title)
            verify(findChild(failure, "failureStateRetryButton").visible)
            const vaultButton = findChild(failure, "failureStateOtherButton")
            verify(vaultButton.visible)
            compare(vaultButton.text, data.vault)

            verify(TestSetup.waitForLayout(page), "the buttons stand where a click finds them")
            mouseClick(findChild(failure, "failureStateRetryButton"))
            tryVerify(() => host.loaded(page), 60000)
            verify(!failure.visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, "Course " + id)
            compare(Fixture.requestCount(host.pathOf(id)), 2)
        }

        // Section entries that are not objects are left out; a course of nothing else fails as an
        // answer the client cannot read, never showing as a blank course under its title.
        function test_unusableSectionEntries_data() {
            const usable = Bodies.workedExample()[0]
            return [
                { tag: "numbers", sections: [1, 2, 3] },
                { tag: "nulls", sections: [null, null] },
                { tag: "texts and lists", sections: ["part one", []] },
                { tag: "one usable among them", sections: [7, usable, null], shown: ["top", "S"] }
            ]
        }

        function test_unusableSectionEntries(row) {
            const id = host.nextCourseId()
            Fixture.respond(host.pathOf(id), 200, host.body(id, row.sections))
            const page = host.push(id)
            const failure = findChild(page, "courseLoadFailure")
            compare(TestSetup.unmetWithin({
                "page.courseAnswered": () => page.courseAnswered,
                "!page.courseController.isLoading": () => !page.courseController.isLoading
            }, 60000), "")
            if (row.shown) {
                tryVerify(() => host.loaded(page), 60000)
                verify(!failure.visible)
                compare(page.displaySections.map(node => node.id), row.shown)
                compare(page.courseController.sections.length, 1)
                return
            }
            tryCompare(failure, "visible", true, 60000)
            compare(failure.title, "Content unavailable")
            compare(findChild(failure, "failureStateCode").text, "Error code: \u2066INVALID_RESPONSE\u2069")
            verify(findChild(failure, "failureStateRetryButton").visible)
            compare(page.courseController.title, "", "no course shows as loaded")
            compare(page.displaySections.length, 0)
            verify(!findChild(page, "courseHero").visible)
        }

        // Content entries that are not objects with an id make no tile: the section lists its one
        // real lecture, counts it alone, and there is nothing else to tick or to download.
        function test_contentEntriesWithoutAnIdMakeNoTile() {
            const real = Bodies.lecture("v-1", "Real lecture")
            const page = host.open([{ id: "s-1", title: "One",
                                      content: [1, null, "x", {}, { title: "No id", type: "VIDEO" }, real] }])
            tryVerify(() => host.loaded(page), 60000)
            const resources = page.visibleResourceRows.filter(row => row.rowType === "resource")
            compare(resources.map(row => row.stableId), ["resource:s-1:v-1"])
            compare(page.displaySections.map(node => node.itemCount), [1])
            tryVerify(() => findChild(page, "courseResourceRow-resource:s-1:v-1") !== null, 60000)
            verify(Fixture.settle())
            compare(Fixture.requests().filter(request => request.method !== "GET").length, 0,
                    "nothing reached the server")
        }

        function test_unknownCourseOffersBackAlone() {
            host.stack.push(basePage, {}, StackView.Immediate)
            const page = host.push(host.nextCourseId())
            const failure = findChild(page, "courseLoadFailure")
            tryCompare(failure, "visible", true, 60000)
            verify(!findChild(failure, "failureStateRetryButton").visible)
            compare(findChild(page, "courseBreadcrumbTitle").text, failure.title)
            verify(!findChild(page, "courseHero").visible)
            mouseClick(findChild(failure, "failureStateBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            compare(host.stack.currentItem.objectName, "basePage")
        }

        // The records the page reads are one object per node, whichever list reaches it.
        function test_outlineRecordsAreShared() {
            const page = openLoaded(Bodies.threeRoots())
            const outline = page.outline
            const nested = outline.byId["r1-1-1"]
            compare(outline.flat.map(node => node.id), ["r1", "r1-1", "r1-1-1", "r1-1-1-1", "r2", "r3"])
            verify(outline.flat[2] === nested)
            verify(nested.parent === outline.byId["r1-1"])
            verify(nested.parent.parent === outline.roots[0])
            verify(page.displaySections[1].visibleChildren[0] === nested)
            verify(page.visibleResourceRows.filter(row => row.rowType === "group")[2].node === nested)
        }

        // A view given the records themselves copies each into variants, walking parents and
        // children from every row: the tree rows must read the shared records, or a large course
        // never finishes opening.
        function test_treeRowsReadTheSharedRecords() {
            const page = openLoaded(Bodies.threeRoots())
            const row = findChild(page, "courseTreeNode-r1-1")
            verify(row)
            verify(row.modelData === page.outline.byId["r1-1"])
        }

        function test_largeCourseOpens() {
            const small = openLoaded(Bodies.threeRoots())
            // Without shared records the large outline below would take the machine's memory.
            verify(findChild(small, "courseTreeNode-r1-1").modelData === small.outline.byId["r1-1"])
            host.stack.clear(StackView.Immediate)
            const page = openLoaded(Bodies.generated(5, 5, 10))
            compare(page.outline.flat.length, 30)
            const tree = findChild(page, "sectionScroll")
            compare(tree.count, 30)
            tree.positionViewAtEnd()
            tryVerify(() => findChild(page, "courseTreeNode-p5-5") !== null, 60000)
        }
    }
}
