import QtQuick
import Quorin
import Quorin.Controllers

// The expand mark of a section: a ">" that points along the reading direction while collapsed
// and turns down when expanded. It draws its own direction, so window mirroring stays off here.
Item {
    id: chevron

    property bool expanded: false
    property bool mirrored: SettingsController.layoutDirection === Qt.RightToLeft
    property color color: Theme.primary
    property real lineWidth: 2

    implicitWidth: 20
    implicitHeight: 20
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Item {
        id: box

        objectName: "courseTreeChevronBox"
        width: 10
        height: 10
        anchors.centerIn: parent
        // A plain numeric change: from 180 to 90 it turns back, so both directions reach "down"
        // by the shorter way.
        rotation: chevron.expanded ? 90 : chevron.mirrored ? 180 : 0

        Behavior on rotation {
            enabled: Theme.animDurationShort > 0

            NumberAnimation {
                duration: Theme.animDurationShort
                easing.type: Easing.OutCubic
            }
        }

        // Two bars meeting at the right-hand middle of the box: a mark whose turn shows the state.
        Repeater {
            model: [{ "y": 0.05, "angle": 45 }, { "y": 9.95, "angle": -45 }]

            Rectangle {
                required property var modelData

                objectName: "courseTreeChevronBar"
                x: 2.05
                y: modelData.y - chevron.lineWidth / 2
                width: 7
                height: chevron.lineWidth
                radius: chevron.lineWidth / 2
                color: chevron.color
                antialiasing: true
                transformOrigin: Item.Left
                rotation: modelData.angle
            }
        }
    }
}
