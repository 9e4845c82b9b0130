import QtQuick
import Quorin

// A round icon that pops up in the middle of its parent for a moment, to confirm a keyboard or
// pointer action: in with an overshoot, a short hold, out while it grows. A new show() replaces the
// icon at once and starts the pop over, from the start values each step names, so calls never
// queue. The hold is fixed; only the pop's two steps follow the animation speed.
Item {
    id: overlay

    function show(iconPath) {
        icon.source = iconPath
        pop.restart()
    }

    anchors.centerIn: parent
    width: 80
    height: 80
    z: 9999
    opacity: 0.0
    scale: 0.5
    visible: opacity > 0.01

    Rectangle {
        objectName: "actionFeedbackDisc"
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.65)
        // On top of the opacity it inherits: the disc fades faster than the icon above it.
        opacity: overlay.opacity
    }

    // The player's icons are white already: drawn as they are, not tinted.
    Image {
        id: icon

        objectName: "actionFeedbackIcon"
        anchors.centerIn: parent
        width: 48
        height: 48
        sourceSize.width: 48
        sourceSize.height: 48
        fillMode: Image.PreserveAspectFit
        opacity: 0.9
    }

    SequentialAnimation {
        id: pop

        ParallelAnimation {
            NumberAnimation {
                target: overlay
                property: "opacity"
                from: 0.0
                to: 1.0
                duration: Theme.animDurationShort
                easing.type: Easing.OutBack
            }
            NumberAnimation {
                target: overlay
                property: "scale"
                from: 0.5
                to: 1.0
                duration: Theme.animDurationShort
                easing.type: Easing.OutBack
            }
        }
        PauseAnimation {
            duration: 300
        }
        ParallelAnimation {
            NumberAnimation {
                target: overlay
                property: "opacity"
                from: 1.0
                to: 0.0
                duration: Theme.animDurationShort
                easing.type: Easing.InCubic
            }
            NumberAnimation {
                target: overlay
                property: "scale"
                from: 1.0
                to: 1.2
                duration: Theme.animDurationShort
                easing.type: Easing.InCubic
            }
        }
    }
}
