import QtQuick

// The lecture page paused at 2 s with its keyboard shortcuts sheet open.
PlayerScene {
    scene: "shortcuts"
}
