import QtQuick
import Quorin

// The context line of a resource tile (a quiz's availability), made only for a tile that has one.
Text {
    required property Item host

    objectName: "resourceContextLabel"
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
