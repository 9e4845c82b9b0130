import QtQuick

// The lecture page paused at 2 s with the download popup open with the lecture's qualities.
PlayerScene {
    scene: "download"
}
