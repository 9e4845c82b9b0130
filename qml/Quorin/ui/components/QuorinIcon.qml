import QtQuick
import QtQuick.Controls.impl
import Quorin
import Quorin.Controllers

// Draws one of the module's icon files in any colour: the image is recoloured as it loads, keeping
// the file's shape and transparency and painting it in the tint. Drawn as a plain image, it costs
// what an image costs (a graphical effect made a shader and an offscreen copy for every icon, five
// times the price of the list row it sat in) and paints on every scene graph, the software one
// included. A directional icon follows the application's direction itself, so it flips in Arabic
// even where mirroring is switched off.
Item {
    id: icon

    property url source
    property color tint: Theme.icon
    property bool directional: false
    property alias fillMode: sourceImage.fillMode

    implicitWidth: 20
    implicitHeight: 20

    ColorImage {
        id: sourceImage

        objectName: "quorinIconSourceImage"
        width: icon.width
        height: icon.height
        source: icon.source
        // A tint without alpha would leave the file's own colours: the recolouring is skipped for
        // a transparent colour. The least alpha there is draws nothing that shows.
        color: icon.tint.a > 0 ? icon.tint : Qt.rgba(icon.tint.r, icon.tint.g, icon.tint.b, 1 / 255)
        mirror: icon.directional && SettingsController.layoutDirection === Qt.RightToLeft
        fillMode: Image.PreserveAspectFit
        smooth: true
        // Vector files are rendered at the size shown, not scaled up from their own size.
        sourceSize.width: Math.max(1, Math.ceil(width))
        sourceSize.height: Math.max(1, Math.ceil(height))
    }
}
