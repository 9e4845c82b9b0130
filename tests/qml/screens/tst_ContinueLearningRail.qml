import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The home page's "Continue learning" on the real learning-progress store (its clock held, so the
// order of openings is set without waiting) and the real pages it opens: which items it shows,
// taking one off, reopening each kind where the learner left it, the time texts and action
// words, sharing the wheel with the page, and the keyboard.
Item {
    id: root

    width: 1280
    height: 800

    readonly property string profilePath: "users/me?include=enrollments"
    readonly property double baseTime: Date.parse("2024-05-01T10:00:00Z")

    Component {
        id: hostComponent

        HomePageHost {}
    }

    Component {
        id: loneHome

        Home {}
    }

    Component {
        id: cardComponent

        RecentlyViewedCard {}
    }

    TestCase {
        id: testCase

        name: "ContinueLearningRail"
        when: windowShown

        property int learnerSerial: 0
        property string learner: ""

        function init() {
            // Only a lecture on the player page may say that no audio server answers.
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            VideoPlaybackSession.stop("test_reset")
            Fixture.reset()
            Fixture.respond("notifications/unread-count", 200, { count: 0 })
            Fixture.respond(root.profilePath, 200, { id: "u-1", fullName: "Sara Omar", enrollments: [] })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            learnerSerial += 1
            learner = "rail-" + learnerSerial
            LearningProgress.setUserId(learner)
            TestSetup.setLearningClock(new Date(root.baseTime))
        }

        function cleanup() {
            SettingsController.animationSpeedMultiplier = 0
            VideoPlaybackSession.stop("test_reset")
            TestSetup.setLearningClock(new Date(NaN))
            SettingsController.language = "en"
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        // An opening as the course page records it, `seconds` after the base time.
        function open(resourceId, type, seconds, options) {
            const given = options || {}
            TestSetup.setLearningClock(new Date(root.baseTime + (seconds || 0) * 1000))
            LearningProgress.recordOpened(resourceId, given.courseId || "c-1", "s-1", given.title || "Item " + resourceId,
                                          "Physics", type, given.image || "",
                                          given.url !== undefined ? given.url : "https://media.invalid/" + resourceId,
                                          false, given.watermark !== undefined ? given.watermark : true,
                                          given.shareable === true)
        }

        function makeHome(width, height, enrollments) {
            if (enrollments)
                Fixture.respond(root.profilePath, 200, { id: "u-1", fullName: "Sara Omar", enrollments: enrollments })
            const host = createTemporaryObject(hostComponent, root, { width: width || 1280, height: height || 800 })
            verify(host)
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            return host
        }

        function rail(page) {
            const list = named(page, "continueLearningList")
            list.forceLayout()
            return list
        }

        function shownIds(page) {
            const list = rail(page)
            const ids = []
            for (let index = 0; index < list.count; ++index)
                ids.push(list.itemAtIndex(index).resourceId)
            return ids
        }

        function cardOf(page, resourceId) {
            const list = rail(page)
            for (let index = 0; index < list.count; ++index) {
                if (list.itemAtIndex(index).resourceId === resourceId)
                    return list.itemAtIndex(index)
            }
            fail("no card for " + resourceId)
        }

        // Leaves whatever page is on top and waits for the home page to take input again.
        function backHome(host) {
            host.stack.pop(null, StackView.Immediate)
            tryCompare(host.stack, "busy", false, 60000)
            tryVerify(() => host.page.enabled, 60000)
        }

        function test_nothingToShow_data() {
            return [
                { tag: "no learner", learner: "" },
                { tag: "no eligible record", learner: "keep" }
            ]
        }

        function test_nothingToShow(row) {
            // A lecture without a link, and a document taken off the rail.
            open("v-nolink", "VIDEO", 0, { url: "" })
            open("p-hidden", "PDF", 1)
            LearningProgress.removeRecentItem("p-hidden")
            if (row.learner === "")
                LearningProgress.setUserId("")
            const host = makeHome()
            const section = named(host.page, "homeContinueLearning")
            verify(!section.visible)
            compare(section.height, 0)
        }

        function test_newestThreeFirst() {
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"], [3, "d"]])
                open(id, "PDF", seconds)
            const host = makeHome()
            verify(named(host.page, "homeContinueLearning").visible)
            compare(shownIds(host.page), ["d", "c", "b"])
            compare(cardOf(host.page, "d").title, "Item d")
            compare(cardOf(host.page, "d").courseName, "Physics")
            compare(cardOf(host.page, "d").type, "PDF")
        }

        // "✕" takes an item off the rail and keeps its place in the course; no key does.
        function test_removeControl() {
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"], [3, "d"]])
                open(id, "VIDEO", seconds)
            LearningProgress.updateVideoPosition("c", 42000, 100000, false)
            const host = makeHome()
            compare(shownIds(host.page), ["d", "c", "b"])

            const middle = cardOf(host.page, "c")
            const remove = named(middle, "recentRemoveButton")
            compare(remove.opacity, 0, "shown only while hovered")
            mouseMove(middle, middle.width / 2, middle.height / 2)
            tryVerify(() => middle.pointerHovered, 60000)
            compare(remove.opacity, 1)
            mouseClick(remove)
            compare(host.stack.depth, 1, "nothing opened")
            compare(shownIds(host.page), ["d", "b", "a"])
            compare(LearningProgress.resumePosition("c"), 42000)

            const first = cardOf(host.page, "d")
            first.forceActiveFocus(Qt.TabFocusReason)
            verify(named(first, "recentlyViewedCardFocusRing").visible)
            keyClick(Qt.Key_Delete)
            keyClick(Qt.Key_Backspace)
            compare(shownIds(host.page), ["d", "b", "a"])
            compare(host.stack.depth, 1)

            for (const id of ["d", "b", "a"]) {
                const card = cardOf(host.page, id)
                mouseMove(card, card.width / 2, card.height / 2)
                tryVerify(() => card.pointerHovered, 60000)
                mouseClick(named(card, "recentRemoveButton"))
            }
            verify(!named(host.page, "homeContinueLearning").visible)
            compare(host.stack.depth, 1)
        }

        function test_reopening_data() {
            return [
                { tag: "quiz", type: "QUIZ", options: { url: "" }, page: "quizPage", expected: { quizId: "r-x" } },
                { tag: "video", type: "VIDEO", position: 42000, page: "videoPlayerPage",
                  options: { title: "Velocity", image: "IMAGE", watermark: true },
                  expected: { videoUrl: "https://media.invalid/r-x", lectureId: "r-x", courseId: "c-1", sectionId: "s-1",
                              videoTitle: "Velocity", courseTitle: "Physics", posterUrl: "IMAGE",
                              videoFileSizeBytes: 0, watermarkEnabled: true, initialPositionMs: 42000,
                              headphonesRequired: false } },
                { tag: "document never paged", type: "PDF", page: "pdfViewerPage", options: { title: "Notes" },
                  expected: { sourceUrl: "https://media.invalid/r-x", offlineResourceId: "", resourceId: "r-x",
                              courseId: "c-1", sectionId: "s-1", pdfTitle: "Notes", initialPageIndex: -1,
                              watermarkEnabled: true, isShareable: false } },
                { tag: "document paged", type: "PDF", pdfPage: 3, page: "pdfViewerPage", expected: { initialPageIndex: 3 } },
                { tag: "without watermark, shareable", type: "PDF", page: "pdfViewerPage",
                  options: { watermark: false, shareable: true }, expected: { watermarkEnabled: false, isShareable: true } },
                { tag: "another type", type: "LINK", page: "coursePage", options: { courseId: "c-link" },
                  expected: { courseId: "c-link" } }
            ]
        }

        function test_reopening(row) {
            const image = Fixture.url("/media/images/physics.png")
            const options = Object.assign({}, row.options || {})
            if (options.image === "IMAGE")
                options.image = image
            const questions = [1, 2].map(n => ({ id: "q" + n, order: n, type: "MCQ", text: "Question " + n,
                                                 options: ["A", "B", "C"], correctOptionIndex: 1,
                                                 updatedAt: "2024-05-01T10:00:00.000Z" }))
            Fixture.respond("quizzes/r-x", 200, { quiz: { id: "r-x", title: "Quiz", type: "ORDINARY", questions: questions } })
            Fixture.respond("quizzes/r-x/attempts", 200, [])
            Fixture.respond("courses/c-link", 200, Bodies.course("c-link", Bodies.longBranch(1)))
            open("r-x", row.type, 0, options)
            if (row.position !== undefined)
                LearningProgress.updateVideoPosition("r-x", row.position, 100000, true)
            if (row.pdfPage !== undefined)
                LearningProgress.updatePdfPage("r-x", row.pdfPage, 10)
            const host = makeHome()
            const card = cardOf(host.page, "r-x")
            if (row.type === "LINK") {
                compare(named(card, "recentThumbnailWell").color, ResourceTypePresentation.wellColor("VIDEO"))
                compare(String(named(card, "recentRestingGlyph").source), ResourceTypePresentation.iconSource("VIDEO"))
            }
            mouseClick(card)
            compare(host.stack.depth, 2)
            const opened = host.stack.currentItem
            compare(opened.objectName, row.page)
            for (const key in row.expected) {
                const wanted = row.expected[key] === "IMAGE" ? image : row.expected[key]
                compare(opened[key], wanted, key)
            }
            if (row.page === "videoPlayerPage") {
                compare(opened.videoRenditions.length, 0)
                compare(opened.downloadQualities.length, 0)
            }
            if (row.page === "quizPage")
                tryVerify(() => Fixture.requestCount("quizzes/r-x") === 1, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            backHome(host)
        }

        // Records as an older version left them, without the flags, the progress or with a size:
        // the flags default to watermarked and not shareable, the progress to none.
        function test_recordsWithoutKeys() {
            const records = [
                { r_id: "p-old", c_id: "c-1", sectionId: "s-1", title: "Old notes", course: "Physics", r_type: "PDF",
                  img: "", url: "https://media.invalid/old.pdf", timestamp: "2024-05-01T10:00:02Z" },
                { r_id: "v-old", c_id: "c-1", sectionId: "s-1", title: "Old lecture", course: "Physics", r_type: "VIDEO",
                  img: "", url: "https://media.invalid/old.m3u8", fileSize: 2048, timestamp: "2024-05-01T10:00:01Z" }
            ]
            TestSetup.setStoredPreference("learningActivity/" + learner, records)
            LearningProgress.setUserId(learner + "-elsewhere")
            LearningProgress.setUserId(learner)
            const host = makeHome()
            compare(shownIds(host.page), ["p-old", "v-old"])

            const lecture = cardOf(host.page, "v-old")
            compare(lecture.progress, 0)
            compare(lecture.actionLabel(), "Open")
            compare(named(lecture, "recentProgressFill").width, 0)

            mouseClick(cardOf(host.page, "p-old"))
            compare(host.stack.currentItem.objectName, "pdfViewerPage")
            compare(host.stack.currentItem.watermarkEnabled, true)
            compare(host.stack.currentItem.isShareable, false)
            backHome(host)
            mouseClick(cardOf(host.page, "v-old"))
            compare(host.stack.currentItem.objectName, "videoPlayerPage")
            compare(host.stack.currentItem.videoFileSizeBytes, 2048)
            compare(host.stack.currentItem.watermarkEnabled, true)
            backHome(host)

            // The store fills in the flags when it reads such records; the rail has the same
            // defaults for a record that lacks them.
            host.page.openRecentItem({ r_id: "p-bare", c_id: "c-1", r_type: "PDF", url: "https://media.invalid/bare.pdf" })
            compare(host.stack.currentItem.watermarkEnabled, true)
            compare(host.stack.currentItem.isShareable, false)
            compare(host.stack.currentItem.sectionId, "")
            backHome(host)
        }

        function test_outsideAPageStack() {
            open("p-1", "PDF", 0)
            const page = createTemporaryObject(loneHome, root, { width: 1280, height: 800 })
            verify(page)
            tryCompare(UserIdentity, "loading", false, 60000)
            const list = named(page, "continueLearningList")
            list.forceLayout()
            const card = list.itemAtIndex(0)
            verify(card)
            mouseClick(card)
            compare(page.StackView.view, null)
        }

        function test_formatTime_data() {
            const minute = 60
            const hour = 60 * minute
            return [
                { tag: "59 s", ago: 59, text: "Just now" },
                { tag: "in the future", ago: -30, text: "Just now" },
                { tag: "60 s", ago: minute, text: "1m ago" },
                { tag: "59 min 59 s", ago: 59 * minute + 59, text: "59m ago" },
                { tag: "60 min", ago: hour, text: "1h ago" },
                { tag: "23 h 59 min", ago: 23 * hour + 59 * minute, text: "23h ago" },
                { tag: "24 h", ago: 24 * hour, text: "1d ago" },
                { tag: "empty", timestamp: "", text: "" },
                { tag: "no date", timestamp: "yesterday", text: "" }
            ]
        }

        function test_formatTime(row) {
            const page = makeHome().page
            const list = named(page, "continueLearningList")
            const timestamp = row.timestamp !== undefined ? row.timestamp
                                                          : new Date(Date.now() - row.ago * 1000).toISOString()
            compare(list.formatTime(timestamp), row.text)
        }

        function test_progress_data() {
            return [
                { tag: "complete", progress: 1.0, word: "Review", fill: 1 },
                { tag: "past complete", progress: 1.5, word: "Review", fill: 1 },
                { tag: "under way", progress: 0.3, word: "Continue", fill: 0.3 },
                { tag: "not started", progress: 0, word: "Open", fill: 0 },
                { tag: "negative", progress: -0.2, word: "Open", fill: 0 }
            ]
        }

        function test_progress(row) {
            const card = createTemporaryObject(cardComponent, root, { progress: row.progress })
            compare(card.actionLabel(), row.word)
            compare(named(card, "recentActionLabel").text, row.word)
            const strip = named(card, "recentProgressStrip")
            fuzzyCompare(named(card, "recentProgressFill").width, strip.width * row.fill, 1e-9)
        }

        function test_progressFillsFromTheLeftInArabic() {
            SettingsController.language = "ar"
            const card = createTemporaryObject(cardComponent, root, { progress: 0.3 })
            const fill = named(card, "recentProgressFill")
            const strip = named(card, "recentProgressStrip")
            compare(fill.x, 0)
            const well = named(card, "recentThumbnailWell")
            verify(well.mapToItem(card, 0, 0).x > card.width / 2, "the thumbnail on the right")
            verify(strip.mapToItem(well, 0, 0).x === 0)
        }

        function test_maximumSafeScale_data() {
            return [
                { tag: "implicit size", width: 340, height: 96, scale: 1.01 },
                { tag: "16 wide", width: 16, height: 96, scale: 1 },
                { tag: "10 high", width: 340, height: 10, scale: 1 }
            ]
        }

        function test_maximumSafeScale(row) {
            const card = createTemporaryObject(cardComponent, root, { width: row.width, height: row.height })
            fuzzyCompare(card.maximumSafeScale, row.scale, 1e-9)
        }

        // A page that scrolls, over a rail 200 px wider than its view.
        function wheelHome(language) {
            SettingsController.language = language
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"]])
                open(id, "PDF", seconds)
            const enrollments = []
            for (let index = 0; index < 12; ++index)
                enrollments.push({ courseId: "w" + index, progress: 0, course: { id: "w" + index, title: "Course " + index } })
            const host = makeHome(900, 600, enrollments)
            const list = rail(host.page)
            tryCompare(list, "width", 820, 60000)
            compare(list.contentWidth, 1020)
            const view = named(host.page, "homeCourseScrollView").contentItem
            // The course grid lays itself out on a turn of its own, after the page has.
            tryVerify(() => view.contentHeight > view.height + 100, 60000, "the page scrolls")
            return { host: host, list: list, view: view }
        }

        // How far the rail has moved from its newest card toward its later ones.
        function railOffset(list) {
            const end = list.originX + list.contentWidth - list.width
            return list.effectiveLayoutDirection === Qt.RightToLeft ? end - list.contentX
                                                                    : list.contentX - list.originX
        }

        function setRailOffset(list, offset) {
            const end = list.originX + list.contentWidth - list.width
            list.contentX = list.effectiveLayoutDirection === Qt.RightToLeft ? end - offset
                                                                            : list.originX + offset
        }

        // Half a pixel of page scrolled decides; the page's own view keeps whole pixels, so the
        // rule is read from the page itself.
        function test_wheelShouldRevealPage_data() {
            return [
                { tag: "up, scrolled 0.6", delta: 120, contentY: 0.6, originY: 0, reveal: true },
                { tag: "up, scrolled 0.4", delta: 120, contentY: 0.4, originY: 0, reveal: false },
                { tag: "up, scrolled 0.6 past a moved origin", delta: 120, contentY: 10.6, originY: 10, reveal: true },
                { tag: "up, at a moved origin", delta: 120, contentY: 10.4, originY: 10, reveal: false },
                { tag: "down", delta: -120, contentY: 300, originY: 0, reveal: false },
                { tag: "no turn", delta: 0, contentY: 300, originY: 0, reveal: false },
                { tag: "numbers as text", delta: "120", contentY: "0.6", originY: "0", reveal: true }
            ]
        }

        function test_wheelShouldRevealPage(row) {
            const page = makeHome().page
            compare(page.wheelShouldRevealPage(row.delta, row.contentY, row.originY), row.reveal)
        }

        function test_wheel_data() {
            return [
                { tag: "page scrolled, up: the page", pageY: 1, rail: 100, delta: 120, pageMoves: true, railTo: 100 },
                { tag: "page at its top, up: the rail", pageY: 0, rail: 100, delta: 120, pageMoves: false, railTo: 0 },
                { tag: "rail at its end, down: the page", pageY: 0, rail: 200, delta: -120, pageMoves: true, railTo: 200 },
                { tag: "down at the start: the rail", pageY: 0, rail: 0, delta: -120, pageMoves: false, railTo: 120 },
                { tag: "down at the start, Arabic", language: "ar", pageY: 0, rail: 0, delta: -120, pageMoves: false,
                  railTo: 120 },
                { tag: "page at its top, up at the start: the page", pageY: 0, rail: 0, delta: 120, pageMoves: false,
                  railTo: 0 }
            ]
        }

        function test_wheel(row) {
            const scene = wheelHome(row.language || "en")
            scene.view.contentY = row.pageY
            compare(scene.view.contentY, row.pageY)
            setRailOffset(scene.list, row.rail)
            compare(railOffset(scene.list), row.rail)
            mouseWheel(scene.list, 60, 48, 0, row.delta)
            if (row.pageMoves)
                tryVerify(() => Math.abs(scene.view.contentY - row.pageY) >= 1, 60000, "the page scrolls")
            else
                compare(scene.view.contentY, row.pageY)
            compare(railOffset(scene.list), row.railTo)
        }

        function test_railKeepsItsBounds_data() {
            return [{ tag: "English", language: "en" }, { tag: "Arabic", language: "ar" }]
        }

        // The user's move of the rail outlasts a resize, within the rail's new range.
        function test_railKeepsItsBounds(row) {
            const scene = wheelHome(row.language)
            mouseWheel(scene.list, 60, 48, 0, -200)
            compare(railOffset(scene.list), 200)
            // Narrowed into the compact layout, whose margins are smaller, the rail gets wider.
            scene.host.width = 899
            tryCompare(scene.list, "width", 835, 60000)
            compare(railOffset(scene.list), 185)
        }

        function test_newestCardWholeThroughResizes_data() {
            return [
                { tag: "English", language: "en", animated: false },
                { tag: "Arabic", language: "ar", animated: false },
                { tag: "English, the vault sliding", language: "en", animated: true },
                { tag: "Arabic, the vault sliding", language: "ar", animated: true }
            ]
        }

        // Through 1400, 800 and 1400 px again, the newest card stands whole at the rail's start edge
        // (the right one in Arabic) and the rail stays within its range; also while the vault's
        // drawer, shown again at 1400, slides in and narrows the rail frame by frame.
        function test_newestCardWholeThroughResizes(row) {
            SettingsController.language = row.language
            SettingsController.animationSpeedMultiplier = row.animated ? 1 : 0
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"]])
                open(id, "PDF", seconds)
            const host = makeHome(1400, 800)
            const list = rail(host.page)
            const drawer = named(host.page, "homeWideVaultDrawer")
            const rightToLeft = row.language === "ar"
            // The rail's width at each page width: the vault's drawer beside the courses at 1400.
            for (const [width, railWidth] of [[1400, 858], [800, 736], [1400, 858]]) {
                host.width = width
                if (!host.page.compactLayout)
                    tryCompare(drawer, "width", host.page.vaultWidth, 60000)
                tryCompare(list, "width", railWidth, 60000)
                list.forceLayout()
                verify(list.contentWidth > list.width, "the cards overflow the rail at " + width)
                const newest = cardOf(host.page, "c")
                const left = newest.mapToItem(list, 0, 0).x
                const right = left + newest.width
                const where = width + " px: the newest card at " + left + ".." + right + " of " + list.width
                verify(left >= -0.5 && right <= list.width + 0.5, where)
                verify(Math.abs(rightToLeft ? right - list.width : left) <= 0.5, where)
                compare(list.contentX, list.clampContentX(list.contentX))
            }
        }

        // A change in the number of cards brings the newest back into view.
        function test_newestBackInView() {
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"], [3, "d"]])
                open(id, "PDF", seconds)
            const host = makeHome(564, 800)
            const list = rail(host.page)
            tryCompare(list, "width", 500, 60000)
            list.contentX = list.originX + 400
            LearningProgress.removeRecentItem("d")
            LearningProgress.removeRecentItem("c")
            tryCompare(list, "count", 2, 60000)
            tryCompare(list, "contentX", list.originX, 60000)
        }

        function test_keyboard() {
            Fixture.respond("courses/c-1", 200, Bodies.course("c-1", Bodies.longBranch(1)))
            for (const [seconds, id] of [[0, "a"], [1, "b"], [2, "c"]])
                open(id, "LINK", seconds)
            const host = makeHome()
            const page = host.page
            const cards = ["c", "b", "a"].map(id => cardOf(page, id))
            for (const card of cards)
                compare(card.Accessible.name, card.title)
            named(page, "settingsButton").forceActiveFocus(Qt.TabFocusReason)
            const reached = []
            for (let step = 0; step < 12 && reached.length < 3; ++step) {
                keyClick(Qt.Key_Tab)
                const index = cards.indexOf(page.Window.activeFocusItem)
                if (index >= 0 && reached.indexOf(index) < 0)
                    reached.push(index)
            }
            compare(reached, [0, 1, 2])

            for (const key of [Qt.Key_Return, Qt.Key_Space]) {
                const card = cardOf(page, "b")
                card.forceActiveFocus(Qt.TabFocusReason)
                keyClick(key)
                compare(host.stack.depth, 2)
                compare(host.stack.currentItem.objectName, "coursePage")
                tryCompare(host.stack, "busy", false, 60000)
                backHome(host)
            }
        }
    }
}
