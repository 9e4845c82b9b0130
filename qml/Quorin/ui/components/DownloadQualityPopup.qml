import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin

// Lets the learner pick the quality of a video to download. It starts nothing: the chosen record
// goes back to the host through qualitySelected, whose handlers finish before the popup starts
// to close, so a host can tell a choice from a plain close by the order of the two.
QuorinPopup {
    id: popup

    property var qualities: []
    property string videoTitle: ""
    // True while this popup holds its one count in Theme.activeDialogs; visibility lasts through
    // the exit transition, so the count (and the page blur) goes when the fade has ended.
    property bool wasVisible: false

    readonly property string headerText: videoTitle !== "" ? qsTr("Download %1").arg(videoTitle)
                                                           : qsTr("Select download quality")
    // 320 px, or as wide as the header needs up to 560 px, within the page less its margins: a
    // title is cut only where the page has no room for it.
    readonly property real widest: Math.max(320, Math.min(560, (parent ? parent.width : 0) - 2 * Theme.spacing))

    signal qualitySelected(var quality)

    function formattedSize(choice) {
        if (!choice || choice.sizeKnown !== true)
            return qsTr("Size unavailable")
        const bytes = Number(choice.fileSizeBytes)
        if (!(bytes > 0))
            return qsTr("Size unavailable")
        return DisplayFormat.bytes(bytes)
    }

    function choose(quality) {
        qualitySelected(quality)
        close()
    }

    width: Math.max(320, Math.min(widest, Math.ceil(headerMetrics.advanceWidth) + 1 + leftPadding + rightPadding))
    padding: 24
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: "transparent"
    }

    // The header's natural width, known before the content is made.
    TextMetrics {
        id: headerMetrics

        text: popup.headerText
        font.family: Theme.fontFamily
        font.pixelSize: 18
        font.bold: true
    }

    onVisibleChanged: {
        if (visible && !wasVisible) {
            Theme.activeDialogs += 1
            wasVisible = true
        } else if (!visible && wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }

    Component.onDestruction: {
        if (wasVisible) {
            Theme.activeDialogs -= 1
            wasVisible = false
        }
    }

    // Made when the popup first opens, then kept: a page holds one whether or not anything is
    // downloaded from it.
    contentItem: Loader {
        active: popup.visible || item !== null

        sourceComponent: Column {
            spacing: 16

            QuorinElidedLabel {
                objectName: "downloadQualityHeader"
                width: parent.width
                text: popup.headerText
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            ListView {
                id: qualitiesList

                objectName: "downloadQualityList"
                width: parent.width
                height: Math.min(contentHeight, 300)
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: popup.qualities

                delegate: Rectangle {
                    id: qualityRow

                    required property var modelData
                    required property int index

                    objectName: "downloadQualityRow-" + index
                    width: ListView.view.width
                    height: 50
                    radius: 8
                    color: mouseArea.pressed ? Qt.darker(Theme.surface, 1.2)
                                             : mouseArea.containsMouse ? Qt.lighter(Theme.surface, 1.2) : Theme.surface
                    border.width: 1
                    border.color: mouseArea.containsMouse ? Theme.primary : "transparent"

                    Behavior on color {
                        ColorAnimation {
                            duration: Theme.animDurationShort
                        }
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: Theme.smallSpacing

                        // Aligned by hand: a label left to its text's own direction keeps a Latin
                        // "720p" at the left of its cell when the row mirrors, beside the size.
                        Label {
                            objectName: "downloadQualityLabel"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: qualityRow.modelData && qualityRow.modelData.label !== undefined
                                  ? String(qualityRow.modelData.label) : ""
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                            font.bold: true
                        }

                        // Number and unit read left to right in Arabic too.
                        Label {
                            objectName: "downloadQualitySize"
                            LayoutMirroring.enabled: false
                            horizontalAlignment: Text.AlignLeft
                            text: popup.formattedSize(qualityRow.modelData)
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }

                    MouseArea {
                        id: mouseArea

                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.LeftButton
                        cursorShape: Qt.PointingHandCursor
                        onClicked: popup.choose(qualityRow.modelData)
                    }
                }
            }

            QuorinButton {
                objectName: "downloadQualityCancelButton"
                width: parent.width
                text: qsTr("Cancel")
                isOutline: true
                onClicked: popup.close()
            }
        }
    }
}
