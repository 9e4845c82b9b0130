import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The process's first lecture opened as soon as the lecture warm-up has started: the warm-up steps
// aside, the lecture plays to its picture, keeps playing as the warm-up's step under way ends, and
// leaves as any other; the warm-up opens no lecture of its own, and the next lecture plays. A
// program of its own, so the lecture is the first of its process.
Item {
    id: root

    width: 400
    height: 300

    // 12 s, video only.
    readonly property string master: "/media/playback/master/master.m3u8"
    readonly property url lecturePage: "qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml"

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {}
    }

    TestCase {
        name: "LectureWarmUpOverlap"
        when: windowShown

        readonly property int mediaTimeout: 60000

        function init() {
            failOnWarning(new RegExp(TestSetup.unexpectedPlaybackWarnings))
        }

        function pushLecture(lectureId) {
            return stack.push(root.lecturePage, {
                                  videoUrl: Fixture.url(root.master),
                                  lectureId: lectureId,
                                  courseId: "c-1"
                              }, StackView.Immediate)
        }

        function leave(page) {
            page.leavePlayer()
            tryVerify(() => stack.depth === 1, mediaTimeout, "the page leaves")
            tryVerify(() => !VideoPlaybackSession.active, mediaTimeout, "its lecture stops")
        }

        // The process's own intent, told by the lecture page as it stands in the window.
        function test_aLectureOpenedWhileTheWarmUpRuns() {
            compare(VideoPlaybackSession.generation, 0, "the first lecture of the process")
            const warmUp = TestSetup.warmUp(root.Window.window, LectureIntent)
            verify(warmUp !== null)

            LectureIntent.lecturesShown()
            tryVerify(() => warmUp.started, mediaTimeout, "the warm-up starts")
            const page = pushLecture("opened-at-once")
            verify(page !== null)
            verify(LectureIntent.opened, "the page told that a lecture opens")
            verify(warmUp.steppedAside, "the warm-up steps aside")
            tryVerify(() => page.loadedPlayerItem !== null, mediaTimeout, "the surface loads")
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            tryVerify(() => frames.frames > 0, mediaTimeout, "the lecture's picture")
            tryVerify(() => warmUp.finished, mediaTimeout, "the warm-up ends beside it")
            compare(warmUp.releasedBytes, 0, "no page the lecture uses was handed back")

            // Whatever of the warm-up ran meanwhile: the student's lecture still plays.
            const shown = frames.frames
            tryVerify(() => frames.frames > shown, mediaTimeout, "the lecture goes on after the warm-up")
            compare(VideoPlaybackSession.generation, 1, "the warm-up opened no lecture of its own")
            compare(VideoPlaybackSession.descriptor.lectureId, "opened-at-once")
            verify(VideoPlaybackSession.active)
            leave(page)

            // The next lecture after both.
            const next = pushLecture("the-next")
            tryVerify(() => next.loadedPlayerItem !== null, mediaTimeout, "the next surface loads")
            const nextFrames = TestSetup.countFrames(next.loadedPlayerItem.videoOutput)
            tryVerify(() => nextFrames.frames > 0, mediaTimeout, "the next lecture's picture")
            compare(VideoPlaybackSession.descriptor.lectureId, "the-next")
            leave(next)
        }
    }
}
