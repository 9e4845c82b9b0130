import QtQuick

// The course page while its course loads (the large course, held by the platform).
CourseScene {
    scene: "loading"
}
