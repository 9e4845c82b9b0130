import QtQuick
import Quorin

// The background of one nested group in the resource list, spanning its header row and its rows.
// It moves and resizes between the span it had and the one it gets as the list's shared progress
// runs, indented 14 pixels a level from the reading start: the list is not mirrored, so in
// right-to-left the indent is taken from the right. At the reading end it stands where the cards
// beside it end, a tile's 8-pixel margin in a level, and the rows inside it give up as much
// (the page's row loader): a frame never reaches past the cards of the level that holds it.
Rectangle {
    required property var span
    required property real presentationProgress
    required property bool rightToLeft
    required property bool selected

    readonly property real indent: span.depth * 14
    readonly property real endInset: span.depth * 8

    function interpolated(start, end) {
        return start + (end - start) * presentationProgress
    }

    objectName: "courseGroupSpan-" + span.stableId
    x: rightToLeft ? endInset : indent
    width: Math.max(0, (parent ? parent.width : 0) - indent - endInset)
    y: interpolated(span.startY, span.endY)
    height: interpolated(span.startHeight, span.endHeight)
    opacity: interpolated(span.startOpacity, span.endOpacity)
    radius: Theme.radius
    color: span.depth % 2 === 0 ? Theme.backgroundElevated : Theme.surfaceElevated
    border.width: 1
    border.color: selected ? Theme.primary : Theme.border
}
