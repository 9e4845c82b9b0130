import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// One announcement in full: its title, the date line its host formatted, and the body in an area
// that scrolls vertically. The host sets the three texts, then opens it; "Got it" and Escape close
// it, a press outside does not. The texts come from the server and are shown as plain text.
QuorinDialog {
    id: dialog

    property string titleText: ""
    property string dateText: ""

    objectName: "announcementDialog"
    headerText: qsTr("Announcement")
    confirmText: qsTr("Got it")
    showCancel: false

    contentItem: ColumnLayout {
        objectName: "announcementContent"
        spacing: Theme.spacing

        Label {
            objectName: "announcementTitle"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.largeSpacing
            Layout.rightMargin: Theme.largeSpacing
            text: dialog.titleText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 18
            font.bold: true
        }

        Label {
            objectName: "announcementDate"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.largeSpacing
            Layout.rightMargin: Theme.largeSpacing
            Layout.bottomMargin: Theme.spacing
            text: dialog.dateText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.textSecondary
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }

        Flickable {
            id: bodyArea

            objectName: "announcementBodyArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 180
            Layout.margins: Theme.largeSpacing
            clip: true
            contentWidth: width
            contentHeight: bodyLabel.height
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QuorinScrollBar {}

            Label {
                id: bodyLabel

                objectName: "announcementBody"
                width: bodyArea.width
                text: dialog.bodyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 14
                lineHeight: 1.3
            }
        }
    }
}
