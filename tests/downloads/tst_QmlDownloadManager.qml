import QtQuick
import QtTest
import Quorin.Controllers
import Quorin.Testing

// The download manager as the interface calls it: the start forms with their trailing arguments
// filled from JavaScript values, and the rows the interface reads back.
TestCase {
    id: testCase

    name: "QmlDownloadManager"

    readonly property string filePath: "/media/lecture.mp4"

    SignalSpy {
        id: completed

        target: DownloadManager
        signalName: "downloadCompleted"
    }

    function initTestCase() {
        tryCompare(DownloadManager, "canDownload", true, 60000)
    }

    function init() {
        Fixture.respond(filePath, 200, "lecture bytes")
        completed.clear()
    }

    function cleanup() {
        const rows = DownloadManager.allDownloads
        for (let index = 0; index < rows.length; ++index)
            DownloadManager.deleteDownload(rows[index].lectureId)
        compare(DownloadManager.allDownloads.length, 0)
    }

    function rowOf(lectureId) {
        const rows = DownloadManager.allDownloads
        for (let index = 0; index < rows.length; ++index) {
            if (rows[index].lectureId === lectureId)
                return rows[index]
        }
        return null
    }

    function test_tenArgumentForm() {
        const url = Fixture.url(filePath)
        DownloadManager.startDownload("c-101", "r-1003", url, "Worked example", "VIDEO", "",
                                      [{ label: " 720p ", url: url, fileSizeBytes: 5000 }],
                                      "Foundations of Physics", false, true)
        const row = rowOf("r-1003")
        verify(row, "no row for the started download")
        compare(row.qualityChoices.length, 1)
        const choice = row.qualityChoices[0]
        compare(choice.label, "720p")
        compare(choice.url, url)
        compare(choice.fileSizeBytes, 5000)
        compare(choice.sizeKnown, true)
        compare(row.courseTitle, "Foundations of Physics")
        compare(row.watermarkEnabled, false)
        compare(row.isShareable, true)
        completed.wait(20000)
        compare(completed.signalArguments[0][0], "r-1003")
        verify(rowOf("r-1003").isDownloaded)
    }

    // The shorter forms the interface calls leave the flags at their defaults.
    function test_shorterForms_data() {
        return [
            { tag: "eight arguments", start: url => DownloadManager.startDownload(
                  "c-101", "r-1", url, "Lecture", "VIDEO", "", [], "Course"),
              watermarkEnabled: true, isShareable: false },
            { tag: "nine arguments", start: url => DownloadManager.startDownload(
                  "c-101", "r-1", url, "Lecture", "VIDEO", "", [], "Course", false),
              watermarkEnabled: false, isShareable: false },
            { tag: "ten arguments", start: url => DownloadManager.startDownload(
                  "c-101", "r-1", url, "Lecture", "PDF", "", [], "Course", true, true),
              watermarkEnabled: true, isShareable: true }
        ]
    }

    function test_shorterForms(data) {
        data.start(Fixture.url(filePath))
        const row = rowOf("r-1")
        verify(row, "no row for the started download")
        compare(row.courseTitle, "Course")
        compare(row.watermarkEnabled, data.watermarkEnabled)
        compare(row.isShareable, data.isShareable)
        compare(row.qualityChoices.length, 0)
        completed.wait(20000)
    }
}
