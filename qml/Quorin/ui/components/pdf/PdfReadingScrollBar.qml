import QtQuick
import Quorin

// One of the PDF viewer's own scroll bars, in place of the page view's: it shows how much of the
// pages the view shows, follows the view's scrolling, and scrolls the view while it is dragged.
// Vertical or horizontal by its orientation; shown only while the pages overflow that way.
QuorinScrollBar {
    id: bar

    // The page view's flickable, once found; null before.
    required property Flickable flickable
    required property bool overflowing

    readonly property bool alongPages: orientation === Qt.Vertical
    readonly property real viewRatio: !flickable ? 1
                                                 : alongPages ? flickable.visibleArea.heightRatio
                                                            : flickable.visibleArea.widthRatio
    readonly property real viewPosition: !flickable ? 0
                                                    : alongPages ? flickable.visibleArea.yPosition
                                                               : flickable.visibleArea.xPosition

    // The view's position, clamped, while the bar is not dragged: the handle follows the content.
    function followedPosition() {
        return Math.max(0, Math.min(1 - size, viewPosition))
    }

    size: Math.max(0, Math.min(1, viewRatio))
    visible: overflowing
    lingering: visible
    // The pages keep their own left-to-right order in every direction.
    LayoutMirroring.enabled: false

    // While pressed the handle is the user's; released, it is where it was dropped, which is where
    // the content now is. A binding restored to its original value at the press would throw the
    // content to the top for as long as the press lasts.
    Binding on position {
        when: !bar.pressed
        value: bar.followedPosition()
        restoreMode: Binding.RestoreNone
    }

    onPositionChanged: {
        if (!pressed || !flickable)
            return
        if (alongPages)
            flickable.contentY = flickable.originY + position * flickable.contentHeight
        else
            flickable.contentX = flickable.originX + position * flickable.contentWidth
    }
}
