import QtQuick
import Quorin

// The check box of a resource tile, made in the place of its empty box once the tile shows a
// completion or a hand comes to it.
QuorinCheckBox {
    required property Item host

    objectName: "resourceCompletionCheckBox"
    anchors.fill: parent
    checked: host.isCompleted
    pending: host.completionPending
    Accessible.name: host.completionName()
    onToggled: requestedChecked => host.completionToggled(requestedChecked)
}
