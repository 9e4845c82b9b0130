import QtQuick
import QtQuick.Controls
import Quorin

// One question in a navigator: its number, a preview of its text, its mark and the result shown.
// Its roles come from the navigator's model; a click is reported through `clicked`.
AbstractButton {
    id: tile

    required property int questionIndex
    required property string previewText
    required property bool current
    required property bool answered
    required property bool marked
    required property string resultState
    required property string accessibleDescription
    // The reading direction of the window: the number stays at the reading start.
    required property bool rightToLeft
    required property url markIconSource
    property bool compact: false
    property bool activeNavigator: false
    readonly property bool previewEnabled: !compact
    readonly property int contentLayoutDirection: rightToLeft ? Qt.RightToLeft : Qt.LeftToRight
    // A navigator keeps a tile that scrolled out for the next row that scrolls in: meanwhile it
    // answers to no row's name, and taking the next row's look is no change to animate.
    property bool pooled: false

    objectName: pooled ? "" : "questionNavigatorRow-" + questionIndex
    implicitWidth: compact ? 60 : 180
    implicitHeight: compact ? 44 : 48
    // Keeps an elided preview off the border at either end.
    horizontalPadding: compact ? 0 : 6
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    ListView.onPooled: pooled = true
    ListView.onReused: pooled = false

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Question %1").arg(DisplayFormat.integer(questionIndex + 1))
    Accessible.description: accessibleDescription

    background: Rectangle {
        radius: Theme.radius
        border.width: 1
        color: {
            switch (tile.resultState) {
            case "correct":
                return Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, tile.hovered ? 0.20 : 0.12)
            case "incorrect":
                return Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, tile.hovered ? 0.18 : 0.10)
            case "answered":
                return tile.hovered ? Theme.hover : Theme.surfaceMuted
            default:
                return tile.hovered ? Theme.hover : "transparent"
            }
        }
        border.color: tile.current ? Theme.primary
                                   : tile.resultState === "correct" ? Theme.success
                                                                    : tile.resultState === "incorrect"
                                                                      ? Theme.error : Theme.borderStrong

        Behavior on color {
            enabled: !tile.pooled

            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
        Behavior on border.color {
            enabled: !tile.pooled

            ColorAnimation {
                duration: Theme.animDurationShort
            }
        }
    }

    contentItem: Row {
        id: tileRow

        // Its own direction holds inside the mirrored window, so the number stands at the
        // reading start.
        LayoutMirroring.enabled: false
        layoutDirection: tile.contentLayoutDirection
        spacing: 2

        Rectangle {
            objectName: "questionNumberZone-" + tile.questionIndex
            width: tile.compact ? 28 : 34
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            radius: Theme.radius - 2
            color: "transparent"

            Label {
                anchors.centerIn: parent
                text: DisplayFormat.integer(tile.questionIndex + 1)
                font.bold: true
                color: tile.current ? Theme.primary : Theme.text
            }
        }

        QuorinElidedLabel {
            objectName: "questionPreview-" + tile.questionIndex
            visible: tile.previewEnabled
            width: visible ? Math.max(0, tile.availableWidth - (tile.compact ? 28 : 34) - 2
                                      - (markGlyph.visible ? markGlyph.width + 2 : 0)) : 0
            anchors.verticalCenter: parent.verticalCenter
            text: tile.previewText
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            hoverCursorShape: Qt.PointingHandCursor
            color: tile.current ? Theme.text : Theme.textSecondary
        }

        Item {
            visible: tile.compact
            width: visible ? Math.max(0, tile.availableWidth - 28 - 2
                                      - (markGlyph.visible ? markGlyph.width + 2 : 0)) : 0
            height: 1
        }

        QuorinIcon {
            id: markGlyph

            objectName: "questionMarkGlyph-" + tile.questionIndex
            visible: tile.marked
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            source: tile.markIconSource
            tint: Theme.warning
        }
    }
}
