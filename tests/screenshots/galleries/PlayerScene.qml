import QtQuick
import QtQuick.Controls
import QtMultimedia
import Quorin
import Quorin.Controllers

// The real lecture page filling the gallery window, on a lecture of the sample course, its
// descriptor built from the course as the course controller loads it (so its links name the
// platform's own origin), brought into one of its states. "ready" turns true once the scene
// stands. Where no platform answers for the course (the control galleries' test, on the shell's
// doubles), the scene settles at once without a lecture: a page would open a playback session.
Item {
    id: gallery

    // "paused" (paused at 2 s under the identity badge), "removed" (the lecture whose master the
    // origin lacks), "sessionExpired" (the expired sign-in reported to the page), "headphones"
    // (the lecture that needs headphones, here on speakers), "notice" (a restore that fell back
    // to the start), "notices" (that notice and the window's snackbar suggesting automatic
    // quality, both at the top centre), or paused at 2 s with the controls shown ("controls", and
    // "badge" with the identity badge at the lowest place it takes), faded out
    // ("controlsHidden") or the shortcuts sheet open ("shortcuts"); the settings menu open on its
    // main page ("menu") or its quality, speed or audio page ("menuQuality", "menuSpeed",
    // "menuAudio"), the quality page of the lecture once its 360p copy is downloaded
    // ("menuQualityDownloaded"), or the download popup open ("download").
    property string scene: "paused"
    readonly property bool followsWindowSize: true
    property bool ready: false
    readonly property var sceneLectures: ({ removed: "r-1045", headphones: "r-1043" })
    readonly property string lectureId: sceneLectures[scene] || "r-1001"
    readonly property var page: stack.currentItem
    property bool pauseRequested: false
    // The page waiting for the lecture's download to end, for "menuQualityDownloaded".
    property var descriptorAfterDownload: null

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

    // The keys the course page passes for a lecture of its outline.
    function descriptorOf(item) {
        const hlsUrl = item.playback && item.playback.hlsUrl ? String(item.playback.hlsUrl) : ""
        return {
            videoUrl: hlsUrl !== "" ? hlsUrl : String(item.url || ""),
            lectureId: String(item.id),
            courseId: course.courseId,
            sectionId: "",
            videoTitle: String(item.title || ""),
            courseTitle: course.title,
            posterUrl: course.imageUrl,
            videoFileSizeBytes: 0,
            videoRenditions: item.playback && Array.isArray(item.playback.downloads)
                             ? item.playback.downloads
                             : Array.isArray(item.videoRenditions) ? item.videoRenditions : [],
            watermarkEnabled: course.watermarkEnabled,
            headphonesRequired: course.requireHeadphones || item.requireHeadphones === true,
            initialPositionMs: 0
        }
    }

    function openPage(properties) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml", properties, StackView.Immediate)
    }

    // The 360p rendition downloaded as the course page downloads it, the page opened once it is in.
    function downloadThenOpen(descriptor) {
        const choices = CourseResourceRules.renditionChoices(descriptor.videoRenditions, descriptor.videoUrl)
        const chosen = Array.from(choices).find(choice => choice.label === "360p")
        if (!DownloadManager.isDownloaded(descriptor.lectureId))
            DownloadManager.startDownload(descriptor.courseId, descriptor.lectureId, chosen.url, descriptor.videoTitle,
                                          "VIDEO", descriptor.videoUrl, choices, descriptor.courseTitle)
        descriptorAfterDownload = descriptor
    }

    // The page's direct child of that object name, an item or a pop-up.
    function namedChild(parentItem, name) {
        for (let index = 0; index < parentItem.data.length; ++index) {
            if (parentItem.data[index].objectName === name)
                return parentItem.data[index]
        }
        return null
    }

    // One step a tick; false while the scene still waits for something.
    function advance() {
        if (descriptorAfterDownload !== null && DownloadManager.isDownloaded(descriptorAfterDownload.lectureId)) {
            openPage(descriptorAfterDownload)
            descriptorAfterDownload = null
        }
        if (!page)
            return false
        // The badge stays where a new page's badge starts, as low as it ever stands, however long
        // the scene takes to settle.
        if (scene === "badge")
            namedChild(page, "videoWatermark").moveIntervalMs = 3600000
        if (scene === "headphones")
            return !page.headphoneRoutePermitted
        if (scene === "removed")
            return page.playbackFailureBlocking
        const player = VideoPlaybackSession.player
        const pausedScene = scene !== "sessionExpired" && scene !== "notice" && scene !== "notices"
        const playedIn = page.sessionOwned && player !== null && !StreamController.restorationActive
                         && page.lastStablePositionMs > (pausedScene ? 2000 : 0)
        if (!playedIn)
            return false
        if (scene === "sessionExpired") {
            page.handlePlaybackFailure("session_expired", "upstream_backend", "", true, false)
            return true
        }
        if (scene === "notice") {
            page.handleRestorationFallback()
            return true
        }
        if (scene === "notices") {
            // A message is translated when it is posted: the language's own post, nothing older.
            Snackbar.clear()
            page.suggestAutomaticQuality()
            page.handleRestorationFallback()
            return true
        }
        if (!pauseRequested) {
            pauseRequested = true
            page.togglePlayback()
            return false
        }
        if (player.playbackState !== MediaPlayer.PausedState)
            return false
        // The chrome's fade takes its fixed 300 ms whatever the animation speed.
        const pill = namedChild(page, "videoControlPill")
        const menuPages = { menu: "", menuQuality: "quality", menuSpeed: "speed", menuAudio: "audio",
                            menuQualityDownloaded: "quality" }
        if (scene === "controls" || scene === "badge" || scene === "shortcuts" || scene in menuPages
                || scene === "download") {
            page.controlsVisible = true
            if (pill.opacity < 1)
                return false
        }
        if (scene === "badge")
            return namedChild(page, "videoWatermark").visible
        if (scene === "controlsHidden") {
            page.controlsVisible = false
            return !pill.visible
        }
        if (scene in menuPages) {
            const menu = namedChild(page, "videoSettingsMenu")
            if (!menu.opened) {
                menu.open()
                return false
            }
            if (menuPages[scene] !== "" && menu.contentItem.children[0].depth < 2) {
                menu.openPage(menuPages[scene])
                return false
            }
            return !menu.contentItem.children[0].busy
        }
        if (scene === "download") {
            const popup = namedChild(page, "videoDownloadQualityPopup")
            if (!popup.opened)
                page.openDownloadPopup()
            return popup.opened
        }
        if (scene === "shortcuts") {
            const sheet = namedChild(page, "videoShortcutsOverlay")
            if (!sheet.opened)
                sheet.open()
            return sheet.opened
        }
        return true
    }

    CourseController {
        id: course

        courseId: "c-101"
        onCourseLoaded: {
            const item = gallery.findItem(sections, gallery.lectureId)
            if (item && gallery.scene === "menuQualityDownloaded")
                gallery.downloadThenOpen(gallery.descriptorOf(item))
            else if (item)
                gallery.openPage(gallery.descriptorOf(item))
            else
                gallery.ready = true
        }
        onCourseError: gallery.ready = true
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.mediaBackground
    }

    StackView {
        id: stack

        anchors.fill: parent
    }

    // The window's snackbar host, placed as the main window places it: it sizes itself by the
    // width of what holds it.
    Loader {
        anchors.fill: parent
        z: 1000
        active: gallery.scene === "notices"
        sourceComponent: Item {
            SnackbarHost {
                anchors.top: parent.top
                anchors.topMargin: Theme.spacing
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }

    Component.onCompleted: course.fetchCourse()
    // The gallery's window goes with the scene: the page's surface lets go of the player first.
    Component.onDestruction: stack.clear(StackView.Immediate)

    Timer {
        interval: 100
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
