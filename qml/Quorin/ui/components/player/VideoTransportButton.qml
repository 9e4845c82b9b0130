import QtQuick
import Quorin

// One of the pill's transport buttons (seek back, play/pause, seek forward): a plain pointer area
// with a centred icon that turns to the primary colour under the pointer. It takes no keyboard
// focus and shows no tool tip; the keyboard has shortcuts of its own for all three.
Item {
    id: button

    required property url iconSource
    required property real iconSize
    required property string iconObjectName

    signal clicked()

    MouseArea {
        id: pointer

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }

    QuorinIcon {
        objectName: button.iconObjectName
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        source: button.iconSource
        tint: pointer.containsMouse ? Theme.primary : Theme.mediaForeground

        Behavior on tint {
            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
    }
}
