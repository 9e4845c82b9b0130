import QtQuick
import Quorin

// The pen layer over the pages of a PDF view. It knows no documents and stores nothing: its host
// tells it how many pages there are, how to find a page's on-screen item and its size in page
// units, which flickable to hold still while drawing and which item to keep free of drawing, and
// hands it the saved strokes to show. Left-button drags on a page become a finished stroke or,
// with the eraser, erase requests; both are answered by the host.
//
// Strokes live in page units, mapped through the page items on every paint, so they stay on their
// spot of the page at any zoom and scroll position. Nothing is cached: the host asks for a repaint
// whenever the pages move under the penLayer.
Item {
    id: penLayer

    signal strokeCompleted(var stroke)
    signal eraseRequested(var pagePoint, real radiusPoints)

    property bool annotationMode: false
    // A colour text, or "ERASER" for the eraser.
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

    // How often a repaint was asked for, by the host or by the layer itself.
    property int paintRequestCount: 0

    readonly property bool erasing: toolColor === "ERASER"

    function isListLike(value) {
        return Array.isArray(value)
                || (value !== null && typeof value === "object" && typeof value.length === "number")
    }

    function pageDelegate(page) {
        if (typeof pageDelegateProvider !== "function" || !Number.isInteger(page) || page < 0 || page >= pageCount)
            return null
        return pageDelegateProvider(page) || null
    }

    function pageSize(page) {
        if (typeof pageSizeProvider !== "function" || !Number.isInteger(page) || page < 0 || page >= pageCount)
            return Qt.size(0, 0)
        const size = pageSizeProvider(page)
        return size ? size : Qt.size(0, 0)
    }

    function pagePointToOverlay(point) {
        const miss = Qt.point(NaN, NaN)
        if (!point || point.page === undefined)
            return miss
        const page = Number(point.page)
        const x = Number(point.x)
        const y = Number(point.y)
        if (!Number.isInteger(page) || !Number.isFinite(x) || !Number.isFinite(y))
            return miss
        const delegate = pageDelegate(page)
        const size = pageSize(page)
        if (!delegate || !(size.width > 0) || !(size.height > 0) || !(delegate.width > 0) || !(delegate.height > 0))
            return miss
        return delegate.mapToItem(penLayer, x * delegate.width / size.width, y * delegate.height / size.height)
    }

    function overlayPointToPage(x, y, requestedPage) {
        const first = requestedPage === undefined ? 0 : requestedPage
        const last = requestedPage === undefined ? pageCount - 1 : requestedPage
        for (let page = first; page <= last; ++page) {
            const delegate = pageDelegate(page)
            if (!delegate || !(delegate.width > 0) || !(delegate.height > 0))
                continue
            const size = pageSize(page)
            if (!(size.width > 0) || !(size.height > 0))
                continue
            const local = penLayer.mapToItem(delegate, x, y)
            if (local.x < 0 || local.y < 0 || local.x > delegate.width || local.y > delegate.height)
                continue
            return {
                valid: true,
                page: page,
                x: local.x * size.width / delegate.width,
                y: local.y * size.height / delegate.height
            }
        }
        return { valid: false, page: -1, x: 0, y: 0 }
    }

    // 20 screen pixels around the pointer, in the page's own units.
    function eraserRadiusPoints(page) {
        const delegate = pageDelegate(page)
        const size = pageSize(page)
        if (delegate && delegate.width > 0 && size.width > 0)
            return 20 * size.width / delegate.width
        return 20 / Math.max(0.01, renderScale)
    }

    function requestPaint() {
        paintRequestCount += 1
        if (canvasLoader.item)
            canvasLoader.item.requestPaint()
    }

    function pointInInputExclusion(x, y) {
        const item = inputExclusionItem
        if (!inputExclusionEnabled || !item || !(item.width > 0) || !(item.height > 0))
            return false
        const local = penLayer.mapToItem(item, x, y)
        return local.x >= 0 && local.y >= 0 && local.x <= item.width && local.y <= item.height
    }

    function cursorShapeAt(x, y) {
        return annotationMode && !pointInInputExclusion(x, y) ? Qt.BlankCursor : Qt.ArrowCursor
    }

    function beginInput(x, y) {
        if (pointInInputExclusion(x, y))
            return
        const point = overlayPointToPage(x, y)
        if (!point.valid)
            return
        suspendScrollSurface()
        inputGestureActive = true
        if (erasing) {
            eraseRequested(point, eraserRadiusPoints(point.page))
            return
        }
        currentPage = point.page
        currentStroke = [point]
        requestPaint()
    }

    function continueInput(x, y) {
        if (!inputGestureActive)
            return
        if (pointInInputExclusion(x, y)) {
            commitCurrentStroke()
            return
        }
        if (erasing) {
            const touched = overlayPointToPage(x, y)
            if (touched.valid)
                eraseRequested(touched, eraserRadiusPoints(touched.page))
            return
        }
        // Off the stroke's own page the point is dropped; the stroke resumes where the pointer
        // comes back, joined by a straight segment.
        const point = overlayPointToPage(x, y, currentPage)
        if (!point.valid)
            return
        const points = currentStroke.slice()
        points.push(point)
        currentStroke = points
        requestPaint()
    }

    function finishInput(x, y) {
        if (!inputGestureActive)
            return
        if (pointInInputExclusion(x, y)) {
            commitCurrentStroke()
            return
        }
        // The platform may fold the last moves into the release: its position keeps such a drag a
        // line rather than a dot.
        if (!erasing && currentPage >= 0) {
            const point = overlayPointToPage(x, y, currentPage)
            const last = currentStroke.length > 0 ? currentStroke[currentStroke.length - 1] : null
            if (point.valid && (!last || Math.abs(point.x - last.x) > 0.01 || Math.abs(point.y - last.y) > 0.01)) {
                const points = currentStroke.slice()
                points.push(point)
                currentStroke = points
            }
        }
        commitCurrentStroke()
    }

    function commitCurrentStroke() {
        if (!erasing && currentStroke.length > 1)
            strokeCompleted({ page: currentPage, color: toolColor, points: currentStroke })
        cancelInput()
    }

    function cancelInput() {
        currentStroke = []
        currentPage = -1
        inputGestureActive = false
        restoreScrollSurface()
        requestPaint()
    }

    function suspendScrollSurface() {
        if (!scrollSurface || scrollSurfaceSuspended)
            return
        scrollSurfaceWasInteractive = scrollSurface.interactive
        scrollSurface.cancelFlick()
        scrollSurface.interactive = false
        scrollSurfaceSuspended = true
    }

    function restoreScrollSurface() {
        if (!scrollSurface || !scrollSurfaceSuspended)
            return
        scrollSurface.interactive = scrollSurfaceWasInteractive
        scrollSurfaceSuspended = false
    }

    // How a page's points land on the layer during one paint: the page item's mapping is affine, so
    // three mapped corners give every point of the page, where asking the page provider and mapping
    // each point anew made a repaint of many strokes take many frames. Null when the page has no
    // item or no size, as pagePointToOverlay answers then.
    function pageMapping(page, mappings) {
        if (mappings.has(page))
            return mappings.get(page)
        let mapping = null
        const delegate = Number.isInteger(page) ? pageDelegate(page) : null
        const size = Number.isInteger(page) ? pageSize(page) : Qt.size(0, 0)
        if (delegate && size.width > 0 && size.height > 0 && delegate.width > 0 && delegate.height > 0) {
            const origin = delegate.mapToItem(penLayer, 0, 0)
            const across = delegate.mapToItem(penLayer, delegate.width, 0)
            const down = delegate.mapToItem(penLayer, 0, delegate.height)
            mapping = {
                x: origin.x,
                y: origin.y,
                xx: (across.x - origin.x) / size.width,
                xy: (across.y - origin.y) / size.width,
                yx: (down.x - origin.x) / size.height,
                yy: (down.y - origin.y) / size.height
            }
        }
        mappings.set(page, mapping)
        return mapping
    }

    // pagePointToOverlay through the paint's page mappings.
    function mappedPoint(point, mappings) {
        if (!point || point.page === undefined)
            return null
        const x = Number(point.x)
        const y = Number(point.y)
        if (!Number.isFinite(x) || !Number.isFinite(y))
            return null
        const mapping = pageMapping(Number(point.page), mappings)
        if (!mapping)
            return null
        return { x: mapping.x + x * mapping.xx + y * mapping.yx, y: mapping.y + x * mapping.xy + y * mapping.yy }
    }

    function drawStroke(context, points, color, mappings) {
        if (!isListLike(points) || points.length === 0)
            return
        const start = mappedPoint(points[0], mappings)
        if (!start)
            return
        context.beginPath()
        context.lineWidth = 4 * renderScale
        context.strokeStyle = typeof color === "string" && color !== "" ? color : "#ff0000"
        context.lineCap = "round"
        context.lineJoin = "round"
        context.moveTo(start.x, start.y)
        for (let index = 1; index < points.length; ++index) {
            const next = mappedPoint(points[index], mappings)
            if (next)
                context.lineTo(next.x, next.y)
        }
        context.stroke()
    }

    function paintStrokes(context) {
        context.clearRect(0, 0, width, height)
        const mappings = new Map()
        if (isListLike(strokes)) {
            for (let index = 0; index < strokes.length; ++index) {
                const record = strokes[index]
                if (record && typeof record === "object")
                    drawStroke(context, record.points, record.color, mappings)
            }
        }
        if (currentStroke.length > 0)
            drawStroke(context, currentStroke, toolColor, mappings)
    }

    onStrokesChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onAnnotationModeChanged: {
        if (!annotationMode)
            cancelInput()
    }
    // A new surface was never suspended by the layer, and the old one is no longer its to restore.
    onScrollSurfaceChanged: {
        scrollSurfaceSuspended = false
        scrollSurfaceWasInteractive = true
    }

    // The canvas exists only while there is a stroke to draw: each of its paints fills an image the
    // size of the layer, and a document opening asks for several before the user has drawn a line.
    Loader {
        id: canvasLoader

        anchors.fill: parent
        active: (penLayer.isListLike(penLayer.strokes) && penLayer.strokes.length > 0)
                || penLayer.currentStroke.length > 0

        sourceComponent: Canvas {
            objectName: "pdfAnnotationCanvas"
            onPaint: penLayer.paintStrokes(getContext("2d"))
            Component.onCompleted: requestPaint()
        }
    }

    MouseArea {
        id: inputArea

        objectName: "pdfAnnotationInputArea"
        anchors.fill: parent
        visible: penLayer.annotationMode
        enabled: penLayer.annotationMode
        acceptedButtons: Qt.LeftButton
        hoverEnabled: true
        preventStealing: true
        cursorShape: penLayer.cursorShapeAt(mouseX, mouseY)

        onPressed: mouse => penLayer.beginInput(mouse.x, mouse.y)
        onPositionChanged: mouse => {
            if (pressed)
                penLayer.continueInput(mouse.x, mouse.y)
        }
        onReleased: mouse => penLayer.finishInput(mouse.x, mouse.y)
        onCanceled: penLayer.cancelInput()
        // The wheel keeps scrolling the pages beneath.
        onWheel: wheel => wheel.accepted = false

        Image {
            objectName: "pdfAnnotationPenCursor"
            // The pen's tip, at (4, 24) of the drawing, sits on the pointer; mirroring moves nothing.
            x: inputArea.mouseX - 3
            y: inputArea.mouseY + 3 - height
            width: 28
            height: 28
            source: "qrc:/qt/qml/Quorin/assets/icons/pen-cursor.svg"
            sourceSize: Qt.size(28, 28)
            fillMode: Image.PreserveAspectFit
            smooth: true
            visible: penLayer.annotationMode && inputArea.containsMouse
                     && !penLayer.pointInInputExclusion(inputArea.mouseX, inputArea.mouseY)
        }
    }
}
