import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// The floating way back above the course page: "Home" and the course's title, or what stands for
// it while the course loads or after it failed. The body is a translucent fill without a blur: a
// blur here would only soften the pill's own flat fill, never what lies behind it.
Item {
    id: pill

    required property string titleText
    required property real pageWidth

    signal homeRequested()

    objectName: "breadcrumbPill"
    width: breadcrumbRow.implicitWidth + 36
    height: 36

    Rectangle {
        objectName: "breadcrumbShadow"
        anchors.fill: parent
        anchors.margins: -2
        radius: height / 2
        color: "#55000000"
    }

    Rectangle {
        objectName: "breadcrumbBody"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.72)
        border.width: 1
        border.color: Theme.border
    }

    Row {
        id: breadcrumbRow

        anchors.centerIn: parent
        spacing: 6

        Label {
            id: home

            objectName: "courseBreadcrumbHome"
            height: pill.height
            text: qsTr("Home")
            font.pixelSize: 13
            font.family: Theme.fontFamily
            verticalAlignment: Text.AlignVCenter
            color: homeArea.containsMouse ? Theme.primary : Theme.textSecondary

            Behavior on color {
                ColorAnimation {
                    duration: 150
                }
            }

            MouseArea {
                id: homeArea

                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: pill.homeRequested()
            }
        }

        Label {
            objectName: "courseBreadcrumbSeparator"
            height: pill.height
            // It points from "Home" to the course: leftwards where the row reads from the right.
            text: SettingsController.layoutDirection === Qt.RightToLeft ? "\u2039" : "\u203a"
            font.pixelSize: 16
            // A quarter-opaque white reads on the dark pill only; on the light one the same
            // faint mark is drawn in the dark text colour.
            color: Theme.isDark ? "#44ffffff" : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0x44 / 255)
            verticalAlignment: Text.AlignVCenter
        }

        QuorinElidedLabel {
            id: titleLabel

            objectName: "courseBreadcrumbTitle"
            height: pill.height
            width: Math.min(implicitWidth, pill.pageWidth * 0.45)
            text: pill.titleText
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            font.family: Theme.fontFamily
            color: Theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
