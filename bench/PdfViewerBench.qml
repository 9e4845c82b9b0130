import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of pdf_viewer_bench: the real PDF viewer pushed on a page stack, or in its place the
// PDF module's own viewer shape (a bare PdfMultiPageView over a bare PdfDocument), in one window.
// "firstPageRendered" is emitted once the shown view's current page is drawn.
Window {
    id: window

    readonly property var shown: stack.currentItem && stack.currentItem.objectName !== "benchStub"
                                 ? stack.currentItem : null
    readonly property var view: shown ? findView(shown) : null
    readonly property bool rendered: view !== null && view.document !== null
                                     && view.document.status === PdfDocument.Ready
                                     && view.currentPageRenderingStatus === Image.Ready

    signal firstPageRendered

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

    function openViewer(source) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinPdfViewer.qml",
                   { sourceUrl: source, pdfTitle: "Bench" }, StackView.Immediate)
    }

    // A path of the fixture server, as an https address.
    function openOnline(path) {
        openViewer(Fixture.url(path))
    }

    function openBare(source) {
        stack.push(bareComponent, { source: source }, StackView.Immediate)
    }

    function goToPage(page, zoom) {
        view.renderScale = zoom
        view.goToPage(page)
    }

    function leave() {
        stack.pop(null, StackView.Immediate)
    }

    width: 1280
    height: 800
    visible: true
    onRenderedChanged: {
        if (rendered)
            firstPageRendered()
    }

    Component {
        id: bareComponent

        Item {
            property alias source: bareDocument.source

            PdfDocument {
                id: bareDocument
            }

            PdfMultiPageView {
                objectName: "bareView"
                anchors.fill: parent
                anchors.margins: 32
                document: bareDocument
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
