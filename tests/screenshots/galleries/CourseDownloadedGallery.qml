import QtQuick

// "Lecture notes: motion" kept offline: its download control shows the check mark.
CourseScene {
    scene: "downloaded"
}
