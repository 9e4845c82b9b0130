import QtQuick

// The supplementary metadata of a resource tile: " · " and the text, never cut, right after the
// primary text, shown only while the tile has such a text and the row holds both texts whole.
// Made the first time a tile has such a text and kept: a tile whose row comes to show another
// resource may have none any more, and then no separator may stand alone.
Text {
    id: supplement

    required property Item host
    required property Item row
    required property Text primary
    // The half pixel absorbs the rounding of the row's width.
    readonly property bool fits: host.supplementaryMetadata !== ""
                                 && row.width + 0.5 >= primaryAdvance + supplementMetrics.advanceWidth
    readonly property real primaryAdvance: primaryMetrics.advanceWidth

    objectName: "resourceSupplementaryMetadata"
    // Right after the primary text, which is whole whenever this shows.
    anchors.left: parent.left
    anchors.leftMargin: primaryAdvance
    anchors.verticalCenter: parent.verticalCenter
    width: implicitWidth
    visible: fits
    text: " · " + host.supplementaryMetadata
    textFormat: Text.PlainText
    color: primary.color
    font: primary.font

    TextMetrics {
        id: primaryMetrics

        font: supplement.primary.font
        text: supplement.primary.text
    }

    TextMetrics {
        id: supplementMetrics

        font: supplement.font
        text: supplement.text
    }
}
