import QtQuick

// The course opened from the newest notification: "Velocity and acceleration" centred and tinted.
CourseScene {
    scene: "deeplink"
}
