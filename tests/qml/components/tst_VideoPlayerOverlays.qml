import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// What the lecture page shows over the video: the failure overlay, its texts and its ways on, for
// every code and flag the stream controller reports and for real refusals of the fixture server;
// the notice of a restore that fell back to the start; the buffering spinner; and the widths of
// the notice and the overlays' columns.
Item {
    id: root

    width: 400
    height: 300

    readonly property string interrupted: "Playback was interrupted. Check your connection and try again."
    readonly property string unprepared: "The video could not be prepared for playback."
    readonly property var buttonNames: ({ retry: "videoFailureRetryButton", signIn: "videoFailureSignInButton",
                                          support: "videoFailureSupportButton", back: "videoFailureBackButton" })

    // The window's snackbar host, as the main window places it.
    Component {
        id: snackbarHostComponent

        SnackbarHost {
            z: 1000
            anchors.top: parent.top
            anchors.topMargin: Theme.spacing
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }

    SignalSpy {
        id: stopped

        target: VideoPlaybackSession
        signalName: "sessionStopped"
    }

    VideoPlayerTestCase {
        id: overlaysTest

        name: "VideoPlayerOverlays"

        property var heldPaths: []

        function initPlayerTest() {
            stopped.clear()
            heldPaths = []
        }

        function cleanupPlayerTest() {
            for (const path of heldPaths)
                Fixture.release(path)
            Snackbar.clear()
        }

        // A page whose session waits for the master: nothing decodes, the page stands as it opened.
        function waitingPage(extra) {
            Fixture.script(longMaster, [{ mediaFile: "playback/master/master.m3u8", held: true }])
            heldPaths = heldPaths.concat([longMaster])
            const page = open(lecture(longMaster, extra))
            waitForSurface(page)
            return page
        }

        // The long lecture's segments from the index on, in both renditions, answered so.
        function scriptSegments(fromIndex, answer) {
            const paths = []
            for (const rendition of ["240p", "360p"]) {
                for (let index = fromIndex; index <= 5; ++index) {
                    const file = "playback/master/" + rendition + "/segment00" + index + ".ts"
                    Fixture.script("/media/" + file, [Object.assign({ mediaFile: file }, answer)])
                    paths.push("/media/" + file)
                }
            }
            return paths
        }

        function shownButtons(overlay) {
            return Object.keys(root.buttonNames).filter(key => named(overlay, root.buttonNames[key]).visible)
        }

        function test_failureTable_data() {
            return [
                { tag: "session_expired", code: "session_expired", terminal: true, retryable: false,
                  title: "Session expired", explanation: "Your sign-in session has ended.", buttons: ["signIn", "back"] },
                { tag: "account_blocked", code: "account_blocked", terminal: true, retryable: false,
                  title: "Account blocked", explanation: "This account cannot play protected content.",
                  buttons: ["support", "back"] },
                { tag: "access_denied", code: "access_denied", terminal: true, retryable: false,
                  title: "You no longer have access", explanation: "You no longer have access to this course.",
                  buttons: ["support", "back"] },
                { tag: "source_unavailable", code: "source_unavailable", terminal: true, retryable: false,
                  title: "Video removed or unavailable", explanation: "This video has been removed or is unavailable.",
                  buttons: ["back"] },
                { tag: "playback_setup_failed", code: "playback_setup_failed", terminal: true, retryable: false,
                  title: "Video unavailable", explanation: root.unprepared, buttons: ["support", "back"] },
                { tag: "playback_retryable", code: "playback_retryable", terminal: false, retryable: true,
                  title: "Video unavailable", explanation: root.interrupted, buttons: ["retry", "back"] },
                { tag: "upstream_retryable", code: "upstream_retryable", terminal: false, retryable: true,
                  title: "Video unavailable", explanation: root.interrupted, buttons: ["retry", "back"] },
                { tag: "restoration_timeout", code: "restoration_timeout", terminal: false, retryable: true,
                  title: "Video unavailable", explanation: root.interrupted, buttons: ["retry", "back"] },
                { tag: "player_error, retryable", code: "player_error", terminal: false, retryable: true,
                  title: "Video unavailable", explanation: root.interrupted, buttons: ["retry", "back"] },
                { tag: "player_error, not retryable", code: "player_error", terminal: false, retryable: false,
                  title: "Video unavailable", explanation: root.unprepared, buttons: ["support", "back"] },
                { tag: "proxy_error", code: "proxy_error", terminal: false, retryable: false,
                  title: "Video unavailable", explanation: root.unprepared, buttons: ["support", "back"] },
                { tag: "unknown code, retryable", code: "something_new", terminal: false, retryable: true,
                  title: "Video unavailable", explanation: root.interrupted, buttons: ["retry", "back"] },
                { tag: "unknown code, not retryable", code: "something_new", terminal: true, retryable: false,
                  title: "Video unavailable", explanation: root.unprepared, buttons: ["support", "back"] },
                // The texts follow the code alone; the buttons each follow their own condition.
                { tag: "session_expired, retryable", code: "session_expired", terminal: false, retryable: true,
                  title: "Session expired", explanation: "Your sign-in session has ended.",
                  buttons: ["retry", "signIn", "back"] }
            ]
        }

        function test_failureTable(row) {
            const page = waitingPage()
            page.handleRestorationFallback()
            verify(named(page, "videoNotice").visible, "a notice shows")

            page.handlePlaybackFailure(row.code, "upstream_backend", "The controller's own words.", row.terminal,
                                       row.retryable)
            const overlay = named(page, "videoFailureOverlay")
            verify(overlay.visible)
            verify(page.playbackFailureBlocking)
            compare([page.playbackFailureCode, page.playbackFailureProvenance, page.playbackFailureTerminal,
                     page.playbackFailureRetryable], [row.code, "upstream_backend", row.terminal, row.retryable])
            compare(named(overlay, "videoFailureTitle").text, row.title)
            compare(named(overlay, "videoFailureExplanation").text, row.explanation)
            compare(shownButtons(overlay), row.buttons)
            compare(page.transitionErrorMessage, "")
            verify(!named(page, "videoNotice").visible, "the notice went with the report")
            verify(!named(page, "videoBufferingSpinner").visible)
        }

        function test_aRemovedPlaylist() {
            const page = open(lecture("/media/removed/master.m3u8"))
            waitUntil(() => page.playbackFailureBlocking, "the failure")
            const overlay = named(page, "videoFailureOverlay")
            verify(overlay.visible)
            compare(page.playbackFailureCode, "source_unavailable")
            compare(named(overlay, "videoFailureTitle").text, "Video removed or unavailable")
            compare(shownButtons(overlay), ["back"])
            mouseClick(named(overlay, "videoFailureBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            compare(stopped.signalArguments[0][0], "navigation")
        }

        function test_noPictureInPictureOverAFailure_data() {
            return [
                { tag: "the I key", way: "key" },
                { tag: "the button, from the keyboard", way: "button" }
            ]
        }

        // The removed lecture's overlay: its stream has ended, so neither the key nor the button
        // hands it to picture-in-picture; the page stays, with its overlay and its Back.
        function test_noPictureInPictureOverAFailure(row) {
            const page = open(lecture("/media/removed/master.m3u8"))
            waitUntil(() => page.playbackFailureBlocking, "the failure")
            verify(VideoPlaybackSession.active, "the session still holds the lecture")
            const button = named(page, "videoPictureInPictureButton")
            verify(!button.enabled, "the button is not offered")
            verify(!page.pictureInPictureAvailable)
            host.requestActivate()
            tryVerify(() => host.active, 60000, "the host window is active")
            if (row.way === "key") {
                page.forceActiveFocus()
                verify(page.shortcutContextOwned, "the page has the keys")
                TestSetup.sendKey(host, Qt.Key_I, "i", 0)
            } else {
                // A disabled button takes no focus: Space goes wherever the focus is.
                button.forceActiveFocus()
                TestSetup.sendKey(host, Qt.Key_Space, " ", 0)
            }
            afterEventLoopPasses(3)
            verify(!VideoPlaybackSession.inPictureInPicture, "not handed to picture-in-picture")
            compare(host.stack.currentItem, page)
            verify(named(page, "videoFailureOverlay").visible)
        }

        // A failure that comes while the lecture plays in picture-in-picture (there is no page then)
        // shows on the page that takes it back, with Retry, and Retry plays it again.
        function test_aFailureInPictureInPictureShowsOnReturn() {
            // The third stretch on waits, then answers that the origin is unavailable.
            const held = scriptSegments(2, { status: 503, mediaFile: undefined, body: "unavailable", held: true })
            heldPaths = heldPaths.concat(held)
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitForPlayingPast(500)
            page.enterPictureInPicture()
            compare(TestSetup.unmetWithin({
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                "host.stack.depth === 1": () => host.stack.depth === 1
            }, 60000), "", "in picture-in-picture")
            for (const path of held)
                Fixture.release(path)
            waitUntil(() => lastFailure !== "", "the failure")
            verify(VideoPlaybackSession.inPictureInPicture, "still in picture-in-picture")

            VideoPlaybackSession.returnInline()
            const again = open(VideoPlaybackSession.descriptor)
            waitForSurface(again)
            const overlay = named(again, "videoFailureOverlay")
            verify(overlay.visible, "the failure shows on the page")
            compare(named(overlay, "videoFailureExplanation").text, root.interrupted)
            compare(shownButtons(overlay), ["retry", "back"])
            verify(!again.pictureInPictureAvailable)

            scriptSegments(2, {})
            mouseClick(named(overlay, "videoFailureRetryButton"))
            verify(!overlay.visible, "gone at once")
            compare(VideoPlaybackSession.failure, null)
            waitUntil(() => !StreamController.restorationActive && player().position > 0
                      && player().playbackState !== MediaPlayer.StoppedState, "the stream rebuilt")
            if (player().playbackState !== MediaPlayer.PlayingState)
                again.togglePlayback()
            waitForPlayingPast(player().position)
            verify(again.pictureInPictureAvailable, "offered again")
        }

        function test_anInterruptionRetried() {
            // From the third stretch on the origin is unavailable, until the recovery gives up.
            scriptSegments(2, { status: 503, mediaFile: undefined, body: "unavailable" })
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitUntil(() => page.playbackFailureBlocking, "the failure")
            const overlay = named(page, "videoFailureOverlay")
            compare(named(overlay, "videoFailureExplanation").text, root.interrupted)
            compare(shownButtons(overlay), ["retry", "back"])
            verify(!named(page, "videoBufferingSpinner").visible, "no spinner under the overlay")

            scriptSegments(2, {})
            const stable = page.lastStablePositionMs
            // Where the rebuilt stream stands as its restore ends: noted as it happens, since the
            // lecture plays on from there at once, however late this test looks.
            let landedAt = -1
            const noteLanding = () => {
                if (!StreamController.restorationActive && landedAt < 0 && player())
                    landedAt = player().position
            }
            StreamController.restorationActiveChanged.connect(noteLanding)
            mouseClick(named(overlay, "videoFailureRetryButton"))
            verify(!overlay.visible, "gone at once")
            compare(page.playbackFailureCode, "")
            // The stream is rebuilt where it stopped, and the lecture, which was playing when the
            // failure came, plays on from there.
            waitUntil(() => landedAt >= 0, "the restore landed")
            StreamController.restorationActiveChanged.disconnect(noteLanding)
            verify(Math.abs(landedAt - stable) <= 2500, "resumed at " + landedAt + " for " + stable)
            verify(StreamController.playbackIntended, "plays on as the student was")
            // Playing past it, or already at the end of the short lecture on a slow machine.
            waitUntil(() => player().position > landedAt
                      && (player().playbackState === MediaPlayer.PlayingState
                          || player().mediaStatus === MediaPlayer.EndOfMedia), "playing past " + landedAt + " ms")
            verify(!page.playbackFailureBlocking)
        }

        function test_supportAndSignIn() {
            const page = waitingPage()
            page.handlePlaybackFailure("account_blocked", "upstream_backend", "", true, false)
            Fixture.clearOpenedUrls()
            mouseClick(named(page, "videoFailureSupportButton"))
            tryVerify(() => Fixture.openedUrls().length === 1, 60000, "the support link")
            verify(Fixture.openedUrls()[0].startsWith("https://"), Fixture.openedUrls()[0])

            page.handlePlaybackFailure("session_expired", "upstream_backend", "", true, false)
            mouseClick(named(page, "videoFailureSignInButton"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"loginPage\"": () => host.stack.currentItem.objectName === "loginPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            compare(host.stack.depth, 2)
            tryCompare(stopped, "count", 1, 60000)
            compare(stopped.signalArguments[0][0], "player_destruction")
            verify(!VideoPlaybackSession.active)
        }

        function test_fallbackNotice() {
            const page = waitingPage({ initialPositionMs: 3000, noticeDurationMs: 300 })
            compare(page.lastStablePositionMs, 3000)
            const notice = named(page, "videoNotice")
            verify(!notice.visible)
            // As the stream controller reports it, on a held clock: the notice's time is counted
            // exactly, however loaded the machine is.
            TestSetup.holdAnimations()
            try {
                StreamController.restorationFallbackToStart()
                compare(page.lastStablePositionMs, 0)
                compare(page.displayedPositionMs, 0)
                verify(notice.visible)
                compare(named(notice, "videoNoticeMessage").message,
                        "Your saved position could not be restored. Playback restarted from the beginning.")
                TestSetup.advanceAnimations(290)
                wait(0)
                verify(notice.visible, "not before its time")
                for (let step = 0; step < 100 && notice.visible; ++step) {
                    TestSetup.advanceAnimations(20)
                    wait(0)
                }
                verify(!notice.visible, "the notice goes")
            } finally {
                TestSetup.releaseAnimations()
            }

            page.noticeDurationMs = 60000
            page.handleRestorationFallback()
            verify(notice.visible)
            page.handlePlaybackFailure("upstream_retryable", "network_transport", "", false, true)
            verify(!notice.visible, "a failure takes it away at once")
        }

        function test_spinnerDuringTheAttachRestore() {
            const held = scriptSegments(3, { held: true })
            heldPaths = heldPaths.concat(held)
            const page = open(lecture(longMaster, { initialPositionMs: 6000 }))
            waitForSurface(page)
            waitUntil(() => StreamController.restorationActive, "the restore")
            const spinner = named(page, "videoBufferingSpinner")
            verify(spinner.visible, "spinner.visible")
            verify(spinner.running, "spinner.running")
            page.handlePlaybackFailure("restoration_timeout", "player", "", false, true)
            verify(StreamController.restorationActive)
            verify(!spinner.visible && !spinner.running, "never under the overlay")
        }

        // The duration arrives while the restore of a resumed lecture still waits for its place:
        // the knob stands where the time label says, not at the start.
        function test_seekBarShowsTheRestoredPlace() {
            const held = scriptSegments(3, { held: true })
            heldPaths = heldPaths.concat(held)
            const page = open(lecture(longMaster, { initialPositionMs: 6000 }))
            waitForSurface(page)
            waitUntil(() => StreamController.restorationActive && player().duration > 0,
                      "the duration known during the restore")
            const slider = named(page, "videoSeekSlider")
            compare(slider.to, player().duration)
            compare(page.displayedPositionMs, 6000)
            compare(named(page, "videoElapsedTime").text, "0:06")
            compare(slider.value, 6000)
            fuzzyCompare(slider.position, 6000 / player().duration, 0.0001)
        }

        function test_spinnerWhileBuffering() {
            // The first stretch comes at once, the rest slowly: playback stalls after it.
            scriptSegments(1, { bytesPerSecond: 16384 })
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitUntil(() => StreamController.isBuffering && !StreamController.restorationActive && player().position > 0,
                      "buffering")
            const spinner = named(page, "videoBufferingSpinner")
            verify(spinner.visible, "spinner.visible")
            verify(spinner.running, "spinner.running")
            page.handlePlaybackFailure("playback_retryable", "network_transport", "", false, true)
            verify(StreamController.isBuffering)
            verify(!spinner.visible && !spinner.running, "never under the overlay")
        }

        function test_noticeAndSnackbarNeverOverlap_data() {
            return [
                { tag: "notice first, 500 px", noticeFirst: true, width: 500 },
                { tag: "snackbar first, 500 px", noticeFirst: false, width: 500 },
                { tag: "notice first, 1200 px", noticeFirst: true, width: 1200 },
                { tag: "snackbar first, 1200 px", noticeFirst: false, width: 1200 }
            ]
        }

        // Both at the top centre: while the window's snackbar shows, the page's notice stands below
        // it, and goes back up when it has gone; a second and a third snackbar push it down again.
        function test_noticeAndSnackbarNeverOverlap(row) {
            host.width = row.width
            Snackbar.clear()
            const snackbarHost = createTemporaryObject(snackbarHostComponent, host.contentItem)
            verify(snackbarHost, "the snackbar host")
            // Speakers: nothing plays, the page stands as it opened.
            const page = open(lecture(longMaster, { headphonesRequired: true, noticeDurationMs: 600000 }))
            tryCompare(page, "width", row.width, 60000)
            const notice = named(page, "videoNotice")
            const windowRect = item => item.mapToItem(null, 0, 0, item.width, item.height)
            if (row.noticeFirst)
                page.handleRestorationFallback()
            for (let round = 1; round <= 3; ++round) {
                page.suggestAutomaticQuality()
                if (!row.noticeFirst)
                    page.handleRestorationFallback()
                verify(snackbarHost.visible && notice.visible, "round " + round + ": both raised")
                // The card's layout settles on the next polish; the notice follows it.
                waitForRendering(snackbarHost)
                const card = windowRect(snackbarHost)
                const shown = windowRect(notice)
                verify(card.height >= 52)
                verify(shown.y >= card.y + card.height, "round " + round + ": the notice at " + shown.y
                       + " under the snackbar down to " + (card.y + card.height))
                fuzzyCompare(shown.x + shown.width / 2, card.x + card.width / 2, 0.5)
                Snackbar.dismiss()
                verify(!snackbarHost.visible)
                compare(notice.mapToItem(page, 0, 0).y, Theme.spacing, "round " + round + ": back at the top")
            }
        }

        function test_backClearOfTheSnackbar_data() {
            return [
                { tag: "640 px", width: 640, language: "en", moves: true },
                { tag: "640 px, Arabic", width: 640, language: "ar", moves: true },
                { tag: "1280 px", width: 1280, language: "en", moves: false }
            ]
        }

        // Where the window's snackbar reaches over the back button's corner (a narrow window, in
        // either direction) the button stands below it for as long as it shows, and takes the
        // click that leaves the page; in a wide window it stays where it is.
        function test_backClearOfTheSnackbar(row) {
            SettingsController.language = row.language
            host.width = row.width
            Snackbar.clear()
            const snackbarHost = createTemporaryObject(snackbarHostComponent, host.contentItem)
            verify(snackbarHost, "the snackbar host")
            const page = waitingPage()
            tryCompare(page, "width", row.width, 60000)
            const back = named(page, "videoBackButton")
            const windowRect = item => item.mapToItem(null, 0, 0, item.width, item.height)
            const resting = windowRect(back)
            compare(resting.y, 24)
            page.suggestAutomaticQuality()
            verify(snackbarHost.visible)
            waitForRendering(snackbarHost)
            const card = windowRect(snackbarHost)
            const shown = windowRect(back)
            const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width
                                       && a.y < b.y + b.height && b.y < a.y + a.height
            verify(!overlaps(card, shown), "the back button at " + shown + " clear of the snackbar at " + card)
            compare(shown.x, resting.x, "on its side of the page")
            compare(shown.y !== resting.y, row.moves, "moved below the snackbar: " + row.moves)
            // The click lands on the button, not on the snackbar over it.
            page.showControls()
            mouseClick(back)
            tryCompare(host.stack, "depth", 1, 60000)
            compare(stopped.signalArguments[0][0], "navigation")
            verify(snackbarHost.visible, "the snackbar still shows")
        }

        function test_widths_data() {
            return [
                { tag: "500 px", width: 500 },
                { tag: "1200 px", width: 1200 }
            ]
        }

        function test_widths(row) {
            host.width = row.width
            // Speakers: the headphones overlay shows; the failure and the notice are reported.
            const page = open(lecture(longMaster, { headphonesRequired: true }))
            page.handlePlaybackFailure("playback_retryable", "network_transport", "", false, true)
            page.handleRestorationFallback()
            tryCompare(page, "width", row.width, 60000)
            const notice = named(page, "videoNotice")
            const failureColumn = named(page, "videoFailureColumn")
            const headphonesColumn = named(page, "videoHeadphonesColumn")
            compare(notice.width, Math.min(row.width - 64, 560))
            compare(failureColumn.width, Math.min(row.width - 64, 520))
            compare(headphonesColumn.width, Math.min(row.width - 64, 480))
            for (const item of [notice, failureColumn, headphonesColumn])
                fuzzyCompare(item.mapToItem(page, 0, 0).x, (row.width - item.width) / 2, 0.5)
            compare(notice.mapToItem(page, 0, 0).y, Theme.spacing)
            // The notice's text keeps clear of the back button, which reaches into a narrow notice.
            const text = named(notice, "noticeMessage")
            const back = named(page, "videoBackButton")
            const textLeft = text.mapToItem(page, 0, 0).x
            verify(textLeft >= back.x + back.width, "the text starts at " + textLeft)
            fuzzyCompare(textLeft + text.width / 2, row.width / 2, 0.5)
        }
    }
}
