import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quorin
import Quorin.Controllers

// The lecture page as the application hosts it: pushed on a page stack over a plain page, in a
// window of its own mirrored as the main window mirrors, so that full screen acts on this window
// and not on the test's.
Window {
    id: host

    property alias stack: stack

    // Pushes the real page with the given descriptor and returns it; the surface loads later.
    function push(properties) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml", properties, StackView.Immediate)
        return stack.currentItem
    }

    width: 960
    height: 540
    visible: true
    color: "black"

    Item {
        anchors.fill: parent
        LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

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
