import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The start-up's lecture warm-up on the real playback parts: it waits for a page of lectures to
// show (nothing runs while the client is idle, however its window draws), then sets up once what
// the process's first lecture would (the media pipeline's plugins, the lecture page made once
// outside any window) and opens no lecture; the first lecture after it plays as usual.
Item {
    id: root

    width: 400
    height: 300

    // 12 s, video only.
    readonly property string master: "/media/playback/master/master.m3u8"
    readonly property url lecturePage: "qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml"

    // Changed to have the test window draw a frame.
    Rectangle {
        id: marker

        width: 10
        height: 10
        color: "black"
    }

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {}
    }

    // A window of its own that is not shown until a test shows it.
    Window {
        id: hiddenWindow

        width: 100
        height: 100
        visible: false

        Rectangle {
            anchors.fill: parent
            color: "white"
        }
    }

    TestCase {
        name: "LectureWarmUp"
        when: windowShown

        readonly property int mediaTimeout: 60000

        property var warmUp: null

        // Returns once the event loop has run the given number of passes: whatever was queued
        // before has run by then.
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

        function allowOnlyPlaybackEnvironmentWarnings() {
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
        }

        SignalSpy {
            id: startedSpy

            signalName: "startedChanged"
        }

        // The warm-up runs before any other test: no lecture has been opened in this process, so
        // one opened by the warm-up would show.
        function initTestCase() {
            allowOnlyPlaybackEnvironmentWarnings()
            compare(VideoPlaybackSession.generation, 0)
            const intent = TestSetup.lectureIntent()
            warmUp = TestSetup.warmUp(root.Window.window, intent)
            verify(warmUp !== null)
            startedSpy.target = warmUp
            // Idle: the window draws and the event loop turns past whatever a start at its frame
            // (without a settle) would have queued.
            marker.color = "red"
            verify(waitForRendering(marker))
            afterEventLoopPasses(10)
            verify(!warmUp.started, "nothing runs while the client is idle")

            intent.lecturesShown()
            verify(!warmUp.started, "not within the call that tells the intent")
            tryVerify(() => warmUp.finished, mediaTimeout, "the warm-up ends")
            compare(startedSpy.count, 1)
            verify(warmUp.preloadedElements > 0, "the pipeline's elements were loaded")
            compare(VideoPlaybackSession.generation, 0, "no lecture was opened")
            compare(VideoPlaybackSession.player, null, "no media player was made")
            verify(!VideoPlaybackSession.active)
            compare(Fixture.requests(root.master).length, 0, "no media was asked for")

            // A later page of lectures tells it again: nothing starts anew.
            intent.lecturesShown()
            afterEventLoopPasses(10)
            compare(startedSpy.count, 1, "the warm-up runs once")
        }

        function init() {
            allowOnlyPlaybackEnvironmentWarnings()
        }

        function cleanup() {
            VideoPlaybackSession.stop("test_reset")
        }

        // Outside a window a lecture page loads no video surface, so it never opens the session;
        // placed in one, the same page plays.
        function test_aPageOutsideAWindowOpensNothing() {
            const component = Qt.createComponent(root.lecturePage)
            compare(component.status, Component.Ready, component.errorString())
            const generation = VideoPlaybackSession.generation
            const page = component.createObject(null, {
                                                    videoUrl: Fixture.url(root.master),
                                                    lectureId: "warm-up-outside",
                                                    courseId: "c-1"
                                                })
            verify(page !== null)
            const loader = findChild(page, "videoPlayerLoader")
            verify(loader !== null)
            verify(!loader.active, "no surface outside a window")
            afterEventLoopPasses(5)
            compare(VideoPlaybackSession.generation, generation)
            verify(!VideoPlaybackSession.active)

            page.parent = root
            page.anchors.fill = root
            tryVerify(() => VideoPlaybackSession.generation === generation + 1, mediaTimeout,
                      "the page in a window opens its lecture")
            compare(VideoPlaybackSession.descriptor.lectureId, "warm-up-outside")
            page.destroy()
            tryVerify(() => !VideoPlaybackSession.active, mediaTimeout, "the destroyed page stops its lecture")
        }

        // A lecture pushed after the warm-up plays to its picture and leaves as any other.
        function test_aLectureAfterTheWarmUpPlays() {
            const page = stack.push(root.lecturePage, {
                                        videoUrl: Fixture.url(root.master),
                                        lectureId: "after-warm-up",
                                        courseId: "c-1"
                                    }, StackView.Immediate)
            verify(page !== null)
            tryVerify(() => page.loadedPlayerItem !== null, mediaTimeout, "the surface loads")
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            tryVerify(() => frames.frames > 0, mediaTimeout, "the lecture's picture")
            compare(VideoPlaybackSession.descriptor.lectureId, "after-warm-up")
            page.leavePlayer()
            tryVerify(() => stack.depth === 1, mediaTimeout)
            verify(!VideoPlaybackSession.active)
        }

        // A lecture that opens as its list shows, before the warm-up's first step: nothing of the
        // warm-up runs, and it is over.
        function test_aLectureOpenedFirstLeavesItNothingToDo() {
            const intent = TestSetup.lectureIntent()
            const stepping = TestSetup.warmUp(root.Window.window, intent)
            verify(stepping !== null)
            intent.lecturesShown()
            intent.lectureOpens()
            tryVerify(() => stepping.finished, mediaTimeout, "over")
            verify(stepping.steppedAside)
            verify(!stepping.started, "nothing of it ran")
            compare(stepping.preloadedElements, 0)
            compare(stepping.releasedBytes, 0, "no page handed back")
        }

        // A window that shows and draws is no intent either: the warm-up waits for its lectures.
        function test_waitsForTheIntentWhateverItsWindowDraws() {
            const intent = TestSetup.lectureIntent()
            const waiting = TestSetup.warmUp(hiddenWindow, intent)
            verify(waiting !== null)
            hiddenWindow.visible = true
            verify(waitForRendering(hiddenWindow.contentItem))
            afterEventLoopPasses(10)
            verify(!waiting.started, "a drawn window is no intent to watch")
            intent.lecturesShown()
            tryVerify(() => waiting.finished, mediaTimeout, "the warm-up ends once lectures show")
            hiddenWindow.visible = false
        }
    }
}
