import QtQuick
import QtQuick.Controls
import QtMultimedia
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of long_session_soak: the sample course's page on a page stack, as the sample account
// opens it, and from it lectures, documents and downloads, each through the page's own functions.
// The program drives it one step at a time and waits on what these functions report.
Window {
    id: window

    readonly property var top: stack.currentItem
    readonly property var course: stack.depth > 0 ? stack.get(0) : null
    readonly property bool courseOnTop: top !== null && top === course && !stack.busy
    readonly property bool videoShown: top !== null && top.objectName === "videoPlayerPage" && !stack.busy
    readonly property bool documentShown: top !== null && top.objectName === "pdfViewerPage" && !stack.busy
    // The qualities the master playlist of the lecture shown offers ("Auto" first).
    property var qualities: []
    property string qualityLabel: ""
    property int strokesBefore: -1

    function openCourse(courseId) {
        stack.clear(StackView.Immediate)
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", { courseId: courseId }, StackView.Immediate)
    }

    function courseReady() {
        return course !== null && !course.courseController.isLoading && course.displaySections.length > 0
                && course.selectedTopId !== "" && !course.restoringView && !course.initialPresentationPending
    }

    function resource(resourceId) {
        const location = course.resourceLocation(resourceId)
        return location ? location.resource : null
    }

    // What a tap on the resource's tile does.
    function openResource(resourceId) {
        qualities = []
        course.openResource(resource(resourceId))
    }

    // Past the restore of its start, beyond the first frame.
    function lecturePlaying() {
        const media = VideoPlaybackSession.player
        return videoShown && top.loadedPlayerItem !== null && media !== null && top.sessionOwned
                && !StreamController.restorationActive && media.position > 0
                && media.playbackState === MediaPlayer.PlayingState
    }

    function lecturePositionMs() {
        const media = VideoPlaybackSession.player
        return media ? media.position : -1
    }

    function qualityCount() {
        return qualities.length
    }

    // The settings menu's choice of the next fixed quality after the one playing; false when the
    // lecture offers none.
    function switchQuality() {
        const fixed = qualities.filter(quality => quality.label !== "Auto")
        if (!videoShown || fixed.length === 0)
            return false
        const at = fixed.findIndex(quality => quality.label === qualityLabel)
        const next = fixed[(at + 1) % fixed.length]
        qualityLabel = next.label
        top.selectQuality(next.label, next.url)
        return true
    }

    function documentReady() {
        return documentShown && top.documentState === 1 && top.pdfFlickable !== null && top.pageDelegate(0) !== null
    }

    // Pen mode on, the controls hidden; the middle of the first page, in window coordinates.
    function beginPenStroke() {
        top.controlsVisible = false
        top.isAnnotationMode = true
        strokesBefore = top.parsedAnnotations().length
        const paper = top.pageDelegate(0)
        return paper.mapToItem(null, paper.width / 2, paper.height / 2)
    }

    function penStrokeSaved() {
        return documentShown && top.parsedAnnotations().length > strokesBefore
    }

    function endPenStroke() {
        top.isAnnotationMode = false
    }

    // The way back each page offers: a lecture's back button, a document's.
    function leaveTop() {
        if (videoShown)
            top.leavePlayer()
        else if (documentShown)
            top.leaveViewer()
        else if (!courseOnTop && stack.depth > 1)
            stack.pop(null, StackView.Immediate)
    }

    // The download control's choice of a quality: the first the lecture offers; "" when none.
    function startDownload(resourceId) {
        course.downloadResource(resource(resourceId))
        const pending = course.pendingDownloadResource
        if (!pending)
            return ""
        const choice = pending.qualities[0]
        const popup = named(course, "downloadQualityPopup")
        popup.qualitySelected(choice)
        popup.close()
        return String(choice.label)
    }

    // An object of the item's tree, pop-ups included, by its name.
    function named(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        const below = item.data !== undefined ? item.data : []
        for (let index = 0; index < below.length; ++index) {
            const found = named(below[index], objectName)
            if (found)
                return found
        }
        return null
    }

    function downloaded(resourceId) {
        return DownloadManager.isDownloaded(resourceId)
    }

    function removeDownload(resourceId) {
        DownloadManager.deleteDownload(resourceId)
    }

    width: 1280
    height: 800
    visible: true

    Connections {
        target: StreamController

        function onQualitiesReady(masterUrl, offered) {
            window.qualities = Array.from(offered)
        }
    }

    StackView {
        id: stack

        anchors.fill: parent
    }
}
