import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The course page's resource actions: the tiles' metadata lines, opening a lecture, a PDF or a
// quiz, downloads with a quality choice and PDF exports, on the real page with the real download
// manager and PDF controller against the fixture server, and the shell's headphone double.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    SignalSpy {
        id: exportsCompleted

        target: PdfController
        signalName: "exportCompleted"
    }

    SignalSpy {
        id: downloadFailures

        target: DownloadManager
        signalName: "downloadFailed"
    }

    TestCase {
        id: testCase

        name: "CourseResourceActions"
        when: windowShown

        readonly property real mib: 1024 * 1024

        property int userSerial: 0

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
            tryVerify(() => DownloadManager.canDownload, 60000, "the offline vault is ready")
        }

        function init() {
            // The player stand-in's audio output finds no audio server here, and says so.
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
            Fixture.reset()
            Snackbar.clear()
            HeadphoneMonitor.changeRoute(true)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            userSerial += 1
            LearningProgress.setUserId("user-" + userSerial)
            exportsCompleted.clear()
            downloadFailures.clear()
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            for (const row of DownloadManager.allDownloads)
                DownloadManager.deleteDownload(row.lectureId)
            verify(Fixture.settle())
            TestSetup.stampServerDates(false)
            TestSetup.setQuizClock(new Date(NaN))
            Snackbar.clear()
            HeadphoneMonitor.changeRoute(true)
            SettingsController.animationSpeedMultiplier = 1
        }

        function media(path) {
            return Fixture.url("/media/" + path)
        }

        // A lecture with two sized renditions, shareable notes, an item of another type and two
        // quizzes, one starting in an hour; a subsection to collapse.
        function actionSections() {
            const inAnHour = new Date(Date.now() + 3600 * 1000).toISOString()
            return [{ id: "s1", title: "Lectures", order: 1,
                      content: [
                          { id: "v1", title: "Sized lecture", type: "VIDEO", order: 1, durationSeconds: 6,
                            url: media("master/master.m3u8"), fileSizeBytes: 999,
                            videoRenditions: [
                                { quality: 240, hlsPlaylistKey: "/media/master/240p/index.m3u8", fileSizeBytes: 100 * mib },
                                { quality: 360, hlsPlaylistKey: "/media/master/360p/index.m3u8", fileSizeBytes: 300 * mib }] },
                          { id: "p1", title: "Shared notes", type: "PDF", order: 2, pageCount: 1, isShareable: true,
                            url: media("pdf/handout.pdf"), playback: { hlsUrl: "https://elsewhere.invalid/p1.m3u8" } },
                          { id: "au1", title: "Listening", type: "AUDIO", order: 3, url: media("mp4/lecture.mp4") }
                      ],
                      quizzes: [{ id: "qz-later", title: "Later quiz", type: "TIMED", startsAt: inAnHour, order: 4 },
                                { id: "qz-now", title: "Open quiz", type: "ORDINARY", startsAt: "not a date", order: 5 }],
                      children: [{ id: "s1-1", title: "Extra", order: 6,
                                   content: [Bodies.lecture("x1", "Extra lecture"), Bodies.notes("x2", "Extra notes")] }] }]
        }

        function openLoaded(sections, extra) {
            const page = host.open(sections || actionSections(), extra)
            tryVerify(() => host.loaded(page), 60000)
            tryCompare(page, "initialPresentationPending", false, 60000)
            tryVerify(() => !host.stack.busy, 60000)
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return page
        }

        function record(page, id) {
            const location = page.resourceLocation(id)
            verify(location, id)
            return location.resource
        }

        // A tile makes its controls when a hand comes to it, as the pointer does before a click.
        function pointAt(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            return item
        }

        function tile(page, sectionId, id) {
            findChild(page, "resourceScroll").forceLayout()
            verify(TestSetup.waitForLayout(page))
            const row = findChild(page, "courseResourceRow-resource:" + sectionId + ":" + id)
            verify(row, id)
            return row
        }

        // The tile scrolled into the list's view, for a click to land on it.
        function shownTile(page, sectionId, id) {
            const row = tile(page, sectionId, id)
            const list = findChild(page, "resourceScroll")
            if (row.y < list.contentY || row.y + row.height > list.contentY + list.height) {
                list.contentY = Math.max(list.originY, Math.min(row.y, list.contentHeight - list.height))
                verify(TestSetup.waitForLayout(page))
            }
            return row
        }

        function recent(id) {
            return LearningProgress.recentItems.find(item => item.r_id === id)
        }

        function task(id) {
            return DownloadManager.allDownloads.find(row => row.lectureId === id)
        }

        function storedView(page) {
            return SettingsController.courseViewState(LearningProgress.userId, page.courseId)
        }

        function popBack(page) {
            host.stack.pop(StackView.Immediate)
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
        }

        function test_metadataLines_data() {
            return [
                { tag: "timed quiz", item: { type: "QUIZ", _quizType: "TIMED", durationSeconds: 5400, questionCount: 20,
                                            questionFormat: "MCQ" },
                  line: "Timed \u00b7 MCQ \u00b7 20 questions \u00b7 1:30:00" },
                { tag: "quiz without data", item: { type: "QUIZ" }, line: "Ordinary" },
                { tag: "no questions", item: { type: "QUIZ", questionCount: 0 }, line: "Ordinary \u00b7 0 questions" },
                { tag: "one question", item: { type: "QUIZ", questions: [{ type: "written" }] },
                  line: "Ordinary \u00b7 Written \u00b7 1 question" },
                { tag: "ordinary quiz keeps no duration", item: { type: "QUIZ", durationSeconds: 600, format: "mixed" },
                  line: "Ordinary \u00b7 Mixed" },
                { tag: "sized video with renditions",
                  item: { type: "VIDEO", fileSizeBytes: 10 * mib, durationSeconds: 65,
                          videoRenditions: [{ hlsPlaylistKey: "/a/index.m3u8" }] },
                  line: "1:05" },
                { tag: "sized video without renditions", item: { fileSizeBytes: 10 * mib, durationSeconds: 65 },
                  line: "10.0 MB \u00b7 1:05" },
                { tag: "video with neither", item: { type: "VIDEO" }, line: "Video" },
                { tag: "one-page PDF", item: { type: "PDF", pageCount: 1 }, line: "1 pages" },
                { tag: "sized PDF", item: { type: "PDF", fileSize: 2 * mib, pageCount: 12 }, line: "2.0 MB \u00b7 12 pages" },
                { tag: "bare PDF", item: { type: "PDF" }, line: "PDF" },
                { tag: "another type", item: { type: "AUDIO" }, line: "AUDIO" },
                { tag: "no item", item: null, line: "" }
            ]
        }

        function test_metadataLines(row) {
            const page = host.push("")
            compare(page.resourceMetadata(row.item), row.line)
        }

        function test_downloadSummaries_data() {
            return [
                { tag: "two sizes", item: { videoRenditions: [
                      { url: "https://cdn.invalid/a.mp4", mp4FileSize: 100 * mib },
                      { hlsUrl: "https://cdn.invalid/b.m3u8", fileSizeBytes: 300 * mib }] },
                  summary: "2 quality options \u00b7 100.0\u2013300.0 MB each" },
                { tag: "one", item: { playback: { downloads: [{ url: "https://cdn.invalid/a.mp4", fileSize: 5 * mib }] } },
                  summary: "1 quality option \u00b7 5.0 MB each" },
                { tag: "one size missing", item: { videoRenditions: [
                      { url: "https://cdn.invalid/a.mp4", fileSize: 5 * mib }, { url: "https://cdn.invalid/b.mp4" }] },
                  summary: "" },
                { tag: "a PDF", item: { type: "PDF", videoRenditions: [{ url: "https://cdn.invalid/a", fileSize: 1 }] },
                  summary: "" }
            ]
        }

        function test_downloadSummaries(row) {
            const page = host.push("")
            compare(page.videoDownloadSummary(row.item), row.summary)
        }

        // The client has heard the server's time from two answers, with the computer's clock this
        // many seconds ahead of the server's. Returns the server's time now, in milliseconds.
        function hearServersTime(computerAheadBy) {
            TestSetup.stampServerDates(true, -computerAheadBy)
            verify(TestSetup.talkToServer(2), "the server answered twice")
            verify(ServerTime.confirmed)
            return Date.now() - computerAheadBy * 1000
        }

        // A click on a quiz that starts later only says when: nothing opens or is recorded. One
        // whose start does not parse is open now.
        function test_quizAvailability() {
            hearServersTime(0)
            const page = openLoaded()
            const later = record(page, "qz-later")
            verify(page.quizStartsLater(later))
            const startsText = "Starts " + DisplayFormat.dateTime(new Date(later.startsAt))
            compare(page.quizAvailabilityText(later), startsText)
            const laterTile = findChild(shownTile(page, "s1", "qz-later"), "resourceListTilePointer")
            compare(findChild(tile(page, "s1", "qz-later"), "resourceContextLabel").text, startsText)
            mouseClick(laterTile)
            compare(Snackbar.message, startsText)
            compare(Snackbar.severity, "info")
            compare(host.stack.depth, 1)
            verify(recent("qz-later") === undefined)
            compare(Object.keys(storedView(page)).length, 0, "nothing is saved either")

            const now = record(page, "qz-now")
            verify(!page.quizStartsLater(now))
            compare(page.quizAvailabilityText(now), "Available now")
            compare(page.quizAvailabilityText(record(page, "v1")), "", "only quizzes say when they open")
            mouseClick(findChild(shownTile(page, "s1", "qz-now"), "resourceListTilePointer"))
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.quizId, "qz-now")
            compare(recent("qz-now").r_type, "QUIZ")
        }

        function quizSections(opened, opens) {
            return [{ id: "s1", title: "Quizzes", order: 1, content: [],
                      quizzes: [{ id: "qz-opened", title: "Opened quiz", type: "TIMED", startsAt: opened, order: 1 },
                                { id: "qz-soon", title: "Soon quiz", type: "TIMED", startsAt: opens, order: 2 }] }]
        }

        // The computer's clock is ten minutes off the server's either way: a quiz the server opened
        // a minute ago opens from its tile, and one it opens in a minute and a half names its start
        // and opens nothing, by the server's time as its answers told it.
        function test_quizWindowIsTheServers_data() {
            return [{ tag: "computer ten minutes fast", computerAheadBy: 600 },
                    { tag: "computer ten minutes slow", computerAheadBy: -600 }]
        }

        function test_quizWindowIsTheServers(data) {
            const serverNow = hearServersTime(data.computerAheadBy)
            const opened = new Date(serverNow - 60 * 1000).toISOString()
            const opens = new Date(serverNow + 90 * 1000).toISOString()
            const page = openLoaded(quizSections(opened, opens))
            const soon = record(page, "qz-soon")
            const startsText = "Starts " + DisplayFormat.dateTime(new Date(opens))
            verify(page.quizStartsLater(soon))
            compare(findChild(tile(page, "s1", "qz-soon"), "resourceContextLabel").text, startsText)
            verify(!page.quizStartsLater(record(page, "qz-opened")))
            compare(findChild(tile(page, "s1", "qz-opened"), "resourceContextLabel").text, "Available now")

            mouseClick(findChild(shownTile(page, "s1", "qz-soon"), "resourceListTilePointer"))
            compare(Snackbar.message, startsText)
            compare(host.stack.depth, 1)
            mouseClick(findChild(shownTile(page, "s1", "qz-opened"), "resourceListTilePointer"))
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.quizId, "qz-opened")
        }

        // Before two answers of the server agree on its time, the computer's clock (ten minutes
        // fast here) refuses nothing: the quiz opens, and its page shows what the server says.
        function test_withoutTheServersTimeTheServerDecides() {
            TestSetup.stampServerDates(true, -600)
            const serverNow = Date.now() - 600 * 1000
            const opens = new Date(serverNow + 90 * 1000).toISOString()
            Fixture.respond("quizzes/qz-soon", 200, { quiz: { id: "qz-soon", title: "Soon quiz", type: "TIMED",
                                                            startsAt: opens, durationSeconds: 600,
                                                            questions: [] } })
            Fixture.respond("quizzes/qz-soon/attempts", 200, [])
            const page = openLoaded(quizSections(new Date(serverNow - 60 * 1000).toISOString(), opens))
            verify(!ServerTime.confirmed, "one answer alone confirms nothing")
            const soon = record(page, "qz-soon")
            verify(!page.quizStartsLater(soon))
            compare(page.quizAvailabilityText(soon), "Starts " + DisplayFormat.dateTime(new Date(opens)),
                    "the start is still named by the best reading there is")

            mouseClick(findChild(shownTile(page, "s1", "qz-soon"), "resourceListTilePointer"))
            tryCompare(host.stack, "depth", 2, 60000)
            const quizPage = host.stack.currentItem
            compare(quizPage.quizId, "qz-soon")
            tryCompare(quizPage.quizController, "state", QuizController.Ready, 60000)
            tryVerify(() => ServerTime.confirmed, 60000, "the quiz's answers told the server's time")
            tryVerify(() => !quizPage.quizController.available, 60000)
            verify(!findChild(quizPage, "startQuizButton").enabled)
        }

        function test_headphonesRule_data() {
            return [
                { tag: "course requires, route refused", course: true, item: false, permits: false, opens: false },
                { tag: "item requires, route refused", course: false, item: true, permits: false, opens: false },
                { tag: "course requires, headphones on", course: true, item: false, permits: true, opens: true },
                { tag: "nothing required, route refused", course: false, item: false, permits: false, opens: true }
            ]
        }

        function test_headphonesRule(row) {
            const sections = actionSections()
            sections[0].content[0].requireHeadphones = row.item
            const page = openLoaded(sections, { requireHeadphones: row.course })
            HeadphoneMonitor.changeRoute(row.permits)
            page.openResource(record(page, "v1"))
            if (!row.opens) {
                compare(Snackbar.message, "Switch audio to wired or Bluetooth headphones before opening this video.")
                compare(Snackbar.severity, "warning")
                compare(host.stack.depth, 1)
                verify(recent("v1") === undefined, "a refused video is not recorded")
                compare(Object.keys(storedView(page)).length, 0, "nor is the view saved")
                return
            }
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.objectName, "videoPlayerPage")
            compare(host.stack.currentItem.headphonesRequired, row.course || row.item)
        }

        function test_openingAVideo() {
            const page = openLoaded()
            const lecture = record(page, "v1")
            mouseClick(findChild(tile(page, "s1", "v1"), "resourceListTilePointer"))
            tryCompare(host.stack, "depth", 2, 60000)
            const player = host.stack.currentItem
            compare(player.objectName, "videoPlayerPage")
            compare(player.videoUrl, media("master/master.m3u8"))
            compare(player.lectureId, "v1")
            compare(player.courseId, page.courseId)
            compare(player.sectionId, "s1")
            compare(player.videoTitle, "Sized lecture")
            compare(player.courseTitle, "Course " + page.courseId)
            compare(player.posterUrl, "")
            compare(player.videoFileSizeBytes, 999)
            compare(player.videoRenditions.length, 2)
            compare(player.videoRenditions[1].hlsPlaylistKey, "/media/master/360p/index.m3u8")
            compare(player.watermarkEnabled, true)
            compare(player.headphonesRequired, false)
            compare(player.initialPositionMs, 0)
            compare(player.downloadQualities.length, 0, "the page hands over no download qualities")

            const opened = recent("v1")
            compare([opened.r_id, opened.c_id, opened.sectionId, opened.title, opened.course, opened.r_type, opened.img,
                     opened.url, opened.completed, opened.watermarkEnabled, opened.isShareable],
                    ["v1", page.courseId, "s1", "Sized lecture", "Course " + page.courseId, "VIDEO", "",
                     media("master/master.m3u8"), false, true, false])

            // The next opening starts where the lecture was left, from the item's own section
            // whichever is selected.
            popBack(page)
            page.selectNode(page.outline.byId["s1-1"])
            tryCompare(page, "pendingSectionNavigationId", "", 60000)
            LearningProgress.updateVideoPosition("v1", 4200, 6000, true)
            page.openResource(lecture)
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.initialPositionMs, 4200)
            compare(host.stack.currentItem.sectionId, "s1")

            // A record without a section of its own takes the selected one.
            popBack(page)
            page.openResource({ id: "loose", title: "", url: media("mp4/lecture.mp4") })
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.sectionId, "s1-1")
            compare(host.stack.currentItem.videoTitle, "Lesson")
            compare(recent("loose").sectionId, "s1-1")
            compare(recent("loose").r_type, "VIDEO")
        }

        function test_openingAPdf() {
            const page = openLoaded()
            page.openResource(record(page, "p1"))
            tryCompare(host.stack, "depth", 2, 60000)
            const viewer = host.stack.currentItem
            compare(viewer.objectName, "pdfViewerPage")
            compare(viewer.sourceUrl, media("pdf/handout.pdf"), "the document's own address, not the playback one")
            compare(viewer.pdfTitle, "Shared notes")
            compare(viewer.resourceId, "p1")
            compare(viewer.courseId, page.courseId)
            compare(viewer.sectionId, "s1")
            compare(viewer.isShareable, true)
            compare(viewer.watermarkEnabled, true)
            compare(viewer.initialPageIndex, -1)
            compare(recent("p1").url, "https://elsewhere.invalid/p1.m3u8", "the record keeps the playback address")

            popBack(page)
            LearningProgress.updatePdfPage("p1", 4, 9)
            page.openResource(record(page, "p1"))
            tryCompare(host.stack, "depth", 2, 60000)
            compare(host.stack.currentItem.initialPageIndex, 4)
        }

        // An item of another type is refused after the view was saved; nothing is recorded.
        function test_unsupportedType() {
            const page = openLoaded()
            page.openResource(record(page, "au1"))
            compare(Snackbar.message, "This course item type is not supported yet.")
            compare(Snackbar.severity, "warning")
            compare(host.stack.depth, 1)
            verify(recent("au1") === undefined)
            compare(storedView(page).topId, "s1")
        }

        // The opening writes the view at once, with a collapse whose own save still waits.
        function test_openingSavesTheViewAtOnce() {
            const page = openLoaded()
            const waiting = findChild(page, "viewSaveTimer")
            page.toggleSection("s1-1")
            verify(waiting.running)
            compare(Object.keys(storedView(page)).length, 0)
            page.openResource(record(page, "p1"))
            compare(storedView(page).collapsed, ["s1-1"])
            compare(storedView(page).sectionId, "s1")
            verify(!waiting.running, "the waiting save is spent")
        }

        function test_pdfDownloadStartsAtOnce() {
            const sections = actionSections()
            delete sections[0].content[1].playback
            const page = openLoaded(sections)
            const popup = findChild(page, "downloadQualityPopup")
            mouseClick(findChild(pointAt(tile(page, "s1", "p1")), "downloadMainArea"))
            verify(!popup.visible, "a document has no quality to choose")
            const pdf = task("p1")
            verify(pdf, "the download starts at once")
            compare(pdf.url, media("pdf/handout.pdf"))
            compare(pdf.type, "PDF")
            compare(pdf.title, "Shared notes")
            compare(pdf.masterUrl, "")
            compare(pdf.qualityChoices.length, 0)
            compare(pdf.courseTitle, "Course " + page.courseId)
            compare(pdf.isShareable, true)
            compare(pdf.watermarkEnabled, true)
            tryVerify(() => DownloadManager.isDownloaded("p1"), 60000)
            compare(Fixture.requestCount("/media/pdf/handout.pdf"), 1)
        }

        function test_videoDownloadAsksForAQuality() {
            const page = openLoaded()
            const popup = findChild(page, "downloadQualityPopup")
            mouseClick(findChild(pointAt(tile(page, "s1", "v1")), "downloadMainArea"))
            tryCompare(popup, "opened", true, 60000)
            compare(popup.videoTitle, "Sized lecture")
            compare(popup.qualities.map(choice => choice.url),
                    [media("master/240p/index.m3u8"), media("master/360p/index.m3u8")])
            compare(popup.qualities.map(choice => choice.label), ["240p", "360p"])
            verify(task("v1") === undefined, "nothing starts before a choice")
            compare(page.pendingDownloadResource.masterUrl, media("master/master.m3u8"))

            // Cancel starts nothing and keeps the request, which the next one replaces.
            mouseClick(findChild(popup.contentItem, "downloadQualityCancelButton"))
            tryCompare(popup, "visible", false, 60000)
            verify(task("v1") === undefined)
            compare(page.pendingDownloadResource.lectureId, "v1")
            verify(Fixture.settle())
            compare(Fixture.requestCount("/media/master/240p/index.m3u8") + Fixture.requestCount("/media/master/360p/index.m3u8"), 0)

            page.downloadResource(record(page, "x1"))
            tryCompare(popup, "opened", true, 60000)
            compare(page.pendingDownloadResource.lectureId, "x1")
            compare(popup.qualities.map(choice => choice.label), ["Original"], "a lecture without renditions offers one")
            compare(popup.qualities[0].url, record(page, "x1").url)
            popup.close()
            tryCompare(popup, "visible", false, 60000)

            page.downloadResource(record(page, "v1"))
            tryCompare(popup, "opened", true, 60000)
            Fixture.clearMessages()
            const list = findChild(popup.contentItem, "downloadQualityList")
            tryVerify(() => findChild(list, "downloadQualityRow-1") !== null, 60000)
            mouseClick(findChild(list, "downloadQualityRow-1"))
            tryCompare(popup, "visible", false, 60000)
            compare(page.pendingDownloadResource, null)
            const video = task("v1")
            verify(video)
            compare(video.url, media("master/360p/index.m3u8"))
            compare(video.masterUrl, media("master/master.m3u8"))
            compare(video.qualityChoices.map(choice => choice.url),
                    [media("master/240p/index.m3u8"), media("master/360p/index.m3u8")])
            compare(video.isShareable, false)
            compare(video.title, "Sized lecture")
            tryVerify(() => Fixture.requestCount("/media/master/360p/index.m3u8") >= 1, 60000)
            tryVerify(() => DownloadManager.isDownloaded("v1"), 60000)
            // The engine reads the chosen playlist, then keeps it with its segments; nothing else
            // of the lecture's is fetched, the master playlist included.
            const fetched = Fixture.requests().map(request => request.path).filter(path => path.startsWith("/media/"))
            verify(fetched.length > 0)
            verify(fetched.every(path => path.startsWith("/media/master/360p/") || path === "/media/master/key.bin"),
                   JSON.stringify(fetched))

            // The console names the quality, never its address.
            const said = Fixture.messages().filter(line => line.indexOf("Starting download for selected quality:") >= 0)
            compare(said.length, 1)
            verify(said[0].endsWith("Starting download for selected quality: 360p"), said[0])
            verify(Fixture.messages().every(line => line.indexOf("/media/master/360p") < 0))
        }

        function test_downloadFailureSaysWhy() {
            const sections = actionSections()
            sections[0].content[1].url = Fixture.url("/missing/notes.pdf")
            delete sections[0].content[1].playback
            Fixture.respond("/missing/notes.pdf", 404, "gone")
            const page = openLoaded(sections)
            page.downloadResource(record(page, "p1"))
            tryVerify(() => downloadFailures.count > 0, 60000)
            const failure = downloadFailures.signalArguments[0][1]
            verify(failure.userMessage !== "")
            tryCompare(Snackbar, "message", "Couldn't download: " + failure.userMessage, 60000)
            compare(Snackbar.severity, "error")
        }

        // The folder the save dialog starts in, in the test's own home folder.
        function exportFolder() {
            return PdfController.exportFolder().toString()
        }

        // Two shareable documents whose answers the test holds, and one that may not be shared.
        function exportSections() {
            Fixture.script("/export/first.pdf", [{ status: 200, mediaFile: "pdf/handout.pdf", held: true }])
            Fixture.script("/export/second.pdf", [{ status: 200, mediaFile: "pdf/handout.pdf", held: true }])
            const sections = actionSections()
            sections[0].content.push({ id: "p-first", title: "First notes", type: "PDF", order: 7, isShareable: true,
                                       url: Fixture.url("/export/first.pdf") })
            sections[0].content.push({ id: "p-second", title: "Second notes", type: "PDF", order: 8, isShareable: true,
                                       url: Fixture.url("/export/second.pdf") })
            sections[0].content.push({ id: "p-private", title: "Private notes", type: "PDF", order: 9,
                                       url: media("pdf/lecture.pdf") })
            return sections
        }

        // The spinner is made only while the export runs.
        function exportBusy(page, id) {
            const spinner = findChild(tile(page, "s1", id), "resourceExportSpinner")
            return spinner !== null && spinner.visible
        }

        function test_exportAsksForADestination() {
            const page = openLoaded(exportSections())
            const dialog = findChild(page, "pdfSaveDialog")
            page.requestPdfExport(record(page, "p-private"))
            compare(page.pendingPdfExport, null, "a document that may not be shared is not exported")
            verify(!dialog.visible)

            mouseClick(findChild(tile(page, "s1", "p1"), "resourceExportButton"))
            compare(page.pendingPdfExport.id, "p1")
            tryCompare(dialog, "visible", true, 60000)
            verify(dialog.selectedFile.toString().endsWith("/Shared notes.pdf"), dialog.selectedFile)
            // A second request while the destination is chosen is ignored.
            page.requestPdfExport(record(page, "p-first"))
            compare(page.pendingPdfExport.id, "p1")
            verify(dialog.selectedFile.toString().endsWith("/Shared notes.pdf"))

            dialog.reject()
            tryCompare(page, "pendingPdfExport", null, 60000)
            page.requestPdfExport(record(page, "p-first"))
            compare(page.pendingPdfExport.id, "p-first")
            tryCompare(dialog, "visible", true, 60000)
            verify(dialog.selectedFile.toString().endsWith("/First notes.pdf"))
            dialog.reject()
            tryCompare(page, "pendingPdfExport", null, 60000)
            verify(Fixture.settle())
            compare(Fixture.requestCount("/export/first.pdf"), 0, "a cancelled export fetches nothing")
        }

        // A page made before it joined a window still opens its save dialog.
        function test_dialogOfAPageMadeOutsideAWindow() {
            const id = host.nextCourseId()
            Fixture.respond(host.pathOf(id), 200, host.body(id, exportSections()))
            const page = createTemporaryObject(Qt.createComponent(host.courseDocument), null, { courseId: id })
            verify(page)
            page.parent = root
            page.anchors.fill = root
            compare(TestSetup.unmetWithin({
                "page.displaySections.length > 0": () => page.displaySections.length > 0,
                "!page.restoringView": () => !page.restoringView,
                "page.selectedTopId !== \"\"": () => page.selectedTopId !== ""
            }, 60000), "")
            const dialog = findChild(page, "pdfSaveDialog")
            page.requestPdfExport(record(page, "p1"))
            tryCompare(dialog, "visible", true, 60000)
            dialog.reject()
            tryCompare(page, "pendingPdfExport", null, 60000)
        }

        // A destination that is no local file starts nothing: the error, and no busy tile.
        function test_exportThatCannotStart() {
            const page = openLoaded(exportSections())
            const dialog = findChild(page, "pdfSaveDialog")
            page.requestPdfExport(record(page, "p1"))
            dialog.exportAccepted("https://elsewhere.invalid/notes.pdf")
            compare(Snackbar.message, "The PDF export could not be started.")
            compare(Snackbar.severity, "error")
            compare(page.activePdfExportId, "")
            compare(page.activePdfExportResourceId, "")
            compare(page.pendingPdfExport, null)
            verify(!exportBusy(page, "p1"))
            dialog.close()
        }

        // The dialog's answer as it reaches the page; the dialog's own accepting is its own test's.
        function exportThroughDialog(page, id, fileName) {
            const dialog = findChild(page, "pdfSaveDialog")
            page.requestPdfExport(record(page, id))
            tryCompare(dialog, "visible", true, 60000)
            dialog.close()
            dialog.exportAccepted(exportFolder() + "/" + fileName)
            compare(page.pendingPdfExport, null)
        }

        function test_trackedExportReports() {
            const page = openLoaded(exportSections())
            exportThroughDialog(page, "p-first", "first.pdf")
            const first = page.activePdfExportId
            verify(first !== "")
            compare(page.activePdfExportResourceId, "p-first")
            verify(exportBusy(page, "p-first"), "the tracked export's tile is busy")
            tryVerify(() => Fixture.requestCount("/export/first.pdf") === 1, 60000)

            // A second export replaces the tracked one: only its result is told.
            exportThroughDialog(page, "p-second", "second.pdf")
            verify(page.activePdfExportId !== first)
            verify(!exportBusy(page, "p-first"))
            verify(exportBusy(page, "p-second"))
            tryVerify(() => Fixture.requestCount("/export/second.pdf") === 1, 60000)
            Fixture.release("/export/second.pdf")
            tryCompare(Snackbar, "message", "PDF saved successfully.", 60000)
            compare(Snackbar.severity, "success")
            compare(page.activePdfExportId, "")
            verify(!exportBusy(page, "p-second"))
            Snackbar.clear()
            Fixture.release("/export/first.pdf")
            tryVerify(() => exportsCompleted.signalArguments.some(args => args[0] === first), 60000)
            compare(Snackbar.message, "", "the superseded export says nothing")

            // A tracked export that fails says why.
            exportThroughDialog(page, "p-second", "no-such-folder/second.pdf")
            compare(page.activePdfExportResourceId, "p-second")
            tryVerify(() => Fixture.requestCount("/export/second.pdf") === 2, 60000)
            Fixture.release("/export/second.pdf")
            tryCompare(Snackbar, "message", "The document could not be saved to that location.", 60000)
            compare(Snackbar.severity, "error")
            compare(page.activePdfExportResourceId, "")
            verify(!exportBusy(page, "p-second"))
        }
    }
}
