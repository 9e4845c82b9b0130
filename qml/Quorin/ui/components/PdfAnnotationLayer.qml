import QtQuick
import Quorin

// The pen layer over the pages of the PDF viewer: its host wires the pages, the saved strokes and
// the tool into these properties and listens for finished strokes and erase requests. This first
// form draws nothing and takes no input; it keeps the host's wiring and counts the repaints the
// host asks for.
Item {
    id: layer

    signal strokeCompleted(var stroke)
    signal eraseRequested(var pagePoint, real radiusPoints)

    property bool annotationMode: false
    property string toolColor: "#FFEB3B"
    property int pageCount: 0
    property real renderScale: 1
    property var strokes: []
    property var pageDelegateProvider: null
    property var pageSizeProvider: null
    property Flickable scrollSurface: null
    property Item inputExclusionItem: null
    property bool inputExclusionEnabled: inputExclusionItem !== null
    property var currentStroke: []
    property int currentPage: -1
    property bool inputGestureActive: false
    property bool scrollSurfaceSuspended: false
    property bool scrollSurfaceWasInteractive: true

    // How often the host asked for a repaint; the host must ask whenever the pages move under the
    // layer, and no more than once for all the moves of one turn.
    property int paintRequestCount: 0

    function requestPaint() {
        paintRequestCount += 1
    }
}
