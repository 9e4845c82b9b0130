import QtQuick
import Quorin

// Over one text of a resource tile: the pointing hand, and the full text in a tool tip while the
// text is cut and pointed at. Made with the tile's live parts; the tool tip itself is made when
// first to show, then kept.
Item {
    id: area

    required property Item label
    required property Item host
    readonly property bool toolTipShown: label !== null && label.visible && host.enabled && label.truncated
                                         && hover.hovered

    parent: label
    width: label !== null ? label.width : 0
    height: label !== null ? label.height : 0

    HoverHandler {
        id: hover

        enabled: area.label !== null && area.host.enabled
        blocking: false
        cursorShape: area.host.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    Loader {
        anchors.fill: parent
        active: area.toolTipShown || item !== null

        sourceComponent: QuorinToolTip {
            objectName: area.label.objectName + "ToolTip"
            text: area.label.text
            visible: area.toolTipShown
        }
    }
}
