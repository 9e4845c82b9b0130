import QtQuick

// The sample course's third branch, scrolled to its nested groups.
CourseScene {
    scene: "nested"
}
