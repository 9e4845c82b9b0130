import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "../tests/qml/screens/CourseBodies.js" as Bodies

// The scene of course_page_bench. The real course page on a course of three flat branches (500,
// 60 and one lecture), or on the large sample course's shape (five parts of five units, 300
// lectures and PDFs) for its search; and, shown in their place, the anchors: a column of plain
// rows (a rectangle with two texts), of rows of plain items drawing everything a tile shows at
// rest, or of real resource tiles, each made by a repeater in a column in a flickable as the page
// makes its rows; and a plain ListView over the large course's rows, filtered by the text typed
// into a plain text input as the page's search filters its outline.
Window {
    id: window

    property var page: stack.currentItem
    readonly property alias searchAnchorField: searchAnchorField
    readonly property alias searchAnchorList: searchAnchorList

    function lectures(prefix, count) {
        const list = []
        for (let index = 0; index < count; ++index)
            list.push({ id: prefix + index, title: "Lecture " + index, type: "VIDEO", order: index,
                        url: "https://media.invalid/" + prefix + index + ".m3u8", durationSeconds: 600 })
        return list
    }

    // Animations at the ordinary speed: the page is timed as a student meets it.
    function openCourse(courseId, sections) {
        SettingsController.animationSpeedMultiplier = 1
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
        searchAnchor.visible = false
        stack.visible = true
    }

    // "plain", "equal" or "tile": the rows of that kind, none yet.
    function showAnchor(kind) {
        stack.visible = false
        searchAnchor.visible = false
        anchor.kind = kind
        anchor.rows = 0
        anchor.visible = true
    }

    function setAnchorRows(count) {
        anchor.rows = count
    }

    // The first row the anchor shows, for its anatomy.
    function anchorRow() {
        return anchorRepeater.count > 0 ? anchorRepeater.itemAt(0) : (tileRepeater.count > 0 ? tileRepeater.itemAt(0) : null)
    }

    // Every row of the large course, its sections' rows included, each with the titles of its
    // section and of the sections above it: what a search looks through.
    function searchRows(sections, ancestors, rows) {
        for (const section of sections) {
            const path = ancestors.concat([section.title.toLowerCase()])
            rows.push({ title: section.title, group: true, path: path })
            for (const item of section.content || [])
                rows.push({ title: item.title, group: false, path: path, metadata: item.type === "PDF" ? "2 pages" : "1:00" })
            searchRows(section.children || [], path, rows)
        }
        return rows
    }

    function showSearchAnchor() {
        stack.visible = false
        anchor.visible = false
        searchAnchor.allRows = searchRows(Bodies.generated(5, 5, 10), [], [])
        searchAnchorField.text = ""
        searchAnchor.visible = true
        searchAnchorField.forceActiveFocus()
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
                id: anchorRepeater

                model: anchor.kind === "plain" || anchor.kind === "equal" ? anchor.rows : 0

                delegate: anchor.kind === "plain" ? plainRow : equalRow
            }

            Repeater {
                id: tileRepeater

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

    // The simplest row: a card with two texts.
    Component {
        id: plainRow

        Rectangle {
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

    // What a tile draws at rest, in plain items: the card, the glyph well with its image, the
    // title, the metadata, the empty check box, the download icon and the progress track.
    Component {
        id: equalRow

        Item {
            required property int index

            width: anchorColumn.width
            height: 100

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                anchors.topMargin: 5
                anchors.bottomMargin: 5
                radius: Theme.radius
                color: Theme.surface
                border.color: Theme.border

                Rectangle {
                    x: 12
                    y: 12
                    width: 64
                    height: parent.height - 27
                    radius: Theme.radius - 4
                    color: ResourceTypePresentation.wellColor("VIDEO")

                    Image {
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        sourceSize.width: 28
                        sourceSize.height: 28
                        source: ResourceTypePresentation.iconSource("VIDEO")
                    }
                }

                Text {
                    x: 92
                    y: 24
                    width: parent.width - 92 - 104
                    text: "Lecture " + index
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }

                Text {
                    x: 92
                    y: 50
                    width: parent.width - 92 - 104
                    text: "10:00"
                    color: Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }

                Rectangle {
                    x: parent.width - 92
                    y: (parent.height - 20) / 2
                    width: 20
                    height: 20
                    radius: 5
                    color: "transparent"
                    border.color: Theme.textMuted
                }

                Image {
                    x: parent.width - 39
                    y: (parent.height - 22) / 2
                    width: 22
                    height: 22
                    sourceSize.width: 22
                    sourceSize.height: 22
                    source: "qrc:/qt/qml/Quorin/assets/icons/download.svg"
                }

                Rectangle {
                    x: 1
                    y: parent.height - 4
                    width: parent.width - 2
                    height: 3
                    radius: 1.5
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
                }
            }
        }
    }

    // A plain list over the same course's rows, filtered by the same text: a row shows when its
    // title, or the title of its section or of a section above it, holds the typed text.
    Item {
        id: searchAnchor

        property var allRows: []
        readonly property string needle: searchAnchorField.text.trim().toLowerCase()
        readonly property var shownRows: needle === "" ? allRows
                                                       : allRows.filter(row => row.title.toLowerCase().includes(needle)
                                                                        || row.path.some(title => title.includes(needle)))

        anchors.fill: parent
        visible: false

        TextInput {
            id: searchAnchorField

            width: 300
            height: 40
            font.pixelSize: 14
        }

        ListView {
            id: searchAnchorList

            y: 48
            width: parent.width
            height: parent.height - 48
            model: searchAnchor.shownRows

            delegate: Rectangle {
                required property var modelData

                width: searchAnchorList.width
                height: modelData.group ? 48 : 100
                color: Theme.surface
                border.color: Theme.border
                radius: Theme.radius

                Text {
                    x: 16
                    y: 24
                    text: modelData.title
                    color: Theme.text
                    font.bold: true
                    font.pixelSize: 16
                }

                Text {
                    x: 16
                    y: 52
                    visible: !modelData.group
                    text: modelData.metadata || ""
                    color: Theme.textSecondary
                    font.pixelSize: 13
                }
            }
        }
    }
}
