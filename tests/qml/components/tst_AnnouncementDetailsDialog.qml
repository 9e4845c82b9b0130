import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers

// The announcement dialog: its one button, how it closes, and a long title, a long body and an
// empty date laid out without sideways scrolling or a shifted body.
Item {
    id: root

    width: 800
    height: 700

    Component {
        id: dialogComponent

        AnnouncementDetailsDialog {}
    }

    TestCase {
        id: testCase

        name: "AnnouncementDetailsDialog"
        when: windowShown

        readonly property string longWord: "W".repeat(400)
        property var made: []

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
        }

        // A dialog destroyed while shown gives its count back.
        function cleanup() {
            for (const dialog of made)
                dialog.destroy()
            made = []
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function shown(texts) {
            const dialog = dialogComponent.createObject(root)
            verify(dialog)
            made.push(dialog)
            dialog.titleText = texts.title
            dialog.bodyText = texts.body
            dialog.dateText = texts.date
            dialog.open()
            tryCompare(dialog, "opened", true, 60000)
            return dialog
        }

        function test_oneButton() {
            const dialog = shown({ title: "Exams", body: "Next week.", date: "Just now" })
            compare(named(dialog.header, "quorinDialogTitle").text, "Announcement")
            const confirm = named(dialog.footer, "quorinDialogConfirmButton")
            compare(confirm.text, "Got it")
            verify(confirm.visible)
            verify(!named(dialog.footer, "quorinDialogCancelButton").visible)
            verify(!named(dialog.footer, "quorinDialogAuxiliaryButton").visible)
            compare(named(dialog.contentItem, "announcementTitle").text, "Exams")
            compare(named(dialog.contentItem, "announcementDate").text, "Just now")
            compare(named(dialog.contentItem, "announcementBody").text, "Next week.")
            compare(Theme.activeDialogs, 1)
        }

        function test_closing_data() {
            return [
                { tag: "Got it", how: "button", closes: true },
                { tag: "Escape", how: "escape", closes: true },
                { tag: "press outside", how: "outside", closes: false }
            ]
        }

        function test_closing(data) {
            const dialog = shown({ title: "Exams", body: "Next week.", date: "" })
            if (data.how === "button")
                mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            else if (data.how === "escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(root, 5, 5)
            if (data.closes) {
                tryCompare(dialog, "visible", false, 60000)
                compare(Theme.activeDialogs, 0)
                return
            }
            // A second press outside, then the barrier of a key the dialog does handle.
            mouseClick(root, root.width - 5, root.height - 5)
            verify(dialog.visible, "a press outside leaves it open")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, 60000)
        }

        // A body of many lines, one of them a single word wider than the dialog.
        function test_longBodyScrollsVerticallyOnly() {
            const dialog = shown({ title: "Exams", date: "Just now",
                                   body: longWord + "\n" + "A line of the timetable.\n".repeat(40) })
            const area = named(dialog.contentItem, "announcementBodyArea")
            const body = named(dialog.contentItem, "announcementBody")
            compare(area.height, 180)
            compare(area.contentWidth, area.width)
            compare(body.width, area.width)
            verify(body.contentWidth <= area.width, "the long word wraps")
            verify(area.contentHeight > area.height, "the body is taller than its area")
            area.contentY = area.contentHeight - area.height
            compare(area.contentX, 0)
            const inside = area.mapToItem(root, area.width / 2, area.height / 2)
            mouseDrag(root, inside.x, inside.y, -200, 0)
            compare(area.contentX, 0, "no sideways scrolling")
        }

        function test_longTitleWrapsAboveTheDate() {
            const dialog = shown({ title: "The timetable of the final examinations for every course this term, "
                                          + "with the rooms and the times", body: "Next week.", date: "Just now" })
            const title = named(dialog.contentItem, "announcementTitle")
            const date = named(dialog.contentItem, "announcementDate")
            verify(title.lineCount > 1, "the title wraps")
            verify(title.contentWidth <= title.width)
            verify(date.mapToItem(root, 0, 0).y >= title.mapToItem(root, 0, title.height).y, "the date comes below")
        }

        function test_emptyDateKeepsTheBodyInPlace() {
            const dated = shown({ title: "Exams", body: "Next week.", date: "12/03/2025" })
            const datedBody = named(dated.contentItem, "announcementBodyArea").mapToItem(dated.contentItem, 0, 0).y
            const datedHeight = dated.height
            dated.close()
            tryCompare(dated, "visible", false, 60000)
            const undated = shown({ title: "Exams", body: "Next week.", date: "" })
            compare(named(undated.contentItem, "announcementDate").text, "")
            compare(named(undated.contentItem, "announcementBodyArea").mapToItem(undated.contentItem, 0, 0).y, datedBody)
            compare(undated.height, datedHeight)
        }

        function test_secondAnnouncementShowsOnlyItsOwnTexts() {
            const dialog = shown({ title: "First", body: "The first body.", date: "Just now" })
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)
            dialog.titleText = "Second"
            dialog.bodyText = "The second body."
            dialog.dateText = ""
            dialog.open()
            tryCompare(dialog, "opened", true, 60000)
            compare(named(dialog.contentItem, "announcementTitle").text, "Second")
            compare(named(dialog.contentItem, "announcementBody").text, "The second body.")
            compare(named(dialog.contentItem, "announcementDate").text, "")
        }

        // Markup in a server's text is shown as it is, and nothing it names is fetched.
        function test_textsArePlain() {
            const dialog = shown({ title: "<b>Bold</b>", body: "<i>x</i><img src=\"nothing.png\">", date: "<u>d</u>" })
            compare(named(dialog.contentItem, "announcementTitle").textFormat, Text.PlainText)
            compare(named(dialog.contentItem, "announcementBody").textFormat, Text.PlainText)
            compare(named(dialog.contentItem, "announcementDate").textFormat, Text.PlainText)
        }
    }
}
