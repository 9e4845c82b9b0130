import QtQuick
import QtQuick.Controls
import Quorin

// The course's sections as a plain list, indented by depth, the selected one highlighted; a tap
// asks for the section to be selected. It stands where the outline pane will be.
Rectangle {
    id: pane

    required property var sections
    required property string selectedSectionId
    required property bool selectable

    signal sectionActivated(var node)

    objectName: "courseNavigationPane"
    color: Theme.surface
    radius: Theme.radius
    border.width: 1
    border.color: Theme.border

    ListView {
        objectName: "sectionScroll"
        anchors.fill: parent
        anchors.margins: Theme.smallSpacing
        clip: true
        spacing: 2
        boundsBehavior: Flickable.StopAtBounds
        // A count, not the array: a view handed a JS array copies it into variants first, and the
        // outline's nodes point at their parents and children, so that copy walks the whole tree
        // from every row (a course of 30 sections took gigabytes and never finished).
        model: pane.sections.length

        delegate: ItemDelegate {
            id: sectionRow

            required property int index
            readonly property var modelData: pane.sections[index]

            objectName: "courseTreeNode-" + modelData.id
            width: ListView.view.width
            height: 40
            // Padding is not mirrored by the control itself: the indent goes on the reading start.
            readonly property real indent: 14 * modelData.depth
            leftPadding: Theme.smallSpacing + (mirrored ? 0 : indent)
            rightPadding: Theme.smallSpacing + (mirrored ? indent : 0)
            enabled: pane.selectable
            highlighted: pane.selectedSectionId === modelData.id
            onClicked: pane.sectionActivated(modelData)

            contentItem: Label {
                text: sectionRow.modelData.title
                textFormat: Text.PlainText
                color: Theme.text
                font.bold: sectionRow.highlighted
                elide: Text.ElideRight
                // Set, so that it mirrors: a Latin title in Arabic starts at the indented right edge.
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
            }

            background: Rectangle {
                radius: Theme.radius
                color: sectionRow.highlighted ? Theme.navigationHighlight
                                              : (sectionRow.hovered ? Theme.hover : "transparent")
            }
        }
    }
}
