import QtQuick
import Quorin
import Quorin.Controllers

// The export's save dialog as the course page opens it on "Lecture 3: Limits #1": in Documents,
// the proposed name filled in. The Qt Quick dialog is drawn in the window, where the shot sees it.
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

    PdfSaveDialog {
        id: dialog

        nativeDialogEnabled: false
    }

    Component.onCompleted: {
        dialog.showForName(PdfController.suggestedExportFileName("Lecture 3: Limits #1"))
        ready = true
    }
}
