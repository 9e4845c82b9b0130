import QtQuick

// An announcement's dialog over the bell's drop-down.
HomeScene {
    scene: "announcement"
}
