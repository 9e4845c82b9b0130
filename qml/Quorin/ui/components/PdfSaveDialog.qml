import QtQuick
import QtQuick.Dialogs
import Quorin.Controllers

// The save dialog of a PDF export. The page keeps one for its whole life: a window-modal file
// dialog destroyed from its own dismissal can leave its parent window disabled. Both results
// reach their handlers on a later turn, once the dialog's own dismissal has finished.
FileDialog {
    id: dialog

    signal exportAccepted(url destination)
    signal exportRejected()

    // The native save panel of macOS can leave its window-modal parent disabled when dismissed.
    property bool nativeDialogEnabled: Qt.platform.os !== "osx"
    readonly property int dontUseNativeDialogOption: FileDialog.DontUseNativeDialog

    objectName: "pdfSaveDialog"
    title: qsTr("Save PDF as")
    fileMode: FileDialog.SaveFile
    nameFilters: [qsTr("PDF documents (*.pdf)")]
    defaultSuffix: "pdf"
    currentFolder: PdfController.exportFolder()
    // The dialog saves: its own implementation would offer to "Open".
    acceptLabel: qsTr("Save")
    options: nativeDialogEnabled ? 0 : dontUseNativeDialogOption

    // The folder is looked up again each time, as folders come and go while the page lives. The
    // name is a file name, not URL text: "#" and "%" in it would otherwise start a fragment or an
    // escape and cut or change the proposed name.
    function showForName(fileName) {
        currentFolder = PdfController.exportFolder()
        selectedFile = currentFolder.toString() + "/" + encodeURIComponent(fileName)
        open()
    }

    function forwardAccepted() {
        const destination = selectedFile
        Qt.callLater(function () { dialog.exportAccepted(destination) })
    }

    function forwardRejected() {
        Qt.callLater(function () { dialog.exportRejected() })
    }

    onAccepted: forwardAccepted()
    onRejected: forwardRejected()
}
