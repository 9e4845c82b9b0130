import QtQuick

// The lecture page paused at 2 s with the settings menu's quality page, the lecture's downloaded
// 360p copy playing and marked as such.
PlayerScene {
    scene: "menuQualityDownloaded"
}
