import QtQuick
import Quorin

// A paging button of the PDF viewer's bar: a left arrow, turned for the next page; disabled at
// the first or last page, where it shows the arrow cursor and takes no tap.
Item {
    id: button

    property bool forward: false
    property string cursorObjectName: ""
    property string hoverObjectName: ""
    property string iconObjectName: ""
    property color activeHoverColor: Theme.navigationHighlight
    readonly property bool hovered: hover.hovered

    signal tapped

    implicitWidth: 28
    implicitHeight: 28

    Rectangle {
        objectName: button.hoverObjectName
        anchors.fill: parent
        radius: width / 2
        color: button.enabled && hover.hovered ? button.activeHoverColor : "transparent"

        Behavior on color {
            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
    }

    QuorinIcon {
        objectName: button.iconObjectName
        anchors.centerIn: parent
        width: 16
        height: 16
        source: "qrc:/qt/qml/Quorin/assets/icons/arrow-back.svg"
        tint: !button.enabled ? Theme.iconMuted : hover.hovered ? Theme.primaryVariant : Theme.primary
        opacity: button.enabled ? 1 : 0.45
        rotation: button.forward ? 180 : 0

        Behavior on tint {
            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
    }

    HoverHandler {
        id: hover

        objectName: button.cursorObjectName
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    TapHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus | PointerDevice.TouchScreen
        onTapped: {
            if (button.enabled)
                button.tapped()
        }
    }
}
