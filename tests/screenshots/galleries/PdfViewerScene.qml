import QtQuick
import QtQuick.Controls
import QtQuick.Pdf
import Quorin
import Quorin.Controllers

// The real PDF viewer filling the gallery window, on a PDF of the sample course, its descriptor
// built from the course as the course controller loads it (so its links name the platform's own
// origin), brought into one of its states. "ready" turns true once the scene stands, or once the
// page has settled somewhere the scene cannot go on from. Where no platform answers for the course
// (the control galleries' test, on the shell's doubles), the scene settles at once without a page.
Item {
    id: gallery

    // "downloading" (the 24 MiB PDF, which the screenshot run's platform stalls part-way),
    // "failed" (the web page under a PDF's name), "ready" (page 1 of a protected PDF under the
    // identity badge), "contents" (the PDF with an outline, its sidebar open), "pill" (that PDF
    // with its control pill held shown) or "annotation" (the same in annotation mode over three
    // stored strokes, the eraser chosen).
    property string scene: "ready"
    readonly property bool followsWindowSize: true
    property bool ready: false
    property int downloadingTicks: 0
    readonly property var sceneDocuments: ({ downloading: "r-1046", failed: "r-1047", contents: "r-1040",
                                             pill: "r-1040", annotation: "r-1040" })
    // Three strokes on page 1, in three colours, as the viewer stores them.
    readonly property var seededStrokes: [
        { page: 0, color: "#FFEB3B", points: wave(120, 260, 0) },
        { page: 0, color: "#F44336", points: wave(120, 330, 1) },
        { page: 0, color: "#2196F3", points: wave(120, 400, 2) }
    ]
    readonly property string resourceId: sceneDocuments[scene] || "r-1002"
    readonly property var page: stack.currentItem

    function findItem(sections, id) {
        for (const section of sections || []) {
            const item = (section.content || []).find(candidate => candidate.id === id)
            if (item)
                return item
            const nested = findItem(section.children, id)
            if (nested)
                return nested
        }
        return null
    }

    function wave(left, top, phase) {
        const points = []
        for (let step = 0; step <= 24; ++step)
            points.push({ valid: true, page: 0, x: left + step * 15, y: top + 18 * Math.sin(step / 3 + phase) })
        return points
    }

    // The strokes the annotation scene opens over, written where the viewer reads them.
    function seedAnnotations(title) {
        const store = seedComponent.createObject(gallery, { category: PdfController.annotationCategory(title) })
        store.annotationsJson = scene === "annotation" ? JSON.stringify(seededStrokes) : "[]"
        store.sync()
        store.destroy()
    }

    // The controls' hide timer, among the page's non-visual children.
    function holdControls() {
        for (let index = 0; index < page.resources.length; ++index) {
            const child = page.resources[index]
            if (child && child.objectName === "pdfControlsTimer")
                child.stop()
        }
        page.controlsVisible = true
    }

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

    // The keys the course page passes for a PDF of its outline.
    function descriptorOf(item) {
        return {
            sourceUrl: String(item.url || ""),
            pdfTitle: String(item.title || ""),
            resourceId: String(item.id),
            courseId: course.courseId,
            sectionId: "",
            watermarkEnabled: course.watermarkEnabled,
            isShareable: item.isShareable === true,
            initialPageIndex: -1
        }
    }

    // False while the scene still waits for something.
    function advance() {
        if (!page)
            return false
        if (page.documentState === 2)
            return true
        // The platform stops the download at 42 %, which shows as soon as it has arrived. On a
        // heavily loaded machine even that can take long: after 5 s under way the scene stands as
        // it is.
        if (scene === "downloading") {
            if (page.preparationPhase !== PdfController.Downloading)
                return false
            downloadingTicks += 1
            return page.downloadProgress >= 40 || downloadingTicks >= 50
        }
        if (scene === "failed" || page.documentState !== 1)
            return false
        const view = find(page, "pdfView")
        if (!view || view.currentPageRenderingStatus !== Image.Ready)
            return false
        if (scene === "pill" || scene === "annotation") {
            holdControls()
            if (scene === "annotation") {
                page.isAnnotationMode = true
                page.activeColor = "ERASER"
            }
            // The bar's loader is asynchronous: the bar stands in its place once the loader is ready.
            const loader = find(page, "pdfControlPillLoader")
            return loader !== null && loader.status === Loader.Ready && loader.item.opacity === 1
        }
        if (scene !== "contents")
            return true
        page.sidebarVisible = true
        const list = find(page, "pdfOutlineList")
        return find(page, "pdfSidebar").width === 250 && list !== null && list.count > 0
    }

    CourseController {
        id: course

        courseId: "c-101"
        onCourseLoaded: {
            const item = gallery.findItem(sections, gallery.resourceId)
            if (item)
                gallery.seedAnnotations(String(item.title || ""))
            if (item)
                stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinPdfViewer.qml", gallery.descriptorOf(item),
                           StackView.Immediate)
            else
                gallery.ready = true
        }
        onCourseError: gallery.ready = true
    }

    Component {
        id: seedComponent

        SettingsCategory {
            property string annotationsJson: "[]"
        }
    }

    StackView {
        id: stack

        anchors.fill: parent
    }

    Component.onCompleted: course.fetchCourse()
    Component.onDestruction: stack.clear(StackView.Immediate)

    Timer {
        interval: 100
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
