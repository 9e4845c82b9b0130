import QtQuick
import QtQuick.Controls.Basic as Basic
import Quorin

// A 32-pixel tool button of the pill's action row (full screen, settings): a rounded fill while
// pressed or hovered, a primary ring while it has keyboard-visible focus, and an icon that turns to
// the primary colour while hovered or keyboard-focused.
Basic.ToolButton {
    id: button

    required property url iconSource
    required property string iconObjectName
    property string cursorObjectName: ""
    // How long the fill takes to change colour; 0 changes it at once.
    property int colorChangeDuration: 0

    readonly property bool iconHighlighted: hovered || visualFocus

    implicitWidth: 32
    implicitHeight: 32
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 6
        color: button.down ? Theme.mediaPressed : button.hovered ? Theme.mediaHover : "transparent"
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.primary

        Behavior on color {
            enabled: button.colorChangeDuration > 0

            ColorAnimation {
                duration: button.colorChangeDuration
            }
        }
    }

    contentItem: Item {
        QuorinIcon {
            objectName: button.iconObjectName
            anchors.centerIn: parent
            width: 20
            height: 20
            source: button.iconSource
            tint: button.iconHighlighted ? Theme.primary : Theme.mediaForeground
        }
    }

    HoverHandler {
        objectName: button.cursorObjectName
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
