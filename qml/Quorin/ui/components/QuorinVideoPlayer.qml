import QtQuick
import QtQuick.Controls
import QtMultimedia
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
//
// Keys and the pointer: window shortcuts while the page owns the window's keys, media keys, and a
// hover and a tap handler on the video that show the controls, toggle playback on a click while
// they are shown, and seek or go full screen on a double click. The chrome (the control pill, the
// shortcuts sheet, the feedback pop) lives in documents of its own.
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

    // How often a playing lecture's position is written, how long a notice stays, and how long
    // the controls stay over a playing lecture after the last activity.
    property int checkpointIntervalMs: 5000
    property int noticeDurationMs: 5000
    property int controlsAutoHideIntervalMs: 3000
    // How far Left and Right move the lecture: the page's shortcuts and the focused seek bar alike.
    readonly property real arrowSeekStepMs: 5000

    property bool headphoneInterrupted: false
    property bool controlsVisible: true
    property real lastStablePositionMs: startPositionMs
    property string transitionErrorMessage: ""
    property string playbackFailureCode: ""
    property string playbackFailureProvenance: ""
    property bool playbackFailureTerminal: false
    property bool playbackFailureRetryable: false
    // A discovery for the download popup is on its way: the download control spins meanwhile.
    property bool downloadPopupPending: false
    property bool tearingDown: false
    property bool automaticCompletionSent: false
    property bool seekAnimationSuppressed: false
    // The rewind to the start has been written and the lecture has not moved on since: the repeats
    // of a key held at the start write nothing more (each write is a save of the learning state).
    property bool rewindWritten: false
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
    // Pointer activity asked for the countdown while a menu held the controls: it runs once the
    // menu has gone, paused or not.
    property bool countdownAfterHold: false
    // The page has stood in a window: only then does it load its video surface, and it keeps it
    // until it is destroyed (a page taken off its window on its way out still stops its lecture).
    // A page made outside any window, as the start-up's lecture warm-up makes one to set up what the
    // first page of the process pays for, never opens the session.
    property bool placedInWindow: false
    // Counts the headphone monitor's route changes: the route is read, not announced.
    property int headphoneRouteRevision: 0
    // Where the pointer last was over the video. The window re-sends a hover at the same place on
    // every frame in which an item changed (each video frame): only a new place is activity.
    property point lastPointerPosition: Qt.point(-1, -1)

    // The session plays what this page opened, on this page's surface: a page that handed its
    // lecture to picture-in-picture, and is still being taken off the stack when another page takes
    // the picture back, owns nothing.
    readonly property bool sessionOwned: VideoPlaybackSession.active && !VideoPlaybackSession.inPictureInPicture
                                         && VideoPlaybackSession.generation === openedGeneration
                                         && loadedPlayerItem !== null
                                         && VideoPlaybackSession.inlineOutput === loadedPlayerItem.videoOutput
    readonly property bool followsSession: sessionOwned || sessionOpening
    // Where a fresh start of this page begins: the resume position, or the beginning for a lecture
    // finished before (completed, or left in its last seconds), which a restore would otherwise
    // take to its very end.
    readonly property real startPositionMs: LearningProgress.videoStartPosition(lectureId, initialPositionMs)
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
                                                : mediaPlayer ? VideoPlaybackSession.timelinePositionMs : 0
    readonly property var loadedPlayerItem: playerLoader.status === Loader.Ready ? playerLoader.item : null
    readonly property bool bufferingIndicated: !playbackFailureBlocking
                                               && (StreamController.isBuffering || StreamController.restorationActive)
    readonly property bool playerPlaying: mediaPlayer !== null && mediaPlayer.playbackState === MediaPlayer.PlayingState
    // Only a lecture whose stream plays here goes to picture-in-picture: not over a failure (the
    // stream has ended), not while the surface loads, not on speakers when headphones are needed.
    // The window would show a still that never moves, and the way back a black page.
    readonly property bool pictureInPictureAvailable: sessionOwned && headphoneRoutePermitted && !playbackFailureBlocking
    // The session's audio output joins the player at the attach already; the volume keys wait for
    // loaded media, which is when it plays.
    readonly property bool audioOutputReady: mediaPlayer !== null && mediaPlayer.audioOutput !== null
                                             && mediaPlayer.mediaStatus !== MediaPlayer.NoMedia
                                             && mediaPlayer.mediaStatus !== MediaPlayer.LoadingMedia
                                             && mediaPlayer.mediaStatus !== MediaPlayer.InvalidMedia
    // While the settings menu or the download popup stands over the picture the controls stay:
    // hidden, they would leave it floating there.
    readonly property bool controlsHeld: settingsMenu.visible || downloadQualityPopup.visible
    // While the controls are shown over a playing video they hide after a while.
    readonly property bool controlsCountdownDue: controlsVisible && playerPlaying && !controlsHeld
    // Who owns a key press: FocusChain walks from the window's focus item, passed here so that the
    // answers are read again when it, the window's activity or the page's visibility changes. A
    // pop-up holds the keys from its open() on, while it still fades in too: a key pressed then
    // acted on the page beneath, and "?" opened the sheet over a menu that kept the keys after it.
    readonly property bool focusedControlOwnsActivation:
        FocusChain.focusedControlOwnsActivation(page, Window.activeFocusItem)
    readonly property bool focusedControlOwnsNavigation:
        FocusChain.focusedControlOwnsNavigation(page, Window.activeFocusItem)
    readonly property bool shortcutContextOwned: visible && Window.active
                                                 && FocusChain.shortcutContextOwned(page, Window.activeFocusItem,
                                                                                    settingsMenu.visible,
                                                                                    shortcutsOverlay.visible,
                                                                                    downloadQualityPopup.visible,
                                                                                    Theme.activeDialogs)
    // The window's snackbar stands at the top centre too: while it shows, the notice stands below
    // it, so neither covers the other, and so does the back button where the snackbar reaches over
    // its corner (a narrow window). An empty rectangle while it shows nothing.
    readonly property rect snackbarArea: {
        const area = Snackbar.shownArea
        return area.height > 0 ? page.mapFromItem(null, area) : Qt.rect(0, 0, 0, 0)
    }
    readonly property real snackbarBottom: snackbarArea.height > 0 ? snackbarArea.y + snackbarArea.height : 0
    readonly property url volumeIcon: userMuted || !(userVolume > 0)
                                      ? "qrc:/qt/qml/Quorin/assets/icons/volume-muted.svg"
                                      : userVolume < 0.5 ? "qrc:/qt/qml/Quorin/assets/icons/volume-low.svg"
                                                         : "qrc:/qt/qml/Quorin/assets/icons/volume-high.svg"
    readonly property alias shortcutModel: shortcutsOverlay.shortcutModel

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
        const start = headphoneInterrupted ? lastStablePositionMs : startPositionMs
        const descriptor = sessionDescriptor()
        // The one player keeps its rate from lecture to lecture: a lecture that starts here plays at
        // the speed the menu shows, set before the attach, which restores the rate it finds. The
        // lecture the session plays already (back from picture-in-picture) goes on at its own,
        // and the menu shows that.
        if (mediaPlayer && VideoPlaybackSession.sameVideo(descriptor))
            settingsMenu.currentSpeed = mediaPlayer.playbackRate
        else if (mediaPlayer)
            mediaPlayer.playbackRate = settingsMenu.currentSpeed
        sessionOpening = true
        const opened = VideoPlaybackSession.open(descriptor, playerLoader.item.videoOutput, start)
        openedGeneration = VideoPlaybackSession.generation
        sessionOpening = false
        const resumed = opened === false
        loadQualities(resumed)
        // A failure reported while no page showed the lecture (in picture-in-picture) is shown
        // here, with its way to retry.
        const failure = VideoPlaybackSession.failure
        if (resumed && failure) {
            lastStablePositionMs = Math.max(lastStablePositionMs, VideoPlaybackSession.lastStablePositionMs)
            handlePlaybackFailure(failure.code, failure.provenance, "", failure.terminal, failure.retryable)
        }
    }

    // The menu's list: "Auto" and the course data's renditions, ordered; the download list: those
    // renditions. An HLS lecture then asks for its master playlist's variants, which replace the
    // menu's list when they come (and fill the download list when the course data gave none).
    // A page that took back the lecture the session plays on (from picture-in-picture) asks
    // nothing again (in automatic quality a discovery also picks the variant to play on): the
    // descriptor brought the download list the first page had, and the session what the first
    // discovery answered, whenever that came.
    function loadQualities(resumed) {
        const renditions = Array.isArray(videoRenditions) ? videoRenditions : []
        const qualities = CourseResourceRules.playbackQualities(renditions, videoUrl)
        if (resumed === true) {
            const discovered = Array.from(VideoPlaybackSession.discoveredQualities || [])
            if (discovered.length > 0)
                handleQualitiesReady(videoUrl, discovered)
            else
                settingsMenu.qualities = renditions.length > 0
                        ? qualities : qualities.slice(0, 1).concat(downloadableQualities(downloadQualities))
            return
        }
        settingsMenu.qualities = qualities
        downloadQualities = renditions.length > 0 ? qualities.slice(1) : []
        if (CourseResourceRules.isHlsUrl(videoUrl))
            StreamController.discoverQualities(videoUrl)
    }

    function downloadableQualities(qualities) {
        return CourseResourceRules.downloadableQualities(Array.isArray(qualities) ? qualities : Array.from(qualities || []))
    }

    // The known choices at once; a single file as its one "Original"; else the master playlist is
    // asked and the popup opens with its answer.
    function openDownloadPopup() {
        if (downloadPopupPending)
            return
        if (downloadQualities.length > 0) {
            downloadQualityPopup.qualities = downloadQualities
            downloadQualityPopup.open()
            return
        }
        if (!CourseResourceRules.isHlsUrl(videoUrl)) {
            downloadQualityPopup.qualities = CourseResourceRules.qualityChoices({ fileSizeBytes: videoFileSizeBytes },
                                                                                videoUrl)
            downloadQualityPopup.open()
            return
        }
        downloadPopupPending = true
        StreamController.discoverQualities(videoUrl)
    }

    function handleQualitiesReady(masterUrl, qualities) {
        if (masterUrl !== videoUrl)
            return
        settingsMenu.qualities = qualities
        if (downloadQualities.length === 0)
            downloadQualities = downloadableQualities(qualities)
        downloadQualityPopup.qualities = downloadQualities
        if (downloadPopupPending && downloadQualities.length > 0) {
            downloadPopupPending = false
            downloadQualityPopup.open()
        }
    }

    // Only a discovery the user waits for tells its failure.
    function handleQualityDiscoveryFailed(masterUrl, message) {
        if (masterUrl !== videoUrl || !downloadPopupPending)
            return
        downloadPopupPending = false
        showNotice(message)
    }

    // The popup's whole list goes with the download, which is always watermarked and never shared.
    function startDownload(quality) {
        DownloadManager.startDownload(courseId, lectureId, String(quality.url), videoTitle, "VIDEO", videoUrl,
                                      downloadQualityPopup.qualities, courseTitle)
    }

    function selectQuality(label, url) {
        if (!mediaPlayer)
            return
        saveCheckpoint(false)
        captureRestorationFrame(() => {
            if (page.mediaPlayer)
                StreamController.selectQuality(page.mediaPlayer, label, url, page.lectureId, page.lastStablePositionMs)
        })
    }

    // The menu has normalised the speed already.
    function applySpeed(speed) {
        if (mediaPlayer) {
            if ("pitchCompensation" in mediaPlayer)
                mediaPlayer.pitchCompensation = true
            mediaPlayer.playbackRate = speed
        }
        settingsMenu.currentSpeed = speed
    }

    function suggestAutomaticQuality() {
        Snackbar.show(qsTr("This fixed quality is struggling on the current connection."), "warning",
                      qsTr("Switch to Auto"), "switch_to_auto", 8000)
    }

    // Unlike a choice in the menu, no checkpoint first.
    function switchToAutomaticQuality(actionId) {
        if (actionId !== "switch_to_auto" || !mediaPlayer)
            return
        captureRestorationFrame(() => {
            if (page.mediaPlayer)
                StreamController.selectQuality(page.mediaPlayer, "Auto", page.videoUrl, page.lectureId,
                                               page.lastStablePositionMs)
        })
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
        lastStablePositionMs = Math.max(lastStablePositionMs, startPositionMs)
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

    // The session writes it, where the student last asked to be: a page that wrote a place of its own
    // and a stop that wrote the session's would leave whichever came last.
    function saveCheckpoint(notifyViews) {
        if (!sessionOwned || StreamController.restorationActive)
            return
        VideoPlaybackSession.saveCheckpoint(notifyViews)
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

    // The seek bar jumps to the target instead of sliding there. A rewind to the start is written
    // at once: ordinary checkpoints never write a position of 0. Nothing while the duration is
    // unknown, as with the keys: the bar's range is then 0..0 and would send the lecture back to
    // its start. The target is a whole millisecond, as the controller takes it and shows it back
    // while the seek is under way (a dragged bar's value lies between two).
    function seekTo(requested) {
        if (!mediaPlayer || !sessionOwned || !(mediaPlayer.duration > 0))
            return
        const position = Math.round(requested)
        seekAnimationSuppressed = true
        Qt.callLater(page.releaseSeekAnimation)
        lastStablePositionMs = Math.max(0, position)
        StreamController.seek(mediaPlayer, position)
        if (position > 0 || lectureId === "") {
            rewindWritten = false
        } else if (!rewindWritten) {
            rewindWritten = true
            LearningProgress.updateVideoPosition(lectureId, 0, mediaPlayer.duration, true)
        }
    }

    function releaseSeekAnimation() {
        seekAnimationSuppressed = false
    }

    // Nothing while the duration is unknown (a restore or a quality switch under way): clamped to
    // 0..0, the seek would move the pending restore to the start and the lecture would begin again.
    function relativeSeek(delta) {
        const duration = mediaPlayer ? mediaPlayer.duration : 0
        if (!(duration > 0))
            return
        seekTo(Math.max(0, Math.min(duration, displayedPositionMs + delta)))
    }

    function seekFraction(fraction) {
        if (mediaPlayer && mediaPlayer.duration > 0)
            seekTo(mediaPlayer.duration * fraction)
    }

    // Any volume above 0 unmutes and becomes the one to come back to; lowering it to 0 does not
    // mute (the icon shows muted all the same).
    function setUserVolume(volume) {
        userVolume = Math.max(0, Math.min(1, volume))
        if (userVolume > 0) {
            lastNonzeroVolume = userVolume
            userMuted = false
        }
        storeAudioState()
    }

    // Unmuting at volume 0 comes back audible.
    function setUserMuted(muted) {
        if (muted && userVolume > 0)
            lastNonzeroVolume = userVolume
        if (!muted && !(userVolume > 0))
            userVolume = Math.max(0.05, lastNonzeroVolume)
        userMuted = muted === true
        storeAudioState()
    }

    function passAudioState() {
        VideoPlaybackSession.setAudioState(userVolume, userMuted)
    }

    function storeAudioState() {
        playerSettings.volume = userVolume
        playerSettings.muted = userMuted
        playerSettings.lastNonzeroVolume = lastNonzeroVolume
        VideoPlaybackSession.setAudioState(userVolume, userMuted)
    }

    // Quarter steps: a speed the settings menu set between them snaps to the grid (halves up),
    // within the menu's range.
    function adjustPlaybackRate(delta) {
        if (!mediaPlayer || !sessionOwned)
            return
        const stepped = Math.floor((mediaPlayer.playbackRate + delta) * 4 + 0.5) / 4
        const speed = Math.max(settingsMenu.minimumSpeed, Math.min(settingsMenu.maximumSpeed, stepped))
        mediaPlayer.playbackRate = speed
        settingsMenu.currentSpeed = speed
    }

    // The cues, read after the action: the state it led to.
    function cuePlayback() {
        feedback.show(StreamController.playbackIntended ? "qrc:/qt/qml/Quorin/assets/icons/pause.svg"
                                                        : "qrc:/qt/qml/Quorin/assets/icons/play.svg")
    }

    function cueFullscreen() {
        feedback.show(fullscreen.active ? "qrc:/qt/qml/Quorin/assets/icons/fullscreen-exit.svg"
                                        : "qrc:/qt/qml/Quorin/assets/icons/fullscreen.svg")
    }

    function cueSeek(delta) {
        feedback.show(delta < 0 ? "qrc:/qt/qml/Quorin/assets/icons/replay-10.svg"
                                : "qrc:/qt/qml/Quorin/assets/icons/forward-10.svg")
    }

    function togglePlaybackWithCue() {
        if (!mediaPlayer || !sessionOwned)
            return
        togglePlayback()
        cuePlayback()
    }

    function seekWithKey(delta, withCue) {
        if (!withCue) {
            relativeSeek(delta)
        } else if (mediaPlayer) {
            relativeSeek(delta)
            cueSeek(delta)
        }
    }

    function stepVolume(delta) {
        if (!audioOutputReady)
            return
        setUserVolume(userVolume + delta)
        feedback.show(volumeIcon)
    }

    function toggleMuteWithCue() {
        if (!audioOutputReady)
            return
        setUserMuted(!userMuted)
        feedback.show(volumeIcon)
    }

    function toggleFullscreen(withCue) {
        fullscreen.toggle()
        if (withCue)
            cueFullscreen()
    }

    function showControls() {
        controlsVisible = true
        if (controlsHeld) {
            controlsAutoHideTimer.stop()
            countdownAfterHold = true
            return
        }
        controlsAutoHideTimer.restart()
    }

    function followPointer(position) {
        if (position.x === lastPointerPosition.x && position.y === lastPointerPosition.y)
            return
        lastPointerPosition = position
        showControls()
    }

    // Every completed click, the second of a double click too, before the double click's step.
    // A click that only brings the controls back never toggles playback.
    function handleVideoClick() {
        if (!mediaPlayer)
            return
        if (settingsMenu.visible) {
            settingsMenu.close()
            showControls()
            return
        }
        if (controlsVisible && controlsAutoHideTimer.running)
            singleClickTimer.restart()
        showControls()
    }

    function handleVideoDoubleClick(x) {
        if (!mediaPlayer)
            return
        singleClickTimer.stop()
        if (x < 0.3 * width) {
            relativeSeek(-10000)
            cueSeek(-1)
        } else if (x > 0.7 * width) {
            relativeSeek(10000)
            cueSeek(1)
        } else {
            toggleFullscreen(true)
        }
        showControls()
    }

    function setVideoFill(fill) {
        playerSettings.fillVideo = fill === true
    }

    // Placed, the page opens its lecture: a warm-up of the first lecture still under way steps aside.
    function notePlacement() {
        if (!Window.window)
            return
        placedInWindow = true
        LectureIntent.lectureOpens()
    }

    function leavePlayer() {
        if (tearingDown)
            return
        fullscreen.exit()
        // The stop writes the checkpoint.
        if (mediaPlayer && sessionOwned) {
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
        if (!pictureInPictureAvailable || pictureInPictureRequested)
            return
        pictureInPictureRequested = true
        fullscreen.exit()
        captureRestorationFrame(() => {
            // A way out taken while the frame was grabbed has popped the page already.
            if (!page.sessionOwned)
                return
            // The page that takes the lecture back gets the download list as it stands now.
            VideoPlaybackSession.updateDescriptor(page.sessionDescriptor())
            VideoPlaybackSession.enterPictureInPicture(page.restorationSnapshot)
            const view = page.StackView.view
            if (view)
                view.pop()
        })
    }

    function popupShown() {
        return settingsMenu.visible || shortcutsOverlay.visible || downloadQualityPopup.visible
    }

    // The sheet stands alone: the menu it would open over goes, so that nothing is left holding
    // the keys once the sheet has closed.
    function openShortcutsSheet() {
        settingsMenu.close()
        shortcutsOverlay.open()
    }

    // Whichever pop-up closed, the keys come back to the page, not to the window's first item,
    // unless another of its pop-ups still holds them or the page is no longer the one shown.
    function takeKeysBack() {
        const view = page.StackView.view
        if (view && page.StackView.status !== StackView.Active)
            return
        takeFocusOnArrival()
    }

    // The page takes the keys once it is the stack's active page, after the turn that made it so,
    // unless one of its pop-ups holds them.
    function takeFocusOnArrival() {
        if (visible && !popupShown())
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

    // The lecture needs headphones and the sound now goes elsewhere: the session stops, which
    // writes the checkpoint, and the lecture opens again where that puts it once the route permits;
    // the surface goes with the route, and comes back with it.
    function applyHeadphoneRule() {
        if (!headphonesRequired || HeadphoneMonitor.permitsRequiredVideo())
            return
        if (mediaPlayer && sessionOwned) {
            const position = StreamController.checkpointPosition(mediaPlayer)
            if (position >= 0)
                lastStablePositionMs = position
            VideoPlaybackSession.stop("headphones_disconnected")
        }
        headphoneInterrupted = true
    }

    function followPosition() {
        if (!mediaPlayer || tearingDown || !sessionOwned)
            return
        const position = mediaPlayer.position
        if (!StreamController.restorationActive && StreamController.soughtPositionMs < 0 && mediaPlayer.duration > 0
                && position > 0) {
            lastStablePositionMs = position
            rewindWritten = false
        }
    }

    // An end reached under a restore (the lecture left at its end across a quality switch, or a
    // restore that played through) was not watched: muted, behind the cover.
    function followMediaStatus() {
        if (!mediaPlayer || !sessionOwned || mediaPlayer.mediaStatus !== MediaPlayer.EndOfMedia
                || StreamController.restorationActive)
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
        VideoPlaybackSession.clearFailure()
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
        } else if ((event.key === Qt.Key_MediaPlay || event.key === Qt.Key_MediaPause
                    || event.key === Qt.Key_MediaTogglePlayPause) && page.shortcutContextOwned) {
            page.togglePlayback()
            event.accepted = true
        }
    }
    Keys.onEscapePressed: event => event.accepted = page.handleEscape()
    StackView.onActivated: Qt.callLater(page.takeFocusOnArrival)
    onControlsCountdownDueChanged: {
        if (controlsCountdownDue)
            controlsAutoHideTimer.start()
        else
            controlsAutoHideTimer.stop()
    }
    onControlsHeldChanged: {
        if (controlsHeld || !countdownAfterHold)
            return
        countdownAfterHold = false
        if (controlsVisible)
            controlsAutoHideTimer.restart()
    }

    Window.onWindowChanged: page.notePlacement()
    Component.onCompleted: page.notePlacement()
    Component.onDestruction: {
        fullscreen.exit()
        if (VideoPlaybackSession.inPictureInPicture || !sessionOwned)
            return
        tearingDown = true
        // The stop writes the checkpoint.
        if (VideoPlaybackSession.active)
            VideoPlaybackSession.stop("player_destruction")
    }

    SettingsCategory {
        id: playerSettings

        category: "video_player"

        property bool fillVideo: false
        property real volume: 1.0
        property bool muted: false
        property real lastNonzeroVolume: 1.0

        // The stored audio state may come after the page opened (a settings file read again once
        // it can be): the session plays it.
        onMutedChanged: Qt.callLater(page.passAudioState)
        onVolumeChanged: Qt.callLater(page.passAudioState)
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

        function onQualitiesReady(masterUrl, qualities) {
            page.handleQualitiesReady(masterUrl, qualities)
        }

        function onQualityDiscoveryFailed(masterUrl, message) {
            page.handleQualityDiscoveryFailed(masterUrl, message)
        }

        function onAutoSwitchSuggested() {
            if (page.sessionOwned)
                page.suggestAutomaticQuality()
        }
    }

    Connections {
        target: Snackbar

        function onActionTriggered(actionId) {
            if (page.sessionOwned)
                page.switchToAutomaticQuality(actionId)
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
        interval: page.controlsAutoHideIntervalMs
        onTriggered: {
            if (!page.controlsHeld)
                page.controlsVisible = false
        }
    }

    // A click on the video toggles playback once it is clear that no second click follows.
    Timer {
        id: singleClickTimer

        objectName: "videoSingleClickTimer"
        interval: 250
        onTriggered: page.togglePlaybackWithCue()
    }

    VideoPlayerShortcuts {
        arrowStepMs: page.arrowSeekStepMs
        contextOwned: page.shortcutContextOwned
        activationOwned: page.focusedControlOwnsActivation
        navigationOwned: page.focusedControlOwnsNavigation
        onPlaybackToggleRequested: page.togglePlaybackWithCue()
        onSeekRequested: (deltaMs, withCue) => page.seekWithKey(deltaMs, withCue)
        onVolumeStepRequested: delta => page.stepVolume(delta)
        onMuteToggleRequested: page.toggleMuteWithCue()
        onShortcutsSheetRequested: page.openShortcutsSheet()
        onFullscreenToggleRequested: withCue => page.toggleFullscreen(withCue)
        onPictureInPictureRequested: page.enterPictureInPicture()
        onPlaybackRateStepRequested: delta => page.adjustPlaybackRate(delta)
        onSeekFractionRequested: fraction => page.seekFraction(fraction)
    }

    Loader {
        id: playerLoader

        objectName: "videoPlayerLoader"
        anchors.fill: parent
        z: 0
        active: page.headphoneRoutePermitted && page.placedInWindow
        asynchronous: true
        sourceComponent: VideoPlayerSurface {
            fillMode: page.videoFillMode
            restoring: StreamController.restorationActive
        }
        onLoaded: page.openPlayback()

        // Under every other layer, loaded or not: they get what no layer above takes.
        HoverHandler {
            id: videoHover

            objectName: "videoHoverHandler"
            onPointChanged: {
                if (videoHover.hovered)
                    page.followPointer(videoHover.point.position)
            }
        }

        TapHandler {
            objectName: "videoTapHandler"
            acceptedButtons: Qt.LeftButton
            onTapped: page.handleVideoClick()
            onDoubleTapped: eventPoint => page.handleVideoDoubleClick(eventPoint.position.x)
        }
    }

    VideoRestorationCover {
        objectName: "videoRestorationCover"
        anchors.fill: parent
        z: 10
        visible: StreamController.restorationActive
        snapshot: page.restorationSnapshot
        poster: page.posterUrl
    }

    // Clear of the control pill wherever it glides, the two-row pill of a small window included,
    // as in the picture-in-picture window.
    QuorinWatermark {
        objectName: "videoWatermark"
        z: 11
        safeMargin: controlPill.anchors.bottomMargin + controlPill.height + 6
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
        anchors.topMargin: Math.max(Theme.spacing, page.snackbarBottom + Theme.smallSpacing)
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

    VideoControlPill {
        id: controlPill

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: controlsWrapped ? 16 : 32
        z: 40
        width: page.width * 0.95
        height: implicitHeight
        shown: page.controlsVisible
        hasPlayer: page.mediaPlayer !== null
        pictureInPictureAvailable: page.pictureInPictureAvailable
        positionMs: page.displayedPositionMs
        durationMs: page.mediaPlayer ? page.mediaPlayer.duration : 0
        seekAnimationSuppressed: page.seekAnimationSuppressed
        playbackFailureBlocking: page.playbackFailureBlocking
        fullscreenActive: page.fullscreenActive
        downloadPopupPending: page.downloadPopupPending
        courseId: page.courseId
        lectureId: page.lectureId
        videoUrl: page.videoUrl
        videoTitle: page.videoTitle
        courseTitle: page.courseTitle
        onSeekBackwardRequested: page.relativeSeek(-10000)
        onPlayPauseRequested: page.togglePlayback()
        onSeekForwardRequested: page.relativeSeek(10000)
        onSeekRequested: targetMs => page.seekTo(targetMs)
        onSeekFractionRequested: fraction => page.seekFraction(fraction)
        onSeekStepRequested: direction => page.relativeSeek(direction * page.arrowSeekStepMs)
        onPictureInPictureRequested: page.enterPictureInPicture()
        onFullscreenToggleRequested: fullscreen.toggle()
        onSettingsRequested: {
            if (settingsMenu.visible)
                settingsMenu.close()
            else
                settingsMenu.open()
        }
        onHelpRequested: page.openShortcutsSheet()
        onDownloadRequested: page.openDownloadPopup()
    }

    // Its anchors mirror with the window's: top right in Arabic. It fades with the pill. Where the
    // snackbar reaches over its corner it stands below it, within reach for the 8 s it shows.
    QuorinBackIconButton {
        id: backButton

        readonly property real restingTop: 24
        readonly property bool underSnackbar: page.snackbarArea.height > 0
                                              && page.snackbarArea.x < x + width
                                              && page.snackbarArea.x + page.snackbarArea.width > x
                                              && page.snackbarArea.y < restingTop + height

        objectName: "videoBackButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: underSnackbar ? page.snackbarBottom + Theme.smallSpacing : restingTop
        anchors.leftMargin: 24
        z: 40
        width: 48
        height: 48
        opacity: page.controlsVisible ? 1 : 0
        visible: opacity > 0.01
        onClicked: page.leavePlayer()

        Behavior on opacity {
            NumberAnimation {
                duration: 300
            }
        }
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

    ActionFeedbackOverlay {
        id: feedback

        objectName: "videoActionFeedback"
    }

    VideoShortcutsSheet {
        id: shortcutsOverlay

        onClosed: Qt.callLater(page.takeKeysBack)
    }

    PlayerSettingsMenu {
        id: settingsMenu

        objectName: "videoSettingsMenu"
        parent: controlPill.settingsButton
        // Stacked, the pill's first row (the elapsed time and the seek bar) stays in sight.
        anchorClearance: controlPill.settingsButtonDepth
        currentQualityLabel: StreamController.qualityDisplayLabel
        automaticQuality: StreamController.qualityMode === "Auto"
        downloadedCopy: StreamController.downloadPlaying
        currentVolume: page.userVolume
        muted: page.userMuted
        fillVideo: page.fillVideo
        onVolumeSelected: volume => page.setUserVolume(volume)
        onMutedSelected: muted => page.setUserMuted(muted)
        onFillSelected: fill => page.setVideoFill(fill)
        onSpeedSelected: speed => page.applySpeed(speed)
        onQualitySelected: (label, url) => page.selectQuality(label, url)
        onClosed: Qt.callLater(page.takeKeysBack)
    }

    DownloadQualityPopup {
        id: downloadQualityPopup

        objectName: "videoDownloadQualityPopup"
        anchors.centerIn: parent
        videoTitle: page.videoTitle
        onQualitySelected: quality => page.startDownload(quality)
        onClosed: Qt.callLater(page.takeKeysBack)
    }
}
