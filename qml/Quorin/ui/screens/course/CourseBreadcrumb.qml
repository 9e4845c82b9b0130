import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// The way back above the course page: "Home" and the course's title, or what stands for it while
// the course loads or after it failed.
Rectangle {
    id: breadcrumb

    required property string titleText
    required property real availableWidth

    signal homeRequested()

    objectName: "courseBreadcrumb"
    width: Math.min(breadcrumbRow.implicitWidth + 2 * Theme.smallSpacing, availableWidth)
    height: 40
    radius: 20
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RowLayout {
        id: breadcrumbRow

        anchors.fill: parent
        anchors.leftMargin: Theme.smallSpacing
        anchors.rightMargin: Theme.smallSpacing
        spacing: Theme.smallSpacing

        QuorinButton {
            objectName: "courseBreadcrumbHome"
            text: qsTr("Home")
            compact: true
            isOutline: true
            implicitHeight: 32
            onClicked: breadcrumb.homeRequested()
        }

        Label {
            objectName: "courseBreadcrumbTitle"
            text: breadcrumb.titleText
            textFormat: Text.PlainText
            color: Theme.text
            font.bold: true
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.maximumWidth: 480
        }
    }
}
