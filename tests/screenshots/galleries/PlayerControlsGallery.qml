import QtQuick

// The lecture page paused at 2 s with its controls shown: the pill on one row in a wide window,
// wrapped in a narrow one.
PlayerScene {
    scene: "controls"
}
