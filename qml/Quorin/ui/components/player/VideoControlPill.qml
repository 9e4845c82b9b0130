import QtQuick
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The lecture page's control pill: the timeline (seek back, play/pause, seek forward, elapsed time,
// seek bar, duration) and the action row (picture-in-picture, full screen, settings, shortcuts,
// download) on one line, stacked when the pill is too narrow for both at their natural widths.
// The media chronology runs left to right in every language. The pill's own layers take no
// pointer input, so a click between its controls reaches the video beneath. It fades with the
// page's controls over a fixed 300 ms and takes no clicks once faded out.
Item {
    id: pill

    required property bool shown
    required property bool hasPlayer
    required property bool pictureInPictureAvailable
    required property real positionMs
    required property real durationMs
    required property bool seekAnimationSuppressed
    required property bool playbackFailureBlocking
    required property bool fullscreenActive
    required property bool downloadPopupPending
    required property string courseId
    required property string lectureId
    required property string videoUrl
    required property string videoTitle
    required property string courseTitle

    readonly property real horizontalPadding: 48
    readonly property real singleRowRequiredWidth: timelineRow.implicitWidth + actionRow.implicitWidth
                                                   + grid.columnSpacing + horizontalPadding
    readonly property bool controlsWrapped: width + 0.5 < singleRowRequiredWidth
    // The settings menu opens above it.
    readonly property Item settingsButton: settingsToolButton
    // How far the settings button's top lies below the pill's top. Stacked, the button is in the
    // second row: a menu standing on it would cover the timeline, so it stands on the pill.
    readonly property real settingsButtonDepth: controlsWrapped ? grid.y + actionRow.y + settingsToolButton.y : 0
    readonly property string fullscreenText: fullscreenActive ? qsTr("Exit fullscreen") : qsTr("Enter fullscreen")

    signal seekBackwardRequested()
    signal playPauseRequested()
    signal seekForwardRequested()
    // A move of the seek bar, to that position.
    signal seekRequested(real positionMs)
    // Home and End on the focused seek bar.
    signal seekFractionRequested(real fraction)
    // Left (-1) and Right (1) on the focused seek bar: a step of the page's own arrow keys.
    signal seekStepRequested(int direction)
    signal pictureInPictureRequested()
    signal fullscreenToggleRequested()
    signal settingsRequested()
    signal helpRequested()
    signal downloadRequested()

    objectName: "videoControlPill"
    implicitHeight: controlsWrapped ? 104 : 56
    opacity: shown ? 1 : 0
    visible: opacity > 0.01

    // A fixed fade, whatever the animation speed.
    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    Rectangle {
        objectName: "videoControlPillShadow"
        x: -2
        y: -2
        width: pill.width + 4
        height: pill.height + 4
        radius: height / 2
        color: "#55000000"
    }

    Rectangle {
        id: pillBg

        objectName: "videoControlPillBody"
        anchors.fill: parent
        radius: pill.controlsWrapped ? 24 : pill.height / 2
        color: "#e0181b20"
        border.width: 1
        border.color: "#33ffffff"
    }

    GridLayout {
        id: grid

        objectName: "videoControlGrid"
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: pill.controlsWrapped ? 8 : 0
        anchors.bottomMargin: pill.controlsWrapped ? 8 : 0
        columns: pill.controlsWrapped ? 1 : 2
        columnSpacing: 16
        rowSpacing: 8
        LayoutMirroring.enabled: false

        RowLayout {
            id: timelineRow

            objectName: "videoTimelineControls"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
            spacing: 16
            LayoutMirroring.enabled: false

            VideoTransportButton {
                objectName: "videoSeekBackwardButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                iconObjectName: "videoSeekBackwardIcon"
                iconSource: "qrc:/qt/qml/Quorin/assets/icons/replay-10.svg"
                iconSize: 20
                onClicked: pill.seekBackwardRequested()
            }

            // The intent, not the player's state: the icon flips at the click, buffering or not.
            VideoTransportButton {
                objectName: "videoPlayPauseButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                iconObjectName: "videoPlayPauseIcon"
                iconSource: StreamController.playbackIntended ? "qrc:/qt/qml/Quorin/assets/icons/pause.svg"
                                                              : "qrc:/qt/qml/Quorin/assets/icons/play.svg"
                iconSize: 24
                onClicked: pill.playPauseRequested()
            }

            VideoTransportButton {
                objectName: "videoSeekForwardButton"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                iconObjectName: "videoSeekForwardIcon"
                iconSource: "qrc:/qt/qml/Quorin/assets/icons/forward-10.svg"
                iconSize: 20
                onClicked: pill.seekForwardRequested()
            }

            Text {
                objectName: "videoElapsedTime"
                text: pill.hasPlayer ? DisplayFormat.duration(pill.positionMs / 1000) : "0:00"
                textFormat: Text.PlainText
                color: Theme.mediaForeground
                font.family: Theme.fontFamily
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
                LayoutMirroring.enabled: false
            }

            QuorinSlider {
                id: seekSlider

                objectName: "videoSeekSlider"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                from: 0
                to: pill.hasPlayer ? pill.durationMs : 1
                // Read again when the range changes: a position set before the duration is known
                // (a resume restored under the cover) is clamped to the empty range, and the knob
                // would stay at the start until playback moved it.
                value: pill.hasPlayer && seekSlider.to > 0 ? pill.positionMs : 0
                animateValueChanges: !pill.seekAnimationSuppressed && !StreamController.restorationActive
                                     && !pill.playbackFailureBlocking
                bufferRanges: StreamController.bufferedRanges
                bufferVisible: StreamController.bufferedRanges.length > 0
                onMoved: pill.seekRequested(value)
                // The page's arrow shortcuts stand down while the bar has the keys; the arrows step
                // as those do. The slider's own step would move a tenth of a millisecond, and a step
                // size of its own would snap every click and drag to its multiples. Each press, a
                // repeat of a held key too, is one step.
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Home) {
                        pill.seekFractionRequested(0)
                        event.accepted = true
                    } else if (event.key === Qt.Key_End) {
                        pill.seekFractionRequested(1)
                        event.accepted = true
                    } else if (event.key === Qt.Key_Left || event.key === Qt.Key_Right) {
                        pill.seekStepRequested(event.key === Qt.Key_Right ? 1 : -1)
                        event.accepted = true
                    }
                }
            }

            Text {
                objectName: "videoDurationTime"
                text: pill.hasPlayer ? DisplayFormat.duration(pill.durationMs / 1000) : "0:00"
                textFormat: Text.PlainText
                color: "#b3ffffff"
                font.family: Theme.fontFamily
                font.pixelSize: 13
                horizontalAlignment: Text.AlignLeft
                LayoutMirroring.enabled: false
            }
        }

        RowLayout {
            id: actionRow

            objectName: "videoActionControls"
            Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
            spacing: 16
            LayoutMirroring.enabled: false

            Item {
                id: pipButton

                readonly property bool highlighted: pipHover.hovered || activeFocus

                function activate() {
                    if (enabled)
                        pill.pictureInPictureRequested()
                }

                objectName: "videoPictureInPictureButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                enabled: pill.pictureInPictureAvailable
                activeFocusOnTab: true

                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Picture in picture")
                Accessible.onPressAction: pipButton.activate()
                Keys.onSpacePressed: event => {
                    event.accepted = true
                    pipButton.activate()
                }
                Keys.onReturnPressed: event => {
                    event.accepted = true
                    pipButton.activate()
                }
                Keys.onEnterPressed: event => {
                    event.accepted = true
                    pipButton.activate()
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: pipHover.hovered ? Theme.mediaHover : "transparent"
                    border.width: pipButton.activeFocus ? 2 : 0
                    border.color: Theme.mediaForeground
                }

                QuorinIcon {
                    objectName: "videoPictureInPictureIcon"
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    source: "qrc:/qt/qml/Quorin/assets/icons/picture-in-picture.svg"
                    tint: pipButton.highlighted ? Theme.primary : Theme.mediaForeground

                    Behavior on tint {
                        ColorAnimation {
                            duration: Theme.animDurationShort
                        }
                    }
                }

                HoverHandler {
                    id: pipHover

                    cursorShape: pipButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                }

                // Takes the press for itself, so the click rules of the video beneath stay out.
                TapHandler {
                    enabled: pipButton.enabled
                    gesturePolicy: TapHandler.ReleaseWithinBounds
                    onTapped: pipButton.activate()
                }

                QuorinToolTip {
                    objectName: "videoPictureInPictureToolTip"
                    text: qsTr("Picture in picture (I)")
                    visible: pipHover.hovered
                }
            }

            VideoChromeToolButton {
                id: fullscreenButton

                objectName: "videoFullscreenButton"
                cursorObjectName: "videoFullscreenCursor"
                iconObjectName: "videoFullscreenIcon"
                iconSource: pill.fullscreenActive ? "qrc:/qt/qml/Quorin/assets/icons/fullscreen-exit.svg"
                                                  : "qrc:/qt/qml/Quorin/assets/icons/fullscreen.svg"
                Accessible.name: pill.fullscreenText
                onClicked: pill.fullscreenToggleRequested()

                QuorinToolTip {
                    objectName: "videoFullscreenToolTip"
                    // Two texts, translated apart and joined.
                    text: pill.fullscreenText + qsTr(" (F11)")
                    visible: fullscreenButton.hovered
                }
            }

            VideoChromeToolButton {
                id: settingsToolButton

                objectName: "videoSettingsButton"
                iconObjectName: "videoSettingsIcon"
                iconSource: "qrc:/qt/qml/Quorin/assets/icons/gear.svg"
                focusPolicy: Qt.StrongFocus
                colorChangeDuration: 150
                Accessible.name: qsTr("Playback settings")
                onClicked: pill.settingsRequested()
            }

            HelpCircleButton {
                objectName: "videoHelpButton"
                mediaStyle: true
                onClicked: pill.helpRequested()
            }

            DownloadActionControl {
                objectName: "videoDownloadControl"
                mediaStyle: true
                courseId: pill.courseId
                lectureId: pill.lectureId
                videoUrl: pill.videoUrl
                videoTitle: pill.videoTitle
                courseTitle: pill.courseTitle
                discoveryPending: pill.downloadPopupPending
                handleDownloadInternally: false
                onDownloadRequested: pill.downloadRequested()
            }
        }
    }
}
