import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of pdf_annotation_bench: the real PDF viewer over a local file, its pen layer given
// generated strokes, and beside it a plain canvas of the layer's size that strokes the same points
// from an array mapped once beforehand. The program times what it calls here.
Window {
    id: window

    readonly property var page: stack.currentItem && stack.currentItem.objectName === "pdfViewerPage"
                                ? stack.currentItem : null
    readonly property var layer: page ? find(page, "pdfAnnotationLayer") : null
    readonly property var layerCanvas: layer ? find(layer, "pdfAnnotationCanvas") : null
    readonly property var plainCanvas: plain
    property var plainStrokes: []
    property int moveSerial: 0

    function find(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = find(item.children[index], objectName)
            if (found)
                return found
        }
        return null
    }

    function openViewer(path) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinPdfViewer.qml",
                   { sourceUrl: path, pdfTitle: "Annotation bench" }, StackView.Immediate)
    }

    // Ready once the document shows and the first two pages have items to map through.
    function ready() {
        if (!page || page.documentState !== 1 || !page.pdfFlickable)
            return false
        const view = find(page, "pdfView")
        return view.currentPageRenderingStatus === Image.Ready && page.pageDelegate(0) !== null
                && page.pageDelegate(1) !== null
    }

    function leave() {
        stack.pop(null, StackView.Immediate)
    }

    // A zig-zag of the given length across a page, in PDF points.
    function strokePoints(pageIndex, serial, length) {
        const size = page.pageDelegate(pageIndex) ? layer.pageSize(pageIndex) : Qt.size(612, 792)
        const points = []
        for (let index = 0; index < length; ++index) {
            const x = 20 + (index * 7 + serial * 13) % Math.max(1, size.width - 40)
            const y = 20 + ((serial * 37 + index * 3) % Math.max(1, size.height - 40))
            points.push({ valid: true, page: pageIndex, x: x, y: y })
        }
        return points
    }

    function makeStrokes(count, length) {
        const strokes = []
        for (let serial = 0; serial < count; ++serial)
            strokes.push({ page: serial % 2, color: "#F44336", points: strokePoints(serial % 2, serial, length) })
        return strokes
    }

    // Gives the layer count strokes of length points on the two visible pages, and the plain
    // canvas the same points mapped once.
    function prepareStrokes(count, length) {
        const strokes = makeStrokes(count, length)
        layer.strokes = strokes
        const mapped = []
        for (const stroke of strokes)
            mapped.push(stroke.points.map(point => layer.pagePointToOverlay(point)))
        plainStrokes = mapped
        return true
    }

    function repaintLayer() {
        layer.requestPaint()
    }

    function repaintPlain() {
        plain.requestPaint()
    }

    function beginStroke(length) {
        layer.cancelInput()
        layer.currentPage = 0
        layer.inputGestureActive = true
        layer.currentStroke = strokePoints(0, 999, length)
    }

    // One pen move that lands on page 0.
    function moveOnce() {
        moveSerial += 1
        const paper = page.pageDelegate(0)
        const spot = paper.mapToItem(layer, paper.width / 2 + moveSerial % 5, paper.height / 2)
        layer.continueInput(spot.x, spot.y)
    }

    function endStroke() {
        layer.cancelInput()
    }

    function seedStore(count) {
        const json = JSON.stringify(makeStrokes(count, 100))
        page.storeAnnotations(json)
        return json
    }

    function saveOne() {
        page.saveStroke({ page: 0, color: "#2196F3", points: strokePoints(0, 5, 100) })
    }

    width: 1280
    height: 1700
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {
            objectName: "benchStub"
        }
    }

    // Beneath the viewer's page when it is shown: only its painting is timed.
    Canvas {
        id: plain

        x: 0
        y: 0
        width: window.layer ? window.layer.width : 0
        height: window.layer ? window.layer.height : 0
        z: -1
        onPaint: {
            const context = getContext("2d")
            context.clearRect(0, 0, width, height)
            const lineWidth = 4 * (window.layer ? window.layer.renderScale : 1)
            for (const points of window.plainStrokes) {
                if (points.length === 0)
                    continue
                context.beginPath()
                context.lineWidth = lineWidth
                context.strokeStyle = "#F44336"
                context.lineCap = "round"
                context.lineJoin = "round"
                context.moveTo(points[0].x, points[0].y)
                for (let index = 1; index < points.length; ++index)
                    context.lineTo(points[index].x, points[index].y)
                context.stroke()
            }
        }
    }
}
