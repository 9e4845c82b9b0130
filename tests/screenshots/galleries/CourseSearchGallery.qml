import QtQuick

// The sample course searched for "energy": the narrowed tree and list, matching tiles marked.
CourseScene {
    scene: "search"
}
