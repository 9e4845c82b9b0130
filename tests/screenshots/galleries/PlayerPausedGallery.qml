import QtQuick

// The lecture page paused at 2 s, under the identity badge.
PlayerScene {
    scene: "paused"
}
