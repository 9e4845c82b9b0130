import QtQuick
import QtQuick.Controls
import Quorin

// A rounded tag of the course header: an icon slot and one line of plain text.
Rectangle {
    id: pill

    default property alias icon: iconSlot.data
    required property string label

    height: 32
    width: pillRow.implicitWidth + 24
    radius: 16
    color: Theme.secondary
    border.width: 1
    border.color: Theme.border

    Row {
        id: pillRow

        anchors.centerIn: parent
        spacing: 8

        Item {
            id: iconSlot

            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            text: pill.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: Theme.text
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
