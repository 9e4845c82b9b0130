import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The offline vault panel as the home page hosts it twice: beside the courses, and over them in
// narrow windows (compactMode), where it has a close control, closes on Escape and takes the
// focus when shown. Both instances keep one list position through their host. Its list holds the
// sample course's downloads until the vault's own rows are built.
FocusScope {
    id: vault

    property bool compactMode: false
    // The list position to show; every change restores it on the next turn.
    property real restoredContentY: 0
    // Where the sample platform serves the sample downloads' media, without a trailing slash.
    property string sampleMediaOrigin: "https://localhost:8443"

    signal closeRequested()
    signal scrollPositionMoved(real contentY)

    function focusCloseControl() {
        if (closeVaultButton.visible)
            closeVaultButton.forceActiveFocus(Qt.PopupFocusReason)
    }

    // Moves the list to restoredContentY, kept within the list; half a pixel off moves nothing.
    function restoreScrollPosition() {
        const minimum = downloadsList.originY
        const maximum = Math.max(minimum, downloadsList.contentHeight - downloadsList.height)
        const position = Math.max(minimum, Math.min(restoredContentY, maximum))
        if (Math.abs(downloadsList.contentY - position) > 0.5)
            downloadsList.contentY = position
    }

    function restoreAndFocus() {
        restoreScrollPosition()
        if (!compactMode || !visible)
            return
        vault.forceActiveFocus(Qt.PopupFocusReason)
        focusCloseControl()
    }

    function focusCloseControlIfEnabled() {
        if (compactMode && enabled)
            focusCloseControl()
    }

    objectName: "offlineVault"
    implicitWidth: 320
    implicitHeight: 480

    onRestoredContentYChanged: Qt.callLater(vault.restoreScrollPosition)
    onVisibleChanged: {
        if (visible)
            Qt.callLater(vault.restoreAndFocus)
    }
    onEnabledChanged: {
        if (enabled && compactMode)
            Qt.callLater(vault.focusCloseControlIfEnabled)
    }

    Keys.onEscapePressed: event => {
        if (compactMode && visible) {
            event.accepted = true
            vault.closeRequested()
        } else {
            event.accepted = false
        }
    }

    Rectangle {
        objectName: "offlineVaultBackground"
        anchors.fill: parent
        color: Theme.surface
        radius: Theme.radius
        border.width: 1
        border.color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing

            Text {
                objectName: "vaultTitle"
                Layout.fillWidth: true
                text: qsTr("Offline vault")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
                elide: Text.ElideRight
            }

            QuorinButton {
                id: closeVaultButton

                objectName: "vaultCloseButton"
                text: qsTr("Close vault")
                compact: true
                isOutline: true
                activeFocusOnTab: true
                visible: vault.compactMode
                focus: vault.compactMode && vault.enabled
                Accessible.name: text
                onClicked: vault.closeRequested()
                Keys.onEscapePressed: event => {
                    event.accepted = true
                    vault.closeRequested()
                }
            }
        }

        ListView {
            id: downloadsList

            objectName: "vaultDownloadsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 0
            model: 1
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: QuorinScrollBar {}

            onContentYChanged: {
                if (vault.visible)
                    vault.scrollPositionMoved(contentY)
            }

            delegate: SampleDownloadsGroup {
                width: downloadsList.width
                mediaOrigin: vault.sampleMediaOrigin
            }
        }
    }
}
