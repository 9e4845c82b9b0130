import QtQuick
import Quorin

// What stands in the start panel's place while the attempt is being started: bars the shape of a
// question and its options, pulsing unless motion is reduced.
Rectangle {
    id: quizStartingShimmer

    required property bool reducedMotion
    property real pulseOpacity: 0.46
    readonly property color barColor: Theme.isDark ? Theme.surfaceMuted : Theme.backgroundElevated

    color: Theme.surface
    radius: Theme.radius
    border.width: 1
    border.color: Theme.border

    SequentialAnimation on pulseOpacity {
        running: quizStartingShimmer.visible && !quizStartingShimmer.reducedMotion
        loops: Animation.Infinite

        NumberAnimation {
            to: 0.78
            duration: 550
        }
        NumberAnimation {
            to: 0.46
            duration: 550
        }
    }

    Column {
        width: Math.min(720, quizStartingShimmer.width - 64)
        anchors.centerIn: parent
        spacing: 18

        Repeater {
            model: [{ share: 0.72, height: 26 }, { share: 0.96, height: 58 }, { share: 0.96, height: 58 },
                { share: 0.82, height: 58 }]

            Rectangle {
                required property var modelData
                required property int index

                objectName: "quizShimmerBar-" + index
                // At the reading start: mirrored with the window in right-to-left.
                anchors.left: parent.left
                width: parent.width * modelData.share
                height: modelData.height
                radius: Theme.radius
                color: quizStartingShimmer.barColor
                opacity: quizStartingShimmer.pulseOpacity
            }
        }
    }
}
