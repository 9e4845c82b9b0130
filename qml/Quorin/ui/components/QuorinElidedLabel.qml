import QtQuick
import QtQuick.Controls
import Quorin

// A label that shows its full text in a tool tip, but only while something of it was cut off.
// Its hover handler does not block, so the row the label sits in still sees the pointer.
Label {
    id: label

    property string fullText: text
    property bool clippedToolTipEnabled: true
    property int hoverCursorShape: Qt.ArrowCursor
    // For labels repeated in long lists: the tool tip is made the first time it is to show, not
    // with the label.
    property bool toolTipOnDemand: false
    readonly property bool textClipped: truncated
    readonly property bool pointerHovered: visible && enabled && hoverHandler.hovered
    readonly property bool toolTipShown: visible && enabled && clippedToolTipEnabled && textClipped
                                         && (hoverHandler.hovered || activeFocus)

    HoverHandler {
        id: hoverHandler

        enabled: label.visible && label.enabled
        blocking: false
        cursorShape: label.hoverCursorShape
    }

    // Covers the label, so the tool tip places itself over it as over its own parent. Once made,
    // the tool tip stays.
    Loader {
        anchors.fill: parent
        active: !label.toolTipOnDemand || label.toolTipShown || item !== null

        sourceComponent: QuorinToolTip {
            objectName: label.objectName.length > 0 ? label.objectName + "ToolTip" : "elidedLabelToolTip"
            text: label.fullText
            visible: label.toolTipShown
        }
    }
}
