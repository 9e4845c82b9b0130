import QtQuick
import QtQuick.Dialogs
import Quorin
import Quorin.Controllers

// The save dialog of a PDF export. The page keeps one for its whole life: a window-modal file
// dialog destroyed from its own dismissal can leave its parent window disabled. Both results
// reach their handlers on a later turn, once the dialog's own dismissal has finished.
//
// A file chosen where one exists already is replaced only once the student says so in the
// client's own question: Qt 6.4's own dialog asks nothing, whatever its options say, and a native
// one is told not to ask, so the question is the same everywhere and asked once.
FileDialog {
    id: dialog

    signal exportAccepted(url destination)
    signal exportRejected()
    // The choice named a folder: nothing is written or asked, and the sentence says why.
    signal exportRefused(string message)

    // The native save panel of macOS can leave its window-modal parent disabled when dismissed.
    property bool nativeDialogEnabled: Qt.platform.os !== "osx"
    readonly property int dontUseNativeDialogOption: FileDialog.DontUseNativeDialog
    // The question before an existing file is replaced; kept for the dialog's whole life too.
    readonly property QuorinDialog replaceDialog: QuorinDialog {
        // The file the student chose, while the question is open.
        property url destination

        objectName: "pdfReplaceDialog"
        parent: dialog.parentWindow ? dialog.parentWindow.contentItem : null
        // The name reads left to right inside a sentence of either direction.
        headerText: qsTr("Replace “%1”?").arg("\u2066" + dialog.fileNameOf(destination) + "\u2069")
        bodyText: qsTr("A file with this name already exists in this folder. Replacing it overwrites what it holds.")
        confirmText: qsTr("Replace")
        cancelText: qsTr("Cancel")
        confirmColor: Theme.error
        onAccepted: {
            const chosen = destination
            Qt.callLater(function () { dialog.exportAccepted(chosen) })
        }
        onRejected: dialog.forwardRejected()
    }
    // The text last typed into the file-name field of Qt's own dialog, as typed: the dialog turns
    // it into URL text that loses some names (see PdfExportDestination). Empty in a native dialog.
    property string typedName: ""
    // That field, while the student works in it.
    readonly property Item typingField: {
        const item = dialog.visible && dialog.parentWindow ? dialog.parentWindow.activeFocusItem : null
        return item && item.objectName === "fileNameTextField" ? item : null
    }
    readonly property Connections typingConnections: Connections {
        target: dialog.typingField

        function onTextEdited() {
            dialog.typedName = dialog.typingField.text
        }
        // Qt 6.4's own dialog ignores Return in its name field; a save dialog saves on it, once
        // the field has handed the name over, as its Save button does.
        function onAccepted() {
            if (dialog.typingField.text !== "")
                Qt.callLater(dialog.acceptTypedName)
        }
    }

    objectName: "pdfSaveDialog"
    title: qsTr("Save PDF as")
    fileMode: FileDialog.SaveFile
    nameFilters: [qsTr("PDF documents (*.pdf)")]
    defaultSuffix: "pdf"
    currentFolder: PdfController.exportFolder()
    // The dialog saves: its own implementation would offer to "Open".
    acceptLabel: qsTr("Save")
    options: FileDialog.DontConfirmOverwrite | (nativeDialogEnabled ? 0 : dontUseNativeDialogOption)

    // The folder is looked up again each time, as folders come and go while the page lives. The
    // name is a file name, not URL text: "#" and "%" in it would otherwise start a fragment or an
    // escape and cut or change the proposed name.
    function showForName(fileName) {
        currentFolder = PdfController.exportFolder()
        typedName = ""
        selectedFile = currentFolder.toString() + "/" + encodeURIComponent(fileName)
        open()
    }

    // The name alone, as the student typed or chose it.
    function fileNameOf(destination) {
        const path = decodeURIComponent(destination.toString())
        return path.substring(path.lastIndexOf("/") + 1)
    }

    function acceptTypedName() {
        if (visible)
            accept()
    }

    // The file that will be written, which the replace question names: a typed "my notes" is
    // saved, and asked about, as "my notes.pdf".
    function forwardAccepted() {
        const refusal = PdfController.exportRefusal(selectedFile, currentFolder, typedName)
        if (refusal !== "") {
            Qt.callLater(function () { dialog.exportRefused(refusal) })
            return
        }
        const destination = PdfController.exportDestination(selectedFile, currentFolder, typedName)
        if (PdfController.exportDestinationExists(destination)) {
            // Asked once the file dialog has gone.
            Qt.callLater(function () {
                replaceDialog.destination = destination
                replaceDialog.open()
            })
            return
        }
        Qt.callLater(function () { dialog.exportAccepted(destination) })
    }

    function forwardRejected() {
        Qt.callLater(function () { dialog.exportRejected() })
    }

    onAccepted: forwardAccepted()
    onRejected: forwardRejected()
}
