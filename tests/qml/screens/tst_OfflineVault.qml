import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The offline vault on the home page, over the real download manager, learning progress and
// identity, whose requests reach the fixture server. Every row's state comes from a real download
// of the fixture's media: run to completion, its body held (running), paused after 64 KiB,
// paused before its first byte, or fed the master playlist in place of a rendition (damaged).
Item {
    id: root

    width: 1280
    height: 768

    readonly property string profilePath: "users/me?include=enrollments"
    readonly property string posterPath: "/media/images/physics.png"
    readonly property var profile: ({
        id: "u-1",
        fullName: "Sara Omar",
        enrollments: [{ courseId: "c-1", progress: 0.5,
                        course: { id: "c-1", title: "Physics", imageUrl: Fixture.url(posterPath) } }]
    })
    readonly property int stallBytes: 65536

    // The client's own typeface, as its start-up registers it, for what depends on text widths.
    Repeater {
        model: ["Regular", "Medium", "SemiBold", "Bold"]

        delegate: Item {
            required property string modelData

            readonly property FontLoader loader: FontLoader {
                source: "qrc:/qt/qml/Quorin/assets/fonts/IBMPlexSansArabic-" + modelData + ".ttf"
            }
        }
    }

    Component {
        id: hostComponent

        HomePageHost {}
    }

    // A vault of its own, outside any page stack.
    Component {
        id: vaultComponent

        OfflineVault {
            width: 360
            height: 420
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    TestCase {
        id: testCase

        name: "OfflineVault"
        when: windowShown

        property int serial: 0
        // Targets whose answers a test holds; released once its downloads are gone.
        property var heldTargets: []
        property var spies: []

        function initTestCase() {
            TestSetup.attachPerformanceWindow(root.Window.window)
            tryVerify(() => DownloadManager.canDownload, 60000, "the vault starts over the in-memory keychain")
        }

        function init() {
            // The player opened on a downloaded lecture finds no audio server here, and says so.
            // Besides the audio output's, the two warnings Qt's PDF module gives as it opens and closes a
            // document.
            failOnWarning(/^(?![\s\S]*Failed to connect: Connection refused|QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.reset()
            Fixture.respond(root.profilePath, 200, root.profile)
            Fixture.respond("notifications/unread-count", 200, { count: 0 })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            serial += 1
        }

        function cleanup() {
            for (const each of spies)
                each.target = null
            spies = []
            // The manager's list is read afresh at each step, so the ids are taken first.
            const lectureIds = DownloadManager.allDownloads.map(each => each.lectureId)
            for (const lectureId of lectureIds)
                DownloadManager.deleteDownload(lectureId)
            for (const target of heldTargets)
                Fixture.release(target)
            heldTargets = []
            if (!DownloadManager.canDownload) {
                TestSetup.releaseVaultRead()
                TestSetup.startVault()
                tryVerify(() => DownloadManager.canDownload, 60000)
            }
            VideoPlaybackSession.stop("test_reset")
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function cleanupTestCase() {
            SettingsController.detailedDiagnosticsEnabled = false
            SettingsController.animationSpeedMultiplier = 1
        }

        // A tile makes its controls when a hand comes to it, as the pointer does before a click.
        function pointAt(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            return item
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function spy(target, signalName) {
            const made = createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
            spies.push(made)
            return made
        }

        // Runs once the calls deferred so far (Qt.callLater) have run.
        function nextTurn() {
            let done = false
            Qt.callLater(() => done = true)
            tryVerify(() => done, 60000)
        }

        function logCount(event) {
            return TestSetup.logRecords(event).length
        }

        function makeHome(width) {
            const host = createTemporaryObject(hostComponent, root, { width: width || 1280, height: 768 })
            verify(host)
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            return host
        }

        function drawerOf(host) {
            const drawer = named(host.page, "homeWideVaultDrawer")
            tryCompare(drawer, "width", host.page.vaultWidth, 60000)
            return drawer
        }

        function overlayOf(host) {
            return named(host.page, "homeVaultDrawer")
        }

        function rowOf(vault, lectureId) {
            tryVerify(() => findChild(vault, "vaultRow-" + lectureId) !== null, 60000, lectureId)
            return findChild(vault, "vaultRow-" + lectureId)
        }

        function stateOf(vault, lectureId) {
            return rowOf(vault, lectureId).metadata
        }

        // The list is made anew at every change of the manager's list: each look finds the row again.
        function waitForState(vault, lectureId, text) {
            tryVerify(() => {
                const found = findChild(vault, "vaultRow-" + lectureId)
                return found !== null && found.metadata === text
            }, 60000, lectureId + " reads " + text)
        }

        function order(vault) {
            const list = named(vault, "vaultDownloadsList")
            const ids = []
            for (let index = 0; index < list.count; ++index)
                ids.push(list.itemAtIndex(index).resourceId)
            return ids
        }

        function clickRow(vault, lectureId) {
            const row = rowOf(vault, lectureId)
            mouseClick(row, row.width * 0.4, row.height / 2)
        }

        function clickControl(vault, lectureId) {
            const area = named(pointAt(rowOf(vault, lectureId)), "downloadMainArea")
            mouseClick(area, area.width / 2, area.height / 2)
        }

        function noticeOf(vault) {
            return named(vault, "vaultNotice")
        }

        function popupOf(vault) {
            return named(vault, "vaultRepairPopup")
        }

        function row(lectureId) {
            return DownloadManager.allDownloads.find(each => each.lectureId === lectureId)
        }

        // The fixture's path of a lecture's own copy of a media file.
        function target(file, lectureId) {
            return "/media/" + file + "?lecture=" + lectureId
        }

        function start(lectureId, options) {
            const o = Object.assign({
                courseId: "c-1",
                url: Fixture.url(target("mp4/lecture.mp4", lectureId)),
                title: "Lecture " + lectureId,
                type: "VIDEO",
                masterUrl: "",
                choices: [],
                courseTitle: "Physics"
            }, options || {})
            DownloadManager.startDownload(o.courseId, lectureId, o.url, o.title, o.type, o.masterUrl, o.choices,
                                          o.courseTitle, true, false)
        }

        function downloaded(lectureId, options) {
            const file = options && options.type === "PDF" ? "pdf/lecture.pdf" : "mp4/lecture.mp4"
            start(lectureId, Object.assign({ url: Fixture.url(target(file, lectureId)) }, options || {}))
            tryVerify(() => DownloadManager.isDownloaded(lectureId), 60000, lectureId + " downloads")
        }

        function hold(path, answers) {
            Fixture.script(path, answers)
            heldTargets.push(path)
        }

        // Its body held: the download runs until the test ends.
        function running(lectureId, options) {
            const path = target("mp4/lecture.mp4", lectureId)
            hold(path, [{ mediaFile: "mp4/lecture.mp4", held: true }])
            start(lectureId, options)
            tryVerify(() => Fixture.requestCount(path) === 1, 60000)
        }

        // 64 KiB, then a stalled connection, then a pause; afterAnswer is what a resume gets.
        function pausedWithData(lectureId, afterAnswer) {
            const path = target("mp4/lecture.mp4", lectureId)
            hold(path, [{ mediaFile: "mp4/lecture.mp4", stallAfterBytes: root.stallBytes },
                        afterAnswer || { mediaFile: "mp4/lecture.mp4", held: true }])
            start(lectureId)
            const size = Fixture.mediaFileSize("mp4/lecture.mp4")
            tryVerify(() => Math.round(DownloadManager.getProgress(lectureId) * size) === root.stallBytes, 60000)
            DownloadManager.pauseDownload(lectureId)
        }

        // Paused while its first answer is held: nothing received.
        function pausedEmpty(lectureId, options) {
            const path = target("mp4/lecture.mp4", lectureId)
            hold(path, [{ mediaFile: "mp4/lecture.mp4", held: true }, { mediaFile: "mp4/lecture.mp4", held: true }])
            start(lectureId, options)
            tryVerify(() => Fixture.requestCount(path) === 1, 60000)
            DownloadManager.pauseDownload(lectureId)
        }

        // The master playlist given as the media URL.
        function damaged(lectureId, options) {
            start(lectureId, Object.assign({ url: Fixture.url(target("master/master.m3u8", lectureId)) }, options || {}))
            tryVerify(() => DownloadManager.isDamaged(lectureId), 60000, lectureId + " ends damaged")
        }

        // Rows and their states

        function test_orderFollowsTheLectureIds() {
            const host = makeHome()
            const drawer = drawerOf(host)
            for (const lectureId of ["a", "B", "9", "10"])
                running(lectureId)
            tryCompare(named(drawer, "vaultDownloadsList"), "count", 4, 60000)
            compare(order(drawer), ["10", "9", "B", "a"])
            clickRow(drawer, "9")
            waitForState(drawer, "9", "Paused")
            compare(order(drawer), ["10", "9", "B", "a"])
            clickRow(drawer, "9")
            waitForState(drawer, "9", "Downloading...")
            compare(order(drawer), ["10", "9", "B", "a"])
        }

        function test_stateTexts() {
            const host = makeHome()
            const drawer = drawerOf(host)
            downloaded("s1-" + serial)
            pausedEmpty("s2-" + serial)
            running("s3-" + serial)
            damaged("s4-" + serial)
            compare(stateOf(drawer, "s1-" + serial), "Downloaded")
            compare(stateOf(drawer, "s2-" + serial), "Paused")
            compare(stateOf(drawer, "s3-" + serial), "Downloading...")
            compare(stateOf(drawer, "s4-" + serial), "Damaged — download again or remove")
            verify(rowOf(drawer, "s4-" + serial).isDamaged)
            verify(!rowOf(drawer, "s1-" + serial).isDamaged)
            compare(rowOf(drawer, "s1-" + serial).contextText, "Physics")
            compare(named(drawer, "vaultEmptyText").visible, false)
        }

        // A lecture title of the sample course shows whole in the drawer of a 1600 px window, where
        // the vault has the room; at 1100 px, where the drawer first shows, it is cut.
        function test_titleShowsWholeWhereThereIsRoom_data() {
            return [
                { tag: "1600 px", width: 1600, whole: true },
                { tag: "1100 px", width: 1100, whole: false }
            ]
        }

        function test_titleShowsWholeWhereThereIsRoom(data) {
            tryVerify(() => Qt.fontFamilies().indexOf(Theme.fontFamily) >= 0, 60000, "the client's typeface")
            const host = makeHome(data.width)
            const drawer = drawerOf(host)
            downloaded("t1-" + serial, { title: "Worked example: free fall" })
            const title = named(rowOf(drawer, "t1-" + serial), "resourceTitleLabel")
            verify(TestSetup.waitForLayout(title), "the row is laid out")
            compare(title.truncated, !data.whole)
        }

        function test_emptyVault() {
            const host = makeHome()
            const text = named(drawerOf(host), "vaultEmptyText")
            verify(text.visible)
            compare(text.text, "No downloads yet.\nStart caching videos to watch them offline!")
        }

        // Clicks on a row, by its state

        function test_damagedRowWithoutStoredChoicesProbesItsMaster() {
            const lectureId = "probe-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            damaged(lectureId)
            const master = target("master/master.m3u8", lectureId)
            const before = Fixture.requestCount(master)
            clickRow(drawer, lectureId)
            const popup = popupOf(drawer)
            tryCompare(popup, "opened", true, 60000)
            compare(Fixture.requests(master).length, before + 1)
            compare(Fixture.requests(master)[before].method, "GET")
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false, 60000)
            verify(DownloadManager.isDamaged(lectureId), "never opened, paused or resumed")
        }

        function test_downloadedVideoOpensThePlayer() {
            const lectureId = "video-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            downloaded(lectureId)
            // Watched before, from the course page, which stored the course's picture.
            LearningProgress.recordOpened(lectureId, "c-1", "s-1", "Lecture " + lectureId, "Physics", "VIDEO",
                                          Fixture.url(root.posterPath), "https://example.org/v.m3u8", false, true,
                                          false)
            LearningProgress.updateVideoPosition(lectureId, 42000, 100000, true)
            let depthAtRecording = -1
            const note = () => {
                if (depthAtRecording < 0 && LearningProgress.recentItems[0].url === Fixture.url(target("mp4/lecture.mp4", lectureId)))
                    depthAtRecording = host.stack.depth
            }
            LearningProgress.recentItemsChanged.connect(note)
            clickRow(drawer, lectureId)
            LearningProgress.recentItemsChanged.disconnect(note)
            compare(depthAtRecording, 1, "recorded before the page is pushed")
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            const player = host.stack.currentItem
            compare(player.objectName, "videoPlayerPage")
            compare(player.videoUrl, Fixture.url(target("mp4/lecture.mp4", lectureId)))
            compare(player.lectureId, lectureId)
            compare(player.courseId, "c-1")
            compare(player.videoTitle, "Lecture " + lectureId)
            compare(player.courseTitle, "Physics")
            compare(player.posterUrl, Fixture.url(root.posterPath))
            compare(player.initialPositionMs, 42000)
            compare(player.sectionId, "")
            const recent = LearningProgress.recentItems[0]
            compare(recent.r_id, lectureId)
            compare(recent.sectionId, "")
            compare(recent.course, "Physics")
            compare(recent.img, Fixture.url(root.posterPath), "the rail keeps the course's picture")
        }

        function test_downloadedPdfOpensTheViewer() {
            const lectureId = "pdf-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            downloaded(lectureId, { type: "PDF", title: "Notes" })
            clickRow(drawer, lectureId)
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            const viewer = host.stack.currentItem
            compare(viewer.offlineResourceId, lectureId)
            compare(viewer.resourceId, lectureId)
            compare(viewer.pdfTitle, "Notes")
            compare(viewer.courseId, "c-1")
            compare(viewer.initialPageIndex, -1)
            compare(viewer.sourceUrl, "")
            compare(viewer.sectionId, "")
            compare(LearningProgress.recentItems[0].r_type, "PDF")
        }

        function test_pausedRowWithDataResumesWhereItStopped() {
            const lectureId = "resume-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            pausedWithData(lectureId)
            waitForState(drawer, lectureId, "Paused")
            clickRow(drawer, lectureId)
            const path = target("mp4/lecture.mp4", lectureId)
            tryVerify(() => Fixture.requests(path).length === 2, 60000)
            const resumed = Fixture.requests(path)[1]
            compare(resumed.method, "GET")
            compare(resumed.headers["range"], "bytes=" + root.stallBytes + "-")
            waitForState(drawer, lectureId, "Downloading...")
        }

        function test_runningRowPauses() {
            const lectureId = "pause-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            running(lectureId)
            compare(stateOf(drawer, lectureId), "Downloading...")
            clickRow(drawer, lectureId)
            waitForState(drawer, lectureId, "Paused")
            // The held body now finds no transfer to feed.
            Fixture.release(target("mp4/lecture.mp4", lectureId))
            verify(Fixture.settle())
            compare(DownloadManager.getProgress(lectureId), 0)
            compare(stateOf(drawer, lectureId), "Paused")
            compare(Fixture.requestCount(target("mp4/lecture.mp4", lectureId)), 1)
        }

        function test_downloadedRowOutsideAPageStackRecordsNothing() {
            const lectureId = "bare-" + serial
            const vault = createTemporaryObject(vaultComponent, root)
            downloaded(lectureId)
            const revision = LearningProgress.revision
            const recent = JSON.stringify(LearningProgress.recentItems)
            clickRow(vault, lectureId)
            nextTurn()
            compare(LearningProgress.revision, revision)
            compare(JSON.stringify(LearningProgress.recentItems), recent)
        }

        // Course titles: stored with the download, else found, else unknown

        function test_courseTitles_data() {
            return [
                { tag: "enrolled", courseId: "c-1", shown: "Physics", stored: "Physics" },
                { tag: "recent item", courseId: "c-9", recent: "Chemistry", shown: "Chemistry", stored: "Chemistry" },
                { tag: "found nowhere", courseId: "c-77", shown: "Unknown course", stored: "" }
            ]
        }

        function test_courseTitles(data) {
            const lectureId = "title-" + serial
            if (data.recent)
                LearningProgress.recordOpened("seen-" + serial, data.courseId, "", "Seen lesson", data.recent, "VIDEO",
                                              "", "https://example.org/seen.m3u8", false, true, false)
            const host = makeHome()
            const drawer = drawerOf(host)
            const overlay = overlayOf(host)
            const changes = spy(DownloadManager, "downloadsChanged")
            start(lectureId, { courseId: data.courseId, courseTitle: "" })
            DownloadManager.pauseDownload(lectureId)
            changes.clear()
            compare(rowOf(drawer, lectureId).contextText, data.shown, "shown at once")
            compare(rowOf(overlay, lectureId).contextText, data.shown)
            compare(row(lectureId).courseTitle, "")
            nextTurn()
            compare(row(lectureId).courseTitle, data.stored)
            compare(changes.count, data.stored === "" ? 0 : 1, "stored once for both")
            nextTurn()
            compare(changes.count, data.stored === "" ? 0 : 1)
            compare(rowOf(drawer, lectureId).contextText, data.shown)
        }

        // The tile's download control

        function test_downloadedControlAsksBeforeRemoving() {
            const lectureId = "remove-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            downloaded(lectureId)
            const deletions = logCount("confirmed_deletion")
            clickControl(drawer, lectureId)
            // Made by the click that needs it.
            const dialog = named(rowOf(drawer, lectureId), "downloadRemovalDialog")
            tryCompare(dialog, "opened", true, 60000)
            compare(dialog.headerText, "Remove download?")
            mouseClick(named(dialog.footer, "quorinDialogCancelButton"))
            tryCompare(dialog, "visible", false, 60000)
            verify(DownloadManager.isDownloaded(lectureId), "Cancel keeps it")
            verify(findChild(drawer, "vaultRow-" + lectureId) !== null)
            clickControl(drawer, lectureId)
            const again = named(rowOf(drawer, lectureId), "downloadRemovalDialog")
            tryCompare(again, "opened", true, 60000)
            mouseClick(named(again.footer, "quorinDialogConfirmButton"))
            tryVerify(() => row(lectureId) === undefined, 60000)
            tryVerify(() => findChild(drawer, "vaultRow-" + lectureId) === null, 60000)
            tryVerify(() => logCount("confirmed_deletion") === deletions + 1, 60000)
        }

        // The control of a download paused before its first byte reads "Download offline" and
        // hands its click over: it resumes, and nothing is deleted.
        function test_idleControlResumes() {
            const lectureId = "idle-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            pausedEmpty(lectureId)
            const control = named(pointAt(rowOf(drawer, lectureId)), "resourceDownloadAction")
            tryCompare(control, "mainToolTipText", "Download offline", 60000)
            const deletions = logCount("confirmed_deletion")
            clickControl(drawer, lectureId)
            const path = target("mp4/lecture.mp4", lectureId)
            tryVerify(() => Fixture.requests(path).length === 2, 60000)
            compare(Fixture.requests(path)[1].method, "GET")
            waitForState(drawer, lectureId, "Downloading...")
            verify(row(lectureId) !== undefined)
            compare(logCount("confirmed_deletion"), deletions)
        }

        // Completion

        function test_completion_data() {
            return [
                { tag: "sent", status: 200, notice: "" },
                { tag: "server down", status: 503,
                  notice: "The server is unavailable. Your change is saved and will sync automatically." }
            ]
        }

        function test_completion(data) {
            const lectureId = "done-" + serial
            const path = "contents/" + lectureId + "/progress"
            Fixture.respond(path, data.status, {})
            const host = makeHome()
            const drawer = drawerOf(host)
            pausedEmpty(lectureId)
            mouseClick(named(pointAt(rowOf(drawer, lectureId)), "resourceCompletionCheckBox"))
            tryVerify(() => Fixture.requests(path).length >= 1, 60000)
            const sent = Fixture.requests(path)[0]
            compare(sent.method, "POST")
            compare(sent.body, { isCompleted: true })
            verify(rowOf(drawer, lectureId).isCompleted)
            const notice = noticeOf(drawer)
            if (data.notice !== "") {
                tryCompare(notice, "message", data.notice, 60000)
                compare(notice.severity, "warning")
                verify(notice.visible)
                // The mark goes through once the server is back.
                Fixture.respond(path, 200, {})
                tryVerify(() => !LearningProgress.isPending(lectureId), 60000)
            } else {
                tryVerify(() => !LearningProgress.isPending(lectureId), 60000)
                compare(notice.message, "")
                verify(!notice.visible)
            }
        }

        // Repair of a damaged download

        function repairChoices(lectureId) {
            return [
                { label: "360p", url: Fixture.url("/media/master/360p/index.m3u8?choice=" + lectureId) },
                { label: "MP4", url: Fixture.url("/media/mp4/lecture.mp4?choice=" + lectureId) },
                { label: "Every quality", url: Fixture.url("/media/master/master.m3u8?choice=" + lectureId) },
                { label: "Gone", url: Fixture.url("/media/master/gone/index.m3u8?choice=" + lectureId) }
            ]
        }

        function test_repairChoice_data() {
            return [
                { tag: "media playlist", choice: 0, fetched: true, state: "Downloading...", notice: "" },
                { tag: "MP4 file", choice: 1, fetched: false, state: "Damaged — download again or remove",
                  notice: "Couldn't download: The selected video quality is not a media playlist." },
                { tag: "master playlist", choice: 2, fetched: true, state: "Damaged — download again or remove",
                  notice: "Couldn't download: Select a specific video quality, not Auto." },
                { tag: "playlist answered 404", choice: 3, fetched: true, state: "Damaged — download again or remove",
                  notice: "Couldn't download: The selected video quality could not be validated. The damaged download was preserved." }
            ]
        }

        function test_repairChoice(data) {
            const lectureId = "m-" + serial
            const choices = repairChoices(lectureId)
            // The chosen playlist passes its check, then holds the download it starts.
            const chosen = "/media/master/360p/index.m3u8?choice=" + lectureId
            hold(chosen, [{ mediaFile: "master/360p/index.m3u8" }, { mediaFile: "master/360p/index.m3u8", held: true }])
            Fixture.respond("/media/master/gone/index.m3u8?choice=" + lectureId, 404, "not found")
            const host = makeHome()
            const drawer = drawerOf(host)
            pausedEmpty("a-" + serial)
            damaged(lectureId, { title: "Waves", choices: choices })
            pausedEmpty("z-" + serial)
            compare(order(drawer), ["a-" + serial, lectureId, "z-" + serial])
            const cancelled = logCount("replacement_cancelled")

            clickRow(drawer, lectureId)
            const popup = popupOf(drawer)
            tryCompare(popup, "opened", true, 60000)
            compare(named(popup.contentItem, "downloadQualityHeader").text, "Download Waves")
            const list = named(popup.contentItem, "downloadQualityList")
            compare(list.count, 4)
            tryVerify(() => list.itemAtIndex(3) !== null, 60000)
            for (let index = 0; index < 4; ++index) {
                const line = list.itemAtIndex(index)
                compare(named(line, "downloadQualityLabel").text, choices[index].label)
                compare(named(line, "downloadQualitySize").text, "Size unavailable")
            }
            const url = choices[data.choice].url
            const path = url.substring(url.indexOf("/media/"))
            const before = Fixture.requests(path).length
            mouseClick(list.itemAtIndex(data.choice))
            tryCompare(popup, "visible", false, 60000)
            const notice = noticeOf(drawer)
            if (data.notice !== "") {
                tryCompare(notice, "message", data.notice, 60000)
                compare(notice.severity, "error")
            }
            waitForState(drawer, lectureId, data.state)
            compare(order(drawer), ["a-" + serial, lectureId, "z-" + serial], "the row keeps its place")
            verify(Fixture.settle())
            if (data.fetched) {
                verify(Fixture.requests(path).length > before)
                compare(Fixture.requests(path)[before].method, "GET")
            } else {
                compare(Fixture.requests(path).length, before, "nothing fetched")
            }
            if (data.notice === "")
                compare(notice.message, "")
            compare(logCount("replacement_cancelled"), cancelled, "a choice cancels nothing")
        }

        function test_repairClosedWithoutAChoice_data() {
            return [{ tag: "Cancel", how: "cancel" }, { tag: "Escape", how: "escape" }, { tag: "press outside", how: "outside" }]
        }

        function test_repairClosedWithoutAChoice(data) {
            const lectureId = "c-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            damaged(lectureId, { choices: repairChoices(lectureId) })
            const cancelled = logCount("replacement_cancelled")
            clickRow(drawer, lectureId)
            const popup = popupOf(drawer)
            tryCompare(popup, "opened", true, 60000)
            Fixture.clearRequests()
            if (data.how === "cancel")
                mouseClick(named(popup.contentItem, "downloadQualityCancelButton"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 2, root.height - 2)
            tryCompare(popup, "visible", false, 60000)
            tryVerify(() => logCount("replacement_cancelled") === cancelled + 1, 60000)
            verify(DownloadManager.isDamaged(lectureId))
            verify(Fixture.settle())
            compare(Fixture.requests().filter(request => request.path.indexOf("choice=") >= 0).length, 0)
            nextTurn()
            compare(logCount("replacement_cancelled"), cancelled + 1, "once")
        }

        function test_failedProbeWithoutACourse() {
            const lectureId = "nocourse-" + serial
            const master = target("master/master.m3u8", lectureId)
            Fixture.script(master, [{ mediaFile: "master/master.m3u8" }, { status: 404, body: "not found" }])
            const host = makeHome()
            const drawer = drawerOf(host)
            damaged(lectureId, { courseId: "" })
            clickRow(drawer, lectureId)
            const notice = noticeOf(drawer)
            compare(notice.message, "Finding download qualities…")
            compare(notice.severity, "info")
            tryCompare(notice, "message",
                       "Couldn't download: No downloadable video quality could be resolved. The damaged download was preserved.",
                       60000)
            compare(notice.severity, "error")
            verify(!popupOf(drawer).visible)
            compare(stateOf(drawer, lectureId), "Damaged — download again or remove")
            verify(Fixture.settle())
            compare(Fixture.requests().filter(request => request.path.startsWith("courses")).length, 0)
        }

        function test_onlyTheLatestRepairOpensItsPopup() {
            const first = "first-" + serial
            const second = "second-" + serial
            const firstMaster = target("master/master.m3u8", first)
            hold(firstMaster, [{ mediaFile: "master/master.m3u8" }, { mediaFile: "master/master.m3u8", held: true }])
            const host = makeHome()
            const drawer = drawerOf(host)
            damaged(first, { title: "First" })
            damaged(second, { title: "Second" })
            clickRow(drawer, first)
            tryVerify(() => Fixture.requests(firstMaster).length === 2, 60000)
            const notice = noticeOf(drawer)
            compare(notice.message, "Finding download qualities…")
            compare(notice.severity, "info")
            verify(notice.visible)
            clickRow(drawer, second)
            const popup = popupOf(drawer)
            tryCompare(popup, "opened", true, 60000)
            compare(named(popup.contentItem, "downloadQualityHeader").text, "Download Second")
            verify(!notice.visible, "the qualities replaced the notice")
            Fixture.release(firstMaster)
            // The manager keeps the first lecture's master once its answer is in.
            tryVerify(() => row(first).masterUrl !== "", 60000)
            nextTurn()
            compare(named(popup.contentItem, "downloadQualityHeader").text, "Download Second")
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false, 60000)
            nextTurn()
            verify(!popup.visible, "the first answer opens nothing")
        }

        // The manager drops the answer for a download that went meanwhile: the vault gives the
        // repair up itself, so its notice does not stay.
        function test_repairOfARemovedDownloadIsGivenUp() {
            const lectureId = "gone-" + serial
            const master = target("master/master.m3u8", lectureId)
            hold(master, [{ mediaFile: "master/master.m3u8" }, { mediaFile: "master/master.m3u8", held: true }])
            const host = makeHome()
            const drawer = drawerOf(host)
            damaged(lectureId)
            clickRow(drawer, lectureId)
            tryVerify(() => Fixture.requests(master).length === 2, 60000)
            const notice = noticeOf(drawer)
            compare(notice.message, "Finding download qualities…")
            DownloadManager.deleteDownload(lectureId)
            compare(notice.message, "")
            verify(!notice.visible)
            compare(drawer.pendingDamagedDownload, null)
        }

        function test_repairStaysInItsInstance() {
            const lectureId = "own-" + serial
            const host = makeHome()
            const drawer = drawerOf(host)
            const overlay = overlayOf(host)
            damaged(lectureId, { choices: repairChoices(lectureId) })
            clickRow(drawer, lectureId)
            tryCompare(popupOf(drawer), "opened", true, 60000)
            verify(!popupOf(overlay).visible)
            keyClick(Qt.Key_Escape)
            tryCompare(popupOf(drawer), "visible", false, 60000)

            host.width = 800
            host.page.openVault()
            tryCompare(overlay, "opacity", 1, 60000)
            clickRow(overlay, lectureId)
            tryCompare(popupOf(overlay), "opened", true, 60000)
            verify(!popupOf(drawer).visible)
            keyClick(Qt.Key_Escape)
            tryCompare(popupOf(overlay), "visible", false, 60000)
        }

        // The notice

        function test_noticeEvents_data() {
            return [
                { tag: "progress error", text: "Couldn't update progress: Not allowed", severity: "error",
                  emit: () => LearningProgress.progressError(TestSetup.failure("DENIED", "Not allowed")) },
                { tag: "sync delayed", text: "Saved for later.", severity: "warning",
                  emit: () => LearningProgress.progressSyncDelayed(TestSetup.failure("PROGRESS_SYNC_DELAYED", "Saved for later.")) },
                { tag: "download failed, any lecture", text: "Couldn't download: Gone.", severity: "error",
                  emit: () => DownloadManager.downloadFailed("elsewhere", TestSetup.failure("DOWNLOAD_FAILED", "Gone.")) },
                { tag: "resolution failed, the pending row", text: "Couldn't download: Nothing found.", severity: "error",
                  pending: "p-1",
                  emit: () => DownloadManager.damagedQualityResolutionFailed("p-1",
                                                                             TestSetup.failure("DOWNLOAD_QUALITY_FAILED", "Nothing found.")) },
                { tag: "resolution failed, another row", text: "", severity: "error", pending: "p-1",
                  emit: () => DownloadManager.damagedQualityResolutionFailed("p-2",
                                                                             TestSetup.failure("DOWNLOAD_QUALITY_FAILED", "Nothing found.")) },
                { tag: "empty message", text: "", severity: "error",
                  emit: () => DownloadManager.downloadFailed("elsewhere", TestSetup.failure("DOWNLOAD_FAILED", "")) }
            ]
        }

        function test_noticeEvents(data) {
            const vault = createTemporaryObject(vaultComponent, root)
            if (data.pending)
                vault.pendingDamagedDownload = { lectureId: data.pending }
            data.emit()
            const notice = noticeOf(vault)
            compare(notice.message, data.text)
            compare(notice.severity, data.severity)
            compare(notice.visible, data.text !== "")
            compare(named(vault, "vaultNoticeTimer").running, data.text !== "")
        }

        function test_noticeReplacedThenHidden() {
            const vault = createTemporaryObject(vaultComponent, root)
            const timer = named(vault, "vaultNoticeTimer")
            compare(timer.interval, 5000)
            const notice = noticeOf(vault)
            LearningProgress.progressSyncDelayed(TestSetup.failure("PROGRESS_SYNC_DELAYED", "Saved for later."))
            compare(notice.message, "Saved for later.")
            verify(timer.running)
            timer.stop()
            DownloadManager.downloadFailed("elsewhere", TestSetup.failure("DOWNLOAD_FAILED", "Gone."))
            compare(notice.message, "Couldn't download: Gone.")
            compare(notice.severity, "error")
            verify(timer.running, "the second event starts the timer again")
            timer.interval = 20
            tryCompare(notice, "visible", false, 60000)
            compare(vault.progressErrorMessage, "")
            verify(vault.errorIsDownload, "the flags stay until the next event")
        }

        function test_failureOfADownloadStartedElsewhere() {
            const lectureId = "404-" + serial
            Fixture.respond(target("mp4/lecture.mp4", lectureId), 404, "not found")
            const host = makeHome()
            const drawer = drawerOf(host)
            start(lectureId)
            tryCompare(noticeOf(drawer), "message", "Couldn't download: The video source is unavailable.", 60000)
            verify(noticeOf(drawer).visible)
            compare(noticeOf(overlayOf(host)).message, "Couldn't download: The video source is unavailable.")
        }

        // Offline downloads unavailable

        function test_vaultStarting() {
            const host = makeHome()
            const drawer = drawerOf(host)
            pausedEmpty("kept-" + serial)
            TestSetup.holdVaultRead()
            TestSetup.startVault()
            tryVerify(() => DownloadManager.vaultInitializing, 60000)
            const reason = named(drawer, "vaultUnavailableReason")
            const retry = named(drawer, "vaultRetryButton")
            tryCompare(reason, "visible", true, 60000)
            compare(reason.text, DownloadManager.offlineDownloadsUnavailableReason)
            verify(reason.text !== "")
            compare(retry.text, "Initializing secure storage…")
            compare(retry.Accessible.name, "Initializing secure storage…")
            verify(!retry.enabled)
            verify(findChild(drawer, "vaultRow-kept-" + serial) !== null, "the rows stay")
            TestSetup.releaseVaultRead()
            tryCompare(reason, "visible", false, 60000)
            verify(!retry.visible)
        }

        function test_vaultFailedOffersARetry() {
            ignoreWarning(/Native secure vault failed/)
            const host = makeHome()
            const drawer = drawerOf(host)
            TestSetup.failVaultRead()
            TestSetup.startVault()
            tryVerify(() => !DownloadManager.vaultInitializing && !DownloadManager.canDownload, 60000)
            const reason = named(drawer, "vaultUnavailableReason")
            const retry = named(drawer, "vaultRetryButton")
            tryCompare(reason, "text", "The operating system secure vault is unavailable. Unlock it and retry.", 60000)
            verify(reason.visible)
            compare(retry.text, "Retry secure storage")
            verify(retry.enabled)
            TestSetup.releaseVaultRead()
            mouseClick(retry)
            tryVerify(() => DownloadManager.canDownload, 60000, "the click reads the key again")
            tryCompare(reason, "visible", false, 60000)
        }

        // Scroll position

        function scrolledVault() {
            const vault = createTemporaryObject(vaultComponent, root)
            for (let index = 0; index < 6; ++index) {
                start("scroll-" + index + "-" + serial)
                DownloadManager.pauseDownload("scroll-" + index + "-" + serial)
            }
            const list = named(vault, "vaultDownloadsList")
            tryCompare(list, "count", 6, 60000)
            verify(list.contentHeight > list.height)
            return vault
        }

        function test_restoreIsClamped() {
            const vault = scrolledVault()
            const list = named(vault, "vaultDownloadsList")
            vault.restoredContentY = 100000
            tryCompare(list, "contentY", list.contentHeight - list.height, 60000)
            vault.restoredContentY = -500
            tryCompare(list, "contentY", list.originY, 60000)
            list.contentY = 50
            vault.restoredContentY = 50.4
            nextTurn()
            compare(list.contentY, 50, "half a pixel moves nothing")
            vault.restoredContentY = 120
            tryCompare(list, "contentY", 120, 60000)
        }

        function test_hiddenPanelReportsNothing() {
            const vault = scrolledVault()
            const list = named(vault, "vaultDownloadsList")
            const moved = spy(vault, "scrollPositionMoved")
            vault.visible = false
            list.contentY = 80
            compare(moved.count, 0)
            vault.visible = true
            list.contentY = 90
            compare(moved.count, 1)
            compare(moved.signalArguments[0][0], 90)
        }

        // Keyboard and focus

        function test_compactPanelClosesOnEscapeAndTakesTheFocus() {
            const vault = createTemporaryObject(vaultComponent, root, { compactMode: true, visible: false })
            const close = named(vault, "vaultCloseButton")
            const requests = spy(vault, "closeRequested")
            vault.visible = true
            tryVerify(() => close.activeFocus, 60000, "shown, the close control takes the focus")
            keyClick(Qt.Key_Escape)
            compare(requests.count, 1)
            vault.enabled = false
            root.forceActiveFocus()
            vault.enabled = true
            tryVerify(() => close.activeFocus, 60000, "enabled, the close control takes the focus")
            vault.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(requests.count, 2, "the panel's own Escape closes it too")
            mouseClick(close)
            compare(requests.count, 3)
        }

        function test_drawerLetsEscapeThrough() {
            const host = makeHome()
            const drawer = drawerOf(host)
            verify(!named(drawer, "vaultCloseButton").visible)
            const before = host.escapesReachingHost
            drawer.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(host.escapesReachingHost, before + 1)
        }

        // Timing spans

        function test_spans() {
            SettingsController.detailedDiagnosticsEnabled = true
            const completed = action => TestSetup.completedActions().filter(record => record.action === action).length
            const ready = completed("vaultready")
            makeHome()
            tryVerify(() => completed("vaultready") === ready + 2, 60000, "one for each instance")
            const vault = createTemporaryObject(vaultComponent, root)
            tryVerify(() => completed("vaultready") === ready + 3, 60000)
            const modes = completed("vaultresponsivemode")
            vault.compactMode = true
            tryVerify(() => completed("vaultresponsivemode") === modes + 1, 60000)
            vault.compactMode = false
            tryVerify(() => completed("vaultresponsivemode") === modes + 2, 60000)
            nextTurn()
            compare(completed("vaultready"), ready + 3)
        }
    }
}
