import QtQuick
import QtQuick.Layouts
import Quorin

// A button of the PDF viewer's bar drawn as one glyph: the pointing hand while hovered, a tap by
// mouse, stylus or touch. It takes no keyboard focus; its owner colours the glyph.
Item {
    id: button

    property string cursorObjectName: ""
    property string glyph: ""
    property color glyphColor: Theme.text
    property int glyphPixelSize: 22
    property bool glyphBold: false
    property int size: 32
    readonly property bool hovered: hover.hovered

    signal tapped

    Layout.alignment: Qt.AlignVCenter
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    implicitWidth: size
    implicitHeight: size

    Text {
        objectName: button.objectName.length > 0 ? button.objectName + "Glyph" : ""
        anchors.centerIn: parent
        text: button.glyph
        textFormat: Text.PlainText
        color: button.glyphColor
        font.pixelSize: button.glyphPixelSize
        font.bold: button.glyphBold
    }

    HoverHandler {
        id: hover

        objectName: button.cursorObjectName
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
        cursorShape: Qt.PointingHandCursor
    }

    TapHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus | PointerDevice.TouchScreen
        onTapped: button.tapped()
    }
}
