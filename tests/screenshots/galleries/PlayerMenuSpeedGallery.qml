import QtQuick

// The lecture page paused at 2 s with the settings menu's speed page.
PlayerScene {
    scene: "menuSpeed"
}
