pragma Singleton

import QtQml
import QtQuick
import QtMultimedia
import Quorin
import Quorin.Controllers

// The one lecture video playback of the application. It owns the application's only media player
// and its audio output, so a lecture goes on playing while its picture moves between the player
// page and the picture-in-picture window; the stream itself belongs to StreamController, which gets
// the player when a lecture starts and when it ends.
QtObject {
    id: session

    enum PresentationMode {
        Stopped,
        Inline,
        PictureInPicture
    }

    // Made by the first open() and kept for the rest of the process; every later lecture replaces
    // its source.
    readonly property MediaPlayer player: mediaLoader.item ? mediaLoader.item.player : null
    // Where the lecture stands for the student: where their last seek sends it while the player
    // has not landed there (the player still reads where it stood), else where the player is. A
    // held key's next step goes on from here, and the timelines show it.
    readonly property real timelinePositionMs: !player ? 0
                                               : StreamController.soughtPositionMs >= 0 ? StreamController.soughtPositionMs
                                               : player.position
    // Exists from the attach of a stream (at the latest its first loaded media) until the next stop().
    property AudioOutput audioOutput: null
    // A PresentationMode. The document writes the values as numbers: a singleton cannot name its
    // own type while it is being created.
    property int presentationMode: 0
    // Grows by one for every new video; never reset.
    property int generation: 0
    // The playing video's descriptor; an empty map while stopped.
    property var descriptor: ({})
    // The still the player page hands over; the picture-in-picture window shows it until live
    // video arrives.
    property url handoffSnapshot: ""
    property bool pipFrameReady: false
    property real lastStablePositionMs: 0
    // The player page's video output, bound now or by the pending first attach.
    property var inlineOutput: null
    property bool initialAttachPending: false
    property real volume: 1.0
    property bool muted: false
    // What the stream controller last discovered in the playing video's master playlist ("Auto"
    // and its variants): a page that takes the picture back offers them again, also when the
    // answer came while no page was there. Empty until an answer for this video.
    property var discoveredQualities: []
    // The last failure reported while this video played, as the player page shows it: a page that
    // takes the picture back shows it too, rather than a black picture that no longer plays.
    // Null while there is none; the page's Retry clears it.
    property var failure: null

    readonly property real effectiveVolume: Math.max(0, Math.min(1, volume))
    // A position restore plays from a place the user did not choose: silent until it has landed.
    readonly property bool effectiveMuted: muted || StreamController.restorationActive
    readonly property bool active: presentationMode !== 0 // Stopped
    readonly property bool inPictureInPicture: presentationMode === 2 // PictureInPicture

    // The player's one video sink for the whole process; the picture moves by its output alone.
    readonly property VideoFrameRelay frameRelay: VideoFrameRelay {}

    // Activated by the first open() and never deactivated: the player outlives every lecture.
    // The holder is created within the activation, so the first attach runs inside open().
    property Loader mediaLoader: Loader {
        active: false
        sourceComponent: Component {
            QtObject {
                readonly property MediaPlayer player: MediaPlayer {
                    id: mediaPlayer

                    audioOutput: session.audioOutput
                    videoOutput: session.frameRelay.sink

                    onMediaStatusChanged: {
                        // A status left over from a stream already stopped brings no output back.
                        if (!session.active)
                            return
                        const status = mediaPlayer.mediaStatus
                        if (status !== MediaPlayer.NoMedia && status !== MediaPlayer.LoadingMedia
                                && status !== MediaPlayer.InvalidMedia)
                            session.audioLoader.active = true
                    }
                    onPositionChanged: {
                        const position = mediaPlayer.position
                        if (position <= 0)
                            return
                        session.lastStablePositionMs = position
                        if (session.inPictureInPicture)
                            session.pipFrameReady = true
                    }
                }
            }
        }
        onLoaded: {
            if (session.initialAttachPending)
                session.completeInitialAttach()
        }
    }

    // Active from the attach of a stream until stop(); a new output starts with the session's volume
    // and mute.
    property Loader audioLoader: Loader {
        active: false
        sourceComponent: Component {
            QtObject {
                readonly property AudioOutput audio: AudioOutput {
                    volume: session.effectiveVolume
                    muted: session.effectiveMuted
                }
            }
        }
        onLoaded: session.audioOutput = item.audio
        onActiveChanged: {
            if (!active)
                session.audioOutput = null
        }
    }

    property Connections streamWatch: Connections {
        target: StreamController

        function onQualitiesReady(masterUrl, qualities) {
            if (session.active && masterUrl === String(session.descriptor.videoUrl || ""))
                session.discoveredQualities = qualities
        }

        // A quit ends the lecture as a leave does, before the controller lets the player go: the
        // checkpoint of the stop is where the student last asked to be, as a leave's is.
        function onQuitting() {
            session.stop("application_exit")
        }

        function onPlaybackFailure(code, provenance, message, terminal, retryable) {
            if (session.active)
                session.failure = {
                    code: String(code),
                    provenance: String(provenance),
                    terminal: terminal === true,
                    retryable: retryable === true
                }
        }
    }

    signal pictureInPictureEntered()
    signal returnInlineRequested()
    signal sessionStopped(string reason)

    function lectureIdOf(candidate) {
        return candidate && candidate.lectureId ? String(candidate.lectureId) : ""
    }

    function sameVideo(candidate) {
        const lectureId = lectureIdOf(candidate)
        return active && lectureId !== "" && lectureId === lectureIdOf(descriptor)
    }

    // Starts the lecture, or only moves its picture to the given output when it is already the
    // session's video. True when a new video started.
    function open(candidate, output, initialPositionMs) {
        if (sameVideo(candidate)) {
            bindInline(output)
            presentationMode = 1 // Inline
            return false
        }
        // The old lecture's checkpoint and abort come before anything of the new one is set.
        if (active)
            stop("replacement")
        mediaLoader.active = true
        const start = Number(initialPositionMs)
        descriptor = candidate || {}
        generation += 1
        lastStablePositionMs = Math.max(0, isFinite(start) ? start : 0)
        handoffSnapshot = ""
        pipFrameReady = false
        discoveredQualities = []
        failure = null
        presentationMode = 1 // Inline
        inlineOutput = output || null
        if (player)
            completeInitialAttach()
        else
            initialAttachPending = true
        return true
    }

    // The same video, described anew by its page (its download list as it stands now); nothing for
    // another video.
    function updateDescriptor(candidate) {
        if (sameVideo(candidate))
            descriptor = candidate
    }

    function completeInitialAttach() {
        if (!player || !active)
            return
        initialAttachPending = false
        bindInline(inlineOutput)
        // The output joins the player before the stream does: added to a GStreamer pipeline that
        // is already restoring a position, it left the restore hanging until it timed out. Muted
        // by the restore, it makes no sound early.
        audioLoader.active = true
        // The stream controller starts playback itself once the restore to the start has landed.
        StreamController.attachStream(player, String(descriptor.videoUrl || ""), lectureIdOf(descriptor),
                                      lastStablePositionMs)
    }

    function bindInline(output) {
        inlineOutput = output || null
        if (player)
            frameRelay.output = inlineOutput
    }

    // A window that read its generation before a replacement must not take the new video's picture.
    function bindPictureInPicture(output, bindingGeneration) {
        if (!inPictureInPicture || bindingGeneration !== generation)
            return
        inlineOutput = null
        if (player)
            frameRelay.output = output || null
    }

    function enterPictureInPicture(snapshot) {
        if (!active || !player)
            return
        handoffSnapshot = snapshot ? snapshot : ""
        pipFrameReady = false
        inlineOutput = null
        frameRelay.output = null
        presentationMode = 2 // PictureInPicture
        pictureInPictureEntered()
    }

    function returnInline() {
        if (!inPictureInPicture)
            return
        frameRelay.output = null
        presentationMode = 1 // Inline
        returnInlineRequested()
    }

    function stop(reason) {
        if (!active)
            return
        const stopReason = reason ? String(reason) : "stop"
        // While the player still holds the old lecture's position and duration.
        saveCheckpoint(true)
        if (player) {
            StreamController.abortStream(player, stopReason)
            player.source = ""
        }
        frameRelay.output = null
        frameRelay.clear()
        initialAttachPending = false
        // The player lets go of the output before its holder is destroyed.
        audioOutput = null
        audioLoader.active = false
        inlineOutput = null
        descriptor = {}
        handoffSnapshot = ""
        pipFrameReady = false
        discoveredQualities = []
        failure = null
        presentationMode = 0 // Stopped
        sessionStopped(stopReason)
    }

    // Every checkpoint of the lecture, the page's and the one a stop writes: where the student last
    // asked to be, as the stream controller tells it (a seek kept or given that the player has not
    // landed on yet, a restore's target), else where the player stands. What the player reads
    // meanwhile, or the larger of it and an earlier position, sent the next opening elsewhere.
    function saveCheckpoint(notifyViews) {
        const lectureId = lectureIdOf(descriptor)
        if (!active || lectureId === "" || !player || !(player.duration > 0))
            return
        const position = StreamController.checkpointPosition(player)
        if (position > 0)
            LearningProgress.updateVideoPosition(lectureId, position, player.duration, notifyViews === true)
    }

    // The player page retries the stream: the failure is over.
    function clearFailure() {
        failure = null
    }

    function togglePlayback() {
        if (player)
            StreamController.togglePlayback(player)
    }

    // Nothing while the duration is unknown: clamped to 0..0, the seek would move a pending
    // position restore to the start and the lecture would begin again.
    function relativeSeek(delta) {
        if (!player || !(player.duration > 0))
            return
        const target = timelinePositionMs + Number(delta)
        if (!isFinite(target))
            return
        StreamController.seek(player, Math.max(0, Math.min(player.duration, target)))
    }

    function replay() {
        if (!player)
            return
        StreamController.seek(player, 0)
        StreamController.play(player)
    }

    function setAudioState(newVolume, newMuted) {
        setVolume(newVolume)
        setMuted(newMuted)
    }

    function setVolume(newVolume) {
        const value = Number(newVolume)
        if (!isNaN(value))
            volume = Math.max(0, Math.min(1, value))
    }

    function setMuted(newMuted) {
        muted = newMuted === true
    }

    function toggleMuted() {
        setMuted(!muted)
    }
}
