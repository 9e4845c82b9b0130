import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The scene of player_first_frame_bench: the real lecture page pushed on a page stack, on a lecture
// of the in-process fixture server, driven as a user would.
Window {
    id: window

    readonly property var page: stack.currentItem && stack.currentItem.objectName === "videoPlayerPage"
                                ? stack.currentItem : null

    function openLecture(path, lectureId) {
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml", {
                       videoUrl: Fixture.url(path),
                       lectureId: lectureId,
                       courseId: "bench",
                       videoTitle: "Bench lecture",
                       courseTitle: "Bench course",
                       initialPositionMs: 0
                   }, StackView.Immediate)
    }

    function fixtureUrl(path) {
        return String(Fixture.url(path))
    }

    function togglePlayback() {
        page.togglePlayback()
    }

    function seek(positionMs) {
        StreamController.seek(page.mediaPlayer, positionMs)
    }

    function leave() {
        if (page)
            page.leavePlayer()
    }

    width: 1280
    height: 720
    visible: true

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {}
    }
}
