import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// Each tile of the course page's resource list shows the download of its own item, and its
// Remove acts on that item alone, however the tiles were handed round: a branch replaced by
// another (whose rows take the tiles already made), the list scrolled, in either language. On the
// real page with the real download manager, whose downloads the fixture server answers.
Item {
    id: root

    width: 1000
    height: 760

    CoursePageHost {
        id: host
    }

    TestCase {
        id: testCase

        name: "CourseResourceDownloads"
        when: windowShown

        // What the download manager holds of each item. Place by place the two branches differ,
        // so a tile handed the other branch's item has to change its look.
        readonly property var firstBranch: [
            { id: "f1", held: "video" }, { id: "f2", held: "" }, { id: "f3", held: "running" },
            { id: "f4", held: "damaged" }, { id: "f5", held: "paused" }, { id: "f6", held: "pdf" },
            { id: "f7", held: "" }, { id: "f8", held: "" }
        ]
        readonly property var secondBranch: [
            { id: "s1", held: "" }, { id: "s2", held: "running" }, { id: "s3", held: "damaged" },
            { id: "s4", held: "paused" }, { id: "s5", held: "video" }, { id: "s6", held: "" },
            { id: "s7", held: "pdf" }, { id: "s8", held: "" }
        ]
        // The look of each kind: the control's state, progress, icon at rest and width.
        readonly property var looks: ({
            "": { state: 0, progress: 0, icon: "download.svg", width: 32 },
            video: { state: 3, progress: 1, icon: "check.svg", width: 32 },
            pdf: { state: 3, progress: 1, icon: "check.svg", width: 32 },
            running: { state: 1, icon: "download.svg", width: 52 },
            paused: { state: 2, icon: "pause.svg", width: 52 },
            damaged: { state: 4, progress: 0, icon: "download.svg", width: 52 }
        })

        property int userSerial: 0

        function initTestCase() {
            TestSetup.attachResponsivenessWindow(root.Window.window)
            tryVerify(() => DownloadManager.canDownload, 60000, "the offline vault is ready")
        }

        function init() {
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
            Fixture.reset()
            Snackbar.clear()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            userSerial += 1
            LearningProgress.setUserId("user-" + userSerial)
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            for (const row of DownloadManager.allDownloads)
                DownloadManager.deleteDownload(row.lectureId)
            verify(Fixture.settle())
            Snackbar.clear()
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function items(branch) {
            return branch.map((entry, index) => entry.held === "pdf" || index % 3 === 2
                              ? Bodies.notes(entry.id, "Notes " + entry.id, { order: index })
                              : Bodies.lecture(entry.id, "Lecture " + entry.id, { order: index }))
        }

        function sections() {
            return [{ id: "first", title: "First", order: 1, content: items(firstBranch) },
                    { id: "second", title: "Second", order: 2, content: items(secondBranch) }]
        }

        // Each download at an address of its own: the vault names its files by address. The
        // running and the paused ones arrive slowly, so that the first stays running.
        function hold(entry) {
            const copy = "?copy=" + entry.id
            let path = "/media/mp4/lecture.mp4" + copy
            if (entry.held === "pdf")
                path = "/media/pdf/handout.pdf" + copy
            else if (entry.held === "damaged")
                path = "/media/master/master.m3u8" + copy
            else if (entry.held === "running" || entry.held === "paused")
                Fixture.script(path, [{ mediaFile: "mp4/lecture.mp4", bytesPerSecond: 8192 }])
            DownloadManager.startDownload("stored", entry.id, Fixture.url(path), "Item " + entry.id,
                                          entry.held === "pdf" ? "PDF" : "VIDEO", "", [], "Stored")
            const id = entry.id
            if (entry.held === "video" || entry.held === "pdf") {
                tryVerify(() => DownloadManager.isDownloaded(id), 60000, id)
            } else if (entry.held === "damaged") {
                tryVerify(() => DownloadManager.isDamaged(id), 60000, id)
            } else {
                tryVerify(() => DownloadManager.getProgress(id) > 0, 60000, id)
                if (entry.held === "paused") {
                    DownloadManager.pauseDownload(id)
                    tryVerify(() => !DownloadManager.isDownloading(id), 60000, id)
                }
            }
        }

        function heldIds() {
            return DownloadManager.allDownloads.map(row => row.lectureId).sort()
        }

        function openLoaded() {
            const page = host.open(sections())
            tryVerify(() => host.loaded(page), 60000)
            tryCompare(page, "initialPresentationPending", false, 60000)
            tryVerify(() => !host.stack.busy, 60000)
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return page
        }

        function row(page, branchId, id) {
            const found = findChild(page, "courseResourceRow-resource:" + branchId + ":" + id)
            verify(found, id)
            return found
        }

        function iconOf(control) {
            const source = findChild(control, "downloadMainIconEffect").source.toString()
            return source.substring(source.lastIndexOf("/") + 1)
        }

        // What the tile shows, read at once: a motion left over from the item before would show.
        // A tile that has not made its control shows the idle icon in its place.
        function verifyLook(page, branchId, entry) {
            const tile = row(page, branchId, entry.id)
            const control = findChild(tile, "resourceDownloadAction")
            const look = looks[entry.held]
            if (control === null) {
                compare(look.state, 0, entry.id + " has no control but is held")
                return
            }
            compare(control.lectureId, entry.id, "the control is the item's")
            compare(control.dlState, look.state, entry.id + " state")
            compare(control.dlProgress, look.progress !== undefined ? look.progress : DownloadManager.getProgress(entry.id),
                    entry.id + " progress")
            compare(iconOf(control), look.icon, entry.id + " icon")
            compare(control.width, look.width, entry.id + " width")
            compare(findChild(control, "downloadMainIconEffect").tint, look.state === 3 ? Theme.success : Theme.icon,
                    entry.id + " tint")
            const cancel = findChild(control, "downloadCancelArea")
            compare(cancel !== null && cancel.visible, look.width === 52, entry.id + " cancel mark")
        }

        function select(page, branchId) {
            mouseClick(findChild(page, "courseTreeNode-" + branchId))
            compare(page.selectedTopId, branchId)
        }

        // Down to the end of the list with the wheel, as a hand scrolls it.
        function scrollToEnd(page) {
            const list = findChild(page, "resourceScroll")
            for (let step = 0; step < 60 && list.contentY < list.contentHeight - list.height - 0.5; ++step)
                mouseWheel(list, list.width / 2, list.height / 2, 0, -120)
            verify(list.contentY >= list.contentHeight - list.height - 0.5, "the list reached its end")
        }

        // The tile in the list's view, for a click to land on it.
        function shown(page, branchId, id) {
            const tile = row(page, branchId, id)
            const list = findChild(page, "resourceScroll")
            if (tile.y < list.contentY || tile.y + tile.height > list.contentY + list.height) {
                list.contentY = Math.max(list.originY, Math.min(tile.y, list.contentHeight - list.height))
                verify(TestSetup.waitForLayout(page))
            }
            return tile
        }

        function confirmRemoval(control) {
            const dialog = findChild(control, "downloadRemovalDialog")
            verify(dialog, "the removal dialog")
            tryCompare(dialog, "opened", true, 60000)
            mouseClick(findChild(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)
        }

        function test_eachTileShowsAndRemovesItsOwnDownload_data() {
            return [
                { tag: "the first branch as it opens", language: "en", steps: [] },
                { tag: "the second branch", language: "en", steps: ["second"] },
                { tag: "the second branch scrolled to its end", language: "en", steps: ["second", "scroll"] },
                { tag: "back to the first, scrolled", language: "en", steps: ["second", "scroll", "first", "scroll"] },
                { tag: "Arabic, the second branch scrolled", language: "ar", steps: ["second", "scroll"] }
            ]
        }

        function test_eachTileShowsAndRemovesItsOwnDownload(data) {
            SettingsController.language = data.language
            for (const entry of firstBranch.concat(secondBranch)) {
                if (entry.held !== "")
                    hold(entry)
            }
            const page = openLoaded()
            for (const step of data.steps) {
                if (step === "scroll")
                    scrollToEnd(page)
                else
                    select(page, step)
            }
            const branchId = page.selectedTopId
            const branch = branchId === "first" ? firstBranch : secondBranch
            for (const entry of branch)
                verifyLook(page, branchId, entry)

            // Remove a stored copy with the main button, and a paused download with the cancel
            // mark: each takes its own item away and leaves every other download.
            for (const held of ["video", "paused"]) {
                const entry = branch.find(each => each.held === held)
                const before = heldIds()
                const tile = shown(page, branchId, entry.id)
                mouseMove(tile, tile.width / 2, tile.height / 2)
                const control = findChild(tile, "resourceDownloadAction")
                const button = findChild(control, held === "video" ? "downloadMainArea" : "downloadCancelArea")
                mouseClick(button, button.width / 2, button.height / 2)
                confirmRemoval(control)
                compare(heldIds(), before.filter(id => id !== entry.id), "only " + entry.id + " is removed")
                compare(control.dlState, 0, entry.id + " shows no download")
                compare(Snackbar.message, "", "nothing to say")
            }
        }
    }
}
