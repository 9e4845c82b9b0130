import QtQuick
import Quorin
import Quorin.Controllers

// What a download control makes once it leaves its idle rest: the motions between its looks, the
// pulse, the cancel mark, the progress bar, the discovery spinner, the tool tips and the removal
// dialog. Made after the control had settled, the motions start from the idle look, so the change
// that made them moves like any later one; made with a control that starts in another state, they
// start where the control stands.
Item {
    id: parts

    required property Item host
    required property Item hostMainArea

    readonly property bool pulsing: pulse.running
    property real shownWidth: restWidth
    property color shownTint: restTint
    property real shownOpacity: restOpacity
    // The pulse drives this value while it runs.
    property real pulseOpacity: 0.8

    readonly property real restWidth: host.settled ? 32 : targetWidth
    readonly property color restTint: host.settled ? (host.mediaStyle ? Theme.mediaForeground : Theme.icon) : targetTint
    readonly property real restOpacity: host.settled ? 0.8 : targetOpacity
    readonly property real targetWidth: host.showsCancel ? 52 : 32
    readonly property color targetTint: host.iconTint(hostMainArea.containsMouse)
    readonly property real targetOpacity: pulsing ? pulseOpacity : host.iconOpacity(hostMainArea.containsMouse)

    function openRemovalDialog() {
        removalDialogLoader.active = true
        removalDialogLoader.item.open()
    }

    function closeRemovalDialog() {
        if (removalDialogLoader.item !== null)
            removalDialogLoader.item.close()
    }

    Component.onCompleted: {
        shownWidth = Qt.binding(() => parts.targetWidth)
        shownTint = Qt.binding(() => parts.targetTint)
        shownOpacity = Qt.binding(() => parts.targetOpacity)
    }

    Behavior on shownWidth {
        enabled: parts.host.animatesChanges

        NumberAnimation {
            duration: 200
            easing.type: Easing.OutCubic
        }
    }
    Behavior on shownTint {
        enabled: parts.host.animatesChanges

        ColorAnimation {
            duration: 200
        }
    }
    Behavior on shownOpacity {
        enabled: !parts.pulsing && parts.host.animatesChanges

        NumberAnimation {
            duration: 150
        }
    }

    SequentialAnimation {
        id: pulse

        running: parts.host.dlState === 1 && !parts.hostMainArea.containsMouse && !parts.host.discoveryPending
        loops: Animation.Infinite
        onRunningChanged: {
            if (!running)
                parts.pulseOpacity = 0.8
        }

        NumberAnimation {
            target: parts
            property: "pulseOpacity"
            from: 0.8
            to: 0.4
            duration: 800
            easing.type: Easing.InOutQuad
        }
        NumberAnimation {
            target: parts
            property: "pulseOpacity"
            from: 0.4
            to: 0.8
            duration: 800
            easing.type: Easing.InOutQuad
        }
    }

    // 4 px before the button, at the control's left.
    MouseArea {
        id: cancelArea

        objectName: "downloadCancelArea"
        parent: parts.host
        x: 0
        y: (parts.host.height - 16) / 2
        width: parts.host.showsCancel ? 16 : 0
        height: 16
        visible: parts.host.showsCancel
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: parts.host.openRemovalDialog()

        Behavior on width {
            enabled: parts.host.animatesChanges

            NumberAnimation {
                duration: 200
                easing.type: Easing.OutCubic
            }
        }

        Text {
            objectName: "downloadCancelMark"
            anchors.centerIn: parent
            text: "✕"
            color: "#ff6568"
            font.pixelSize: 12
            font.bold: true
            opacity: cancelArea.containsMouse ? 1.0 : 0.4

            Behavior on opacity {
                NumberAnimation {
                    duration: 150
                }
            }
        }

        // Made when first pointed at, then kept; it covers the mark, so the tool tip places
        // itself over the mark.
        Loader {
            anchors.fill: parent
            active: cancelArea.containsMouse || item !== null

            sourceComponent: QuorinToolTip {
                objectName: "downloadCancelToolTip"
                text: parts.host.cancelToolTipText
                visible: cancelArea.containsMouse
            }
        }
    }

    QuorinSpinner {
        objectName: "downloadDiscoverySpinner"
        parent: parts.hostMainArea
        x: 5
        y: 5
        width: 22
        height: 22
        running: parts.host.discoveryPending
        visible: parts.host.discoveryPending
    }

    Rectangle {
        objectName: "downloadProgressBar"
        parent: parts.hostMainArea
        x: 2
        y: 28
        width: 28
        height: 4
        radius: 2
        // Not surfaceMuted: a hovered tile is filled with it, and the track would vanish.
        color: parts.host.mediaStyle ? "#40ffffff" : Theme.borderStrong
        visible: parts.host.showsProgress

        Rectangle {
            objectName: "downloadProgressFill"
            x: 0
            height: parent.height
            radius: 2
            width: 28 * Math.max(0, Math.min(1, parts.host.dlProgress))
            color: Theme.primary

            Behavior on width {
                enabled: parts.host.animatesChanges

                NumberAnimation {
                    duration: 250
                    easing.type: Easing.OutQuad
                }
            }
        }
    }

    Loader {
        parent: parts.hostMainArea
        width: parts.hostMainArea.width
        height: parts.hostMainArea.height
        active: parts.hostMainArea.containsMouse || item !== null

        sourceComponent: QuorinToolTip {
            objectName: "downloadMainToolTip"
            text: parts.host.mainToolTipText
            visible: parts.hostMainArea.containsMouse
        }
    }

    // Destroyed with the control, an open dialog included, which gives its count back itself.
    Loader {
        id: removalDialogLoader

        active: false

        sourceComponent: QuorinDialog {
            readonly property var texts: parts.host.removalTexts()

            objectName: "downloadRemovalDialog"
            headerText: texts.header
            bodyText: texts.body
            confirmText: texts.confirm
            cancelText: texts.cancel
            confirmColor: Theme.error
            headerColor: Theme.error
            onAccepted: parts.host.removeAskedDownload()
        }
    }
}
