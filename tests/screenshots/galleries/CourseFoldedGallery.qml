import QtQuick

// The header folded after the list scrolled to a unit of the large course, whose long title the
// breadcrumb elides.
CourseScene {
    scene: "folded"
}
