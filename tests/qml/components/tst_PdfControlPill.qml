import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The PDF viewer's control bar on the real page over the five-page fixture: paging and its
// counter, zoom steps (also from scales the view's own pinch can reach), annotation mode and its
// tools, the compact sizes, full screen, what the bar keeps from the page beneath, and the order
// of its items in Arabic. The page runs on the real PdfController over the fixture server, in a
// page stack of its own window.
TestCase {
    id: root

    name: "PdfControlPill"
    when: windowShown

    property var host: null
    property int routeSerial: 0

    Component {
        id: hostComponent

        PdfViewerHost {}
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    // Counts what reaches the reading area beneath the bar, by button.
    Component {
        id: probeComponent

        MouseArea {
            property int presses: 0

            anchors.fill: parent
            z: 49
            acceptedButtons: Qt.AllButtons
            onPressed: mouse => {
                presses += 1
                mouse.accepted = false
            }
        }
    }

    function initTestCase() {
        Fixture.respond("users/me?include=enrollments", 200, { id: "u1", fullName: "Sara Omar",
                                                               phoneNumber: "+201012345678", enrollments: [] })
        if (!NetworkManager.isAuthenticated)
            TestSetup.signIn()
        tryCompare(NetworkManager, "isAuthenticated", true, 60000)
    }

    function init() {
        // Clearing the document and each load warn inside the PDF module on Qt 6.4; nothing else may.
        failOnWarning(/^(?!QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
        host = createTemporaryObject(hostComponent, root)
        verify(host)
        tryCompare(host, "active", true, 60000)
    }

    // The shown page drawn, before its layer is grabbed.
    function letPagesFinish() {
        const page = host.stack.currentItem
        const view = page && page.objectName === "pdfViewerPage" ? findChild(page, "pdfView") : null
        if (view && page.documentState === 1)
            tryVerify(() => view.currentPageRenderingStatus !== Image.Loading, 60000)
    }

    function cleanup() {
        TestSetup.releaseAnimations()
        host.stack.clear(StackView.Immediate)
        SettingsController.language = "en"
        SettingsController.themeMode = "system"
    }

    function route(file) {
        routeSerial += 1
        return "/media/pdf/" + file + "?pill=" + routeSerial
    }

    function named(item, objectName) {
        const found = findChild(item, objectName)
        verify(found, objectName)
        return found
    }

    function readyPage(extra) {
        const page = host.push(Object.assign({ sourceUrl: Fixture.url(route("five-pages.pdf")) }, extra || {}))
        verify(page)
        tryCompare(page, "documentState", 1, 60000)
        tryVerify(() => page.pdfFlickable !== null, 60000, "the flickable is found")
        tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
        waitForBar(page)
        // The pointer mid-page, away from what brings the controls back.
        mouseMove(page, page.width / 2, page.height / 3)
        return page
    }

    // The bar is made while the first page is drawn, and its row places its items before the next
    // frame. Its loader is asynchronous: the bar is in the page before it is complete, its items
    // still in the page's corner, so the test waits for the loader to finish.
    function waitForBar(page) {
        tryCompare(named(page, "pdfControlPillLoader"), "status", Loader.Ready, 60000, "the bar is made")
        settleRow(page)
    }

    // The row lays its items out again before the next frame once one shows or hides.
    function settleRow(page) {
        waitForItemPolished(named(page, "pdfControlPillRow"))
    }

    // A user presses only a button they see, and reaching for it is activity: on a slow run the
    // bar may have begun to hide on its own since the pointer last moved, and pointing at it brings
    // it back first; a hide delay under way starts again.
    function tap(page, objectName) {
        const item = named(page, objectName)
        const pill = named(page, "pdfControlPill")
        if (!pill.visible || pill.opacity < 1) {
            mouseMove(item, item.width / 2, item.height / 2)
            tryVerify(() => pill.visible && pill.opacity === 1, 60000, "pointing at the bar brings it back")
        }
        settleRow(page)
        const timer = named(page, "pdfControlsTimer")
        if (timer.running)
            timer.restart()
        mouseClick(item, item.width / 2, item.height / 2)
    }

    function pillText(page, objectName) {
        return named(page, objectName).text
    }

    function test_paging_data() {
        return [
            { tag: "page 1 of 5", page: 0, previous: false, next: true },
            { tag: "page 5 of 5", page: 4, previous: true, next: false },
            { tag: "page 1 of 1", page: 0, pages: 1, previous: false, next: false }
        ]
    }

    function test_paging(row) {
        const page = readyPage()
        if (row.page > 0) {
            named(page, "pdfView").goToPage(row.page)
            tryCompare(page, "currentPage", row.page, 60000)
            tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
        }
        if (row.pages !== undefined)
            page.totalPages = row.pages
        const expected = { Previous: row.previous, Next: row.next }
        for (const side of ["Previous", "Next"]) {
            const button = named(page, "pdf" + side + "PageButton")
            const enabled = expected[side]
            compare(button.enabled, enabled, side)
            compare(named(page, "pdf" + side + "PageCursor").cursorShape,
                    enabled ? Qt.PointingHandCursor : Qt.ArrowCursor)
            const icon = named(page, "pdf" + side + "PageIcon")
            compare(icon.opacity, enabled ? 1 : 0.45)
            tryVerify(() => Qt.colorEqual(icon.tint, enabled ? Theme.primary : Theme.iconMuted), 60000, side + " tint")
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => Qt.colorEqual(named(page, "pdf" + side + "PageHover").color,
                                          enabled ? Theme.navigationHighlight : "transparent"), 60000, side + " circle")
            if (!enabled) {
                const before = page.currentPage
                mouseClick(button, button.width / 2, button.height / 2)
                compare(page.currentPage, before, "a disabled button ignores the tap")
            }
            mouseMove(page, page.width / 2, page.height / 3)
        }
    }

    function test_nextPageSavesAndCounts() {
        const resource = "pill-resource"
        LearningProgress.recordOpened(resource, "c-1", "s-1", "Lecture 3: Limits", "Physics", "PDF", "",
                                      "https://x/five-pages.pdf", false)
        const page = readyPage({ resourceId: resource })
        compare(pillText(page, "pdfPageCounter"), "1 / 5")
        tap(page, "pdfNextPageButton")
        tryCompare(page, "currentPage", 1, 60000)
        compare(pillText(page, "pdfPageCounter"), "2 / 5")
        tryVerify(() => LearningProgress.resumePage(resource) === 1, 60000)
        tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
        tap(page, "pdfPreviousPageButton")
        tryCompare(page, "currentPage", 0, 60000)
        compare(pillText(page, "pdfPageCounter"), "1 / 5")
        tryVerify(() => LearningProgress.resumePage(resource) === 0, 60000)
        page.totalPages = 0
        compare(pillText(page, "pdfPageCounter"), "1 / 1")
    }

    function test_zoomSteps_data() {
        return [
            { tag: "out from 1.0", from: 1.0, taps: ["Out", "Out", "Out"], scales: [0.75, 0.5, 0.5],
              texts: ["75%", "50%", "50%"] },
            { tag: "in from 1.0", from: 1.0, taps: ["In", "In", "In", "In", "In", "In", "In", "In", "In"],
              scales: [1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0, 3.0],
              texts: ["125%", "150%", "175%", "200%", "225%", "250%", "275%", "300%", "300%"] },
            { tag: "in from 1.1, not rounded", from: 1.1, taps: ["In"], scales: [1.35], texts: ["135%"] },
            { tag: "in from 4.0, pinched past the top", from: 4.0, taps: ["In", "Out"], scales: [4.0, 3.75],
              texts: ["400%", "375%"] },
            { tag: "out from 0.3, pinched past the bottom", from: 0.3, taps: ["Out", "In"], scales: [0.3, 0.55],
              texts: ["30%", "55%"] }
        ]
    }

    function test_zoomSteps(row) {
        const page = readyPage()
        const layer = named(page, "pdfAnnotationLayer")
        page.currentZoom = row.from
        for (let index = 0; index < row.taps.length; ++index) {
            tap(page, "pdfZoom" + row.taps[index] + "Button")
            fuzzyCompare(page.currentZoom, row.scales[index], 1e-9)
            compare(pillText(page, "pdfZoomPercentage"), row.texts[index])
            fuzzyCompare(layer.renderScale, row.scales[index], 1e-9)
        }
    }

    // Zooming keeps the page in view, in and out.
    function test_zoomKeepsThePage() {
        const page = readyPage()
        for (let step = 0; step < 3; ++step) {
            tap(page, "pdfNextPageButton")
            tryCompare(page, "currentPage", step + 1, 60000)
        }
        // The page counter follows the jump at once; the view scrolls there as it lays out.
        for (const button of ["In", "In", "In", "Out", "Out", "Out", "Out", "Out"]) {
            tap(page, "pdfZoom" + button + "Button")
            waitForRendering(page)
            tryCompare(page, "currentPage", 3, 60000)
            compare(pillText(page, "pdfPageCounter"), "4 / 5", "after zoom " + button + " to " + page.currentZoom)
        }
    }

    // The PDF module's own view over the same file, the size of the page's view, its scale set
    // directly: the layout a zoom of the page must match.
    Component {
        id: referenceComponent

        Item {
            property alias view: referenceView
            property alias source: referenceDocument.source

            PdfDocument {
                id: referenceDocument
            }

            PdfMultiPageView {
                id: referenceView

                anchors.fill: parent
                document: referenceDocument
            }
        }
    }

    // The page at the view's top and the point of it there, through the pen layer's own mapping:
    // the middle of the view, just below its top edge.
    function spotAtTop(page) {
        const view = named(page, "pdfView")
        const layer = named(page, "pdfAnnotationLayer")
        const at = view.mapToItem(layer, view.width / 2, 10)
        return layer.overlayPointToPage(at.x, at.y)
    }

    function paperOf(holder) {
        for (let index = 0; holder && index < holder.children.length; ++index) {
            if (holder.children[index].pagePointSize !== undefined)
                return holder.children[index]
        }
        return null
    }

    function imageOf(paper) {
        for (let index = 0; paper && index < paper.children.length; ++index) {
            if (paper.children[index].currentFrame !== undefined)
                return paper.children[index]
        }
        return null
    }

    // Whether no page of the view is being drawn: the PDF module's document must not go while it is.
    function noPageDrawing(table) {
        for (let row = 0; row < table.rows; ++row) {
            const image = imageOf(paperOf(table.itemAtCell(Qt.point(0, row))))
            if (image && image.status === Image.Loading)
                return false
        }
        return true
    }

    // Every page's row and paper, read from the top of the content to its end: each row's height,
    // its place below the first row, and where the page lies in it. (The content height the view
    // reports is an estimate that depends on the rows it has laid out, for a view scaled directly
    // too: the rows are what the pages really take.)
    function layoutOf(table) {
        const rows = []
        table.contentY = table.originY
        waitForItemPolished(table)
        let firstRowY = NaN
        for (let step = 0; step < 200 && rows.filter(each => each).length < table.rows; ++step) {
            for (let row = 0; row < table.rows; ++row) {
                const holder = table.itemAtCell(Qt.point(0, row))
                if (!holder || rows[row])
                    continue
                if (row === 0)
                    firstRowY = holder.y
                const paper = paperOf(holder)
                rows[row] = { place: holder.y - firstRowY, height: holder.height, paperY: paper.y,
                              paperHeight: paper.height, shows: imageOf(paper).currentFrame }
            }
            table.contentY += table.height / 2
            waitForItemPolished(table)
        }
        return rows
    }

    // Scrolls with the wheel as far as the view lets it, up or down.
    function wheelToTheEnd(page, down) {
        const view = named(page, "pdfView")
        const table = page.pdfTableView
        for (let step = 0; step < 200 && !(down ? table.atYEnd : table.atYBeginning); ++step) {
            mouseWheel(view, view.width / 2, view.height / 2, 0, down ? -960 : 960)
            tryCompare(table, "moving", false, 60000)
            waitForItemPolished(table)
        }
        verify(down ? table.atYEnd : table.atYBeginning)
    }

    function test_zoomLaysThePagesOut_data() {
        return [{ tag: "in twice", button: "In", scale: 1.5 }, { tag: "out twice", button: "Out", scale: 0.5 }]
    }

    // The bar's zoom lays the pages out as the view scaled directly does, keeps the spot the user
    // read at the top of the view, and leaves both ends of the document within reach.
    function test_zoomLaysThePagesOut(row) {
        const page = readyPage()
        const table = page.pdfTableView
        tap(page, "pdfNextPageButton")
        tap(page, "pdfNextPageButton")
        tryCompare(page, "currentPage", 2, 60000)
        table.contentY += 150
        waitForItemPolished(table)
        const before = spotAtTop(page)
        verify(before.valid)

        tap(page, "pdfZoom" + row.button + "Button")
        tap(page, "pdfZoom" + row.button + "Button")
        compare(page.currentZoom, row.scale)
        waitForItemPolished(table)
        const after = spotAtTop(page)
        compare(after.page, before.page, "the same page at the top")
        verify(Math.abs(after.y - before.y) <= 14, "within a line: " + before.y + " then " + after.y)

        // Both ends within reach of the wheel: the first page's top edge, the last page's bottom.
        wheelToTheEnd(page, false)
        verify(page.pageDelegate(0), "the first page is laid out at the top")
        fuzzyCompare(page.pageDelegate(0).mapToItem(table, 0, 0).y, 0, 0.5, "the first page's top edge")
        wheelToTheEnd(page, true)
        const last = page.pageDelegate(4)
        verify(last, "the last page is laid out at the end")
        const lastBottom = last.mapToItem(table, 0, last.height).y
        verify(lastBottom >= 0 && lastBottom <= table.height + 0.5, "the last page's bottom edge: " + lastBottom)

        const view = named(page, "pdfView")
        const reference = createTemporaryObject(referenceComponent, host.contentItem,
                                                { width: view.width, height: view.height, z: -1,
                                                  source: "file://" + TestSetup.localCopy("pdf/five-pages.pdf",
                                                                                          "reference.pdf") })
        verify(reference)
        tryCompare(reference.view.document, "status", PdfDocument.Ready, 60000)
        let referenceTable = null
        for (let index = 0; index < reference.view.children.length; ++index) {
            if (reference.view.children[index].rowHeightProvider !== undefined)
                referenceTable = reference.view.children[index]
        }
        verify(referenceTable)
        waitForItemPolished(referenceTable)
        reference.view.renderScale = row.scale

        const zoomed = layoutOf(table)
        const direct = layoutOf(referenceTable)
        compare(direct.length, 5)
        compare(zoomed.length, 5)
        for (let index = 0; index < 5; ++index) {
            for (const measure of ["place", "height", "paperY", "paperHeight"])
                fuzzyCompare(zoomed[index][measure], direct[index][measure], 0.5, "page " + (index + 1) + " " + measure)
            compare(zoomed[index].shows, index, "each row shows its own page")
        }
        // Pages left by the scrolling may still be drawn: the document is handed over as the
        // viewer's own is, so it outlives those renders.
        tryVerify(() => noPageDrawing(referenceTable), 60000, "the reference's pages are drawn")
        PdfController.retireDocument(reference.view.document)
    }

    // After a zoom, the view lays all its rows out again and takes its page items back from its
    // pool: far down a long document, each row shows its own page, and the pen layer finds it.
    function test_rowsShowTheirOwnPagesAfterAZoom() {
        const page = host.push({ sourceUrl: Fixture.url(route("three-hundred-pages.pdf")) })
        tryCompare(page, "documentState", 1, 60000)
        tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
        waitForBar(page)
        const view = named(page, "pdfView")
        const table = page.pdfTableView
        for (const button of ["In", "In", "Out"]) {
            tap(page, "pdfZoom" + button + "Button")
            waitForItemPolished(table)
        }
        view.goToPage(250)
        waitForItemPolished(table)
        tryCompare(page, "currentPage", 250, 60000)
        for (let row = table.topRow; row <= table.bottomRow; ++row) {
            const paper = page.pageDelegate(row)
            verify(paper, "row " + row)
            tryCompare(imageOf(paper), "currentFrame", row, 60000, "row " + row + " shows its own page")
        }
    }

    function test_ctrlWheelZooms_data() {
        return [
            { tag: "a notch up", modifiers: Qt.ControlModifier, turns: [120], scale: 1.25 },
            { tag: "a notch down", modifiers: Qt.ControlModifier, turns: [-120], scale: 0.75 },
            { tag: "two notches up", modifiers: Qt.ControlModifier, turns: [240], scale: 1.5 },
            { tag: "a touchpad's half turns", modifiers: Qt.ControlModifier, turns: [60, 30, 30, 60], scale: 1.25 },
            { tag: "less than a notch", modifiers: Qt.ControlModifier, turns: [90], scale: 1.0 },
            { tag: "without Ctrl", modifiers: Qt.NoModifier, turns: [-120], scale: 1.0, scrolls: true }
        ]
    }

    // Ctrl and the wheel zoom by the bar's steps and keep the spot read at the top; the wheel alone
    // scrolls.
    function test_ctrlWheelZooms(row) {
        const page = readyPage()
        const table = page.pdfTableView
        const view = named(page, "pdfView")
        tap(page, "pdfNextPageButton")
        tryCompare(page, "currentPage", 1, 60000)
        table.contentY += 150
        waitForItemPolished(table)
        const before = spotAtTop(page)
        const contentY = table.contentY
        for (const turn of row.turns) {
            mouseWheel(view, view.width / 2, view.height / 2, 0, turn, Qt.NoButton, row.modifiers)
            tryCompare(table, "moving", false, 60000)
        }
        fuzzyCompare(page.currentZoom, row.scale, 1e-9)
        waitForItemPolished(table)
        if (row.scrolls) {
            verify(table.contentY > contentY, "the wheel scrolled")
            return
        }
        const after = spotAtTop(page)
        compare(after.page, before.page)
        verify(Math.abs(after.y - before.y) <= 14, "within a line: " + before.y + " then " + after.y)
    }

    function test_lineWidthFollowsTheZoom() {
        const page = readyPage({ pdfTitle: "Line width " + routeSerial })
        // One stored stroke across the top of page 1, drawn at the view's scale.
        const layer = named(page, "pdfAnnotationLayer")
        page.currentZoom = 2
        page.saveStroke({ page: 0, color: "#F44336", points: [{ valid: true, page: 0, x: 100, y: 100 },
                                                              { valid: true, page: 0, x: 300, y: 100 }] })
        tryVerify(() => page.pageDelegate(0) !== null && page.pageDelegate(0).width > 1000, 60000)
        letPagesFinish()
        compare(layer.renderScale, 2)
        layer.requestPaint()
        const at = layer.pagePointToOverlay({ page: 0, x: 200, y: 100 })
        verify(at.y > 0 && at.y < layer.height, "the stroke is in view: " + at.y)
        tryVerify(() => {
            const image = grabImage(layer)
            let run = 0
            for (let y = Math.round(at.y) - 12; y <= Math.round(at.y) + 12; ++y) {
                const pixel = image.pixel(Math.round(at.x), y)
                if (pixel.r > 0.8 && pixel.g < 0.45)
                    run += 1
            }
            return run === 8
        }, 5000, "a line 8 px wide at zoom 2")
    }

    function test_annotationMode() {
        const page = readyPage()
        const pill = named(page, "pdfControlPill")
        const title = named(page, "pdfControlPillTitle")
        const palette = named(page, "pdfColorPalette")
        const eraser = named(page, "pdfEraserButton")
        const toggle = named(page, "pdfAnnotationButton")
        const back = named(page, "pdfBackButton")
        verify(title.visible)
        verify(!palette.visible)
        verify(!eraser.visible)
        verify(Qt.colorEqual(named(page, "pdfAnnotationButtonGlyph").color, Theme.textSecondary))

        TestSetup.holdAnimations()
        named(page, "pdfControlsTimer").restart()
        tap(page, "pdfAnnotationButton")
        verify(page.isAnnotationMode)
        verify(!title.visible)
        verify(palette.visible)
        verify(eraser.visible)
        for (let index = 0; index < 5; ++index)
            verify(named(palette, "pdfColorButton-" + index).visible)
        settleRow(page)
        const right = item => item.mapToItem(pill, item.width, 0).x
        const left = item => item.mapToItem(pill, 0, 0).x
        verify(right(palette) <= left(eraser), "the palette, then the eraser")
        verify(right(eraser) <= left(toggle), "both left of the toggle")
        verify(Qt.colorEqual(named(page, "pdfAnnotationButtonGlyph").color, Theme.primary))
        TestSetup.advanceAnimations(350)
        compare(back.opacity, 0)
        verify(!back.visible)

        // Past the hide delay the bar is still there.
        TestSetup.advanceAnimations(3000)
        wait(0)
        TestSetup.advanceAnimations(350)
        compare(pill.opacity, 1)
        verify(pill.visible)
        page.controlsVisible = false
        TestSetup.advanceAnimations(350)
        compare(pill.opacity, 1, "annotation mode holds the bar")

        tap(page, "pdfAnnotationButton")
        verify(!page.isAnnotationMode)
        verify(title.visible)
        verify(!palette.visible)
        TestSetup.advanceAnimations(350)
        compare(pill.opacity, 0, "the bar follows the controls again")
        verify(!pill.visible)
        page.controlsVisible = true
        TestSetup.advanceAnimations(350)
        compare(pill.opacity, 1)
        compare(back.opacity, 1)
    }

    function test_tools() {
        const page = readyPage()
        const layer = named(page, "pdfAnnotationLayer")
        const eraser = named(page, "pdfEraserButton")
        const ring = index => named(page, "pdfColorButton-" + index).border.width
        tap(page, "pdfAnnotationButton")
        compare(page.activeColor, "#FFEB3B")
        compare([0, 1, 2, 3, 4].map(ring), [2, 1, 1, 1, 1])
        verify(Qt.colorEqual(named(page, "pdfColorButton-0").border.color, Theme.text))
        verify(Qt.colorEqual(eraser.color, "transparent"))
        compare(eraser.border.width, 0)

        tap(page, "pdfEraserButton")
        compare(page.activeColor, "ERASER")
        compare(layer.toolColor, "ERASER")
        compare([0, 1, 2, 3, 4].map(ring), [1, 1, 1, 1, 1])
        verify(Qt.colorEqual(eraser.color, "#33ff6568"))
        compare(eraser.border.width, 1)
        verify(Qt.colorEqual(eraser.border.color, "#ff6568"))

        const colours = ["#FFEB3B", "#F44336", "#2196F3", "#4CAF50", "#E0E0E0"]
        for (const index of [2, 4, 1]) {
            tap(page, "pdfColorButton-" + index)
            compare(page.activeColor, colours[index])
            compare(layer.toolColor, colours[index])
            compare(ring(index), 2)
            verify(Qt.colorEqual(eraser.color, "transparent"))
        }

        // Leaving and coming back keeps the tool.
        tap(page, "pdfAnnotationButton")
        verify(!page.isAnnotationMode)
        tap(page, "pdfAnnotationButton")
        compare(page.activeColor, "#F44336")
        tap(page, "pdfEraserButton")
        tap(page, "pdfAnnotationButton")
        tap(page, "pdfAnnotationButton")
        compare(page.activeColor, "ERASER")
        compare(layer.toolColor, "ERASER")
    }

    // WCAG's contrast ratio of two colours as drawn.
    function contrast(first, second) {
        const luminance = colour => {
            const linear = channel => channel <= 0.03928 ? channel / 12.92 : Math.pow((channel + 0.055) / 1.055, 2.4)
            return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b)
        }
        const lighter = Math.max(luminance(first), luminance(second))
        const darker = Math.min(luminance(first), luminance(second))
        return (lighter + 0.05) / (darker + 0.05)
    }

    function test_swatchesStandOutFromTheBar_data() {
        return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" }]
    }

    // Each pen swatch shows an edge of its own against the bar as drawn over the page, in either
    // theme: the light-grey one had none and vanished into the light bar.
    function test_swatchesStandOutFromTheBar(row) {
        SettingsController.themeMode = row.theme
        const page = readyPage()
        tap(page, "pdfAnnotationButton")
        settleRow(page)
        waitForRendering(page)
        const image = grabImage(page)
        for (let index = 0; index < 5; ++index) {
            const swatch = named(page, "pdfColorButton-" + index)
            const top = swatch.mapToItem(page, swatch.width / 2, 0)
            const edge = image.pixel(Math.floor(top.x), Math.floor(top.y))
            const bar = image.pixel(Math.floor(top.x), Math.floor(top.y) - 3)
            verify(contrast(edge, bar) >= 3, "swatch " + index + ": " + edge + " on " + bar)
        }
    }

    // Drags across page 1 from one of its points to another, in page points.
    function dragOnPage(page, from, to) {
        const layer = named(page, "pdfAnnotationLayer")
        const start = layer.pagePointToOverlay({ page: 0, x: from[0], y: from[1] })
        const end = layer.pagePointToOverlay({ page: 0, x: to[0], y: to[1] })
        mousePress(layer, start.x, start.y, Qt.LeftButton)
        for (let step = 1; step <= 4; ++step)
            mouseMove(layer, start.x + (end.x - start.x) * step / 4, start.y + (end.y - start.y) * step / 4, -1,
                      Qt.LeftButton)
        mouseRelease(layer, end.x, end.y, Qt.LeftButton)
    }

    // The tools as a user takes them: a yellow and a red stroke drawn on the page, then the yellow
    // one erased with a click on it.
    function test_drawAndErase() {
        const page = readyPage({ pdfTitle: "Draw and erase " + routeSerial })
        tap(page, "pdfAnnotationButton")
        dragOnPage(page, [100, 100], [300, 100])
        tap(page, "pdfColorButton-1")
        dragOnPage(page, [100, 200], [300, 200])
        let stored = page.parsedAnnotations()
        compare(stored.length, 2)
        compare(stored.map(stroke => stroke.color), ["#FFEB3B", "#F44336"])
        for (const stroke of stored) {
            verify(stroke.points.length >= 2)
            compare(stroke.page, 0)
        }
        fuzzyCompare(stored[0].points[0].x, 100, 1)
        fuzzyCompare(stored[1].points[0].y, 200, 1)

        tap(page, "pdfEraserButton")
        const layer = named(page, "pdfAnnotationLayer")
        const spot = layer.pagePointToOverlay({ page: 0, x: 200, y: 100 })
        mouseClick(layer, spot.x, spot.y, Qt.LeftButton)
        stored = page.parsedAnnotations()
        compare(stored.length, 1)
        compare(stored[0].color, "#F44336")
        compare(page.pdfFlickable.interactive, true)
    }

    function test_sizes_data() {
        return [
            { tag: "759 px", width: 759, margin: 16, spacing: 8, titleWidth: 120, compact: true },
            { tag: "760 px", width: 760, margin: 32, spacing: 16, titleWidth: 200, compact: false }
        ]
    }

    function test_sizes(row) {
        host.width = row.width
        const longTitle = "Lecture 3: Limits, continuity and the squeeze theorem, with worked examples"
        const page = readyPage({ pdfTitle: longTitle })
        tryCompare(page, "width", row.width)
        compare(page.compactControls, row.compact)
        const pill = named(page, "pdfControlPill")
        const title = named(page, "pdfControlPillTitle")
        compare(page.height - (pill.y + pill.height), row.margin)
        compare(page.height - pill.y, row.margin + 56, "the top edge lies inside the bottom band")
        compare(named(page, "pdfControlPillRow").spacing, row.spacing)
        compare(title.width, row.titleWidth)
        verify(title.truncated)
        const toolTip = named(page, "pdfControlPillTitleToolTip")
        compare(toolTip.text, longTitle)
        verify(!toolTip.visible)
        mouseMove(title, title.width / 2, title.height / 2)
        tryVerify(() => toolTip.visible, 60000, "the whole title while hovered")
        mouseMove(page, page.width / 2, page.height / 3)
        tryVerify(() => !toolTip.visible, 60000)
    }

    function test_narrowPage() {
        host.width = 300
        const page = readyPage()
        tryCompare(page, "width", 300)
        const pill = named(page, "pdfControlPill")
        const row = named(page, "pdfControlPillRow")
        verify(row.implicitWidth + 48 > 300)
        compare(pill.width, 300 - 32)
        compare(pill.x, 16)
        fuzzyCompare(row.x + row.width / 2, pill.width / 2, 0.5)
        compare(row.width, row.implicitWidth, "the row keeps its natural width")
    }

    function test_fullscreen() {
        const page = readyPage()
        tryVerify(() => page.activeFocus, 60000)
        const button = named(page, "pdfFullscreenButton")
        const icon = named(page, "pdfFullscreenIcon")
        const toolTip = named(page, "pdfFullscreenToolTip")
        compare(button.Accessible.name, "Enter fullscreen")
        compare(toolTip.text, "Enter fullscreen (F11)")
        verify(String(icon.source).endsWith("/fullscreen.svg"))
        tap(page, "pdfFullscreenButton")
        verify(page.fullscreenActive)
        verify(named(page, "pdfFullscreenSession").active)
        verify(String(icon.source).endsWith("/fullscreen-exit.svg"))
        compare(button.Accessible.name, "Exit fullscreen")
        compare(toolTip.text, "Exit fullscreen (F11)")
        verify(page.activeFocus, "the button keeps no focus from the page")
        keyClick(Qt.Key_F11)
        verify(!page.fullscreenActive)
        compare(button.Accessible.name, "Enter fullscreen")
        keyClick(Qt.Key_F11)
        verify(page.fullscreenActive)
        tap(page, "pdfFullscreenButton")
        verify(!page.fullscreenActive)
    }

    // A point of the bar between two of its buttons: the middle of the gap before zoom out.
    function betweenButtons(page) {
        const gap = named(page, "pdfZoomGap")
        return gap.mapToItem(page, gap.width / 2, named(page, "pdfControlPill").height / 2 - gap.y)
    }

    function test_shieldKeepsLeftPresses() {
        const page = readyPage({ pdfTitle: "Shield " + routeSerial })
        page.isAnnotationMode = true
        const flickable = page.pdfFlickable
        const y = flickable.contentY
        const spot = betweenButtons(page)
        mousePress(page, spot.x, spot.y, Qt.LeftButton)
        for (let step = 1; step <= 5; ++step)
            mouseMove(page, spot.x - step * 10, spot.y - step * 30, -1, Qt.LeftButton)
        mouseRelease(page, spot.x - 50, spot.y - 150, Qt.LeftButton)
        compare(page.parsedAnnotations().length, 0, "no stroke")
        compare(flickable.contentY, y, "no scroll")
        compare(named(page, "pdfAnnotationLayer").inputGestureActive, false)

        page.isAnnotationMode = false
        mousePress(page, spot.x, spot.y, Qt.LeftButton)
        for (let step = 1; step <= 5; ++step)
            mouseMove(page, spot.x, spot.y - step * 30, -1, Qt.LeftButton)
        mouseRelease(page, spot.x, spot.y - 150, Qt.LeftButton)
        compare(flickable.contentY, y, "no scroll")

        const probe = createTemporaryObject(probeComponent, named(page, "pdfReadingArea"))
        mouseClick(page, spot.x, spot.y, Qt.LeftButton)
        compare(probe.presses, 0)
        mouseClick(page, spot.x, spot.y, Qt.RightButton)
        compare(probe.presses, 1, "another button reaches what lies beneath")
    }

    function test_expiryOverTheShield() {
        const page = readyPage()
        const timer = named(page, "pdfControlsTimer")
        const spot = betweenButtons(page)
        mouseMove(page, spot.x, spot.y)
        verify(named(page, "pdfControlPill").pointerHovered)
        TestSetup.holdAnimations()
        timer.restart()
        TestSetup.advanceAnimations(3100)
        tryVerify(() => !timer.running, 60000)
        compare(page.controlsVisible, true)
        mouseMove(page, page.width / 2, page.height / 3)
        page.revealControls()
        TestSetup.advanceAnimations(3100)
        tryCompare(page, "controlsVisible", false, 60000)
    }

    function test_loadingCoverTakesTheTaps() {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ mediaFile: "pdf/five-pages.pdf", held: true }])
        const page = host.push({ sourceUrl: Fixture.url(path) })
        compare(page.documentState, 0)
        waitForBar(page)
        for (const objectName of ["pdfAnnotationButton", "pdfFullscreenButton", "pdfSidebarButton"]) {
            const item = named(page, objectName)
            const spot = item.mapToItem(page, item.width / 2, item.height / 2)
            mouseClick(page, spot.x, spot.y)
        }
        compare(page.isAnnotationMode, false)
        compare(page.fullscreenActive, false)
        compare(page.sidebarVisible, false)
        Fixture.release(path)
        tryCompare(page, "documentState", 1, 60000)
        tryCompare(named(page, "pdfView"), "currentPageRenderingStatus", Image.Ready, 60000)
    }

    function test_arabicOrder() {
        SettingsController.language = "ar"
        tryCompare(SettingsController, "layoutDirection", Qt.RightToLeft)
        const page = readyPage()
        verify(page.LayoutMirroring.enabled, "the page mirrors as the window does")
        compare(pillText(page, "pdfPageCounter"), "1 / 5")
        compare(pillText(page, "pdfZoomPercentage"), "100%")
        const order = ["pdfSidebarButton", "pdfAnnotationButton", "pdfPreviousPageButton", "pdfPageCounter",
                       "pdfNextPageButton", "pdfZoomOutButton", "pdfZoomInButton", "pdfFullscreenButton"]
        const xs = order.map(objectName => {
            const item = named(page, objectName)
            return item.mapToItem(page, 0, 0).x
        })
        for (let index = 1; index < xs.length; ++index)
            verify(xs[index - 1] < xs[index], order[index - 1] + " left of " + order[index] + ": " + xs)
        const counter = named(page, "pdfPageCounter")
        compare(counter.LayoutMirroring.enabled, false)

        tap(page, "pdfAnnotationButton")
        settleRow(page)
        const swatchX = [0, 1, 2, 3, 4].map(index => {
            const swatch = named(page, "pdfColorButton-" + index)
            return swatch.mapToItem(page, 0, 0).x
        })
        for (let index = 1; index < 5; ++index)
            verify(swatchX[index] < swatchX[index - 1], "the swatches run right to left: " + swatchX)
        const palette = named(page, "pdfColorPalette")
        const yellow = named(page, "pdfColorButton-0")
        compare(yellow.mapToItem(palette, yellow.width, 0).x, palette.width, "yellow is rightmost")
        verify(named(page, "pdfEraserButton").mapToItem(page, 0, 0).x > palette.mapToItem(page, palette.width, 0).x,
               "the items themselves keep their order")
    }
}
