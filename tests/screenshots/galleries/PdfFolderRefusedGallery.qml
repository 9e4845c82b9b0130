import QtQuick
import QtQuick.Window
import Quorin
import Quorin.Controllers

// What the course page says when the name chosen in the export's save dialog is a folder's: the
// window's snackbar, placed as the main window places it, turning down the documents folder
// itself, as a dialog that hands a folder over would have it.
Item {
    id: gallery

    readonly property bool followsWindowSize: true
    property bool ready: false

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    SnackbarHost {
        z: 1000
        anchors.top: parent.top
        anchors.topMargin: Theme.spacing
        anchors.horizontalCenter: parent.horizontalCenter
    }

    // A message is translated when it is posted: the language's own post, nothing older.
    Component.onCompleted: {
        Snackbar.clear()
        const folder = PdfController.exportFolder()
        Snackbar.show(PdfController.exportRefusal(folder, folder, ""), "error")
        ready = true
    }
}
