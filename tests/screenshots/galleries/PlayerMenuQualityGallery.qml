import QtQuick

// The lecture page paused at 2 s with the settings menu's quality page, automatic quality marked.
PlayerScene {
    scene: "menuQuality"
}
