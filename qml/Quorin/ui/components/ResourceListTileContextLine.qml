import QtQuick
import Quorin

// The context line of a resource tile (a quiz's availability), made the first time a tile has one
// and kept; shown only while it has a text, since a tile whose row comes to show another resource
// may have none, and an empty line would still take its room between the title and the metadata.
Text {
    required property Item host

    objectName: "resourceContextLabel"
    visible: host.contextText !== ""
    width: parent.width
    horizontalAlignment: Text.AlignLeft
    text: host.contextText
    textFormat: Text.PlainText
    color: Theme.textSecondary
    font.family: Theme.fontFamily
    font.pixelSize: 13
    maximumLineCount: 1
    elide: Text.ElideRight
}
