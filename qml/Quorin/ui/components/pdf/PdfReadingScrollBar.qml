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
    // The flickable's visibleArea would say the same, but in the page view it keeps an old content
    // height after the view has corrected its estimate (measured on Qt 6.4: a ratio of 4004 px of
    // pages where the content is 4234 px), so a handle at its end would stop short of the end and
    // stay there; the content's own geometry is read instead.
    readonly property real contentExtent: !flickable ? 0 : alongPages ? flickable.contentHeight : flickable.contentWidth
    readonly property real viewRatio: !flickable || contentExtent <= 0
                                      ? 1
                                      : (alongPages ? flickable.height : flickable.width) / contentExtent
    readonly property real viewPosition: !flickable || contentExtent <= 0
                                         ? 0
                                         : alongPages ? (flickable.contentY - flickable.originY) / contentExtent
                                                      : (flickable.contentX - flickable.originX) / contentExtent

    // The view's position, clamped, while the bar is not dragged: the handle follows the content.
    function followedPosition() {
        return Math.max(0, Math.min(1 - size, viewPosition))
    }

    size: Math.max(0, Math.min(1, viewRatio))
    visible: overflowing
    shownAtRest: true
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

    // The content follows the handle. The page view only estimates the height of pages it has not
    // laid out yet, and corrects it as they come into view, so the handle's place is applied again
    // whenever the content's size changes under a held handle; a handle at its end shows the very
    // end of the content, whatever the estimate was.
    function moveContent() {
        if (!pressed || !flickable)
            return
        const atEnd = position >= 1 - size - 1e-9
        if (alongPages) {
            flickable.contentY = atEnd ? flickable.originY + flickable.contentHeight - flickable.height
                                       : flickable.originY + position * flickable.contentHeight
        } else {
            flickable.contentX = atEnd ? flickable.originX + flickable.contentWidth - flickable.width
                                       : flickable.originX + position * flickable.contentWidth
        }
    }

    onPositionChanged: moveContent()

    Connections {
        target: bar.pressed ? bar.flickable : null

        function onContentHeightChanged() {
            bar.moveContent()
        }

        function onContentWidthChanged() {
            bar.moveContent()
        }
    }
}
