import QtQuick
import Quorin
import Quorin.Controllers

// The indentation guide at the leading edge of an outline row: a line for every ancestor level
// that continues below, the connector and stub into this row, and the row's dot. The mirrored
// positions are the drawing's own, not a reflection, so mirroring stays off for the children.
Item {
    id: guide

    property int depth: 0
    property var ancestorContinues: []
    property bool isLastSibling: true
    property bool selected: false
    property bool mirrored: SettingsController.layoutDirection === Qt.RightToLeft
    property real step: 18
    property color guideColor: selected ? Theme.primary : Theme.borderStrong

    implicitWidth: Math.max(0, depth * step + 16)
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Repeater {
        model: Math.max(0, guide.depth)

        Rectangle {
            required property int index

            objectName: "courseTreeGuideLine-" + index
            visible: guide.ancestorContinues !== null && guide.ancestorContinues !== undefined
                     && index < guide.ancestorContinues.length && guide.ancestorContinues[index] === true
            x: guide.mirrored ? guide.width - (index + 1) * guide.step : index * guide.step + 8
            y: 0
            width: 1
            height: guide.height
            color: guide.guideColor
        }
    }

    Rectangle {
        objectName: "courseTreeGuideConnector"
        visible: guide.depth > 0
        x: guide.mirrored ? guide.width - guide.depth * guide.step : (guide.depth - 1) * guide.step + 8
        y: 0
        width: 1
        height: guide.isLastSibling ? guide.height / 2 : guide.height
        color: guide.guideColor
    }

    Rectangle {
        objectName: "courseTreeGuideStub"
        visible: guide.depth > 0
        x: guide.mirrored ? guide.width - guide.depth * guide.step - 8 : (guide.depth - 1) * guide.step + 8
        y: guide.height / 2
        width: 9
        height: 1
        color: guide.guideColor
    }

    Rectangle {
        objectName: "courseTreeGuideDot"
        x: guide.mirrored ? 2 : guide.width - 7
        y: guide.height / 2 - 3
        width: 6
        height: 6
        radius: 3
        color: guide.guideColor
    }
}
