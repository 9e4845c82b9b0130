import QtQuick
import QtQuick.Window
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

        // The question opens over the window the dialog belongs to, as the course page gives it.
        parentWindow: gallery.Window.window
        nativeDialogEnabled: false
    }

    function ask() {
        dialog.replaceDialog.destination = PdfController.exportFolder().toString() + "/"
                + encodeURIComponent(PdfController.suggestedExportFileName("Lecture 3: Limits #1"))
        dialog.replaceDialog.open()
        ready = true
    }

    // Asked once the gallery stands in its window, as the page asks once the file dialog has gone.
    Window.onWindowChanged: {
        if (Window.window && !ready)
            Qt.callLater(ask)
    }
    Component.onCompleted: {
        if (Window.window)
            Qt.callLater(ask)
    }
}
