import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// One section of the course's outline: its guide, title, item count and expand toggle. The row
// places its parts per physical side itself, so window mirroring stays off here.
Rectangle {
    id: row

    required property Item page
    required property var modelData
    readonly property string nodeId: modelData ? modelData.id : ""
    readonly property string titleText: modelData ? modelData.title : ""
    readonly property bool rightToLeft: page.rightToLeft
    readonly property bool hasChildren: modelData ? modelData.visibleChildren.length > 0 : false
    readonly property bool expanded: nodeId !== "" && page.sectionExpanded(nodeId)
    readonly property bool selected: nodeId !== "" && page.selectedSectionId === nodeId
    // In the narrow pane the guide, count and toggle would take a nested row's whole width and
    // leave its title no room at all: there the count gives way (the accessible name still
    // tells it) and the toggle narrows.
    readonly property bool compact: width < 240
    readonly property bool visuallyHovered: rowHovered
    property bool rowHovered: false
    // Set when the row was disabled under the pointer: its hover comes back only once the
    // pointer has left it and entered again.
    property bool hoverSuppressed: false
    // Null until the cut title is first pointed at.
    readonly property QuorinToolTip toolTip: titleToolTipLoader.item

    // Before a key changes the tree, whose rows are made anew whenever the shown sections change:
    // the focus is to come back to this node's row, or to the row of the section it selects.
    signal keyHandled(string focusId)

    function select() {
        page.selectNode(modelData)
    }

    objectName: "courseTreeNode-" + nodeId
    height: 48
    radius: Theme.radius
    color: rowHovered ? Theme.hover : "transparent"
    activeFocusOnTab: true
    enabled: !page.resourceTransitionActive && !page.branchReplacing
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("%1, %2 items").arg(titleText).arg(DisplayFormat.integer(modelData ? modelData.itemCount : 0))
    Accessible.description: hasChildren ? (expanded ? qsTr("Expanded") : qsTr("Collapsed")) : ""
    Accessible.onPressAction: select()

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            event.accepted = true
            row.select()
            break
        case Qt.Key_Left:
        case Qt.Key_Right:
            // Announced first: a change of the tree destroys this row before the call returns.
            row.keyHandled(row.nodeId)
            page.handleTreeDirection(row.modelData, event.key === Qt.Key_Right, event)
            break
        default:
            break
        }
    }

    onEnabledChanged: {
        if (!enabled && rowHovered) {
            rowHovered = false
            hoverSuppressed = true
        }
    }

    HoverHandler {
        id: hoverHandler

        cursorShape: Qt.PointingHandCursor
        onHoveredChanged: {
            if (hovered) {
                row.rowHovered = !row.hoverSuppressed && row.enabled
            } else {
                row.rowHovered = false
                if (row.enabled)
                    row.hoverSuppressed = false
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: row.select()
    }

    CourseTreeGuide {
        objectName: "courseTreeGuide-" + row.nodeId
        x: row.rightToLeft ? row.width - Theme.smallSpacing - width : Theme.smallSpacing
        width: implicitWidth
        height: row.height
        depth: row.modelData ? row.modelData.depth : 0
        ancestorContinues: row.modelData ? row.modelData.ancestorContinues : []
        isLastSibling: row.modelData ? row.modelData.isLastSibling : true
        selected: false
        mirrored: row.rightToLeft
    }

    RowLayout {
        id: content

        readonly property real guideSide: guideWidth.implicitWidth + (row.compact ? 12 : 16)

        anchors.fill: parent
        anchors.leftMargin: row.rightToLeft ? 10 : guideSide
        anchors.rightMargin: row.rightToLeft ? guideSide : 10
        spacing: Theme.smallSpacing
        layoutDirection: row.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

        // The guide's width for the margin, without a binding loop through the guide's x.
        CourseTreeGuide {
            id: guideWidth

            visible: false
            Layout.preferredWidth: 0
            depth: row.modelData ? row.modelData.depth : 0
        }

        Label {
            id: titleLabel

            objectName: "courseTreeTitle-" + row.nodeId
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: row.titleText
            textFormat: Text.PlainText
            color: Theme.text
            font.bold: row.selected
            elide: Text.ElideRight
            horizontalAlignment: row.rightToLeft ? Text.AlignRight : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter

            // Made when first to show, then kept: the tree has a row for every section.
            Loader {
                id: titleToolTipLoader

                anchors.fill: parent
                active: (hoverHandler.hovered && titleLabel.truncated) || item !== null

                sourceComponent: QuorinToolTip {
                    objectName: "courseNavigationToolTip-" + row.nodeId
                    text: row.titleText
                    visible: hoverHandler.hovered && titleLabel.truncated
                }
            }
        }

        Label {
            objectName: "courseTreeCount-" + row.nodeId
            visible: !row.compact
            Layout.preferredWidth: 36
            text: DisplayFormat.integer(row.modelData ? row.modelData.itemCount : 0)
            color: Theme.textMuted
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }

        Item {
            objectName: "courseTreeToggle-" + row.nodeId
            Layout.preferredWidth: row.compact ? 28 : 44
            Layout.preferredHeight: 44
            Accessible.role: Accessible.Button
            Accessible.name: row.expanded ? qsTr("Collapse %1").arg(row.titleText) : qsTr("Expand %1").arg(row.titleText)
            Accessible.onPressAction: {
                if (row.hasChildren)
                    row.page.toggleSection(row.nodeId)
            }

            CourseTreeChevron {
                anchors.centerIn: parent
                visible: row.hasChildren
                expanded: row.expanded
                mirrored: row.rightToLeft
            }

            // Takes the press alone: the row's own tap, which selects and so expands, stays out,
            // and the node ends in the state this area announced.
            MouseArea {
                anchors.fill: parent
                enabled: row.hasChildren
                acceptedButtons: Qt.LeftButton
                cursorShape: Qt.PointingHandCursor
                onClicked: row.page.toggleSection(row.nodeId)
            }
        }
    }

    Rectangle {
        objectName: "courseTreeFocusRing-" + row.nodeId
        anchors.fill: parent
        anchors.margins: 2
        radius: Theme.radius - 1
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: row.activeFocus
    }
}
