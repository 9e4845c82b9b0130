import QtQuick

// The same home page scrolled down to the courses: the framed category groups and their cards.
HomeScene {
    scene: "catalogueScrolled"
}
