import QtQuick

// The lecture that needs headphones, opened on speakers.
PlayerScene {
    scene: "headphones"
}
