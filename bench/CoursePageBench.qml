import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "../tests/qml/screens/CourseBodies.js" as Bodies

// The scene of course_page_bench. The real course page on a course of three flat branches (500,
// 60 and one lecture), or on the large sample course's shape (five parts of five units, 300
// lectures and PDFs) for its search; and, shown in their place, a column of plain rows (a
// rectangle with two texts) or of real resource tiles, each made by a repeater in a column in a
// flickable as the page makes its rows.
Window {
    id: window

    property var page: stack.currentItem

    function lectures(prefix, count) {
        const list = []
        for (let index = 0; index < count; ++index)
            list.push({ id: prefix + index, title: "Lecture " + index, type: "VIDEO", order: index,
                        url: "https://media.invalid/" + prefix + index + ".m3u8", durationSeconds: 600 })
        return list
    }

    function openCourse(courseId, sections) {
        SettingsController.animationSpeedMultiplier = 0
        Fixture.respond("courses/" + courseId, 200, Bodies.course(courseId, sections))
        showPage()
        stack.clear(StackView.Immediate)
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", { courseId: courseId }, StackView.Immediate)
    }

    function openBranches() {
        openCourse("branches", [{ id: "b500", title: "Five hundred", order: 0, content: lectures("l", 500) },
                                { id: "b60", title: "Sixty", order: 1, content: lectures("m", 60) },
                                { id: "small", title: "Small", order: 2, content: lectures("s", 1) }])
    }

    function openLargeCourse() {
        openCourse("large", Bodies.generated(5, 5, 10))
    }

    // The outline pane's choice of a top-level section, as a tap on it makes it.
    function selectBranch(id) {
        page.selectNode(page.outline.byId[id])
    }

    function showPage() {
        anchor.visible = false
        stack.visible = true
    }

    // "plain" or "tile": the rows of that kind, none yet.
    function showAnchor(kind) {
        stack.visible = false
        anchor.kind = kind
        anchor.rows = 0
        anchor.visible = true
    }

    function setAnchorRows(count) {
        anchor.rows = count
    }

    width: 1000
    height: 760
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
    }

    Flickable {
        id: anchor

        property string kind: "plain"
        property int rows: 0

        anchors.fill: parent
        visible: false
        contentHeight: anchorColumn.height

        Column {
            id: anchorColumn

            width: parent.width

            Repeater {
                model: anchor.kind === "plain" ? anchor.rows : 0

                delegate: Rectangle {
                    required property int index

                    width: anchorColumn.width
                    height: 100
                    color: Theme.surface
                    border.color: Theme.border
                    radius: Theme.radius

                    Text {
                        x: 16
                        y: 24
                        text: "Lecture " + index
                        color: Theme.text
                        font.bold: true
                        font.pixelSize: 16
                    }

                    Text {
                        x: 16
                        y: 52
                        text: "10:00"
                        color: Theme.textSecondary
                        font.pixelSize: 13
                    }
                }
            }

            Repeater {
                model: anchor.kind === "tile" ? anchor.rows : 0

                delegate: ResourceListTile {
                    required property int index

                    width: anchorColumn.width
                    height: 100
                    resourceId: "t" + index
                    courseId: "branches"
                    title: "Lecture " + index
                    metadata: "10:00"
                }
            }
        }
    }
}
