import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Pdf
import Quorin

// The table of contents of the PDF viewer: the top level of the document's outline, each entry a
// row that asks for its page. Its width is its host's; closed, its heading and list go at once
// while the width shrinks.
Rectangle {
    id: sidebar

    required property PdfDocument document
    required property bool open

    signal pageChosen(int page)

    // The outline is read from the document the first time the sidebar opens, not while the
    // document's first page is on its way. (Qt 6.4's model cannot be given a null document, so
    // the model itself waits.)
    property var outlineModel: null

    function readOutline() {
        if (open && outlineModel === null)
            outlineModel = outlineComponent.createObject(sidebar)
    }

    onOpenChanged: readOutline()
    Component.onCompleted: readOutline()

    Component {
        id: outlineComponent

        PdfBookmarkModel {
            document: sidebar.document
        }
    }

    color: Theme.surface
    border.width: 1
    border.color: "#0DFFFFFF"
    clip: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.spacing

        Text {
            objectName: "pdfOutlineHeading"
            Layout.fillWidth: true
            visible: sidebar.open
            text: qsTr("Table of contents")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.bold: true
        }

        ListView {
            id: outline

            objectName: "pdfOutlineList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sidebar.open
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: sidebar.outlineModel
            delegate: ItemDelegate {
                id: entry

                required property int index
                required property string title
                required property int page

                objectName: "pdfOutlineEntry-" + index
                width: ListView.view.width
                text: title
                font.family: Theme.fontFamily
                font.pixelSize: 14
                hoverEnabled: true
                contentItem: QuorinElidedLabel {
                    text: entry.title
                    textFormat: Text.PlainText
                    color: Theme.text
                    font: entry.font
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    hoverCursorShape: Qt.PointingHandCursor
                }
                background: Rectangle {
                    radius: Theme.radius
                    color: entry.hovered ? "#1AFFFFFF" : "transparent"
                }
                onClicked: sidebar.pageChosen(entry.page)
            }
        }
    }
}
