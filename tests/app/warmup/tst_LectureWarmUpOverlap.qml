import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The process's first lecture opened at once as its lectures show, while the lecture warm-up
// starts beside it: the lecture plays to its picture, keeps playing as the warm-up makes and drops
// its own lecture page, and leaves as any other; the warm-up ends and opens no lecture of its own.
// A program of its own, so the lecture is the first of its process.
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

        function test_aLectureOpenedAsTheIntentShows() {
            compare(VideoPlaybackSession.generation, 0, "the first lecture of the process")
            const intent = TestSetup.lectureIntent()
            const warmUp = TestSetup.warmUp(root.Window.window, intent)
            verify(warmUp !== null)

            intent.lecturesShown()
            const page = pushLecture("opened-at-once")
            verify(page !== null)
            tryVerify(() => page.loadedPlayerItem !== null, mediaTimeout, "the surface loads")
            const frames = TestSetup.countFrames(page.loadedPlayerItem.videoOutput)
            tryVerify(() => frames.frames > 0, mediaTimeout, "the lecture's picture")
            tryVerify(() => warmUp.finished, mediaTimeout, "the warm-up ends beside it")
            verify(warmUp.preloadedElements > 0, "the pipeline's elements were loaded")

            // The warm-up's own page came and went meanwhile: the student's lecture still plays.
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
