import QtQuick

// The header folded after the list scrolled to a long-titled group, elided in tree and header.
CourseScene {
    scene: "folded"
}
