import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The header row of a nested group in the resource list: its title, its item count and the
// chevron. A click, Return, Enter or Space asks for the group to be activated; a top-level
// section's row stays empty and inactive. It follows the mirroring of the list it stands in.
FocusScope {
    id: header

    required property var node
    required property string ownerId
    required property bool expanded
    required property bool rightToLeft

    readonly property string title: node ? node.title : ""

    signal activated()

    function activate() {
        if (node && node.depth > 0)
            activated()
    }

    objectName: "courseFlatGroupVisual-" + ownerId
    visible: node !== null && node.depth > 0
    activeFocusOnTab: visible
    Accessible.role: Accessible.Button
    Accessible.name: (expanded ? qsTr("Collapse %1") : qsTr("Expand %1")).arg(title)
    Accessible.description: expanded ? qsTr("Expanded") : qsTr("Collapsed")
    Accessible.onPressAction: activate()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            header.activate()
        }
    }

    MouseArea {
        id: headerPointer

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: header.activate()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: Theme.smallSpacing

        Label {
            id: headerTitle

            text: header.title
            textFormat: Text.PlainText
            font.bold: true
            color: Theme.text
            elide: Text.ElideRight
            // Set, not left to the text: a set alignment mirrors with the layout, so a Latin
            // title still starts at the reading start in Arabic.
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
            Layout.minimumWidth: 0

            // Made when first to show, then kept: a branch has many headers, the pointer visits few.
            Loader {
                anchors.fill: parent
                active: (headerPointer.containsMouse && headerTitle.truncated) || item !== null

                sourceComponent: QuorinToolTip {
                    objectName: "courseResourceGroupToolTip-" + header.ownerId
                    text: header.title
                    visible: headerPointer.containsMouse && headerTitle.truncated
                }
            }
        }

        Label {
            text: DisplayFormat.integer(header.node ? header.node.itemCount : 0)
            color: Theme.textSecondary
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            Layout.preferredWidth: 36
        }

        Item {
            objectName: "courseResourceToggle-" + header.ownerId
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44

            CourseTreeChevron {
                anchors.centerIn: parent
                expanded: header.expanded
                mirrored: header.rightToLeft
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radius
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: header.activeFocus
    }
}
