import QtQuick
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The playback session over the real stream controller, proxy and media player, playing the
// generated lectures from the fixture server; frames are counted where the video outputs' sinks
// receive them.
Item {
    id: root

    width: 400
    height: 300

    // 12 s, video only: long enough to play past a checkpoint and to seek in.
    readonly property string longMaster: "/media/playback/master/master.m3u8"
    // 6 s with sound: the audio output has something to play.
    readonly property string soundMaster: "/media/master/master.m3u8"

    property int lectureSerial: 0

    // A new lecture each time, recorded as opened so that its checkpoints have an item to land on.
    function lecture(path, withoutId) {
        lectureSerial += 1
        const id = "lecture-" + lectureSerial
        const made = {
            videoUrl: Fixture.url(path),
            courseId: "c-1",
            sectionId: "s-1",
            videoTitle: "Lecture " + lectureSerial,
            courseTitle: "Foundations of Physics",
            posterUrl: "",
            watermarkEnabled: true,
            headphonesRequired: false
        }
        if (!withoutId) {
            made.lectureId = id
            LearningProgress.recordOpened(id, "c-1", "s-1", made.videoTitle, made.courseTitle, "video", "",
                                          made.videoUrl, false)
        }
        return made
    }

    VideoOutput {
        id: out1

        width: 160
        height: 90
    }

    VideoOutput {
        id: out2

        x: 200
        width: 160
        height: 90
    }

    // The last failure the stream controller reported, for the message of a wait that failed.
    property string lastFailure: ""

    Connections {
        target: StreamController

        function onPlaybackFailure(code, provenance, message, terminal, retryable) {
            root.lastFailure = code + " (" + provenance + "): " + message
        }
    }

    SignalSpy {
        id: stopped

        target: VideoPlaybackSession
        signalName: "sessionStopped"
    }

    SignalSpy {
        id: entered

        target: VideoPlaybackSession
        signalName: "pictureInPictureEntered"
    }

    SignalSpy {
        id: returnRequested

        target: VideoPlaybackSession
        signalName: "returnInlineRequested"
    }

    TestCase {
        id: sessionTest

        name: "VideoPlaybackSession"
        when: windowShown

        // Loading a stream on a loaded machine can take long; the waits end as soon as the
        // condition holds.
        readonly property int mediaTimeout: 60000

        property var frames1: null
        property var frames2: null
        // Paths whose answers a test holds; released when it ends.
        property var heldPaths: []

        function initTestCase() {
            frames1 = TestSetup.countFrames(out1)
            frames2 = TestSetup.countFrames(out2)
            verify(frames1 && frames2, "the video outputs have sinks")
            firstOpen()
        }

        function init() {
            allowOnlyPlaybackEnvironmentWarnings()
            VideoPlaybackSession.setAudioState(1.0, false)
            stopped.clear()
            entered.clear()
            returnRequested.clear()
        }

        function cleanup() {
            VideoPlaybackSession.stop("test_reset")
            for (const path of heldPaths)
                Fixture.release(path)
            heldPaths = []
        }

        // Both renditions' segment of a stretch of the long lecture, answered only on release.
        function holdSegment(index) {
            for (const rendition of ["240p", "360p"]) {
                const file = "playback/master/" + rendition + "/segment00" + index + ".ts"
                Fixture.script("/media/" + file, [{ mediaFile: file, held: true }])
                heldPaths = heldPaths.concat(["/media/" + file])
            }
        }

        // Every warning fails the test but those a real media player logs for this machine.
        function allowOnlyPlaybackEnvironmentWarnings() {
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
        }

        function player() {
            return VideoPlaybackSession.player
        }

        // Like tryVerify, but a failure tells what the player was doing.
        function waitUntil(condition, what) {
            const deadline = Date.now() + mediaTimeout
            while (!condition() && Date.now() < deadline)
                wait(20)
            if (!condition())
                fail(what + ": position " + player().position + ", duration " + player().duration + ", state "
                     + player().playbackState + ", status " + player().mediaStatus + ", restoring "
                     + StreamController.restorationActive + ", last failure " + root.lastFailure)
        }

        function waitForPlayingPast(positionMs) {
            waitUntil(() => player().position > positionMs && !StreamController.restorationActive
                      && player().playbackState === MediaPlayer.PlayingState, "playing past " + positionMs + " ms")
        }

        function waitForFrames(counter, moreThan) {
            tryVerify(() => counter.frames > moreThan, mediaTimeout, "frames after " + moreThan)
        }

        // Returns once the event loop has run the given number of passes: what was posted to it
        // before, the media pipeline's messages among it, has been handled by then.
        function afterEventLoopPasses(count) {
            let passes = 0
            // Each pass queues the next one, which the event loop takes on its following pass.
            const pass = () => {
                passes += 1
                if (passes < count)
                    Qt.callLater(pass)
            }
            Qt.callLater(pass)
            tryVerify(() => passes >= count, mediaTimeout, count + " passes of the event loop")
        }

        function waitForAudioOutput() {
            tryVerify(() => VideoPlaybackSession.audioOutput !== null, mediaTimeout, "an audio output")
        }

        // The first open of the process makes the one player; it runs before any test so that no
        // test has made the player already.
        function firstOpen() {
            allowOnlyPlaybackEnvironmentWarnings()
            compare(VideoPlaybackSession.player, null)
            compare(VideoPlaybackSession.generation, 0)
            VideoPlaybackSession.setAudioState(0.6, false)
            const requestsBefore = Fixture.requestCount(root.soundMaster)

            verify(VideoPlaybackSession.open(lecture(root.soundMaster), out1, -5))
            verify(VideoPlaybackSession.player !== null, "the player exists when open() returns")
            compare(VideoPlaybackSession.generation, 1)
            verify(!VideoPlaybackSession.initialAttachPending)
            compare(VideoPlaybackSession.lastStablePositionMs, 0, "a negative start counts as 0")
            verify(StreamController.restorationActive, "the attach restores a start position")
            verify(VideoPlaybackSession.effectiveMuted)
            verify(!VideoPlaybackSession.muted)
            // The output is in place before the stream is: attached to a GStreamer pipeline that is
            // already restoring a position, it left the restore hanging.
            verify(VideoPlaybackSession.audioOutput !== null)
            compare(player().audioOutput, VideoPlaybackSession.audioOutput)
            verify(VideoPlaybackSession.audioOutput.muted, "silent while the restore runs")
            fuzzyCompare(VideoPlaybackSession.audioOutput.volume, 0.6, 0.001)
            compare(VideoPlaybackSession.frameRelay.output, out1)

            waitForFrames(frames1, 0)
            verify(player().position < 2500, "the first frames come from the start: " + player().position)
            tryVerify(() => Fixture.requestCount(root.soundMaster) > requestsBefore, 60000)
            compare(player().audioOutput, VideoPlaybackSession.audioOutput)
            waitForPlayingPast(0)
            verify(!VideoPlaybackSession.effectiveMuted, "the sound comes once the restore has landed")
            compare(VideoPlaybackSession.audioOutput.muted, false)
            VideoPlaybackSession.stop("test_reset")
        }

        // The warnings a real player may log here pass; anything else, alone or with them, fails.
        function test_warningFilter_data() {
            return [
                { tag: "no audio server", message: "qt.multimedia.player: Warning: \"Failed to connect: Connection refused\"", fails: false },
                { tag: "busy GUI thread", message: "Failed to start video surface due to main thread blocked.", fails: false },
                { tag: "frames dropped on a slow machine", message: "qt.multimedia.player: Warning: \"A lot of buffers are being dropped.\"", fails: false },
                { tag: "why the frames were dropped", message: "qt.multimedia.player:    \"../libs/gst/base/gstbasesink.c(3143): gst_base_sink_is_too_late (): /GstPipeline:pipeline0/GstBin:videoSinkBin/GstAppSink:appsink0:\nThere may be a timestamping problem, or this computer is too slow.\"", fails: false },
                { tag: "binding loop", message: "QML Item: Binding loop detected for property \"width\"", fails: true },
                { tag: "type error", message: "qrc:/qt/qml/Quorin/ui/Page.qml:3: TypeError: Cannot read property 'x' of null", fails: true },
                { tag: "empty", message: "", fails: true }
            ]
        }

        function test_warningFilter(row) {
            compare(new RegExp(TestSetup.unexpectedPlaybackWarnings).test(row.message), row.fails)
        }

        function test_reopeningTheSameVideoOnlyMovesThePicture() {
            const lectureA = lecture(root.longMaster)
            verify(VideoPlaybackSession.open(lectureA, out1, 0))
            const generation = VideoPlaybackSession.generation
            waitForPlayingPast(1000)
            const source = String(player().source)
            const requests = Fixture.requestCount(root.longMaster)
            const positionBefore = player().position
            const framesBefore = frames2.frames

            verify(!VideoPlaybackSession.open(Object.assign({}, lectureA), out2, 90000))
            compare(VideoPlaybackSession.generation, generation)
            compare(VideoPlaybackSession.frameRelay.output, out2)
            compare(VideoPlaybackSession.inlineOutput, out2)
            compare(String(player().source), source, "the stream was not attached again")
            // Frames in the new output: the player went on after the re-bind.
            waitForFrames(frames2, framesBefore + 5)
            verify(player().position >= positionBefore && player().position < 12000,
                   "the position went on: " + positionBefore + " then " + player().position)
            compare(Fixture.requestCount(root.longMaster), requests, "no second request for the master")
            compare(stopped.count, 0)
        }

        function test_anotherVideoReplacesTheFirst() {
            const lectureA = lecture(root.longMaster)
            const lectureB = lecture(root.soundMaster)
            verify(VideoPlaybackSession.open(lectureA, out1, 0))
            const generation = VideoPlaybackSession.generation
            waitForPlayingPast(2000)
            const revision = LearningProgress.revision
            let atStop = null
            const noteStop = reason => {
                atStop = {
                    reason: reason,
                    resume: LearningProgress.resumePosition(lectureA.lectureId),
                    revision: LearningProgress.revision,
                    source: String(player().source),
                    generation: VideoPlaybackSession.generation
                }
            }
            VideoPlaybackSession.sessionStopped.connect(noteStop)
            const requestsB = Fixture.requestCount(root.soundMaster)
            const position = player().position

            verify(VideoPlaybackSession.open(lectureB, out1, 0))
            VideoPlaybackSession.sessionStopped.disconnect(noteStop)
            verify(atStop !== null, "the first video was stopped")
            compare(atStop.reason, "replacement")
            verify(atStop.resume >= position, "checkpoint " + atStop.resume + " at least " + position)
            compare(atStop.revision, revision + 1, "the checkpoint told the views")
            compare(atStop.source, "")
            compare(atStop.generation, generation)
            compare(VideoPlaybackSession.generation, generation + 1)
            compare(VideoPlaybackSession.descriptor.lectureId, lectureB.lectureId)
            tryVerify(() => Fixture.requestCount(root.soundMaster) > requestsB, mediaTimeout)
        }

        function test_stop_data() {
            return [
                { tag: "empty reason", reason: "" },
                { tag: "no reason", reason: undefined }
            ]
        }

        function test_stop(row) {
            VideoPlaybackSession.setAudioState(0.3, true)
            verify(VideoPlaybackSession.open(lecture(root.soundMaster), out1, 0))
            waitForAudioOutput()
            const madePlayer = player()

            VideoPlaybackSession.stop(row.reason)
            compare(stopped.count, 1)
            compare(stopped.signalArguments[0][0], "stop")
            VideoPlaybackSession.stop(row.reason)
            compare(stopped.count, 1, "a stopped session stops no more")
            compare(VideoPlaybackSession.player, madePlayer, "the player remains")
            compare(String(player().source), "")
            compare(VideoPlaybackSession.frameRelay.output, null)
            compare(player().audioOutput, null)
            compare(VideoPlaybackSession.audioOutput, null)
            compare(Object.keys(VideoPlaybackSession.descriptor).length, 0)
            compare(VideoPlaybackSession.presentationMode, VideoPlaybackSession.Stopped)
            verify(!VideoPlaybackSession.active)
            compare(VideoPlaybackSession.inlineOutput, null)
            compare(VideoPlaybackSession.volume, 0.3)
            verify(VideoPlaybackSession.muted)
        }

        function test_checkpoint_data() {
            return [
                { tag: "stopped before the duration is known", setup: "unknownDuration", written: false },
                { tag: "descriptor without lectureId", setup: "withoutLectureId", written: false },
                { tag: "playing past 2000 ms", setup: "playing", written: true },
                { tag: "stopped while restoring a start of 6000 ms", setup: "restoring", written: true }
            ]
        }

        // Written: where the student is, the larger of the last position above 0 and the player's
        // own while it plays, and while it restores the start it was opened at, not what the player
        // reads on its way there (the media there is held until the stop).

        function test_checkpoint(row) {
            const subject = lecture(root.longMaster, row.setup === "withoutLectureId")
            const start = row.setup === "restoring" ? 6000 : 0
            if (row.setup === "restoring")
                holdSegment(3)
            verify(VideoPlaybackSession.open(subject, out1, start))
            if (row.setup === "unknownDuration")
                compare(player().duration, 0, "stopped before the media has loaded")
            else if (row.setup === "restoring")
                compare(TestSetup.unmetWithin({
                    "player().duration > 0": () => player().duration > 0,
                    "StreamController.restorationActive": () => StreamController.restorationActive
                }, mediaTimeout), "")
            else
                waitForPlayingPast(2000)
            if (row.setup === "withoutLectureId") {
                const generation = VideoPlaybackSession.generation
                verify(VideoPlaybackSession.open(subject, out1, 0), "without an id it is never the same video")
                compare(VideoPlaybackSession.generation, generation + 1)
                compare(stopped.count, 1)
                compare(stopped.signalArguments[0][0], "replacement")
                waitForPlayingPast(2000)
            }
            const revision = LearningProgress.revision
            // The player's position is read live from the pipeline: by the time stop() reads it,
            // playback may have moved on by a frame or two.
            const expected = Math.max(VideoPlaybackSession.lastStablePositionMs, player().position)

            VideoPlaybackSession.stop("navigation")
            if (!row.written) {
                compare(LearningProgress.revision, revision, "nothing written")
                if (subject.lectureId)
                    compare(LearningProgress.resumePosition(subject.lectureId), 0)
                return
            }
            compare(LearningProgress.revision, revision + 1, "written with notify")
            const written = LearningProgress.resumePosition(subject.lectureId)
            if (row.setup === "restoring") {
                compare(written, start, "the restore's target, the player at " + expected)
                return
            }
            verify(written >= expected && written <= expected + 1000, "written " + written + ", read " + expected)
            verify(expected >= 2000, "the larger position: " + expected)
        }

        function test_pictureInPictureTakesAndGivesThePicture() {
            const still = "file:///still/lecture.png"
            const subject = lecture(root.longMaster)
            verify(VideoPlaybackSession.open(subject, out1, 0))
            waitForPlayingPast(500)
            // Inline, a window's bind is ignored even with the current generation.
            VideoPlaybackSession.bindPictureInPicture(out2, VideoPlaybackSession.generation)
            compare(VideoPlaybackSession.frameRelay.output, out1)

            VideoPlaybackSession.enterPictureInPicture(still)
            compare(entered.count, 1)
            verify(VideoPlaybackSession.inPictureInPicture)
            compare(String(VideoPlaybackSession.handoffSnapshot), still)
            verify(!VideoPlaybackSession.pipFrameReady)
            compare(VideoPlaybackSession.frameRelay.output, null)
            compare(VideoPlaybackSession.inlineOutput, null)

            // A window that read the generation of an earlier video gets nothing.
            VideoPlaybackSession.bindPictureInPicture(out2, VideoPlaybackSession.generation - 1)
            compare(VideoPlaybackSession.frameRelay.output, null)
            const framesBefore = frames2.frames
            VideoPlaybackSession.bindPictureInPicture(out2, VideoPlaybackSession.generation)
            compare(VideoPlaybackSession.frameRelay.output, out2)
            waitForFrames(frames2, framesBefore)
            tryVerify(() => VideoPlaybackSession.pipFrameReady, mediaTimeout)

            VideoPlaybackSession.returnInline()
            compare(returnRequested.count, 1)
            compare(VideoPlaybackSession.presentationMode, VideoPlaybackSession.Inline)
            compare(VideoPlaybackSession.frameRelay.output, null)
            compare(String(VideoPlaybackSession.handoffSnapshot), still, "the still stays")
            verify(VideoPlaybackSession.pipFrameReady, "the flag stays")
            VideoPlaybackSession.returnInline()
            compare(returnRequested.count, 1, "only from picture-in-picture")

            VideoPlaybackSession.enterPictureInPicture("")
            compare(String(VideoPlaybackSession.handoffSnapshot), "", "the next entry resets the still")
            verify(!VideoPlaybackSession.pipFrameReady, "and the flag")

            // The player page opening the same video takes the picture back without a request.
            verify(!VideoPlaybackSession.open(subject, out1, 0))
            compare(returnRequested.count, 1)
            compare(VideoPlaybackSession.presentationMode, VideoPlaybackSession.Inline)
            compare(VideoPlaybackSession.frameRelay.output, out1)
            compare(stopped.count, 0)
        }

        function test_pictureInPictureEnteredWhilePaused() {
            verify(VideoPlaybackSession.open(lecture(root.longMaster), out1, 0))
            waitForPlayingPast(500)
            VideoPlaybackSession.togglePlayback()
            tryCompare(player(), "playbackState", MediaPlayer.PausedState, 60000)
            verify(!StreamController.playbackIntended)

            VideoPlaybackSession.enterPictureInPicture("")
            VideoPlaybackSession.bindPictureInPicture(out2, VideoPlaybackSession.generation)
            verify(!VideoPlaybackSession.pipFrameReady, "paused, the still stays up")
            // Paused, the player reports a position only on a message of its pipeline, and the new
            // output's messages are posted as it is bound: handled within these passes, they would
            // have raised the flag.
            afterEventLoopPasses(3)
            verify(!VideoPlaybackSession.pipFrameReady, "still paused, the still is still up")

            VideoPlaybackSession.togglePlayback()
            tryVerify(() => VideoPlaybackSession.pipFrameReady, mediaTimeout)
        }

        function test_relativeSeek() {
            verify(VideoPlaybackSession.open(lecture(root.longMaster), out1, 0))
            waitForPlayingPast(200)
            const from = player().position
            VideoPlaybackSession.relativeSeek(10000)
            tryVerify(() => Math.abs(player().position - (from + 10000)) <= 2500, mediaTimeout,
                      "near " + (from + 10000))
        }

        function test_seekPastTheEndThenReplay_data() {
            return [
                // The end of the seek is still on its way to the player when the replay seeks back.
                { tag: "replay at once", awaitTheEnd: false },
                { tag: "replay once the end is reported", awaitTheEnd: true }
            ]
        }

        function test_seekPastTheEndThenReplay(row) {
            verify(VideoPlaybackSession.open(lecture(root.longMaster), out1, 0))
            waitForPlayingPast(200)
            VideoPlaybackSession.relativeSeek(60000)
            verify(player().duration - player().position <= 2500, "at the end: " + player().position)
            if (row.awaitTheEnd) {
                tryCompare(player(), "mediaStatus", MediaPlayer.EndOfMedia, mediaTimeout)
                compare(player().position, player().duration)
            }

            VideoPlaybackSession.replay()
            waitUntil(() => player().position > 0 && player().position < 2500
                      && player().playbackState === MediaPlayer.PlayingState, "playing from the start")
            verify(StreamController.playbackIntended)
        }

        // A step back asked while the step to the end still settles waits for the player to get
        // there, where it stops: it then goes on from the step's target as the student wants.
        function test_aStepBackWhileTheEndSettles_data() {
            return [
                { tag: "playing", playing: true },
                { tag: "paused", playing: false }
            ]
        }

        function test_aStepBackWhileTheEndSettles(row) {
            verify(VideoPlaybackSession.open(lecture(root.longMaster), out1, 0))
            waitForPlayingPast(200)
            if (!row.playing) {
                VideoPlaybackSession.togglePlayback()
                tryCompare(player(), "playbackState", MediaPlayer.PausedState, mediaTimeout)
            }
            VideoPlaybackSession.relativeSeek(60000)
            VideoPlaybackSession.relativeSeek(-5000)
            const target = player().duration - 5000
            compare(StreamController.playbackIntended, row.playing)
            if (row.playing) {
                waitUntil(() => player().position > target && player().position < player().duration
                          && player().playbackState === MediaPlayer.PlayingState, "playing on from the step back")
                return
            }
            waitUntil(() => Math.abs(player().position - target) <= 1000 && StreamController.soughtPositionMs < 0
                      && player().playbackState === MediaPlayer.PausedState, "paused on the step back")
            afterEventLoopPasses(3)
            compare(player().playbackState, MediaPlayer.PausedState)
            verify(!StreamController.playbackIntended)
        }

        // A seek while the duration is unknown would move the pending restore to the start.
        function test_relativeSeekWaitsForTheDuration() {
            verify(VideoPlaybackSession.open(lecture(root.longMaster), out1, 8000))
            compare(player().duration, 0)
            VideoPlaybackSession.relativeSeek(10000)
            waitForPlayingPast(0)
            verify(Math.abs(player().position - 8000) <= 2500, "restored near 8000: " + player().position)
        }

        function test_audioState_data() {
            return [
                { tag: "volume above 1", apply: () => VideoPlaybackSession.setVolume(1.7), volume: 1, muted: false },
                { tag: "volume below 0", apply: () => VideoPlaybackSession.setVolume(-0.2), volume: 0, muted: false },
                { tag: "mute as text", apply: () => VideoPlaybackSession.setMuted("true"), volume: 1, muted: false },
                { tag: "volume and mute", apply: () => VideoPlaybackSession.setAudioState(0.4, true), volume: 0.4,
                  muted: true },
                { tag: "toggled on", apply: () => VideoPlaybackSession.toggleMuted(), volume: 1, muted: true },
                { tag: "toggled back", apply: () => { VideoPlaybackSession.toggleMuted()
                                                       VideoPlaybackSession.toggleMuted() },
                  volume: 1, muted: false }
            ]
        }

        function test_audioState(row) {
            verify(VideoPlaybackSession.open(lecture(root.soundMaster), out1, 0))
            waitForAudioOutput()
            waitForPlayingPast(0)
            row.apply()
            compare(VideoPlaybackSession.volume, row.volume)
            compare(VideoPlaybackSession.muted, row.muted)
            compare(VideoPlaybackSession.effectiveVolume, row.volume)
            compare(VideoPlaybackSession.effectiveMuted, row.muted)
            const output = VideoPlaybackSession.audioOutput
            fuzzyCompare(output.volume, row.volume, 0.001)
            compare(output.muted, row.muted)
            compare(player().audioOutput, output)
        }
    }
}
