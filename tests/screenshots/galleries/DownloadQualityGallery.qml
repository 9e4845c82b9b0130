import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// The quality popup open with four choices, one of unknown size and one under a megabyte, whose
// size reads with the locale's decimal sign.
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
            { label: "480p", url: "https://media.example/480.m3u8", fileSizeBytes: 0, sizeKnown: false },
            { label: "360p", url: "https://media.example/360.m3u8", fileSizeBytes: 209715, sizeKnown: true }
        ]
        closePolicy: Popup.NoAutoClose
        Component.onCompleted: open()
    }
}
