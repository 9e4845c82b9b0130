import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The picture-in-picture window of the real application window, on a desktop of two named
// screens: a lecture played on the real page goes there with "i", plays on in the window, obeys
// its keys, returns to a page of its own and closes, and goes there and back again and again in
// one run; the window keeps its geometry and its screen in the settings store, and fades its
// controls only while the lecture plays. A window that cannot show gives the picture back to a
// page.
Item {
    id: root

    width: 400
    height: 300

    readonly property url mainDocument: "qrc:/qt/qml/Quorin/ui/screens/Main.qml"
    readonly property url playerDocument: "qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml"
    readonly property string master: "/media/playback/master/master.m3u8"
    readonly property int savedWidth: 560
    readonly property int rightOffset: 40
    readonly property int bottomOffset: 30
    // The screens of two-screens.json, the first the primary one.
    readonly property string firstScreen: "Left-1"
    readonly property string secondScreen: "Right-2"

    QtObject {
        id: notAWindow
    }

    SignalSpy {
        id: stopped

        target: VideoPlaybackSession
        signalName: "sessionStopped"
    }

    TestCase {
        id: testCase

        name: "VideoPictureInPicture"
        when: windowShown

        readonly property int mediaTimeout: 60000
        property Component mainComponent: null
        property int serial: 0
        property var window: null

        function initTestCase() {
            mainComponent = Qt.createComponent(root.mainDocument)
            compare(mainComponent.status, Component.Ready, mainComponent.errorString())
        }

        function init() {
            // Without an audio server the player logs its refusal; on a loaded machine GStreamer
            // warns of the frames it dropped; the offscreen platform cannot raise the main window
            // the picture returns to.
            failOnWarning(/^(?![\s\S]*(Failed to connect: Connection refused|A lot of buffers are being dropped|this computer is too slow|This plugin does not support raise))/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            TestSetup.setAudioRoute("Speakers")
            // A place kept from an earlier showing, read as each test's window is made.
            TestSetup.setStoredPreference("picture_in_picture/savedWidth", root.savedWidth)
            TestSetup.setStoredPreference("picture_in_picture/rightOffset", root.rightOffset)
            TestSetup.setStoredPreference("picture_in_picture/bottomOffset", root.bottomOffset)
            TestSetup.setStoredPreference("picture_in_picture/screenName", undefined)
            for (const key of ["fillVideo", "volume", "muted", "lastNonzeroVolume"])
                TestSetup.setStoredPreference("video_player/" + key, undefined)
            VideoPlaybackSession.setAudioState(1.0, false)
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            stopped.clear()
            window = makeWindow()
        }

        function cleanup() {
            TestSetup.releaseAnimations()
            const stack = window ? stackOf(window) : null
            if (stack)
                stack.pop(null, StackView.Immediate)
            VideoPlaybackSession.stop("test_reset")
            Fixture.reset()
            SettingsController.animationSpeedMultiplier = 1
        }

        function makeWindow() {
            const made = createTemporaryObject(mainComponent, root)
            verify(made, mainComponent.errorString())
            const loader = findChild(made.contentItem, "pageStackLoader")
            tryCompare(loader, "status", Loader.Ready, 60000)
            tryCompare(stackOf(made), "busy", false, 60000)
            made.requestActivate()
            tryCompare(made, "active", true, 60000)
            return made
        }

        function stackOf(made) {
            return findChild(findChild(made.contentItem, "pageStackLoader").item, "stackView")
        }

        function pipWindow() {
            const wrapper = findChild(window.contentItem, "pageStackLoader").item
            for (let index = 0; index < wrapper.resources.length; ++index) {
                if (wrapper.resources[index].objectName === "pictureInPictureWindow")
                    return wrapper.resources[index]
            }
            fail("no picture-in-picture window")
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function waitUntil(condition, what) {
            tryVerify(condition, mediaTimeout, what)
        }

        // A lecture of the fixture on the real page, playing past a second and a half.
        function playingPage() {
            serial += 1
            const descriptor = {
                videoUrl: Fixture.url(root.master),
                lectureId: "pip-" + serial,
                courseId: "c-1",
                sectionId: "s-1",
                videoTitle: "Lecture " + serial,
                courseTitle: "Foundations of Physics",
                posterUrl: "",
                watermarkEnabled: true,
                headphonesRequired: false,
                initialPositionMs: 0
            }
            LearningProgress.recordOpened(descriptor.lectureId, descriptor.courseId, descriptor.sectionId,
                                          descriptor.videoTitle, descriptor.courseTitle, "VIDEO", "",
                                          descriptor.videoUrl, false)
            Fixture.respond("contents/" + descriptor.lectureId + "/progress", 200, { isCompleted: false })
            const stack = stackOf(window)
            stack.push(root.playerDocument, descriptor, StackView.Immediate)
            const page = stack.currentItem
            compare(page.objectName, "videoPlayerPage")
            waitUntil(() => page.sessionOwned, "the page's session")
            waitUntil(() => VideoPlaybackSession.player && VideoPlaybackSession.player.position > 1500
                      && VideoPlaybackSession.player.playbackState === MediaPlayer.PlayingState, "playing")
            return page
        }

        // "i" on the page's window: the window shows, playing on.
        function enterFromPage() {
            return enterFrom(playingPage())
        }

        function enterFrom(page) {
            window.requestActivate()
            tryCompare(window, "active", true, 60000)
            // A page the shell brought back slides in first; its shortcuts wait for that.
            tryCompare(stackOf(window), "busy", false, 60000)
            page.forceActiveFocus()
            TestSetup.sendKey(window, Qt.Key_I, "i")
            const pip = pipWindow()
            tryCompare(pip, "visible", true, 60000)
            tryCompare(pip, "active", true, 60000)
            return pip
        }

        function test_enter() {
            const pip = enterFromPage()
            verify(VideoPlaybackSession.inPictureInPicture)
            compare(stackOf(window).currentItem.objectName !== "videoPlayerPage", true, "the page has gone")
            verify(pip.flags & Qt.Tool)
            verify(pip.flags & Qt.FramelessWindowHint)
            verify(pip.flags & Qt.WindowStaysOnTopHint)
            compare(pip.boundGeneration, VideoPlaybackSession.generation)
            compare(pip.transientParent, null)
            // The kept width and distances from the corner of its own screen's available area.
            const area = PipGeometry.availableArea(pip)
            verify(area.width > root.savedWidth, "an area of " + area.width)
            compare(pip.screen.name, root.firstScreen, "no screen kept: the primary one")
            compare(pip.width, root.savedWidth)
            compare(pip.x + pip.width, area.x + area.width - root.rightOffset)
            compare(pip.y + pip.height, area.y + area.height - root.bottomOffset)
            compare(pip.geometryReady, true)
            const output = named(pip.contentItem, "pipVideoOutput")
            const snapshot = named(pip.contentItem, "pipSnapshot")
            compare(VideoPlaybackSession.frameRelay.output, output)
            // The grabbed frame stands until the window's own first frame.
            if (!VideoPlaybackSession.pipFrameReady) {
                verify(snapshot.visible)
                verify(!output.visible)
            }
            const frames = TestSetup.countFrames(output)
            waitUntil(() => frames.frames > 3, "frames in the window")
            waitUntil(() => VideoPlaybackSession.pipFrameReady, "the window's own frame")
            verify(!snapshot.visible)
            verify(output.visible)
            const overlay = named(pip.contentItem, "pipControlsOverlay")
            compare(overlay.videoTitle, VideoPlaybackSession.descriptor.videoTitle)
            compare(overlay.courseTitle, "Foundations of Physics")
            compare(pip.title, "Picture in picture")
        }

        // Under Wayland the compositor places the window: it is the main window's transient, and
        // only its size is restored.
        function test_wayland() {
            const pip = pipWindow()
            pip.platformName = "wayland"
            compare(pip.transientParent, window, "before the first showing")
            const place = Qt.point(pip.x, pip.y)
            const shown = enterFromPage()
            compare(shown, pip)
            compare(pip.width, root.savedWidth)
            compare(Qt.point(pip.x, pip.y), place, "x and y untouched")
            compare(pip.transientParent, window)
        }

        function test_keys() {
            const pip = enterFromPage()
            const player = VideoPlaybackSession.player
            const intended = StreamController.playbackIntended
            TestSetup.sendKey(pip, Qt.Key_Space, " ")
            tryCompare(StreamController, "playbackIntended", !intended, 60000)
            TestSetup.sendKey(pip, Qt.Key_K, "k")
            tryCompare(StreamController, "playbackIntended", intended, 60000)
            waitUntil(() => player.playbackState === MediaPlayer.PlayingState && player.position > 3000, "playing on")

            const seeks = [
                { key: Qt.Key_J, text: "j", delta: -10000 },
                { key: Qt.Key_L, text: "l", delta: 10000 },
                { key: Qt.Key_Left, text: "", delta: -5000 },
                { key: Qt.Key_Right, text: "", delta: 5000 }
            ]
            for (const seek of seeks) {
                const before = player.position
                TestSetup.sendKey(pip, seek.key, seek.text)
                const target = Math.max(0, Math.min(player.duration, before + seek.delta))
                waitUntil(() => Math.abs(player.position - target) < 2500, seek.text + " " + seek.delta + " from " + before)
            }

            const stored = TestSetup.storedPreference("video_player/muted")
            TestSetup.sendKey(pip, Qt.Key_M, "m")
            compare(VideoPlaybackSession.muted, true)
            TestSetup.sendKey(pip, Qt.Key_M, "m")
            compare(VideoPlaybackSession.muted, false)
            compare(TestSetup.storedPreference("video_player/muted"), stored, "the window stores nothing")
        }

        // The identity badge stays clear of the control pill wherever it moves, down to the
        // smallest window, so its digits are never covered while the controls show.
        function test_badgeClearOfThePill() {
            const pip = enterFromPage()
            const watermark = named(pip.contentItem, "pipWatermark")
            const badge = named(watermark, "watermarkBadge")
            const pill = named(pip.contentItem, "pipControlPill")
            pip.width = pip.minimumWidth
            tryCompare(pip, "height", pip.minimumHeight, 60000)
            // The badge glides to each new place: the held clock lets it arrive.
            TestSetup.holdAnimations()
            for (const ratios of [[0.72, 0.82], [0.08, 0.78], [0.86, 0.10]]) {
                watermark.positionRatioX = ratios[0]
                watermark.positionRatioY = ratios[1]
                TestSetup.advanceAnimations(1000)
                const place = badge.mapToItem(pip.contentItem, 0, 0)
                const pillTop = pill.mapToItem(pip.contentItem, 0, 0).y
                verify(place.y + badge.height <= pillTop && place.y >= 0,
                       "the badge at " + ratios + " stands above the pill: " + place.y + " + " + badge.height
                       + " against " + pillTop)
            }
        }

        function test_return_data() {
            return [
                { tag: "i", way: "i" },
                { tag: "Escape", way: "escape" },
                { tag: "double tap", way: "doubleTap" }
            ]
        }

        function test_return(data) {
            const pip = enterFromPage()
            const generation = VideoPlaybackSession.generation
            verify(Fixture.settle())
            const masterRequests = Fixture.requestCount(root.master)
            if (data.way === "i")
                TestSetup.sendKey(pip, Qt.Key_I, "i")
            else if (data.way === "escape")
                TestSetup.sendKey(pip, Qt.Key_Escape, "")
            else
                TestSetup.sendClicks(pip, pip.width / 2, pip.height / 2, 2, 60)
            tryCompare(pip, "visible", false, 60000)
            const stack = stackOf(window)
            tryVerify(() => stack.currentItem.objectName === "videoPlayerPage", 60000, "the page again")
            const page = stack.currentItem
            waitUntil(() => page.sessionOwned, "the page owns the session again")
            compare(page.openedGeneration, generation, "open found the lecture playing")
            compare(VideoPlaybackSession.generation, generation)
            compare(stopped.count, 0)
            verify(Fixture.settle())
            compare(Fixture.requestCount(root.master), masterRequests, "no new request for the master")
            // The place was saved as the window was hidden.
            compare(Number(TestSetup.storedPreference("picture_in_picture/savedWidth")), pip.width)
            verify(TestSetup.storedPreference("picture_in_picture/rightOffset") !== undefined)
            verify(TestSetup.storedPreference("picture_in_picture/bottomOffset") !== undefined)
            // The settings write their changes a moment later, on a timer of their own.
            tryVerify(() => String(TestSetup.storedPreference("picture_in_picture/screenName")) === pip.screen.name,
                      60000, "the screen kept: " + pip.screen.name)
        }

        function test_enteredAgainAndAgain_data() {
            return [
                { tag: "no screen kept", kept: undefined, screen: root.firstScreen },
                { tag: "a screen kept", kept: root.secondScreen, screen: root.secondScreen },
                { tag: "a screen kept that is gone", kept: "Gone-3", screen: root.firstScreen }
            ]
        }

        // Three times in one run, by "i", by the pill's button and by "i" again: each time the
        // window shows on the screen kept (or, with none or one that is gone, where it is) with a
        // moving picture, and each return shows it on a page again. From the second time on, the
        // window finds the screen name its last hiding kept.
        function test_enteredAgainAndAgain(data) {
            // The window reads what is kept when it is made: the one made for every test goes, and
            // one made after the screen is kept takes its place.
            window.destroy()
            window = null
            // Gone, with its settings, before the store changes under them.
            wait(0)
            TestSetup.setStoredPreference("picture_in_picture/screenName", data.kept)
            window = makeWindow()
            const stack = stackOf(window)
            let page = playingPage()
            for (let round = 1; round <= 3; ++round) {
                const what = "round " + round + ": "
                let pip = null
                if (round === 2) {
                    page.showControls()
                    const button = named(page, "videoPictureInPictureButton")
                    tryVerify(() => named(page, "videoControlPill").opacity === 1, 60000, what + "the pill")
                    // The page stack takes no clicks while the page slides in.
                    tryCompare(stack, "busy", false, 60000)
                    const centre = button.mapToItem(null, button.width / 2, button.height / 2)
                    TestSetup.sendClicks(window, centre.x, centre.y, 1, 60, Qt.LeftButton)
                    pip = pipWindow()
                    tryCompare(pip, "visible", true, 60000)
                } else {
                    pip = enterFrom(page)
                }
                verify(VideoPlaybackSession.inPictureInPicture, what + "in picture-in-picture")
                tryVerify(() => stack.currentItem !== page, 60000, what + "the page has gone")
                compare(pip.screen.name, data.screen, what + "the screen")
                const area = PipGeometry.availableArea(pip)
                verify(pip.x >= area.x && pip.x + pip.width <= area.x + area.width, what + "placed on its screen")
                const output = named(pip.contentItem, "pipVideoOutput")
                compare(VideoPlaybackSession.frameRelay.output, output)
                const windowFrames = TestSetup.countFrames(output)
                waitUntil(() => windowFrames.frames > 3 && VideoPlaybackSession.pipFrameReady,
                          what + "a moving picture in the window")

                TestSetup.sendKey(pip, Qt.Key_I, "i")
                tryCompare(pip, "visible", false, 60000)
                compare(TestSetup.unmetWithin({
                    "stack.currentItem.objectName === \"videoPlayerPage\"": () => stack.currentItem.objectName === "videoPlayerPage",
                    "stack.currentItem !== page": () => stack.currentItem !== page
                }, 60000), "", what + "a page again")
                page = stack.currentItem
                waitUntil(() => page.sessionOwned, what + "the page owns the session")
                const pageFrames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
                waitUntil(() => pageFrames.frames > 3, what + "a moving picture on the page")
            }
            compare(stopped.count, 0)
        }

        // A window that cannot show (here an owner that is no window, under Wayland) leaves no
        // lecture playing where nobody sees it: the page comes back with the picture.
        function test_aWindowThatCannotShowGivesThePageBack() {
            const pip = pipWindow()
            pip.platformName = "wayland"
            pip.ownerWindow = notAWindow
            ignoreWarning(/The picture-in-picture window could not be shown/)
            const page = playingPage()
            const generation = VideoPlaybackSession.generation
            window.requestActivate()
            tryCompare(window, "active", true, 60000)
            page.forceActiveFocus()
            TestSetup.sendKey(window, Qt.Key_I, "i")
            const stack = stackOf(window)
            compare(TestSetup.unmetWithin({
                "stack.currentItem.objectName === \"videoPlayerPage\"": () => stack.currentItem.objectName === "videoPlayerPage",
                "stack.currentItem !== page": () => stack.currentItem !== page
            }, 60000), "", "a page again")
            verify(!pip.visible)
            const back = stack.currentItem
            waitUntil(() => back.sessionOwned, "the page owns the session")
            verify(!VideoPlaybackSession.inPictureInPicture)
            compare(VideoPlaybackSession.generation, generation, "the same playback")
            const frames = TestSetup.countFrames(back.loadedPlayerItem.videoOutput)
            waitUntil(() => frames.frames > 3, "a moving picture on the page")
            compare(stopped.count, 0)
        }

        function test_close() {
            const pip = enterFromPage()
            const lectureId = VideoPlaybackSession.descriptor.lectureId
            const revision = LearningProgress.revision
            pip.close()
            tryCompare(pip, "visible", false, 60000)
            compare(stopped.count, 1)
            compare(stopped.signalArguments[0][0], "pip_close")
            verify(LearningProgress.revision > revision, "the position was told to the other views")
            verify(LearningProgress.resumePosition(lectureId) > 1000)

            // Outside picture-in-picture a close only closes.
            pip.close()
            compare(stopped.count, 1)
        }

        function test_controlsFade_data() {
            return [
                { tag: "playing", state: "playing", fades: true },
                { tag: "paused", state: "paused", fades: false },
                { tag: "focused", state: "focused", fades: false }
            ]
        }

        function test_controlsFade(data) {
            const pip = enterFromPage()
            const overlay = named(pip.contentItem, "pipControlsOverlay")
            pip.controlsAutoHideInterval = 100
            const timer = named(pip, "pipControlsTimer")
            if (data.state === "paused") {
                VideoPlaybackSession.togglePlayback()
                waitUntil(() => VideoPlaybackSession.player.playbackState === MediaPlayer.PausedState, "paused")
            } else if (data.state === "focused") {
                named(pip.contentItem, "pipMuteButton").forceActiveFocus()
                verify(pip.controlsHaveFocus)
            }
            pip.revealControls()
            if (data.fades) {
                tryCompare(pip, "controlsVisible", false, 60000)
                tryCompare(overlay, "visible", false, 60000)
            } else {
                // The countdown, if it ran at all, has ended: the controls stand.
                tryVerify(() => !timer.running, 60000)
                tryCompare(overlay, "opacity", 1, 60000)
                verify(overlay.visible)
            }
        }
    }
}
