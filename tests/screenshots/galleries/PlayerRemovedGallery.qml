import QtQuick

// The lecture whose master the origin lacks: the failure says so and offers only Back.
PlayerScene {
    scene: "removed"
}
