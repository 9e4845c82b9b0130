import QtQuick
import QtQuick.Controls.impl
import Quorin
import Quorin.Controllers

// One learning resource in a list. A pure view: the owner binds what it shows and decides what
// the four signals mean. Only the embedded download control acts by itself (pause, resume,
// remove); starting or repairing a download goes back to the owner as downloadClicked.
//
// A list makes a tile for every resource at once, and most tiles are never pointed at. At rest a
// tile is the picture it shows, in plain items: the card, the well with its glyph, the texts, the
// empty box and the download icon, the progress track. Everything else is made the first time it
// is needed, from components made once for all tiles (ResourceListTileKit), and then kept: the
// check box for a completion or a hand on the tile, the download control for a lecture the
// download manager holds or a hand on the tile, the export button for a shareable PDF, the context
// and supplementary lines for a tile that has them, and, for a tile pointed at, focused, pressed
// or drawing attention, the hover glyph, the focus ring, the tool tips, the attention pulse and
// the motions between looks. A press on a tile that has not made its controls yet makes them and
// still reaches the control under it.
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
    readonly property bool supplementaryMetadataFits: supplementaryLine !== null && supplementaryLine.fits

    // Pointed at, focused or pressed once: from then on the tile keeps what an interaction needs.
    property bool engaged: false
    // Set once the tile stands: motions made later start from the resting look.
    property bool completed: false
    // What the tile needs beyond its resting picture, one flag each; a change makes what is new.
    readonly property int needs: {
        const interacting = engaged || pointerHovered || activeFocus
        let flags = 0
        if (showCompletion && (interacting || isCompleted || completionPending))
            flags |= 1
        // Whether the download manager holds anything of this lecture: the control then shows it.
        if (showDownload && (interacting || isDamaged || DownloadsWatch.revision >= 0
                             && (DownloadManager.isDownloaded(resourceId) || DownloadManager.isDownloading(resourceId)
                                 || DownloadManager.isDamaged(resourceId) || DownloadManager.getProgress(resourceId) > 0)))
            flags |= 2
        if (showExport)
            flags |= 4
        if (contextText !== "")
            flags |= 8
        if (supplementaryMetadata !== "")
            flags |= 16
        if (interacting || attentionHighlighted)
            flags |= 32
        if (progress > 0)
            flags |= 64
        return flags
    }
    // The room the controls take from the trailing edge, each with the spacing before it.
    readonly property real downloadRoom: showDownload ? (downloadControl !== null ? downloadControl.width : 32) + Theme.spacing
                                                      : 0
    readonly property real exportRoom: showExport ? 40 + Theme.spacing : 0
    readonly property real textsEndMargin: 12 + downloadRoom + exportRoom + (showCompletion ? 20 + Theme.spacing : 0)
    // The parts made so far; none at rest.
    property Item completionBox: null
    property Item downloadControl: null
    property Item exportButton: null
    property Item contextLine: null
    property Item supplementaryLine: null
    property Item liveParts: null
    property Item progressFill: null

    signal clicked()
    signal completionToggled(bool checked)
    signal downloadClicked()
    signal exportClicked()

    function completionName() {
        return title + " - " + qsTr("Completed")
    }

    function exportName() {
        return exportBusy ? qsTr("Saving PDF") : qsTr("Save PDF as…")
    }

    function exportToolTip() {
        return exportBusy ? qsTr("Saving PDF…") : qsTr("Save PDF as…")
    }

    function makeParts() {
        const kit = ResourceListTileKit
        if ((needs & 1) && completionBox === null)
            completionBox = kit.checkBox.createObject(completionPlace, { host: tile })
        if ((needs & 2) && downloadControl === null)
            downloadControl = kit.downloadControl.createObject(card, { host: tile, place: downloadPlace })
        if ((needs & 4) && exportButton === null)
            exportButton = kit.exportButton.createObject(card, { host: tile, place: completionPlace })
        if ((needs & 8) && contextLine === null) {
            contextLine = kit.contextLine.createObject(texts, { host: tile })
            // The column places its children in order: the metadata goes back below the line.
            metadataRow.parent = null
            metadataRow.parent = texts
        }
        if ((needs & 16) && supplementaryLine === null)
            supplementaryLine = kit.supplement.createObject(metadataRow, { host: tile, row: metadataRow,
                                                                           primary: primaryMetadataLabel })
        if ((needs & 32) && liveParts === null)
            liveParts = kit.liveParts.createObject(tile, { host: tile, hostCard: card, hostWell: well,
                                                           hostTitle: titleLabel, hostMetadata: primaryMetadataLabel })
        if ((needs & 64) && progressFill === null)
            progressFill = kit.progressFill.createObject(progressStrip, { host: tile })
    }

    // What a press on a tile that had not made its controls meant: the control under it, now
    // made, takes the click as if it had been there.
    function deliverClick(x, y) {
        if (completionBox !== null && within(completionBox, x, y) && completionBox.enabled && !completionBox.pending) {
            completionBox.forceActiveFocus(Qt.MouseFocusReason)
            completionBox.requestToggle()
            return
        }
        if (downloadControl !== null && within(downloadControl, x, y)) {
            downloadControl.activateMain()
            return
        }
        tile.clicked()
    }

    function within(item, x, y) {
        if (!item.visible || !item.parent.visible)
            return false
        const point = tile.mapToItem(item, x, y)
        return point.x >= 0 && point.y >= 0 && point.x < item.width && point.y < item.height
    }

    implicitWidth: 400
    implicitHeight: contextText !== "" ? 116 : 100
    activeFocusOnTab: true
    opacity: contentAvailable ? 1.0 : 0.62

    onNeedsChanged: {
        if (completed)
            makeParts()
    }
    Component.onCompleted: {
        makeParts()
        completed = true
    }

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
        onPressed: tile.engaged = true
        onClicked: mouse => tile.deliverClick(mouse.x, mouse.y)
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
        // At rest, no pointer and no attention: a search match is tinted at once (a search tints
        // many tiles together); every other look, and the motions, come with the live parts.
        color: tile.liveParts !== null ? tile.liveParts.shownCardColor
                                       : tile.highlighted ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
                                                          : Theme.surface
        border.color: tile.liveParts !== null ? tile.liveParts.shownCardBorderColor
                                              : tile.highlighted ? Theme.primary : Theme.border
        scale: tile.liveParts !== null ? tile.liveParts.shownCardScale : 1.0

        // The well takes the leading edge, the controls the trailing one and the texts the room
        // between; the anchors mirror with the window.
        Rectangle {
            id: well

            objectName: "resourceIconWell"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.leftMargin: 12
            anchors.topMargin: 12
            anchors.bottomMargin: 15
            width: tile.compact ? 40 : 64
            radius: Theme.radius - 4
            color: tile.liveParts !== null ? tile.liveParts.shownWellColor : ResourceTypePresentation.wellColor(tile.type)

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
        }

        // The title, the context line when there is one, and the metadata, centred together
        // beside the well, up to the controls.
        Column {
            id: texts

            anchors.left: well.right
            anchors.leftMargin: Theme.spacing
            anchors.right: parent.right
            anchors.rightMargin: tile.textsEndMargin
            anchors.verticalCenter: well.verticalCenter
            spacing: 4

            // Set, not left to the text: a set alignment mirrors with the layout, so a Latin
            // title still starts beside the icon in Arabic.
            Text {
                id: titleLabel

                objectName: "resourceTitleLabel"
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: tile.title
                textFormat: Text.PlainText
                color: Theme.text
                font.family: Theme.fontFamily
                font.bold: true
                font.pixelSize: 16
                maximumLineCount: 1
                elide: Text.ElideRight
            }

            // The primary text fills the row but the supplementary text's room; the supplementary
            // text follows the primary text, and shows only while both fit whole.
            Item {
                id: metadataRow

                objectName: "resourceMetadataRow"
                width: texts.width
                height: primaryMetadataLabel.implicitHeight

                Text {
                    id: primaryMetadataLabel

                    objectName: "resourcePrimaryMetadata"
                    anchors.left: parent.left
                    width: Math.max(0, metadataRow.width - (tile.supplementaryMetadataFits ? tile.supplementaryLine.width : 0))
                    horizontalAlignment: Text.AlignLeft
                    text: tile.metadata !== "" ? tile.metadata : tile.type
                    textFormat: Text.PlainText
                    color: tile.contextText !== "" ? Theme.textMuted : Theme.textSecondary
                    font.family: Theme.fontFamily
                    font.pixelSize: tile.contextText !== "" ? 12 : 13
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
        }

        // The controls stand at the trailing edge, the download control last, with Theme.spacing
        // between them; a hidden one takes no room. The check box, the export button and the
        // download control are made into their places; until then the places show how the box and
        // the control look at rest.
        Rectangle {
            id: completionPlace

            objectName: "resourceCompletionPlace"
            anchors.right: parent.right
            anchors.rightMargin: 12 + tile.downloadRoom + tile.exportRoom
            anchors.verticalCenter: well.verticalCenter
            width: 20
            height: 20
            visible: tile.showCompletion
            radius: 5
            color: "transparent"
            // The empty box, as the check box draws it.
            border.width: tile.completionBox === null ? 1 / Math.max(1, Screen.devicePixelRatio) : 0
            border.color: Theme.textMuted
        }

        // The idle control's icon, as the control draws it, where the control's button stands.
        ColorImage {
            id: downloadPlace

            objectName: "resourceDownloadSlot"
            anchors.right: parent.right
            anchors.rightMargin: 17
            anchors.verticalCenter: well.verticalCenter
            width: 22
            height: 22
            sourceSize.width: 22
            sourceSize.height: 22
            visible: tile.showDownload
            source: tile.downloadControl === null ? "qrc:/qt/qml/Quorin/assets/icons/download.svg" : ""
            color: Theme.icon
            opacity: DownloadManager.canDownload ? 0.8 : 0.56
        }

        // Progress grows from the physical left in every language: a coordinate never mirrors.
        // The fill is made once there is progress to show.
        Rectangle {
            id: progressStrip

            objectName: "resourceProgressStrip"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: 1
            anchors.rightMargin: 1
            anchors.bottomMargin: 1
            height: 3
            radius: 1.5
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16)
        }
    }
}
