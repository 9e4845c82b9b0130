import QtQuick
import Quorin

// A plain page holding a dialog, pushed by the page stack's cases of modal surfaces.
Rectangle {
    readonly property QuorinDialog dialog: pageDialog

    objectName: "dialogTestPage"
    color: Theme.background

    QuorinDialog {
        id: pageDialog

        objectName: "dialogTestPageDialog"
        headerText: "Remove the download?"
        bodyText: "The lecture stays available online."
        confirmText: "Remove"
        cancelText: "Cancel"
    }
}
