import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The offline vault over records that could not be read when the manager started: the student
// is told, in both languages, nothing stands for an empty list, no download can be added, and the
// stored records are as they were.
Item {
    id: root

    width: 800
    height: 600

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

        function test_theStudentIsTold_data() {
            return [
                { tag: "English", language: "en",
                  text: "Your list of offline downloads could not be read, so it is not shown. Nothing was deleted, and no download can be added until it can be read." },
                { tag: "Arabic", language: "ar", text: "" },
            ]
        }

        function test_theStudentIsTold(row) {
            SettingsController.language = row.language
            const vault = createTemporaryObject(vaultComponent, root)
            compare(DownloadManager.recordsReading, DownloadManager.Unreadable)
            const notice = named(vault, "vaultRecordsNotice")
            verify(notice.visible)
            compare(notice.severity, "warning")
            if (row.text !== "")
                compare(notice.message, row.text)
            else
                verify(/[\u0600-\u06FF]/.test(notice.message), notice.message)
            verify(!named(vault, "vaultEmptyText").visible, "an unreadable list is not an empty one")
            compare(DownloadManager.allDownloads.length, 0)
        }

        function test_nothingIsAddedOrWrittenOver() {
            const vault = createTemporaryObject(vaultComponent, root)
            const failed = createTemporaryObject(spyComponent, root, { target: DownloadManager, signalName: "downloadFailed" })
            DownloadManager.startDownload("c-1", "lec-new", Fixture.url("/media/mp4/lecture.mp4"), "New", "VIDEO",
                                          "", [], "Physics", true, false)
            compare(failed.count, 1)
            compare(failed.signalArguments[0][1].userMessage,
                    "No download can be added while your list of offline downloads cannot be read.")
            compare(DownloadManager.allDownloads.length, 0)
            compare(TestSetup.storedPreference("OfflineDownloads"), "[{\"lectureId\":\"lec-1\",\"title\":\"Kept")
            compare(Fixture.requests("/media/mp4/lecture.mp4").length, 0)
            verify(named(vault, "vaultNotice").visible, "the refusal is shown too")
        }
    }
}
