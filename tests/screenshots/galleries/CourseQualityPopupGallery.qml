import QtQuick

// The download choices of "Graphs of motion": its three renditions, each with its size.
CourseScene {
    scene: "quality"
}
