import QtQuick
import QtMultimedia

// The lecture's picture on the player page: the video output the playback session binds its
// player to. It turns transparent while a position is being restored, so that the restoration
// cover beneath shows instead of the frames the player decodes on its way there.
Item {
    id: surface

    required property int fillMode
    required property bool restoring
    readonly property alias videoOutput: output

    VideoOutput {
        id: output

        objectName: "videoOutput"
        anchors.fill: parent
        fillMode: surface.fillMode
        opacity: surface.restoring ? 0 : 1
    }
}
