import QtQuick

// The lecture page paused at 2 s with the settings menu open on its main page.
PlayerScene {
    scene: "menu"
}
