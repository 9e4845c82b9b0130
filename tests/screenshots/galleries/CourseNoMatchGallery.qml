import QtQuick

// A search that matches nothing: an empty tree and list and the no-match text.
CourseScene {
    scene: "nomatch"
}
