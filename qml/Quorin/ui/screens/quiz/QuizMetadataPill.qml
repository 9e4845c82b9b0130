import QtQuick
import QtQuick.Controls
import Quorin

// A short fact about the quiz (its mode, its format, the time left) in a rounded frame.
Rectangle {
    id: metadataPill

    property string text: ""

    implicitWidth: pillLabel.implicitWidth + 20
    implicitHeight: 30
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
    border.width: 1
    border.color: Theme.primary

    Label {
        id: pillLabel

        objectName: metadataPill.objectName.length > 0 ? metadataPill.objectName + "Label" : ""
        anchors.centerIn: parent
        text: metadataPill.text
        color: Theme.primary
        font.bold: true
        font.pixelSize: 12
    }
}
