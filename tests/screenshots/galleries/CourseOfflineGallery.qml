import QtQuick

// A course opened without a network: the page says so and leads to the offline vault.
CourseScene {
    scene: "offline"
}
