import QtQuick
import Quorin
import Quorin.Controllers

// The download control's removal dialog, open over a damaged copy.
Item {
    id: gallery

    width: 1024
    height: 768
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    DownloadActionControl {
        id: control

        x: Theme.largeSpacing
        y: Theme.largeSpacing
        lectureId: "gallery-removal"
        isDamaged: true
        // The same way a click on the cancel mark opens it, once the window holds the control.
        Component.onCompleted: Qt.callLater(control.openRemovalDialog)
    }
}
