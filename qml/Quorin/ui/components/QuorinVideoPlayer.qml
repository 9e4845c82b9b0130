import QtQuick
import QtQuick.Controls
import QtMultimedia
import Qt.labs.settings
import Quorin
import Quorin.Controllers

// The lecture video page, pushed with the video descriptor. It owns no player: it hands its
// descriptor, its video surface and the start position to the process-wide playback session,
// whose one player the stream controller drives, so a lecture can go on playing in the
// picture-in-picture window after the page is gone. The page follows the positions the player
// reports for checkpoints and completion, keeps the lecture's headphone rule, presents position
// restores, failures and notices, and leaves by Back (the session stops), by picture-in-picture
// (the session goes on) or by being destroyed (the session stops).
//
// The page acts on the session only while the session plays what this page opened: the session
// is active, inline on this page's surface, and at the generation the page's last open left.
// Another lecture playing in the picture-in-picture window while this page loads or waits for
// headphones is left alone.
Rectangle {
    id: page

    // The video descriptor.
    property string videoUrl: ""
    property var videoRenditions: []
    property real videoFileSizeBytes: 0
    property var downloadQualities: []
    property string courseId: ""
    property string lectureId: ""
    property string sectionId: ""
    property string videoTitle: ""
    property string courseTitle: ""
    property string posterUrl: ""
    property int initialPositionMs: 0
    property bool watermarkEnabled: true
    property bool headphonesRequired: false

    // How often a playing lecture's position is written, and how long a notice stays.
    property int checkpointIntervalMs: 5000
    property int noticeDurationMs: 5000

    property bool headphoneInterrupted: false
    property bool controlsVisible: true
    property real lastStablePositionMs: Math.max(0, initialPositionMs)
    property string transitionErrorMessage: ""
    property string playbackFailureCode: ""
    property string playbackFailureProvenance: ""
    property bool playbackFailureTerminal: false
    property bool playbackFailureRetryable: false
    // A download-quality discovery is on its way (the download choices come with the settings menu).
    property bool downloadPopupPending: false
    property bool tearingDown: false
    property bool automaticCompletionSent: false
    property bool seekAnimationSuppressed: false
    property url restorationSnapshot: ""
    property var restorationGrab: null
    property bool userMuted: playerSettings.muted
    property real userVolume: playerSettings.volume
    property real lastNonzeroVolume: playerSettings.lastNonzeroVolume
    property bool restorationMuteApplied: false
    property QtObject fullscreenHostWindow: page.Window.window

    // The session generation the page's last open() left; -1 before the first.
    property int openedGeneration: -1
    // True only within the page's own open(), before openedGeneration names the new video.
    property bool sessionOpening: false
    // The hand-over to picture-in-picture pops the page once its frame is grabbed: a second
    // request meanwhile would pop the page below.
    property bool pictureInPictureRequested: false
    // Counts the headphone monitor's route changes: the route is read, not announced.
    property int headphoneRouteRevision: 0

    // The session plays what this page opened, on this page's surface: a page that handed its
    // lecture to picture-in-picture, and is still being taken off the stack when another page takes
    // the picture back, owns nothing.
    readonly property bool sessionOwned: VideoPlaybackSession.active && !VideoPlaybackSession.inPictureInPicture
                                         && VideoPlaybackSession.generation === openedGeneration
                                         && loadedPlayerItem !== null
                                         && VideoPlaybackSession.inlineOutput === loadedPlayerItem.videoOutput
    readonly property bool followsSession: sessionOwned || sessionOpening
    readonly property bool headphoneRoutePermitted: {
        headphoneRouteRevision
        return !headphonesRequired || HeadphoneMonitor.permitsRequiredVideo()
    }
    readonly property bool fullscreenActive: fullscreen.active
    readonly property bool fillVideo: playerSettings.fillVideo
    readonly property int videoFillMode: fillVideo ? VideoOutput.PreserveAspectCrop : VideoOutput.PreserveAspectFit
    readonly property bool playbackFailureBlocking: playbackFailureCode !== ""
    readonly property var mediaPlayer: VideoPlaybackSession.player
    readonly property real displayedPositionMs: StreamController.restorationActive || playbackFailureBlocking
                                                ? lastStablePositionMs
                                                : mediaPlayer ? mediaPlayer.position : 0
    readonly property var loadedPlayerItem: playerLoader.status === Loader.Ready ? playerLoader.item : null
    readonly property bool bufferingIndicated: !playbackFailureBlocking
                                               && (StreamController.isBuffering || StreamController.restorationActive)

    // The twelve keys the session keeps: the descriptor without the start position, with the
    // download choices.
    function sessionDescriptor() {
        return {
            videoUrl: videoUrl,
            videoRenditions: videoRenditions,
            videoFileSizeBytes: videoFileSizeBytes,
            downloadQualities: downloadQualities,
            courseId: courseId,
            lectureId: lectureId,
            sectionId: sectionId,
            videoTitle: videoTitle,
            courseTitle: courseTitle,
            posterUrl: posterUrl,
            watermarkEnabled: watermarkEnabled,
            headphonesRequired: headphonesRequired
        }
    }

    // Each time the surface has loaded: the session gets the stored audio state, then the lecture.
    // After lost headphones it starts where they were lost; for the lecture the session already
    // plays, it only moves the picture here.
    function openPlayback() {
        VideoPlaybackSession.setAudioState(userVolume, userMuted)
        const start = headphoneInterrupted ? lastStablePositionMs : initialPositionMs
        sessionOpening = true
        VideoPlaybackSession.open(sessionDescriptor(), playerLoader.item.videoOutput, start)
        openedGeneration = VideoPlaybackSession.generation
        sessionOpening = false
        loadQualities()
    }

    // The playback and download choices arrive with the settings menu.
    function loadQualities() {
    }

    // Grabs the shown frame, for the restoration cover and the picture-in-picture window, then
    // runs the continuation. The grab lives only until its callback returns: the snapshot is set
    // and the continuation runs inside it, with the images that show it already bound.
    function captureRestorationFrame(continuation) {
        const surface = loadedPlayerItem
        if (!surface || !mediaPlayer || !(mediaPlayer.position > 0)) {
            continuation()
            return
        }
        const started = surface.grabToImage(result => {
            page.restorationGrab = result
            page.restorationSnapshot = result.url
            continuation()
        })
        if (!started)
            continuation()
    }

    function beginRestorationPresentation() {
        lastStablePositionMs = Math.max(lastStablePositionMs, initialPositionMs)
        restorationMuteApplied = true
    }

    function endRestorationPresentation() {
        if (restorationMuteApplied)
            VideoPlaybackSession.setAudioState(userVolume, userMuted)
        restorationMuteApplied = false
        Qt.callLater(page.releaseRestorationSnapshot)
    }

    // A restore that began again within the same turn keeps its picture.
    function releaseRestorationSnapshot() {
        if (StreamController.restorationActive)
            return
        restorationSnapshot = ""
        restorationGrab = null
    }

    function saveCheckpoint(notifyViews) {
        if (!sessionOwned || StreamController.restorationActive || !mediaPlayer || lectureId === ""
                || !(mediaPlayer.duration > 0) || !(lastStablePositionMs > 0))
            return
        LearningProgress.updateVideoPosition(lectureId, lastStablePositionMs, mediaPlayer.duration, notifyViews === true)
    }

    function maybeComplete(position) {
        if (automaticCompletionSent || !sessionOwned || !mediaPlayer || lectureId === ""
                || !(mediaPlayer.duration > 0))
            return
        if (position >= 0.9 * mediaPlayer.duration) {
            automaticCompletionSent = true
            LearningProgress.setCompleted(lectureId, courseId, true)
        }
    }

    function togglePlayback() {
        if (mediaPlayer && sessionOwned)
            StreamController.togglePlayback(mediaPlayer)
    }

    function setVideoFill(fill) {
        playerSettings.fillVideo = fill === true
    }

    function leavePlayer() {
        if (tearingDown)
            return
        fullscreen.exit()
        if (mediaPlayer && sessionOwned) {
            saveCheckpoint(true)
            tearingDown = true
            VideoPlaybackSession.stop("navigation")
        }
        const view = page.StackView.view
        if (view)
            view.pop()
    }

    // The stream goes on untouched: no checkpoint and no stop; the window shows the last frame
    // until its own first one.
    function enterPictureInPicture() {
        if (!headphoneRoutePermitted || !VideoPlaybackSession.active || !sessionOwned || pictureInPictureRequested)
            return
        pictureInPictureRequested = true
        fullscreen.exit()
        captureRestorationFrame(() => {
            // A way out taken while the frame was grabbed has popped the page already.
            if (!page.sessionOwned)
                return
            VideoPlaybackSession.enterPictureInPicture(page.restorationSnapshot)
            const view = page.StackView.view
            if (view)
                view.pop()
        })
    }

    // The page takes the keys once it is the stack's active page, after the turn that made it so.
    function takeFocusOnArrival() {
        if (visible)
            forceActiveFocus()
    }

    function handleEscape() {
        if (controlsVisible) {
            controlsAutoHideTimer.stop()
            controlsVisible = false
            return true
        }
        if (fullscreen.active) {
            fullscreen.exit()
            return true
        }
        leavePlayer()
        return true
    }

    // The lecture needs headphones and the sound now goes elsewhere: the furthest position is
    // written and the session stops; the surface goes with the route, and comes back with it.
    function applyHeadphoneRule() {
        if (!headphonesRequired || HeadphoneMonitor.permitsRequiredVideo())
            return
        if (mediaPlayer && sessionOwned) {
            lastStablePositionMs = Math.max(lastStablePositionMs, mediaPlayer.position)
            saveCheckpoint(true)
            VideoPlaybackSession.stop("headphones_disconnected")
        }
        headphoneInterrupted = true
    }

    function followPosition() {
        if (!mediaPlayer || tearingDown || !sessionOwned)
            return
        const position = mediaPlayer.position
        if (!StreamController.restorationActive && mediaPlayer.duration > 0 && position > 0)
            lastStablePositionMs = position
    }

    function followMediaStatus() {
        if (!mediaPlayer || !sessionOwned || mediaPlayer.mediaStatus !== MediaPlayer.EndOfMedia)
            return
        automaticCompletionSent = true
        if (lectureId !== "")
            LearningProgress.setCompleted(lectureId, courseId, true)
    }

    function followPlaybackState() {
        if (tearingDown || !mediaPlayer || !sessionOwned || mediaPlayer.playbackState === MediaPlayer.PlayingState)
            return
        saveCheckpoint(false)
    }

    // Interruptions show on the blocking overlay, never in the notice.
    function handlePlaybackFailure(code, provenance, message, terminal, retryable) {
        playbackFailureCode = code
        playbackFailureProvenance = provenance
        playbackFailureTerminal = terminal === true
        playbackFailureRetryable = retryable === true
        noticeTimer.stop()
        transitionErrorMessage = ""
    }

    function handleRestorationActiveChanged() {
        if (StreamController.restorationActive)
            beginRestorationPresentation()
        else
            endRestorationPresentation()
    }

    function handleRestorationFallback() {
        lastStablePositionMs = 0
        showNotice(qsTr("Your saved position could not be restored. Playback restarted from the beginning."))
    }

    function showNotice(message) {
        transitionErrorMessage = message
        noticeTimer.restart()
    }

    function retryPlayback() {
        if (!mediaPlayer)
            return
        playbackFailureCode = ""
        playbackFailureProvenance = ""
        playbackFailureTerminal = false
        playbackFailureRetryable = false
        StreamController.retryStream(mediaPlayer, lastStablePositionMs)
    }

    // The sign-in page takes this page's place; this page's destruction then stops the session.
    function signInAgain() {
        const view = page.StackView.view
        if (!view)
            return
        view.replace(page, Qt.resolvedUrl("../screens/Login.qml"))
    }

    objectName: "videoPlayerPage"
    color: Theme.mediaBackground
    focus: true
    // Only the page itself: its children take the window's direction unless they opt out.
    LayoutMirroring.enabled: false

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Back) {
            page.leavePlayer()
            event.accepted = true
        }
    }
    Keys.onEscapePressed: event => event.accepted = page.handleEscape()
    StackView.onActivated: Qt.callLater(page.takeFocusOnArrival)

    Component.onDestruction: {
        fullscreen.exit()
        if (VideoPlaybackSession.inPictureInPicture || !sessionOwned)
            return
        if (!tearingDown)
            saveCheckpoint(true)
        tearingDown = true
        if (VideoPlaybackSession.active)
            VideoPlaybackSession.stop("player_destruction")
    }

    Settings {
        id: playerSettings

        category: "video_player"

        property bool fillVideo: false
        property real volume: 1.0
        property bool muted: false
        property real lastNonzeroVolume: 1.0
    }

    FullscreenSession {
        id: fullscreen

        objectName: "videoFullscreenSession"
        hostWindow: page.fullscreenHostWindow
    }

    Connections {
        target: page.mediaPlayer

        function onPositionChanged() {
            page.followPosition()
        }

        function onMediaStatusChanged() {
            page.followMediaStatus()
        }

        function onPlaybackStateChanged() {
            page.followPlaybackState()
        }
    }

    Connections {
        target: StreamController

        function onPlaybackFailure(code, provenance, message, terminal, retryable) {
            if (page.followsSession)
                page.handlePlaybackFailure(code, provenance, message, terminal, retryable)
        }

        function onRestorationActiveChanged() {
            if (page.followsSession)
                page.handleRestorationActiveChanged()
        }

        function onRestorationFallbackToStart() {
            if (page.followsSession)
                page.handleRestorationFallback()
        }
    }

    Connections {
        target: HeadphoneMonitor

        // The rule first, while the surface still stands; the route's new answer after it.
        function onActiveRouteChanged() {
            page.applyHeadphoneRule()
            page.headphoneRouteRevision += 1
        }
    }

    Timer {
        id: checkpointTimer

        objectName: "videoCheckpointTimer"
        interval: page.checkpointIntervalMs
        repeat: true
        running: page.sessionOwned && !StreamController.restorationActive && page.mediaPlayer !== null
                 && page.mediaPlayer.playbackState === MediaPlayer.PlayingState
        onTriggered: {
            page.saveCheckpoint(false)
            page.maybeComplete(page.mediaPlayer.position)
        }
    }

    Timer {
        id: noticeTimer

        interval: page.noticeDurationMs
        onTriggered: page.transitionErrorMessage = ""
    }

    // Hides the controls; pointer activity and playback start it, Escape stops it.
    Timer {
        id: controlsAutoHideTimer

        objectName: "videoControlsAutoHideTimer"
        interval: 3000
        onTriggered: page.controlsVisible = false
    }

    Loader {
        id: playerLoader

        objectName: "videoPlayerLoader"
        anchors.fill: parent
        z: 0
        active: page.headphoneRoutePermitted
        asynchronous: true
        sourceComponent: VideoPlayerSurface {
            fillMode: page.videoFillMode
            restoring: StreamController.restorationActive
        }
        onLoaded: page.openPlayback()
    }

    VideoRestorationCover {
        objectName: "videoRestorationCover"
        anchors.fill: parent
        z: 10
        visible: StreamController.restorationActive
        snapshot: page.restorationSnapshot
        poster: page.posterUrl
    }

    QuorinWatermark {
        objectName: "videoWatermark"
        z: 11
        visible: page.watermarkEnabled && UserIdentity.watermarkText !== "" && displayText !== ""
    }

    QuorinSpinner {
        objectName: "videoBufferingSpinner"
        anchors.centerIn: parent
        z: 15
        width: Theme.workspaceSpinnerSize
        height: Theme.workspaceSpinnerSize
        ringColor: Theme.mediaBorder
        accentColor: Theme.primary
        running: page.bufferingIndicated
        visible: page.bufferingIndicated
    }

    // The notice's tint needs a surface of the theme behind it to be read over the video. In a
    // narrow window the back button, above it, reaches into it: its text keeps clear of the button
    // on both sides, so that it stays centred.
    Rectangle {
        id: noticeFrame

        readonly property real textInset: Math.max(Theme.spacing, backButton.anchors.leftMargin + backButton.width
                                                   + Theme.smallSpacing - (page.width - width) / 2)

        objectName: "videoNotice"
        anchors.top: parent.top
        anchors.topMargin: Theme.spacing
        anchors.horizontalCenter: parent.horizontalCenter
        z: 30
        width: Math.min(page.width - 2 * Theme.largeSpacing, 560)
        height: transitionNotice.height
        radius: Theme.radius
        color: Theme.surface
        visible: page.transitionErrorMessage !== ""

        QuorinNotice {
            id: transitionNotice

            objectName: "videoNoticeMessage"
            width: parent.width
            leftPadding: noticeFrame.textInset
            rightPadding: noticeFrame.textInset
            message: page.transitionErrorMessage
        }
    }

    QuorinBackIconButton {
        id: backButton

        objectName: "videoBackButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 24
        anchors.leftMargin: 24
        z: 40
        width: 48
        height: 48
        visible: page.controlsVisible
        onClicked: page.leavePlayer()
    }

    VideoFailureOverlay {
        objectName: "videoFailureOverlay"
        anchors.fill: parent
        z: 60
        visible: page.playbackFailureBlocking
        failureCode: page.playbackFailureCode
        failureRetryable: page.playbackFailureRetryable
        onRetryRequested: page.retryPlayback()
        onSignInRequested: page.signInAgain()
        onSupportRequested: SettingsController.openSupportChat()
        onBackRequested: page.leavePlayer()
    }

    VideoHeadphonesOverlay {
        objectName: "videoHeadphonesOverlay"
        anchors.fill: parent
        z: 61
        visible: !page.headphoneRoutePermitted
        onBackRequested: page.leavePlayer()
    }

    // While the route is refused the surface cannot load: the shell then stands aside for the
    // headphones overlay and its way back.
    ProtectedContentShell {
        objectName: "videoProtectedShell"
        anchors.fill: parent
        z: 200
        contentCategory: "video"
        overlayOnly: true
        controlsVisible: true
        title: page.videoTitle
        contentState: playerLoader.status === Loader.Ready || !page.headphoneRoutePermitted
                      ? ProtectedContentShell.Ready : ProtectedContentShell.Loading
        onBackRequested: page.leavePlayer()
    }
}
