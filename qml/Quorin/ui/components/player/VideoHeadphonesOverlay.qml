import QtQuick
import Quorin

// Stands over the player page while the lecture needs headphones and the sound would go
// elsewhere: the picture is gone meanwhile, and playback comes back by itself when headphones do.
// Its Back is the page's only way out then, the page's own back button lying beneath it.
Rectangle {
    id: overlay

    signal backRequested()

    color: Theme.mediaBackground
    opacity: 0.98

    MouseArea {
        objectName: "videoHeadphonesInput"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Column {
        objectName: "videoHeadphonesColumn"
        anchors.centerIn: parent
        width: Math.min(overlay.width - 2 * Theme.largeSpacing, 480)
        spacing: Theme.spacing

        Text {
            objectName: "videoHeadphonesTitle"
            width: parent.width
            text: qsTr("Headphones required")
            color: Theme.mediaForeground
            font.family: Theme.fontFamily
            font.pixelSize: 24
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "videoHeadphonesLine"
            width: parent.width
            text: qsTr("Switch the active audio output to wired or Bluetooth headphones to continue.")
            color: Theme.mediaTextSecondary
            font.family: Theme.fontFamily
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        QuorinButton {
            objectName: "videoHeadphonesBackButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Back")
            iconSource: "qrc:/qt/qml/Quorin/assets/icons/arrow-back.svg"
            iconDirectional: true
            onClicked: overlay.backRequested()
        }
    }
}
