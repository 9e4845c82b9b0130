import QtQuick
import QtQuick.Controls
import QtMultimedia
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of player_leave_bench: the real lecture page pushed on a page stack, on a lecture of an origin
// answering on a thread of its own, and left as a user leaves it: by its back action, or by closing the
// picture-in-picture window that took its picture.
Window {
    id: window

    readonly property var page: stack.currentItem && stack.currentItem.objectName === "videoPlayerPage"
                                ? stack.currentItem : null
    // Where the picture-in-picture window would show the lecture.
    readonly property var pictureInPictureSink: pictureInPicture.videoSink

    function openLecture(videoUrl, lectureId, startMs) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml", {
                       videoUrl: videoUrl,
                       lectureId: lectureId,
                       courseId: "bench",
                       videoTitle: "Bench lecture",
                       courseTitle: "Bench course",
                       initialPositionMs: startMs
                   }, StackView.Immediate)
    }

    function restoring() {
        return StreamController.restorationActive
    }

    function leave() {
        if (page)
            page.leavePlayer()
    }

    // What the page and the picture-in-picture window do between them, without the grab of a still.
    function moveToPictureInPicture() {
        VideoPlaybackSession.enterPictureInPicture("")
        stack.pop(StackView.Immediate)
        VideoPlaybackSession.bindPictureInPicture(pictureInPicture, VideoPlaybackSession.generation)
    }

    function closePictureInPicture() {
        VideoPlaybackSession.stop("pip_close")
    }

    width: 1280
    height: 720
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {}
    }

    VideoOutput {
        id: pictureInPicture

        width: 320
        height: 180
    }
}
