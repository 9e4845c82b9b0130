import QtQuick

// The sample course loaded: header, outline and the first branch.
CourseScene {
    scene: "loaded"
}
