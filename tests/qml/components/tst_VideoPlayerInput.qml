import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page's keyboard and pointer input on the real player, sent to its window as a
// keyboard and a mouse send them: the seeks, volume, mute and speed steps of the shortcuts with
// their cues, who owns a key while pop-ups, dialogs, text fields or the seek bar have it, the
// focused seek bar's own arrow steps (pressed, pressed again, held), a held arrow's burst of
// repeats that never holds the window, the media and full-screen keys, the click and double-click rules (double clicks stamped 60 ms apart), the
// controls' hiding and the focus the page takes when it comes back to the top of the stack.
Item {
    id: root

    width: 400
    height: 300

    readonly property string iconFolder: "qrc:/qt/qml/Quorin/assets/icons/"
    // The 3700 s lecture, a single file: long enough to restore 30 s into.
    readonly property string hourLecture: "/media/playback/mp4/lecture-hour.mp4"
    // 60 s, AES-128 HLS.
    readonly property string longHls: "/media/playback/long/index.m3u8"

    Component {
        id: dialogComponent

        QuorinDialog {
            bodyText: "Covering the page"
        }
    }

    Component {
        id: textFieldComponent

        QuorinTextField {
            width: 160
            text: ""
        }
    }

    Component {
        id: stubPageComponent

        Item {
            objectName: "pageAbove"
            focus: true
        }
    }

    VideoPlayerTestCase {
        id: inputTest

        name: "VideoPlayerInput"

        property var heldPaths: []

        function initPlayerTest() {
            heldPaths = []
        }

        function cleanupPlayerTest() {
            for (const path of heldPaths)
                Fixture.release(path)
            TestSetup.releaseAnimations()
            SettingsController.animationSpeedMultiplier = 1
        }

        function hold(path, mediaFile) {
            Fixture.script(path, [{ mediaFile: mediaFile, held: true }, { mediaFile: mediaFile }])
            heldPaths = heldPaths.concat([path])
        }

        // The page with the keys of its active window, its surface loaded and its session its own.
        function keyedPage(path, extra) {
            const page = open(lecture(path || longMaster, extra))
            waitForSurface(page)
            host.requestActivate()
            tryVerify(() => host.active, 60000, "the host window is active")
            page.forceActiveFocus()
            tryVerify(() => page.activeFocus, 60000, "the page has the keys")
            return page
        }

        // Paused at the position, once the player shows it.
        function pausedAt(page, positionMs) {
            waitForPlayingPast(500)
            page.togglePlayback()
            waitForPaused()
            page.seekTo(positionMs)
            waitUntil(() => Math.abs(player().position - positionMs) < 300 && !StreamController.restorationActive,
                      "paused at " + positionMs)
        }

        function press(key, text, modifiers) {
            TestSetup.sendKey(host, key, text === undefined ? "" : text, modifiers || 0)
        }

        // The cue shown last, as an icon file name; "" when none was shown since the last call.
        function takeCue(page) {
            const icon = named(named(page, "videoActionFeedback"), "actionFeedbackIcon")
            const shown = String(icon.source)
            icon.source = ""
            return shown.replace(root.iconFolder, "")
        }

        // --- Seeks -------------------------------------------------------------------------------

        function test_keySeeks_data() {
            return [
                { tag: "5 seeks half-way", start: 2000, key: Qt.Key_5, text: "5", fraction: 0.5 },
                { tag: "0 seeks to the start", start: 4000, key: Qt.Key_0, text: "0", fraction: 0 },
                { tag: "Right 2 s before the end", start: -2000, key: Qt.Key_Right, text: "", delta: 5000,
                  cue: "forward-10.svg" },
                { tag: "Left 2 s after the start", start: 2000, key: Qt.Key_Left, text: "", delta: -5000,
                  cue: "replay-10.svg" },
                { tag: "j goes back 10 s", start: 11000, key: Qt.Key_J, text: "j", delta: -10000 },
                { tag: "l goes on 10 s", start: 1000, key: Qt.Key_L, text: "l", delta: 10000 }
            ]
        }

        function test_keySeeks(row) {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const duration = player().duration
            verify(duration > 11000, "the lecture's duration " + duration)
            pausedAt(page, row.start < 0 ? duration + row.start : row.start)
            const from = page.displayedPositionMs
            const target = row.fraction !== undefined ? duration * row.fraction
                                                      : Math.max(0, Math.min(duration, from + row.delta))
            const revision = LearningProgress.revision
            const id = page.lectureId
            takeCue(page)

            press(row.key, row.text)
            if (row.fraction === 0.5) {
                waitUntil(() => Math.abs(player().position - target) < 2500, "landed near " + target)
            } else {
                compare(page.lastStablePositionMs, target, "the seek's target")
                // No seek goes past a second before the end: paused, the lecture stands there.
                const landing = Math.min(target, duration - 1000)
                waitUntil(() => Math.abs(player().position - landing) < 500, "landed at " + landing)
            }
            // The arrows show their cue; j, l and the digits do not.
            compare(takeCue(page), row.cue || "")
            if (row.fraction === 0) {
                // A rewind to the start is written at once, with notify.
                compare(LearningProgress.resumePosition(id), 0)
                compare(LearningProgress.revision, revision + 1)
            }
        }

        function test_aSeekAfterTheEndPlays_data() {
            return [
                { tag: "0 seeks to the start", key: Qt.Key_0, text: "0", backMs: -1 },
                { tag: "Left seeks back 5 s", key: Qt.Key_Left, text: "", backMs: 5000 },
                { tag: "j seeks back 10 s", key: Qt.Key_J, text: "j", backMs: 10000 }
            ]
        }

        // Played to its end, the lecture offers play; a seek from there plays from its target, as
        // it does during playback: the position moves on, with no spinner over it. A machine too
        // busy to feed the player may stall it for a moment, and the spinner then rightly shows: a
        // spinner is a fault only when it stays while the lecture plays on.
        function test_aSeekAfterTheEndPlays(row) {
            const page = keyedPage(longMaster)
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            waitForPlayingPast(500)
            waitUntil(() => frames.lastFrameTimeMs >= 0, "a picture with its time")
            // The stream's pictures carry its own timeline, which may start later than 0.
            const offset = frames.lastFrameTimeMs - player().position
            const duration = player().duration
            page.seekTo(duration - 1500)
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "the end")
            const icon = named(page, "videoPlayPauseIcon")
            const spinner = named(page, "videoBufferingSpinner")
            waitUntil(() => !StreamController.playbackIntended, "nothing plays at the end")
            compare(String(icon.source).replace(root.iconFolder, ""), "play.svg", "the play control at the end")
            verify(!spinner.visible, "no spinner at the end")

            const target = row.backMs < 0 ? 0 : page.displayedPositionMs - row.backMs
            // The page takes the seek's target as the key is handled; the events the key's sending
            // then runs may already bring the position the lecture has played on to.
            const positions = []
            const notePosition = () => positions.push(page.lastStablePositionMs)
            page.lastStablePositionMsChanged.connect(notePosition)
            press(row.key, row.text)
            page.lastStablePositionMsChanged.disconnect(notePosition)
            // The player may still report a last position at the end (a frame's length on) after it
            // was read here.
            verify(positions.length > 0 && Math.abs(positions[0] - target) <= 100,
                   "the seek's target: " + JSON.stringify(positions) + " for " + target)
            verify(StreamController.playbackIntended, "the seek plays")
            compare(String(icon.source).replace(root.iconFolder, ""), "pause.svg")
            waitUntil(() => player().playbackState === MediaPlayer.PlayingState
                      && Math.abs(player().position - target) < 2500 && !StreamController.isBuffering,
                      "playing at " + target)
            const landedAt = player().position
            waitUntil(() => player().position > landedAt + 1500 && player().playbackState === MediaPlayer.PlayingState
                      && !spinner.visible, "playing on from " + landedAt + " with no spinner")
            // The page's position follows the player's reports, which a busy machine delivers late.
            waitUntil(() => Math.abs(page.lastStablePositionMs - player().position) < 1000, "the page follows the player")
            // The picture is the one of where the player plays (a busy machine may draw it late).
            waitUntil(() => Math.abs(frames.lastFrameTimeMs - offset - player().position) < 1000,
                      "the picture of where the player plays")
        }

        // Played to its end, a lecture takes a step forward as a step to the end: it stays there,
        // ended, on its last picture, with play offered, for HLS through the proxy and for an MP4
        // file alike (played, the player would start over from 0 before the seek, and show the
        // first picture or play again). A step back then plays from 5 s before the end.
        function test_aStepForwardAtTheEndStaysThere_data() {
            const mp4 = "/media/playback/mp4/lecture.mp4"
            return [
                { tag: "Right, HLS", key: Qt.Key_Right, text: "" },
                { tag: "l, HLS", key: Qt.Key_L, text: "l" },
                { tag: "Right, MP4", key: Qt.Key_Right, text: "", path: mp4 },
                { tag: "l, MP4", key: Qt.Key_L, text: "l", path: mp4 }
            ]
        }

        function test_aStepForwardAtTheEndStaysThere(row) {
            const page = keyedPage(row.path || longMaster)
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            verify(frames, "the output's frames are counted")
            waitForPlayingPast(1000)
            waitUntil(() => frames.lastFrameTimeMs >= 0, "a picture with its time")
            // The stream's pictures carry its own timeline, which may start later than 0.
            const offset = frames.lastFrameTimeMs - player().position
            const duration = player().duration
            page.seekTo(duration - 1500)
            waitUntil(() => player().mediaStatus === MediaPlayer.EndOfMedia, "the end")
            tryVerify(() => !StreamController.playbackIntended, 60000, "nothing plays at the end")
            const lastPicture = frames.lastFrameTimeMs
            verify(lastPicture - offset > duration - 1500, "the last picture is the end's: " + lastPicture)
            const endedAt = player().position
            const shown = []
            const noteFrame = () => shown.push(frames.lastFrameTimeMs)
            frames.framesChanged.connect(noteFrame)
            const icon = named(page, "videoPlayPauseIcon")

            press(row.key, row.text)
            compare(page.lastStablePositionMs, duration, "the step's target is the end")
            verify(!StreamController.playbackIntended, "the step plays nothing")
            compare(String(icon.source).replace(root.iconFolder, ""), "play.svg")
            compare(player().mediaStatus, MediaPlayer.EndOfMedia)
            compare(player().playbackState, MediaPlayer.StoppedState)
            compare(player().position, endedAt)
            // A second step, and the pipeline's messages handled: still nothing new to see.
            press(row.key, row.text)
            afterEventLoopPasses(5)
            verify(!StreamController.playbackIntended)
            compare(player().mediaStatus, MediaPlayer.EndOfMedia)
            compare(player().position, endedAt)
            frames.framesChanged.disconnect(noteFrame)
            compare(shown, [], "pictures shown after the step")
            compare(frames.lastFrameTimeMs, lastPicture, "the last picture still shows")

            // A step back plays from there, as from the end it always did.
            const target = page.displayedPositionMs - 5000
            press(Qt.Key_Left, "")
            verify(StreamController.playbackIntended, "the step back plays")
            waitUntil(() => player().playbackState === MediaPlayer.PlayingState
                      && player().position > target + 500, "playing on from " + target)
            verify(Math.abs(player().position - target) < 2500, "played from " + target + ": " + player().position)
        }

        // During the restore of a resume point the duration is still unknown: a relative seek then
        // would move the restore to the start. The keys leave it alone.
        function test_relativeSeeksWaitForTheDuration() {
            hold(root.hourLecture, "playback/mp4/lecture-hour.mp4")
            const page = keyedPage(root.hourLecture, { initialPositionMs: 30000 })
            verify(StreamController.restorationActive, "restoring")
            for (const key of [Qt.Key_Right, Qt.Key_Left, Qt.Key_J, Qt.Key_L]) {
                compare(player().duration, 0, "the duration is not known yet")
                press(key, key === Qt.Key_J ? "j" : key === Qt.Key_L ? "l" : "")
            }
            compare(page.lastStablePositionMs, 30000)
            Fixture.release(root.hourLecture)
            waitUntil(() => !StreamController.restorationActive && player().position > 0, "the restore landed")
            verify(Math.abs(player().position - 30000) < 2500, "landed at " + player().position)
        }

        // --- Volume and mute ---------------------------------------------------------------------

        function test_volumeAndMute_data() {
            return [
                { tag: "Up at 0.98", volume: 0.98, muted: false, last: 1.0, key: Qt.Key_Up, text: "",
                  expected: { volume: 1.0, muted: false, last: 1.0 }, cue: "volume-high.svg" },
                { tag: "Down at 0.05", volume: 0.05, muted: false, last: 0.05, key: Qt.Key_Down, text: "",
                  expected: { volume: 0, muted: false, last: 0.05 }, cue: "volume-muted.svg" },
                { tag: "m muted at 0", volume: 0, muted: true, last: 0.02, key: Qt.Key_M, text: "m",
                  expected: { volume: 0.05, muted: false, last: 0.02 }, cue: "volume-low.svg" },
                { tag: "m at 0.6", volume: 0.6, muted: false, last: 1.0, key: Qt.Key_M, text: "m",
                  expected: { volume: 0.6, muted: true, last: 0.6 }, cue: "volume-muted.svg" }
            ]
        }

        function test_volumeAndMute(row) {
            TestSetup.setStoredPreference("video_player/volume", row.volume)
            TestSetup.setStoredPreference("video_player/muted", row.muted)
            TestSetup.setStoredPreference("video_player/lastNonzeroVolume", row.last)
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            compare(TestSetup.unmetWithin({
                "page.audioOutputReady": () => page.audioOutputReady,
                "VideoPlaybackSession.audioOutput !== null": () => VideoPlaybackSession.audioOutput !== null
            }, mediaTimeout), "", "the session's audio output")
            takeCue(page)

            press(row.key, row.text)
            fuzzyCompare(page.userVolume, row.expected.volume, 0.0001)
            compare(page.userMuted, row.expected.muted)
            fuzzyCompare(page.lastNonzeroVolume, row.expected.last, 0.0001)
            compare(takeCue(page), row.cue)
            // The session plays at what the page chose.
            fuzzyCompare(VideoPlaybackSession.volume, row.expected.volume, 0.0001)
            compare(VideoPlaybackSession.muted, row.expected.muted)
            const output = VideoPlaybackSession.audioOutput
            fuzzyCompare(output.volume, row.expected.volume, 0.0001)
            compare(output.muted, row.expected.muted)
            if (row.key === Qt.Key_M && !row.expected.muted)
                verify(output.volume > 0 && !output.muted, "audible at once")

            // Stored: a new page reads it back.
            page.leavePlayer()
            tryCompare(host.stack, "depth", 1, 60000)
            // The settings are written a moment after they change.
            compare(TestSetup.unmetWithin({
                "Math.abs(Number(TestSetup.storedPreference(\"video_player/volume\")) - row.expected.volume) < 0.0001": () => Math.abs(Number(TestSetup.storedPreference("video_player/volume")) - row.expected.volume) < 0.0001,
                "String(TestSetup.storedPreference(\"video_player/muted\")) === String(row.expected.muted)": () => String(TestSetup.storedPreference("video_player/muted")) === String(row.expected.muted),
                "Math.abs(Number(TestSetup.storedPreference(\"video_player/lastNonzeroVolume\")) - row.expected.last) < 0.0001": () => Math.abs(Number(TestSetup.storedPreference("video_player/lastNonzeroVolume")) - row.expected.last) < 0.0001
            }, 60000), "", "stored")
            const next = open(lecture(longMaster))
            fuzzyCompare(next.userVolume, row.expected.volume, 0.0001)
            compare(next.userMuted, row.expected.muted)
            fuzzyCompare(next.lastNonzeroVolume, row.expected.last, 0.0001)
        }

        function test_volumeKeysWaitForLoadedMedia() {
            TestSetup.setStoredPreference("video_player/volume", 0.5)
            hold(longMaster, "playback/master/master.m3u8")
            const page = keyedPage(longMaster)
            takeCue(page)
            for (const key of [[Qt.Key_Up, ""], [Qt.Key_Down, ""], [Qt.Key_M, "m"]])
                press(key[0], key[1])
            fuzzyCompare(page.userVolume, 0.5, 0.0001)
            verify(!page.userMuted)
            compare(takeCue(page), "")
            fuzzyCompare(Number(TestSetup.storedPreference("video_player/volume")), 0.5, 0.0001)
        }

        // --- Speed -------------------------------------------------------------------------------

        function test_speedSteps_data() {
            return [
                { tag: "1.1 up", rate: 1.1, key: Qt.Key_Period, text: ".", expected: 1.25 },
                { tag: "1.1 down", rate: 1.1, key: Qt.Key_Comma, text: ",", expected: 0.75 },
                { tag: "3.0 up", rate: 3.0, key: Qt.Key_Period, text: ".", expected: 3.0 },
                { tag: "0.25 down", rate: 0.25, key: Qt.Key_Comma, text: ",", expected: 0.25 }
            ]
        }

        function test_speedSteps(row) {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const menu = named(page, "videoSettingsMenu")
            compare(menu.currentSpeed, 1.0)
            player().playbackRate = row.rate
            press(row.key, row.text, Qt.ShiftModifier)
            fuzzyCompare(player().playbackRate, row.expected, 0.0001)
            fuzzyCompare(menu.currentSpeed, row.expected, 0.0001)
        }

        // --- Who owns the keys -------------------------------------------------------------------

        function test_keysHeldElsewhere_data() {
            return [
                { tag: "the settings menu open", holder: "menu" },
                { tag: "the shortcuts sheet open", holder: "sheet" },
                { tag: "the download popup open", holder: "download" },
                { tag: "a dialog open", holder: "dialog" },
                { tag: "the page under a pushed page", holder: "pushed" },
                { tag: "a text field of the page focused", holder: "textField" }
            ]
        }

        function test_keysHeldElsewhere(row) {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            let field = null
            if (row.holder === "menu" || row.holder === "sheet" || row.holder === "download") {
                const popup = named(page, { menu: "videoSettingsMenu", sheet: "videoShortcutsOverlay",
                                            download: "videoDownloadQualityPopup" }[row.holder])
                popup.open()
                tryVerify(() => popup.opened, 60000, "open")
            } else if (row.holder === "dialog") {
                const dialog = createTemporaryObject(dialogComponent, page)
                dialog.open()
                compare(TestSetup.unmetWithin({
                    "dialog.opened": () => dialog.opened,
                    "Theme.activeDialogs === 1": () => Theme.activeDialogs === 1
                }, 60000), "", "the dialog")
            } else if (row.holder === "pushed") {
                host.stack.push(stubPageComponent, {}, StackView.Immediate)
                tryVerify(() => !page.visible, 60000, "hidden")
                host.stack.currentItem.forceActiveFocus()
            } else {
                field = createTemporaryObject(textFieldComponent, page)
                field.forceActiveFocus()
                verify(field.activeFocus)
            }
            verify(!page.shortcutContextOwned)
            const intended = StreamController.playbackIntended
            takeCue(page)
            press(Qt.Key_Space, " ")
            press(Qt.Key_K, "k")
            compare(StreamController.playbackIntended, intended, "nothing toggled")
            compare(takeCue(page), "")
            if (field)
                compare(field.text, " k", "the field took the keys")
        }

        function test_keysComeBackAfterTheMenuAndTheSheet_data() {
            return [
                { tag: "the help button over the open menu, the sheet closed by Escape", opening: "help",
                  closing: "escape" },
                { tag: "the help button over the open menu, the sheet closed by its button", opening: "help",
                  closing: "button" },
                { tag: "? while the menu opens, the menu closed by Escape", opening: "key", closing: "escape" }
            ]
        }

        // The sheet never stands over the settings menu: the help button closes the menu as it opens
        // the sheet, and "?" pressed while the menu comes up is the menu's (it opens nothing). Once
        // the last of them has closed the page has the keys again: Space toggles playback and I
        // hands the lecture to picture-in-picture.
        function test_keysComeBackAfterTheMenuAndTheSheet(row) {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const menu = named(page, "videoSettingsMenu")
            const sheet = named(page, "videoShortcutsOverlay")
            page.showControls()
            if (row.opening === "help") {
                menu.open()
                tryVerify(() => menu.opened, 60000, "the menu")
                mouseClick(named(page, "videoHelpButton"))
                compare(TestSetup.unmetWithin({
                    "sheet.opened": () => sheet.opened,
                    "!menu.visible": () => !menu.visible
                }, 60000), "", "the sheet alone")
                if (row.closing === "escape")
                    press(Qt.Key_Escape)
                else
                    mouseClick(named(sheet.contentItem, "shortcutsCloseButton"))
                tryVerify(() => !sheet.visible, 60000, "the sheet closed")
            } else {
                // The menu's own fade-in, held where it starts.
                TestSetup.holdAnimations()
                menu.open()
                verify(menu.visible && !menu.opened, "the menu coming up")
                press(Qt.Key_Question, "?", Qt.ShiftModifier)
                verify(!sheet.visible, "no sheet over the menu")
                press(Qt.Key_Escape)
                for (let step = 0; step < 50 && menu.visible; ++step) {
                    TestSetup.advanceAnimations(20)
                    wait(0)
                }
                verify(!menu.visible, "the menu closed")
                TestSetup.releaseAnimations()
            }
            compare(TestSetup.unmetWithin({
                "page.activeFocus": () => page.activeFocus,
                "page.shortcutContextOwned": () => page.shortcutContextOwned
            }, 60000), "", "the page has the keys again")
            const intended = StreamController.playbackIntended
            press(Qt.Key_Space, " ")
            compare(StreamController.playbackIntended, !intended, "Space reached the player")
            press(Qt.Key_I, "i")
            compare(TestSetup.unmetWithin({
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                "host.stack.depth === 1": () => host.stack.depth === 1
            }, 60000), "", "I reached the player")
        }

        // The page stack can leave the focus on the hidden page below: the player still owns the keys.
        function test_focusLeftBelowLeavesTheKeysToThePlayer() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const below = host.stack.get(0, StackView.DontLoad)
            below.forceActiveFocus()
            compare(host.activeFocusItem, below)
            verify(page.shortcutContextOwned)
            const intended = StreamController.playbackIntended
            press(Qt.Key_K, "k")
            compare(StreamController.playbackIntended, !intended)
        }

        function test_focusedSeekBar() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const duration = player().duration
            pausedAt(page, 4000)
            const slider = named(page, "videoSeekSlider")
            slider.forceActiveFocus()
            verify(page.focusedControlOwnsNavigation, "page.focusedControlOwnsNavigation")
            verify(page.focusedControlOwnsActivation, "page.focusedControlOwnsActivation")
            verify(page.shortcutContextOwned, "page.shortcutContextOwned")

            // Space is the focused control's; k is the page's.
            const intended = StreamController.playbackIntended
            press(Qt.Key_Space, " ")
            compare(StreamController.playbackIntended, intended)
            press(Qt.Key_K, "k")
            compare(StreamController.playbackIntended, !intended)
            // Paused again, so that no report of the playing player moves the page on from where
            // the keys below put it.
            press(Qt.Key_K, "k")
            compare(StreamController.playbackIntended, intended)
            waitForPaused()

            press(Qt.Key_Home)
            compare(page.lastStablePositionMs, 0)
            press(Qt.Key_End)
            compare(page.lastStablePositionMs, duration)
            verify(slider.activeFocus, "the bar kept the focus")
        }

        function test_focusedSeekBarArrows_data() {
            return [
                { tag: "paused", playing: false, language: "en" },
                { tag: "playing", playing: true, language: "en" },
                // The timeline runs left to right in Arabic too: Right still goes on.
                { tag: "paused, in Arabic", playing: false, language: "ar" }
            ]
        }

        // The arrows of the focused bar step as the page's own do, 5 s from where the page stands,
        // each step a seek: pressed once, pressed again at once, and held while the keyboard repeats
        // it. The page's shortcut stands down (no cue, no second seek), a step goes on from the
        // one before, and the lecture lands on the last.
        function test_focusedSeekBarArrows(row) {
            SettingsController.language = row.language
            compare(SettingsController.layoutDirection, row.language === "ar" ? Qt.RightToLeft : Qt.LeftToRight)
            const page = keyedPage(root.hourLecture)
            waitForPlayingPast(500)
            pausedAt(page, 60000)
            if (row.playing) {
                page.togglePlayback()
                waitUntil(() => player().playbackState === MediaPlayer.PlayingState, "playing again")
            }
            const slider = named(page, "videoSeekSlider")
            slider.forceActiveFocus()
            verify(page.focusedControlOwnsNavigation, "page.focusedControlOwnsNavigation")
            verify(page.shortcutContextOwned, "page.shortcutContextOwned")
            takeCue(page)
            const moves = createTemporaryObject(spyComponent, inputTest, { target: slider, signalName: "moved" })

            // Where the page stands after each seek and each report of the player: a seek is the
            // first change a key brings, as the key is handled before any report.
            const sought = []
            const noteChange = () => sought.push(page.lastStablePositionMs)
            page.lastStablePositionMsChanged.connect(noteChange)
            const Right = Qt.Key_Right
            const Left = Qt.Key_Left
            // Once on, once back, twice on at once, then back held through three repeats.
            const edges = [[Right, "press"], [Right, "release"], [Left, "press"], [Left, "release"],
                           [Right, "press"], [Right, "release"], [Right, "press"], [Right, "release"],
                           [Left, "press"], [Left, "repeat"], [Left, "repeat"], [Left, "repeat"], [Left, "release"]]
            // A step goes on from where the one before landed, within a few frames; playing, also
            // from as far as the lecture moved on by the time the key's sending took.
            const drift = row.playing ? 1500 : 300
            let target = page.displayedPositionMs
            for (const [key, edge] of edges) {
                const steps = sought.length
                const from = page.displayedPositionMs
                TestSetup.sendKeyEdge(host, key, edge !== "release", edge === "repeat")
                if (edge === "release")
                    continue
                verify(sought.length > steps, "a seek for the " + edge + " of " + key)
                const delta = key === Right ? 5000 : -5000
                fuzzyCompare(sought[steps], from + delta, 1, "5 s from where the page stood")
                const after = sought[steps] - (target + delta)
                verify(after > -300 && after < drift,
                       "on from the step before, " + target + ": " + sought[steps])
                target = sought[steps]
            }
            page.lastStablePositionMsChanged.disconnect(noteChange)
            compare(takeCue(page), "", "the page's own arrow shortcut stood down")
            compare(moves.count, 0, "the slider's own step stood down")
            verify(slider.activeFocus, "the bar kept the focus")

            if (row.playing) {
                waitUntil(() => player().position > target + 500 && player().position < target + 5000
                          && player().playbackState === MediaPlayer.PlayingState, "playing on from " + target)
            } else {
                waitUntil(() => Math.abs(player().position - target) < 500, "landed at " + target)
                compare(player().playbackState, MediaPlayer.PausedState)
            }
            // The bar follows the player's reports, which a slow machine delivers late.
            waitUntil(() => Math.abs(slider.value - player().position) < 1000, "the bar shows where the lecture stands")
        }

        function test_aHeldKeyNeverHoldsTheWindow_data() {
            return [
                { tag: "Right on the focused bar, MP4, paused", bar: true, path: root.hourLecture, key: Qt.Key_Right,
                  stepMs: 5000, startMs: 60000, playing: false },
                { tag: "Left on the focused bar, HLS, playing", bar: true, path: root.longHls, key: Qt.Key_Left,
                  stepMs: -5000, startMs: -5000, playing: true },
                { tag: "Right on the page, MP4, playing", bar: false, path: root.hourLecture, key: Qt.Key_Right,
                  stepMs: 5000, startMs: 60000, playing: true },
                { tag: "Left on the page, HLS, paused", bar: false, path: root.longHls, key: Qt.Key_Left,
                  stepMs: -5000, startMs: -5000, playing: false }
            ]
        }

        // An arrow held for 1.5 s while the keyboard repeats it 25 times a second, on the focused seek
        // bar and on the page, paused and playing: the repeats come to the window together, as they
        // do behind anything that keeps it busy, each handled in turn with nothing between them (the
        // keys' clock is the test's). No key waits on the player's landing on the one before: at most
        // the first reaches the player, the bar and the time follow every step at once, each step
        // goes on from the one before, and the steps held at the start write the rewind once.
        // Released, the lecture lands on the last step and stays there (paused) or plays on from it.
        function test_aHeldKeyNeverHoldsTheWindow(row) {
            const page = keyedPage(row.path)
            waitForPlayingPast(500)
            const duration = player().duration
            pausedAt(page, row.startMs < 0 ? duration + row.startMs : row.startMs)
            waitUntil(() => !(StreamController.soughtPositionMs >= 0), "landed where the test put it")
            if (row.playing) {
                page.togglePlayback()
                waitUntil(() => player().playbackState === MediaPlayer.PlayingState, "playing again")
            }
            const slider = named(page, "videoSeekSlider")
            if (row.bar) {
                slider.forceActiveFocus()
                verify(page.focusedControlOwnsNavigation, "page.focusedControlOwnsNavigation")
                verify(page.shortcutContextOwned, "page.shortcutContextOwned")
            }
            const elapsed = named(page, "videoElapsedTime")
            const budget = TestSetup.frameBudgetMs(host)
            verify(budget > 0, "a frame's budget")
            // Qt reports the position a seek sets as the player takes it, while the key is handled.
            let reports = 0
            const noteReport = () => { reports += 1 }
            player().positionChanged.connect(noteReport)
            let target = page.displayedPositionMs
            let keysThatReachedThePlayer = 0
            let longestMs = 0
            const revision = LearningProgress.revision
            // No key waits for the player: waiting for the landing of the seek before held the window
            // 300 to 1000 ms a key. What a key does itself takes a few milliseconds, which a loaded
            // machine stretches; the bound is what the responsiveness tracker calls slow (the seeks
            // themselves are timed where the controller hands them over, in tst_HeldSeekPlayback).
            const holdsTheWindow = (event, pressed) => {
                const before = reports
                const held = TestSetup.handleKeyEdge(host, row.key, pressed, pressed && event > 0)
                longestMs = Math.max(longestMs, held)
                verify(held <= TestSetup.slowActionMs(), "key event " + event + " held the window "
                       + held.toFixed(1) + " ms")
                return reports > before
            }
            for (let event = 0; event < 37; ++event) {
                if (holdsTheWindow(event, true))
                    keysThatReachedThePlayer += 1
                target = Math.max(0, Math.min(duration, target + row.stepMs))
                compare(page.displayedPositionMs, target, "the step of key " + event)
                compare(slider.value, target, "the bar at the step of key " + event)
                compare(elapsed.text, DisplayFormat.duration(target / 1000), "the time at the step of key " + event)
            }
            holdsTheWindow(37, false)
            player().positionChanged.disconnect(noteReport)
            console.log("the longest key held the window " + longestMs.toFixed(1) + " ms (a frame's budget: "
                        + budget + " ms)")
            verify(keysThatReachedThePlayer <= 1, keysThatReachedThePlayer + " keys' seeks reached the player")
            // Steps at the start write the rewind once, not with every repeat.
            verify(LearningProgress.revision <= revision + 1, (LearningProgress.revision - revision) + " writes")

            // Once the player has landed on the last step nothing is under way, so nothing more moves it.
            waitUntil(() => StreamController.soughtPositionMs < 0, "landed on the last step, " + target)
            if (row.playing) {
                waitUntil(() => player().position > target + 500 && player().position < target + 5000
                          && player().playbackState === MediaPlayer.PlayingState, "playing on from " + target)
            } else {
                waitUntil(() => Math.abs(player().position - target) < 500, "landed at " + target)
                afterEventLoopPasses(20)
                verify(Math.abs(player().position - target) < 500, "stayed at " + target + ": " + player().position)
                compare(player().playbackState, MediaPlayer.PausedState)
            }
            compare(StreamController.soughtPositionMs, -1, "nothing under way")
            verify(!StreamController.restorationActive, "no restore")
            compare(lastFailure, "", "no failure")
        }

        function test_mediaFullscreenAndSheetKeys() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            takeCue(page)
            const intended = StreamController.playbackIntended
            press(Qt.Key_MediaTogglePlayPause)
            compare(StreamController.playbackIntended, !intended)
            press(Qt.Key_MediaPlay)
            compare(StreamController.playbackIntended, intended)
            compare(takeCue(page), "", "the media keys show no cue")

            press(Qt.Key_F11)
            verify(page.fullscreenActive)
            compare(takeCue(page), "fullscreen-exit.svg")
            tryCompare(host, "visibility", Window.FullScreen, 60000)
            press(Qt.Key_F, "f")
            verify(!page.fullscreenActive)
            compare(takeCue(page), "", "f shows no cue")
            tryCompare(host, "visibility", Window.Windowed, 60000)

            const sheet = named(page, "videoShortcutsOverlay")
            press(Qt.Key_Question, "?", Qt.ShiftModifier)
            tryVerify(() => sheet.opened, 60000, "the sheet")
            verify(!page.shortcutContextOwned)
        }

        function test_pictureInPictureKey() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            press(Qt.Key_I, "i")
            compare(TestSetup.unmetWithin({
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                "host.stack.depth === 1": () => host.stack.depth === 1
            }, 60000), "", "handed to picture-in-picture")
        }

        // --- Pointer -----------------------------------------------------------------------------

        // A point of the video clear of the pill and the back button.
        function videoPoint(page, fraction) {
            return { x: page.width * fraction, y: page.height * 0.4 }
        }

        function click(page, fraction, count) {
            const point = videoPoint(page, fraction)
            const mapped = page.mapToItem(null, point.x, point.y)
            TestSetup.sendClicks(host, mapped.x, mapped.y, count, 60, Qt.LeftButton)
        }

        function test_clickWithTheControlsHiddenOnlyShowsThem() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const point = videoPoint(page, 0.5)
            mouseMove(page, point.x, point.y)
            verify(page.handleEscape())
            verify(!page.controlsVisible)
            const intended = StreamController.playbackIntended
            click(page, 0.5, 1)
            verify(page.controlsVisible)
            verify(named(page, "videoControlsAutoHideTimer").running)
            verify(!named(page, "videoSingleClickTimer").running, "no toggle on its way")
            compare(StreamController.playbackIntended, intended)
        }

        function test_clickWhileShownAndPlayingToggles() {
            // The controls' countdown and the click's timer run on the test's clock: a loaded
            // machine may take longer than the countdown to play past 500 ms.
            TestSetup.holdAnimations()
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            verify(page.controlsVisible)
            verify(named(page, "videoControlsAutoHideTimer").running, "the countdown runs while playing")
            takeCue(page)
            const intended = StreamController.playbackIntended
            click(page, 0.5, 1)
            const singleClick = named(page, "videoSingleClickTimer")
            compare(singleClick.interval, 250)
            verify(singleClick.running)
            TestSetup.advanceAnimations(249)
            wait(0)
            compare(StreamController.playbackIntended, intended, "not before the timer")
            TestSetup.advanceAnimations(1)
            wait(0)
            verify(StreamController.playbackIntended !== intended, "toggled")
            compare(takeCue(page), intended ? "play.svg" : "pause.svg")
        }

        function test_doubleClicks_data() {
            return [
                { tag: "left fifth", fraction: 0.2, start: 11000, delta: -10000, cue: "replay-10.svg" },
                { tag: "middle", fraction: 0.5, start: 4000, fullscreen: true, cue: "fullscreen-exit.svg" },
                { tag: "right fifth", fraction: 0.8, start: 1000, delta: 10000, cue: "forward-10.svg" }
            ]
        }

        function test_doubleClicks(row) {
            // On the test's clock, the controls stay up however long the seek takes.
            TestSetup.holdAnimations()
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            page.seekTo(row.start)
            waitUntil(() => Math.abs(player().position - row.start) < 500 && !StreamController.restorationActive
                      && player().playbackState === MediaPlayer.PlayingState, "playing from " + row.start)
            verify(named(page, "videoControlsAutoHideTimer").running)
            takeCue(page)
            const intended = StreamController.playbackIntended
            const from = page.displayedPositionMs
            click(page, row.fraction, 2)
            verify(!named(page, "videoSingleClickTimer").running, "the double click cancelled the toggle")
            compare(StreamController.playbackIntended, intended)
            compare(takeCue(page), row.cue)
            verify(page.controlsVisible)
            if (row.fullscreen) {
                verify(page.fullscreenActive)
                tryCompare(host, "visibility", Window.FullScreen, 60000)
                return
            }
            verify(!page.fullscreenActive)
            verify(Math.abs(page.lastStablePositionMs - (from + row.delta)) < 1000,
                   "sought from " + from + " to " + page.lastStablePositionMs)
        }

        function test_clickWithTheMenuOpenOnlyClosesIt() {
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const menu = named(page, "videoSettingsMenu")
            menu.open()
            tryVerify(() => menu.opened, 60000, "the menu")
            page.controlsVisible = false
            const intended = StreamController.playbackIntended
            const position = page.lastStablePositionMs
            click(page, 0.5, 1)
            tryVerify(() => !menu.visible, 60000, "closed")
            verify(page.controlsVisible)
            verify(named(page, "videoControlsAutoHideTimer").running)
            verify(!named(page, "videoSingleClickTimer").running)
            compare(StreamController.playbackIntended, intended)
            verify(!page.fullscreenActive)
            verify(page.lastStablePositionMs >= position, "no seek")
        }

        function test_hoverAndTheCountdown() {
            // The countdown runs on the test's clock: it ends when the test moves it, not while a
            // loaded machine starts playing.
            TestSetup.holdAnimations()
            const page = keyedPage(longMaster)
            waitForPlayingPast(500)
            const countdown = named(page, "videoControlsAutoHideTimer")
            compare(countdown.interval, 3000)
            // Escape over hidden controls would leave the page.
            verify(page.controlsVisible, "shown while playing, before the countdown ends")
            verify(page.handleEscape())
            verify(!page.controlsVisible, "!page.controlsVisible")
            verify(!countdown.running, "!countdown.running")

            // Each new place of the pointer shows the controls and starts the countdown again.
            mouseMove(page, 100, 100)
            verify(page.controlsVisible)
            verify(countdown.running)
            countdown.stop()
            mouseMove(page, 120, 100)
            verify(countdown.running, "started again")
            // While playing they hide when it ends.
            TestSetup.advanceAnimations(2999)
            wait(0)
            verify(page.controlsVisible, "not before the countdown ends")
            TestSetup.advanceAnimations(1)
            wait(0)
            verify(!page.controlsVisible, "hidden while playing")

            // Paused, with no activity, they stay.
            mouseMove(page, 140, 100)
            verify(page.controlsVisible)
            page.togglePlayback()
            waitForPaused()
            verify(!countdown.running, "no countdown while paused")
            afterEventLoopPasses(5)
            verify(page.controlsVisible)
        }

        // --- Focus on arrival --------------------------------------------------------------------

        function test_focusOnArrival() {
            const page = keyedPage(longMaster)
            host.stack.push(stubPageComponent, {}, StackView.Immediate)
            host.stack.currentItem.forceActiveFocus()
            // Nothing below would hand the keys back to the page but the page itself.
            page.focus = false
            verify(!page.activeFocus)
            host.stack.pop(StackView.Immediate)
            tryVerify(() => page.activeFocus, 60000, "the page took the keys")

            // With its sheet open the sheet keeps them.
            const sheet = named(page, "videoShortcutsOverlay")
            host.stack.push(stubPageComponent, {}, StackView.Immediate)
            sheet.open()
            compare(TestSetup.unmetWithin({
                "sheet.opened": () => sheet.opened,
                "sheet.activeFocus": () => sheet.activeFocus
            }, 60000), "", "the sheet has the keys")
            host.stack.pop(StackView.Immediate)
            afterEventLoopPasses(3)
            verify(sheet.activeFocus, "the sheet kept the keys")
            verify(!page.activeFocus)
        }

        property Component spyComponent: Component {
            SignalSpy {}
        }
    }
}
