import QtQuick
import Quorin

// What stands in the resource list's place until the first rows of a loading course arrive: a
// group heading's bar and tile-sized bars, pulsing. The pulse keeps its lowest value when motion is
// reduced.
Rectangle {
    id: branchShimmer

    property real pulse: 0.45

    objectName: "courseBranchShimmer"
    color: Theme.surface
    radius: Theme.radius

    Column {
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.smallSpacing

        Repeater {
            model: 6

            Rectangle {
                required property int index

                width: parent.width
                height: index === 0 ? 56 : 100
                radius: Theme.radius
                color: Theme.isDark ? Theme.surfaceMuted : Theme.backgroundElevated
                opacity: branchShimmer.pulse
            }
        }
    }

    SequentialAnimation on pulse {
        running: branchShimmer.visible && Theme.animDuration > 0
        loops: Animation.Infinite

        NumberAnimation {
            from: 0.45
            to: 0.75
            duration: 550
        }
        NumberAnimation {
            from: 0.75
            to: 0.45
            duration: 550
        }
    }
}
