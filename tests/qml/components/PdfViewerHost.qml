import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quorin
import Quorin.Controllers

// The PDF viewer as the application hosts it: pushed on a page stack over a plain page, in a
// window of its own mirrored as the main window mirrors (so full screen acts on this window), with
// the shell's last Escape handler behind the stack: it counts the Escape presses that reach it and,
// as the shell does, dismisses a visible snackbar with one.
Window {
    id: host

    property alias stack: stack
    property int escapesReachingHost: 0

    // Pushes the real page with the given descriptor and returns it.
    function push(properties) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinPdfViewer.qml", properties, StackView.Immediate)
        return stack.currentItem
    }

    width: 960
    height: 600
    visible: true
    color: "black"

    Item {
        objectName: "hostShell"
        anchors.fill: parent
        focus: true
        LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Keys.onEscapePressed: event => {
            host.escapesReachingHost += 1
            if (!Snackbar.visible) {
                event.accepted = false
                return
            }
            Snackbar.dismiss()
            event.accepted = true
        }

        StackView {
            id: stack

            objectName: "hostStack"
            anchors.fill: parent
            initialItem: Item {
                objectName: "stubPage"
            }
        }
    }
}
