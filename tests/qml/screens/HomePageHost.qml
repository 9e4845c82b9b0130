import QtQuick
import QtQuick.Controls
import Quorin.Controllers

// The application's page stack, opening on the home page when signed in, in a tree that mirrors
// in Arabic as the window does. Escape that nothing below takes is counted here.
Item {
    id: host

    readonly property url pageStackDocument: "qrc:/qt/qml/Quorin/ui/screens/AppWrapper.qml"
    property int escapesReachingHost: 0
    readonly property StackView stack: {
        const wrapper = loader.item
        if (!wrapper)
            return null
        for (let index = 0; index < wrapper.children.length; ++index) {
            if (wrapper.children[index].objectName === "stackView")
                return wrapper.children[index]
        }
        return null
    }
    readonly property Item page: stack && stack.depth > 0 ? stack.get(0) : null

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Keys.onEscapePressed: host.escapesReachingHost += 1

    Loader {
        id: loader

        anchors.fill: parent
        focus: true
        source: host.pageStackDocument
    }
}
