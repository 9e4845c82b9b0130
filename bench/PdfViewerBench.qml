import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of pdf_viewer_bench: the real PDF viewer pushed on a page stack, or in its place the
// PDF module's own viewer shape (a bare PdfMultiPageView over a bare PdfDocument), in one window.
// "pageDrawn" is emitted with the first frame that shows the awaited page's image rendered: the
// view's own "current page rendering status" is not used, as it follows only images whose status
// changes while their page is the current one, and so can stay stale.
Window {
    id: window

    readonly property var shown: stack.currentItem && stack.currentItem.objectName !== "benchStub"
                                 ? stack.currentItem : null
    readonly property var view: shown ? findView(shown) : null
    // The page whose drawing is awaited; -1 when none is.
    property int awaitedPage: -1

    signal pageDrawn

    function findView(item) {
        if (!item)
            return null
        if (item.objectName === "pdfView" || item.objectName === "bareView")
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = findView(item.children[index])
            if (found)
                return found
        }
        return null
    }

    // The view's table of page rows.
    function tableOf(pageView) {
        for (let index = 0; pageView && index < pageView.children.length; ++index) {
            if (pageView.children[index].rowHeightProvider !== undefined)
                return pageView.children[index]
        }
        return null
    }

    function imageIn(item) {
        if (!item)
            return null
        if (item.currentFrame !== undefined && item.status !== undefined)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = imageIn(item.children[index])
            if (found)
                return found
        }
        return null
    }

    // Whether the page's image has been rendered, in the view as it is laid out now.
    function pageRendered(page) {
        if (!view || !view.document || view.document.status !== PdfDocument.Ready)
            return false
        const table = tableOf(view)
        const image = table ? imageIn(table.itemAtCell(Qt.point(0, page))) : null
        return image !== null && image.currentFrame === page && image.status === Image.Ready
    }

    function awaitPage(page) {
        awaitedPage = page
    }

    function openViewer(source) {
        awaitPage(0)
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinPdfViewer.qml",
                   { sourceUrl: source, pdfTitle: "Bench" }, StackView.Immediate)
    }

    // A path of the fixture server, as an https address.
    function openOnline(path) {
        openViewer(Fixture.url(path))
    }

    function openBare(source) {
        awaitPage(0)
        stack.push(bareComponent, { source: source }, StackView.Immediate)
    }

    // The scale first, on its own: set in the turn of a jump, it makes the view lay its rows out
    // again after the jump and the page may never come into view.
    function setZoom(zoom) {
        view.renderScale = zoom
        window.update()
    }

    function goToPage(page) {
        awaitPage(page)
        view.goToPage(page)
    }

    // The view's pages all drawn or given up: the document may go without a render in flight.
    function settled() {
        const table = tableOf(view)
        for (let row = 0; table && row < table.rows; ++row) {
            const image = imageIn(table.itemAtCell(Qt.point(0, row)))
            if (image && image.status === Image.Loading)
                return false
        }
        return true
    }

    function leave() {
        awaitedPage = -1
        stack.pop(null, StackView.Immediate)
    }

    width: 1280
    height: 800
    visible: true
    onFrameSwapped: {
        if (awaitedPage >= 0 && pageRendered(awaitedPage)) {
            awaitedPage = -1
            pageDrawn()
        }
    }

    Component {
        id: bareComponent

        Item {
            property alias source: bareDocument.source

            PdfDocument {
                id: bareDocument
            }

            PdfMultiPageView {
                id: bareView

                objectName: "bareView"
                anchors.fill: parent
                anchors.margins: 32
                document: bareDocument

                // As in the viewer: Qt 6.4's view can show a stale page in a row it takes from its
                // pool after a new scale, and would never show the page a jump asked for.
                Component.onCompleted: window.tableOf(bareView).reuseItems = false
            }
        }
    }

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {
            objectName: "benchStub"
        }
    }
}
