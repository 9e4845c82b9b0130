import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// The quality popup open with three choices, one of unknown size.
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

    DownloadQualityPopup {
        anchors.centerIn: parent
        videoTitle: "Introduction to cell biology"
        qualities: [
            { label: "1080p", url: "https://media.example/1080.m3u8", fileSizeBytes: 1073741824, sizeKnown: true },
            { label: "720p", url: "https://media.example/720.m3u8", fileSizeBytes: 524288000, sizeKnown: true },
            { label: "480p", url: "https://media.example/480.m3u8", fileSizeBytes: 0, sizeKnown: false }
        ]
        closePolicy: Popup.NoAutoClose
        Component.onCompleted: open()
    }
}
