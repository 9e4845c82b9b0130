import QtQuick
import Quorin

// What the player page shows while a position is restored: the frame grabbed before the switch,
// else the lecture's poster, under a faint veil, so the picture does not jump through the frames
// the player passes on its way to the position.
Rectangle {
    id: cover

    required property url snapshot
    required property url poster

    color: Theme.mediaBackground

    // Bound before any grab: a grabbed frame lives only as long as the grab's callback, so the
    // image must ask for it the moment the snapshot is set.
    Image {
        objectName: "videoRestorationImage"
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: cover.snapshot.toString() !== "" ? cover.snapshot : cover.poster
    }

    Rectangle {
        objectName: "videoRestorationVeil"
        anchors.fill: parent
        color: "#33000000"
    }
}
