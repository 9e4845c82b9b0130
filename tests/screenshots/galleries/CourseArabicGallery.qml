import QtQuick

// The course titled in Arabic, its sections and lectures too.
CourseScene {
    scene: "arabic"
}
