import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The offline vault over a list of downloads cut short in its second record when the manager
// started: the download that still reads is listed, the student is told, in both languages, what
// became of the rest, and nothing is added or written until they start a new list; then the file
// the lost download left is offered, and goes only when they say so.
Item {
    id: root

    width: 800
    height: 600

    Component {
        id: vaultComponent

        OfflineVault {
            width: 360
            height: 520
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    TestCase {
        name: "OfflineVaultUnreadable"
        when: windowShown

        function initTestCase() {
            tryVerify(() => DownloadManager.canDownload, 60000, "the vault starts over the in-memory keychain")
        }

        function cleanup() {
            SettingsController.language = "en"
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function buttonOf(notice, objectName) {
            const button = named(notice, objectName)
            verify(button.visible, objectName)
            return button
        }

        function verifyArabic(text) {
            verify(/[\u0600-\u06FF]/.test(text), text)
        }

        // One journey: the manager's state changes once, for good.
        function test_theWayOn() {
            const vault = createTemporaryObject(vaultComponent, root)
            compare(DownloadManager.recordsReading, DownloadManager.Damaged)
            const rows = DownloadManager.allDownloads
            compare(rows.length, 1)
            compare(rows[0].title, "Kept")
            verify(named(vault, "vaultRow-lec-1").visible)

            // Told, in both languages, with the one way on.
            const notice = named(vault, "vaultRecordsNotice")
            verify(notice.visible)
            compare(notice.severity, "warning")
            compare(notice.message, "Your list of offline downloads was damaged. Downloads that could not be read from it are not shown, and nothing was deleted. Start a new list to add or change downloads again.")
            compare(buttonOf(notice, "noticeActionButton").text, "Start a new list")
            verify(!named(notice, "noticeSecondaryActionButton").visible)
            verify(!named(vault, "vaultEmptyText").visible)
            SettingsController.language = "ar"
            verifyArabic(notice.message)
            verifyArabic(buttonOf(notice, "noticeActionButton").text)
            SettingsController.language = "en"

            // Nothing is added, nothing reaches the origin, nothing is written.
            const failed = createTemporaryObject(spyComponent, root, { target: DownloadManager, signalName: "downloadFailed" })
            DownloadManager.startDownload("c-1", "lec-new", Fixture.url("/media/mp4/lecture.mp4"), "New", "VIDEO",
                                          "", [], "Physics", true, false)
            compare(failed.count, 1)
            compare(failed.signalArguments[0][1].userMessage,
                    "Your list of offline downloads was damaged. Start a new list in the offline vault to change your downloads again.")
            compare(DownloadManager.allDownloads.length, 1)
            compare(TestSetup.storedPreference("OfflineDownloads"), TestSetup.expectedStoredRecords())
            compare(Fixture.requests("/media/mp4/lecture.mp4").length, 0)
            verify(named(vault, "vaultNotice").visible, "the refusal is shown too")

            // The student starts a new list: it holds what was read, and the lost file is offered.
            mouseClick(buttonOf(notice, "noticeActionButton"))
            compare(DownloadManager.recordsReading, DownloadManager.Read)
            const stored = JSON.parse(TestSetup.storedPreference("OfflineDownloads"))
            compare(stored.length, 1)
            compare(stored[0].lectureId, "lec-1")
            tryCompare(DownloadManager, "unlistedFileCount", 1, 60000)
            compare(DownloadManager.unlistedFileBytes, 3 * 1024 * 1024)
            compare(notice.severity, "info")
            compare(notice.message, "Files left by downloads that could not be read: 1 (3.0 MB). Remove them?")
            compare(buttonOf(notice, "noticeActionButton").text, "Remove")
            compare(buttonOf(notice, "noticeSecondaryActionButton").text, "Keep")
            SettingsController.language = "ar"
            verifyArabic(notice.message)
            verifyArabic(buttonOf(notice, "noticeActionButton").text)
            verifyArabic(buttonOf(notice, "noticeSecondaryActionButton").text)
            SettingsController.language = "en"
            verify(TestSetup.lostFileOnDisk(), "nothing goes before the student says")

            // Downloads work again.
            const completed = createTemporaryObject(spyComponent, root, { target: DownloadManager, signalName: "downloadCompleted" })
            DownloadManager.startDownload("c-1", "lec-new", Fixture.url("/media/mp4/lecture.mp4"), "New", "VIDEO",
                                          "", [], "Physics", true, false)
            completed.wait(60000)
            compare(completed.signalArguments[0][0], "lec-new")
            verify(TestSetup.lostFileOnDisk())

            // On the student's word the lost download's file goes, and only that.
            mouseClick(buttonOf(notice, "noticeActionButton"))
            compare(DownloadManager.unlistedFileCount, 0)
            verify(!notice.visible)
            tryVerify(() => !TestSetup.lostFileOnDisk(), 60000)
            verify(TestSetup.keptFileOnDisk())
            compare(DownloadManager.allDownloads.length, 2)
        }
    }
}
