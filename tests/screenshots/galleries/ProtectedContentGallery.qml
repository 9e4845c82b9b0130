import QtQuick
import Quorin
import Quorin.Controllers

// The frame over protected media in four panels filling the window: a lecture video loading, a
// PDF that failed to open, a ready document in normal mode under its watermark, and the identity
// badge alone over a dark video frame.
Item {
    id: gallery

    readonly property bool followsWindowSize: true
    readonly property string sampleNumber: "+201012345678"

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Grid {
        id: panels

        readonly property real panelWidth: (width - columnSpacing) / 2
        readonly property real panelHeight: (height - rowSpacing) / 2

        anchors.fill: parent
        columns: 2
        columnSpacing: 2
        rowSpacing: 2

        // A video player page beneath an overlay-only shell, as the player lays it.
        Item {
            width: panels.panelWidth
            height: panels.panelHeight
            clip: true

            Rectangle {
                anchors.fill: parent
                color: "#1b2433"
            }

            ProtectedContentShell {
                objectName: "galleryVideoLoading"
                anchors.fill: parent
                contentCategory: "video"
                overlayOnly: true
                title: "Velocity and acceleration"
                watermarkText: gallery.sampleNumber
            }
        }

        Item {
            width: panels.panelWidth
            height: panels.panelHeight
            clip: true

            ProtectedContentShell {
                objectName: "galleryPdfFailed"
                anchors.fill: parent
                contentCategory: "pdf"
                overlayOnly: true
                contentState: ProtectedContentShell.Failed
                title: "Lecture notes, chapter one"
                watermarkText: gallery.sampleNumber
            }
        }

        Item {
            width: panels.panelWidth
            height: panels.panelHeight
            clip: true

            ProtectedContentShell {
                objectName: "galleryReadyWatermarked"
                anchors.fill: parent
                contentState: ProtectedContentShell.Ready
                title: "Lecture notes, chapter two"
                watermarkText: gallery.sampleNumber
                contentComponent: Component {
                    Item {
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: Theme.largeSpacing * 2
                            color: Theme.surface
                            border.color: Theme.border
                            radius: Theme.radius

                            Column {
                                anchors.fill: parent
                                anchors.margins: Theme.spacing
                                spacing: Theme.smallSpacing

                                Repeater {
                                    model: 6

                                    Rectangle {
                                        required property int index

                                        width: parent.width * (index === 0 ? 0.5 : 0.9 - (index % 3) * 0.12)
                                        height: index === 0 ? 14 : 8
                                        radius: height / 2
                                        color: index === 0 ? Theme.textSecondary : Theme.surfaceMuted
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        // The badge alone over a frame of video.
        Item {
            width: panels.panelWidth
            height: panels.panelHeight
            clip: true

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: "#0d1b2a" }
                    GradientStop { position: 1; color: "#2b3a55" }
                }
            }

            QuorinWatermark {
                objectName: "galleryBadge"
                watermarkText: gallery.sampleNumber
            }
        }
    }
}
