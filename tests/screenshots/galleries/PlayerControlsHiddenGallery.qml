import QtQuick

// The lecture page paused at 2 s with its controls faded out: the picture alone.
PlayerScene {
    scene: "controlsHidden"
}
