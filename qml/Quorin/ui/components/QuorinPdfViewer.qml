import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Pdf
import Quorin
import Quorin.Controllers

// The lecture PDF page, pushed with the PDF descriptor by the course page, the continue-learning
// rail and the offline vault. The page asks PdfController for a prepared copy of the document (a
// download, or the offline copy decrypted), or opens a local file itself; it follows the
// preparation's phases under the content shell, reports rendering back, opens at the page last
// read and saves every page change to learning progress. The reading surface beneath is the
// outline sidebar and the page view with its own scroll bars, the annotation layer, the back
// button and the identity badge; the bar of controls floats above it.
//
// Every report of the controller is matched against the one request the page holds; the page
// gives that request back when it starts another, one turn after it is left, and when it is
// destroyed.
Rectangle {
    id: page

    // The PDF descriptor.
    property string sourceUrl: ""
    property string offlineResourceId: ""
    property string pdfTitle: "Document"
    property string resourceId: ""
    property string courseId: ""
    property string sectionId: ""
    property int initialPageIndex: -1
    property bool watermarkEnabled: true
    property bool isShareable: false

    // The document.
    property string preparationRequestId: ""
    property int documentState: 0
    property string documentError: ""
    property int preparationPhase: PdfController.SecurityCheck
    property real downloadProgress: 0
    property bool downloadTotalKnown: false
    property int pendingPageRestore: -1
    property bool pageRestoreRetried: false
    readonly property string preparationMessage: {
        switch (preparationPhase) {
        case PdfController.SecurityCheck:
            return qsTr("Checking document security…")
        case PdfController.Downloading:
            return downloadTotalKnown
                    ? qsTr("Downloading document… %1%").arg(DisplayFormat.integer(Math.floor(downloadProgress)))
                    : qsTr("Downloading document…")
        case PdfController.Validating:
            return qsTr("Validating document…")
        case PdfController.Rendering:
            return qsTr("Rendering document…")
        default:
            return qsTr("Preparing protected document…")
        }
    }

    // The reading state.
    property bool sidebarVisible: false
    property int currentPage: pdfView.currentPage
    property int totalPages: pdfDoc.pageCount
    property alias currentZoom: pdfView.renderScale
    property bool controlsVisible: true
    readonly property bool compactControls: width < 760
    property var fullscreenHostWindow: page.Window.window
    readonly property bool fullscreenActive: fullscreenSession.active
    property bool isAnnotationMode: false
    property bool tearingDown: false
    property string activeColor: "#FFEB3B"

    // The page view's inner flickable, found by flickableFinder; the same object as pdfTableView,
    // through which the items of the pages are looked up.
    property Flickable pdfFlickable: null
    property var pdfTableView: null
    // Sideways the view's content is always wider than the view: Qt 6.4's page view keeps room
    // for its own vertical bar (hidden here) beside the pages. The widest page at the current
    // scale is what may not fit.
    readonly property bool pdfHorizontalScrollable: pdfFlickable !== null
                                                    && pdfDoc.maxPageWidth * pdfView.renderScale
                                                       - pdfFlickable.width > 0.5
    readonly property bool pdfVerticalScrollable: pdfFlickable !== null
                                                  && pdfFlickable.contentHeight - pdfFlickable.height > 0.5

    // The restore's first move waits for the page rows: a jump in the turn the document became
    // ready moves nothing, however the current page reads.
    property bool pageRestoreAwaitsLayout: false
    readonly property bool pageRowsLaidOut: pdfTableView !== null && pdfTableView.rows === pdfDoc.pageCount
                                            && pdfTableView.rows > 0 && pdfTableView.contentHeight > 0
    // The part of a Ctrl+wheel turn not yet taken as a zoom step.
    property real wheelZoomTurn: 0
    // The request left by leaveViewer, released one turn later (or by the destruction, if that
    // comes first).
    property string leavingRequestId: ""

    // A local path becomes a file URL with every segment encoded, so "#", "?" and spaces stay part
    // of the name: the document resolves a bare path against the page's own address, which is a
    // resource of the application. A file URL keeps its encoded characters and has those three
    // encoded where they stand bare.
    function localDocumentUrl(location) {
        if (location.startsWith("file://")) {
            return "file://" + location.substring(7).replace(/%(?![0-9A-Fa-f]{2})/g, "%25").replace(/#/g, "%23")
                    .replace(/\?/g, "%3F").replace(/ /g, "%20")
        }
        return "file://" + location.split("/").map(segment => encodeURIComponent(segment)).join("/")
    }

    function loadDocument() {
        if (sourceUrl === "" && offlineResourceId === "")
            return
        if (preparationRequestId !== "")
            PdfController.release(preparationRequestId)
        preparationRequestId = ""
        pdfDoc.source = ""
        documentState = 0
        documentError = ""
        preparationPhase = PdfController.SecurityCheck
        downloadProgress = 0
        downloadTotalKnown = false
        pendingPageRestore = -1
        pageRestoreRetried = false
        pageRestoreAwaitsLayout = false
        if (offlineResourceId !== "") {
            preparationRequestId = PdfController.prepareOffline(offlineResourceId)
            return
        }
        if (sourceUrl.startsWith("file://") || sourceUrl.startsWith("/")) {
            pdfDoc.source = localDocumentUrl(sourceUrl)
            return
        }
        preparationRequestId = PdfController.prepareOnline(sourceUrl)
    }

    function retryDocument() {
        PdfController.reportRetry(preparationRequestId)
        loadDocument()
    }

    function handleReady(requestId, localUrl) {
        if (requestId !== preparationRequestId)
            return
        pdfDoc.source = localUrl
    }

    function handlePhase(requestId, phase) {
        if (requestId === preparationRequestId)
            preparationPhase = phase
    }

    function handleProgress(requestId, receivedBytes, totalBytes) {
        if (requestId !== preparationRequestId)
            return
        // The percentage first: a total that arrives with the last bytes must not show 0 % first.
        if (totalBytes > 0)
            downloadProgress = Math.max(downloadProgress, Math.min(100, receivedBytes * 100 / totalBytes))
        downloadTotalKnown = totalBytes > 0
    }

    function handleFailure(requestId, message) {
        if (requestId !== preparationRequestId)
            return
        documentState = 2
        documentError = message
    }

    // Clearing the source passes through Loading and Error ("file not found") on its way to Null:
    // only a document that was asked for counts.
    function handleDocumentStatus() {
        if (pdfDoc.source.toString() === "" || tearingDown)
            return
        const status = pdfDoc.status
        if (status === PdfDocument.Ready) {
            documentState = 1
            PdfController.reportRenderReady(preparationRequestId, pdfDoc.pageCount)
        } else if (status === PdfDocument.Error) {
            // The document's own error is translated text; the controller logs the renderer's number.
            const code = PdfController.documentErrorCode(pdfDoc)
            documentState = 2
            documentError = qsTr("The PDF renderer could not open this document (error %1).").arg(code)
            PdfController.reportRenderError(preparationRequestId, code)
        }
        if (status === PdfDocument.Ready && initialPageIndex >= 0)
            startPageRestore()
    }

    function startPageRestore() {
        pendingPageRestore = Math.min(initialPageIndex, pdfDoc.pageCount - 1)
        pageRestoreRetried = false
        pageRestoreAwaitsLayout = true
        moveToRestoredPage()
    }

    function moveToRestoredPage() {
        if (!pageRestoreAwaitsLayout || !pageRowsLaidOut || pendingPageRestore < 0)
            return
        pageRestoreAwaitsLayout = false
        pdfView.goToPage(pendingPageRestore)
    }

    function retryPageRestore() {
        if (pendingPageRestore >= 0 && !tearingDown)
            pdfView.goToPage(pendingPageRestore)
    }

    // The view may name the restored page as current before its rows stand where it is: the
    // restore has landed only once that page's row is laid out.
    function restoreLanded() {
        return pdfView.currentPage === pendingPageRestore && pdfView.currentPageRenderingStatus === Image.Ready
                && pageDelegate(pendingPageRestore) !== null
    }

    function handleViewPageChanged() {
        if (pendingPageRestore >= 0 && restoreLanded())
            pendingPageRestore = -1
        if (resourceId !== "" && pdfDoc.status === PdfDocument.Ready)
            LearningProgress.updatePdfPage(resourceId, pdfView.currentPage, pdfDoc.pageCount)
    }

    function handleRenderingStatusChanged() {
        if (pendingPageRestore < 0 || pdfView.currentPageRenderingStatus !== Image.Ready)
            return
        if (restoreLanded()) {
            pendingPageRestore = -1
        } else if (!pageRestoreRetried && !pageRestoreAwaitsLayout) {
            pageRestoreRetried = true
            Qt.callLater(page.retryPageRestore)
        }
    }

    // The view counts its current page only on jumps, zoom changes and releases of its own
    // vertical bar; scrolling otherwise leaves it behind. Once the scrolling has settled, the row
    // at the view's centre is told to the view as that bar's release would.
    function syncCurrentPage() {
        if (!pdfTableView || tearingDown)
            return
        const row = pdfTableView.cellAtPos(pdfView.width / 2, pdfView.height / 2).y
        if (row < 0 || row === pdfView.currentPage)
            return
        const viewBar = pdfTableView.ScrollBar.vertical
        if (!viewBar)
            return
        viewBar.active = true
        viewBar.active = false
    }

    function parsedAnnotations() {
        return PdfController.parsedAnnotations(annotationSettings.annotationsJson)
    }

    // The category writes a changed property a moment later: strokes go to the store at once.
    function storeAnnotations(json) {
        annotationSettings.annotationsJson = json
        annotationSettings.sync()
    }

    function saveStroke(stroke) {
        storeAnnotations(PdfController.annotationsWithStroke(annotationSettings.annotationsJson, stroke))
    }

    function eraseStrokeAt(point, radiusPoints) {
        const erasure = PdfController.annotationsAfterErase(annotationSettings.annotationsJson, point, radiusPoints)
        if (erasure.removed)
            storeAnnotations(erasure.json)
    }

    // The view's own pinch can take the scale outside 0.5 to 3.0: a step never moves against its
    // sign, so from beyond a limit zoom in never lowers the scale and zoom out never raises it.
    function zoomIn() {
        zoomTo(Math.max(pdfView.renderScale, Math.min(3.0, pdfView.renderScale + 0.25)))
    }

    function zoomOut() {
        zoomTo(Math.min(pdfView.renderScale, Math.max(0.5, pdfView.renderScale - 0.25)))
    }

    // The spot at the top of the view: the page there and the point of it, in page points, that
    // lies just inside the view's top-left corner. Null before the pages are laid out.
    function topSpot() {
        if (!pdfTableView)
            return null
        const margin = pdfTableView.jumpLocationMargin
        const row = pdfTableView.cellAtPos(pdfTableView.width / 2, margin.y, true).y
        const holder = row >= 0 ? pdfTableView.itemAtCell(Qt.point(0, row)) : null
        const paper = findPagePaper(holder)
        if (!paper)
            return null
        const scale = pdfView.renderScale
        return { page: row,
                 x: Math.max(0, (pdfTableView.contentX + margin.x - holder.x - paper.x) / scale),
                 y: Math.max(0, (pdfTableView.contentY + margin.y - holder.y - paper.y) / scale) }
    }

    // Zooming keeps the spot at the top of the view where the user was reading. The scale is set on
    // the view itself, the one way Qt 6.4's view lays its page rows out again at the new size (a
    // jump that carries the scale keeps the old rows: pages overlap and the ends can't be reached).
    // The view would lay them out on its next polish, from wherever its content then stands, and a
    // jump of its own to a row far from the rows it has lands on estimated places; so the content
    // is first moved to where the spot's page will about be, laid out at once there, and then put
    // exactly on the spot by that page's own place.
    function zoomTo(scale) {
        const previous = pdfView.renderScale
        if (scale === previous)
            return
        const spot = topSpot()
        pdfView.renderScale = scale
        if (spot)
            bringSpotToTop(spot, scale / previous)
    }

    function bringSpotToTop(spot, ratio) {
        const table = pdfTableView
        table.contentY = table.originY + (table.contentY - table.originY) * ratio
        table.forceLayout()
        const holder = table.itemAtCell(Qt.point(0, spot.page))
        const paper = findPagePaper(holder)
        if (!paper)
            return
        const margin = table.jumpLocationMargin
        const scale = pdfView.renderScale
        table.contentY = Math.max(table.originY, Math.min(holder.y + paper.y + spot.y * scale - margin.y,
                                                          table.originY + table.contentHeight - table.height))
        table.contentX = Math.max(table.originX, Math.min(holder.x + paper.x + spot.x * scale - margin.x,
                                                          table.originX + table.contentWidth - table.width))
    }

    // Ctrl and the wheel zoom as the bar's buttons do, a step for each notch (120 eighths of a
    // degree); a touchpad's small turns add up to a notch first. The wheel alone scrolls.
    function zoomByWheel(angleDelta) {
        wheelZoomTurn += angleDelta.y !== 0 ? angleDelta.y : angleDelta.x
        while (wheelZoomTurn >= 120) {
            wheelZoomTurn -= 120
            zoomIn()
        }
        while (wheelZoomTurn <= -120) {
            wheelZoomTurn += 120
            zoomOut()
        }
    }

    function revealControls() {
        controlsVisible = true
        controlsTimer.restart()
    }

    function followPointer(position) {
        if (position.y > height - 120 || (position.x < 104 && position.y < 104))
            revealControls()
    }

    function controlsTimerExpired() {
        if (controlPill.pointerHovered || backRevealHover.hovered || isAnnotationMode)
            return
        controlsVisible = false
    }

    function leaveViewer() {
        if (tearingDown)
            return
        tearingDown = true
        fullscreenSession.exit()
        controlsTimer.stop()
        flickableFinder.stop()
        pageSyncTimer.stop()
        // The document is not cleared here but handed to the controller as the page goes: on Qt
        // 6.4 a new source frees the file object that a page render queued on the image reader's
        // thread still reads, and the render crashes.
        leavingRequestId = preparationRequestId
        preparationRequestId = ""
        Qt.callLater(page.finishLeaving)
    }

    // On a page stack the request is released as the page goes (see Component.onDestruction):
    // released now, its file would close under page renders still queued for the page's images.
    function finishLeaving() {
        const view = page.StackView.view
        if (view && view.currentItem === page && view.depth > 1) {
            view.pop()
            return
        }
        if (leavingRequestId !== "")
            PdfController.release(leavingRequestId)
        leavingRequestId = ""
    }

    function handleEscape() {
        if (isAnnotationMode) {
            isAnnotationMode = false
            revealControls()
        } else if (controlsVisible) {
            controlsTimer.stop()
            controlsVisible = false
        } else if (fullscreenSession.active) {
            fullscreenSession.exit()
        } else {
            leaveViewer()
        }
        return true
    }

    function scheduleAnnotationRepaint() {
        annotationLayoutTimer.restart()
    }

    function repaintAnnotations() {
        if (annotationLayer)
            annotationLayer.requestPaint()
    }

    // Depth first, the view itself first: the first item with a flickable's properties, which in
    // the multi-page view is the table of its pages.
    function firstFlickableIn(item) {
        if (!item)
            return null
        if (item.contentY !== undefined && item.contentX !== undefined && item.visibleArea !== undefined
                && item.interactive !== undefined)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = firstFlickableIn(item.children[index])
            if (found)
                return found
        }
        return null
    }

    function switchOffViewScrollBars(item) {
        if (!item)
            return
        if (item !== verticalScrollBar && item !== horizontalScrollBar && item.orientation !== undefined
                && item.policy !== undefined && item.position !== undefined && item.size !== undefined) {
            item.policy = ScrollBar.AlwaysOff
            item.visible = false
        }
        for (let index = 0; index < item.children.length; ++index)
            switchOffViewScrollBars(item.children[index])
    }

    function findFlickable() {
        const found = firstFlickableIn(pdfView)
        if (!found)
            return
        pdfFlickable = found
        pdfTableView = found
        found.boundsBehavior = Flickable.StopAtBounds
        // Qt 6.4's view glides to a page it jumps to, over several frames, while it names that
        // page current at once: a zoom, the pen layer or the counter acting in those frames read
        // a place the view then leaves. Its jumps land at once.
        if (found.animate !== undefined)
            found.animate = false
        // Qt 6.4's view lays all its rows out again on a new scale, and a page item it takes back
        // from its pool can keep the page it showed before: far down a document, a row then showed
        // page 2 in the place of the page the counter named, with that page's strokes drawn on it.
        // Page items are made anew instead.
        found.reuseItems = false
        switchOffViewScrollBars(found)
        flickableFinder.stop()
        scheduleAnnotationRepaint()
    }

    function pageDelegate(pageIndex) {
        if (!pdfTableView || pageIndex < 0 || pageIndex >= pdfDoc.pageCount)
            return null
        let item = null
        try {
            item = pdfTableView.itemAtCell(0, pageIndex)
        } catch (error) {
            try {
                item = pdfTableView.itemAtCell(Qt.point(0, pageIndex))
            } catch (secondError) {
                item = null
            }
        }
        return findPagePaper(item)
    }

    function findPagePaper(item) {
        if (!item)
            return null
        if (item.pagePointSize !== undefined && item.pageScale !== undefined)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = findPagePaper(item.children[index])
            if (found)
                return found
        }
        return null
    }

    // The page takes the keys once it is the stack's active page, after the turn that made it so.
    function takeFocusOnArrival() {
        if (visible && !tearingDown)
            forceActiveFocus()
    }

    objectName: "pdfViewerPage"
    color: Theme.background
    clip: true
    focus: true

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Back) {
            page.leaveViewer()
            event.accepted = true
        }
    }
    Keys.onEscapePressed: event => event.accepted = page.handleEscape()
    StackView.onActivated: Qt.callLater(page.takeFocusOnArrival)
    // The view's flickable stands as soon as the page is made: taken over then, its changes (the
    // bounds, the view's own bars, jumps that land at once) are made before the first page is laid
    // out. Left to the finder's first tick, they came while the first page was being drawn and
    // held it back by a tenth of a second.
    Component.onCompleted: findFlickable()
    onPageRowsLaidOutChanged: {
        moveToRestoredPage()
        scheduleAnnotationRepaint()
    }

    Component.onDestruction: {
        fullscreenSession.exit()
        PdfController.retireDocument(pdfDoc, [preparationRequestId, leavingRequestId].filter(id => id !== ""))
        preparationRequestId = ""
        leavingRequestId = ""
    }

    PdfDocument {
        id: pdfDoc

        objectName: "pdfDocument"
        onStatusChanged: page.handleDocumentStatus()
    }

    FullscreenSession {
        id: fullscreenSession

        objectName: "pdfFullscreenSession"
        hostWindow: page.fullscreenHostWindow
    }

    // The strokes of every document of this title. A stroke drawn while the settings file cannot
    // be read (none of the stored strokes shown) joins those the file holds once it reads again.
    SettingsCategory {
        id: annotationSettings

        category: PdfController.annotationCategory(page.pdfTitle)
        listProperties: ["annotationsJson"]

        property string annotationsJson: "[]"
    }

    Shortcut {
        sequence: "F11"
        context: Qt.ApplicationShortcut
        enabled: page.visible
        onActivated: fullscreenSession.toggle()
    }

    HoverHandler {
        id: globalHover

        // The scene sends the handler its pointer again whenever something under it changes; only a
        // pointer that moved counts, or a pointer resting in the bottom band would keep the
        // controls up for as long as a page renders.
        property point lastPosition: Qt.point(-1, -1)

        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad | PointerDevice.Stylus
        onPointChanged: {
            if (!hovered || (point.position.x === lastPosition.x && point.position.y === lastPosition.y))
                return
            lastPosition = point.position
            page.followPointer(point.position)
        }
    }

    Timer {
        id: controlsTimer

        objectName: "pdfControlsTimer"
        interval: 3000
        running: true
        onTriggered: page.controlsTimerExpired()
    }

    Timer {
        id: flickableFinder

        objectName: "pdfFlickableFinder"
        interval: 100
        repeat: true
        running: true
        onTriggered: page.findFlickable()
    }

    // The view can name the restored page as current and rendered before that page's row is laid
    // out, and it says nothing more once the row stands: while the restore waits on the row alone,
    // the row is looked for again until it is there.
    Timer {
        objectName: "pdfRestoreLandingTimer"
        interval: 50
        repeat: true
        running: page.pendingPageRestore >= 0 && !page.pageRestoreAwaitsLayout && !page.tearingDown
                 && pdfView.currentPageRenderingStatus === Image.Ready
        onTriggered: {
            if (page.restoreLanded())
                page.pendingPageRestore = -1
        }
    }

    Timer {
        id: annotationLayoutTimer

        interval: 0
        onTriggered: Qt.callLater(page.repaintAnnotations)
    }

    Timer {
        id: pageSyncTimer

        objectName: "pdfPageSyncTimer"
        interval: 150
        onTriggered: page.syncCurrentPage()
    }

    Connections {
        target: PdfController

        function onReady(requestId, localUrl) {
            page.handleReady(requestId, localUrl)
        }

        function onPhaseChanged(requestId, phase) {
            page.handlePhase(requestId, phase)
        }

        function onProgress(requestId, receivedBytes, totalBytes) {
            page.handleProgress(requestId, receivedBytes, totalBytes)
        }

        function onFailed(requestId, message) {
            page.handleFailure(requestId, message)
        }
    }

    Connections {
        target: page.pdfFlickable
        ignoreUnknownSignals: true

        function onContentXChanged() {
            page.scheduleAnnotationRepaint()
        }

        function onContentYChanged() {
            page.scheduleAnnotationRepaint()
            pageSyncTimer.restart()
        }

        function onOriginXChanged() {
            page.scheduleAnnotationRepaint()
        }

        function onOriginYChanged() {
            page.scheduleAnnotationRepaint()
        }

        function onContentWidthChanged() {
            page.scheduleAnnotationRepaint()
        }

        function onContentHeightChanged() {
            page.scheduleAnnotationRepaint()
        }

        // The view may lay its rows out again without its content moving or changing size (a
        // resize, a language switch): the strokes and the counter are read again once the rows
        // of the new layout stand, not only from the layout before.
        function onTopRowChanged() {
            page.scheduleAnnotationRepaint()
            pageSyncTimer.restart()
        }

        function onBottomRowChanged() {
            page.scheduleAnnotationRepaint()
            pageSyncTimer.restart()
        }
    }

    RowLayout {
        id: readingSurface

        objectName: "pdfReadingSurface"
        anchors.fill: parent
        z: 0
        spacing: 0

        PdfOutlineSidebar {
            objectName: "pdfSidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: page.sidebarVisible ? 250 : 0
            document: pdfDoc
            open: page.sidebarVisible
            onPageChosen: chosen => pdfView.goToPage(chosen)

            Behavior on Layout.preferredWidth {
                NumberAnimation {
                    duration: 250
                    easing.type: Easing.OutCubic
                }
            }
        }

        Rectangle {
            id: readingArea

            objectName: "pdfReadingArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.background
            clip: true

            PdfMultiPageView {
                id: pdfView

                objectName: "pdfView"
                anchors.fill: parent
                anchors.margins: Theme.largeSpacing
                document: pdfDoc
                onRenderScaleChanged: page.scheduleAnnotationRepaint()
                onWidthChanged: page.scheduleAnnotationRepaint()
                onHeightChanged: page.scheduleAnnotationRepaint()
                onCurrentPageChanged: page.handleViewPageChanged()
                // The page rows are laid out only after the content size has settled: the pages'
                // strokes need a repaint once they stand, or a document opens without them.
                onCurrentPageRenderingStatusChanged: {
                    page.handleRenderingStatusChanged()
                    page.scheduleAnnotationRepaint()
                }
            }

            // Above the page view, which would scroll by the wheel whatever the keys held.
            Item {
                objectName: "pdfWheelZoomArea"
                anchors.fill: pdfView

                WheelHandler {
                    objectName: "pdfWheelZoom"
                    target: null
                    acceptedModifiers: Qt.ControlModifier
                    onWheel: event => page.zoomByWheel(event.angleDelta)
                }
            }

            PdfReadingScrollBar {
                id: verticalScrollBar

                objectName: "pdfVerticalScrollBar"
                z: 40
                orientation: Qt.Vertical
                // On the side away from the back button: the right in English, the left in Arabic.
                x: readingArea.LayoutMirroring.enabled ? pdfView.x : pdfView.x + pdfView.width - width
                y: pdfView.y
                height: pdfView.height
                flickable: page.pdfFlickable
                overflowing: page.pdfVerticalScrollable
            }

            PdfReadingScrollBar {
                id: horizontalScrollBar

                objectName: "pdfHorizontalScrollBar"
                z: 40
                orientation: Qt.Horizontal
                x: pdfView.x
                y: pdfView.y + pdfView.height - height
                width: pdfView.width
                flickable: page.pdfFlickable
                overflowing: page.pdfHorizontalScrollable
            }

            PdfAnnotationLayer {
                id: annotationLayer

                objectName: "pdfAnnotationLayer"
                anchors.fill: parent
                annotationMode: page.isAnnotationMode
                toolColor: page.activeColor
                pageCount: pdfDoc.pageCount
                renderScale: pdfView.renderScale
                strokes: page.parsedAnnotations()
                scrollSurface: page.pdfFlickable
                inputExclusionItem: controlPill.item
                inputExclusionEnabled: controlPill.shownNow
                pageDelegateProvider: pageIndex => page.pageDelegate(pageIndex)
                pageSizeProvider: pageIndex => pdfDoc.pagePointSize(pageIndex)
                onStrokeCompleted: stroke => page.saveStroke(stroke)
                onEraseRequested: (pagePoint, radiusPoints) => page.eraseStrokeAt(pagePoint, radiusPoints)
            }

            QuorinSpinner {
                objectName: "pdfRenderingSpinner"
                anchors.centerIn: parent
                width: Theme.workspaceSpinnerSize
                height: Theme.workspaceSpinnerSize
                visible: pdfDoc.status === PdfDocument.Loading
                running: visible
            }

            // A hidden back button cannot be hovered itself: the pointer in its corner brings the
            // controls back. It takes no clicks, so the button beneath still gets them.
            Item {
                objectName: "pdfBackReveal"
                anchors.left: parent.left
                anchors.top: parent.top
                z: 19
                width: 104
                height: 104

                HoverHandler {
                    id: backRevealHover

                    // As the page-wide handler: only a pointer that moved restarts the timer.
                    property point lastPosition: Qt.point(-1, -1)

                    acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
                    onHoveredChanged: {
                        if (hovered)
                            page.revealControls()
                    }
                    onPointChanged: {
                        if (!hovered || (point.position.x === lastPosition.x && point.position.y === lastPosition.y))
                            return
                        lastPosition = point.position
                        controlsTimer.restart()
                    }
                }
            }

            QuorinBackIconButton {
                id: backButton

                objectName: "pdfBackButton"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.leftMargin: 24
                anchors.topMargin: 24
                width: 48
                height: 48
                opacity: page.controlsVisible && !page.isAnnotationMode ? 1 : 0
                visible: opacity > 0.01
                onClicked: page.leaveViewer()

                Behavior on opacity {
                    NumberAnimation {
                        duration: 300
                    }
                }
            }

            QuorinWatermark {
                objectName: "pdfWatermark"
                visible: !page.isShareable && page.watermarkEnabled && UserIdentity.watermarkText !== ""
            }
        }
    }

    // The bar is made while the first page is drawn, not before: the page's own parts go first.
    Loader {
        id: controlPill

        readonly property bool pointerHovered: item !== null && item.pointerHovered
        readonly property bool shownNow: item !== null && item.visible

        objectName: "pdfControlPillLoader"
        z: 50
        asynchronous: true

        // Placed in the page's own coordinates: the loader stands at the page's corner, and a
        // loader given a size would stretch the bar to it.
        sourceComponent: PdfControlPill {
            objectName: "pdfControlPill"
            x: Math.round((page.width - width) / 2)
            y: page.height - height - (page.compactControls ? Theme.spacing : 32)
            width: Math.min(page.width - 2 * Theme.spacing, implicitWidth)
            title: page.pdfTitle
            currentPage: page.currentPage
            totalPages: page.totalPages
            currentZoom: page.currentZoom
            shown: page.controlsVisible || page.isAnnotationMode
            compact: page.compactControls
            annotationMode: page.isAnnotationMode
            activeColor: page.activeColor
            fullscreenActive: fullscreenSession.active
            onSidebarToggleRequested: page.sidebarVisible = !page.sidebarVisible
            onAnnotationToggleRequested: page.isAnnotationMode = !page.isAnnotationMode
            onToolChosen: tool => page.activeColor = tool
            onPreviousRequested: pdfView.goToPage(page.currentPage - 1)
            onNextRequested: pdfView.goToPage(page.currentPage + 1)
            onZoomOutRequested: page.zoomOut()
            onZoomInRequested: page.zoomIn()
            onFullscreenToggleRequested: fullscreenSession.toggle()
        }
    }

    ProtectedContentShell {
        objectName: "pdfProtectedShell"
        anchors.fill: parent
        z: 200
        overlayOnly: true
        contentCategory: "pdf"
        contentState: page.documentState === 1 ? ProtectedContentShell.Ready
                                               : page.documentState === 2 ? ProtectedContentShell.Failed
                                                                          : ProtectedContentShell.Loading
        failureMessage: page.documentError !== "" ? page.documentError : qsTr("Preparing protected document…")
        loadingMessage: page.preparationMessage
        loadingProgressVisible: page.preparationPhase === PdfController.Downloading
        loadingProgressIndeterminate: !page.downloadTotalKnown
        loadingProgress: page.downloadProgress
        watermarkText: UserIdentity.watermarkText
        watermarkEnabled: page.watermarkEnabled && !page.isShareable
        onAuthorized: page.loadDocument()
        onRetryRequested: page.retryDocument()
        onBackRequested: page.leaveViewer()
    }
}
