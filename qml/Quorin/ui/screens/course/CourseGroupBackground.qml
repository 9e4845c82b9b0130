import QtQuick
import Quorin

// The background of one nested group in the resource list, spanning its header row and its rows.
// It moves and resizes between the span it had and the one it gets as the list's shared progress
// runs, indented 14 pixels a level from the reading start: the list is not mirrored, so in
// right-to-left the indent is taken from the right.
Rectangle {
    required property var span
    required property real presentationProgress
    required property bool rightToLeft
    required property bool selected

    readonly property real indent: span.depth * 14

    function interpolated(start, end) {
        return start + (end - start) * presentationProgress
    }

    objectName: "courseGroupSpan-" + span.stableId
    x: rightToLeft ? 0 : indent
    width: Math.max(0, (parent ? parent.width : 0) - indent)
    y: interpolated(span.startY, span.endY)
    height: interpolated(span.startHeight, span.endHeight)
    opacity: interpolated(span.startOpacity, span.endOpacity)
    radius: Theme.radius
    color: span.depth % 2 === 0 ? Theme.backgroundElevated : Theme.surfaceElevated
    border.width: 1
    border.color: selected ? Theme.primary : Theme.border
}
