import QtQuick
import Quorin
import Quorin.Controllers

// Resource tiles in their looks, and the download control in its five states in both palettes.
// The manager knows none of these lectures, so the control's state is written after creation.
Item {
    id: gallery

    width: 1024
    height: 768
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Grid {
        x: 8
        y: 4
        columns: 2
        columnSpacing: 0
        rowSpacing: 0

        ResourceListTile {
            width: 500
            resourceId: "gallery-rest"
            title: "Introduction to cell biology"
            metadata: "84.2 MB · 12:40"
            progress: 0.35
        }
        ResourceListTile {
            width: 500
            resourceId: "gallery-match"
            type: "PDF"
            title: "Lecture notes, chapter one"
            metadata: "2.1 MB · 18 pages"
            highlighted: true
            isCompleted: true
            progress: 1
        }
        ResourceListTile {
            width: 500
            resourceId: "gallery-attention"
            title: "Membranes and transport"
            metadata: "120.5 MB · 25:02"
            supplementaryMetadata: "3 quality options · 40.1 MB each"
            attentionHighlighted: true
        }
        ResourceListTile {
            width: 500
            type: "QUIZ"
            title: "Weekly quiz"
            metadata: "Timed · 10 questions · 15 min"
            contextText: "Starts 12/20/26 9:00 AM"
            contentAvailable: false
        }
        ResourceListTile {
            width: 500
            resourceId: "gallery-pending"
            title: "Cell division"
            metadata: "64.0 MB · 9:12"
            completionPending: true
            isCompleted: true
            progress: 0.8
        }
        ResourceListTile {
            width: 500
            resourceId: "gallery-export"
            type: "PDF"
            title: "Exam summary sheet"
            metadata: "1.2 MB · 4 pages"
            showExport: true
            exportBusy: true
        }
        ResourceListTile {
            width: 500
            type: "QUIZ"
            title: "Practice quiz"
            metadata: "Practice · 5 questions"
            contextText: "Available now"
        }
        ResourceListTile {
            width: 399
            resourceId: "gallery-compact"
            title: "A compact tile with a long title that cannot fit"
            metadata: "10.0 MB · 2:10"
            showExport: true
        }
    }

    // The control's five states: plain palette, then media palette over black.
    Row {
        x: Theme.spacing
        y: 4 * 116 + 24
        spacing: Theme.largeSpacing

        Repeater {
            model: [0, 1, 2, 3, 4]

            DownloadActionControl {
                required property int modelData

                lectureId: "gallery-state-" + modelData
                Component.onCompleted: {
                    dlState = modelData
                    dlProgress = modelData === 1 ? 0.4 : modelData === 2 ? 0.7 : dlProgress
                }
            }
        }
    }

    Rectangle {
        x: Theme.spacing
        y: 4 * 116 + 80
        width: 420
        height: 64
        radius: Theme.radius
        color: Theme.mediaBackground

        Row {
            anchors.centerIn: parent
            spacing: Theme.largeSpacing

            Repeater {
                model: [0, 1, 2, 3, 4]

                DownloadActionControl {
                    required property int modelData

                    mediaStyle: true
                    lectureId: "gallery-media-" + modelData
                    Component.onCompleted: {
                        dlState = modelData
                        dlProgress = modelData === 1 ? 0.4 : modelData === 2 ? 0.7 : dlProgress
                    }
                }
            }
        }
    }
}
