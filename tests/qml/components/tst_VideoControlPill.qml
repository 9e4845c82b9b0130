import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The lecture page's chrome on the real player: the pill without a player (before any lecture of
// this process, so these cases run first), its wrap rule at the threshold and with an hour-long
// lecture, its place on the page, the seek bar's range, animation, buffered range and dragging,
// the buttons, the fade of the pill and the back button on a held clock, the media chronology in
// Arabic, and the shortcut model the sheet lists.
Item {
    id: root

    width: 400
    height: 300

    readonly property string iconFolder: "qrc:/qt/qml/Quorin/assets/icons/"
    readonly property string hourLecture: "/media/playback/mp4/lecture-hour.mp4"
    readonly property string onlineMp4: "/media/playback/mp4/lecture.mp4"

    // The sheet's rows as the page lists them: heading, then key and description of each row.
    readonly property var expectedModel: [
        ["Playback", [["Space", "Play/pause"], ["k", "Play/pause"], ["Media play/pause", "Play/pause"],
                      ["< / >", "Playback speed \u2212/+ 0.25\u00d7"],
                      ["Double-click center", "Enter/exit fullscreen"],
                      ["Click center", "Play/pause (if controls visible)"]]],
        ["Viewing", [["I", "Picture in picture"], ["F", "Enter/exit fullscreen"], ["F11", "Enter/exit fullscreen"],
                     ["Escape", "Hide controls, then exit fullscreen"],
                     ["Fit / Fill", "Show all / crop edges without stretching"]]],
        ["Navigation", [["Left", "Seek backward 5s"], ["Right", "Seek forward 5s"],
                        ["J / L", "Seek backward/forward 10s"], ["0\u20139", "Seek to 0\u201390%"],
                        ["Home / End", "Start/end when seek bar is focused"],
                        ["Double-click left", "Seek backward 10s"], ["Double-click right", "Seek forward 10s"]]],
        ["Volume", [["Up", "Volume up 5%"], ["Down", "Volume down 5%"], ["m", "Mute/unmute"]]]
    ]
    // The key texts that are phrases, and so translated.
    readonly property var translatedKeys: ["Media play/pause", "Double-click center", "Click center", "Fit / Fill",
                                           "Double-click left", "Double-click right"]

    VideoPlayerTestCase {
        id: pillTest

        name: "VideoControlPill"

        property var heldPaths: []

        property Component spyComponent: Component {
            SignalSpy {}
        }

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

        function pillOf(page) {
            return named(page, "videoControlPill")
        }

        // Playing, then paused at the position once the player shows it.
        function pausedPage(path, positionMs) {
            const page = open(lecture(path || longMaster))
            waitForSurface(page)
            waitForPlayingPast(500)
            page.togglePlayback()
            waitForPaused()
            if (positionMs !== undefined) {
                page.seekTo(positionMs)
                waitUntil(() => Math.abs(player().position - positionMs) < 1000 && !StreamController.restorationActive,
                          "paused at " + positionMs)
            }
            return page
        }

        function advance(milliseconds) {
            TestSetup.advanceAnimations(milliseconds)
            wait(0)
        }

        // A pop-up's own transitions, in steps of the held clock.
        function advanceUntil(condition, what) {
            for (let step = 0; step < 50 && !condition(); ++step)
                advance(20)
            verify(condition(), what)
        }

        function iconName(item) {
            return String(item.source).replace(root.iconFolder, "")
        }

        // --- Without a player (first: no lecture has played in this process yet) ------------------

        function test_0WithoutAPlayer() {
            compare(player(), null, "no lecture has played in this process")
            // Headphones required on speakers: the page stands without opening a session. The
            // headphones overlay is set aside so that the clicks reach the pill.
            const page = open(lecture(longMaster, { headphonesRequired: true }))
            named(page, "videoHeadphonesOverlay").visible = false
            compare(page.mediaPlayer, null)
            const pill = pillOf(page)
            verify(pill.visible)
            compare(named(page, "videoElapsedTime").text, "0:00")
            compare(named(page, "videoDurationTime").text, "0:00")
            const slider = named(page, "videoSeekSlider")
            compare(slider.from, 0)
            compare(slider.to, 1)
            compare(slider.value, 0)
            verify(!named(page, "videoPictureInPictureButton").enabled)

            const intended = StreamController.playbackIntended
            const position = page.lastStablePositionMs
            for (const button of ["videoSeekBackwardButton", "videoPlayPauseButton", "videoSeekForwardButton"])
                mouseClick(named(page, button))
            compare(player(), null, "no session was opened")
            compare(StreamController.playbackIntended, intended)
            compare(page.lastStablePositionMs, position)
            compare(named(page, "videoElapsedTime").text, "0:00")
        }

        // --- The wrap rule ---------------------------------------------------------------------------

        function test_wrapRule_data() {
            return [
                { tag: "half a pixel short of the threshold", shortBy: 0.5, columns: 2, height: 56, bottom: 32,
                  capsule: true },
                { tag: "0.1 px narrower", shortBy: 0.6, columns: 1, height: 104, bottom: 16, capsule: false }
            ]
        }

        function test_wrapRule(row) {
            const page = pausedPage(longMaster, 4000)
            const pill = pillOf(page)
            const grid = named(page, "videoControlGrid")
            const body = named(page, "videoControlPillBody")
            const threshold = pill.singleRowRequiredWidth
            compare(pill.horizontalPadding, 48)

            pill.width = threshold - row.shortBy
            compare(pill.controlsWrapped, row.columns === 1)
            compare(grid.columns, row.columns)
            compare(pill.height, row.height)
            compare(page.height - (pill.y + pill.height), row.bottom)
            compare(body.radius, row.capsule ? pill.height / 2 : 24)
            compare(singleRowThreshold(pill), threshold, "the threshold is the rows' natural widths")

            // Wider again: one row at once.
            pill.width = threshold + 40
            verify(!pill.controlsWrapped)
            compare(grid.columns, 2)
            compare(pill.height, 56)
            compare(page.height - (pill.y + pill.height), 32)
            compare(body.radius, 28)
        }

        // The natural widths of both rows, the 16 px between them and the 48 px of margins.
        function singleRowThreshold(pill) {
            return named(pill, "videoTimelineControls").implicitWidth + named(pill, "videoActionControls").implicitWidth
                    + 16 + 48
        }

        function test_hourLongLabelsWidenTheThreshold() {
            const brief = pausedPage(longMaster, 4000)
            const shortThreshold = pillOf(brief).singleRowRequiredWidth
            compare(named(brief, "videoDurationTime").text, "0:12")
            brief.leavePlayer()
            tryCompare(host.stack, "depth", 1, 60000)

            const page = pausedPage(root.hourLecture)
            waitUntil(() => player().duration > 0, "the duration")
            compare(named(page, "videoDurationTime").text, "1:01:40")
            page.seekTo(3650000)
            waitUntil(() => page.displayedPositionMs > 3600000 && !StreamController.restorationActive, "past an hour")
            verify(/^1:0[0-1]:[0-5][0-9]$/.test(named(page, "videoElapsedTime").text),
                   "the elapsed time in hours: " + named(page, "videoElapsedTime").text)
            verify(pillOf(page).singleRowRequiredWidth > shortThreshold,
                   pillOf(page).singleRowRequiredWidth + " against " + shortThreshold)
        }

        // --- Layout ----------------------------------------------------------------------------------

        function test_layoutAndNames() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitForPlayingPast(500)
            const pill = pillOf(page)
            fuzzyCompare(pill.width, page.width * 0.95, 0.001)
            fuzzyCompare(pill.x, (page.width - pill.width) / 2, 0.001)
            compare(pill.z, 40)
            const back = named(page, "videoBackButton")
            compare(back.x, 24)
            compare(back.y, 24)
            compare(back.width, 48)

            for (const name of ["videoControlPill", "videoTimelineControls", "videoSeekBackwardButton",
                                "videoSeekBackwardIcon", "videoPlayPauseButton", "videoPlayPauseIcon",
                                "videoSeekForwardButton", "videoSeekForwardIcon", "videoSeekSlider",
                                "videoActionControls", "videoPictureInPictureButton", "videoPictureInPictureIcon",
                                "videoFullscreenButton", "videoFullscreenCursor", "videoFullscreenIcon",
                                "videoSettingsButton", "videoSettingsIcon", "videoHelpButton", "videoDownloadControl",
                                "videoShortcutsOverlay", "videoBackButton"])
                named(page, name)

            // A click on the pill between its two rows reaches the click rules of the video.
            verify(!pill.controlsWrapped)
            const timeline = named(page, "videoTimelineControls")
            const gap = timeline.mapToItem(null, timeline.width + 8, timeline.height / 2)
            verify(page.controlsVisible, "page.controlsVisible")
            verify(named(page, "videoControlsAutoHideTimer").running, "named(page, \"videoControlsAutoHideTimer\").running")
            TestSetup.sendClicks(host, gap.x, gap.y, 1, 60, Qt.LeftButton)
            verify(named(page, "videoSingleClickTimer").running, "the click reached the video's rules")
        }

        // --- The seek bar ----------------------------------------------------------------------------

        function test_seekBarFollowsThePlayer() {
            const page = pausedPage(longMaster, 4000)
            const slider = named(page, "videoSeekSlider")
            compare(slider.to, player().duration)
            compare(slider.value, page.displayedPositionMs)
            // The seek to 4000 is a turn behind.
            afterEventLoopPasses(2)
            verify(slider.animateValueChanges, "ordinary playback slides")

            // A seek jumps: no animation for one turn.
            page.seekTo(6000)
            verify(!slider.animateValueChanges, "a seek jumps")
            afterEventLoopPasses(2)
            verify(slider.animateValueChanges)

            // A failure that blocks the page holds the bar still.
            page.handlePlaybackFailure("session_expired", "upstream_backend", "", true, false)
            verify(page.playbackFailureBlocking)
            verify(!slider.animateValueChanges, "still under a blocking failure")
        }

        function test_seekBarHoldsStillDuringARestore() {
            hold(root.hourLecture, "playback/mp4/lecture-hour.mp4")
            const page = open(lecture(root.hourLecture, { initialPositionMs: 30000 }))
            waitForSurface(page)
            tryVerify(() => StreamController.restorationActive, mediaTimeout, "restoring")
            verify(!named(page, "videoSeekSlider").animateValueChanges)
        }

        function test_bufferedRange_data() {
            return [
                { tag: "HLS lecture", path: "/media/playback/master/master.m3u8", buffered: true },
                { tag: "online MP4 lecture", path: root.onlineMp4, buffered: false }
            ]
        }

        function test_bufferedRange(row) {
            const page = open(lecture(row.path))
            waitForSurface(page)
            waitForPlayingPast(1000)
            const slider = named(page, "videoSeekSlider")
            if (row.buffered) {
                tryVerify(() => slider.bufferRanges.length > 0, mediaTimeout, "a buffered range")
                verify(slider.bufferVisible)
            } else {
                compare(slider.bufferRanges.length, 0)
                verify(!slider.bufferVisible)
            }
        }

        function test_draggingSeeksOnEveryMove() {
            // The controls hide 3 s after playback starts unless the pause comes first: held, that
            // countdown ends only when the test moves the clock, and the bar is there to drag.
            TestSetup.holdAnimations()
            const page = pausedPage(longMaster, 2000)
            const slider = named(page, "videoSeekSlider")
            const moves = createTemporaryObject(spyComponent, pillTest, { target: slider, signalName: "moved" })
            const y = slider.height / 2
            const handleX = slider.leftPadding + slider.visualPosition * slider.availableWidth
            mousePress(slider, handleX, y)
            let expectedMoves = moves.count
            for (const fraction of [0.3, 0.5, 0.7]) {
                mouseMove(slider, slider.leftPadding + fraction * slider.availableWidth, y)
                expectedMoves += 1
                compare(moves.count, expectedMoves, "a move each step")
                verify(Math.abs(slider.value - fraction * slider.to) < slider.to * 0.02, "under the pointer")
                compare(page.lastStablePositionMs, slider.value, "sought to the bar")
            }
            const target = slider.value
            mouseRelease(slider, slider.leftPadding + 0.7 * slider.availableWidth, y)
            waitUntil(() => Math.abs(player().position - target) < 1000, "landed at " + target)
            verify(Math.abs(slider.value - target) < 1000, "the handle stays at the target: " + slider.value)
        }

        // --- Buttons ---------------------------------------------------------------------------------

        // The icon follows the controller's intent, not the player: with the stream held back nothing
        // plays, and the icon flips at each click all the same.
        function test_playPauseFollowsTheIntentWhileBuffering() {
            hold(longMaster, "playback/master/master.m3u8")
            const page = open(lecture(longMaster))
            waitForSurface(page)
            verify(page.mediaPlayer !== null)
            verify(StreamController.playbackIntended, "playback is intended from the open")
            const icon = named(page, "videoPlayPauseIcon")
            compare(iconName(icon), "pause.svg", "the intent, while the player waits")
            // The player is told to play, and waits for the stream in its playing state.
            StreamController.play(player())
            compare(player().playbackState, MediaPlayer.PlayingState)
            const button = named(page, "videoPlayPauseButton")
            mouseClick(button)
            verify(!StreamController.playbackIntended)
            compare(iconName(icon), "play.svg", "flipped at the click")
            mouseClick(button)
            verify(StreamController.playbackIntended)
            compare(iconName(icon), "pause.svg", "flipped back at the click")
            compare(player().position, 0, "the stream is still held")
            verify(player().mediaStatus !== MediaPlayer.BufferedMedia)
        }

        function test_fullscreenButtonNamesItsAction() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            const button = named(page, "videoFullscreenButton")
            const tip = named(page, "videoFullscreenToolTip")
            const icon = named(page, "videoFullscreenIcon")
            compare(tip.text, "Enter fullscreen (F11)")
            compare(button.Accessible.name, "Enter fullscreen")
            compare(iconName(icon), "fullscreen.svg")
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => tip.visible, 60000, "the tool tip while hovered")

            mouseClick(button)
            verify(page.fullscreenActive)
            compare(tip.text, "Exit fullscreen (F11)")
            compare(button.Accessible.name, "Exit fullscreen")
            compare(iconName(icon), "fullscreen-exit.svg")
            tryCompare(host, "visibility", Window.FullScreen, 60000)
            mouseClick(button)
            verify(!page.fullscreenActive)
            compare(tip.text, "Enter fullscreen (F11)")
            tryCompare(host, "visibility", Window.Windowed, 60000)
        }

        function test_settingsHelpAndPictureInPicture() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitForPlayingPast(500)
            // The controls hide 3 s after the last activity while the lecture plays: held, that
            // countdown ends only when the test moves the clock, and each click finds its button.
            SettingsController.animationSpeedMultiplier = 0
            TestSetup.holdAnimations()
            const menu = named(page, "videoSettingsMenu")
            const settings = named(page, "videoSettingsButton")
            compare(settings.Accessible.name, "Playback settings")
            mouseClick(settings)
            advanceUntil(() => menu.opened, "the menu opened")
            mouseClick(settings)
            advanceUntil(() => !menu.visible, "the second click closed it")

            const sheet = named(page, "videoShortcutsOverlay")
            mouseClick(named(page, "videoHelpButton"))
            advanceUntil(() => sheet.opened, "the sheet opened")
            sheet.close()
            advanceUntil(() => !sheet.visible, "the sheet closed")

            const pip = named(page, "videoPictureInPictureButton")
            verify(pip.enabled)
            compare(pip.Accessible.name, "Picture in picture")
            compare(named(page, "videoPictureInPictureToolTip").text, "Picture in picture (I)")
            pip.forceActiveFocus()
            verify(pip.activeFocus)
            keyClick(Qt.Key_Return)
            TestSetup.releaseAnimations()
            compare(TestSetup.unmetWithin({
                "VideoPlaybackSession.inPictureInPicture": () => VideoPlaybackSession.inPictureInPicture,
                "host.stack.depth === 1": () => host.stack.depth === 1
            }, mediaTimeout), "", "handed to picture-in-picture")
        }

        function test_downloadControlAsksThePage() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            const control = named(page, "videoDownloadControl")
            verify(!control.handleDownloadInternally)
            // Made with the control's live parts, the first time it leaves its idle rest.
            const before = findChild(control, "downloadDiscoverySpinner")
            verify(before === null || !before.visible)
            page.downloadPopupPending = true
            verify(control.discoveryPending)
            verify(named(control, "downloadDiscoverySpinner").visible,
                   "the discovery spinner while the page looks up the choices")
            page.downloadPopupPending = false

            const requests = createTemporaryObject(spyComponent, pillTest,
                                                   { target: pillOf(page), signalName: "downloadRequested" })
            tryVerify(() => DownloadManager.canDownload, mediaTimeout, "downloads are possible")
            mouseClick(named(control, "downloadMainArea"))
            compare(requests.count, 1, "the request went to the page")
            compare(control.dlState, DownloadActionControl.Idle, "the control started nothing itself")
            verify(!DownloadManager.isDownloading(page.lectureId))
        }

        // --- The fade ----------------------------------------------------------------------------------

        function test_fadeIsFixedAndFadedChromeTakesNoClicks() {
            const page = open(lecture(longMaster))
            waitForSurface(page)
            waitForPlayingPast(500)
            const pill = pillOf(page)
            const back = named(page, "videoBackButton")
            verify(pill.opacity === 1, "pill.opacity === 1")
            verify(back.opacity === 1, "back.opacity === 1")
            SettingsController.animationSpeedMultiplier = 0
            TestSetup.holdAnimations()
            page.controlsVisible = false
            TestSetup.advanceAnimations(150)
            verify(pill.opacity > 0.3 && pill.opacity < 0.7, "half-way at 150 ms: " + pill.opacity)
            fuzzyCompare(back.opacity, pill.opacity, 0.001)
            verify(pill.visible && back.visible, "still taking clicks while fading")
            TestSetup.advanceAnimations(150)
            compare(pill.opacity, 0)
            compare(back.opacity, 0)
            verify(!pill.visible, "!pill.visible")
            verify(!back.visible, "!back.visible")

            // A click where the back button was reaches the video instead, which shows the controls.
            const backPoint = back.mapToItem(null, back.width / 2, back.height / 2)
            TestSetup.sendClicks(host, backPoint.x, backPoint.y, 1, 60, Qt.LeftButton)
            compare(host.stack.depth, 2, "the page stayed")
            verify(page.controlsVisible)
        }

        // --- A menu over the picture --------------------------------------------------------------------

        function test_controlsStayWhileAMenuIsOpen_data() {
            return [
                { tag: "settings menu", popup: "videoSettingsMenu" },
                { tag: "download popup", popup: "videoDownloadQualityPopup" }
            ]
        }

        // While the settings menu or the download popup stands over the playing lecture, the pill
        // and the back button stay, pointer activity included; once it has gone they hide after
        // the countdown. Twice, on a held clock: the countdown is counted exactly.
        function test_controlsStayWhileAMenuIsOpen(row) {
            // An hour long: it plays on whatever the machine's speed.
            const page = open(lecture(root.hourLecture))
            waitForSurface(page)
            waitForPlayingPast(500)
            const pill = pillOf(page)
            const back = named(page, "videoBackButton")
            const countdown = named(page, "videoControlsAutoHideTimer")
            const popup = named(page, row.popup)
            SettingsController.animationSpeedMultiplier = 0
            TestSetup.holdAnimations()
            for (let use = 1; use <= 2; ++use) {
                page.showControls()
                advance(300)
                verify(countdown.running, "use " + use + ": the countdown runs over the playing lecture")
                if (row.popup === "videoDownloadQualityPopup")
                    page.openDownloadPopup()
                else
                    popup.open()
                // The lecture is a single file: the download popup offers its one choice at once.
                advanceUntil(() => popup.opened, "use " + use + ": open")
                verify(!countdown.running, "use " + use + ": no countdown while it is open")
                for (let second = 1; second <= 5; ++second) {
                    advance(1000)
                    // Pointer activity over the video shows the controls, and starts no countdown.
                    page.showControls()
                    verify(!countdown.running, "use " + use + ": none after activity either")
                }
                verify(page.controlsVisible, "use " + use + ": shown after 5 s")
                compare(pill.opacity, 1)
                compare(back.opacity, 1)
                verify(pill.visible, "pill.visible")
                verify(back.visible, "back.visible")

                popup.close()
                advanceUntil(() => !popup.visible, "use " + use + ": closed")
                verify(countdown.running, "use " + use + ": the countdown once it has gone")
                advance(page.controlsAutoHideIntervalMs - 100)
                verify(page.controlsVisible, "use " + use + ": not before the countdown ends")
                advance(200)
                verify(!page.controlsVisible, "use " + use + ": hidden when it ends")
                advance(300)
                compare(pill.opacity, 0)
                compare(back.opacity, 0)
            }
        }

        function test_menuLeavesTheTimelineInSight_data() {
            return [
                { tag: "640 x 720, two rows", width: 640, height: 720, language: "en", wrapped: true },
                { tag: "640 x 720, two rows, Arabic", width: 640, height: 720, language: "ar", wrapped: true },
                { tag: "1280 x 800, one row", width: 1280, height: 800, language: "en", wrapped: false }
            ]
        }

        // On each of its pages the open settings menu stands clear of the elapsed time and the seek
        // bar, also where the pill takes two rows and the settings button is in the second, and it
        // stays inside the window.
        function test_menuLeavesTheTimelineInSight(row) {
            SettingsController.language = row.language
            host.width = row.width
            host.height = row.height
            const page = pausedPage(longMaster, 2000)
            tryCompare(page, "width", row.width, 60000)
            tryCompare(page, "height", row.height, 60000)
            const pill = pillOf(page)
            compare(pill.controlsWrapped, row.wrapped)
            const menu = named(page, "videoSettingsMenu")
            waitUntil(() => menu.qualities.length > 2, "the variants in the menu")
            const windowRect = item => item.mapToItem(null, 0, 0, item.width, item.height)
            const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width
                                       && a.y < b.y + b.height && b.y < a.y + a.height
            const timeline = ["videoElapsedTime", "videoSeekSlider", "videoDurationTime", "videoPlayPauseButton"]
            for (const type of ["", "quality", "speed", "audio"]) {
                page.showControls()
                menu.open()
                tryVerify(() => menu.opened, 60000, "the menu open")
                if (type !== "")
                    menu.openPage(type)
                const stack = named(menu.contentItem, "playerSettingsStack")
                tryVerify(() => !stack.busy, 60000, "on its page")
                const shown = windowRect(menu.background)
                verify(shown.y >= 0 && shown.x >= 0 && shown.x + shown.width <= row.width,
                       (type || "main") + ": inside the window: " + shown)
                for (const name of timeline) {
                    const control = windowRect(named(pill, name))
                    verify(!overlaps(shown, control), (type || "main") + ": the menu at " + shown + " clear of "
                           + name + " at " + control)
                }
                menu.close()
                tryVerify(() => !menu.visible, 60000, "closed")
            }
        }

        // --- The identity badge -------------------------------------------------------------------------

        function test_badgeClearOfThePill_data() {
            return [
                { tag: "640 x 640, two rows", width: 640, height: 640, wrapped: true },
                { tag: "1280 x 720, one row", width: 1280, height: 720, wrapped: false }
            ]
        }

        // Wherever the badge glides, its digits stand above the pill and clear of the back button,
        // in a small window too, where the pill takes two rows.
        function test_badgeClearOfThePill(row) {
            host.width = row.width
            host.height = row.height
            const page = open(lecture(root.hourLecture))
            waitForSurface(page)
            tryCompare(page, "width", row.width, 60000)
            tryCompare(page, "height", row.height, 60000)
            const pill = pillOf(page)
            compare(pill.controlsWrapped, row.wrapped)
            const watermark = named(page, "videoWatermark")
            // The learner of these tests has no number: the badge is given one, for its size.
            watermark.watermarkText = "+20 100 555 1234"
            compare(watermark.displayText, "51234")
            const badge = named(watermark, "watermarkBadge")
            const back = named(page, "videoBackButton")
            // The badge glides to each new place: the held clock lets it arrive.
            TestSetup.holdAnimations()
            for (const ratios of [[0.72, 0.82], [0.08, 0.78], [0.86, 0.10], [0.08, 0.10]]) {
                watermark.positionRatioX = ratios[0]
                watermark.positionRatioY = ratios[1]
                TestSetup.advanceAnimations(1000)
                const place = badge.mapToItem(page, 0, 0)
                const pillTop = pill.mapToItem(page, 0, 0).y
                verify(place.y + badge.height <= pillTop,
                       "the badge at " + ratios + " ends at " + (place.y + badge.height) + ", the pill starts at "
                       + pillTop)
                verify(place.y >= back.y + back.height || place.x >= back.x + back.width,
                       "the badge at " + ratios + " is clear of the back button")
            }
        }

        // --- Arabic ------------------------------------------------------------------------------------

        function test_arabicKeepsTheChronology() {
            SettingsController.language = "ar"
            const page = pausedPage(longMaster, 4000)
            const order = ["videoSeekBackwardButton", "videoPlayPauseButton", "videoSeekForwardButton",
                           "videoElapsedTime", "videoSeekSlider", "videoDurationTime"]
            let previous = -1
            for (const name of order) {
                const x = named(page, name).mapToItem(page, 0, 0).x
                verify(x > previous, name + " right of the one before: " + x + " after " + previous)
                previous = x
            }
            verify(/^[0-9:]+$/.test(named(page, "videoElapsedTime").text), named(page, "videoElapsedTime").text)
            verify(/^[0-9:]+$/.test(named(page, "videoDurationTime").text), named(page, "videoDurationTime").text)
            const back = named(page, "videoBackButton")
            compare(back.mapToItem(page, 0, 0).x, page.width - 24 - back.width, "top right")
            compare(back.mapToItem(page, 0, 0).y, 24)
        }

        // --- The shortcut model ------------------------------------------------------------------------

        function test_shortcutModel_data() {
            return [{ tag: "English", language: "en" }, { tag: "Arabic", language: "ar" }]
        }

        function test_shortcutModel(row) {
            SettingsController.language = row.language
            const page = open(lecture(longMaster))
            const model = page.shortcutModel
            compare(named(page, "videoShortcutsOverlay").shortcutModel, model)
            compare(model.length, root.expectedModel.length)
            for (let group = 0; group < model.length; ++group) {
                const expected = root.expectedModel[group]
                const rows = model[group].shortcuts
                compare(rows.length, expected[1].length, expected[0] + " rows")
                if (row.language === "en")
                    compare(model[group].category, expected[0])
                else
                    verify(model[group].category !== expected[0] && model[group].category !== "",
                           expected[0] + " translated")
                for (let index = 0; index < rows.length; ++index) {
                    const [key, desc] = expected[1][index]
                    if (row.language === "en") {
                        compare(rows[index].key, key)
                        compare(rows[index].desc, desc)
                        continue
                    }
                    verify(rows[index].desc !== desc && rows[index].desc !== "", desc + " translated")
                    if (root.translatedKeys.indexOf(key) >= 0)
                        verify(rows[index].key !== key && rows[index].key !== "", key + " translated")
                    else
                        compare(rows[index].key, key, "a key name stays as written")
                }
            }
        }
    }
}
