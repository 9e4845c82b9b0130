import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The PDF viewer page's document: how each opener's descriptor is prepared or opened, the loading
// texts over a real transfer and over the controller's reports, failures and Retry, the page
// restore and saving, the annotation store, the controls, and the keys and ways of leaving. The
// page runs on the real PdfController over the fixture server, in a page stack of its own window.
TestCase {
    id: root

    name: "PdfViewerDocument"
    when: windowShown

    property var host: null
    property int routeSerial: 0
    // How long the controller keeps a going page's document, as the other tests have it.
    property int usualDocumentGrace: 0

    Component {
        id: hostComponent

        PdfViewerHost {}
    }

    Component {
        id: stubComponent

        Item {
            objectName: "stubPage"
        }
    }

    SignalSpy {
        id: failedSpy

        target: PdfController
        signalName: "failed"
    }

    function initTestCase() {
        Fixture.respond("users/me?include=enrollments", 200, { id: "u1", fullName: "Sara Omar",
                                                               phoneNumber: "+201012345678", enrollments: [] })
        if (!NetworkManager.isAuthenticated)
            TestSetup.signIn()
        tryCompare(NetworkManager, "isAuthenticated", true, 60000)
        UserIdentity.fetchProfile()
        tryCompare(UserIdentity, "watermarkText", "45678", 60000)
        usualDocumentGrace = TestSetup.retiredDocumentGrace()
    }

    function init() {
        // Clearing the document and each load warn inside the PDF module on Qt 6.4; nothing else may.
        failOnWarning(/^(?!QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
        host = createTemporaryObject(hostComponent, root)
        verify(host)
        tryCompare(host, "active", true, 60000)
        TestSetup.clearPdfRecords()
        failedSpy.clear()
        Fixture.clearRequests()
    }

    function cleanup() {
        host.stack.clear(StackView.Immediate)
        Snackbar.clear()
        TestSetup.setRetiredDocumentGrace(usualDocumentGrace)
    }

    // A media path of its own for each test, so no request of an earlier test is counted.
    function route(file) {
        routeSerial += 1
        return "/media/pdf/" + file + "?case=" + routeSerial
    }

    function named(item, objectName) {
        const found = findChild(item, objectName)
        verify(found, objectName)
        return found
    }

    function documentOf(page) {
        for (let index = 0; index < page.data.length; ++index) {
            const child = page.data[index]
            if (child && child.passwordRequired !== undefined && child.pageCount !== undefined)
                return child
        }
        return null
    }

    function push(properties) {
        const page = host.push(properties)
        verify(page)
        compare(page.objectName, "pdfViewerPage")
        return page
    }

    function pushReady(properties) {
        const page = push(properties)
        tryCompare(page, "documentState", 1, 60000)
        // The bar is made while the first page is drawn, by an asynchronous loader: complete
        // only once the loader is ready.
        tryCompare(findChild(page, "pdfControlPillLoader"), "status", Loader.Ready, 60000, "the bar is made")
        return page
    }

    // How many clean-ups of a request's document were logged since the test began (a fingerprint).
    function cleanUpsOf(request) {
        return TestSetup.pdfRecords("temporary_cleanup").filter(record => record.request_fp === request).length
    }

    // The loading texts the page showed, in order, from now on.
    function recordMessages(page) {
        const seen = [page.preparationMessage]
        page.preparationMessageChanged.connect(() => seen.push(page.preparationMessage))
        return seen
    }

    function downloadedPdf(lectureId, file) {
        DownloadManager.startDownload("c-1", lectureId, Fixture.url(route(file)), "Lecture " + lectureId, "PDF", "",
                                      [], "Physics", true, false)
        tryVerify(() => DownloadManager.isDownloaded(lectureId), 60000, lectureId + " downloads")
        Fixture.clearRequests()
        TestSetup.clearPdfRecords()
    }

    function test_openers_data() {
        return [
            { tag: "both ids", offline: true, mode: "offline", gets: 0 },
            { tag: "an https address", mode: "online", gets: 1 },
            { tag: "a file URL with a hash and a space", local: "fileUrl" },
            { tag: "an absolute path with a hash and a space", local: "path" },
            { tag: "neither", none: true }
        ]
    }

    function test_openers(row) {
        const path = route("five-pages.pdf")
        const properties = { sourceUrl: Fixture.url(path), pdfTitle: "Five pages" }
        if (row.offline) {
            downloadedPdf("pdf-offline-" + routeSerial, "five-pages.pdf")
            properties.offlineResourceId = "pdf-offline-" + (routeSerial - 1)
        }
        if (row.local) {
            const copy = TestSetup.localCopy("pdf/five-pages.pdf", "a #1.pdf")
            verify(copy !== "")
            properties.sourceUrl = row.local === "path" ? copy : "file://" + copy.split("/").map(encodeURIComponent).join("/")
        }
        if (row.none)
            properties.sourceUrl = ""
        const page = push(properties)
        const seen = recordMessages(page)
        if (row.none) {
            verify(Fixture.settle())
            compare(Fixture.requests().filter(each => each.path.startsWith("/media/")).length, 0)
            compare(TestSetup.pdfRecords("request_started").length, 0)
            compare(page.documentState, 0)
            compare(page.preparationMessage, "Checking document security…")
            mouseClick(named(page, "protectedBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            return
        }
        tryCompare(page, "documentState", 1, 60000)
        compare(page.totalPages, 5)
        verify(Fixture.settle())
        compare(Fixture.requestCount(path), row.gets || 0)
        const started = TestSetup.pdfRecords("request_started")
        if (row.local) {
            compare(started.length, 0)
            compare(page.preparationRequestId, "")
            compare(seen, ["Checking document security…"])
            page.leaveViewer()
            tryCompare(host.stack, "depth", 1, 60000)
            verify(Fixture.settle())
            compare(TestSetup.pdfRecords("temporary_cleanup").length, 0)
            return
        }
        compare(started.length, 1)
        compare(started[0].mode, row.mode)
    }

    function test_loadingTextsFollowAThrottledDownload_data() {
        return [{ tag: "with a length", length: true }, { tag: "without a length", length: false }]
    }

    // The real transfer, throttled: the texts run from the security check through rising
    // percentages to the document, or through the bare downloading text with the bar
    // indeterminate when the answer has no length.
    function test_loadingTextsFollowAThrottledDownload(row) {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ mediaFile: "pdf/five-pages.pdf", bytesPerSecond: 700, omitContentLength: !row.length }])
        const page = push({ sourceUrl: Fixture.url(path) })
        const shell = named(page, "pdfProtectedShell")
        const seen = [page.preparationMessage]
        const bars = []
        page.preparationMessageChanged.connect(() => {
            seen.push(page.preparationMessage)
            if (page.preparationPhase === PdfController.Downloading)
                bars.push(shell.loadingProgressIndeterminate)
        })
        tryCompare(page, "documentState", 1, 60000)
        compare(seen[0], "Checking document security…")
        const downloading = seen.filter(text => text.startsWith("Downloading document…"))
        verify(downloading.length >= 1, JSON.stringify(seen))
        if (!row.length) {
            // The total is known only with the last bytes.
            const underWay = downloading.filter(text => text !== "Downloading document… 100%")
            verify(underWay.length >= 1, JSON.stringify(seen))
            for (const text of underWay)
                compare(text, "Downloading document…", JSON.stringify(seen))
            verify(bars.slice(0, underWay.length).every(indeterminate => indeterminate), JSON.stringify(bars))
            return
        }
        const percentages = downloading.filter(text => /\d+%$/.test(text)).map(text => Number(text.match(/(\d+)%$/)[1]))
        verify(percentages.length >= 2, JSON.stringify(seen))
        for (let index = 1; index < percentages.length; ++index)
            verify(percentages[index] >= percentages[index - 1], JSON.stringify(seen))
        verify(percentages[percentages.length - 1] > percentages[0], JSON.stringify(seen))
    }

    // The controller's reports for the page's request, as the transfer would send them.
    function test_progressReports() {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ mediaFile: "pdf/five-pages.pdf", held: true }])
        const page = push({ sourceUrl: Fixture.url(path) })
        const shell = named(page, "pdfProtectedShell")
        const id = page.preparationRequestId
        verify(id !== "")
        PdfController.phaseChanged(id, PdfController.Downloading)
        PdfController.progress(id, 30, 100)
        compare(page.preparationMessage, "Downloading document… 30%")
        PdfController.progress(id, 20, 100)
        compare(page.downloadProgress, 30)
        PdfController.progress(id, 427, 1000)
        compare(page.preparationMessage, "Downloading document… 42%")
        compare(shell.loadingProgressVisible, true)
        compare(shell.loadingProgressIndeterminate, false)
        PdfController.progress(id, 500, -1)
        compare(page.downloadProgress, 42.7)
        compare(page.preparationMessage, "Downloading document…")
        compare(shell.loadingProgressIndeterminate, true)
        // Another request's reports change nothing.
        PdfController.progress("another", 90, 100)
        PdfController.phaseChanged("another", PdfController.Rendering)
        compare(page.downloadProgress, 42.7)
        compare(page.preparationPhase, PdfController.Downloading)
        Fixture.release(path)
    }

    function test_readyClearsTheShellAndReportsThePages() {
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        const shell = named(page, "pdfProtectedShell")
        compare(shell.contentState, ProtectedContentShell.Ready)
        verify(!named(shell, "protectedLoadingSurface").visible)
        verify(!named(shell, "protectedStatusCover").visible)
        const ready = TestSetup.pdfRecords("render_ready")
        compare(ready.length, 1)
        compare(ready[0].pages, 5)
        compare(ready[0].request_fp, TestSetup.fingerprint(page.preparationRequestId))
    }

    function test_rendererFailures() {
        // Prepared: the controller's own text replaces the page's.
        let page = push({ sourceUrl: Fixture.url(route("garbage.pdf")) })
        tryCompare(page, "documentState", 2, 60000)
        compare(page.documentError, "The PDF renderer could not open this document.")
        compare(TestSetup.pdfRecords("render_error").length, 1)
        page.leaveViewer()
        tryCompare(host.stack, "depth", 1, 60000)

        // Local: the page's text, with the renderer's own number.
        const copy = TestSetup.localCopy("pdf/garbage.pdf", "garbage.pdf")
        page = push({ sourceUrl: copy })
        tryCompare(page, "documentState", 2, 60000)
        const code = PdfController.documentErrorCode(documentOf(page))
        verify(code >= 0, "the renderer's number, not the helper's refusal")
        compare(page.documentError, "The PDF renderer could not open this document (error " + code + ").")
        compare(PdfController.documentErrorCode(page), -1)
        compare(PdfController.documentErrorCode(null), -1)
        const records = TestSetup.pdfRecords("render_error")
        compare(records[records.length - 1].error_code, code)
    }

    function test_transferFailureAndRetry() {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ status: 404, body: "gone" }, { mediaFile: "pdf/five-pages.pdf", held: true }])
        const page = push({ sourceUrl: Fixture.url(path) })
        tryCompare(page, "documentState", 2, 60000)
        verify(page.documentError !== "")
        compare(failedSpy.count, 1)
        compare(failedSpy.signalArguments[0][1], page.documentError)
        const retry = named(page, "protectedRetryButton")
        verify(retry.visible)
        const oldId = page.preparationRequestId
        mouseClick(retry)
        compare(page.documentState, 0)
        verify(page.preparationRequestId !== oldId)
        const retried = TestSetup.pdfRecords("retry")
        compare(retried.length, 1)
        compare(retried[0].request_fp, TestSetup.fingerprint(oldId))
        PdfController.failed(oldId, "too late")
        compare(page.documentState, 0)
        compare(page.documentError, "")
        Fixture.release(path)
        tryCompare(page, "documentState", 1, 60000)
    }

    function test_pageRestore_data() {
        return [
            { tag: "past the end", file: "five-pages.pdf", initial: 7, page: 4, pages: 5 },
            { tag: "far down a long document", file: "three-hundred-pages.pdf", initial: 250, page: 250, pages: 300 }
        ]
    }

    function test_pageRestore(row) {
        const resource = "restore-" + row.tag.replace(/ /g, "-")
        LearningProgress.recordOpened(resource, "c-1", "s-1", "Restore", "Physics", "PDF", "", "https://x/y.pdf", false)
        const page = pushReady({ sourceUrl: Fixture.url(route(row.file)), resourceId: resource,
                                 initialPageIndex: row.initial })
        tryCompare(page, "pendingPageRestore", -1, 60000)
        verify(page.pageDelegate(row.page) !== null, "the page's row is laid out")
        compare(page.currentPage, row.page)
        compare(page.totalPages, row.pages)
        verify(page.pdfFlickable.contentY > 0)
        tryVerify(() => LearningProgress.resumePage(resource) === row.page, 60000, "the restored page is saved")
    }

    // Without a page to restore the view stays at the top and nothing is saved.
    function test_noRestoreSavesNothing() {
        const resource = "restore-none"
        LearningProgress.recordOpened(resource, "c-1", "s-1", "Restore", "Physics", "PDF", "", "https://x/y.pdf", false)
        const before = LearningProgress.resumePage(resource)
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")), resourceId: resource })
        tryVerify(() => page.pdfFlickable !== null, 60000)
        const view = named(page, "pdfView")
        tryCompare(view, "currentPageRenderingStatus", Image.Ready, 60000)
        compare(page.currentPage, 0)
        compare(page.pdfFlickable.contentY, page.pdfFlickable.originY)
        compare(LearningProgress.resumePage(resource), before)
    }

    // The page whose drawn paper holds the middle of the view; -2 when the middle falls in the gap
    // between two drawn pages, -1 when no drawn page is near it (the rows are being laid out).
    function pageInTheMiddle(page, view) {
        const table = page.pdfTableView
        let above = false
        for (let row = table.topRow; row <= table.bottomRow; ++row) {
            const paper = page.pageDelegate(row)
            if (!paper)
                continue
            const top = paper.mapToItem(view, 0, 0).y
            if (top > view.height / 2)
                return above ? -2 : -1
            if (view.height / 2 < top + paper.height)
                return row
            above = true
        }
        return -1
    }

    // The view counts its page only on jumps; a wheel scroll is caught up once it settles.
    function test_wheelScrollUpdatesTheCurrentPage() {
        const resource = "wheel-scroll"
        LearningProgress.recordOpened(resource, "c-1", "s-1", "Wheel", "Physics", "PDF", "", "https://x/y.pdf", false)
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")), resourceId: resource })
        tryVerify(() => page.pdfFlickable !== null, 60000)
        const view = named(page, "pdfView")
        const flickable = page.pdfFlickable
        // A notch's flick may carry further on a busy machine, and the middle may fall between two
        // pages: whichever page past the second the wheel brings to the middle is the one counted.
        // The rows may still be laid out again once the flick has stopped: the middle is read once
        // the pages around it are drawn.
        let row = 0
        for (let step = 0; step < 80 && row < 2; ++step) {
            mouseWheel(view, view.width / 2, view.height / 2, 0, -120)
            tryCompare(flickable, "moving", false, 60000)
            tryVerify(() => (row = pageInTheMiddle(page, view)) !== -1, 60000, "the pages around the middle are drawn")
        }
        verify(row >= 2, "the wheel brought a page past the second to the middle, not " + row + " (rows "
               + page.pdfTableView.topRow + " to " + page.pdfTableView.bottomRow + ", contentY " + flickable.contentY + ")")
        tryCompare(page, "currentPage", row, 60000)
        tryVerify(() => LearningProgress.resumePage(resource) === row, 60000)
    }

    function test_malformedStoreShowsNoStrokes_data() {
        return [{ tag: "an object", stored: "{}" }, { tag: "no JSON", stored: "nope" }]
    }

    function test_malformedStoreShowsNoStrokes(row) {
        TestSetup.setStoredPreference("annotations_Malformed/annotationsJson", row.stored)
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")), pdfTitle: "Malformed" })
        const layer = named(page, "pdfAnnotationLayer")
        compare(layer.strokes.length, 0)
        TestSetup.setStoredPreference("annotations_Malformed/annotationsJson", undefined)
    }

    function test_strokesReachTheStoreAtOnce() {
        const key = "annotations_Lecture_3__Limits/annotationsJson"
        TestSetup.setStoredPreference(key, undefined)
        const page = pushReady({ sourceUrl: Fixture.url(route("outline.pdf")), pdfTitle: "Lecture 3: Limits" })
        const layer = named(page, "pdfAnnotationLayer")
        const stroke = { page: 1, color: "#F44336", points: [{ valid: true, page: 1, x: 10.5, y: 20 },
                                                             { valid: true, page: 1, x: 30, y: 40.25 }] }
        const expected = '[{"page":1,"color":"#F44336","points":[{"valid":true,"page":1,"x":10.5,"y":20},'
                         + '{"valid":true,"page":1,"x":30,"y":40.25}]}]'
        layer.strokeCompleted(stroke)
        compare(TestSetup.storedPreference(key), expected)
        compare(layer.strokes.length, 1)
        compare(layer.strokes[0].color, "#F44336")

        // An erase that hits nothing leaves the file as it was; one that hits empties the list.
        const fileBefore = TestSetup.preferencesFileText()
        verify(fileBefore !== "")
        layer.eraseRequested({ valid: true, page: 0, x: 10.5, y: 20 }, 8)
        layer.eraseRequested({ valid: true, page: 1, x: 200, y: 200 }, 8)
        compare(TestSetup.preferencesFileText(), fileBefore)
        layer.eraseRequested({ valid: true, page: 1, x: 34, y: 43.25 }, 5)
        compare(TestSetup.storedPreference(key), "[]")
        compare(layer.strokes.length, 0)
        TestSetup.setStoredPreference(key, undefined)
    }

    function test_aStrokeDrawnWhileTheFileCannotBeReadJoinsTheStoredOnes_data() {
        return [
            { tag: "a FIFO in its place as the page opens", object: "FIFO", opened: false },
            { tag: "no file a moment as the page opens", object: "nothing", opened: false },
            { tag: "a FIFO in its place after the page read", object: "FIFO", opened: true },
            { tag: "no file a moment after the page read", object: "nothing", opened: true }
        ]
    }

    // The settings file cannot be read as the page opens or after it read (a FIFO in its place, or
    // no file a moment: taken away to be put back): none of the document's stored strokes shows
    // when it opened so, and a stroke drawn meanwhile joins them once the file is back, on the page
    // and in the file; none of the stored strokes is lost, and none shows twice.
    function test_aStrokeDrawnWhileTheFileCannotBeReadJoinsTheStoredOnes(data) {
        const key = "annotations_Two_strokes/annotationsJson"
        const stored = [{ page: 0, color: "#F44336", points: [{ valid: true, page: 0, x: 10, y: 20 }] },
                        { page: 1, color: "#2196F3", points: [{ valid: true, page: 1, x: 30, y: 40 }] }]
        TestSetup.setStoredPreference(key, JSON.stringify(stored))
        if (!data.opened)
            verify(TestSetup.putStoreAway(data.object), "the file away")
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")), pdfTitle: "Two strokes" })
        const layer = named(page, "pdfAnnotationLayer")
        compare(layer.strokes.length, data.opened ? 2 : 0)
        if (data.opened)
            verify(TestSetup.putStoreAway(data.object), "the file away")
        layer.strokeCompleted({ page: 2, color: "#4CAF50", points: [{ valid: true, page: 2, x: 50, y: 60 }] })
        compare(layer.strokes.length, data.opened ? 3 : 1)

        verify(TestSetup.bringStoreBack(), "the file back")
        tryCompare(layer.strokes, "length", 3, 60000)
        compare(layer.strokes.map(each => each.color), ["#F44336", "#2196F3", "#4CAF50"])
        compare(JSON.parse(TestSetup.storedPreference(key)).map(each => each.color),
                ["#F44336", "#2196F3", "#4CAF50"])
        TestSetup.setStoredPreference(key, undefined)
    }

    // A page whose controls are ready to hide: the document shown, the pointer mid-page, the
    // timer shortened.
    function pageWithControls() {
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        mouseMove(page, page.width / 2, page.height / 2)
        const timer = named(page, "pdfControlsTimer")
        timer.interval = 50
        timer.restart()
        tryCompare(page, "controlsVisible", false, 60000)
        return page
    }

    function test_controlsHideAndReveal_data() {
        return [
            { tag: "the bottom band", x: 400, fromBottom: 119, reveals: true },
            { tag: "just above the band", x: 400, fromBottom: 120, reveals: false },
            { tag: "the corner", x: 103, y: 103, reveals: true },
            { tag: "just outside the corner", x: 104, y: 104, reveals: false },
            { tag: "mid-page", x: 400, y: 300, reveals: false }
        ]
    }

    function test_controlsHideAndReveal(row) {
        const page = pageWithControls()
        const timer = named(page, "pdfControlsTimer")
        // A neutral place first, so the move below is a move of its own.
        mouseMove(page, page.width / 2 + 7, page.height / 2 + 3)
        compare(page.controlsVisible, false)
        const y = row.fromBottom !== undefined ? page.height - row.fromBottom : row.y
        mouseMove(page, row.x, y)
        compare(page.controlsVisible, row.reveals)
        compare(timer.running, row.reveals)
    }

    function test_expiryKeepsTheControls_data() {
        return [{ tag: "on the pill", place: "pill" }, { tag: "in the reveal square", place: "square" },
                { tag: "in annotation mode", place: "annotation" }]
    }

    function test_expiryKeepsTheControls(row) {
        const page = pageWithControls()
        const timer = named(page, "pdfControlsTimer")
        const pill = named(page, "pdfControlPill")
        if (row.place === "pill")
            mouseMove(pill, pill.width / 2, pill.height / 2)
        else if (row.place === "square")
            mouseMove(page, 60, 90)
        else {
            page.isAnnotationMode = true
            mouseMove(page, page.width / 2, 10)
            page.controlsVisible = true
            timer.restart()
        }
        compare(page.controlsVisible, true)
        const expiries = signalSpyOn(timer, "triggered")
        tryCompare(expiries, "count", 1, 60000)
        compare(page.controlsVisible, true)
        compare(timer.running, false, "an expiry that keeps the controls does not start the timer again")
        // A later reveal, elsewhere, starts it again, and then the controls hide.
        page.isAnnotationMode = false
        mouseMove(page, page.width / 2, page.height / 2)
        compare(timer.running, false)
        mouseMove(page, page.width / 2, page.height - 30)
        compare(timer.running, true)
        mouseMove(page, page.width / 2, page.height / 2)
        tryCompare(page, "controlsVisible", false, 60000)
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    function signalSpyOn(target, signalName) {
        return createTemporaryObject(spyComponent, root, { target: target, signalName: signalName })
    }

    function test_escapeStepsBack() {
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        tryVerify(() => page.activeFocus, 60000)
        // The pointer away from the places that bring the controls back.
        mouseMove(page, page.width / 2, page.height / 2)
        Snackbar.show("Saved")
        verify(Snackbar.visible)
        page.isAnnotationMode = true
        named(page, "pdfFullscreenSession").enter()
        verify(page.fullscreenActive)
        page.controlsVisible = false

        keyClick(Qt.Key_Escape)
        compare(page.isAnnotationMode, false)
        compare(page.controlsVisible, true)
        verify(named(page, "pdfControlsTimer").running)
        keyClick(Qt.Key_Escape)
        compare(page.controlsVisible, false)
        verify(!named(page, "pdfControlsTimer").running)
        compare(page.fullscreenActive, true)
        keyClick(Qt.Key_Escape)
        compare(page.fullscreenActive, false)
        compare(host.stack.depth, 2)
        keyClick(Qt.Key_Escape)
        tryCompare(host.stack, "depth", 1, 60000)
        compare(host.escapesReachingHost, 0)
        verify(Snackbar.visible, "the viewer's Escape never dismisses the snackbar")
    }

    function test_backKeyLeaves() {
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        tryVerify(() => page.activeFocus, 60000)
        keyClick(Qt.Key_Back)
        tryCompare(host.stack, "depth", 1, 60000)
    }

    // Qt 6.4 renders page images on the image reader's thread through the document's file: a page
    // left, or taken down with its stack, while its renders are queued or under way must neither
    // crash that thread nor have the file closed under it (a decoding warning fails the test).
    function test_leavingWhileRendering() {
        for (let round = 0; round < 24; ++round) {
            const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
            const request = TestSetup.fingerprint(page.preparationRequestId)
            const view = named(page, "pdfView")
            // The render the zoom starts may begin and end between two looks at the status.
            let rendering = false
            const noteRendering = () => rendering = rendering || view.currentPageRenderingStatus === Image.Loading
            view.currentPageRenderingStatusChanged.connect(noteRendering)
            page.currentZoom = 2 + (round % 3) * 0.5
            if (round % 2 === 0)
                tryVerify(() => rendering || view.currentPageRenderingStatus === Image.Loading, 60000, "a render began")
            view.currentPageRenderingStatusChanged.disconnect(noteRendering)
            if (round % 4 < 2)
                page.leaveViewer()
            else
                host.stack.replace(null, stubComponent, {}, StackView.Immediate)
            tryCompare(host.stack, "depth", 1, 60000)
            tryVerify(() => cleanUpsOf(request) === 1, 60000, "the document of round " + round + " cleaned up")
        }
        verify(Fixture.settle())
    }

    function test_f11WhileTheShellCovers() {
        const path = route("five-pages.pdf")
        Fixture.script(path, [{ mediaFile: "pdf/five-pages.pdf", held: true }])
        const page = push({ sourceUrl: Fixture.url(path) })
        tryVerify(() => page.activeFocus, 60000)
        compare(page.documentState, 0)
        keyClick(Qt.Key_F11)
        compare(page.fullscreenActive, true)
        keyClick(Qt.Key_F11)
        compare(page.fullscreenActive, false)
        Fixture.release(path)
    }

    function test_twoLeavesInOneTurn() {
        host.stack.push(stubComponent, {}, StackView.Immediate)
        const page = pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        compare(host.stack.depth, 3)
        page.leaveViewer()
        page.leaveViewer()
        tryCompare(host.stack, "depth", 2, 60000)
        tryCompare(host.stack, "busy", false, 60000)
        tryVerify(() => TestSetup.pdfRecords("temporary_cleanup").length > 0, 60000)
        verify(Fixture.settle())
        compare(host.stack.depth, 2)
        compare(TestSetup.pdfRecords("temporary_cleanup").length, 1)
        compare(TestSetup.pdfRecords("render_error").length, 0)
        compare(failedSpy.count, 0)
    }

    function test_leavingMidDownload() {
        const path = route("large.pdf")
        const prefix = path.split("?")[0]
        compare(TestSetup.requestsInFlight(prefix), 0)
        Fixture.script(path, [{ mediaFile: "pdf/large.pdf", bytesPerSecond: 65536 }])
        const page = push({ sourceUrl: Fixture.url(path) })
        tryCompare(page, "preparationPhase", PdfController.Downloading, 60000)
        tryVerify(() => TestSetup.requestsInFlight(prefix) === 1, 60000)
        const id = page.preparationRequestId
        page.leaveViewer()
        compare(page.preparationRequestId, "")
        compare(TestSetup.requestsInFlight(prefix), 1, "the transfer is released one turn later")
        tryVerify(() => TestSetup.requestsInFlight(prefix) === 0, 60000, "the server sees the close")
        tryCompare(host.stack, "depth", 1, 60000)
        verify(Fixture.settle())
        compare(failedSpy.count, 0)
    }

    // Whether none of the page's laid-out pages is still being drawn.
    function noPageDrawing(page) {
        for (let index = 0; index < page.totalPages; ++index) {
            const paper = page.pageDelegate(index)
            for (let child = 0; paper && child < paper.children.length; ++child) {
                const image = paper.children[child]
                if (image.currentFrame !== undefined && image.status === Image.Loading)
                    return false
            }
        }
        return true
    }

    function test_preparedDocumentsGoWithTheirViewers_data() {
        return [{ tag: "online" }, { tag: "from the vault", offline: true }]
    }

    // Five viewings, each left once its pages are drawn: once the controller's grace for the
    // page renders is over, no descriptor or mapping of a prepared document is left, so the memory
    // the documents took is the system's again, and each viewing's document was cleaned up once.
    function test_preparedDocumentsGoWithTheirViewers(row) {
        TestSetup.setRetiredDocumentGrace(100)
        // The vault's documents are all downloaded first: each download clears the records.
        const descriptors = []
        for (let viewing = 0; viewing < 5; ++viewing) {
            const descriptor = { sourceUrl: Fixture.url(route("five-pages.pdf")) }
            if (row.offline) {
                const lectureId = "pdf-released-" + routeSerial
                downloadedPdf(lectureId, "five-pages.pdf")
                descriptor.offlineResourceId = lectureId
            }
            descriptors.push(descriptor)
        }
        // Pages of earlier tests may still be going, and their clean-ups come in among these: only
        // the clean-ups of this test's own requests are counted.
        const requests = []
        for (const descriptor of descriptors) {
            const page = pushReady(descriptor)
            requests.push(TestSetup.fingerprint(page.preparationRequestId))
            const view = named(page, "pdfView")
            tryCompare(view, "currentPageRenderingStatus", Image.Ready, 60000)
            // The grace is short here: no page may still be drawn when the page goes.
            tryVerify(() => noPageDrawing(page), 60000)
            verify(TestSetup.openMemoryDocuments() > 0, "the shown document is held")
            page.leaveViewer()
            tryCompare(host.stack, "depth", 1, 60000)
        }
        // Documents of earlier tests go after the usual grace.
        tryVerify(() => TestSetup.openMemoryDocuments() === 0, 60000, "no descriptor of a prepared document")
        compare(TestSetup.mappedMemoryDocuments(), 0)
        // A page is destroyed, and its request released, once its pop has finished.
        tryVerify(() => requests.every(request => cleanUpsOf(request) > 0), 60000, "each clean-up logged")
        verify(Fixture.settle())
        for (const request of requests)
            compare(cleanUpsOf(request), 1, "one clean-up of " + request)
    }

    // Replacing the whole stack, as signing out does, destroys the page, which gives its request
    // back once.
    function test_replacedStackReleasesOnce() {
        pushReady({ sourceUrl: Fixture.url(route("five-pages.pdf")) })
        host.stack.replace(null, stubComponent, {}, StackView.Immediate)
        tryVerify(() => TestSetup.pdfRecords("temporary_cleanup").length > 0, 60000)
        verify(Fixture.settle())
        compare(TestSetup.pdfRecords("temporary_cleanup").length, 1)
        compare(TestSetup.pdfRecords("render_error").length, 0)
        compare(failedSpy.count, 0)
    }
}
