import QtQuick

// A restore that fell back to the start: the notice over the playing lecture.
PlayerScene {
    scene: "notice"
}
