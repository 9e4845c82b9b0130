import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Quorin
import Quorin.Controllers

// The real home page in a page stack filling the gallery window, signed in. Each of the home
// galleries names its scene; "ready" turns true once the scene stands.
Item {
    id: gallery

    // "home": the page as it opens (the vault drawer open when wide, closed when narrow);
    // "compactVault": the vault opened by its button (the overlay when narrow).
    property string scene: "home"
    readonly property bool followsWindowSize: true
    property bool ready: false

    function find(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = find(item.children[index], objectName)
            if (found)
                return found
        }
        return null
    }

    // False while the scene still waits for something.
    function advance() {
        const page = stack.currentItem
        if (!page || stack.busy || UserIdentity.loading)
            return false
        if (scene === "compactVault" && !page.vaultOpen)
            page.openVault()
        if (page.compactVaultShown)
            return find(page, "homeVaultDrawer").opacity >= 1
        if (page.vaultOpen)
            return find(page, "homeWideVaultDrawer").width >= page.vaultWidth
        return true
    }

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Blurred under an open surface, as the window's page stack is.
    Item {
        anchors.fill: parent
        layer.enabled: Theme.activeDialogs > 0
        layer.effect: FastBlur {
            radius: 32
        }

        StackView {
            id: stack

            anchors.fill: parent
            initialItem: homePage
        }
    }

    Component {
        id: homePage

        Home {}
    }

    Timer {
        interval: 50
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
