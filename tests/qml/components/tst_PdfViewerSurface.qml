import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The PDF viewer's reading surface: the page view's flickable found and tamed, the page's own
// scroll bars, the outline sidebar, the back button, the identity badge, the page items the
// annotation layer maps through, and the layer's repaints. The page runs on the real
// PdfController over the fixture server, in a page stack of its own window.
TestCase {
    id: root

    name: "PdfViewerSurface"
    when: windowShown

    readonly property string profilePath: "users/me?include=enrollments"
    property var host: null
    property int routeSerial: 0

    Component {
        id: hostComponent

        PdfViewerHost {}
    }

    Component {
        id: flickableComponent

        Flickable {
            width: 100
            height: 100
            contentWidth: 100
        }
    }

    function loadPhone(phone) {
        Fixture.respond(profilePath, 200, { id: "u1", fullName: "Sara Omar", phoneNumber: phone, enrollments: [] })
        UserIdentity.fetchProfile()
        tryCompare(UserIdentity, "phoneNumber", phone, 60000)
    }

    function initTestCase() {
        if (!NetworkManager.isAuthenticated)
            TestSetup.signIn()
        tryCompare(NetworkManager, "isAuthenticated", true, 60000)
        loadPhone("+201012345678")
        compare(UserIdentity.watermarkText, "45678")
    }

    function init() {
        // Clearing the document and each load warn inside the PDF module on Qt 6.4; nothing else may.
        failOnWarning(/^(?!QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
        host = createTemporaryObject(hostComponent, root)
        verify(host)
        tryCompare(host, "active", true, 60000)
    }

    function cleanup() {
        TestSetup.releaseAnimations()
        host.stack.clear(StackView.Immediate)
    }

    function route(file) {
        routeSerial += 1
        return "/media/pdf/" + file + "?surface=" + routeSerial
    }

    function named(item, objectName) {
        const found = findChild(item, objectName)
        verify(found, objectName)
        return found
    }

    function pushReady(properties) {
        const page = host.push(properties)
        verify(page)
        tryCompare(page, "documentState", 1, 60000)
        tryVerify(() => page.pdfFlickable !== null, 60000, "the flickable is found")
        tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
        // The bar is made while the first page is drawn, by an asynchronous loader: complete
        // only once the loader is ready.
        tryCompare(findChild(page, "pdfControlPillLoader"), "status", Loader.Ready, 60000, "the bar is made")
        return page
    }

    function readyPage(file, extra) {
        return pushReady(Object.assign({ sourceUrl: Fixture.url(route(file || "five-pages.pdf")) }, extra || {}))
    }

    function test_flickableIsFoundAndTamed() {
        const page = readyPage()
        const table = page.pdfFlickable
        verify(page.pdfTableView === table)
        compare(typeof table.itemAtCell, "function", "the table view of the pages")
        compare(table.boundsBehavior, Flickable.StopAtBounds)
        for (const bar of [table.ScrollBar.vertical, table.ScrollBar.horizontal]) {
            verify(bar)
            compare(bar.policy, ScrollBar.AlwaysOff)
            compare(bar.visible, false)
        }
        compare(named(page, "pdfFlickableFinder").running, false)
    }

    function test_barsShowOnlyForRealOverflow_data() {
        return [
            { tag: "half a pixel taller", extra: 0.5, shown: false },
            { tag: "0.6 px taller", extra: 0.6, shown: true },
            { tag: "as tall", extra: 0, shown: false }
        ]
    }

    function test_barsShowOnlyForRealOverflow(row) {
        const page = host.push({})
        named(page, "pdfFlickableFinder").stop()
        const flickable = createTemporaryObject(flickableComponent, root, { contentHeight: 100 + row.extra })
        page.pdfFlickable = flickable
        compare(page.pdfVerticalScrollable, row.shown)
        compare(named(page, "pdfVerticalScrollBar").visible, row.shown)
    }

    // Sideways the bar shows only while the widest page (five-pages.pdf: 792 pt, landscape
    // letter) is wider than the 894 px view, never for the room the page view keeps beside the
    // pages for its own vertical bar.
    function test_horizontalBarOnlyForPagesWiderThanTheView_data() {
        return [
            { tag: "100 %", scale: 1.0, shown: false },
            { tag: "110 %", scale: 1.1, shown: false },
            { tag: "125 %", scale: 1.25, shown: true },
            { tag: "back to 100 %", scale: 1.0, shown: false, after: 1.5 }
        ]
    }

    function test_horizontalBarOnlyForPagesWiderThanTheView(row) {
        const page = readyPage()
        const view = named(page, "pdfView")
        const bar = named(page, "pdfHorizontalScrollBar")
        compare(page.pdfFlickable.width, 894)
        if (row.after !== undefined) {
            view.renderScale = row.after
            tryCompare(bar, "visible", true, 60000)
        }
        view.renderScale = row.scale
        compare(page.pdfHorizontalScrollable, row.shown)
        compare(bar.visible, row.shown)
        // The room beside the pages is there all the same.
        verify(page.pdfFlickable.contentWidth > page.pdfFlickable.width + 0.5)
    }

    // Drags the handle of the bar by the distance along it, in steps, as a hand would.
    function dragBar(bar, distance) {
        const thumb = named(bar, "quorinScrollBarThumb")
        const start = thumb.mapToItem(bar, thumb.width / 2, thumb.height / 2)
        mousePress(bar, start.x, start.y)
        verify(bar.pressed)
        for (let step = 1; step <= 10; ++step)
            mouseMove(bar, start.x, start.y + distance * step / 10)
        mouseRelease(bar, start.x, start.y + distance)
    }

    function test_verticalBarDragsToTheEnd_data() {
        return [{ tag: "reading", annotation: false }, { tag: "in annotation mode", annotation: true }]
    }

    function test_verticalBarDragsToTheEnd(row) {
        const page = readyPage()
        page.isAnnotationMode = row.annotation
        const bar = named(page, "pdfVerticalScrollBar")
        const flickable = page.pdfFlickable
        tryCompare(bar, "visible", true, 60000)
        dragBar(bar, bar.height)
        verify(!bar.pressed)
        fuzzyCompare(flickable.contentY, flickable.originY + flickable.contentHeight - flickable.height, 1)
        fuzzyCompare(bar.position, 1 - bar.size, 0.001)
        // Released, the handle stays, and follows the content again when it moves otherwise.
        const view = named(page, "pdfView")
        mouseWheel(view, view.width / 2, view.height / 2, 0, 120)
        tryCompare(flickable, "moving", false, 60000)
        verify(flickable.contentY < flickable.originY + flickable.contentHeight - flickable.height - 1)
        verify(bar.position < 1 - bar.size - 0.001)
        fuzzyCompare(bar.position, (flickable.contentY - flickable.originY) / flickable.contentHeight, 0.001)
    }

    function test_sidebar() {
        const resource = "outline-resource"
        LearningProgress.recordOpened(resource, "c-1", "s-1", "Lecture 3: Limits", "Physics", "PDF", "",
                                      "https://x/outline.pdf", false)
        const page = readyPage("outline.pdf", { resourceId: resource, pdfTitle: "Lecture 3: Limits" })
        const sidebar = named(page, "pdfSidebar")
        const heading = named(page, "pdfOutlineHeading")
        const list = named(page, "pdfOutlineList")
        compare(sidebar.width, 0)
        verify(!heading.visible)

        TestSetup.holdAnimations()
        page.sidebarVisible = true
        verify(heading.visible)
        verify(list.visible)
        TestSetup.advanceAnimations(125)
        tryVerify(() => sidebar.width > 0 && sidebar.width < 250, 60000, "under way")
        TestSetup.advanceAnimations(150)
        tryCompare(sidebar, "width", 250, 60000)
        tryCompare(list, "count", 3, 60000)
        // The rows are made once the pane's layout has given the list its height, in a polish of
        // its own after the model arrived.
        waitForItemPolished(list.parent)
        const titles = []
        for (let index = 0; index < list.count; ++index) {
            tryVerify(() => list.itemAtIndex(index) !== null, 60000, "row " + index)
            titles.push(list.itemAtIndex(index).title)
        }
        compare(titles, ["Introduction", "Limits", "Summary"])

        TestSetup.releaseAnimations()
        mouseClick(list.itemAtIndex(1))
        tryCompare(page, "currentPage", 2, 60000)
        tryVerify(() => LearningProgress.resumePage(resource) === 2, 60000)

        TestSetup.holdAnimations()
        page.sidebarVisible = false
        verify(!heading.visible)
        verify(!list.visible)
        compare(sidebar.width, 250)
        TestSetup.advanceAnimations(300)
        tryCompare(sidebar, "width", 0, 60000)
    }

    function test_backButtonFades() {
        const page = readyPage()
        const button = named(page, "pdfBackButton")
        compare(button.opacity, 1)
        TestSetup.holdAnimations()
        page.isAnnotationMode = true
        verify(page.controlsVisible)
        TestSetup.advanceAnimations(150)
        verify(button.visible)
        TestSetup.advanceAnimations(200)
        compare(button.opacity, 0)
        verify(!button.visible)
        // Gone, it takes no click: the press reaches what lies beneath.
        mouseClick(button, button.width / 2, button.height / 2)
        compare(page.tearingDown, false)
        page.isAnnotationMode = false
        TestSetup.advanceAnimations(350)
        compare(button.opacity, 1)
        mouseClick(button, button.width / 2, button.height / 2)
        compare(page.tearingDown, true)
        tryCompare(host.stack, "depth", 1, 60000)
    }

    function test_badge_data() {
        return [
            { tag: "shareable", props: { isShareable: true }, shown: false },
            { tag: "watermark off", props: { watermarkEnabled: false }, shown: false },
            { tag: "a four-digit phone", props: {}, phone: "4567", shown: false },
            { tag: "protected", props: {}, shown: true }
        ]
    }

    function test_badge(row) {
        if (row.phone)
            loadPhone(row.phone)
        const page = readyPage("five-pages.pdf", row.props)
        const badge = named(page, "pdfWatermark")
        compare(badge.visible, row.shown)
        if (row.shown)
            compare(named(badge, "watermarkLabel").text, "45678")
        if (row.phone)
            loadPhone("+201012345678")
    }

    function test_pageDelegate() {
        const page = readyPage("three-hundred-pages.pdf")
        compare(page.pageDelegate(-1), null)
        compare(page.pageDelegate(300), null)
        compare(page.pageDelegate(250), null, "a row that is not laid out")
        const paper = page.pageDelegate(0)
        verify(paper)
        verify(paper.pagePointSize !== undefined && paper.pageScale !== undefined)
        compare(page.findPagePaper(null), null)
        compare(page.findPagePaper(paper), paper)
        compare(page.findPagePaper(named(page, "pdfBackButton")), null)
    }

    // Counts the layer's repaints and the turns of the event loop in which the pages moved under it
    // or the view's rendering changed (a page image that arrives late, on a loaded machine, asks
    // for its own repaint, in a turn of its own).
    function watchRepaints(page) {
        const layer = named(page, "pdfAnnotationLayer")
        const watch = { base: layer.paintRequestCount, changes: 0, turns: 0, open: false }
        const changed = () => {
            watch.changes += 1
            if (watch.open)
                return
            watch.open = true
            watch.turns += 1
            Qt.callLater(() => watch.open = false)
        }
        const flickable = page.pdfFlickable
        const view = named(page, "pdfView")
        for (const signal of [flickable.contentXChanged, flickable.contentYChanged, flickable.originXChanged,
                              flickable.originYChanged, flickable.contentWidthChanged,
                              flickable.contentHeightChanged, page.currentZoomChanged,
                              view.renderScaleChanged, view.widthChanged, view.heightChanged,
                              view.currentPageRenderingStatusChanged])
            signal.connect(changed)
        return watch
    }

    function repaintsSince(page, watch) {
        return named(page, "pdfAnnotationLayer").paintRequestCount - watch.base
    }

    // A barrier: two more turns of the event loop, past the timer and the deferred call.
    function settleTurns() {
        let done = false
        Qt.callLater(() => Qt.callLater(() => Qt.callLater(() => done = true)))
        tryVerify(() => done, 60000)
        wait(0)
    }

    function test_scrollStepRepaintsOnce() {
        const page = readyPage()
        settleTurns()
        const watch = watchRepaints(page)
        page.pdfFlickable.contentY += 40
        tryVerify(() => repaintsSince(page, watch) >= 1, 60000)
        settleTurns()
        compare(repaintsSince(page, watch), 1)
    }

    // A zoom step changes the scale at once and the content's size when the view lays its pages out
    // again: every turn with changes gives one repaint, however many changes it holds.
    function test_zoomStepRepaintsOncePerTurn() {
        const page = readyPage()
        settleTurns()
        const height = page.pdfFlickable.contentHeight
        const watch = watchRepaints(page)
        page.currentZoom = 1.25
        tryVerify(() => page.pdfFlickable.contentHeight > height, 60000, "the pages are laid out larger")
        settleTurns()
        verify(watch.changes > watch.turns, "several changes came in one turn: " + JSON.stringify(watch))
        verify(repaintsSince(page, watch) >= 1)
        verify(repaintsSince(page, watch) <= watch.turns, "no more than one repaint per turn: " + JSON.stringify(watch))
    }

    // Whether the layer shows red where the page point lies.
    function strokeShownAt(page, point) {
        const layer = named(page, "pdfAnnotationLayer")
        const spot = layer.pagePointToOverlay(point)
        if (!isFinite(spot.x) || !isFinite(spot.y))
            return false
        const pixel = grabImage(layer).pixel(Math.round(spot.x), Math.round(spot.y))
        return pixel.r > 0.8 && pixel.g < 0.45 && pixel.b < 0.45
    }

    // The strokes of a title show on their spot as soon as its document opens, without a scroll,
    // and again on reopening at another zoom.
    function test_storedStrokesShowOnOpening() {
        const title = "Stored strokes " + routeSerial
        const first = readyPage("five-pages.pdf", { pdfTitle: title })
        const points = [{ valid: true, page: 0, x: 100, y: 150 }, { valid: true, page: 0, x: 400, y: 150 }]
        first.saveStroke({ page: 0, color: "#F44336", points: points })
        const middle = { valid: true, page: 0, x: 250, y: 150 }
        tryVerify(() => strokeShownAt(first, middle), 60000, "drawn once saved")
        host.stack.clear(StackView.Immediate)

        const again = readyPage("five-pages.pdf", { pdfTitle: title })
        compare(again.parsedAnnotations().length, 1)
        settleTurns()
        tryVerify(() => strokeShownAt(again, middle), 60000, "drawn on opening")
        const width = again.pageDelegate(0).width
        again.currentZoom = 1.5
        tryVerify(() => again.pageDelegate(0) !== null && again.pageDelegate(0).width > width * 1.4, 60000)
        settleTurns()
        tryVerify(() => strokeShownAt(again, middle), 60000, "drawn on its spot at another zoom")
    }

    function test_loadingTakesNoInput() {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ mediaFile: "pdf/five-pages.pdf", held: true }])
        const page = host.push({ sourceUrl: Fixture.url(path) })
        tryVerify(() => page.pdfFlickable !== null, 60000)
        const view = named(page, "pdfView")
        const before = { y: page.pdfFlickable.contentY, zoom: page.currentZoom, sidebar: page.sidebarVisible,
                         annotation: page.isAnnotationMode }
        mouseClick(page, page.width / 2, page.height / 2)
        mouseWheel(view, view.width / 2, view.height / 2, 0, -360)
        compare(page.pdfFlickable.contentY, before.y)
        compare(page.pdfFlickable.moving, false)
        compare(page.currentZoom, before.zoom)
        compare(page.sidebarVisible, before.sidebar)
        compare(page.isAnnotationMode, before.annotation)
        compare(page.documentState, 0)
        compare(host.stack.depth, 2)
        Fixture.release(path)
        tryCompare(page, "documentState", 1, 60000)
    }
}
