import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import Quorin
import Quorin.Controllers

// The overlay of the picture-in-picture window: the lecture's titles in a scrim at the top and a
// pill of six buttons at the bottom. It keeps no playback state: the window tells it what to show
// and turns its signals into calls on the playback session. The buttons read left to right in
// every language, like the media they drive; the titles follow the language.
Item {
    id: controls

    property string videoTitle: ""
    // The distance from the window's edges that keeps the identity badge clear of the pill: at its
    // starting place near the bottom of a small window the pill covered its digits.
    readonly property int badgeClearance: controlPill.anchors.bottomMargin + controlPill.height + 6
    property string courseTitle: ""
    property bool playing: false
    property bool muted: false
    property bool ended: false
    property bool controlFocusActive: false

    signal seekBackwardRequested()
    signal playbackRequested()
    signal replayRequested()
    signal seekForwardRequested()
    signal muteRequested()
    signal returnRequested()
    signal closeRequested()
    signal interacted()

    readonly property url iconFolder: "qrc:/qt/qml/Quorin/assets/icons/"
    readonly property bool rightToLeft: SettingsController.layoutDirection === Qt.RightToLeft

    // The item, or one of its ancestors, is this overlay.
    function ownsItem(item) {
        for (let current = item; current; current = current.parent) {
            if (current === controls)
                return true
        }
        return false
    }

    component MediaButton: Basic.ToolButton {
        id: button

        required property url iconSource
        required property string tooltipText

        implicitWidth: 36
        implicitHeight: 36
        padding: 0
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        KeyNavigation.priority: KeyNavigation.BeforeItem
        Accessible.role: Accessible.Button
        Accessible.name: tooltipText
        onActiveFocusChanged: {
            if (activeFocus)
                controls.interacted()
        }
        onPressed: controls.interacted()

        background: Rectangle {
            radius: 8
            color: button.down ? Theme.mediaPressed : button.hovered ? Theme.mediaHover : "transparent"
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.primary

            Behavior on color {
                ColorAnimation {
                    duration: Theme.animDurationShort
                }
            }
        }

        contentItem: Item {
            QuorinIcon {
                objectName: button.objectName + "Icon"
                anchors.centerIn: parent
                width: 20
                height: 20
                source: button.iconSource
                tint: button.hovered || button.visualFocus ? Theme.primary : Theme.mediaForeground
            }
        }

        HoverHandler {
            objectName: button.objectName + "Cursor"
            acceptedDevices: PointerDevice.Mouse | PointerDevice.Stylus
            cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onHoveredChanged: {
                if (hovered)
                    controls.interacted()
            }
        }

        QuorinToolTip {
            text: button.tooltipText
            visible: button.hovered
        }
    }

    Rectangle {
        objectName: "pipTitleOverlay"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: Math.min(112, controls.height * 0.42)
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: Theme.mediaSurface
            }
            GradientStop {
                position: 1.0
                color: Qt.rgba(Theme.mediaSurface.r, Theme.mediaSurface.g, Theme.mediaSurface.b, 0)
            }
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            spacing: 1
            LayoutMirroring.enabled: controls.rightToLeft
            LayoutMirroring.childrenInherit: true

            Text {
                objectName: "pipVideoTitle"
                width: parent.width
                text: controls.videoTitle
                textFormat: Text.PlainText
                color: Theme.mediaForeground
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                horizontalAlignment: controls.rightToLeft ? Text.AlignRight : Text.AlignLeft
                // The alignment is already the language's: mirroring must not turn it back.
                LayoutMirroring.enabled: false
            }

            Text {
                objectName: "pipCourseTitle"
                width: parent.width
                visible: controls.courseTitle !== ""
                text: controls.courseTitle
                textFormat: Text.PlainText
                color: Theme.mediaTextSecondary
                font.family: Theme.fontFamily
                font.pixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                horizontalAlignment: controls.rightToLeft ? Text.AlignRight : Text.AlignLeft
                // The alignment is already the language's: mirroring must not turn it back.
                LayoutMirroring.enabled: false
            }
        }
    }

    Rectangle {
        id: controlPill

        objectName: "pipControlPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        implicitWidth: buttonRow.implicitWidth + 16
        implicitHeight: buttonRow.implicitHeight + 8
        width: Math.min(implicitWidth, controls.width - 20)
        height: implicitHeight
        radius: height / 2
        color: Theme.mediaSurface
        border.width: 1
        border.color: controls.controlFocusActive ? Theme.primary : Theme.mediaBorder
        clip: true

        Row {
            id: buttonRow

            anchors.centerIn: parent
            spacing: 2
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            MediaButton {
                id: seekBackwardButton

                objectName: "pipSeekBackwardButton"
                iconSource: controls.iconFolder + "replay-10.svg"
                tooltipText: qsTr("Seek backward 10 seconds")
                KeyNavigation.tab: playPauseButton
                KeyNavigation.backtab: closeButton
                onClicked: controls.seekBackwardRequested()
            }

            MediaButton {
                id: playPauseButton

                objectName: "pipPlayPauseButton"
                iconSource: controls.iconFolder + (controls.ended ? "replay.svg"
                                                                  : controls.playing ? "pause.svg" : "play.svg")
                tooltipText: controls.ended ? qsTr("Replay") : controls.playing ? qsTr("Pause") : qsTr("Play")
                KeyNavigation.tab: seekForwardButton
                KeyNavigation.backtab: seekBackwardButton
                onClicked: {
                    if (controls.ended)
                        controls.replayRequested()
                    else
                        controls.playbackRequested()
                }
            }

            MediaButton {
                id: seekForwardButton

                objectName: "pipSeekForwardButton"
                iconSource: controls.iconFolder + "forward-10.svg"
                tooltipText: qsTr("Seek forward 10 seconds")
                KeyNavigation.tab: muteButton
                KeyNavigation.backtab: playPauseButton
                onClicked: controls.seekForwardRequested()
            }

            MediaButton {
                id: muteButton

                objectName: "pipMuteButton"
                iconSource: controls.iconFolder + (controls.muted ? "volume-muted.svg" : "volume-high.svg")
                tooltipText: controls.muted ? qsTr("Unmute") : qsTr("Mute")
                KeyNavigation.tab: returnButton
                KeyNavigation.backtab: seekForwardButton
                onClicked: controls.muteRequested()
            }

            MediaButton {
                id: returnButton

                objectName: "pipReturnButton"
                iconSource: controls.iconFolder + "return-to-player.svg"
                tooltipText: qsTr("Return to player")
                KeyNavigation.tab: closeButton
                KeyNavigation.backtab: muteButton
                onClicked: controls.returnRequested()
            }

            MediaButton {
                id: closeButton

                objectName: "pipCloseButton"
                iconSource: controls.iconFolder + "close.svg"
                tooltipText: qsTr("Close picture in picture")
                KeyNavigation.tab: seekBackwardButton
                KeyNavigation.backtab: returnButton
                onClicked: controls.closeRequested()
            }
        }
    }
}
