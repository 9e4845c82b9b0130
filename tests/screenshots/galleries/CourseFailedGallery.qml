import QtQuick

// An unknown course: the page offers Back alone.
CourseScene {
    scene: "failed"
}
