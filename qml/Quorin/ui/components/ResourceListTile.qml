import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// One learning resource in a list. A pure view: the owner binds what it shows and decides what
// the four signals mean. Only the embedded download control acts by itself (pause, resume,
// remove); starting or repairing a download goes back to the owner as downloadClicked.
Item {
    id: tile

    property string resourceId: ""
    property string courseId: ""
    property string sectionId: ""
    property string url: ""
    property string title: "Lesson title"
    property string type: "VIDEO"
    property real progress: 0.0
    property bool isCompleted: false
    property bool completionPending: false
    property bool isDamaged: false
    property string metadata: ""
    property string supplementaryMetadata: ""
    property string contextText: ""
    // Exactly "QUIZ": a lower-case type keeps both, though it draws the quiz glyph.
    property bool showCompletion: type !== "QUIZ"
    property bool showDownload: type !== "QUIZ"
    property bool showExport: false
    property bool exportBusy: false
    property bool contentAvailable: true
    property bool highlighted: false
    property bool attentionHighlighted: false
    property real attentionStrength: 0.1

    readonly property bool compact: width < 400
    readonly property bool exportIconVisible: !exportBusy
    readonly property bool pointerHovered: visible && enabled && hoverHandler.hovered
    // The card is 16 px narrower and 10 px lower than the tile, so scaled by this it never
    // leaves the tile's bounds.
    readonly property real maximumSafeScale: width > 16 && height > 10
                                             ? Math.min(Theme.cardHoverScale, width / (width - 16), height / (height - 10))
                                             : 1
    readonly property int hoverAnimationDuration: Theme.cardHoverAnimationDuration
    readonly property string accessibleMetadata: supplementaryMetadata !== "" ? metadata + " · " + supplementaryMetadata
                                                                              : metadata
    // The half pixel absorbs the rounding of the row's width.
    readonly property bool supplementaryMetadataFits: supplementaryMetadata !== ""
                                                      && metadataRow.width + 0.5 >= primaryMetrics.advanceWidth
                                                      + supplementaryMetrics.advanceWidth

    signal clicked()
    signal completionToggled(bool checked)
    signal downloadClicked()
    signal exportClicked()

    implicitWidth: 400
    implicitHeight: contextText !== "" ? 116 : 100
    width: ListView.view ? ListView.view.width : implicitWidth
    activeFocusOnTab: true
    opacity: contentAvailable ? 1.0 : 0.62

    Accessible.role: Accessible.Button
    Accessible.name: contextText !== "" ? title + ", " + contextText : title
    Accessible.description: accessibleMetadata
    Accessible.onPressAction: {
        if (tile.enabled)
            tile.clicked()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            tile.clicked()
        }
    }

    SequentialAnimation {
        id: attentionPulse

        running: tile.attentionHighlighted && Theme.animDuration > 0
        loops: Animation.Infinite
        onRunningChanged: {
            if (!running)
                tile.attentionStrength = 0.1
        }

        // No start values: the first rise starts from the resting strength. The steps keep their
        // pace whatever the animation speed, which only switches the pulse on or off.
        NumberAnimation {
            target: tile
            property: "attentionStrength"
            to: 0.24
            duration: 420
            easing.type: Easing.InOutQuad
        }
        NumberAnimation {
            target: tile
            property: "attentionStrength"
            to: 0.08
            duration: 420
            easing.type: Easing.InOutQuad
        }
    }

    HoverHandler {
        id: hoverHandler

        enabled: tile.visible && tile.enabled
        cursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    MouseArea {
        objectName: "resourceListTilePointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.clicked()
    }

    TextMetrics {
        id: primaryMetrics

        font: primaryMetadataLabel.font
        text: primaryMetadataLabel.text
    }

    TextMetrics {
        id: supplementaryMetrics

        font: supplementaryMetadataLabel.font
        text: supplementaryMetadataLabel.text
    }

    Rectangle {
        id: card

        objectName: "resourceListTileVisual"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 5
        anchors.bottomMargin: 5
        radius: Theme.radius
        border.width: 1
        clip: true
        color: {
            if (tile.attentionHighlighted)
                return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, tile.attentionStrength)
            if (tile.highlighted)
                return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
            return tile.pointerHovered ? Theme.surfaceMuted : Theme.surface
        }
        border.color: tile.highlighted || tile.attentionHighlighted || tile.pointerHovered ? Theme.primary : Theme.border
        scale: tile.pointerHovered ? tile.maximumSafeScale : 1.0

        Behavior on color {
            ColorAnimation {
                duration: tile.hoverAnimationDuration
            }
        }
        Behavior on border.color {
            ColorAnimation {
                duration: tile.hoverAnimationDuration
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: tile.hoverAnimationDuration
                easing.type: Easing.OutCubic
            }
        }

        // The card's row, placed by anchors and positioners rather than layouts, which are dearer
        // to make and to place, in a list that makes a tile for every resource. The well takes the
        // leading edge, the controls the trailing one and the texts the room between; all of it
        // mirrors with the window.
        Item {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 12
            anchors.bottomMargin: 15

            Rectangle {
                id: well

                objectName: "resourceIconWell"
                readonly property int side: tile.compact ? 40 : 64

                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: side
                radius: Theme.radius - 4
                color: tile.pointerHovered ? ResourceTypePresentation.hoveredWellColor()
                                           : ResourceTypePresentation.wellColor(tile.type)

                Behavior on color {
                    ColorAnimation {
                        duration: Theme.animDurationShort
                    }
                }

                // Decoded at the size it is shown, in either width.
                Image {
                    objectName: "resourceRestingGlyph"
                    anchors.centerIn: parent
                    width: tile.compact ? 20 : 28
                    height: width
                    source: ResourceTypePresentation.iconSource(tile.type)
                    sourceSize.width: width
                    sourceSize.height: height
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    opacity: tile.pointerHovered ? 0.0 : 0.9
                }

                // The tinted glyph is made when the pointer first comes, then kept: a list holds
                // many tiles and the pointer visits few. The holder fades and grows as the glyph
                // would, so the first hover animates too.
                Loader {
                    objectName: "resourceHoverGlyph"
                    anchors.centerIn: parent
                    width: tile.compact ? 26 : 38
                    height: width
                    active: tile.pointerHovered || item !== null
                    opacity: tile.pointerHovered ? 1.0 : 0.0
                    scale: tile.pointerHovered ? 1.0 : 0.76

                    sourceComponent: QuorinIcon {
                        source: ResourceTypePresentation.iconSource(tile.type)
                        tint: Theme.mediaForeground
                    }

                    Behavior on opacity {
                        NumberAnimation {
                            duration: Theme.animDurationShort
                        }
                    }
                    Behavior on scale {
                        NumberAnimation {
                            duration: Theme.animDurationShort
                            easing.type: Easing.OutCubic
                        }
                    }
                }
            }

            Column {
                anchors.left: well.right
                anchors.leftMargin: Theme.spacing
                anchors.right: trailingControls.left
                anchors.rightMargin: trailingControls.width > 0 ? Theme.spacing : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                QuorinElidedLabel {
                    objectName: "resourceTitleLabel"
                    // Set, not left to the text: a set alignment mirrors with the layout, so a Latin
                    // title still starts beside the icon in Arabic.
                    horizontalAlignment: Text.AlignLeft
                    width: parent.width
                    text: tile.title
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.bold: true
                    font.pixelSize: 16
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    hoverCursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    toolTipOnDemand: true
                }

                // Only quizzes have a context line: the other tiles make none.
                Loader {
                    width: parent.width
                    active: tile.contextText !== ""
                    visible: active

                    sourceComponent: QuorinElidedLabel {
                        objectName: "resourceContextLabel"
                        horizontalAlignment: Text.AlignLeft
                        text: tile.contextText
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        hoverCursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        toolTipOnDemand: true
                    }
                }

                // Placed by hand, not by a row layout: whether the supplementary text fits follows
                // this row's width, which the column sets while it lays out; a row layout whose
                // child turned visible within that pass kept its old placement, and drew the
                // supplementary text over the primary one. The primary label fills the row but
                // the supplementary text's room; the supplementary text follows the primary text.
                Item {
                    id: metadataRow

                    objectName: "resourceMetadataRow"
                    width: parent.width
                    implicitHeight: Math.max(primaryMetadataLabel.implicitHeight,
                                             supplementaryMetadataLabel.implicitHeight)

                    QuorinElidedLabel {
                        id: primaryMetadataLabel

                        objectName: "resourcePrimaryMetadata"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, metadataRow.width
                                           - (supplementaryMetadataLabel.visible ? supplementaryMetadataLabel.implicitWidth : 0))
                        horizontalAlignment: Text.AlignLeft
                        text: tile.metadata !== "" ? tile.metadata : tile.type
                        textFormat: Text.PlainText
                        color: tile.contextText !== "" ? Theme.textMuted : Theme.textSecondary
                        font.family: Theme.fontFamily
                        font.pixelSize: tile.contextText !== "" ? 12 : 13
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        hoverCursorShape: tile.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        toolTipOnDemand: true
                    }

                    Label {
                        id: supplementaryMetadataLabel

                        objectName: "resourceSupplementaryMetadata"
                        // Right after the primary text, which is whole whenever this shows.
                        anchors.left: parent.left
                        anchors.leftMargin: primaryMetrics.advanceWidth
                        anchors.verticalCenter: parent.verticalCenter
                        width: implicitWidth
                        visible: tile.supplementaryMetadataFits
                        text: " · " + tile.supplementaryMetadata
                        textFormat: Text.PlainText
                        color: primaryMetadataLabel.color
                        font: primaryMetadataLabel.font
                    }
                }
            }

            // Hidden controls take no room and no spacing.
            Row {
                id: trailingControls

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing

                QuorinCheckBox {
                    objectName: "resourceCompletionCheckBox"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20
                    height: 20
                    visible: tile.showCompletion
                    checked: tile.isCompleted
                    pending: tile.completionPending
                    Accessible.name: tile.title + " - " + qsTr("Completed")
                    onToggled: requestedChecked => tile.completionToggled(requestedChecked)
                }

                // Made only for a tile that offers the export (a shareable PDF). The hover lives on
                // this holder: a busy (disabled) button sees no pointer, yet its tool tip and arrow
                // cursor still show.
                Loader {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    visible: tile.showExport
                    active: tile.showExport

                    sourceComponent: Item {
                        HoverHandler {
                            id: exportHover

                            cursorShape: exportButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }

                        ToolButton {
                            id: exportButton

                            objectName: "resourceExportButton"
                            anchors.fill: parent
                            enabled: !tile.exportBusy
                            focusPolicy: Qt.StrongFocus
                            hoverEnabled: true
                            padding: 0
                            Accessible.name: tile.exportBusy ? qsTr("Saving PDF") : qsTr("Save PDF as…")
                            onClicked: tile.exportClicked()
                            Keys.onReturnPressed: event => {
                                event.accepted = true
                                if (enabled)
                                    tile.exportClicked()
                            }
                            Keys.onEnterPressed: event => {
                                event.accepted = true
                                if (enabled)
                                    tile.exportClicked()
                            }

                            background: Rectangle {
                                radius: 4
                                color: exportButton.hovered ? Theme.hover : "transparent"
                                border.width: exportButton.visualFocus ? 2 : 0
                                border.color: Theme.primary
                            }

                            contentItem: Item {
                                // Made only while an export runs.
                                Loader {
                                    anchors.centerIn: parent
                                    width: 20
                                    height: 20
                                    active: tile.exportBusy

                                    sourceComponent: QuorinSpinner {
                                        objectName: "resourceExportSpinner"
                                        running: tile.exportBusy
                                        visible: tile.exportBusy
                                    }
                                }

                                QuorinIcon {
                                    objectName: "resourceExportIcon"
                                    anchors.centerIn: parent
                                    width: 20
                                    height: 20
                                    visible: tile.exportIconVisible
                                    source: "qrc:/qt/qml/Quorin/assets/icons/export-pdf.svg"
                                    tint: exportButton.hovered ? Theme.primary : Theme.textSecondary
                                }
                            }
                        }

                        // Made when the button is first pointed at, then kept.
                        Loader {
                            anchors.fill: parent
                            active: exportHover.hovered || item !== null

                            sourceComponent: QuorinToolTip {
                                objectName: "resourceExportToolTip"
                                text: tile.exportBusy ? qsTr("Saving PDF…") : qsTr("Save PDF as…")
                                visible: exportHover.hovered
                            }
                        }
                    }
                }

                Item {
                    objectName: "resourceDownloadSlot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: downloadAction.width
                    height: 40
                    visible: tile.showDownload

                    DownloadActionControl {
                        id: downloadAction

                        objectName: "resourceDownloadAction"
                        anchors.centerIn: parent
                        courseId: tile.courseId
                        lectureId: tile.resourceId
                        videoUrl: tile.url
                        videoTitle: tile.title
                        type: tile.type
                        isDamaged: tile.isDamaged
                        handleDownloadInternally: false
                        onDownloadRequested: tile.downloadClicked()
                    }
                }
            }
        }

        // Progress grows from the physical left in every language.
        Item {
            objectName: "resourceProgressStrip"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            anchors.bottomMargin: 1
            height: 3
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            Rectangle {
                anchors.fill: parent
                radius: 1.5
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
            }

            Rectangle {
                objectName: "resourceProgressFill"
                x: 0
                height: parent.height
                width: parent.width * Math.max(0, Math.min(1, tile.progress))
                radius: 1.5
                color: Theme.primary
            }
        }
    }

    Rectangle {
        objectName: "resourceListTileFocusRing"
        anchors.fill: card
        anchors.margins: 2
        radius: Math.max(0, card.radius - 2)
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: tile.activeFocus
    }
}
