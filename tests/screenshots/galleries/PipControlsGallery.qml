import QtQuick
import Quorin
import Quorin.Controllers

// The picture-in-picture overlay and identity badge over a 480 × 270 frame while playing, and over
// the smallest window, 320 × 180, when the lecture has ended, muted, the keyboard on its pill.
Item {
    id: gallery

    width: 1024
    height: 768

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    component Frame: Rectangle {
        id: frame

        property alias controls: overlay

        color: Theme.mediaBackground
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop {
                position: 0.0
                color: "#1d3b53"
            }
            GradientStop {
                position: 1.0
                color: "#3c5a2a"
            }
        }

        QuorinWatermark {
            z: 10
            safeMargin: overlay.badgeClearance
            watermarkText: "+201012345678"
        }

        VideoPictureInPictureControls {
            id: overlay

            anchors.fill: parent
            z: 20
            videoTitle: SettingsController.layoutDirection === Qt.RightToLeft ? "السرعة والتسارع"
                                                                               : "Velocity and acceleration"
            courseTitle: SettingsController.layoutDirection === Qt.RightToLeft ? "أساسيات الفيزياء"
                                                                                : "Foundations of Physics"
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 48

        Frame {
            width: 480
            height: 270
            controls.playing: true
        }

        Frame {
            id: endedFrame

            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            height: 180
            controls.ended: true
            controls.muted: true
            controls.controlFocusActive: true
        }
    }
}
