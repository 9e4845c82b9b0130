import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Quorin
import Quorin.Controllers

// The lecture page in the client's window, pushed on a page stack over a plain page and opened as
// the course page opens a lecture of its outline: recorded as opened, at the place the progress
// store keeps for it. lecture_quit_probe drives it.
Window {
    id: host

    readonly property QtObject player: VideoPlaybackSession.player
    readonly property bool sessionActive: VideoPlaybackSession.active
    readonly property Item page: stack.depth > 1 ? stack.currentItem : null
    readonly property bool surfaceReady: page !== null && page.loadedPlayerItem !== null && page.sessionOwned

    // checkpointIntervalMs: the page's periodic checkpoints, put past the run by the probe, so that
    // after a seek only the quit writes the place.
    function openLecture(videoUrl, lectureId, checkpointIntervalMs) {
        LearningProgress.recordOpened(lectureId, "c-quit", "s-quit", "Lecture at the quit", "Quitting course",
                                      "VIDEO", "", videoUrl, false, false, false)
        stack.push("qrc:/qt/qml/Quorin/ui/components/QuorinVideoPlayer.qml", {
            videoUrl: videoUrl,
            lectureId: lectureId,
            courseId: "c-quit",
            sectionId: "s-quit",
            videoTitle: "Lecture at the quit",
            courseTitle: "Quitting course",
            watermarkEnabled: false,
            headphonesRequired: false,
            checkpointIntervalMs: checkpointIntervalMs,
            initialPositionMs: LearningProgress.resumePosition(lectureId)
        }, StackView.Immediate)
    }

    width: 960
    height: 540
    visible: true
    color: "black"

    StackView {
        id: stack

        anchors.fill: parent
        initialItem: Item {}
    }
}
