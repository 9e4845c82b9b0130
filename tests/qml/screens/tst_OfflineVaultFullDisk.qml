import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "CourseBodies.js" as Bodies

// The offline vault beside the course page, over a settings store on a volume that was full to its
// last byte when the client started (FullDiskRecordsTestSetup): the list of downloads reads, so
// both are listed as downloaded and nothing says the list could not be read, and the files an
// earlier list left are offered again; a new download and a removal, from either screen, and the
// offer's Keep are refused with a sentence that names the full disk, and reach neither the media
// origin nor the disk; once room is made, the same clicks work.
Item {
    id: root

    width: 1120
    height: 760

    readonly property string noRoom: "There is no room on the disk to save your list of offline downloads. Free some space, then try again."

    Item {
        width: 720
        height: root.height

        CoursePageHost {
            id: host
        }
    }

    OfflineVault {
        id: vault

        x: 740
        width: 360
        height: 520
    }

    TestCase {
        id: testCase

        name: "OfflineVaultFullDisk"
        when: windowShown

        function initTestCase() {
            if (!TestSetup.volumeMounted())
                skip("the settings need a small volume of their own: " + TestSetup.volumeError())
            TestSetup.attachResponsivenessWindow(root.Window.window)
            Fixture.respond("users/me?include=enrollments", 200, { id: "u-1", fullName: "Sara Omar", enrollments: [] })
            Fixture.respond("notifications/unread-count", 200, { count: 0 })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryVerify(() => DownloadManager.canDownload, 60000, "the vault starts over the in-memory keychain")
        }

        function cleanup() {
            SettingsController.language = "en"
            Snackbar.clear()
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function verifyArabic(text) {
            verify(/[\u0600-\u06FF]/.test(text), text)
        }

        function mediaRequests() {
            return Fixture.requests().map(request => request.path).filter(path => path.startsWith("/media/"))
        }

        function storedIds() {
            return JSON.parse(TestSetup.recordsOnDisk()).map(record => record.lectureId)
        }

        function listedIds() {
            return DownloadManager.allDownloads.map(row => row.lectureId)
        }

        function vaultRow(lectureId) {
            tryVerify(() => findChild(vault, "vaultRow-" + lectureId) !== null, 60000, lectureId)
            return findChild(vault, "vaultRow-" + lectureId)
        }

        function openCourse() {
            const page = host.open([{ id: "s1", title: "Lectures", order: 1,
                                      content: [Bodies.lecture("lec-1", "Lecture lec-1", { order: 1 }),
                                                Bodies.notes("n-new", "Notes", { order: 2,
                                                             url: Fixture.url("/media/pdf/handout.pdf") })] }])
            tryVerify(() => host.loaded(page), 60000)
            tryCompare(page, "initialPresentationPending", false, 60000)
            tryVerify(() => !host.stack.busy, 60000)
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return page
        }

        // The Remove of a tile's download control, asked and confirmed as a hand does.
        function remove(tile) {
            mouseMove(tile, tile.width / 2, tile.height / 2)
            const control = findChild(tile, "resourceDownloadAction")
            verify(control, "the tile's download control")
            compare(control.dlState, 3, "a stored copy")
            const button = named(control, "downloadMainArea")
            mouseClick(button, button.width / 2, button.height / 2)
            const dialog = named(control, "downloadRemovalDialog")
            tryCompare(dialog, "opened", true, 60000)
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            // A vault's row goes with its download, and its dialog with it.
            tryVerify(() => dialog.visible !== true, 60000)
        }

        function courseTile(page, id) {
            return named(page, "courseResourceRow-resource:s1:" + id)
        }

        function noticeText() {
            return named(vault, "vaultNotice").message
        }

        // One journey: the disk is full once, then has room for good.
        function test_fullDiskHidesNoDownload() {
            const recordsAtStart = TestSetup.recordsOnDisk()
            compare(DownloadManager.recordsReading, DownloadManager.Read)
            compare(listedIds(), ["lec-1", "lec-2"])
            for (const lectureId of listedIds()) {
                compare(vaultRow(lectureId).metadata, "Downloaded")
                verify(DownloadManager.isDownloaded(lectureId), lectureId)
            }
            verify(!named(vault, "vaultEmptyText").visible)
            // Nothing says the list could not be read; the offer left unanswered is there again.
            const records = named(vault, "vaultRecordsNotice")
            tryCompare(DownloadManager, "unlistedFileCount", 1, 60000)
            compare(records.severity, "info")
            verify(records.message.startsWith("Files left by downloads that could not be read: 1 ("), records.message)
            mouseClick(named(records, "noticeSecondaryActionButton"))
            compare(records.title, root.noRoom)
            compare(records.severity, "error")
            compare(DownloadManager.unlistedFileCount, 1)
            verify(TestSetup.fileOnDisk("lec-9"))
            const page = openCourse()
            Fixture.clearRequests()

            // A new download from the course page.
            page.downloadResource(page.resourceLocation("n-new").resource)
            tryCompare(Snackbar, "message", "Couldn't download: " + root.noRoom, 60000)
            compare(Snackbar.severity, "error")
            compare(noticeText(), "Couldn't download: " + root.noRoom)
            Snackbar.clear()
            // A removal from the course page, and one from the vault.
            remove(courseTile(page, "lec-1"))
            tryCompare(Snackbar, "message", "Couldn't remove the download: " + root.noRoom, 60000)
            compare(noticeText(), "Couldn't remove the download: " + root.noRoom)
            Snackbar.clear()
            remove(vaultRow("lec-2"))
            compare(noticeText(), "Couldn't remove the download: " + root.noRoom)
            compare(named(vault, "vaultNotice").severity, "error")
            SettingsController.language = "ar"
            verifyArabic(noticeText())
            SettingsController.language = "en"

            compare(mediaRequests(), [])
            compare(TestSetup.recordsOnDisk(), recordsAtStart)
            compare(listedIds(), ["lec-1", "lec-2"])
            verify(TestSetup.fileOnDisk("lec-1") && TestSetup.fileOnDisk("lec-2"), "nothing was removed")
            compare(named(courseTile(page, "lec-1"), "resourceDownloadAction").dlState, 3, "still stored")

            // Room made: the same clicks work, with no restart.
            verify(TestSetup.makeRoom())
            mouseClick(named(records, "noticeSecondaryActionButton"))
            compare(DownloadManager.unlistedFileCount, 0)
            verify(!records.visible)
            verify(TestSetup.fileOnDisk("lec-9"), "kept")
            remove(vaultRow("lec-2"))
            tryVerify(() => findChild(vault, "vaultRow-lec-2") === null, 60000)
            tryVerify(() => !TestSetup.fileOnDisk("lec-2"), 60000)
            page.downloadResource(page.resourceLocation("n-new").resource)
            tryVerify(() => DownloadManager.isDownloaded("n-new"), 60000, "the notes download")
            remove(courseTile(page, "lec-1"))
            tryVerify(() => !listedIds().includes("lec-1"), 60000)
            tryVerify(() => !TestSetup.fileOnDisk("lec-1"), 60000)
            compare(storedIds(), ["n-new"])
            compare(vaultRow("n-new").metadata, "Downloaded")
        }
    }
}
