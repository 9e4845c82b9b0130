import QtQuick
import Quorin
import Quorin.Controllers

// The question the export's save dialog asks when the chosen file exists already, over the page
// it is asked from: "Lecture 3: Limits #1.pdf" in Documents.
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
        dialog.replaceDialog.destination = PdfController.exportFolder().toString() + "/"
                + encodeURIComponent(PdfController.suggestedExportFileName("Lecture 3: Limits #1"))
        dialog.replaceDialog.open()
        ready = true
    }
}
