import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// What the lecture page's tests share: a window hosting the page in a page stack, made afresh
// for each test; lectures of the fixture server, recorded as opened so that their checkpoints
// have a record to land on; waits that say what the player was doing when they fail; and every
// warning a failure but the missing audio server's. A test file names its cases and may add to
// the set-up and tidying through initPlayerTest() and cleanupPlayerTest().
TestCase {
    id: testCase

    // Loading a stream on a loaded machine can take long; the waits end as soon as they hold.
    readonly property int mediaTimeout: 60000
    // 12 s, video only: long enough to play past a checkpoint and to seek in.
    readonly property string longMaster: "/media/playback/master/master.m3u8"
    // 6 s with sound.
    readonly property string soundMaster: "/media/master/master.m3u8"
    readonly property string posterPath: "/media/images/physics.png"

    property var host: null
    property int lectureSerial: 0
    // The last failure the stream controller reported, for the message of a wait that failed.
    property string lastFailure: ""
    // Every error the player reported during the test, with the stream it held and where it stood
    // then: Qt keeps only the last error, until the next play(), and not which stream it came from.
    property var playerErrors: []
    // When the test began, for the times of playerErrors.
    property double startedAtMs: 0

    property Component hostComponent: Component {
        VideoPlayerHost {}
    }

    function initPlayerTest() {
    }

    function cleanupPlayerTest() {
    }

    function init() {
        // Every warning fails the test but those a real media player logs for this machine.
        failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
        lastFailure = ""
        playerErrors = []
        startedAtMs = Date.now()
        SettingsController.language = "en"
        for (const key of ["fillVideo", "volume", "muted", "lastNonzeroVolume"])
            TestSetup.setStoredPreference("video_player/" + key, undefined)
        TestSetup.setAudioRoute("Speakers")
        VideoPlaybackSession.setAudioState(1.0, false)
        host = createTemporaryObject(hostComponent, testCase)
        verify(host, "the host window")
        initPlayerTest()
    }

    function cleanup() {
        cleanupPlayerTest()
        // The pages go first: a page left for later would stop the next test's session.
        if (host)
            host.stack.clear(StackView.Immediate)
        VideoPlaybackSession.stop("test_reset")
        Fixture.reset()
        SettingsController.language = "en"
    }

    // A new lecture each time, recorded as opened (unless it has no id) and answered when it
    // reports its completion. Keys of extra replace the made ones.
    function lecture(path, extra) {
        lectureSerial += 1
        const made = {
            videoUrl: Fixture.url(path),
            lectureId: "lecture-" + lectureSerial,
            courseId: "c-1",
            sectionId: "s-1",
            videoTitle: "Lecture " + lectureSerial,
            courseTitle: "Foundations of Physics",
            posterUrl: Fixture.url(posterPath),
            watermarkEnabled: true,
            headphonesRequired: false,
            initialPositionMs: 0
        }
        Object.assign(made, extra || {})
        if (made.lectureId !== "") {
            LearningProgress.recordOpened(made.lectureId, made.courseId, made.sectionId, made.videoTitle,
                                          made.courseTitle, "VIDEO", "", made.videoUrl, false)
            Fixture.respond("contents/" + made.lectureId + "/progress", 200, { isCompleted: true })
        }
        return made
    }

    function open(descriptor) {
        const page = host.push(descriptor)
        verify(page && page.objectName === "videoPlayerPage", "the page is on top")
        return page
    }

    function player() {
        return VideoPlaybackSession.player
    }

    function named(item, objectName) {
        const found = findChild(item, objectName)
        verify(found, objectName)
        return found
    }

    // Like tryVerify, but a failure tells what the player was doing.
    function waitUntil(condition, what, timeout) {
        const deadline = Date.now() + (timeout || mediaTimeout)
        while (!condition() && Date.now() < deadline)
            wait(20)
        if (condition())
            return
        const media = player()
        fail(what + ": " + (media ? "position " + media.position + ", duration " + media.duration + ", state "
                                    + media.playbackState + ", status " + media.mediaStatus
                                  : "no player")
             + ", restoring " + StreamController.restorationActive + ", last failure " + lastFailure
             + ", player errors " + playerErrorsSeen())
    }

    // The player's errors so far, as a failed check shows them.
    function playerErrorsSeen() {
        const media = player()
        const playing = media ? String(media.source) : ""
        if (playerErrors.length === 0)
            return "none"
        return playerErrors.map(seen => "\"" + seen.text + "\" (" + seen.error + ") at " + seen.atMs + " ms, "
                                + (seen.source === "" ? "no stream"
                                   : seen.source === playing ? "the stream playing now"
                                   : "stream " + seen.source.split("?")[0])
                                + ", position " + seen.position + ", state " + seen.state + ", status "
                                + seen.status + ", restoring " + seen.restoring).join("; ")
    }

    // Clicks the page's back button. While the video plays the controls hide 3 s after the last
    // activity, and a faded button takes no clicks: they are shown first, as a pointer shows them.
    function clickBack(page) {
        page.showControls()
        const back = named(page, "videoBackButton")
        tryVerify(() => back.opacity === 1, 60000, "the back button shown")
        mouseClick(back)
    }

    function waitForSurface(page) {
        waitUntil(() => page.loadedPlayerItem !== null && page.sessionOwned, "the page's surface and session")
    }

    function waitForPlayingPast(positionMs) {
        waitUntil(() => player() && player().position > positionMs && !StreamController.restorationActive
                  && player().playbackState === MediaPlayer.PlayingState, "playing past " + positionMs + " ms")
    }

    // The page follows the positions the player reports, which come a little behind its own.
    function waitForStablePast(page, positionMs) {
        waitUntil(() => page.lastStablePositionMs > positionMs, "the page past " + positionMs + " ms")
    }

    function waitForPaused() {
        waitUntil(() => player().playbackState === MediaPlayer.PausedState, "paused")
    }

    // Returns once the event loop has run the given number of passes: what was posted to it
    // before, the media pipeline's messages among it, has been handled by then.
    function afterEventLoopPasses(count) {
        let passes = 0
        const pass = () => {
            passes += 1
            if (passes < count)
                Qt.callLater(pass)
        }
        Qt.callLater(pass)
        tryVerify(() => passes >= count, mediaTimeout, count + " passes of the event loop")
    }

    // The progress requests that reached the fixture for a lecture, as their bodies.
    function completions(lectureId) {
        return Fixture.requests("contents/" + lectureId + "/progress").map(request => request.body)
    }

    when: windowShown

    Connections {
        target: VideoPlaybackSession.player

        function onErrorOccurred(error, errorString) {
            const media = testCase.player()
            testCase.playerErrors = testCase.playerErrors.concat([{
                error: error,
                text: String(errorString),
                source: String(media.source),
                position: media.position,
                state: media.playbackState,
                status: media.mediaStatus,
                restoring: StreamController.restorationActive,
                atMs: Math.round(Date.now() - testCase.startedAtMs)
            }])
        }
    }

    Connections {
        target: StreamController

        function onPlaybackFailure(code, provenance, message, terminal, retryable) {
            testCase.lastFailure = code + " (" + provenance + "): " + message
        }
    }
}
