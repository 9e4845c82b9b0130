import QtQuick

// The lecture page paused at 2 s with the settings menu's audio page.
PlayerScene {
    scene: "menuAudio"
}
