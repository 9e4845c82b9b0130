import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page end to end: the real player, stream controller and loopback proxy play the
// fixture's AES-128 lecture from the fixture server. The page covers itself until its surface
// loads, gives the session its stored volume before the lecture, decodes through the proxy,
// writes where it was left when the user goes Back, and a page opened there resumes there under
// the restoration cover.
Item {
    id: root

    width: 400
    height: 300

    // The long lecture's length as a checkpoint at its end stores it.
    readonly property int storedDuration: 12000

    SignalSpy {
        id: restored

        target: StreamController
        signalName: "restorationCompleted"
    }

    SignalSpy {
        id: fellBack

        target: StreamController
        signalName: "restorationFallbackToStart"
    }

    SignalSpy {
        id: failed

        target: StreamController
        signalName: "playbackFailure"
    }

    VideoPlayerTestCase {
        id: playbackTest

        name: "VideoPlayerPlayback"

        function test_aFinishedLectureOpensAtTheStart_data() {
            return [
                { tag: "stored at the end", stored: root.storedDuration, start: 0 },
                // As a version that kept the player's last report stored it: 6713 ms of a 6000 ms
                // lecture was seen.
                { tag: "stored past the end", stored: root.storedDuration + 713, olderStore: true, start: 0 },
                { tag: "stored a second before the end", stored: root.storedDuration - 1000, start: 0 },
                { tag: "stored in the middle", stored: root.storedDuration / 2, start: root.storedDuration / 2 }
            ]
        }

        // A lecture left at its end opens at the start at once: the restore that starts it goes to
        // 0, with no fallback, no failure and no notice. One left in the middle still resumes
        // there. The page is opened as the course page, the rail and the vault open it, at the
        // resume position the store gives.
        function test_aFinishedLectureOpensAtTheStart(row) {
            const subject = lecture(longMaster)
            LearningProgress.updateVideoPosition(subject.lectureId, row.stored, root.storedDuration, true)
            const kept = LearningProgress.resumePosition(subject.lectureId)
            compare(kept, Math.min(row.stored, root.storedDuration), "the store keeps no place past the end")
            restored.clear()
            fellBack.clear()
            failed.clear()
            const page = open(Object.assign({}, subject, { initialPositionMs: row.olderStore ? row.stored : kept }))
            compare(page.lastStablePositionMs, row.start, "the time shown from the first frame")
            waitUntil(() => restored.count > 0, "the restore that starts the lecture")
            compare(restored.signalArguments[0][0], row.start, "the restore went to " + row.start)
            waitForPlayingPast(row.start + 500)
            verify(Math.abs(player().position - row.start) < 2500, "playing from " + player().position)
            // Barrier: the restore has landed and playback has moved on since.
            compare(fellBack.count, 0, "no fallback to the start")
            compare(failed.count, 0, "no failure: " + lastFailure)
            compare(page.transitionErrorMessage, "")
            verify(!named(page, "videoNotice").visible)
        }

        function test_playsThroughTheProxyAndResumesWhereLeft() {
            TestSetup.setStoredPreference("video_player/volume", 0.4)
            const subject = lecture(longMaster)
            let volumeWhenActive = -1
            const noteActive = () => {
                if (VideoPlaybackSession.active && volumeWhenActive < 0)
                    volumeWhenActive = VideoPlaybackSession.volume
            }
            VideoPlaybackSession.activeChanged.connect(noteActive)
            const page = open(subject)

            // The shell covers the page until the surface has loaded, which is not within the push.
            const shell = named(page, "videoProtectedShell")
            compare(page.loadedPlayerItem, null)
            compare(shell.contentState, ProtectedContentShell.Loading)
            verify(named(shell, "protectedStatusCover").visible)
            waitForSurface(page)
            VideoPlaybackSession.activeChanged.disconnect(noteActive)
            compare(shell.contentState, ProtectedContentShell.Ready)
            verify(!named(shell, "protectedStatusCover").visible)
            verify(!named(shell, "protectedLoadingSurface").visible)
            fuzzyCompare(volumeWhenActive, 0.4, 0.0001, "the stored volume came before the lecture")

            // The player reads the proxy's loopback address, never the origin's. A second attach may
            // follow the first straight away, and the source is empty between the two.
            waitUntil(() => TestSetup.mediaSource(player()) !== "", "the player's source")
            const source = TestSetup.mediaSource(player())
            verify(/^http:\/\/127\.0\.0\.1:\d+\//.test(source), source)
            const output = page.loadedPlayerItem.videoOutput
            compare(VideoPlaybackSession.frameRelay.output, output)
            const frames = TestSetup.countFrames(output)
            verify(frames, "the output has a sink")
            waitUntil(() => frames.frames > 25, "more than 25 frames")
            const size = output.videoSink.videoSize
            verify(size.width > 0 && size.height > 0, "the sink knows the picture's size")
            // The origin saw the master, the key and segments, each through the proxy, which adds the
            // signed-in client's token: GStreamer does not trust the test authority, so it could not
            // have fetched them itself, and it would carry no token.
            const requests = Fixture.requests()
            const paths = requests.map(request => request.path)
            verify(paths.indexOf(longMaster) >= 0, "the master")
            verify(paths.indexOf("/media/playback/master/key.bin") >= 0, "the key")
            verify(paths.some(path => /\/segment\d+\.ts$/.test(path)), "segments")
            for (const request of requests.filter(request => request.path.startsWith("/media/playback/"))) {
                verify(String(request.headers["authorization"] || "").startsWith("Bearer "),
                       request.path + " came through the proxy")
                verify(!/gstreamer/i.test(request.headers["user-agent"] || ""), request.path + " not from GStreamer")
            }

            // Back past 3 s: the stop's checkpoint, with notify, where the player stands, written while
            // the session still plays the lecture.
            waitForPlayingPast(3000)
            const revision = LearningProgress.revision
            let firstWrite = null
            let atStop = null
            const noteWrite = () => {
                if (firstWrite === null)
                    firstWrite = { resume: LearningProgress.resumePosition(subject.lectureId), active: VideoPlaybackSession.active,
                                   stable: page.lastStablePositionMs, position: player().position }
            }
            const noteStop = reason => {
                atStop = { reason: reason, resume: LearningProgress.resumePosition(subject.lectureId),
                           revision: LearningProgress.revision }
            }
            LearningProgress.revisionChanged.connect(noteWrite)
            VideoPlaybackSession.sessionStopped.connect(noteStop)
            clickBack(page)
            LearningProgress.revisionChanged.disconnect(noteWrite)
            VideoPlaybackSession.sessionStopped.disconnect(noteStop)
            verify(atStop !== null, "the session stopped")
            compare(atStop.reason, "navigation")
            verify(atStop.resume >= 3000, "resume position " + atStop.resume)
            verify(atStop.revision >= revision + 1, "written with notify")
            verify(firstWrite.active, "written before the stop")
            verify(firstWrite.resume >= firstWrite.stable && firstWrite.resume <= firstWrite.position,
                   "where the player stands: " + JSON.stringify(firstWrite))
            compare(atStop.revision, revision + 1, "written once")
            compare(host.stack.depth, 1)
            compare(TestSetup.mediaSource(player()), "")

            // A page opened at the resume position starts there, under the cover, silent and still.
            const resume = LearningProgress.resumePosition(subject.lectureId)
            // The master is held until the cover shows its poster, so the restore is seen with it,
            // however long the poster takes to load.
            Fixture.script(longMaster, [{ mediaFile: "playback/master/master.m3u8", held: true }])
            const again = open(Object.assign({}, subject, { initialPositionMs: resume }))
            compare(again.lastStablePositionMs, resume)
            waitUntil(() => again.loadedPlayerItem !== null && StreamController.restorationActive, "the restore")
            const cover = named(again, "videoRestorationCover")
            const image = named(cover, "videoRestorationImage")
            const spinner = named(again, "videoBufferingSpinner")
            waitUntil(() => image.status === Image.Ready || image.status === Image.Error,
                      "the poster loads")
            compare(image.status, Image.Ready, "the poster loaded")
            verify(StreamController.restorationActive, "the restore waits for the master")
            Fixture.release(longMaster)
            let samples = 0
            let posterSeen = false
            while (StreamController.restorationActive) {
                verify(cover.visible, "the cover shows")
                compare(String(image.source), Fixture.url(posterPath))
                posterSeen = posterSeen || image.status === Image.Ready
                verify(spinner.visible && spinner.running, "the spinner runs")
                compare(again.loadedPlayerItem.videoOutput.opacity, 0)
                compare(again.displayedPositionMs, resume, "the shown position holds still")
                samples += 1
                wait(20)
            }
            verify(samples > 0 && posterSeen, "the poster showed during the restore")
            waitForPlayingPast(0)
            verify(Math.abs(player().position - resume) <= 2500, "landed at " + player().position + " for " + resume)
            verify(!cover.visible)
            compare(again.loadedPlayerItem.videoOutput.opacity, 1)
        }
    }
}
