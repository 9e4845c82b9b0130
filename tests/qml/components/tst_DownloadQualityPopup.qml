import QtQuick
import QtQuick.Window
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 800
    height: 600

    readonly property var threeChoices: [
        { label: "1080p", url: "https://media.example/1080.m3u8", fileSizeBytes: 1073741824, sizeKnown: true },
        { label: "720p", url: "https://media.example/720.m3u8", fileSizeBytes: 524288000, sizeKnown: true },
        { label: "480p", url: "https://media.example/480.m3u8", fileSizeBytes: 0, sizeKnown: false }
    ]

    function choices(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ label: "Q" + i, url: "https://media.example/" + i, fileSizeBytes: 1048576, sizeKnown: true })
        return list
    }

    // The host page: keeps the popup, and records what its handlers saw, in order.
    Component {
        id: hostComponent

        Item {
            property alias popup: popup
            property var events: []

            anchors.fill: parent

            DownloadQualityPopup {
                id: popup

                anchors.centerIn: parent
                onQualitySelected: quality => {
                    // A host's handler may run long; closing waits for it.
                    parent.events = parent.events.concat(["selected:" + quality.label, "closing:" + popup.visible])
                }
                onClosed: parent.events = parent.events.concat(["closed"])
            }
        }
    }

    // A window that mirrors its whole content in Arabic as the application's window does: pop-ups
    // take the window's direction, not their host item's.
    Component {
        id: windowComponent

        Window {
            property alias popup: windowPopup

            width: 400
            height: 500
            visible: true
            LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true

            DownloadQualityPopup {
                id: windowPopup
            }
        }
    }

    Component {
        id: dialogComponent

        QuorinDialog {}
    }

    TestCase {
        id: testCase

        name: "DownloadQualityPopup"
        when: windowShown

        property int dialogsBefore: 0

        function init() {
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            dialogsBefore = Theme.activeDialogs
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            tryCompare(Theme, "activeDialogs", dialogsBefore, 60000)
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function openHost(qualities, title) {
            const host = createTemporaryObject(hostComponent, root)
            host.popup.qualities = qualities
            host.popup.videoTitle = title || ""
            host.popup.open()
            tryVerify(() => host.popup.opened, 60000)
            return host
        }

        function list(popup) {
            return findChild(popup.contentItem, "downloadQualityList")
        }

        // Rows come with the list's next layout.
        function row(popup, index) {
            tryVerify(() => findChild(list(popup), "downloadQualityRow-" + index) !== null, 60000)
            return findChild(list(popup), "downloadQualityRow-" + index)
        }

        function test_formattedSize_data() {
            return [
                { tag: "one gibibyte", choice: { sizeKnown: true, fileSizeBytes: 1073741824 }, text: "1.0 GB" },
                { tag: "500 mebibytes", choice: { sizeKnown: true, fileSizeBytes: 524288000 }, text: "500.0 MB" },
                { tag: "size not known", choice: { sizeKnown: false, fileSizeBytes: 5000 }, text: "Size unavailable" },
                { tag: "zero bytes", choice: { sizeKnown: true, fileSizeBytes: 0 }, text: "Size unavailable" },
                { tag: "known as text", choice: { sizeKnown: "true", fileSizeBytes: 5000 }, text: "Size unavailable" },
                { tag: "known as number", choice: { sizeKnown: 1, fileSizeBytes: 5000 }, text: "Size unavailable" },
                { tag: "negative size", choice: { sizeKnown: true, fileSizeBytes: -5 }, text: "Size unavailable" },
                { tag: "missing choice", choice: undefined, text: "Size unavailable" }
            ]
        }

        function test_formattedSize(data) {
            const host = createTemporaryObject(hostComponent, root)
            compare(host.popup.formattedSize(data.choice), data.text)
        }

        function test_rowsShowLabelAndSize() {
            const host = openHost(threeChoices, "Lecture one")
            compare(findChild(host.popup.contentItem, "downloadQualityHeader").text, "Download Lecture one")
            const expected = [["1080p", "1.0 GB"], ["720p", "500.0 MB"], ["480p", "Size unavailable"]]
            for (let i = 0; i < expected.length; ++i) {
                compare(findChild(row(host.popup, i), "downloadQualityLabel").text, expected[i][0])
                compare(findChild(row(host.popup, i), "downloadQualitySize").text, expected[i][1])
            }
            compare(host.popup.width, 320)
            host.popup.close()
        }

        // The quality's name stands at the row's reading start and its size at the far end: in
        // Arabic the row mirrors, and the name, Latin as it is, goes to the right with its cell.
        function test_rowReadsFromItsStart_data() {
            return [{ tag: "English", language: "en", mirrored: false }, { tag: "Arabic", language: "ar", mirrored: true }]
        }

        function test_rowReadsFromItsStart(data) {
            SettingsController.language = data.language
            const host = createTemporaryObject(windowComponent, root)
            host.popup.qualities = [{ label: "360p", url: "https://media.example/360.m3u8", fileSizeBytes: 209715,
                                      sizeKnown: true }]
            host.popup.open()
            tryVerify(() => host.popup.opened, 60000)
            const first = row(host.popup, 0)
            const label = findChild(first, "downloadQualityLabel")
            verify(waitForItemPolished(label.parent), "the row is laid out")
            const size = findChild(first, "downloadQualitySize")
            const cell = label.mapToItem(first, 0, 0).x
            const offset = label.effectiveHorizontalAlignment === Text.AlignRight ? label.width - label.contentWidth : 0
            const textLeft = cell + offset
            const textRight = textLeft + label.contentWidth
            const sizeLeft = size.mapToItem(first, 0, 0).x
            const sizeRight = sizeLeft + size.width
            if (data.mirrored) {
                fuzzyCompare(textRight, first.width - 12, 0.5, "the name ends at the right margin")
                verify(sizeRight < textLeft, "the size stands left of the name")
                fuzzyCompare(sizeLeft, 12, 0.5, "the size starts at the left margin")
            } else {
                fuzzyCompare(textLeft, 12, 0.5, "the name starts at the left margin")
                verify(sizeLeft > textRight, "the size stands right of the name")
                fuzzyCompare(sizeRight, first.width - 12, 0.5, "the size ends at the right margin")
            }
            host.popup.close()
        }

        // The popup is 320 px wide, or as wide as its header needs, up to 560 px and the page
        // less its margins: a title is cut only when the page has no room for it.
        function test_widthMakesRoomForTheTitle_data() {
            return [
                { tag: "a short title", title: "Lecture one", page: 800, wider: false, cut: false },
                { tag: "a title that needs more", title: "Worked example: free fall", page: 800, wider: true, cut: false },
                { tag: "no title", title: "", page: 800, wider: false, cut: false },
                { tag: "a title beyond 560 px", page: 800, wider: true, cut: true, widest: 560,
                  title: "Worked example: a ball thrown straight up, its flight, its fall and its landing" },
                { tag: "a narrow page", title: "Worked example: free fall", page: 400, wider: true, cut: true, widest: 368 }
            ]
        }

        function test_widthMakesRoomForTheTitle(data) {
            let popup
            if (data.page === 800) {
                popup = openHost(threeChoices, data.title).popup
            } else {
                const window = createTemporaryObject(windowComponent, root, { width: data.page })
                popup = window.popup
                popup.qualities = threeChoices
                popup.videoTitle = data.title
                popup.open()
                tryVerify(() => popup.opened, 60000)
            }
            const header = findChild(popup.contentItem, "downloadQualityHeader")
            verify(waitForItemPolished(header))
            compare(popup.width > 320, data.wider)
            if (data.widest !== undefined)
                compare(popup.width, data.widest)
            compare(header.width, popup.availableWidth)
            compare(header.truncated, data.cut)
            popup.close()
        }

        function test_emptyTitleAsksForAQuality() {
            const host = openHost(threeChoices, "")
            compare(findChild(host.popup.contentItem, "downloadQualityHeader").text, "Select download quality")
            host.popup.close()
        }

        function test_rowClickSelectsThenCloses() {
            const host = openHost(threeChoices, "Lecture")
            const second = row(host.popup, 1)
            mouseClick(second, second.width / 2, second.height / 2)
            tryVerify(() => host.events.indexOf("closed") >= 0, 60000)
            compare(host.events, ["selected:720p", "closing:true", "closed"])
        }

        function test_closingWithoutAChoice_data() {
            return [{ tag: "cancel" }, { tag: "escape" }, { tag: "outside press" }]
        }

        function test_closingWithoutAChoice(data) {
            const host = openHost(threeChoices, "Lecture")
            if (data.tag === "cancel") {
                const cancel = findChild(host.popup.contentItem, "downloadQualityCancelButton")
                mouseClick(cancel, cancel.width / 2, cancel.height / 2)
            } else if (data.tag === "escape") {
                keyClick(Qt.Key_Escape)
            } else {
                mouseClick(root, 5, 5)
            }
            tryVerify(() => host.events.indexOf("closed") >= 0, 60000)
            compare(host.events, ["closed"])
        }

        function test_dialogCount() {
            SettingsController.animationSpeedMultiplier = 1
            const host = openHost(threeChoices, "Lecture")
            compare(Theme.activeDialogs, dialogsBefore + 1)
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.open()
            tryVerify(() => dialog.opened, 60000)
            compare(Theme.activeDialogs, dialogsBefore + 2)
            TestSetup.holdAnimations()
            host.popup.close()
            dialog.close()
            TestSetup.advanceAnimations(Theme.animDuration / 2)
            compare(Theme.activeDialogs, dialogsBefore + 2, "counted through the exit transition")
            TestSetup.advanceAnimations(Theme.animDuration)
            tryCompare(Theme, "activeDialogs", dialogsBefore, 60000)
        }

        function test_dialogCountWithoutAnimations() {
            const host = openHost(threeChoices, "Lecture")
            compare(Theme.activeDialogs, dialogsBefore + 1)
            host.popup.close()
            tryCompare(Theme, "activeDialogs", dialogsBefore, 60000)
        }

        function test_hostDestroyedWhileOpenGivesTheCountBack() {
            const host = openHost(threeChoices, "Lecture")
            compare(Theme.activeDialogs, dialogsBefore + 1)
            host.destroy()
            tryCompare(Theme, "activeDialogs", dialogsBefore, 60000)
        }

        function test_listHeight_data() {
            return [
                { tag: "five", count: 5, height: 282, scrolls: false },
                { tag: "six", count: 6, height: 300, scrolls: true }
            ]
        }

        function test_listHeight(data) {
            const host = openHost(choices(data.count), "Lecture")
            const view = list(host.popup)
            compare(view.height, data.height)
            compare(view.contentHeight > view.height, data.scrolls)
            host.popup.close()
        }

        function test_newQualitiesShowWhileOpen() {
            const host = openHost(choices(2), "Lecture")
            host.popup.qualities = threeChoices
            compare(findChild(row(host.popup, 2), "downloadQualityLabel").text, "480p")
            verify(host.popup.opened, "still open")
            compare(host.events, [])
            host.popup.close()
        }
    }
}
