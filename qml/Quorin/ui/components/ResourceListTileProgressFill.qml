import QtQuick
import Quorin

// The fill of a resource tile's progress strip, made once the tile has progress to show. It
// grows from the strip's physical left in every language: a coordinate never mirrors.
Rectangle {
    required property Item host

    objectName: "resourceProgressFill"
    x: 0
    height: parent.height
    width: parent.width * Math.max(0, Math.min(1, host.progress))
    radius: 1.5
    color: Theme.primary
}
