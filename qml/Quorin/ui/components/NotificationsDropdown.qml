import QtQuick
import QtQuick.Controls
import Quorin

// The bell's drop-down. Its host places it (x and y) before each opening; it sizes itself to its
// parent, keeping 16 px free on every side, and closes on Escape or a press outside, which does
// not reach the page beneath. Its list of notifications is still to come.
Popup {
    id: dropdown

    // True while this drop-down holds its one count in Theme.activeDialogs; visibility lasts
    // through the exit transition, so the count (and the page blur) goes when it has ended.
    property bool wasVisible: false

    objectName: "notificationsDropdown"
    width: parent ? Math.max(0, Math.min(380, parent.width - 32)) : 380
    height: parent ? Math.max(0, Math.min(480, parent.height - 32)) : 480
    padding: 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: "transparent"
    }

    background: Rectangle {
        objectName: "notificationsDropdownBackground"
        color: Theme.surface
        radius: Theme.radius
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    contentItem: Item {
        objectName: "notificationsDropdownContent"
    }

    onVisibleChanged: {
        if (visible && !wasVisible) {
            Theme.activeDialogs += 1
            wasVisible = true
        } else if (!visible && wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }

    Component.onDestruction: {
        if (wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }
}
