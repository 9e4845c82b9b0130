import QtQuick
import Quorin

// The PDF viewer's floating bar, in its first form: the title, previous page, the page counter
// and next page in a plain row. It fades with its host's controls and tells whether the pointer
// is on it, which keeps the controls shown. No press on it reaches the pages beneath.
Item {
    id: pill

    required property string title
    required property int currentPage
    required property int totalPages
    required property bool shown

    readonly property bool pointerHovered: pillHover.hovered

    signal previousRequested
    signal nextRequested

    height: 56
    implicitWidth: pillRow.implicitWidth + 48
    opacity: shown ? 1 : 0
    visible: opacity > 0.01

    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    HoverHandler {
        id: pillHover

        objectName: "pdfControlPillCursor"
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
        cursorShape: Qt.ArrowCursor
    }

    Rectangle {
        objectName: "pdfControlPillBackground"
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Theme.background.r, Theme.background.g, Theme.background.b, 0.72)
        border.width: 1
        border.color: "#33ffffff"
    }

    MouseArea {
        objectName: "pdfControlPillInputShield"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        cursorShape: Qt.ArrowCursor
    }

    Row {
        id: pillRow

        anchors.centerIn: parent
        spacing: Theme.spacing
        // Paging keeps its physical order: previous on the left, next on the right.
        LayoutMirroring.enabled: false

        QuorinElidedLabel {
            objectName: "pdfControlPillTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 200)
            text: pill.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.bold: true
        }

        PdfPageStepButton {
            objectName: "pdfPreviousPageButton"
            anchors.verticalCenter: parent.verticalCenter
            enabled: pill.currentPage > 0
            onTapped: pill.previousRequested()
        }

        Text {
            objectName: "pdfPageCounter"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(40, implicitWidth)
            horizontalAlignment: Text.AlignHCenter
            text: DisplayFormat.integer(pill.currentPage + 1) + " / " + DisplayFormat.integer(Math.max(1, pill.totalPages))
            textFormat: Text.PlainText
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 14
            LayoutMirroring.enabled: false
        }

        PdfPageStepButton {
            objectName: "pdfNextPageButton"
            anchors.verticalCenter: parent.verticalCenter
            forward: true
            enabled: pill.currentPage < pill.totalPages - 1
            onTapped: pill.nextRequested()
        }
    }
}
