import QtQuick

// "Practice sheet" kept offline: its download control shows the check mark.
CourseScene {
    scene: "downloaded"
}
