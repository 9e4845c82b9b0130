import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page's life on the real player: what it hands the session, the stored audio and
// framing, the checkpoints and completion it reports (read back through learning progress and the
// fixture's request log), the ways out, Escape and Back, the headphone rule, and a page that
// leaves alone the lecture another page handed to picture-in-picture. Checkpoints tick every
// 200 ms here.
Item {
    id: root

    width: 400
    height: 300

    readonly property var descriptorKeys: ["videoUrl", "videoRenditions", "videoFileSizeBytes", "downloadQualities",
        "courseId", "lectureId", "sectionId", "videoTitle", "courseTitle", "posterUrl", "watermarkEnabled",
        "headphonesRequired"]

    // Stands in for the picture-in-picture window's output.
    VideoOutput {
        id: windowOutput

        width: 160
        height: 90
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

    VideoPlayerTestCase {
        id: lifecycleTest

        name: "VideoPlayerLifecycle"

        function initPlayerTest() {
            stopped.clear()
            entered.clear()
        }

        // A lecture whose checkpoints tick every 200 ms.
        function ticking(path, extra) {
            return lecture(path, Object.assign({ checkpointIntervalMs: 200 }, extra || {}))
        }

        function reasons() {
            const found = []
            for (let index = 0; index < stopped.count; ++index)
                found.push(stopped.signalArguments[index][0])
            return found
        }

        // Both renditions' segment of a stretch of the long lecture, answered only on release.
        function holdSegment(index) {
            const paths = []
            for (const rendition of ["240p", "360p"]) {
                const file = "playback/master/" + rendition + "/segment00" + index + ".ts"
                Fixture.script("/media/" + file, [{ mediaFile: file, held: true }])
                paths.push("/media/" + file)
            }
            return paths
        }

        function test_sessionDescriptor() {
            const renditions = [{ label: "720p", url: "https://media.example/720.m3u8" }]
            const qualities = [{ label: "720p", url: "https://media.example/720.mp4", fileSizeBytes: 5, sizeKnown: true }]
            const subject = lecture(longMaster, { initialPositionMs: -5, videoRenditions: renditions,
                                                  videoFileSizeBytes: 1234, downloadQualities: qualities,
                                                  watermarkEnabled: false })
            const page = open(subject)
            compare(page.lastStablePositionMs, 0, "a negative start counts as 0")
            const descriptor = page.sessionDescriptor()
            compare(Object.keys(descriptor).sort(), root.descriptorKeys.slice().sort())
            for (const key of root.descriptorKeys)
                compare(descriptor[key], subject[key], key)

            waitForSurface(page)
            compare(Object.keys(VideoPlaybackSession.descriptor).sort(), root.descriptorKeys.slice().sort())
            compare(VideoPlaybackSession.descriptor.lectureId, subject.lectureId)
            waitForPlayingPast(0)
            verify(player().position < 2500, "opened at the start: " + player().position)
        }

        function test_storedPreferences() {
            TestSetup.setStoredPreference("video_player/volume", 0.3)
            TestSetup.setStoredPreference("video_player/muted", true)
            TestSetup.setStoredPreference("video_player/fillVideo", true)
            const page = open(lecture(soundMaster))
            fuzzyCompare(page.userVolume, 0.3, 0.0001)
            verify(page.userMuted)
            verify(page.fillVideo)
            waitForSurface(page)
            fuzzyCompare(VideoPlaybackSession.volume, 0.3, 0.0001)
            verify(VideoPlaybackSession.muted)
            const output = page.loadedPlayerItem.videoOutput
            compare(output.fillMode, VideoOutput.PreserveAspectCrop)
            tryVerify(() => VideoPlaybackSession.audioOutput !== null, mediaTimeout, "an audio output")
            fuzzyCompare(VideoPlaybackSession.audioOutput.volume, 0.3, 0.0001)
            verify(VideoPlaybackSession.audioOutput.muted)

            // Only a literal true fills.
            page.setVideoFill("true")
            verify(!page.fillVideo)
            compare(output.fillMode, VideoOutput.PreserveAspectFit)
            tryVerify(() => String(TestSetup.storedPreference("video_player/fillVideo")) === "false", 60000,
                      "stored as false")
            page.setVideoFill(true)
            compare(output.fillMode, VideoOutput.PreserveAspectCrop)
            tryVerify(() => String(TestSetup.storedPreference("video_player/fillVideo")) === "true", 60000,
                      "stored as true")
        }

        // The settings file could not be read as the page opened: the player plays at the
        // defaults, unknown as the stored state is. Once the file is back the page takes the
        // student's stored mute and volume and the session plays them, and nothing of the category
        // lands at the store's root.
        function test_storedPreferencesThatComeBack() {
            TestSetup.setStoredPreference("video_player/volume", 0.3)
            TestSetup.setStoredPreference("video_player/muted", true)
            verify(TestSetup.putStoreAway(), "the store away")
            const page = open(lecture(soundMaster))
            verify(!page.userMuted)
            waitForSurface(page)
            waitForPlayingPast(0)
            verify(!VideoPlaybackSession.muted)

            verify(TestSetup.bringStoreBack(), "the store back, nothing waiting on its FIFO")
            tryVerify(() => page.userMuted, mediaTimeout, "the stored mute")
            fuzzyCompare(page.userVolume, 0.3, 0.0001)
            tryVerify(() => VideoPlaybackSession.muted, mediaTimeout, "the session muted")
            fuzzyCompare(VideoPlaybackSession.volume, 0.3, 0.0001)
            tryVerify(() => VideoPlaybackSession.audioOutput !== null, mediaTimeout, "an audio output")
            verify(VideoPlaybackSession.audioOutput.muted)
            for (const key of ["fillVideo", "volume", "muted", "lastNonzeroVolume"])
                compare(TestSetup.storedPreference(key), undefined, key + " at the root")
        }

        function test_checkpoints_data() {
            return [
                { tag: "pause at p", event: "pause" },
                { tag: "a tick while playing", event: "tick" },
                { tag: "during a restore", event: "restore" },
                { tag: "before the duration is known", event: "unknownDuration" },
                { tag: "Back", event: "back" }
            ]
        }

        function test_checkpoints(row) {
            const restoring = row.event === "restore"
            const held = restoring ? holdSegment(3) : []
            if (row.event === "unknownDuration") {
                Fixture.script(longMaster, [{ mediaFile: "playback/master/master.m3u8", held: true }])
                held.push(longMaster)
            }
            const subject = ticking(longMaster, { initialPositionMs: restoring ? 6000 : 0 })
            const page = open(subject)
            const id = subject.lectureId
            waitForSurface(page)

            if (restoring || row.event === "unknownDuration") {
                if (restoring)
                    waitUntil(() => StreamController.restorationActive && player().duration > 0, "a restore")
                else
                    compare(player().duration, 0)
                const revision = LearningProgress.revision
                // Whatever the page is asked, nothing is written: not the start position being
                // restored, not a position the player passes on its way.
                page.lastStablePositionMs = Math.max(page.lastStablePositionMs, 4000)
                page.saveCheckpoint(true)
                page.saveCheckpoint(false)
                verify(!named(page, "videoCheckpointTimer").running, "no ticks")
                afterEventLoopPasses(5)
                compare(LearningProgress.resumePosition(id), 0)
                compare(LearningProgress.revision, revision)
                if (restoring)
                    compare(page.lastStablePositionMs, 6000, "a restore's positions are not trusted")
                for (const path of held)
                    Fixture.release(path)
                return
            }

            waitForPlayingPast(1000)
            waitForStablePast(page, 1000)
            const revision = LearningProgress.revision
            if (row.event === "pause") {
                page.togglePlayback()
                waitForPaused()
                afterEventLoopPasses(5)
                const written = LearningProgress.resumePosition(id)
                verify(written >= 1000, "written " + written)
                verify(Math.abs(written - page.lastStablePositionMs) <= 250,
                       "written " + written + " at " + page.lastStablePositionMs)
                compare(LearningProgress.revision, revision, "debounced")
                return
            }
            if (row.event === "tick") {
                let atTick = null
                const timer = named(page, "videoCheckpointTimer")
                const noteTick = () => {
                    if (atTick === null)
                        atTick = { written: LearningProgress.resumePosition(id), stable: page.lastStablePositionMs,
                                   position: player().position }
                }
                timer.triggered.connect(noteTick)
                tryVerify(() => atTick !== null, 60000, "a tick")
                timer.triggered.disconnect(noteTick)
                verify(atTick.stable >= 1000, JSON.stringify(atTick))
                // Where the player stands at the tick: no earlier than the last position it reported
                // to the page, no later than the one it reads right after.
                verify(atTick.written >= atTick.stable && atTick.written <= atTick.position, JSON.stringify(atTick))
                compare(LearningProgress.revision, revision, "debounced")
                return
            }
            // Back: the stop's checkpoint, with notify, while the session still plays the lecture.
            let firstWrite = null
            const noteWrite = () => {
                if (firstWrite === null)
                    firstWrite = { written: LearningProgress.resumePosition(id), stable: page.lastStablePositionMs,
                                   position: player().position, revision: LearningProgress.revision,
                                   active: VideoPlaybackSession.active }
            }
            LearningProgress.revisionChanged.connect(noteWrite)
            clickBack(page)
            LearningProgress.revisionChanged.disconnect(noteWrite)
            verify(firstWrite !== null, "written")
            verify(firstWrite.active, "before the stop")
            compare(firstWrite.revision, revision + 1)
            verify(firstWrite.written >= firstWrite.stable && firstWrite.written <= firstWrite.position,
                   JSON.stringify(firstWrite))
            compare(reasons(), ["navigation"])
        }

        function test_completionAtNinetyPercent() {
            const subject = ticking(longMaster)
            const page = open(subject)
            waitForSurface(page)
            waitForPlayingPast(500)
            let statusAtCompletion = -1
            const noteCompletion = (resourceId, completed) => {
                if (resourceId === subject.lectureId && statusAtCompletion < 0)
                    statusAtCompletion = player().mediaStatus
            }
            LearningProgress.completionChanged.connect(noteCompletion)
            StreamController.seek(player(), Math.round(player().duration * 0.91))
            tryVerify(() => completions(subject.lectureId).length >= 1, mediaTimeout, "a completion")
            LearningProgress.completionChanged.disconnect(noteCompletion)
            compare(completions(subject.lectureId), [{ isCompleted: true }])
            verify(statusAtCompletion !== MediaPlayer.EndOfMedia, "sent by a tick, before the end")
            verify(page.automaticCompletionSent)
            // The end reports it again; never as not completed.
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "the end")
            verify(Fixture.settle())
            verify(completions(subject.lectureId).every(body => body.isCompleted === true))
        }

        function test_completionAtTheEnd() {
            // The ticks are held off: only the end can report it.
            const subject = lecture(longMaster, { checkpointIntervalMs: 600000 })
            const page = open(subject)
            waitForSurface(page)
            waitForPlayingPast(500)
            StreamController.seek(player(), player().duration - 1000)
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "the end")
            verify(page.automaticCompletionSent)
            // The client spreads its requests over several connections, so the settling round trip
            // can reach the server ahead of the report: the report is waited for, and the round trip
            // after it gives a second one its chance to show.
            tryVerify(() => completions(subject.lectureId).length >= 1, mediaTimeout, "the end's completion")
            verify(Fixture.settle())
            compare(completions(subject.lectureId), [{ isCompleted: true }])
        }

        function test_withoutLectureIdNothingIsReported() {
            const subject = ticking(longMaster, { lectureId: "" })
            const revision = LearningProgress.revision
            const page = open(subject)
            waitForSurface(page)
            waitForPlayingPast(500)
            StreamController.seek(player(), Math.round(player().duration * 0.91))
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "the end")
            page.togglePlayback()
            clickBack(page)
            tryCompare(host.stack, "depth", 1, 60000)
            verify(Fixture.settle())
            compare(Fixture.requests().filter(request => request.path.indexOf("/progress") >= 0), [])
            compare(LearningProgress.revision, revision)
        }

        function test_waysOut_data() {
            return [
                { tag: "Back", way: "back", checkpoint: true, reasons: ["navigation"] },
                { tag: "picture-in-picture", way: "pictureInPicture", checkpoint: false, reasons: [] },
                { tag: "replaced by the sign-in page", way: "replace", checkpoint: true, reasons: ["player_destruction"] }
            ]
        }

        function test_waysOut(row) {
            const subject = lecture(longMaster)
            const page = open(subject)
            waitForSurface(page)
            waitForPlayingPast(1500)
            waitForStablePast(page, 1500)
            const revision = LearningProgress.revision
            let firstWrite = null
            const noteWrite = () => {
                if (firstWrite === null)
                    firstWrite = { written: LearningProgress.resumePosition(subject.lectureId),
                                   stable: page.lastStablePositionMs, position: player().position,
                                   active: VideoPlaybackSession.active }
            }
            LearningProgress.revisionChanged.connect(noteWrite)
            if (row.way === "back")
                clickBack(page)
            else if (row.way === "pictureInPicture")
                page.enterPictureInPicture()
            else
                host.stack.replace(null, "qrc:/qt/qml/Quorin/ui/screens/Login.qml", {}, StackView.Immediate)
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "", "the page left")
            tryVerify(() => row.reasons.length === 0 || stopped.count > 0, 60000, "the stop")
            LearningProgress.revisionChanged.disconnect(noteWrite)
            compare(reasons(), row.reasons)
            if (row.checkpoint) {
                verify(firstWrite !== null, "a checkpoint")
                verify(firstWrite.active, "before the stop")
                verify(firstWrite.written >= firstWrite.stable && firstWrite.written <= firstWrite.position,
                       JSON.stringify(firstWrite))
                verify(firstWrite.written >= 1500, JSON.stringify(firstWrite))
                verify(!VideoPlaybackSession.active)
                return
            }
            // Picture-in-picture: the lecture goes on, nothing was written.
            compare(firstWrite, null)
            compare(LearningProgress.revision, revision)
            verify(VideoPlaybackSession.active, "VideoPlaybackSession.active")
            verify(VideoPlaybackSession.inPictureInPicture, "VideoPlaybackSession.inPictureInPicture")
            compare(entered.count, 1)
            const position = player().position
            waitUntil(() => player().position > position + 500, "still playing")
            compare(player().playbackState, MediaPlayer.PlayingState)
            compare(stopped.count, 0)
        }

        function test_aNewPageTakesThePictureFromPictureInPicture() {
            const subject = lecture(longMaster)
            const first = open(subject)
            waitForSurface(first)
            waitForPlayingPast(1500)
            first.enterPictureInPicture()
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture
            }, 60000), "")
            const generation = VideoPlaybackSession.generation
            const masterRequests = Fixture.requestCount(longMaster)
            const position = player().position

            // As the shell brings it back: the session's descriptor, no start position.
            const second = open(VideoPlaybackSession.descriptor)
            compare(second.lastStablePositionMs, 0)
            waitForSurface(second)
            compare(VideoPlaybackSession.generation, generation, "not opened anew")
            compare(second.openedGeneration, generation)
            verify(!VideoPlaybackSession.inPictureInPicture)
            compare(VideoPlaybackSession.frameRelay.output, second.loadedPlayerItem.videoOutput)
            const frames = TestSetup.countFrames(second.loadedPlayerItem.videoOutput)
            waitUntil(() => frames.frames > 5 && player().position > position + 500, "playing on in the page")
            verify(second.lastStablePositionMs >= position, "followed from where it was: " + second.lastStablePositionMs)
            compare(Fixture.requestCount(longMaster), masterRequests, "no new request for the master")
            compare(stopped.count, 0)
        }

        function test_escape() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            host.requestActivate()
            page.forceActiveFocus()
            tryVerify(() => page.activeFocus, 60000, "the page has the keys")
            const autoHide = named(page, "videoControlsAutoHideTimer")
            autoHide.start()
            verify(page.controlsVisible)

            TestSetup.sendKey(host, Qt.Key_Escape, "", 0)
            verify(!page.controlsVisible)
            verify(!autoHide.running)
            // The back button fades out with the pill.
            tryVerify(() => !named(page, "videoBackButton").visible, 60000, "the back button faded out")
            compare(host.stack.depth, 2)

            named(page, "videoFullscreenSession").enter()
            verify(page.fullscreenActive)
            tryCompare(host, "visibility", Window.FullScreen, 60000)
            TestSetup.sendKey(host, Qt.Key_Escape, "", 0)
            verify(!page.fullscreenActive)
            tryCompare(host, "visibility", Window.Windowed, 60000)
            compare(host.stack.depth, 2)

            TestSetup.sendKey(host, Qt.Key_Escape, "", 0)
            tryCompare(host.stack, "depth", 1, 60000)
            compare(reasons(), ["navigation"])
        }

        function test_backKeyLeavesAtOnce() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            host.requestActivate()
            page.forceActiveFocus()
            tryVerify(() => page.activeFocus, 60000, "the page has the keys")
            named(page, "videoFullscreenSession").enter()
            verify(page.controlsVisible)
            TestSetup.sendKey(host, Qt.Key_Back, "", 0)
            tryCompare(host.stack, "depth", 1, 60000)
            compare(reasons(), ["navigation"])
            tryCompare(host, "visibility", Window.Windowed, 60000)
        }

        function test_headphonesLostAndBack() {
            TestSetup.setAudioRoute("Headphones")
            const subject = lecture(longMaster, { headphonesRequired: true })
            const page = open(subject)
            waitForSurface(page)
            waitForPlayingPast(2000)
            const revision = LearningProgress.revision
            let atStop = null
            const noteStop = reason => {
                atStop = { reason: reason, written: LearningProgress.resumePosition(subject.lectureId),
                           revision: LearningProgress.revision }
            }
            VideoPlaybackSession.sessionStopped.connect(noteStop)
            const reached = player().position
            TestSetup.setAudioRoute("Speakers")
            VideoPlaybackSession.sessionStopped.disconnect(noteStop)
            verify(atStop !== null, "stopped")
            compare(atStop.reason, "headphones_disconnected")
            verify(atStop.written >= reached, "written " + atStop.written + " after " + reached)
            verify(atStop.revision >= revision + 1, "with notify")
            verify(page.headphoneInterrupted)
            const interruption = page.lastStablePositionMs
            verify(interruption >= reached)

            // The surface has gone, the overlay shows with its way back, the shell draws nothing.
            compare(page.loadedPlayerItem, null)
            verify(!named(page, "videoPlayerLoader").active)
            const overlay = named(page, "videoHeadphonesOverlay")
            verify(overlay.visible)
            verify(named(overlay, "videoHeadphonesBackButton").visible)
            const shell = named(page, "videoProtectedShell")
            verify(!named(shell, "protectedStatusCover").visible)
            verify(!named(shell, "protectedLoadingSurface").visible)
            verify(!named(shell, "protectedBackButton").visible)
            verify(!VideoPlaybackSession.active)

            // Headphones again: the lecture opens where it was interrupted.
            TestSetup.setAudioRoute("Headphones")
            waitForSurface(page)
            verify(!overlay.visible)
            waitForPlayingPast(0)
            verify(Math.abs(player().position - interruption) <= 2500,
                   "resumed at " + player().position + " for " + interruption)
        }

        function test_pageMadeOnSpeakersStartsWhenHeadphonesArrive() {
            const page = open(lecture(longMaster, { headphonesRequired: true, initialPositionMs: 4000 }))
            verify(named(page, "videoHeadphonesOverlay").visible)
            afterEventLoopPasses(5)
            compare(page.loadedPlayerItem, null)
            verify(!VideoPlaybackSession.active)
            TestSetup.setAudioRoute("Headphones")
            waitForSurface(page)
            waitForPlayingPast(0)
            verify(Math.abs(player().position - 4000) <= 2500, "started at " + player().position)
        }

        // Lecture A plays in picture-in-picture while page B waits for headphones: B neither
        // writes A's positions or completion as its own nor stops, hands over or unbinds A.
        function test_aWaitingPageLeavesThePictureInPictureLectureAlone() {
            const lectureA = lecture(longMaster)
            const pageA = open(lectureA)
            waitForSurface(pageA)
            waitForPlayingPast(1000)
            pageA.enterPictureInPicture()
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture
            }, 60000), "")
            const generation = VideoPlaybackSession.generation
            VideoPlaybackSession.bindPictureInPicture(windowOutput, generation)
            const windowFrames = TestSetup.countFrames(windowOutput)
            const snapshot = String(VideoPlaybackSession.handoffSnapshot)
            entered.clear()

            const lectureB = ticking(longMaster, { headphonesRequired: true, initialPositionMs: 1500 })
            const pageB = open(lectureB)
            verify(named(pageB, "videoHeadphonesOverlay").visible)
            const untouched = () => {
                compare(VideoPlaybackSession.generation, generation)
                verify(VideoPlaybackSession.inPictureInPicture)
                compare(VideoPlaybackSession.frameRelay.output, windowOutput)
                compare(String(VideoPlaybackSession.handoffSnapshot), snapshot)
                compare(entered.count, 0)
                compare(stopped.count, 0)
            }
            const framesBefore = windowFrames.frames
            waitUntil(() => windowFrames.frames > framesBefore + 10, "A plays in its window")

            // A route change and "i" on B.
            HeadphoneMonitor.activeRouteChanged()
            verify(pageB.headphoneInterrupted)
            pageB.enterPictureInPicture()
            compare(host.stack.depth, 2)
            untouched()

            // A's end: nothing under B.
            StreamController.seek(player(), player().duration - 1000)
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "A's end")
            verify(Fixture.settle())
            compare(completions(lectureB.lectureId), [])
            compare(LearningProgress.resumePosition(lectureB.lectureId), 0)
            compare(pageB.lastStablePositionMs, 1500)
            verify(!pageB.automaticCompletionSent)
            verify(!named(pageB, "videoCheckpointTimer").running)
            untouched()

            // B's Back leaves A playing in its window.
            VideoPlaybackSession.replay()
            waitForPlayingPast(0)
            mouseClick(named(pageB, "videoHeadphonesBackButton"))
            compare(TestSetup.unmetWithin({
                "host.stack.depth === 1": () => host.stack.depth === 1,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            untouched()
            const framesAfter = windowFrames.frames
            waitUntil(() => windowFrames.frames > framesAfter + 10, "A plays on in its window")
            compare(LearningProgress.resumePosition(lectureB.lectureId), 0)
        }
    }
}
