import QtQuick
import Quorin

// A paging button of the PDF viewer's bar: a left arrow, turned for the next page; disabled at
// the first or last page.
Item {
    id: button

    property bool forward: false

    signal tapped

    implicitWidth: 28
    implicitHeight: 28

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.enabled && hover.hovered ? Theme.navigationHighlight : "transparent"
    }

    QuorinIcon {
        anchors.centerIn: parent
        width: 16
        height: 16
        source: "qrc:/qt/qml/Quorin/assets/icons/arrow-back.svg"
        tint: button.enabled ? Theme.primary : Theme.iconMuted
        opacity: button.enabled ? 1 : 0.45
        rotation: button.forward ? 180 : 0
    }

    HoverHandler {
        id: hover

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
